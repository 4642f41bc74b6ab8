// Platform seam: the channel to Tavrin Desktop.
// transport_mac.cpp (loopback TCP) and transport_win.cpp (named pipe) implement it;
// the build links exactly one of them.
#pragma once

#include <string>

// Sends `request` over a fresh connection and reads one complete JSON reply into `response`.
// Returns 0 (complete reply in `response`), 1 (Tavrin Desktop is not running, nothing sent)
// or 2 (any other failure). `response` is emptied once the request has been written.
int SendIpcMessage(const std::string& request, std::string& response);

// Largest incomplete reply a transport keeps reading for (strictly greater is refused).
constexpr size_t BRM_MAX_RESPONSE_SIZE = 16777216;
// Size of one read from the channel.
constexpr size_t BRM_READ_CHUNK_SIZE = 65536;
