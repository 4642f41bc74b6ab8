// Client side of the JSON command protocol with Tavrin Desktop: the request and
// reply envelopes, the three commands, the desktop error codes and the one
// self-start of Tavrin Desktop when it is not running.
#include "nolt_client.h"

#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "logger.h"
#include "self_start_delay.h"
#include "transport.h"
#include "util.h"

using json = nlohmann::json;

namespace {

struct DesktopErrorCode {
    const char* code;
    BRM_STATUS status;
};

// Desktop error codes with a status of their own; every other code becomes 8.
// Constant data without a destructor: a command still in flight while the host
// runs its exit handlers reads it safely.
constexpr DesktopErrorCode electronErrorResolverMap[] = {
    {"UserCancelled", BRM_STATUS_USER_CANCELLED},
    {"Unknown", BRM_STATUS_UNKNOWN_ERROR},
};

// The status of a desktop error code, compared byte for byte; false when it has none.
bool resolveDesktopErrorCode(const std::string& code, BRM_STATUS& status) {
    for (const DesktopErrorCode& entry : electronErrorResolverMap) {
        if (code == entry.code) {
            status = entry.status;
            return true;
        }
    }
    return false;
}

// The transport's result for Tavrin Desktop not running.
constexpr int transportAppNotRunning = 1;

// Sends `text`; when Tavrin Desktop is not running and may be started, starts
// it, waits and sends once more. Returns the transport's last result.
int sendWithSelfStart(const std::string& text, std::string& reply) {
    const int status = SendIpcMessage(text, reply);
    if (status != transportAppNotRunning) return status;

    if (!Util::SelfStartSupported()) {
        LOG_INF("[sendWithSelfStart] App not running and self-start not supported");
        return status;
    }
    LOG_INF("[sendWithSelfStart] Attempt to ensure application is started");
    Util::EnsureAppStarted();
    SelfStartDelay();
    LOG_DBG("[sendWithSelfStart] Delay end, retrying");
    return SendIpcMessage(text, reply);
}

// Reads the reply envelope. On success moves the reply's "result" into `result`
// (moved, not copied: a deeply nested result is never walked recursively).
BRM_STATUS interpretReply(const std::string& replyText, json& result) {
    json reply = json::parse(replyText, nullptr, true, false);
    const bool success = reply.value("success", false);
    if (success) {
        const auto found = reply.find("result");
        if (found == reply.end()) {
            LOG_ERR("[sendRequest] Missing required field: '%s'", "result");
            return BRM_STATUS_MISSING_FIELD;
        }
        result = std::move(*found);
        LOG_DBG("[sendRequest] Completed.");
        return BRM_STATUS_SUCCESS;
    }

    const std::string errorCode = reply.value("errorCode", std::string());
    const std::string error = reply.value("error", std::string());
    if (errorCode.empty()) {
        LOG_ERR("[sendRequest] Received response with no error code. Message: %s", error.c_str());
        return BRM_STATUS_UNKNOWN_ERROR;
    }
    BRM_STATUS mapped = BRM_STATUS_UNKNOWN_ERROR;
    if (resolveDesktopErrorCode(errorCode, mapped)) {
        LOG_ERR("[sendRequest] Received response with code: %s, message: %s", errorCode.c_str(), error.c_str());
        return mapped;
    }
    LOG_ERR("[sendRequest] Could not map external error: %s. Message: %s", errorCode.c_str(), error.c_str());
    return BRM_STATUS_UNKNOWN_ERROR;
}

// Sends one command and interprets the reply. On 0, `result` holds the reply's
// "result" member; otherwise it is left as it was.
BRM_STATUS sendRequest(const std::string& command, const json& params, json& result) {
    std::string text;
    try {
        json request = json::object();
        request["id"] = Util::GenUnsafeRandomId();
        request["command"] = command;
        request["process"] = Util::GetProcessName();
        request["params"] = params;
        // Strict: a text that is not UTF-8 is refused here, before anything is sent.
        text = request.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        LOG_ERR("[sendRequest] Unexpected exception: '%s'", e.what());
        return BRM_STATUS_INVALID_DATA;
    }

    LOG_DBG("[sendRequest] Sending command %s", command.c_str());
    std::string reply;
    const int transportStatus = sendWithSelfStart(text, reply);
    if (transportStatus == transportAppNotRunning) return BRM_STATUS_APP_UNAVAILABLE;
    if (transportStatus != 0) return BRM_STATUS_TRANSPORT_ERROR;

    try {
        return interpretReply(reply, result);
    } catch (const std::exception& e) {
        LOG_ERR("[sendRequest] Unexpected exception: '%s'", e.what());
        return BRM_STATUS_INVALID_DATA;
    }
}

// Last guard of every operation: nothing thrown may leave the client.
BRM_STATUS reportEscapedException(const char* operation) {
    try {
        throw;
    } catch (const std::exception& e) {
        LOG_ERR("[%s] Unexpected exception: '%s'", operation, e.what());
    } catch (...) {
        LOG_ERR("[%s] Unexpected exception: '%s'", operation, "unknown");
    }
    return BRM_STATUS_INVALID_DATA;
}

bool hasMembers(const json& value, std::initializer_list<const char*> names) {
    if (!value.is_object()) return false;
    for (const char* name : names) {
        if (!value.contains(name)) return false;
    }
    return true;
}

bool membersAreStrings(const json& value, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const auto found = value.find(name);
        if (found != value.end() && !found->is_string()) return false;
    }
    return true;
}

