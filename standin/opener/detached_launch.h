// Starts a program detached from the caller: its own session, no controlling
// terminal, not a child of the caller, standard input from /dev/null and
// standard output and error to a log file.
#pragma once

#include <string>
#include <vector>

namespace standin {

// Returns once the program has been executed (or failed to be); `error`
// says why it could not be started.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& logPath, std::string& error);

}  // namespace standin
