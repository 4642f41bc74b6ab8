// Token: the certificate registry, the object handles derived from it, the
// attribute answers of the three object kinds, the template test and
// C_GetAttributeValue.
#include <cstring>
#include <utility>

#include "der.h"
#include "log_line_bound.h"
#include "logger.h"
#include "nolt_client.h"
#include "status_translation.h"
#include "token.h"

namespace {

// Each answer helper fills `value` and returns true, so a switch case can answer in one statement;
// false is left for attributes the object does not have. A CK_ULONG is copied in host byte order
// at its own width, sizeof(CK_ULONG) bytes.
bool answerUlong(std::vector<uint8_t>& value, CK_ULONG scalar) {
    value.resize(sizeof scalar);
    std::memcpy(value.data(), &scalar, sizeof scalar);
    return true;
}

bool answerBool(std::vector<uint8_t>& value, bool flag) {
    // A CK_BBOOL attribute is one byte, CK_TRUE or CK_FALSE.
    value.assign(1, static_cast<uint8_t>(flag ? CK_TRUE : CK_FALSE));
    return true;
}

bool answerBytes(std::vector<uint8_t>& value, const std::vector<uint8_t>& bytes) {
    value.assign(bytes.begin(), bytes.end());
    return true;
}

bool answerText(std::vector<uint8_t>& value, const std::string& text) {
    value.assign(text.begin(), text.end());
    return true;
}

// Attributes that only a certificate object answers.
bool certificateAttribute(const P11Certificate& entry, CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& value) {
    // False for any other type: GetAttributeValue then reports CKR_ATTRIBUTE_TYPE_INVALID for that
    // entry, and matchesTemplate treats the object as not matching.
    switch (type) {
    case CKA_VALUE: return answerBytes(value, entry.certificate);
    case CKA_CERTIFICATE_TYPE: return answerUlong(value, CKC_X_509);
    case CKA_ISSUER: return answerBytes(value, entry.issuerDer);
    case CKA_SERIAL_NUMBER: return answerBytes(value, entry.serialDer);
    case CKA_TRUSTED: return answerBool(value, false);
    default: return false;
    }
}

// Attributes that only a public-key object answers.
bool publicKeyAttribute(const P11Certificate& entry, CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& value) {
    switch (type) {
    case CKA_KEY_TYPE: return answerUlong(value, CKK_RSA);
    case CKA_ENCRYPT: return answerBool(value, false);
    case CKA_WRAP: return answerBool(value, false);
    case CKA_VERIFY: return answerBool(value, true);
    case CKA_VERIFY_RECOVER: return answerBool(value, false);
    case CKA_MODULUS: return answerBytes(value, entry.modulus);
    // Counted in whole bytes of the modulus, which has no leading zero bytes: a 256-byte modulus
    // answers 2048.
    case CKA_MODULUS_BITS: return answerUlong(value, static_cast<CK_ULONG>(8 * entry.modulus.size()));
    case CKA_PUBLIC_EXPONENT: return answerBytes(value, entry.publicExponent);
    case CKA_LOCAL: return answerBool(value, false);
    default: return false;
    }
}

// Attributes that only a private-key object answers. No private-key material exists here.
bool privateKeyAttribute(const P11Certificate& entry, CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& value) {
    switch (type) {
    case CKA_KEY_TYPE: return answerUlong(value, CKK_RSA);
    case CKA_SENSITIVE: return answerBool(value, true);
    case CKA_DECRYPT: return answerBool(value, false);
    case CKA_UNWRAP: return answerBool(value, false);
    case CKA_SIGN: return answerBool(value, true);
    case CKA_SIGN_RECOVER: return answerBool(value, false);
    case CKA_MODULUS: return answerBytes(value, entry.modulus);
    case CKA_PUBLIC_EXPONENT: return answerBytes(value, entry.publicExponent);
    case CKA_EXTRACTABLE: return answerBool(value, false);
    case CKA_LOCAL: return answerBool(value, false);
    case CKA_NEVER_EXTRACTABLE: return answerBool(value, true);
    case CKA_ALWAYS_SENSITIVE: return answerBool(value, true);
    case CKA_ALWAYS_AUTHENTICATE: return answerBool(value, false);
    default: return false;
    }
}

// The common name of the subject, else the key identifier; the serial-number text in parentheses when there is one.
std::string labelFor(const std::string& keyId, const std::string& serialNumber, const std::vector<uint8_t>& subjectDer) {
    // With a common name of "Signer" and serial-number text "12AB" the label is "Signer (12AB)";
    // with no common name and no serial text it is the bare key identifier.
    std::string label = Der::ExtractCommonName(subjectDer);
    if (label.empty()) label = keyId;
    if (!serialNumber.empty()) label += " (" + serialNumber + ")";
    return label;
}

}  // namespace

