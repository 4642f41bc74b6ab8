// The module under load, against an in-process peer that signs every "SignHash"
// with RSA-2048 for real:
//  1. fairness: 1, 4 and 16 threads, each with its own session, sign through one
//     loaded module; the median and 99th percentile of one C_SignInit + C_Sign.
//     Goal: at 16 threads the 99th percentile stays within 1.5 x 16 x the
//     one-thread median (a first-come, first-served lock bounds every wait by one
//     turn of the queue).
//  2. cost of the module, paired: 9 rounds, each of 300 signatures through the
//     module (C_SignInit + C_Sign), then 300 with a bare client that sends the
//     same request bytes to the same peer over a new TCP connection and writes
//     as many log lines of the same size, each with a plain open, append and
//     close. Each round gives the difference of the two medians; the figure is
//     the median of the 9 differences, so load from elsewhere on the machine
//     hits both sides of a round alike. The calling thread's own CPU time per
//     signature is shown beside it. Goal: the module at most 50 us above the
//     bare client.
// The peer listens on 127.0.0.1:36523:
//   tests/run-in-netns.sh <build>/bench/bench_p11_load [cost]
// With "cost" only the second part runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_desktop.h"
#include "loaded_module.h"
#include "test_pki.h"

namespace {

using namespace p11test;
using Clock = std::chrono::steady_clock;

constexpr auto runTime = std::chrono::seconds(3);
constexpr int costRounds = 9;
constexpr int signaturesPerRound = 300;
constexpr CK_OBJECT_HANDLE privateKey = 3;

struct Peer {
    Pkey key = GenerateRsaKey(2048);
    Bytes certificate = MakeCertificate(key, "Load", 1);
    FakeDesktop desktop;
    Peer() {
        desktop.Start();
        const std::string listing = FakeDesktop::CertificateListReply({{"load-key", certificate, "01"}});
        const Pkey signer = key;
        desktop.SetHandler([listing, signer](const nlohmann::json& request) {
            if (request.value("command", "") != "SignHash") return listing;
            // Sign for real: rebuild the DigestInfo from the request and sign it.
            const nlohmann::json& params = request.at("params");
            const Bytes digestInfo = DigestInfo(params.at("hashAlgorithm").get<std::string>(),
                                                FromBase64(params.at("hash").get<std::string>()));
            return FakeDesktop::SignatureReply(params.at("keyId").get<std::string>(),
                                               SignDigestInfo(signer, digestInfo));
        });
    }
};

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    if (microseconds.empty()) return {};
    const auto at = [&](double q) { return microseconds[static_cast<size_t>(q * (microseconds.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

bool signOnce(CK_SESSION_HANDLE session, const Bytes& digestInfo) {
    const SignOutcome outcome = SignOnce(session, privateKey, digestInfo, 256);
    return outcome.initRv == CKR_OK && outcome.signRv == CKR_OK && outcome.signature.size() == 256;
}

// Latencies of C_SignInit + C_Sign of `threads` threads signing for `runTime`.
std::vector<double> signConcurrently(int threads, const Bytes& digestInfo, std::atomic<bool>& failed) {
    std::vector<std::vector<double>> perThread(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    const auto end = Clock::now() + runTime;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const CK_SESSION_HANDLE session = OpenSession();
            FindAll(session);
            while (Clock::now() < end) {
                const auto start = Clock::now();
                if (!signOnce(session, digestInfo)) failed = true;
                perThread[static_cast<size_t>(t)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            P11()->C_CloseSession(session);
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<double> all;
    for (const auto& latencies : perThread) all.insert(all.end(), latencies.begin(), latencies.end());
    return all;
}

size_t lineCount(const std::string& path) {
    std::ifstream in(path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

// One request over a new connection, read until the reply is one whole JSON value.
bool bareExchange(const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(36523);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    std::string reply;
    char buffer[65536];
    while (ok && !nlohmann::json::accept(reply)) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) ok = false; else reply.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return ok;
}

// CPU time the calling thread has used so far, in microseconds: user and
// system time together, as the scheduler counts it (the split between the two
// is only sampled, too coarsely for a few hundred signatures).
double threadCpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// One side of a round: the latencies of `count` runs of `one`, and the CPU time
// the calling thread spent on them.
struct Side {
    std::vector<double> latencies;
    double cpu = 0;
};

Side runSide(int count, const std::function<bool()>& one, std::atomic<bool>& failed) {
    Side side;
    side.latencies.reserve(static_cast<size_t>(count));
    const double cpuBefore = threadCpuNow();
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!one()) failed = true;
        side.latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    side.cpu = threadCpuNow() - cpuBefore;
    return side;
}

double medianOf(std::vector<double> values) { return figuresOf(std::move(values)).median; }

void plainLogLine(const std::string& path, const std::string& line) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line.data(), line.size()) < 0) std::perror("baseline log");
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const bool costOnly = argc > 1 && std::strcmp(argv[1], "cost") == 0;
    char pattern[] = "/tmp/tavrin-p11-load-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    setenv("TMPDIR", pattern, 1);
    setenv("TAVRIN_STANDIN_DIR", "/dev/null/no-standin", 1);
    Peer peer;
    const Bytes digestInfo = DigestInfo("sha256", Digest("sha256", ToBytes("load")));
    if (P11()->C_Initialize(nullptr) != CKR_OK) return 1;
    std::atomic<bool> failed{false};

    if (!costOnly) {
        std::printf("fairness: C_SignInit + C_Sign, RSA-2048 signed by the peer, %lld s per row\n",
                    static_cast<long long>(runTime.count()));
        double oneThreadMedian = 0;
        for (const int threads : {1, 4, 16}) {
            const std::vector<double> latencies = signConcurrently(threads, digestInfo, failed);
            const Figures f = figuresOf(latencies);
            if (threads == 1) oneThreadMedian = f.median;
            std::printf("  %2d threads: %6zu signatures, median %8.1f us, p99 %9.1f us, p99 / (threads x 1-thread median) %.2f\n",
                        threads, latencies.size(), f.median, f.p99, f.p99 / (threads * oneThreadMedian));
        }
    }

    // The module's own cost: one thread, then the baseline with the same bytes and lines.
    const CK_SESSION_HANDLE session = OpenSession();
    FindAll(session);
    const std::string logFile = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(pattern) + "/Tavrin Desktop")) {
            return entry.path().string();
        }
        return std::string();
    }();
    const size_t linesBefore = lineCount(logFile);
    const auto sizeBefore = std::filesystem::file_size(logFile);
    peer.desktop.ClearRequests();
    if (!signOnce(session, digestInfo)) failed = true;
    const size_t linesPerSignature = lineCount(logFile) - linesBefore;
    const size_t bytesPerLine = (std::filesystem::file_size(logFile) - sizeBefore) / std::max<size_t>(linesPerSignature, 1);
    const std::vector<nlohmann::json> requests = peer.desktop.Requests();
    if (requests.empty()) return 1;
    const std::string requestBytes = requests.back().dump();
    const std::string baselineLog = std::string(pattern) + "/baseline.log";
    const std::string baselineLine = std::string(bytesPerLine - 1, 'x') + "\n";

    // Paired rounds: the module's 300, then the bare client's 300.
    const auto moduleSignature = [&] { return signOnce(session, digestInfo); };
    const auto bareSignature = [&] {
        const bool exchanged = bareExchange(requestBytes);
        for (size_t line = 0; line < linesPerSignature; ++line) plainLogLine(baselineLog, baselineLine);
        return exchanged;
    };
    std::printf("cost of the module, paired: %d rounds of %d signatures each side, %zu log lines of %zu bytes per signature\n",
                costRounds, signaturesPerRound, linesPerSignature, bytesPerLine);
    std::vector<double> moduleMedians, bareMedians, differences;
    double moduleCpu = 0;
    double bareCpu = 0;
    for (int round = 1; round <= costRounds; ++round) {
        const Side m = runSide(signaturesPerRound, moduleSignature, failed);
        const Side b = runSide(signaturesPerRound, bareSignature, failed);
        moduleMedians.push_back(medianOf(m.latencies));
        bareMedians.push_back(medianOf(b.latencies));
        differences.push_back(moduleMedians.back() - bareMedians.back());
        moduleCpu += m.cpu;
        bareCpu += b.cpu;
        std::printf("  round %d: module median %7.1f us, bare client median %7.1f us, difference %6.1f us\n", round,
                    moduleMedians.back(), bareMedians.back(), differences.back());
    }
    const double signatures = static_cast<double>(costRounds) * signaturesPerRound;
    std::printf("  module      (median of round medians): %7.1f us; own CPU per signature %5.1f us\n",
                medianOf(moduleMedians), moduleCpu / signatures);
    std::printf("  bare client (median of round medians): %7.1f us; own CPU per signature %5.1f us\n",
                medianOf(bareMedians), bareCpu / signatures);
    std::printf("  module - bare client (median of the %d round differences): %6.1f us (goal: at most 50 us)\n",
                costRounds, medianOf(differences));

    P11()->C_CloseSession(session);
    P11()->C_Finalize(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    if (failed) {
        std::printf("some signatures failed\n");
        return 1;
    }
    return 0;
}
