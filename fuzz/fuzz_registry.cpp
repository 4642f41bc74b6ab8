// Feeds a "ListCertificates" reply through the module's refresh, as a host's
// search starts it, then reads every attribute of every object found with the
// two-call size rule, as a host would: a size query, a buffer of exactly that
// size, and a buffer one byte short. Every answer must keep the rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "fakes/fake_seams.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Every attribute any object answers, and some that none answers.
const CK_ATTRIBUTE_TYPE attributeTypes[] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_VALUE, CKA_CERTIFICATE_TYPE, CKA_ISSUER,
    CKA_SERIAL_NUMBER, CKA_TRUSTED, CKA_KEY_TYPE, CKA_SUBJECT, CKA_ID, CKA_SENSITIVE, CKA_ENCRYPT,
    CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN, CKA_SIGN_RECOVER, CKA_VERIFY, CKA_VERIFY_RECOVER,
    CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT, CKA_EXTRACTABLE, CKA_LOCAL, CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE, CKA_MODIFIABLE, CKA_ALWAYS_AUTHENTICATE,
    CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_START_DATE, CKA_OWNER, CKA_VENDOR_DEFINED,
};

// One attribute read the way a host reads it; returns the value, or false when
// the object does not answer the attribute.
bool readAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   std::vector<uint8_t>& value) {
    CK_ATTRIBUTE query = {type, nullptr, 0};
    const CK_RV sizeRv = C_GetAttributeValue(session, object, &query, 1);
    if (sizeRv == CKR_ATTRIBUTE_TYPE_INVALID) {
        require(query.ulValueLen == CK_UNAVAILABLE_INFORMATION);
        return false;
    }
    require(sizeRv == CKR_OK && query.ulValueLen != CK_UNAVAILABLE_INFORMATION);
    const CK_ULONG size = query.ulValueLen;

    // Exactly the size: copied whole. Guard bytes around the buffer catch an overrun.
    std::vector<uint8_t> buffer(size + 2, 0xA5);
    CK_ATTRIBUTE exact = {type, buffer.data() + 1, size};
    require(C_GetAttributeValue(session, object, &exact, 1) == CKR_OK && exact.ulValueLen == size);
    require(buffer.front() == 0xA5 && buffer.back() == 0xA5);
    value.assign(buffer.begin() + 1, buffer.end() - 1);

    if (size > 0) {
        std::vector<uint8_t> shortBuffer(size, 0x5A);
        CK_ATTRIBUTE tooSmall = {type, shortBuffer.data(), size - 1};
        require(C_GetAttributeValue(session, object, &tooSmall, 1) == CKR_BUFFER_TOO_SMALL);
        require(tooSmall.ulValueLen == CK_UNAVAILABLE_INFORMATION);
        for (uint8_t byte : shortBuffer) require(byte == 0x5A);  // nothing copied
    }
    return true;
}

CK_ULONG ulongOf(const std::vector<uint8_t>& value) {
    require(value.size() == sizeof(CK_ULONG));
    CK_ULONG scalar = 0;
    std::memcpy(&scalar, value.data(), sizeof scalar);
    return scalar;
}

void readObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    std::vector<uint8_t> value;
    require(readAttribute(session, object, CKA_CLASS, value));
    const CK_ULONG objectClass = ulongOf(value);
    require(objectClass == (object - 1) % 3 + 1);
    std::vector<uint8_t> modulus;
    for (const CK_ATTRIBUTE_TYPE type : attributeTypes) {
        const bool answered = readAttribute(session, object, type, value);
        if (type == CKA_PRIVATE_EXPONENT || type == CKA_PRIME_1) require(!answered);
        if (type == CKA_MODULUS && answered) modulus = value;
        if (type == CKA_MODULUS_BITS && answered) require(ulongOf(value) == 8 * modulus.size());
    }
    if (objectClass != CKO_CERTIFICATE) require(!modulus.empty());

    // All at once with no buffers: every entry gets a size or "unavailable".
    std::vector<CK_ATTRIBUTE> all;
    for (const CK_ATTRIBUTE_TYPE type : attributeTypes) all.push_back({type, nullptr, 0});
    const CK_RV rv = C_GetAttributeValue(session, object, all.data(), static_cast<CK_ULONG>(all.size()));
    require(rv == CKR_ATTRIBUTE_TYPE_INVALID);  // the private exponent is never answered
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake::ResetSeams();
    fake::ScriptTransport({fake::Answer(0, std::string(reinterpret_cast<const char*>(data), size))});
    require(C_Initialize(nullptr) == CKR_OK);
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    require(C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK);

    // The search refreshes the registry from the reply; a reply that cannot be
    // read leaves nothing, but the search itself still succeeds.
    require(C_FindObjectsInit(session, nullptr, 0) == CKR_OK);
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    do {
        require(C_FindObjects(session, batch, 16, &count) == CKR_OK && count <= 16);
        found.insert(found.end(), batch, batch + count);
    } while (count > 0);
    require(C_FindObjectsFinal(session) == CKR_OK);
    require(found.size() % 3 == 0);

    for (const CK_OBJECT_HANDLE object : found) readObject(session, object);
    // An empty template found every object: the handle after the last one names none.
    const CK_OBJECT_HANDLE beyond = found.empty() ? 1 : found.back() + 1;
    CK_ATTRIBUTE classOnly = {CKA_CLASS, nullptr, 0};
    require(C_GetAttributeValue(session, beyond, &classOnly, 1) == CKR_OBJECT_HANDLE_INVALID);

    require(C_Finalize(nullptr) == CKR_OK);
    require(fake::UnscriptedTransportCalls() == 0);
    return 0;
}
