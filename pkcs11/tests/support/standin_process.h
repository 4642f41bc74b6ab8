// The project's Tavrin Desktop stand-in, run by a test on a data directory of
// its own (inside the test's private network namespace).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace p11test {

// One request over a fresh connection to 127.0.0.1:36523 and its complete reply.
// Throws when nothing listens or the reply is cut off.
nlohmann::json ExchangeWithDesktop(const nlohmann::json& request);

class StandinProcess {
public:
    explicit StandinProcess(std::string dataDir);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    // Starts the stand-in and waits until it listens (its pid file names it).
    void Start();
    // Stops the process this object started, if it runs.
    void Stop();
    bool Running() const { return pid > 0; }

    const std::string& DataDir() const { return dataDir; }

    // Runs "--add-key <keyId> <options...>" on the data directory and waits for it.
    void AddKey(const std::string& keyId, const std::vector<std::string>& options);

    // Sends "StandinControl" with these params; throws unless it succeeded.
    void Control(const nlohmann::json& params);

private:
    std::string dataDir;
    pid_t pid = -1;
};

// A fresh directory under $TMPDIR.
std::string MakeTempDir(const std::string& prefix);

}  // namespace p11test
