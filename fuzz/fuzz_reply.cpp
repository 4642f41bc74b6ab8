// Feeds arbitrary reply bytes (1) to the completeness scan, whose decision must
// equal nlohmann::json::accept on every prefix, however the bytes are cut into
// reads, and (2) to the command client through a scripted transport, where
// every command must end with one of its statuses and never throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_seams.h"
#include "nolt_client.h"
#include "reply_completeness.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The parser's decision, except that a NUL byte never belongs to a complete reply.
bool accepted(const std::string& text) {
    return nlohmann::json::accept(text, false) && text.find('\0') == std::string::npos;
}

// One byte per read, every prefix compared.
void checkEveryPrefix(const std::string& reply) {
    ReplyCompleteness completeness;
    std::string whole;
    for (const char byte : reply) {
        whole += byte;
        require(completeness.Feed(whole, 1) == accepted(whole));
    }
    require(completeness.WholeTextChecks() <= 1);
}

// Reads of varying sizes, chosen from the bytes themselves.
void checkChunked(const std::string& reply) {
    ReplyCompleteness completeness;
    std::string whole;
    uint32_t state = 2166136261u;
    for (const char byte : reply) state = (state ^ static_cast<unsigned char>(byte)) * 16777619u;
    size_t offset = 0;
    while (offset < reply.size()) {
        state = state * 1103515245u + 12345u;
        const size_t size = std::min<size_t>(1 + (state >> 16) % 97, reply.size() - offset);
        whole.append(reply, offset, size);
        offset += size;
        require(completeness.Feed(whole, size) == accepted(whole));
    }
    require(completeness.WholeTextChecks() <= 1);
}

bool isReplyStatus(BRM_STATUS status) {
    return status == BRM_STATUS_SUCCESS || status == BRM_STATUS_INVALID_DATA || status == BRM_STATUS_MISSING_FIELD ||
           status == BRM_STATUS_UNKNOWN_ERROR || status == BRM_STATUS_USER_CANCELLED;
}

void interpretAsEveryCommand(const std::string& reply) {
    fake::ResetSeams();
    fake::ScriptTransport({fake::Answer(0, reply), fake::Answer(1), fake::Answer(0, reply), fake::Answer(0, reply)});

    ListCertificatesResponse list;
    const BRM_STATUS listStatus = NoltNativeClient::ListCertificates(&list);
    require(isReplyStatus(listStatus));
    if (listStatus != BRM_STATUS_SUCCESS) require(list.certificates.empty());

    // Not running at first: started, then the reply of the retry is used.
    SignHashResponse signature;
    require(isReplyStatus(NoltNativeClient::SignHash("key", "01", "sha256", {1, 2, 3}, &signature)));

    ExportKeyResponse key;
    const BRM_STATUS keyStatus = NoltNativeClient::ExportKey("key", &key);
    require(isReplyStatus(keyStatus));
    if (keyStatus != BRM_STATUS_SUCCESS) require(key.keyId.empty() && key.rsaModulus.empty());

    require(fake::UnscriptedTransportCalls() == 0 && fake::AppStartCount() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    checkEveryPrefix(reply);
    checkChunked(reply);
    interpretAsEveryCommand(reply);
    return 0;
}
