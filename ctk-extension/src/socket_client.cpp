/*
 * Implements the client over loopback TCP. sendMessage connects, and after a refusal may start the
 * desktop app and retry once. It then hands the open descriptor to exchange, which writes the
 * whole message and reads chunks until the scanner reports a complete reply. Each descriptor
 * opened is closed on every path, including when an exception passes through. Failures are logged
 * and become an empty result, and the broken-pipe signal is suppressed so that a peer hanging up
 * gives an error return.
 */
#include "socket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "json_reply_completeness.h"
#include "thread_sleep.h"
#include "utf8_text.h"
#include "util.h"

namespace ctk {

namespace {

// Built once at load time and used only in log lines.
const std::string kEndpoint = "127.0.0.1:" + std::to_string(kTavrinDesktopPort);

// A write to a connection the peer has closed fails with EPIPE instead of
// ending the process through the broken-pipe signal.
ssize_t writeWithoutSignal(int descriptor, const char* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
  // MSG_NOSIGNAL is used where the platform defines it. Elsewhere this is a plain write, relying
  // on SO_NOSIGPIPE having been set by preventBrokenPipeSignal.
  return ::send(descriptor, data, size, MSG_NOSIGNAL);
#else
  return ::write(descriptor, data, size);
#endif
}

void preventBrokenPipeSignal(int descriptor) {
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  ::setsockopt(descriptor, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  (void)descriptor;
#endif
}

std::string errnoText(int number) { return std::to_string(number) + " (" + std::strerror(number) + ")"; }

}  // namespace

SocketClient::SocketClient() : logger("SocketClient") {}

SocketClient::ConnectResult SocketClient::connectSocket() {
  const int descriptor = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (descriptor < 0) {
    logger.error("Failed to create socket. errno=" + std::to_string(errno));
    return {-1, ConnectError::connectFailed};
  }
  int number = 0;
  // The messages below need memory; running out of it must not leave the socket open.
  try {
    logger.debug("Socket created (" + std::to_string(descriptor) + ")");
    preventBrokenPipeSignal(descriptor);

    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(kTavrinDesktopPort);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      logger.debug("Socket connected");
      return {descriptor, std::nullopt};
    }
    // errno is saved before close, which may overwrite it.
    number = errno;
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  ::close(descriptor);
  // A refusal is logged as a warning and returned as a distinct result because sendMessage reacts
  // to it by starting the app. Any other failure is an error.
  if (number == ECONNREFUSED) {
    logger.warn("Connection refused for " + kEndpoint + " (app not running)");
    return {-1, ConnectError::connectionRefused};
  }
  logger.error("Socket connect failed for " + kEndpoint + ". errno=" + errnoText(number));
  return {-1, ConnectError::connectFailed};
}

std::optional<std::string> SocketClient::sendMessage(const std::string& message) noexcept {
  try {
    logger.debug("Start");
    ConnectResult connection = connectSocket();
    // Only a refused connection triggers the self-start, and only once: the second connectSocket
    // result is final whatever it holds.
    if (connection.error == ConnectError::connectionRefused && selfStartEnabled()) {
      Util::runApp();
      logger.debug("Await app start");
      sleepForTimeInterval(kSelfStartWaitSeconds);
      logger.debug("Retry connect socket");
      connection = connectSocket();
    }
    if (connection.error) {
      logger.error("Failed to connect to application endpoint");
      return std::nullopt;
    }
    const int descriptor = connection.descriptor;
    std::optional<std::string> reply;
    // exchange may throw while building strings. The descriptor is closed before the exception
    // reaches the outer handler.
    try {
      reply = exchange(descriptor, message);
    } catch (...) {
      ::close(descriptor);
      throw;
    }
    ::close(descriptor);
    return reply;
  } catch (...) {
    // Out of memory on the way: no reply.
    return std::nullopt;
  }
}

// Writes the message and reads the reply; the caller closes the descriptor.
std::optional<std::string> SocketClient::exchange(int descriptor, const std::string& message) {
  logger.debug("Sending message to socket");
  std::size_t offset = 0;
  while (offset < message.size()) {
    const ssize_t written = writeWithoutSignal(descriptor, message.data() + offset, message.size() - offset);
    // Zero bytes written also counts as failure, so the loop cannot spin without progress.
    if (written < 1) {
      logger.error("Could not write message to socket. errno=" + errnoText(errno));
      return std::nullopt;
    }
    offset += static_cast<std::size_t>(written);
  }
  logger.debug("Message sent. Reading response.");

  std::vector<char> buffer(kReadChunkBytes, 0);
  std::string received;
  JsonReplyScanner completeness;
  for (;;) {
    // A count of zero (peer closed) or a negative count (error) ends the exchange before a
    // complete reply arrives.
    const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
    if (count < 1) {
      logger.error("Socket closed or read failed before a full response. errno=" + std::to_string(errno));
      return std::nullopt;
    }
    received.append(buffer.data(), static_cast<std::size_t>(count));
    // The scanner is given all the text received so far, so a reply split across chunks is found
    // once its last chunk arrives.
    if (completeness.IsComplete(received)) {
      logger.debug("Full response received (" + std::to_string(received.size()) + " bytes)");
      return DecodeUtf8Replacing(received);
    }
    // This runs after the completeness test, so a complete reply just over the limit is still
    // accepted. The text can reach the limit plus one 65536-byte chunk before it is abandoned.
    if (received.size() > kMaxResponseBytes) {
      logger.error("Response exceeded maximum size");
      return std::nullopt;
    }
  }
}

}  // namespace ctk
