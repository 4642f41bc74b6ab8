// Feeds arbitrary reply bytes (1) to the completeness scan, whose decision must
// equal nlohmann::json::accept on every prefix, however the bytes are cut into
// reads, and (2) to the command client through a scripted transport, where
// every command must end with one of its statuses and never throw, and must
// decide exactly as the reply rules do when applied to the parsed document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_seams.h"
#include "nolt_client.h"
#include "reply_completeness.h"
#include "util.h"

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

using json = nlohmann::json;

// The reply rules applied to a parsed document: the reference for the client,
// which reads the reply from the parser's events instead.
BRM_STATUS referenceEnvelope(const std::string& reply, json& result) {
    try {
        json document = json::parse(reply, nullptr, true, false);
        if (document.value("success", false)) {
            const auto found = document.find("result");
            if (found == document.end()) return BRM_STATUS_MISSING_FIELD;
            result = std::move(*found);
            return BRM_STATUS_SUCCESS;
        }
        const std::string errorCode = document.value("errorCode", std::string());
        document.value("error", std::string());
        return errorCode == "UserCancelled" ? BRM_STATUS_USER_CANCELLED : BRM_STATUS_UNKNOWN_ERROR;
    } catch (const json::exception&) {
        return BRM_STATUS_INVALID_DATA;
    }
}

bool isStringWhenPresent(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() || found->is_string();
}

// "ListCertificates": the status and, on success, the certificates.
BRM_STATUS referenceList(const std::string& reply, std::vector<NoltCertificate>& certificates) {
    json result;
    const BRM_STATUS status = referenceEnvelope(reply, result);
    if (status != BRM_STATUS_SUCCESS) return status;
    const auto entries = result.find("certificates");
    if (entries == result.end() || !entries->is_array()) return BRM_STATUS_MISSING_FIELD;
    for (const json& entry : *entries) {
        if (!entry.is_object() || !entry.contains("keyId") || !entry.contains("content")) continue;
        if (!isStringWhenPresent(entry, "keyId") || !isStringWhenPresent(entry, "content") ||
            !isStringWhenPresent(entry, "serialNumber")) {
            continue;
        }
        NoltCertificate certificate;
        certificate.keyId = entry["keyId"].get<std::string>();
        certificate.serialNumber = entry.value("serialNumber", std::string());
        if (!Util::DecodeBase64(entry["content"].get<std::string>(), certificate.content)) continue;
        certificates.push_back(std::move(certificate));
    }
    return BRM_STATUS_SUCCESS;
}

// "SignHash" and "ExportKey": the status and, on success, the decoded members in order.
BRM_STATUS referenceNamed(const std::string& reply, const std::vector<const char*>& names,
                          std::vector<std::vector<uint8_t>>& decoded, std::string& keyId) {
    json result;
    const BRM_STATUS status = referenceEnvelope(reply, result);
    if (status != BRM_STATUS_SUCCESS) return status;
    if (!result.is_object()) return BRM_STATUS_MISSING_FIELD;
    for (const char* name : names) {
        if (!result.contains(name)) return BRM_STATUS_MISSING_FIELD;
    }
    for (const char* name : names) {
        if (!result[name].is_string()) return BRM_STATUS_INVALID_DATA;
    }
    keyId = result["keyId"].get<std::string>();
    for (size_t i = 1; i < names.size(); ++i) {
        std::vector<uint8_t> bytes;
        if (!Util::DecodeBase64(result[names[i]].get<std::string>(), bytes)) return BRM_STATUS_INVALID_DATA;
        decoded.push_back(std::move(bytes));
    }
    return BRM_STATUS_SUCCESS;
}

bool sameCertificates(const std::vector<NoltCertificate>& a, const std::vector<NoltCertificate>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].keyId != b[i].keyId || a[i].serialNumber != b[i].serialNumber || a[i].content != b[i].content) {
            return false;
        }
    }
    return true;
}

void interpretAsEveryCommand(const std::string& reply) {
    fake::ResetSeams();
    fake::ScriptTransport({fake::Answer(0, reply), fake::Answer(1), fake::Answer(0, reply), fake::Answer(0, reply)});

    ListCertificatesResponse list;
    const BRM_STATUS listStatus = NoltNativeClient::ListCertificates(&list);
    require(isReplyStatus(listStatus));
    if (listStatus != BRM_STATUS_SUCCESS) require(list.certificates.empty());
    std::vector<NoltCertificate> expectedList;
    require(listStatus == referenceList(reply, expectedList));
    require(sameCertificates(list.certificates, expectedList));

    // Not running at first: started, then the reply of the retry is used.
    SignHashResponse signature;
    const BRM_STATUS signStatus = NoltNativeClient::SignHash("key", "01", "sha256", {1, 2, 3}, &signature);
    require(isReplyStatus(signStatus));
    std::vector<std::vector<uint8_t>> expectedSignature;
    std::string expectedKeyId;
    require(signStatus == referenceNamed(reply, {"keyId", "signature"}, expectedSignature, expectedKeyId));
    if (signStatus == BRM_STATUS_SUCCESS) {
        require(signature.keyId == expectedKeyId && signature.signature == expectedSignature[0]);
    }

    ExportKeyResponse key;
    const BRM_STATUS keyStatus = NoltNativeClient::ExportKey("key", &key);
    require(isReplyStatus(keyStatus));
    if (keyStatus != BRM_STATUS_SUCCESS) require(key.keyId.empty() && key.rsaModulus.empty());
    std::vector<std::vector<uint8_t>> expectedKey;
    expectedKeyId.clear();
    require(keyStatus ==
            referenceNamed(reply, {"keyId", "rsaPublicExponent", "rsaModulus"}, expectedKey, expectedKeyId));
    if (keyStatus == BRM_STATUS_SUCCESS) {
        require(key.keyId == expectedKeyId && key.rsaPublicExponent == expectedKey[0] &&
                key.rsaModulus == expectedKey[1]);
    }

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
