// (a) One command round trip over loopback (NoltNativeClient::ListCertificates,
//     and SendIpcMessage alone) against a peer in this process that answers
//     like Tavrin Desktop, next to a bare TCP exchange of the same bytes.
// (b) The completeness scan of a 16 MiB reply arriving in 64 KiB reads, next to
//     one nlohmann::json::accept of the whole text (and, for scale, the old
//     way of re-testing the whole text after every read, on smaller replies).
// Run inside a private network namespace: tests/run-in-netns.sh bench_client
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "nolt_client.h"
#include "reply_completeness.h"
#include "transport.h"

namespace {

constexpr int appPort = 36523;

sockaddr_in appAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(appPort);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

bool sendAll(int fd, const std::string& text) {
    size_t offset = 0;
    while (offset < text.size()) {
        const ssize_t n = send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        offset += static_cast<size_t>(n);
    }
    return true;
}

// A reply like Tavrin Desktop's to "ListCertificates", with `count` certificates.
std::string certificateListReply(size_t count, size_t contentBytes) {
    nlohmann::json certificates = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) {
        certificates.push_back({{"keyId", "bench-key-" + std::to_string(i)},
                                {"content", std::string(contentBytes, 'M')},
                                {"serialNumber", "0A1B2C"}});
    }
    return nlohmann::json{{"success", true}, {"result", {{"certificates", certificates}}}, {"id", "0123456789abcdef"}}
        .dump();
}

// Answers like Tavrin Desktop: one JSON request per connection, one reply, close.
class DesktopPeer {
public:
    bool Start(std::string reply) {
        reply_ = std::move(reply);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        const sockaddr_in address = appAddress();
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, 64) != 0) {
            return false;
        }
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void Stop() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }

    const std::string& Reply() const { return reply_; }

private:
    void serve() {
        std::vector<char> buffer(65536);
        while (!stopping_) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::string request;
            ReplyCompleteness complete;
            for (;;) {
                const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                request.append(buffer.data(), static_cast<size_t>(n));
                if (complete.Feed(request, static_cast<size_t>(n))) {
                    sendAll(fd, reply_);
                    break;
                }
            }
            close(fd);
        }
    }

    int listener_ = -1;
    std::string reply_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

DesktopPeer peer;

const std::string listRequest =
    R"({"command":"ListCertificates","id":"0123456789abcdef","params":{},"process":"bench_client"})";

// ----- (a) round trips ---------------------------------------------------------

void BM_CommandRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        ListCertificatesResponse response;
        if (NoltNativeClient::ListCertificates(&response) != BRM_STATUS_SUCCESS) {
            state.SkipWithError("ListCertificates failed");
            break;
        }
        benchmark::DoNotOptimize(response.certificates.data());
    }
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

void BM_TransportRoundTrip(benchmark::State& state) {
    std::string response;
    for (auto _ : state) {
        if (SendIpcMessage(listRequest, response) != 0) {
            state.SkipWithError("SendIpcMessage failed");
            break;
        }
        benchmark::DoNotOptimize(response.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (listRequest.size() + peer.Reply().size())));
}
BENCHMARK(BM_TransportRoundTrip)->UseRealTime();

// The same bytes with nothing but the socket calls: connect, send, read the
// known number of reply bytes, close.
void BM_BareTcpExchange(benchmark::State& state) {
    const sockaddr_in address = appAddress();
    const size_t replySize = peer.Reply().size();
    std::vector<char> buffer(BRM_READ_CHUNK_SIZE);
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            !sendAll(fd, listRequest)) {
            close(fd);
            state.SkipWithError("bare exchange failed");
            break;
        }
        size_t received = 0;
        while (received < replySize) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received += static_cast<size_t>(n);
        }
        close(fd);
        benchmark::DoNotOptimize(received);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (listRequest.size() + replySize)));
}
BENCHMARK(BM_BareTcpExchange)->UseRealTime();

// ----- (b) completeness of a large reply -----------------------------------------

const std::string& largeReply(size_t size) {
    static std::string reply;
    if (reply.size() != size) {
        // Certificates of about 1.3 KiB base64 each, up to the wanted size.
        std::string text = R"({"success":true,"result":{"certificates":[)";
        const std::string entry = R"({"keyId":"bench-key","serialNumber":"0A1B2C","content":")" + std::string(1300, 'Q') + "\"}";
        const std::string end = "]}}";
        while (text.size() + entry.size() + 1 + end.size() <= size) text += entry + ",";
        text.pop_back();
        text += std::string(size - text.size() - end.size(), ' ') + end;
        reply = std::move(text);
    }
    return reply;
}

// The transport's use: the reply grows by one read at a time.
void BM_CompletenessScanInReads(benchmark::State& state) {
    const std::string& reply = largeReply(static_cast<size_t>(state.range(0)));
    std::string whole;
    whole.reserve(reply.size());
    for (auto _ : state) {
        whole.clear();
        ReplyCompleteness completeness;
        bool complete = false;
        for (size_t offset = 0; offset < reply.size(); offset += BRM_READ_CHUNK_SIZE) {
            const size_t size = std::min(BRM_READ_CHUNK_SIZE, reply.size() - offset);
            whole.append(reply, offset, size);
            complete = completeness.Feed(whole, size);
        }
        if (!complete) state.SkipWithError("the reply was not found complete");
        benchmark::DoNotOptimize(complete);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_CompletenessScanInReads)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_AcceptWholeTextOnce(benchmark::State& state) {
    const std::string& reply = largeReply(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const bool complete = nlohmann::json::accept(reply, false);
        if (!complete) state.SkipWithError("the reply was not accepted");
        benchmark::DoNotOptimize(complete);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_AcceptWholeTextOnce)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// For scale only: accept on the whole text after every read, the cost the scan
// avoids (quadratic, so shown on smaller replies).
void BM_AcceptAfterEveryRead(benchmark::State& state) {
    const std::string& reply = largeReply(static_cast<size_t>(state.range(0)));
    std::string whole;
    for (auto _ : state) {
        whole.clear();
        bool complete = false;
        for (size_t offset = 0; offset < reply.size(); offset += BRM_READ_CHUNK_SIZE) {
            whole.append(reply, offset, std::min(BRM_READ_CHUNK_SIZE, reply.size() - offset));
            complete = nlohmann::json::accept(whole, false);
        }
        benchmark::DoNotOptimize(complete);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_AcceptAfterEveryRead)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The client logs every step; keep its log out of the real temporary folder.
    std::string logDirectory = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (mkdtemp(logDirectory.data()) == nullptr) return 1;
    setenv("TMPDIR", logDirectory.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (!peer.Start(certificateListReply(3, 1300))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d; run inside tests/run-in-netns.sh\n", appPort);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    peer.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(logDirectory, ignored);
    return 0;
}
