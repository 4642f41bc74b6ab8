#include "request_reader.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include <nlohmann/json.hpp>

namespace standin {
namespace {

// A complete JSON text ends, before any trailing white space, with one of
// these characters; checking that first spares a full parse after every
// piece of a request that arrives in many small pieces.
bool mayEndJsonText(const std::string& text) {
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return last != std::string::npos && std::strchr("}]\"0123456789el", text[last]) != nullptr;
}

}  // namespace

bool IsCompleteJson(const std::string& text) {
  return mayEndJsonText(text) && nlohmann::json::accept(text);
}

ReadOutcome ReadRequest(int socket, std::string& request, std::size_t maxBytes) {
  request.clear();
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t received = recv(socket, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received == 0) return ReadOutcome::PeerClosed;
    if (received < 0) return ReadOutcome::Failed;
    request.append(buffer, static_cast<std::size_t>(received));
    if (IsCompleteJson(request)) return ReadOutcome::Complete;
    if (request.size() > maxBytes) return ReadOutcome::TooLarge;
  }
}

}  // namespace standin
