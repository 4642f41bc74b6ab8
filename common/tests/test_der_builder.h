// Tiny DER writer and hex helpers for building test inputs by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace derbuild {

using Bytes = std::vector<uint8_t>;

// "30 0d 06 09 ..." (blanks optional) to bytes.
inline Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    return out;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One element with minimal-length encoding.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const size_t length = content.size();
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else {
        Bytes octets;
        for (size_t rest = length; rest != 0; rest >>= 8) octets.insert(octets.begin(), static_cast<uint8_t>(rest));
        out.push_back(static_cast<uint8_t>(0x80 | octets.size()));
        out.insert(out.end(), octets.begin(), octets.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Set(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }

// The rendering the log lines use: lower-case hex of the first 64 bytes, with a marker past that.
inline std::string LogHex(const Bytes& data) {
    if (data.empty()) return "<empty>";
    std::string text;
    for (size_t i = 0; i < data.size() && i < 64; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", data[i]);
        text += pair;
    }
    if (data.size() > 64) text += "...(truncated)";
    return text;
}

}  // namespace derbuild
