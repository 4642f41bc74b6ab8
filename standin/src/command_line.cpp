/*
 * Parses argv into StandinOptions in one left-to-right pass and fails with a message at the first
 * bad argument. Every option that takes a value consumes the next argument, whatever it looks
 * like. The key options fill a local KeyRecipe, which is stored in options.addKey only when
 * --add-key appears; using them without it is an error. A repeated option overwrites the earlier
 * value.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace standin {
namespace {

// Accepts only a complete decimal number within [minimum, maximum]. "8080" passes; "80x" fails on
// the trailing text; "" fails; an out-of-range long sets errno to ERANGE and fails.
bool parseNumber(const std::string& text, long minimum, long maximum, long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= minimum && value <= maximum;
}

}  // namespace

const char* UsageText() {
  return "Tavrin Desktop stand-in, for tests and demonstrations only.\n"
         "usage: tavrin-desktop-standin [--background] [--data-dir DIR] [--port N]\n"
         "       tavrin-desktop-standin --add-key KEYID [--bits N] [--serial TEXT] [--cn NAME]"
         " [--ec] [--data-dir DIR]\n"
         "The data directory defaults to $TAVRIN_STANDIN_DIR, else "
         "$HOME/.tavrin-desktop-standin.\n";
}

bool ParseCommandLine(int argc, const char* const argv[], StandinOptions& options,
                      std::string& error) {
  KeyRecipe key;
  bool addKey = false;
  bool keyOptionSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool takesValue = option == "--data-dir" || option == "--port" ||
                            option == "--add-key" || option == "--bits" ||
                            option == "--serial" || option == "--cn";
    if (takesValue && i + 1 >= argc) {
      error = std::string(option) + " needs a value";
      return false;
    }
    // The value is taken even when it starts with "--", so "--data-dir --port" sets the data
    // directory to "--port".
    const std::string value = takesValue ? argv[++i] : "";
    long number = 0;
    if (option == "--background") {
      options.background = true;
    } else if (option == "--help" || option == "-h") {
      options.showHelp = true;
    } else if (option == "--data-dir") {
      if (value.empty()) {
        error = "--data-dir needs a directory";
        return false;
      }
      options.dataDir = value;
    } else if (option == "--port") {
      if (!parseNumber(value, 1, 65535, number)) {
        error = "--port needs a port number";
        return false;
      }
      options.port = static_cast<std::uint16_t>(number);
    } else if (option == "--add-key") {
      addKey = true;
      key.keyId = value;
    } else if (option == "--bits") {
      if (!parseNumber(value, 1024, 16384, number)) {
        error = "--bits needs a key size from 1024 to 16384";
        return false;
      }
      key.rsaBits = static_cast<int>(number);
      keyOptionSeen = true;
    } else if (option == "--serial") {
      key.serialText = value;
      keyOptionSeen = true;
    } else if (option == "--cn") {
      key.commonName = value;
      keyOptionSeen = true;
    } else if (option == "--ec") {
      key.ellipticCurve = true;
      keyOptionSeen = true;
    } else {
      error = "unknown argument " + std::string(option);
      return false;
    }
  }
  // Checked after the loop, so --add-key may come before or after the options that belong to it.
  if (keyOptionSeen && !addKey) {
    error = "--bits, --serial, --cn and --ec belong to --add-key";
    return false;
  }
  if (addKey) options.addKey = key;
  return true;
}

}  // namespace standin
