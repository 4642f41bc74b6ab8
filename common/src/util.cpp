// Portable byte, identifier and build-flag helpers of the client core.
#include "util.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "build_config.h"
#include "logger.h"

namespace {

const char b64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char hexChars[] = "0123456789abcdef";

constexpr size_t maxHexBytes = 64;
constexpr int invalidSymbol = -1;
constexpr int skippedSymbol = -2;

// Value of one base64 text byte, or one of the two markers above.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') return skippedSymbol;
    return invalidSymbol;
}

// The request identifier's generator belongs to this library alone: the host's
// rand()/srand() sequence is never touched, and the mutex makes concurrent
// first requests safe.
class IdGenerator {
public:
    uint64_t Next() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!seeded_) {
            engine_.seed(freshSeed());
            seeded_ = true;
        }
        return engine_();
    }

private:
    static uint64_t freshSeed() {
        try {
            std::random_device device;
            return (static_cast<uint64_t>(device()) << 32) ^ device();
        } catch (...) {
            // No entropy source: fall back to the clock and this thread's identity.
            const auto ticks = static_cast<uint64_t>(
                std::chrono::high_resolution_clock::now().time_since_epoch().count());
            return ticks ^ (static_cast<uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) << 1);
        }
    }

    std::mutex mutex_;
    bool seeded_ = false;
    std::mt19937_64 engine_;
};

// Created on first use and never destroyed, so that a command issued from another
// static destructor at process exit still finds a live mutex.
IdGenerator& idGenerator() {
    static IdGenerator* const generator = new IdGenerator();
    return *generator;
}

}  // namespace

bool Util::Base64StringToBytes(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve((text.size() / 4) * 3);
    uint32_t accumulator = 0;
    int pendingBits = 0;
    for (const char ch : text) {
        const int value = base64Value(static_cast<unsigned char>(ch));
        if (value == skippedSymbol) continue;
        if (value == invalidSymbol) {
            LOG_ERR("[Base64StringToBytes] Invalid base64 character");
            return false;
        }
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        pendingBits += 6;
        if (pendingBits >= 8) {
            pendingBits -= 8;
            out.push_back(static_cast<uint8_t>((accumulator >> pendingBits) & 0xFF));
        }
    }
    return true;
}

std::string Util::BytesToBase64String(const uint8_t* data, size_t length) {
    std::string text;
    if (data == nullptr || length == 0) return text;
    text.reserve(((length + 2) / 3) * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t groupSize = (length - i < 3) ? length - i : 3;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (groupSize > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (groupSize > 2) group |= static_cast<uint32_t>(data[i + 2]);
        text.push_back(b64Chars[(group >> 18) & 0x3F]);
        text.push_back(b64Chars[(group >> 12) & 0x3F]);
        text.push_back(groupSize > 1 ? b64Chars[(group >> 6) & 0x3F] : '=');
        text.push_back(groupSize > 2 ? b64Chars[group & 0x3F] : '=');
    }
    return text;
}

std::string Util::BytesToHex(const uint8_t* data, size_t length) {
    if (data == nullptr) return "<null>";
    if (length == 0) return "<empty>";
    const size_t shown = length < maxHexBytes ? length : maxHexBytes;
    std::string text;
    text.reserve(shown * 2 + 14);
    for (size_t i = 0; i < shown; ++i) {
        text.push_back(hexChars[data[i] >> 4]);
        text.push_back(hexChars[data[i] & 0x0F]);
    }
    if (length > maxHexBytes) text += "...(truncated)";
    return text;
}

std::string Util::GenUnsafeRandomId() {
    const uint64_t bits = idGenerator().Next();
    std::string id(16, '0');
    for (size_t i = 0; i < id.size(); ++i) {
        id[i] = hexChars[(bits >> (60 - 4 * i)) & 0x0F];
    }
    return id;
}

bool Util::SelfStartSupported() {
    static const char expected[] = "TRUE";
    const char* flag = BRM_SELF_START;
    if (std::strlen(flag) != std::strlen(expected)) return false;
    for (size_t i = 0; expected[i] != '\0'; ++i) {
        const char upper = (flag[i] >= 'a' && flag[i] <= 'z') ? static_cast<char>(flag[i] - 'a' + 'A') : flag[i];
        if (upper != expected[i]) return false;
    }
    return true;
}
