// SendIpcMessage over TCP to Tavrin Desktop on 127.0.0.1:36523 (macOS, and the
// other POSIX systems the core is built for). One connection per request; the
// reply is read until the bytes received form one complete JSON text.
#include "transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "logger.h"
#include "reply_accumulator.h"

namespace {

constexpr int appPort = 36523;
const char appAddress[] = "127.0.0.1";

// The socket is never inherited by a program that another thread of the host starts:
// created close-on-exec where the system can do that in one step, and marked so
// right after creation in any case.
#ifdef SOCK_CLOEXEC
constexpr int socketTypeFlags = SOCK_CLOEXEC;
#else
constexpr int socketTypeFlags = 0;
#endif

// A write to a peer that has gone must fail with EPIPE, not end the host process.
#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

class SocketHandle {
public:
    explicit SocketHandle(int fd) : fd_(fd) {}
    ~SocketHandle() { Close(); }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void keepBrokenPipeSignalAway(int fd) {
#ifdef SO_NOSIGPIPE
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#else
    (void)fd;
#endif
}

// Blocking connect. A signal that interrupts it does not stop the connection
// from being set up, so then it waits for the outcome instead of failing.
// Returns 0 once connected, otherwise the errno of the failure.
int connectToApp(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(appPort);
    inet_pton(AF_INET, appAddress, &address.sin_addr);

    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
    if (errno != EINTR) return errno;

    pollfd watched{};
    watched.fd = fd;
    watched.events = POLLOUT;
    for (;;) {
        const int ready = poll(&watched, 1, -1);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) return errno;
    }
    int outcome = 0;
    socklen_t outcomeLength = sizeof(outcome);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &outcomeLength) != 0) return errno;
    return outcome;
}

bool writeRequest(int fd, const std::string& request) {
    size_t offset = 0;
    while (offset < request.size()) {
        const ssize_t written = send(fd, request.data() + offset, request.size() - offset, sendFlags);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            LOG_ERR("[SendIpcMessage] Could not write message to socket. errno=%d", errno);
            return false;
        }
        offset += static_cast<size_t>(written);
    }
    return true;
}

int readReply(int fd, std::string& response) {
    response.clear();
    // Left unfilled: a read overwrites what it reports, and nothing else is looked at.
    const std::unique_ptr<char[]> buffer(new char[BRM_READ_CHUNK_SIZE]);
    ReplyAccumulator reply(response);
    for (;;) {
        const ssize_t count = read(fd, buffer.get(), BRM_READ_CHUNK_SIZE);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            LOG_WRN("[SendIpcMessage] Socket closed or read failed. errno=%d", errno);
            return 2;
        }
        switch (reply.Add(buffer.get(), static_cast<size_t>(count))) {
            case ReplyAccumulator::Step::Complete:
                LOG_DBG("[SendIpcMessage] Full response received (%zu bytes)", response.size());
                return 0;
            case ReplyAccumulator::Step::TooLarge:
                LOG_ERR("[SendIpcMessage] Response exceeded maximum size");
                return 2;
            case ReplyAccumulator::Step::ReadMore:
                break;
        }
    }
}

}  // namespace

int SendIpcMessage(const std::string& request, std::string& response) {
    LOG_DBG("[SendIpcMessage] Starting. Connecting to 127.0.0.1:%d", appPort);

    SocketHandle socketHandle(socket(AF_INET, SOCK_STREAM | socketTypeFlags, IPPROTO_TCP));
    if (socketHandle.Get() < 0) {
        LOG_ERR("[SendIpcMessage] Failed to create socket. errno=%d", errno);
        return 2;
    }
    fcntl(socketHandle.Get(), F_SETFD, FD_CLOEXEC);
    keepBrokenPipeSignalAway(socketHandle.Get());

    const int connectError = connectToApp(socketHandle.Get());
    if (connectError != 0) {
        socketHandle.Close();
        if (connectError == ECONNREFUSED) {
            LOG_WRN("[SendIpcMessage] Connection refused (app not running)");
            return 1;
        }
        LOG_ERR("[SendIpcMessage] Socket connect failed. errno=%d", connectError);
        return 2;
    }

    LOG_DBG("[SendIpcMessage] Connected. Writing content");
    if (!writeRequest(socketHandle.Get(), request)) return 2;
    LOG_DBG("[SendIpcMessage] Written content. Starting to read response (blocking operation)");

    return readReply(socketHandle.Get(), response);
}
