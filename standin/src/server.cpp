#include "server.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"
#include "request_reader.h"

namespace standin {
namespace {

constexpr int kMaxOpenConnections = 256;
constexpr int kIdleSeconds = 30;           // a client that stops sending is dropped
constexpr int kLingerMilliseconds = 2000;  // time for the client to take the reply

void setTimeouts(int connection) {
  timeval timeout{kIdleSeconds, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool sendAll(int connection, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Ends our side and lets the client read the reply before the socket goes:
// closing with unread bytes (say a trailing line break) would reset the
// connection and could destroy the reply on its way.
void closeGracefully(int connection) {
  shutdown(connection, SHUT_WR);
  char discard[4096];
  pollfd waiting{connection, POLLIN, 0};
  while (poll(&waiting, 1, kLingerMilliseconds) > 0) {
    if (recv(connection, discard, sizeof discard, 0) <= 0) break;
  }
  close(connection);
}

}  // namespace

Server::Server(CommandHandler& handler) : handler_(handler) {}

Server::~Server() {
  if (listener_ >= 0) close(listener_);
  // Only reached with connections still open when the caller gave up on
  // them; those threads cannot be joined here.
  for (auto& entry : threads_) entry.second.detach();
}

bool Server::Listen(std::uint16_t port, std::string& error) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, SOMAXCONN) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(listener_);
    listener_ = -1;
    return false;
  }
  return true;
}

void Server::Serve(const volatile sig_atomic_t& stopRequested, const sigset_t& waitMask) {
  while (!stopRequested) {
    pollfd waiting{listener_, POLLIN, 0};
    const int ready = ppoll(&waiting, 1, nullptr, &waitMask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogLine(std::string("waiting for connections failed: ") + std::strerror(errno));
      return;
    }
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) {
        LogLine(std::string("accept failed: ") + std::strerror(errno));
        // Out of descriptors or memory: the connection stays pending, so
        // give the open ones time to finish instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      continue;
    }
    startConnection(connection);
  }
}

void Server::startConnection(int connection) {
  joinFinishedThreads();
  std::lock_guard<std::mutex> lock(mutex_);
  if (openConnections_ >= kMaxOpenConnections) {
    LogLine("too many open connections; dropping one");
    close(connection);
    return;
  }
  try {
    // Started under the lock, so the thread is registered before it can
    // report itself finished.
    std::thread thread([this, connection] { serveConnection(connection); });
    const std::thread::id id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  } catch (const std::exception& error) {
    LogLine(std::string("cannot start a connection thread: ") + error.what());
    close(connection);
    return;
  }
  ++openConnections_;
}

void Server::joinFinishedThreads() {
  std::vector<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::thread::id id : finished_) {
      const auto found = threads_.find(id);
      finished.push_back(std::move(found->second));
      threads_.erase(found);
    }
    finished_.clear();
  }
  for (std::thread& thread : finished) thread.join();
}

void Server::serveConnection(int connection) {
  setTimeouts(connection);
  std::string request;
  switch (ReadRequest(connection, request)) {
    case ReadOutcome::Complete:
      if (!sendAll(connection, handler_.HandleText(request))) {
        LogLine(std::string("could not send the reply: ") + std::strerror(errno));
      }
      closeGracefully(connection);
      break;
    case ReadOutcome::TooLarge:
      LogLine("request larger than " + std::to_string(kMaxRequestBytes) +
              " bytes; closing the connection");
      close(connection);
      break;
    case ReadOutcome::PeerClosed:
      if (!request.empty()) LogLine("client closed the connection before a complete request");
      close(connection);
      break;
    case ReadOutcome::Failed:
      LogLine(std::string("reading a request failed: ") + std::strerror(errno));
      close(connection);
      break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --openConnections_;
  finished_.push_back(std::this_thread::get_id());
  connectionsDone_.notify_all();
}

bool Server::Stop(std::chrono::milliseconds patience) {
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!connectionsDone_.wait_for(lock, patience, [this] { return openConnections_ == 0; })) {
      return false;
    }
  }
  joinFinishedThreads();
  return true;
}

}  // namespace standin
