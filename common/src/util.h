// Byte, identifier and process helpers shared by the client core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Util {
public:
    static bool Base64StringToBytes(const std::string& text, std::vector<uint8_t>& out);
    static std::string BytesToBase64String(const uint8_t* data, size_t length);
    static std::string BytesToHex(const uint8_t* data, size_t length);
    static std::string GenUnsafeRandomId();
    static bool SelfStartSupported();

    // Platform seams: process_name_<platform>.cpp and launcher_<platform>.cpp.
    static std::string GetProcessName();
    static void EnsureAppStarted();
};
