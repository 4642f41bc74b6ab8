// tavrin-desktop-standin: a stand-in for Tavrin Desktop that serves its JSON
// command protocol on the loopback address, for tests and demonstrations.
// It is not part of the delivered system.

#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "run_standin.h"

int main(int argc, char* argv[]) {
  standin::StandinOptions options;
  std::string error;
  if (!standin::ParseCommandLine(argc, argv, options, error)) {
    std::fprintf(stderr, "tavrin-desktop-standin: %s\n%s", error.c_str(), standin::UsageText());
    return 2;
  }
  if (options.showHelp) {
    std::fputs(standin::UsageText(), stdout);
    return EXIT_SUCCESS;
  }
  return options.addKey ? standin::RunAddKey(options) : standin::RunServer(options);
}
