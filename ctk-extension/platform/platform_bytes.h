// The platform byte object (a data object on macOS): a plain byte string here.
#pragma once

#include <cstdint>
#include <vector>

using PlatformBytes = std::vector<std::uint8_t>;
