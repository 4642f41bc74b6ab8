// The loopback listener: one thread per connection, one request and one
// reply per connection. Connection threads are joined, never left behind: a
// thread still ending while the process leaves would lose the per-thread
// state of the libraries it used (OpenSSL's error queue, for one).
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_handler.h"

namespace standin {

constexpr std::uint16_t kDefaultPort = 36523;

class Server {
 public:
  explicit Server(CommandHandler& handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:port and listens.
  bool Listen(std::uint16_t port, std::string& error);

  // Accepts connections until `stopRequested` is set. The stop signals must
  // be blocked in the calling thread; `waitMask` is the mask under which the
  // wait for a connection may be interrupted by them.
  void Serve(const volatile sig_atomic_t& stopRequested, const sigset_t& waitMask);

  // Closes the listener and waits (at most `patience`) for open connections,
  // then joins their threads; false when some are still open.
  bool Stop(std::chrono::milliseconds patience);

 private:
  void startConnection(int connection);
  void serveConnection(int connection);
  // Joins the threads that have finished serving; call without the lock.
  void joinFinishedThreads();

  CommandHandler& handler_;
  int listener_ = -1;
  std::mutex mutex_;
  std::condition_variable connectionsDone_;
  int openConnections_ = 0;
  std::map<std::thread::id, std::thread> threads_;  // started, not yet joined
  std::vector<std::thread::id> finished_;           // done serving, to be joined
};

}  // namespace standin
