// A client of the stand-in written for the tests: it talks like the
// libraries do (raw JSON text, no framing, no shutdown of the sending side,
// reading until the reply is one complete JSON text).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standin_test {

constexpr std::uint16_t kStandinPort = 36523;

struct ExchangeOptions {
  std::size_t pieceSize = 0;  // 0: all at once; else the request goes out in pieces
  std::chrono::milliseconds pause{0};  // between pieces
};

// The reply text, or nothing when the connection failed or was closed before
// a complete reply.
std::optional<std::string> Exchange(const std::string& request, ExchangeOptions options = {});

// Sends `request` serialised compactly and parses the reply (null on failure).
nlohmann::json Call(const nlohmann::json& request);

nlohmann::json Command(const std::string& command, const nlohmann::json& params);

// Sends raw bytes and reports whether the stand-in closed the connection
// without answering.
bool ClosedWithoutReply(const std::string& bytes);

}  // namespace standin_test
