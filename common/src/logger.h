// The provider libraries' log file writer.
#pragma once

#include <string>

#if defined(__MINGW32__)
#define BRM_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(gnu_printf, fmtIndex, firstArg)))
#elif defined(__GNUC__) || defined(__clang__)
#define BRM_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define BRM_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

// Appends one line to this process's log file. Never throws, never reports failure.
void internLogger(int level, const char* levelName, const char* file, int line, const char* format, ...)
    BRM_PRINTF_FORMAT(5, 6);

// As internLogger, but the line is dropped when another thread holds the logger's
// lock: for a process that is ending, whose other threads the system has already
// ended, one of them maybe halfway through a line and never to let go.
void internLoggerNoWait(int level, const char* levelName, const char* file, int line, const char* format, ...)
    BRM_PRINTF_FORMAT(5, 6);

#define LOG_DBG(...) internLogger(1, "DBG", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INF(...) internLogger(2, "INF", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WRN(...) internLogger(3, "WRN", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERR(...) internLogger(4, "ERR", __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INF_NO_WAIT(...) internLoggerNoWait(2, "INF", __FILE__, __LINE__, __VA_ARGS__)
