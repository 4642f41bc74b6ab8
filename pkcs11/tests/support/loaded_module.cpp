/*
 * Loads the built module with dlopen and dlsym and wraps the PKCS#11 call sequences the tests
 * repeat. ModuleHandle and P11 cache their results in function-local statics, which are set up
 * once per process. If the initialising lambda throws, the static stays unset and the next call
 * tries again. OpenSession, FindAll and AttributeOf throw on a failed call, while ReadAttribute
 * and SignOnce report the return values to the caller.
 */
#include "loaded_module.h"

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

namespace p11test {

const char* ModulePath() {
    return TAVRIN_P11_MODULE_PATH;
}

void* ModuleHandle() {
    static void* const handle = [] {
        // RTLD_NOW resolves every symbol at load, so a missing symbol fails here and not in the
        // middle of a test. RTLD_LOCAL keeps the module's symbols out of the global namespace.
        void* loaded = dlopen(ModulePath(), RTLD_NOW | RTLD_LOCAL);
        if (loaded == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
        return loaded;
    }();
    return handle;
}

CK_FUNCTION_LIST_PTR P11() {
    static const CK_FUNCTION_LIST_PTR list = [] {
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(ModuleHandle(), "C_GetFunctionList"));
        if (getFunctionList == nullptr) throw std::runtime_error("C_GetFunctionList not exported");
        CK_FUNCTION_LIST_PTR functions = nullptr;
        if (getFunctionList(&functions) != CKR_OK || functions == nullptr) {
            throw std::runtime_error("C_GetFunctionList failed");
        }
        return functions;
    }();
    return list;
}

CK_SESSION_HANDLE OpenSession(CK_FLAGS flags) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    // Always slot 0, with no notification callback.
    if (P11()->C_OpenSession(0, flags, nullptr, nullptr, &session) != CKR_OK) {
        throw std::runtime_error("C_OpenSession failed");
    }
    return session;
}

std::vector<CK_OBJECT_HANDLE> FindAll(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> pattern) {
    std::vector<CK_OBJECT_HANDLE> found;
    // An empty pattern passes a null template with count 0, which matches every object.
    const CK_RV initRv = P11()->C_FindObjectsInit(session, pattern.empty() ? nullptr : pattern.data(),
                                                  static_cast<CK_ULONG>(pattern.size()));
    if (initRv != CKR_OK) throw std::runtime_error("C_FindObjectsInit failed: " + std::to_string(initRv));
    CK_OBJECT_HANDLE batch[64];
    // Fetches batches of up to 64 handles until C_FindObjects returns zero of them. So 130 matches
    // take three batches (64, 64, 2) and then one empty call.
    for (;;) {
        CK_ULONG count = 0;
        if (P11()->C_FindObjects(session, batch, 64, &count) != CKR_OK) throw std::runtime_error("C_FindObjects");
        if (count == 0) break;
        found.insert(found.end(), batch, batch + count);
    }
    if (P11()->C_FindObjectsFinal(session) != CKR_OK) throw std::runtime_error("C_FindObjectsFinal");
    return found;
}

bool ReadAttribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Bytes& value,
                   CK_RV* rv) {
    // The first call has a null pValue and only asks for the length. The second call fills a
    // buffer of exactly that size. rv receives the return value of whichever call ran last.
    CK_ATTRIBUTE attribute = {type, nullptr, 0};
    CK_RV result = P11()->C_GetAttributeValue(session, object, &attribute, 1);
    if (result == CKR_OK) {
        value.assign(attribute.ulValueLen, 0);
        attribute.pValue = value.data();
        result = P11()->C_GetAttributeValue(session, object, &attribute, 1);
    }
    if (rv != nullptr) *rv = result;
    return result == CKR_OK;
}

Bytes AttributeOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    Bytes value;
    CK_RV rv = CKR_OK;
    if (!ReadAttribute(session, object, type, value, &rv)) {
        throw std::runtime_error("C_GetAttributeValue failed: " + std::to_string(rv));
    }
    return value;
}

Bytes UlongBytes(CK_ULONG value) {
    // Copies the value's bytes in host order. With an 8-byte little-endian unsigned long, 2
    // becomes 02 00 00 00 00 00 00 00.
    const auto* first = reinterpret_cast<const uint8_t*>(&value);
    return Bytes(first, first + sizeof value);
}

SignOutcome SignOnce(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const Bytes& data, CK_ULONG bufferLength) {
    SignOutcome outcome;
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    outcome.initRv = P11()->C_SignInit(session, &mechanism, key);
    if (outcome.initRv != CKR_OK) return outcome;
    // C_Sign takes a non-const data pointer, so the input is signed from a copy.
    Bytes input = data;
    // The buffer is never smaller than one byte, so data() is valid even when bufferLength is 0.
    // The length passed to C_Sign is still the requested bufferLength.
    Bytes buffer(std::max<CK_ULONG>(bufferLength, 1), 0xEE);
    outcome.length = bufferLength;
    outcome.signRv = P11()->C_Sign(session, input.data(), static_cast<CK_ULONG>(input.size()), buffer.data(),
                                   &outcome.length);
    // Keeps only the outcome.length bytes that the module reports as written.
    if (outcome.signRv == CKR_OK) outcome.signature.assign(buffer.begin(), buffer.begin() + outcome.length);
    return outcome;
}

}  // namespace p11test
