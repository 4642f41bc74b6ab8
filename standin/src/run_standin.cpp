/*
 * Runs the program's two modes. RunServer prepares the data directory, generates the demo set when
 * the directory holds no key, installs the stop signals before any thread exists, listens, and
 * writes the pid file. It then serves until SIGTERM or SIGINT, waits up to two seconds for open
 * connections and removes the pid file. RunAddKey only prepares the directory and writes one key.
 */
#include "run_standin.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "command_handler.h"
#include "data_dir.h"
#include "key_files.h"
#include "key_store.h"
#include "log.h"
#include "pid_file.h"
#include "server.h"
#include "signing_faults.h"

namespace standin {
namespace {

// Only the signal handler sets this flag and Server::Serve reads it; the sig_atomic_t type makes
// the write from the handler safe.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Blocks SIGTERM and SIGINT (threads started later inherit that) and returns
// the mask under which the accept loop waits, so the signal is seen there.
sigset_t installStopSignals() {
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // With SIGPIPE ignored, a write to a client that has gone away returns an error instead of
  // ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  sigdelset(&previous, SIGTERM);
  sigdelset(&previous, SIGINT);
  return previous;
}

void detachStandardInput() {
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    close(devNull);
  }
}

bool prepareDataDir(const std::string& dataDir) {
  std::string error;
  if (!EnsureDirectory(dataDir, error)) {
    LogLine("data directory unusable: " + error);
    return false;
  }
  return true;
}

}  // namespace

int RunServer(const StandinOptions& options) {
  // In background mode stdin is pointed at /dev/null, so the process keeps no hold on its
  // starter's input.
  if (options.background) detachStandardInput();
  const std::string dataDir = ResolveDataDir(options.dataDir);
  if (!prepareDataDir(dataDir)) return EXIT_FAILURE;

  KeyStore store(dataDir);
  if (!store.HasAnyKey()) {
    LogLine("no keys in " + dataDir + "; generating the demo set");
    std::string error;
    if (!GenerateDemoSet(dataDir, error)) LogLine("demo set incomplete: " + error);
  }

  // This runs before the Server starts any thread, so every connection thread inherits the blocked
  // stop signals and only the accept loop's ppoll sees them.
  const sigset_t waitMask = installStopSignals();
  SigningFaults faults;
  CommandHandler handler(store, faults);
  Server server(handler);
  std::string error;
  if (!server.Listen(options.port, error)) {
    LogLine(error);
    return EXIT_FAILURE;
  }
  PidFile pidFile(dataDir + "/" + kPidFileName);
  if (!pidFile.Write(error)) LogLine("no pid file: " + error);
  LogLine("stand-in for Tavrin Desktop (tests and demonstrations only) listening on 127.0.0.1:" +
          std::to_string(options.port) + ", data directory " + dataDir);

  server.Serve(stopRequested, waitMask);

  LogLine("stopping");
  const bool allClosed = server.Stop(std::chrono::seconds(2));
  // The pid file is removed even when connections remain open, so tests that wait for it to vanish
  // see the stop.
  pidFile.Remove();
  if (!allClosed) {
    // Connection threads still hold references to the handler: leave without
    // running destructors under them.
    LogLine("leaving with connections still open");
    std::fflush(nullptr);
    // _exit skips destructors and atexit handlers, and the flush before it keeps the buffered log
    // lines.
    _exit(EXIT_SUCCESS);
  }
  return EXIT_SUCCESS;
}

int RunAddKey(const StandinOptions& options) {
  const std::string dataDir = ResolveDataDir(options.dataDir);
  if (!prepareDataDir(dataDir)) return EXIT_FAILURE;
  std::string error;
  if (!GenerateKeyFiles(dataDir, *options.addKey, error)) {
    LogLine("cannot add key: " + error);
    return EXIT_FAILURE;
  }
  LogLine("added key " + options.addKey->keyId + " in " + dataDir);
  return EXIT_SUCCESS;
}

}  // namespace standin
