// A peer on Tavrin Desktop's port that plays a scripted reply: it accepts one
// connection, reads the request until it is one complete JSON text, records
// it, writes the reply in the given pieces and closes the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ctk_test {

class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replyPieces,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(20));
  // A peer that accepts and closes at once, reading nothing.
  static constexpr struct ClosesAtOnce {} closesAtOnce{};
  explicit ScriptedPeer(ClosesAtOnce);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // The request received; waits for the exchange to end.
  std::string Request();

 private:
  void listen();
  void serve(std::vector<std::string> pieces, std::chrono::milliseconds pause);

  int listener_ = -1;
  std::string request_;
  std::thread thread_;
};

}  // namespace ctk_test
