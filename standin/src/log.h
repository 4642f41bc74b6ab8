// The stand-in's log: one line per event on stderr, prefixed with the time
// and the program name. Safe to call from any thread.
#pragma once

#include <string>

namespace standin {

void LogLine(const std::string& message);

}  // namespace standin
