// The provider's state in this process: the context, the key objects it owns (one
// per key name opened) and the registry of the handle records handed to CNG.
// A key object's public-key cache is published whole: readers see either nothing
// or a complete blob with its bit length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Key name limit, compared with the name's size in bytes, terminator included
// (so a name of at most 126 UTF-16 code units opens).
constexpr size_t BRM_MAX_NAME_LEN = 256;

// The value CNG holds for a provider or key handle: the address of its record.
using KspHandleValue = uintptr_t;

struct PublicKeyInfo {
    std::vector<uint8_t> blob;  // the RSA public key blob
    uint32_t keyBits = 0;       // modulus length in bits
    bool loaded = false;        // blob and keyBits are set
};

class NoltKey {
public:
    // A key object for `name` (NUL-terminated UTF-16), or none when the name is too
    // long (logged). The caller, the context, owns and lists it.
    static std::unique_ptr<NoltKey> Open(const char16_t* name);

    const std::string& Name() const { return name; }
    const char16_t* WideName() const { return wideName.data(); }

    // A consistent copy of the public-key cache.
    PublicKeyInfo PublicKey() const;
    // Stores the blob and its bit length unless the key is loaded already (another
    // thread was first); returns what the key holds afterwards.
    PublicKeyInfo PublishPublicKey(std::vector<uint8_t> blob, uint32_t keyBits);

private:
    NoltKey() = default;

    std::string name;                                // UTF-8, sent as "keyId"
    std::array<char16_t, BRM_MAX_NAME_LEN> wideName{};  // as opened, NUL-terminated, rest zero
    mutable std::mutex cacheMutex;                   // guards the three fields below
    std::vector<uint8_t> publicKeyBlob;
    uint32_t keyBits = 0;
    bool publicKeyLoaded = false;
};

class KspContext;

struct KspProviderHandle {
    KspContext* context;
};

struct KspKeyHandle {
    NoltKey* key;
};

class KspContext {
public:
    // The process's context, created on the first call.
    static KspContext& Instance();
    // The context if it has been made, else nullptr; takes no lock and makes nothing.
    static const KspContext* Existing();
    // Destroys the context with its key objects and handle records (DLL detach).
    static void Destroy();

    const std::string& ProcessName() const { return processName; }

    // A new provider handle record; its value goes to CNG.
    KspHandleValue NewProviderHandle();
    bool IsProviderHandle(KspHandleValue handle) const;
    // Frees a live provider handle record; false when `handle` is not one.
    bool FreeProviderHandle(KspHandleValue handle);

    // A new key handle on the key object named `name`, created on the first open of
    // the name; 0 when the name is refused (too long).
    KspHandleValue OpenKey(const char16_t* name);
    // The key object behind a live key handle; nullptr for any other value.
    NoltKey* KeyOf(KspHandleValue handle) const;
    // Frees a live key handle record (never the key object); false when `handle` is not one.
    bool FreeKeyHandle(KspHandleValue handle);

    size_t KeyCount() const;

private:
    KspContext() = default;
    // Removes and frees a live record of `registry`; false when `handle` names none.
    template <typename Record>
    bool freeRecord(std::unordered_map<KspHandleValue, std::unique_ptr<Record>>& registry, KspHandleValue handle);

    mutable std::mutex mutex;  // guards keys and both registries; never held across a round trip
    std::vector<std::unique_ptr<NoltKey>> keys;
    std::string processName;
    std::unordered_map<KspHandleValue, std::unique_ptr<KspProviderHandle>> providerHandles;
    std::unordered_map<KspHandleValue, std::unique_ptr<KspKeyHandle>> keyHandles;
};
