// Client side of the JSON command protocol with Tavrin Desktop: the request and
// reply envelopes, the three commands, the desktop error codes and the one
// self-start of Tavrin Desktop when it is not running. Neither the request nor
// the reply is held as a JSON document: a document's teardown needs memory of
// its own, and running out of it there would end the host process.
#include "nolt_client.h"

#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "logger.h"
#include "reply_reader.h"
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

// One parameter of a command: its name and its text.
struct RequestParam {
    const char* name;
    std::string value;
};

// Appends `text` as a JSON string, strictly, exactly as the JSON library writes
// it: the quote, the backslash and the control characters escaped, every other
// byte as it is. A text that is not UTF-8 is handed to the library, which
// raises its type error. No document tree is involved, so nothing needs memory
// to be taken apart again.
void appendJsonString(std::string& out, const std::string& text) {
    if (!Util::IsWellFormedUtf8(text)) {
        out += json(text).dump(-1, ' ', false, json::error_handler_t::strict);
        return;
    }
    static const char hexDigits[] = "0123456789abcdef";
    out += '"';
    size_t plainStart = 0;  // the bytes from here on up to `i` need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, plainStart, i - plainStart);
        plainStart = i + 1;
        out += '\\';
        switch (byte) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\t': out += 't'; break;
            case '\n': out += 'n'; break;
            case '\f': out += 'f'; break;
            case '\r': out += 'r'; break;
            default:
                out += "u00";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0x0F];
                break;
        }
    }
    out.append(text, plainStart, std::string::npos);
    out += '"';
}

// The request envelope as one compact text, members in ascending order of
// their keys at every level. `params` must come in that order as well.
std::string requestText(const std::string& command, const std::vector<RequestParam>& params) {
    // Room for the envelope, the id, the parameters and a process name of usual length.
    size_t length = 128 + command.size();
    for (const RequestParam& param : params) length += 8 + std::char_traits<char>::length(param.name) + param.value.size();

    std::string text;
    text.reserve(length);
    text += "{\"command\":";
    appendJsonString(text, command);
    text += ",\"id\":";
    appendJsonString(text, Util::GenUnsafeRandomId());
    text += ",\"params\":{";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) text += ',';
        appendJsonString(text, params[i].name);
        text += ':';
        appendJsonString(text, params[i].value);
    }
    // The executable's name comes from the file system and need not be UTF-8;
    // it is repaired rather than letting it block every command.
    text += "},\"process\":";
    appendJsonString(text, Util::RepairUtf8(Util::GetProcessName()));
    text += '}';
    return text;
}

// Needs no memory of its own, so it can report memory exhaustion as well.
void logUnexpected(const char* message) {
    LOG_ERR("[sendRequest] Unexpected exception: '%s'", message);
}

// The message the JSON library gives when a value has not the type asked for.
std::string typeError(int id, const std::string& description, ReplyValueKind kind) {
    return "[json.exception.type_error." + std::to_string(id) + "] " + description + ReplyValueKindName(kind);
}

// Reads a member that must be a string when present; false (logged) when it is another type.
bool readOptionalText(const ReplyText& member, std::string& text) {
    if (member.kind != ReplyValueKind::Absent && member.kind != ReplyValueKind::String) {
        logUnexpected(typeError(302, "type must be string, but is ", member.kind).c_str());
        return false;
    }
    text = member.text;
    return true;
}

// Reads the reply envelope. On success the reply's "result" is in `reading`.
BRM_STATUS interpretReply(const std::string& replyText, const ReplyLayout& layout, ReplyReading& reading) {
    std::string parseError;
    if (!ReadReply(replyText, layout, reading, parseError)) {
        logUnexpected(parseError.c_str());
        return BRM_STATUS_INVALID_DATA;
    }
    if (reading.reply != ReplyValueKind::Object) {
        logUnexpected(typeError(306, "cannot use value() with ", reading.reply).c_str());
        return BRM_STATUS_INVALID_DATA;
    }
    if (reading.success != ReplyValueKind::Absent && reading.success != ReplyValueKind::Boolean) {
        logUnexpected(typeError(302, "type must be boolean, but is ", reading.success).c_str());
        return BRM_STATUS_INVALID_DATA;
    }
    if (reading.success == ReplyValueKind::Boolean && reading.successValue) {
        if (reading.result == ReplyValueKind::Absent) {
            LOG_ERR("[sendRequest] Missing required field: '%s'", "result");
            return BRM_STATUS_MISSING_FIELD;
        }
        LOG_DBG("[sendRequest] Completed.");
        return BRM_STATUS_SUCCESS;
    }

    std::string errorCode;
    std::string error;
    if (!readOptionalText(reading.errorCode, errorCode) || !readOptionalText(reading.error, error)) {
        return BRM_STATUS_INVALID_DATA;
    }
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

// Sends one command and interprets the reply. On 0, `reading` holds what the
// layout asks for of the reply's "result".
BRM_STATUS sendRequest(const std::string& command, const std::vector<RequestParam>& params, const ReplyLayout& layout,
                       ReplyReading& reading) {
    std::string text;
    try {
        text = requestText(command, params);
    } catch (const std::bad_alloc& e) {
        logUnexpected(e.what());
        return BRM_STATUS_NO_MEMORY;
    } catch (const std::exception& e) {
        logUnexpected(e.what());
        return BRM_STATUS_INVALID_DATA;
    }

    LOG_DBG("[sendRequest] Sending command %s", command.c_str());
    std::string reply;
    const int transportStatus = sendWithSelfStart(text, reply);
    if (transportStatus == transportAppNotRunning) return BRM_STATUS_APP_UNAVAILABLE;
    if (transportStatus != 0) return BRM_STATUS_TRANSPORT_ERROR;

    try {
        return interpretReply(reply, layout, reading);
    } catch (const std::bad_alloc& e) {
        logUnexpected(e.what());
        return BRM_STATUS_NO_MEMORY;
    } catch (const std::exception& e) {
        logUnexpected(e.what());
        return BRM_STATUS_INVALID_DATA;
    }
}

// Last guard of every operation: nothing thrown may leave the client. Memory
// exhaustion has a status of its own; the line is the same for every exception.
BRM_STATUS reportEscapedException(const char* operation) {
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        LOG_ERR("[%s] Unexpected exception: '%s'", operation, e.what());
        return BRM_STATUS_NO_MEMORY;
    } catch (const std::exception& e) {
        LOG_ERR("[%s] Unexpected exception: '%s'", operation, e.what());
    } catch (...) {
        LOG_ERR("[%s] Unexpected exception: '%s'", operation, "unknown");
    }
    return BRM_STATUS_INVALID_DATA;
}

