// Reads one request from a connection: the client neither frames the text
// nor shuts down its sending side, so the request ends where the bytes
// received so far form one complete JSON text.
#pragma once

#include <cstddef>
#include <string>

namespace standin {

enum class ReadOutcome { Complete, PeerClosed, TooLarge, Failed };

constexpr std::size_t kMaxRequestBytes = 1024 * 1024;

ReadOutcome ReadRequest(int socket, std::string& request,
                        std::size_t maxBytes = kMaxRequestBytes);

// Whether `text` is one complete JSON text (white space around it allowed).
bool IsCompleteJson(const std::string& text);

}  // namespace standin
