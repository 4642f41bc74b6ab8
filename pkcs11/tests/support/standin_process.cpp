#include "standin_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace p11test {
namespace {

constexpr auto startTimeout = std::chrono::seconds(180);  // the first start generates RSA keys

// Starts a program; its output goes to `outputPath` (appended).
pid_t spawn(const std::vector<std::string>& arguments, const std::string& outputPath) {
    // argv borrows the strings in arguments and ends with the null pointer that execv requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // O_CLOEXEC closes this descriptor at exec, while the dup2 copies, which lack the flag,
        // stay open as stdout and stderr. If open fails, the child keeps the parent's output.
        const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the parent. 127 is the usual status for a command that could not be run.
        _exit(127);
    }
    return child;
}

pid_t pidFromFile(const std::string& path) {
    std::ifstream in(path);
    long value = 0;
    // Returns -1 when the file is missing or does not start with a number, so it never matches a
    // child pid.
    return (in >> value) ? static_cast<pid_t>(value) : -1;
}

}  // namespace

nlohmann::json ExchangeWithDesktop(const nlohmann::json& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(36523);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("nothing listens on 127.0.0.1:36523");
    }
    const std::string text = request.dump();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count <= 0) break;
        written += static_cast<size_t>(count);
    }
    std::string reply;
    char buffer[65536];
    // Reads until the reply is a complete JSON document, the peer closes, or a read fails.
    while (!nlohmann::json::accept(reply)) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        reply.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    // A reply cut short by the peer closing fails accept again here and throws.
    if (!nlohmann::json::accept(reply)) throw std::runtime_error("incomplete reply from the stand-in");
    return nlohmann::json::parse(reply);
}

StandinProcess::StandinProcess(std::string dir) : dataDir(std::move(dir)) {}

StandinProcess::~StandinProcess() {
    Stop();
}

void StandinProcess::Start() {
    // Does nothing while a child is already running.
    if (pid > 0) return;
    const std::string pidPath = dataDir + "/standin.pid";
    pid = spawn({TAVRIN_STANDIN_PATH, "--data-dir", dataDir}, dataDir + "/standin-output.log");
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Only a file holding this child's pid counts, so a file left by an earlier run is
        // ignored.
        if (pidFromFile(pidPath) == pid) return;
        int status = 0;
        // WNOHANG checks without blocking. A child that exits early is reaped here and reported at
        // once, instead of waiting out the 180 s timeout.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("the stand-in exited at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout the child is stopped and reaped before the throw.
    Stop();
    throw std::runtime_error("the stand-in did not start listening in time");
}

void StandinProcess::Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Retries waitpid when a signal interrupts it, so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

void StandinProcess::AddKey(const std::string& keyId, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {TAVRIN_STANDIN_PATH, "--add-key", keyId};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"--data-dir", dataDir});
    const pid_t child = spawn(arguments, dataDir + "/standin-output.log");
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Throws when the child was killed by a signal or exited with a nonzero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("--add-key failed for " + keyId);
}

void StandinProcess::Control(const nlohmann::json& params) {
    const nlohmann::json reply = ExchangeWithDesktop(
        {{"command", "StandinControl"}, {"id", "0000000000000000"}, {"params", params}, {"process", "p11-tests"}});
    if (!reply.value("success", false)) throw std::runtime_error("StandinControl refused: " + reply.dump());
}

std::string MakeTempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern becomes the path of the created directory.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace p11test