// The skip lines of one reply: the first ones each as it is, then one line that
// counts the rest, a warning when one of those did not even parse.
class SkippedCertificateLines {
public:
    void NotParsed(const std::string& keyId) {
        // Only while the bound still allows single lines does this skip get its own warning;
        // otherwise it is only counted, and the flag makes LogCount's summary a warning too.
        if (bound.OneByOne()) {
            LOG_WRN("[refreshCertificates] Could not parse certificate for keyId %s, skipping", keyId.c_str());
        } else {
            unloggedNotParsed = true;
        }
    }

    // A non-RSA skip never sets the flag, so a summary that covers only such skips stays at info
    // level.
    void NotRsa(const std::string& keyId) {
        if (bound.OneByOne()) {
            LOG_INF("[refreshCertificates] Certificate for keyId %s is not RSA, skipping", keyId.c_str());
        }
    }

    void LogCount() const {
        // Unlogged() is the number of skips the bound kept from being logged one by one; with
        // none, no summary line is written.
        const size_t unlogged = bound.Unlogged();
        if (unlogged == 0) return;
        if (unloggedNotParsed) {
            LOG_WRN("[refreshCertificates] %zu more certificates skipped, not logged one by one", unlogged);
        } else {
            LOG_INF("[refreshCertificates] %zu more certificates skipped, not logged one by one", unlogged);
        }
    }

private:
    LogLineBound bound;
    bool unloggedNotParsed = false;
};

// Called with `mutex` held. Entries are never removed here: one that is not listed again keeps its
// position and handles but turns absent, and its handles work again once its key identifier is
// listed.
CK_RV Token::refreshCertificates() {
    ListCertificatesResponse response;
    const BRM_STATUS status = NoltNativeClient::ListCertificates(&response);
    if (status == BRM_STATUS_NO_MEMORY) {
        // Memory ran out on this side: that says nothing about what Tavrin Desktop
        // holds, so every entry keeps its state and the host's handles their objects.
        LOG_WRN("[refreshCertificates] ListCertificates failed with status %ld, keeping the registry as it was",
                static_cast<long>(status));
        return CkRvFromClientStatus(status);
    }
    // Every entry is marked absent before the listing is applied, so only entries that this
    // listing names and that pass the checks end up present.
    for (P11Certificate& entry : registry) entry.present = false;
    if (status != BRM_STATUS_SUCCESS) {
        LOG_WRN("[refreshCertificates] ListCertificates failed with status %ld, marking all certificates absent",
                static_cast<long>(status));
        return CKR_OK;
    }
    SkippedCertificateLines skipped;
    // Each listed certificate is moved out of the response, which is not read again.
    for (NoltCertificate& listed : response.certificates) acceptListedCertificate(std::move(listed), skipped);
    skipped.LogCount();
    LOG_INF("[refreshCertificates] Registry now holds %zu certificates", registry.size());
    return CKR_OK;
}

void Token::acceptListedCertificate(NoltCertificate&& listed, SkippedCertificateLines& skipped) {
    CertFields fields;
    // A certificate that fails to parse is skipped and stays absent if it was known; the rest of
    // the listing is still applied.
    if (!Der::ParseCertificateFields(listed.content, fields)) {
        skipped.NotParsed(listed.keyId);
        return;
    }
    // An empty modulus is taken as a non-RSA key, which the single mechanism CKM_RSA_PKCS cannot
    // sign with.
    if (fields.modulus.empty()) {
        skipped.NotRsa(listed.keyId);
        return;
    }
    P11Certificate updated;
    updated.keyId = std::move(listed.keyId);
    updated.serialNumber = std::move(listed.serialNumber);
    updated.certificate = std::move(listed.content);
    updated.modulus = std::move(fields.modulus);
    updated.publicExponent = std::move(fields.publicExponent);
    updated.serialDer = std::move(fields.serialNumber);
    updated.issuerDer = std::move(fields.issuer);
    updated.subjectDer = std::move(fields.subject);
    // Built from `updated`, not `listed`: the key identifier and serial text have already been
    // moved out of `listed`.
    updated.label = labelFor(updated.keyId, updated.serialNumber, updated.subjectDer);
    updated.present = true;
    storeEntry(std::move(updated));
}

// One flag per registry position, in order, for restorePresentStates.
std::vector<bool> Token::presentStates() const {
    std::vector<bool> states;
    states.reserve(registry.size());
    for (const P11Certificate& entry : registry) states.push_back(entry.present);
    return states;
}

// Entries appended since the states were taken had none: they become absent.
void Token::restorePresentStates(const std::vector<bool>& states) noexcept {
    for (size_t position = 0; position < registry.size(); ++position) {
        // With two saved states and three entries now, the third entry is set absent whatever it
        // was.
        registry[position].present = position < states.size() && states[position];
    }
}

