// Byte, identifier and process helpers shared by the client core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Util {
public:
    // Decodes base64; on failure writes ERR "[Base64StringToBytes] Invalid base64 character".
    static bool Base64StringToBytes(const std::string& text, std::vector<uint8_t>& out);
    // The same decoding without the log line, and the line on its own, for a
    // caller that decides later whether to write it.
    static bool DecodeBase64(const std::string& text, std::vector<uint8_t>& out);
    static void LogInvalidBase64();
    static std::string BytesToBase64String(const uint8_t* data, size_t length);
    static std::string BytesToHex(const uint8_t* data, size_t length);
    static std::string GenUnsafeRandomId();
    static bool SelfStartSupported();
    // `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
    // maximal ill-formed part, as Unicode recommends); valid text is unchanged.
    static std::string RepairUtf8(const std::string& text);
    // Whether `text` is well-formed UTF-8 (RepairUtf8 would leave it unchanged).
    static bool IsWellFormedUtf8(const std::string& text);

    // Platform seams: process_name_<platform>.cpp and launcher_<platform>.cpp.
    static std::string GetProcessName();
    static void EnsureAppStarted();
};