// The result members a command reads: present, and strings.
bool allPresent(const ReplyReading& reading) {
    if (reading.result != ReplyValueKind::Object) return false;
    for (const ReplyText& member : reading.resultMembers) {
        if (member.kind == ReplyValueKind::Absent) return false;
    }
    return true;
}

bool allStrings(const ReplyReading& reading) {
    for (const ReplyText& member : reading.resultMembers) {
        if (member.kind != ReplyValueKind::String) return false;
    }
    return true;
}

// The log lines of the skipped certificate entries: the first ones each as it
// is, then one line that counts the rest, so that no reply can flood the log.
void logSkippedCertificates(const CertificateListReading& list) {
    for (const SkippedCertificate& skipped : list.loggedSkips) {
        switch (skipped.reason) {
            case SkipReason::MissingFields:
                LOG_ERR("[ListCertificates] Certificate entry missing required fields, skipping");
                break;
            case SkipReason::NotStrings:
                LOG_ERR("[ListCertificates] Certificate entry has fields that are not strings, skipping");
                break;
            case SkipReason::InvalidBase64:
                Util::LogInvalidBase64();
                LOG_ERR("[ListCertificates] Invalid base64 in certificate entry, skipping. keyId: %s",
                        skipped.keyId.c_str());
                break;
        }
    }
    if (list.skipLines.Unlogged() > 0) {
        LOG_ERR("[ListCertificates] %zu more certificate entries skipped, not logged one by one",
                list.skipLines.Unlogged());
    }
}

BRM_STATUS listCertificates(ListCertificatesResponse* response) {
    ReplyReading reading;
    const BRM_STATUS status = sendRequest("ListCertificates", {}, ReplyLayout{ResultShape::CertificateList, {}}, reading);
    if (status != BRM_STATUS_SUCCESS) return status;

    if (reading.result != ReplyValueKind::Object || reading.certificates != ReplyValueKind::Array) {
        LOG_ERR("[ListCertificates] Missing required field: '%s'", "certificates");
        return BRM_STATUS_MISSING_FIELD;
    }
    logSkippedCertificates(reading.list);
    LOG_INF("[ListCertificates] Received %zu certificates", reading.list.certificates.size());
    response->certificates = std::move(reading.list.certificates);
    return BRM_STATUS_SUCCESS;
}

BRM_STATUS signHash(const std::string& keyId, const std::string& serialNumber, const std::string& hashAlgorithm,
                    const std::vector<uint8_t>& hash, SignHashResponse* response) {
    std::vector<RequestParam> params = {
        {"hash", Util::BytesToBase64String(hash.data(), hash.size())},
        {"hashAlgorithm", hashAlgorithm},
        {"keyId", keyId},
    };
    if (!serialNumber.empty()) params.push_back({"serialNumber", serialNumber});

    ReplyReading reading;
    const BRM_STATUS status =
        sendRequest("SignHash", params, ReplyLayout{ResultShape::NamedTexts, {"keyId", "signature"}}, reading);
    if (status != BRM_STATUS_SUCCESS) return status;

    if (!allPresent(reading)) {
        LOG_ERR("[SignHash] Missing required fields on result");
        return BRM_STATUS_MISSING_FIELD;
    }
    if (!allStrings(reading)) {
        LOG_ERR("[SignHash] Result fields are not strings");
        return BRM_STATUS_INVALID_DATA;
    }
    SignHashResponse decoded;
    decoded.keyId = std::move(reading.resultMembers[0].text);
    if (!Util::Base64StringToBytes(reading.resultMembers[1].text, decoded.signature)) {
        LOG_ERR("[SignHash] Invalid base64 signature");
        return BRM_STATUS_INVALID_DATA;
    }
    *response = std::move(decoded);
    return BRM_STATUS_SUCCESS;
}

BRM_STATUS exportKey(const std::string& keyId, ExportKeyResponse* response) {
    ReplyReading reading;
    const BRM_STATUS status =
        sendRequest("ExportKey", {{"keyId", keyId}},
                    ReplyLayout{ResultShape::NamedTexts, {"keyId", "rsaPublicExponent", "rsaModulus"}}, reading);
    if (status != BRM_STATUS_SUCCESS) return status;

    if (!allPresent(reading)) {
        LOG_ERR("[ExportKey] Missing required fields on result");
        return BRM_STATUS_MISSING_FIELD;
    }
    if (!allStrings(reading)) {
        LOG_ERR("[ExportKey] Result fields are not strings");
        return BRM_STATUS_INVALID_DATA;
    }
    ExportKeyResponse decoded;
    decoded.keyId = std::move(reading.resultMembers[0].text);
    if (!Util::Base64StringToBytes(reading.resultMembers[1].text, decoded.rsaPublicExponent) ||
        !Util::Base64StringToBytes(reading.resultMembers[2].text, decoded.rsaModulus)) {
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
