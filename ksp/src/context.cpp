/*
 * Keeps one context per process behind an atomic pointer, made on first use under a mutex with a
 * double check and deleted only by Destroy. The context owns one NoltKey per distinct UTF-16 name
 * and two registries that map each handle value, the address of its record, to the owned record.
 * Key handle records point at NoltKey objects in keys, which are removed only when the whole
 * context is destroyed, so a pointer from KeyOf stays valid after its handle is freed. Each key's
 * public-key cache is set once: the first publisher wins.
 */
#include "context.h"

#include <atomic>
#include <cstring>

#include "logger.h"
#include "utf16_text.h"
#include "util.h"

namespace {

std::mutex instanceMutex;               // guards creation and destruction of the context
// Read without the lock on the fast path of Instance; it is stored only under instanceMutex.
std::atomic<KspContext*> instance{nullptr};

template <typename Record>
KspHandleValue valueOf(const Record* record) {
    // The value is unique while its record lives, because two live records cannot share an
    // address.
    return reinterpret_cast<KspHandleValue>(record);
}

}  // namespace

// ---------------------------------------------------------------------------
// NoltKey

std::unique_ptr<NoltKey> NoltKey::Open(const char16_t* name) {
    const size_t sizeInBytes = (Utf16Length(name) + 1) * sizeof(char16_t);
    // The check comes before the copy, so the copy with its terminator always fits in wideName.
    if (sizeInBytes >= BRM_MAX_NAME_LEN) {
        LOG_ERR("[NoltKey::Open] Name length exceeds maximum allowed limit of %d characters.",
                static_cast<int>(BRM_MAX_NAME_LEN));
        return nullptr;
    }
    std::unique_ptr<NoltKey> key(new NoltKey());
    key->name = WideToUtf8(name);
    // The terminator is copied too; the rest of wideName stays zero from its initializer.
    std::memcpy(key->wideName.data(), name, sizeInBytes);
    return key;
}

PublicKeyInfo NoltKey::PublicKey() const {
    std::lock_guard<std::mutex> lock(cacheMutex);
    PublicKeyInfo info;
    info.blob = publicKeyBlob;
    info.keyBits = keyBits;
    info.loaded = publicKeyLoaded;
    return info;
}

PublicKeyInfo NoltKey::PublishPublicKey(std::vector<uint8_t> blob, uint32_t bits) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // A later blob is dropped and the stored one is returned, so every caller gets the same blob
    // and bit length; loaded is always true on return.
    if (!publicKeyLoaded) {
        publicKeyBlob = std::move(blob);
        keyBits = bits;
        publicKeyLoaded = true;
    }
    PublicKeyInfo info;
    info.blob = publicKeyBlob;
    info.keyBits = keyBits;
    info.loaded = true;
    return info;
}

// ---------------------------------------------------------------------------
// KspContext

KspContext& KspContext::Instance() {
    // The acquire pairs with the release store below, so a non-null pointer is only seen once
    // processName is set.
    KspContext* context = instance.load(std::memory_order_acquire);
    if (context != nullptr) return *context;
    std::lock_guard<std::mutex> lock(instanceMutex);
    // Relaxed is enough here because the mutex already orders this load after any earlier store.
    context = instance.load(std::memory_order_relaxed);
    if (context == nullptr) {
        std::unique_ptr<KspContext> made(new KspContext());
        // Set before the pointer is stored, so no reader sees the context without its process
        // name.
        made->processName = Util::GetProcessName();
        context = made.release();
        instance.store(context, std::memory_order_release);
    }
    return *context;
}

const KspContext* KspContext::Existing() { return instance.load(std::memory_order_acquire); }

void KspContext::Destroy() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    // The pointer is cleared before the delete, so a later Instance call makes a new context.
    delete instance.exchange(nullptr, std::memory_order_acq_rel);
}

template <typename Record>
bool KspContext::freeRecord(std::unordered_map<KspHandleValue, std::unique_ptr<Record>>& registry,
                            KspHandleValue handle) {
    // Records are destroyed when this function returns, after the lock is released.
    std::unique_ptr<Record> record;  // freed after the lock is let go
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = registry.find(handle);
        if (found == registry.end()) return false;
        record = std::move(found->second);
        registry.erase(found);
    }
    return true;
}

KspHandleValue KspContext::NewProviderHandle() {
    // Allocation happens before the lock is taken; only the insert runs under it.
    std::unique_ptr<KspProviderHandle> record(new KspProviderHandle{this});
    const KspHandleValue value = valueOf(record.get());
    std::lock_guard<std::mutex> lock(mutex);
    providerHandles.emplace(value, std::move(record));
    return value;
}

bool KspContext::IsProviderHandle(KspHandleValue handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    return providerHandles.count(handle) != 0;
}

bool KspContext::FreeProviderHandle(KspHandleValue handle) { return freeRecord(providerHandles, handle); }

KspHandleValue KspContext::OpenKey(const char16_t* name) {
    std::lock_guard<std::mutex> lock(mutex);
    NoltKey* key = nullptr;
    // Linear search by name under the lock: the same name always gives the same key object, but
    // each call makes a new handle record.
    for (const std::unique_ptr<NoltKey>& candidate : keys) {
        if (Utf16Equal(candidate->WideName(), name)) {
            key = candidate.get();
            break;
        }
    }
    if (key == nullptr) {
        std::unique_ptr<NoltKey> opened = NoltKey::Open(name);
        if (!opened) return 0;
        // Reserving first means any allocation failure happens while opened still owns the key, so
        // push_back does not allocate.
        keys.reserve(keys.size() + 1);
        key = opened.get();
        keys.push_back(std::move(opened));
    }
    std::unique_ptr<KspKeyHandle> record(new KspKeyHandle{key});
    const KspHandleValue value = valueOf(record.get());
    keyHandles.emplace(value, std::move(record));
    return value;
}

NoltKey* KspContext::KeyOf(KspHandleValue handle) const {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = keyHandles.find(handle);
    // The pointer is used after the lock is released; this is sound because key objects leave keys
    // only in Destroy.
    return found == keyHandles.end() ? nullptr : found->second->key;
}

bool KspContext::FreeKeyHandle(KspHandleValue handle) { return freeRecord(keyHandles, handle); }

size_t KspContext::KeyCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Distinct names opened, not live handles.
    return keys.size();
}
