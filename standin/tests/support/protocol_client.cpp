#include "protocol_client.h"

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin_test {
namespace {

class Connection {
 public:
  Connection() {
    fd_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd_ < 0) return;
    timeval timeout{20, 0};  // a broken stand-in fails the test instead of hanging it
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kStandinPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  bool Send(const char* data, std::size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL makes a peer that has already closed produce an error instead of a SIGPIPE
      // that would end the test process.
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until the text is complete JSON; nothing when the peer closes first.
  std::optional<std::string> ReadReply() {
    std::string reply;
    char buffer[65536];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      reply.append(buffer, static_cast<std::size_t>(n));
      // The text is checked after every read, so a reply split across several reads waits until it
      // parses.
      if (nlohmann::json::accept(reply)) return reply;
    }
  }

  // Whether the peer ends the connection (orderly or by reset) without sending a byte.
  bool ClosesSilently() {
    char byte;
    for (;;) {
      const ssize_t n = recv(fd_, &byte, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      // Any byte received, or any error other than a reset, counts as not closing silently.
      return n == 0 || (n < 0 && errno == ECONNRESET);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<std::string> Exchange(const std::string& request, ExchangeOptions options) {
  Connection connection;
  if (!connection.Ok()) return std::nullopt;
  // A piece size of 0 sends everything at once. A 10-byte request with pieces of 7 goes out as 7
  // bytes, a pause, then 3 bytes.
  const std::size_t piece = options.pieceSize == 0 ? request.size() : options.pieceSize;
  for (std::size_t offset = 0; offset < request.size(); offset += piece) {
    if (offset > 0) std::this_thread::sleep_for(options.pause);
    if (!connection.Send(request.data() + offset, std::min(piece, request.size() - offset))) {
      return std::nullopt;
    }
  }
  return connection.ReadReply();
}

nlohmann::json Call(const nlohmann::json& request) {
  const std::optional<std::string> reply = Exchange(request.dump());
  if (!reply) return nullptr;
  // Parsing with exceptions off turns unparsable text into a discarded value. A missing reply
  // gives null.
  return nlohmann::json::parse(*reply, nullptr, false);
}

nlohmann::json Command(const std::string& command, const nlohmann::json& params) {
  // Every request carries the same id, so the tests expect that id back.
  return Call({{"command", command},
               {"id", "0123456789abcdef"},
               {"params", params},
               {"process", "standin_test"}});
}

bool ClosedWithoutReply(const std::string& bytes) {
  Connection connection;
  if (!connection.Ok()) return false;
  // The send result is ignored: only the way the connection ends decides the answer.
  connection.Send(bytes.data(), bytes.size());  // may fail once the stand-in has closed
  return connection.ClosesSilently();
}

}  // namespace standin_test