// Overwrites the entry of the same key identifier (same bytes, case included) or
// appends a new one. Registry and index change together or not at all.
void Token::storeEntry(P11Certificate&& updated) {
    const auto found = registryIndex.find(updated.keyId);
    if (found != registryIndex.end()) {
        // Overwriting in place keeps the position, so the host's handles for this key identifier
        // still point at it after a refresh.
        registry[found->second] = std::move(updated);
        return;
    }
    // Appended first so the index can point at the new last position; if push_back itself throws,
    // neither container has changed.
    registry.push_back(std::move(updated));
    try {
        registryIndex.emplace(registry.back().keyId, registry.size() - 1);
    } catch (...) {
        // If the index could not take the key, the new entry is removed again, so no entry exists
        // that the index cannot find.
        registry.pop_back();
        throw;
    }
}

// Gives the memory back as well: clear() would keep the capacity of the largest
// listing in a token that is never destroyed.
void Token::clearRegistry() {
    // Swapping with an empty temporary frees both buffers when the temporary is destroyed.
    std::vector<P11Certificate>().swap(registry);
    std::unordered_map<std::string, size_t>().swap(registryIndex);
}

bool Token::certFromHandle(CK_OBJECT_HANDLE hObject, ObjectRef& object) const {
    // Handle 0 is rejected first; otherwise hObject - 1 would wrap around to the largest CK_ULONG.
    if (hObject == CK_INVALID_HANDLE) return false;
    // Handle 5 gives position (5 - 1) / 3 = 1 and class (5 - 1) % 3 + 1 = 2, CKO_PUBLIC_KEY: the
    // public key of the second entry.
    const CK_ULONG position = (hObject - 1) / objectsPerEntry;
    if (position >= registry.size()) return false;
    const P11Certificate& entry = registry[position];
    // A handle of an absent entry is invalid, even though its position still exists.
    if (!entry.present) return false;
    object.entry = &entry;
    object.objectClass = (hObject - 1) % objectsPerEntry + 1;
    return true;
}

bool Token::getAttribute(const P11Certificate& entry, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type,
                         std::vector<uint8_t>& value) {
    // Answered alike by all three objects.
    switch (type) {
    // The class is the one derived from the handle in certFromHandle, 1 to 3.
    case CKA_CLASS: return answerUlong(value, objectClass);
    case CKA_TOKEN: return answerBool(value, true);
    case CKA_PRIVATE: return answerBool(value, false);
    case CKA_LABEL: return answerText(value, entry.label);
    case CKA_SUBJECT: return answerBytes(value, entry.subjectDer);
    case CKA_ID: return answerText(value, entry.keyId);
    case CKA_MODIFIABLE: return answerBool(value, false);
    default: break;
    }
    switch (objectClass) {
    case CKO_CERTIFICATE: return certificateAttribute(entry, type, value);
    case CKO_PUBLIC_KEY: return publicKeyAttribute(entry, type, value);
    case CKO_PRIVATE_KEY: return privateKeyAttribute(entry, type, value);
    default: return false;
    }
}

// Every template attribute must be answered by the object with exactly the same bytes; an empty
// template matches every present object.
bool Token::matchesTemplate(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) const {
    ObjectRef object;
    if (!certFromHandle(hObject, object)) return false;
    std::vector<uint8_t> value;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const CK_ATTRIBUTE& wanted = pTemplate[i];
        if (!getAttribute(*object.entry, object.objectClass, wanted.type, value)) return false;
        // A template entry with no value buffer never matches, even for an empty attribute value.
        if (wanted.pValue == nullptr) return false;
        if (wanted.ulValueLen != value.size()) return false;
        // The byte comparison is skipped only when both lengths are zero.
        if (!value.empty() && std::memcmp(wanted.pValue, value.data(), value.size()) != 0) return false;
    }
    return true;
}

CK_RV Token::GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulCount) {
    // A null template is accepted only with a count of zero; then only the session and the handle
    // are checked.
    if (pTemplate == nullptr && ulCount > 0) return CKR_ARGUMENTS_BAD;
    return whileInitialized([&]() -> CK_RV {
        // The session is checked before the object, so a bad session is reported even when the
        // handle is also invalid.
        if (findSession(hSession) == nullptr) return CKR_SESSION_HANDLE_INVALID;
        ObjectRef object;
        if (!certFromHandle(hObject, object)) return CKR_OBJECT_HANDLE_INVALID;

        // Every entry is answered; a failing entry overwrites the result, so the last failure wins.
        CK_RV result = CKR_OK;
        std::vector<uint8_t> value;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            CK_ATTRIBUTE& attribute = pTemplate[i];
            if (!getAttribute(*object.entry, object.objectClass, attribute.type, value)) {
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_TYPE_INVALID;
            } else if (attribute.pValue == nullptr) {
                attribute.ulValueLen = static_cast<CK_ULONG>(value.size());
            } else if (attribute.ulValueLen >= value.size()) {
                if (!value.empty()) std::memcpy(attribute.pValue, value.data(), value.size());
                attribute.ulValueLen = static_cast<CK_ULONG>(value.size());
            } else {
                // A buffer that is too small receives nothing; for example, a 4-byte buffer for a
                // 5-byte label gets CK_UNAVAILABLE_INFORMATION.
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_BUFFER_TOO_SMALL;
            }
        }
        return result;
    });
}
