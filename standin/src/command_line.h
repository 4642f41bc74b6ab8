// The stand-in's command line:
//   tavrin-desktop-standin [--background] [--data-dir DIR] [--port N]
//   tavrin-desktop-standin --add-key KEYID [--bits N] [--serial TEXT] [--cn NAME] [--ec]
//                          [--data-dir DIR]
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "key_generator.h"

namespace standin {

struct StandinOptions {
  bool background = false;
  bool showHelp = false;
  std::string dataDir;  // empty: the default
  std::uint16_t port = 36523;
  std::optional<KeyRecipe> addKey;  // set: write one key and exit
};

bool ParseCommandLine(int argc, const char* const argv[], StandinOptions& options,
                      std::string& error);

const char* UsageText();

}  // namespace standin
