// Base64 and hex helpers on arbitrary bytes: decoding never overruns, encoding
// round-trips exactly, and the hex text stays bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util.h"

namespace {

// __builtin_trap stops the process at once, and the fuzzer reports that as a crash for this input.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool isBase64Symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<uint8_t> decoded;
    const bool accepted = Util::Base64StringToBytes(text, decoded);
    size_t symbols = 0;
    // Only alphabet symbols carry data; padding and any other bytes are not counted.
    for (const char c : text) symbols += isBase64Symbol(c) ? 1 : 0;
    // Each symbol carries 6 bits, so the output is bounded by three quarters of the symbol count;
    // for example, 8 symbols allow at most 6 bytes.
    require(decoded.size() <= symbols * 3 / 4);
    if (accepted) require(decoded.size() == symbols * 6 / 8);

    const std::string encoded = Util::BytesToBase64String(data, size);
    // Encoding pads to whole four-character groups: 4 input bytes give (4+2)/3*4 = 8 characters.
    require(encoded.size() == (size + 2) / 3 * 4);
    std::vector<uint8_t> roundTrip;
    require(Util::Base64StringToBytes(encoded, roundTrip));
    require(roundTrip == std::vector<uint8_t>(data, data + size));

    const std::string hex = Util::BytesToHex(data, size);
    if (data == nullptr) {
        require(hex == "<null>");
    } else if (size == 0) {
        require(hex == "<empty>");
    } else if (size <= 64) {
        require(hex.size() == size * 2);
    } else {
        // Past 64 bytes, the hex text is cut to 128 digits plus 14 further characters, whatever
        // the input size.
        require(hex.size() == 128 + 14);
    }
    return 0;
}