BRM_STATUS listCertificates(ListCertificatesResponse* response) {
    json result;
    const BRM_STATUS status = sendRequest("ListCertificates", json::object(), result);
    if (status != BRM_STATUS_SUCCESS) return status;

    const auto entries = result.find("certificates");  // end() when `result` is no object
    if (entries == result.end() || !entries->is_array()) {
        LOG_ERR("[ListCertificates] Missing required field: '%s'", "certificates");
        return BRM_STATUS_MISSING_FIELD;
    }

    std::vector<NoltCertificate> certificates;
    for (const json& entry : *entries) {
        if (!hasMembers(entry, {"keyId", "content"})) {
            LOG_ERR("[ListCertificates] Certificate entry missing required fields, skipping");
            continue;
        }
        if (!membersAreStrings(entry, {"keyId", "content", "serialNumber"})) {
            LOG_ERR("[ListCertificates] Certificate entry has fields that are not strings, skipping");
            continue;
        }
        NoltCertificate certificate;
        certificate.keyId = entry["keyId"].get<std::string>();
        certificate.serialNumber = entry.value("serialNumber", std::string());
        if (!Util::Base64StringToBytes(entry["content"].get_ref<const std::string&>(), certificate.content)) {
            LOG_ERR("[ListCertificates] Invalid base64 in certificate entry, skipping. keyId: %s",
                    certificate.keyId.c_str());
            continue;
        }
        certificates.push_back(std::move(certificate));
    }

    LOG_INF("[ListCertificates] Received %zu certificates", certificates.size());
    response->certificates = std::move(certificates);
    return BRM_STATUS_SUCCESS;
}

BRM_STATUS signHash(const std::string& keyId, const std::string& serialNumber, const std::string& hashAlgorithm,
                    const std::vector<uint8_t>& hash, SignHashResponse* response) {
    json params = json::object();
    params["keyId"] = keyId;
    params["hashAlgorithm"] = hashAlgorithm;
    params["hash"] = Util::BytesToBase64String(hash.data(), hash.size());
    if (!serialNumber.empty()) params["serialNumber"] = serialNumber;

    json result;
    const BRM_STATUS status = sendRequest("SignHash", params, result);
    if (status != BRM_STATUS_SUCCESS) return status;

    if (!hasMembers(result, {"keyId", "signature"})) {
        LOG_ERR("[SignHash] Missing required fields on result");
        return BRM_STATUS_MISSING_FIELD;
    }
    if (!membersAreStrings(result, {"keyId", "signature"})) {
        LOG_ERR("[SignHash] Result fields are not strings");
        return BRM_STATUS_INVALID_DATA;
    }
    SignHashResponse decoded;
    decoded.keyId = result["keyId"].get<std::string>();
    if (!Util::Base64StringToBytes(result["signature"].get_ref<const std::string&>(), decoded.signature)) {
        LOG_ERR("[SignHash] Invalid base64 signature");
        return BRM_STATUS_INVALID_DATA;
    }
    *response = std::move(decoded);
    return BRM_STATUS_SUCCESS;
}

BRM_STATUS exportKey(const std::string& keyId, ExportKeyResponse* response) {
    json params = json::object();
    params["keyId"] = keyId;

    json result;
    const BRM_STATUS status = sendRequest("ExportKey", params, result);
    if (status != BRM_STATUS_SUCCESS) return status;

    if (!hasMembers(result, {"keyId", "rsaPublicExponent", "rsaModulus"})) {
        LOG_ERR("[ExportKey] Missing required fields on result");
        return BRM_STATUS_MISSING_FIELD;
    }
    if (!membersAreStrings(result, {"keyId", "rsaPublicExponent", "rsaModulus"})) {
        LOG_ERR("[ExportKey] Result fields are not strings");
        return BRM_STATUS_INVALID_DATA;
    }
    ExportKeyResponse decoded;
    decoded.keyId = result["keyId"].get<std::string>();
    if (!Util::Base64StringToBytes(result["rsaPublicExponent"].get_ref<const std::string&>(),
                                   decoded.rsaPublicExponent) ||
        !Util::Base64StringToBytes(result["rsaModulus"].get_ref<const std::string&>(), decoded.rsaModulus)) {
        LOG_ERR("[ExportKey] Invalid base64 on public key fields");
        return BRM_STATUS_INVALID_DATA;
    }
    *response = std::move(decoded);
    return BRM_STATUS_SUCCESS;
}

}  // namespace

BRM_STATUS NoltNativeClient::ListCertificates(ListCertificatesResponse* response) {
    try {
        return listCertificates(response);
    } catch (...) {
        return reportEscapedException("ListCertificates");
    }
}

BRM_STATUS NoltNativeClient::SignHash(const std::string& keyId, const std::string& serialNumber,
                                      const std::string& hashAlgorithm, const std::vector<uint8_t>& hash,
                                      SignHashResponse* response) {
    try {
        return signHash(keyId, serialNumber, hashAlgorithm, hash, response);
    } catch (...) {
        return reportEscapedException("SignHash");
    }
}

BRM_STATUS NoltNativeClient::ExportKey(const std::string& keyId, ExportKeyResponse* response) {
    try {
        return exportKey(keyId, response);
    } catch (...) {
        return reportEscapedException("ExportKey");
    }
}
