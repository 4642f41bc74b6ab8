/*
 * Implements the scripted peer: each constructor binds the loopback port before it starts the
 * single worker thread, so a client that connects right after construction finds a listener. The
 * worker accepts one connection and either closes it at once or reads the request, replies and
 * closes. request_ is written only by the worker, and Request reads it after joining that thread.
 */
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ctk_test {

ScriptedPeer::ScriptedPeer(std::vector<std::string> replyPieces, std::chrono::milliseconds pause) {
  listen();
  thread_ = std::thread(&ScriptedPeer::serve, this, std::move(replyPieces), pause);
}

ScriptedPeer::ScriptedPeer(ClosesAtOnce) {
  listen();
  thread_ = std::thread([this] {
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection >= 0) ::close(connection);
  });
}

void ScriptedPeer::listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(36523);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the constructor throws before any thread exists, so the destructor never runs for
  // this object.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
    ::close(listener_);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1:36523: ") + std::strerror(errno));
  }
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
  }
  ::close(listener_);
}

std::string ScriptedPeer::Request() {
  // The join orders the worker's write of request_ before this read; a second call returns the
  // same text.
  if (thread_.joinable()) thread_.join();
  return request_;
}

void ScriptedPeer::serve(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  const int connection = ::accept(listener_, nullptr, nullptr);
  if (connection < 0) return;
  char buffer[4096];
  std::string received;
  // An empty buffer is not valid JSON, so at least one read happens; end of stream or a read error
  // stops early with whatever arrived.
  while (!nlohmann::json::accept(received)) {
    const ssize_t count = ::read(connection, buffer, sizeof buffer);
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  request_ = received;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause falls only between pieces: three pieces at 20 ms add 40 ms.
    if (i > 0) std::this_thread::sleep_for(pause);
    const std::string& piece = pieces[i];
    for (std::size_t offset = 0; offset < piece.size();) {
      // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE; a failed send drops
      // the rest of that piece only.
      const ssize_t written = ::send(connection, piece.data() + offset, piece.size() - offset, MSG_NOSIGNAL);
      if (written <= 0) break;
      offset += static_cast<std::size_t>(written);
    }
  }
  ::close(connection);
}

}  // namespace ctk_test
