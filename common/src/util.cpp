// Portable byte, identifier and build-flag helpers of the client core.
#include "util.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "build_config.h"
#include "host_threads.h"
#include "logger.h"

namespace {

const char b64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char hexChars[] = "0123456789abcdef";

constexpr size_t maxHexBytes = 64;
constexpr int invalidSymbol = -1;
constexpr int skippedSymbol = -2;

// Value of one base64 text byte, or one of the two markers above.
constexpr int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '=') return skippedSymbol;
    return invalidSymbol;
}

// base64Value of every byte, looked up once per text byte when decoding.
struct Base64Values {
    int8_t of[256] = {};
    constexpr Base64Values() {
        for (int c = 0; c < 256; ++c) of[c] = static_cast<int8_t>(base64Value(static_cast<unsigned char>(c)));
    }
};
constexpr Base64Values base64Values;

// The end of the UTF-8 sequence that starts at `i` with a byte of 0x80 or more,
// and whether it is well formed. An ill-formed part ends before the first byte
// that cannot continue it (Unicode's "maximal subpart"), so it is at least one
// byte long. The ranges of the first continuation byte exclude overlong forms,
// surrogates and values past U+10FFFF.
size_t multiByteSequenceEnd(const std::string& text, size_t i, bool& wellFormed) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    size_t end = i + 1;
    size_t taken = 0;
    while (taken < continuations && end < text.size()) {
        const auto byte = static_cast<unsigned char>(text[end]);
        if (byte < (taken == 0 ? low : 0x80) || byte > (taken == 0 ? high : 0xBF)) break;
        ++end;
        ++taken;
    }
    wellFormed = continuations > 0 && taken == continuations;
    return end;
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

    // In the child of a fork(), before anything else runs there. A thread that
    // is gone may have held the mutex, halfway through a number: the mutex is
    // made anew. The engine's state, even half advanced, still gives numbers.
    void AfterForkInChild() noexcept { ResetIfHeldAtFork(mutex_); }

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

// The generator, for the fork child handler; set once the generator is made.
std::atomic<IdGenerator*> idGeneratorMade{nullptr};

// Created on first use and never destroyed, so that a command issued from another
// static destructor at process exit still finds a live mutex.
IdGenerator& idGenerator() {
    static IdGenerator* const generator = [] {
        IdGenerator* const made = new IdGenerator();
        idGeneratorMade = made;
        return made;
    }();
    return *generator;
}

void renewIdGeneratorInForkChild() noexcept {
    IdGenerator* const generator = idGeneratorMade.load();
    if (generator != nullptr) generator->AfterForkInChild();
}

// Made when the library is loaded, before any host thread can send a request.
const bool idGeneratorWatchedOverFork = RunInForkChild(renewIdGeneratorInForkChild);
const bool idGeneratorMadeAtLoad = MakeAtLoad([] { idGenerator(); });

}  // namespace

bool Util::Base64StringToBytes(const std::string& text, std::vector<uint8_t>& out) {
    if (DecodeBase64(text, out)) return true;
    LogInvalidBase64();
    return false;
}

void Util::LogInvalidBase64() { LOG_ERR("[Base64StringToBytes] Invalid base64 character"); }

bool Util::DecodeBase64(const std::string& text, std::vector<uint8_t>& out) {
    // Each text byte gives at most six bits, so the bytes fit in three quarters
    // of the text's length; the vector is cut to what was decoded at the end.
    out.resize(text.size() * 3 / 4);
    uint8_t* const begin = out.data();
    uint8_t* next = begin;
    bool valid = true;
    uint32_t accumulator = 0;
    int pendingBits = 0;
    for (const char ch : text) {
        const int value = base64Values.of[static_cast<unsigned char>(ch)];
        if (value == skippedSymbol) continue;
        if (value == invalidSymbol) {
            valid = false;
            break;
        }
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        pendingBits += 6;
        if (pendingBits >= 8) {
            pendingBits -= 8;
            *next++ = static_cast<uint8_t>((accumulator >> pendingBits) & 0xFF);
        }
    }
    out.resize(static_cast<size_t>(next - begin));
    return valid;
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

std::string Util::RepairUtf8(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD
    std::string repaired;
    repaired.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            repaired.push_back(text[i++]);
            continue;
        }
        bool wellFormed = false;
        const size_t end = multiByteSequenceEnd(text, i, wellFormed);
        if (wellFormed) {
            repaired.append(text, i, end - i);
        } else {
            repaired += replacement;
        }
        i = end;
    }
    return repaired;
}

bool Util::IsWellFormedUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        bool wellFormed = false;
        i = multiByteSequenceEnd(text, i, wellFormed);
        if (!wellFormed) return false;
    }
    return true;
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
