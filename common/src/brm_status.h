// Client status codes returned by every client operation.
#pragma once

// Signed integer of the platform's long width (64 bits on macOS/Linux, 32 on Windows).
typedef long BRM_STATUS;

#define BRM_STATUS_SUCCESS 0L
#define BRM_STATUS_APP_NOT_RUNNING 1L          // transport only; sendRequest never returns it
#define BRM_STATUS_TRANSPORT_ERROR 2L
#define BRM_STATUS_APP_UNAVAILABLE 3L
#define BRM_STATUS_INVALID_DATA 5L
#define BRM_STATUS_MISSING_FIELD 7L
#define BRM_STATUS_UNKNOWN_ERROR 8L
#define BRM_STATUS_USER_CANCELLED 9L
#define BRM_STATUS_UNSUPPORTED_ALGORITHM 11L   // produced by the key storage provider only
#define BRM_STATUS_NO_MEMORY 12L               // memory ran out inside the client
