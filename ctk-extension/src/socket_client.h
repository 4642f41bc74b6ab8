// The extension's channel to Tavrin Desktop: one TCP connection to
// 127.0.0.1:36523 per message, the request written as it is, the reply read
// until it forms one complete JSON object or array. When nothing listens,
// Tavrin Desktop is started, and after 4 seconds the connection is tried once
// more.
#pragma once

#include <optional>
#include <string>

#include "custom_logger.h"

namespace ctk {

class SocketClient {
 public:
  SocketClient();
  // The reply text (ill-formed UTF-8 replaced), or nothing after any failure,
  // which has been logged. Blocks until the exchange is over; never throws.
  std::optional<std::string> sendMessage(const std::string& message) noexcept;

 private:
  enum class ConnectError { connectionRefused, connectFailed };
  struct ConnectResult {
    int descriptor = -1;
    std::optional<ConnectError> error;
  };

  ConnectResult connectSocket();
  std::optional<std::string> exchange(int descriptor, const std::string& message);

  CustomLogger logger;
};

constexpr int kTavrinDesktopPort = 36523;
// An incomplete reply longer than this is abandoned.
constexpr std::size_t kMaxResponseBytes = 16777216;
constexpr std::size_t kReadChunkBytes = 65536;
constexpr double kSelfStartWaitSeconds = 4.0;

}  // namespace ctk
