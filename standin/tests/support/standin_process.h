// Starting and stopping tavrin-desktop-standin (and other programs) from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace standin_test {

// Runs `program` with `arguments` as a child; stdout and stderr go to
// `logPath`. `environment` entries ("NAME=value") are added to ours.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& logPath, const std::vector<std::string>& environment = {});

// Runs a program to its end; its exit status, or -1 when it did not exit normally.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& logPath, const std::vector<std::string>& environment = {});

// Waits for <dataDir>/standin.pid and returns the pid written in it.
std::optional<pid_t> WaitForPidFile(const std::string& dataDir,
                                    std::chrono::seconds patience = std::chrono::seconds(60));

// For processes that are not our children: SIGTERM and wait until gone.
bool StopForeignProcess(pid_t process, std::chrono::seconds patience = std::chrono::seconds(10));

std::string ReadFile(const std::string& path);

}  // namespace standin_test
