// The two things the stand-in program does.
#pragma once

#include "command_line.h"

namespace standin {

// Serves the command protocol until SIGTERM or SIGINT; the exit status.
int RunServer(const StandinOptions& options);

// Writes one key with its certificate into the data directory; the exit status.
int RunAddKey(const StandinOptions& options);

}  // namespace standin
