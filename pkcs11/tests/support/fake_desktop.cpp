/*
 * Runs a one-thread TCP server on the loopback endpoint. Start binds the socket and starts serve,
 * which accepts one connection at a time and passes it to answer. answer reads until the bytes
 * form one complete JSON document, records the parsed request, and writes back what the current
 * handler returns, or an error reply when no handler is set. The mutex shares the handler, the
 * request log and the connection counters between the server thread and the test thread. Stop
 * shuts the listener down, so accept fails and serve returns before the thread is joined.
 */
#include "fake_desktop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace p11test {
namespace {

constexpr uint16_t desktopPort = 36523;

// Loops because write may take only part of the text. It retries on EINTR and gives up on any
// other error or on a write of zero bytes.
bool writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

FakeDesktop::FakeDesktop() = default;

FakeDesktop::~FakeDesktop() {
    Stop();
}

void FakeDesktop::Start() {
    // A second Start while already listening does nothing.
    if (listener >= 0) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(desktopPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1:36523 (is the test inside its own network namespace?)");
    }
    listener = fd;
    // The thread starts only after listener is set, because serve reads it.
    server = std::thread([this] { serve(); });
}

void FakeDesktop::Stop() {
    if (listener < 0) return;
    ::shutdown(listener, SHUT_RDWR);  // wakes the accept call
    // Joining before close means the server thread never calls accept on a descriptor that is
    // already closed or has been reused.
    server.join();
    ::close(listener);
    listener = -1;
}

void FakeDesktop::SetHandler(Handler newHandler) {
    std::lock_guard<std::mutex> lock(mutex);
    handler = std::move(newHandler);
}

std::vector<nlohmann::json> FakeDesktop::Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

void FakeDesktop::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex);
    requests.clear();
}

void FakeDesktop::serve() {
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) {
            // EINTR and ECONNABORTED are transient, so the loop accepts again. Any other error,
            // including the one that follows shutdown, ends the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++acceptedConnections;
        }
        // Connections are answered one after another on this thread, so a slow handler holds up
        // every later client.
        answer(connection);
        ::close(connection);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++closedConnections;
        }
        connectionClosed.notify_all();
    }
}

bool FakeDesktop::WaitUntilConnectionsClosed(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before any wait, so when nothing has been accepted it returns true
    // at once (0 == 0).
    return connectionClosed.wait_for(lock, timeout, [this] { return closedConnections == acceptedConnections; });
}

void FakeDesktop::answer(int connection) {
    std::string text;
    char buffer[65536];
    // json::accept fails on empty or half-received text, so reading goes on until the request is
    // complete. If the peer closes early, the function returns without recording a request or
    // replying.
    while (!nlohmann::json::accept(text)) {
        const ssize_t count = ::read(connection, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        text.append(buffer, static_cast<size_t>(count));
    }
    const nlohmann::json request = nlohmann::json::parse(text);
    Handler current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        // The handler is copied under the lock and called outside it. A long handler therefore
        // does not block SetHandler or Requests, and a handler can be swapped while another call
        // is running.
        current = handler;
    }
    const std::string reply = current ? current(request) : ErrorReply("Unknown", "no handler");
    writeAll(connection, reply);
}

FakeDesktop::Handler FakeDesktop::SigningHandler(std::string listReply, std::map<std::string, Pkey> keys,
                                                 SignReplyShaper shaper) {
    return [list = std::move(listReply), keys = std::move(keys), shaper = std::move(shaper)](
               const nlohmann::json& request) {
        const std::string command = request.value("command", "");
        // An empty listReply still gives a successful reply, with an empty certificate list.
        if (command == "ListCertificates") return list.empty() ? CertificateListReply({}) : list;
        if (command != "SignHash") return ErrorReply("Unknown", "unexpected command");
        const nlohmann::json& params = request.at("params");
        const std::string keyId = params.value("keyId", "");
        const auto key = keys.find(keyId);
        if (key == keys.end()) return ErrorReply("Unknown", "no such key");
        // The hash arrives as base64. It is decoded and wrapped in a DigestInfo for the named
        // algorithm, then signed with the key that the keyId selects.
        const Bytes digestInfo = DigestInfo(params.value("hashAlgorithm", ""), FromBase64(params.value("hash", "")));
        const Bytes signature = SignDigestInfo(key->second, digestInfo);
        // Without a shaper the reply carries the genuine signature; with one, the test decides the
        // reply text.
        return shaper ? shaper(request, signature) : SignatureReply(keyId, signature);
    };
}

std::string FakeDesktop::CertificateListReply(const std::vector<ListedCertificate>& certificates) {
    nlohmann::json list = nlohmann::json::array();
    for (const ListedCertificate& certificate : certificates) {
        nlohmann::json entry = {{"keyId", certificate.keyId}, {"content", Base64(certificate.content)}};
        if (!certificate.serialNumber.empty()) entry["serialNumber"] = certificate.serialNumber;
        list.push_back(std::move(entry));
    }
    return nlohmann::json{{"success", true}, {"result", {{"certificates", std::move(list)}}}}.dump();
}

std::string FakeDesktop::SignatureReply(const std::string& keyId, const Bytes& signature) {
    return nlohmann::json{{"success", true}, {"result", {{"keyId", keyId}, {"signature", Base64(signature)}}}}.dump();
}

std::string FakeDesktop::ErrorReply(const std::string& errorCode, const std::string& message) {
    return nlohmann::json{{"success", false}, {"errorCode", errorCode}, {"error", message}}.dump();
}

}  // namespace p11test
