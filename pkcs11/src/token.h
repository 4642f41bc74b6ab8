// The one object behind every working PKCS#11 function: slot, token, sessions,
// the certificate registry, object search and signing. One instance per process;
// every operation that touches its state holds `mutex` for its whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "nolt_client.h"
#include "token_lock.h"

class SkippedCertificateLines;

// One certificate of Tavrin Desktop and the three objects derived from it.
struct P11Certificate {
    std::string keyId;                   // CKA_ID of all three objects
    std::string serialNumber;            // serial-number text sent back with "SignHash"; may be empty
    std::vector<uint8_t> certificate;    // DER
    std::vector<uint8_t> modulus;        // big-endian, no leading zero bytes; never empty when present
    std::vector<uint8_t> publicExponent;
    std::vector<uint8_t> serialDer;      // whole serialNumber INTEGER element
    std::vector<uint8_t> issuerDer;      // whole issuer Name element
    std::vector<uint8_t> subjectDer;     // whole subject Name element
    std::string label;                   // CKA_LABEL of all three objects
    bool present = false;                // listed and accepted by the latest refresh
};

struct P11Session {
    CK_FLAGS flags = 0;
    bool findActive = false;
    std::vector<CK_OBJECT_HANDLE> findResults;
    size_t findCursor = 0;
    bool signActive = false;
    CK_OBJECT_HANDLE signKey = 0;
};

class Token {
public:
    static Token* Instance();

    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Life of the library.
    bool IsInitialized();
    CK_RV Initialize(CK_VOID_PTR pInitArgs);
    CK_RV Finalize(CK_VOID_PTR pReserved);

    // Library, slot, token and mechanism descriptions.
    CK_RV GetInfo(CK_INFO_PTR pInfo);
    CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    CK_RV GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo);
    CK_RV GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo);
    CK_RV GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount);
    CK_RV GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo);

    // Sessions.
    CK_RV OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_SESSION_HANDLE_PTR phSession);
    CK_RV CloseSession(CK_SESSION_HANDLE hSession);
    CK_RV CloseAllSessions(CK_SLOT_ID slotID);
    CK_RV GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);

    // Objects (token_registry.cpp).
    CK_RV GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulCount);

    // Search and signing (token_search_sign.cpp).
    CK_RV FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    CK_RV FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                      CK_ULONG_PTR pulObjectCount);
    CK_RV FindObjectsFinal(CK_SESSION_HANDLE hSession);
    CK_RV SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    CK_RV Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG_PTR pulSignatureLen);

private:
    Token() = default;

    // The entry at registry position i owns the handles 3i+1 (its certificate),
    // 3i+2 (its public key) and 3i+3 (its private key).
    static constexpr CK_ULONG objectsPerEntry = 3;

    // A valid object handle resolved to its registry entry.
    struct ObjectRef {
        const P11Certificate* entry = nullptr;
        CK_OBJECT_CLASS objectClass = 0;
    };

    // Takes `mutex` and runs `operation` under it, unless the library was finalised
    // after the caller's unlocked test: then nothing is created or changed and
    // the result is CKR_CRYPTOKI_NOT_INITIALIZED.
    template <typename Operation>
    CK_RV whileInitialized(Operation&& operation) {
        std::lock_guard<TokenLock> lock(mutex);
        if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        return operation();
    }

    // The fork child handler (token.cpp), registered with the token's creation.
    static void afterForkInChild() noexcept;
    void dropStateOfVanishedHolder() noexcept;

    // All below run with `mutex` held.
    P11Session* findSession(CK_SESSION_HANDLE hSession);
    // CKR_HOST_MEMORY when the client ran out of memory, the registry then as it
    // was; CKR_OK otherwise, a failed listing included (it leaves every entry absent).
    CK_RV refreshCertificates();
    void acceptListedCertificate(NoltCertificate&& listed, SkippedCertificateLines& skipped);
    void storeEntry(P11Certificate&& updated);
    std::vector<bool> presentStates() const;
    void restorePresentStates(const std::vector<bool>& states) noexcept;
    std::vector<CK_OBJECT_HANDLE> matchingHandles(CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) const;
    bool certFromHandle(CK_OBJECT_HANDLE hObject, ObjectRef& object) const;
    static bool getAttribute(const P11Certificate& entry, CK_OBJECT_CLASS objectClass, CK_ATTRIBUTE_TYPE type,
                             std::vector<uint8_t>& value);
    bool matchesTemplate(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) const;
    void clearRegistry();

    TokenLock mutex;
    bool initialized = false;
    // Entries are only appended while initialised; an entry's position fixes its handles.
    std::vector<P11Certificate> registry;
    std::unordered_map<std::string, size_t> registryIndex;  // keyId -> position in `registry`
    std::map<CK_SESSION_HANDLE, P11Session> sessions;
    CK_ULONG nextSessionHandle = 1;
};
