// A CNG stand-in of our own for Tavrin.Ksp.dll: Wine's CNG never loads a registered
// key storage provider, so this program does what CNG does with the DLL. It loads
// it, takes the function table from GetKeyStorageInterface and drives the entries
// with the two-call pattern against the stand-in of Tavrin Desktop (through the
// pipe relay): opens keys by their key identifiers, reads every property, exports
// the public blobs and imports them with BCryptImportKeyPair, signs SHA-1 to
// SHA-512 hashes with and without an algorithm identifier and verifies each
// signature with CNG. Signatures are also written to the output folder for a
// second check with openssl on the Linux side.
//   ksp_host.exe <Tavrin.Ksp.dll> <output folder> <stand-in data folder> <stand-in log> --wait-for-pipe
//   ksp_host.exe <Tavrin.Ksp.dll> <output folder> <stand-in data folder> <stand-in log> --self-start <relay.exe>
// With --self-start no Tavrin Desktop may run; the relay is installed where the
// launcher looks for Tavrin Desktop, and the provider has to start it.

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "key_storage_interface.h"
#include "host_setup.h"
#include "log_tail.h"
#include "test_report.h"
#include "wide_text.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char kProcessName[] = "ksp_host.exe";
// Hashed with each algorithm and signed. It is also written to the output folder so that openssl
// can check the signatures.
const std::string kMessage = "A message signed through Tavrin.Ksp.dll under Wine";
const wchar_t* const kKeyIds[] = {L"demo-rsa2048", L"demo-rsa3072"};
const int kThreadCount = 16;

// digestInfoPrefix is put in front of the digest to form the input of the "digestinfo" mode, where
// SignHash gets no algorithm identifier.
struct HashAlgorithm {
    const char* name;        // as openssl names it
    const wchar_t* algId;    // as CNG names it
    std::vector<unsigned char> digestInfoPrefix;
};

const HashAlgorithm kHashes[] = {
    {"sha1", BCRYPT_SHA1_ALGORITHM,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {"sha256", BCRYPT_SHA256_ALGORITHM,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
    {"sha384", BCRYPT_SHA384_ALGORITHM,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
    {"sha512", BCRYPT_SHA512_ALGORITHM,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
};

struct Options {
    std::wstring module;
    std::wstring outputFolder;
    std::wstring standinFolder;
    std::wstring standinLog;
    bool selfStart = false;
    std::wstring relay;
};

// Arguments 1 to 4 are positional and argument 5 picks the mode; --self-start also needs the relay
// path as argument 6. Too few arguments or any other mode returns false, and main then reports the
// usage.
bool parseOptions(Options& options) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 6) return false;
    options.module = arguments[1];
    options.outputFolder = arguments[2];
    options.standinFolder = arguments[3];
    options.standinLog = arguments[4];
    const std::wstring mode = arguments[5];
    bool valid = true;
    // --self-start without a relay falls to the else branch, so it is rejected as an unknown mode.
    if (mode == L"--self-start" && count >= 7) {
        options.selfStart = true;
        options.relay = arguments[6];
    } else if (mode != L"--wait-for-pipe") {
        valid = false;
    }
    LocalFree(arguments);
    return valid;
}

// Byte-for-byte copy into a string, the form WriteWholeFile takes.
std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Eight upper-case hex digits; e.g. 0 gives "0x00000000".
std::string hex(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// One command straight to Tavrin Desktop through the pipe (the stand-in's control command).
bool sendToDesktop(const nlohmann::json& request, nlohmann::json& reply) {
    // Fails at once when nothing serves the pipe.
    const HANDLE pipe = CreateFileA(kDesktopPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return false;
    const std::string text = request.dump();
    DWORD written = 0;
    // The whole request goes out in one write, with no length prefix or other framing.
    bool ok = WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != FALSE;
    std::string received;
    char buffer[4096];
    // With no framing, reading goes on until the text received parses as one complete JSON value,
    // so a reply split over several reads is joined. A read error or a zero-byte read ends the
    // exchange as a failure.
    while (ok && !nlohmann::json::accept(received)) {
        DWORD count = 0;
        ok = ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0;
        received.append(buffer, count);
    }
    CloseHandle(pipe);
    if (!ok) return false;
    reply = nlohmann::json::parse(received);
    return true;
}

bool controlStandin(const nlohmann::json& params) {
    nlohmann::json reply;
    return sendToDesktop({{"command", "StandinControl"}, {"id", "ksp-host"}, {"params", params}, {"process", kProcessName}},
                         reply) &&
           reply.value("success", false);
}

// Requests of `command` that this program made and the stand-in logged.
int standinRequests(const std::wstring& logPath, const std::string& command) {
    std::string log;
    if (!ReadWholeFile(logPath, log)) return -1;
    // E.g. " ExportKey from 'ksp_host.exe'". Searching again from at + 1 counts every occurrence;
    // -1 when the log cannot be read.
    const std::string needle = " " + command + " from '" + kProcessName + "'";
    int count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
}

Bytes certificateFromPem(const std::wstring& path) {
    std::string pem;
    if (!ReadWholeFile(path, pem)) return {};
    // Two-call decode: the first call only reports the DER size, and the second fills the buffer.
    // CRYPT_STRING_BASE64HEADER skips the PEM header and footer lines. Any failure gives an empty
    // vector, which callers treat as having no certificate.
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return {};
    }
    Bytes der(size);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr)) {
        return {};
    }
    // The second call may report fewer bytes than the first.
    der.resize(size);
    return der;
}

// The certificate's public key as CNG holds it (the caller destroys it).
BCRYPT_KEY_HANDLE certificateKey(const Bytes& certificate) {
    // Parses the DER and imports its SubjectPublicKeyInfo as a CNG key; the certificate context is
    // freed before returning.
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, certificate.data(), static_cast<DWORD>(certificate.size()));
    if (context == nullptr) return nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &context->pCertInfo->SubjectPublicKeyInfo, 0, nullptr, &key)) {
        key = nullptr;
    }
    CertFreeCertificateContext(context);
    return key;
}

Bytes exportRsaPublicBlob(BCRYPT_KEY_HANDLE key) {
    ULONG size = 0;
    // Size first, then the blob; callers compare this form with the provider's export.
    if (BCryptExportKey(key, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &size, 0) != 0) return {};
    Bytes blob(size);
    if (BCryptExportKey(key, nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), size, &size, 0) != 0) return {};
    blob.resize(size);
    return blob;
}

// Asks the algorithm for its digest length (e.g. 32 for SHA-256), then hashes in one call. Any
// failure gives an empty digest, and the provider is closed whenever it was opened.
Bytes hashOf(const wchar_t* algorithm, const std::string& data) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) return {};
    DWORD length = 0;
    ULONG copied = 0;
    Bytes digest;
    if (BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length, &copied, 0) == 0) {
        digest.resize(length);
        if (BCryptHash(provider, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                       static_cast<ULONG>(data.size()), digest.data(), length) != 0) {
            digest.clear();
        }
    }
    BCryptCloseAlgorithmProvider(provider, 0);
    return digest;
}

// PKCS#1 v1.5 verification with the hash named by algId; 0 when the signature matches.
NTSTATUS verify(BCRYPT_KEY_HANDLE key, const wchar_t* algId, const Bytes& digest, const Bytes& signature) {
    BCRYPT_PKCS1_PADDING_INFO padding{algId};
    return BCryptVerifySignature(key, &padding, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
                                 const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()),
                                 BCRYPT_PAD_PKCS1);
}

// Drives the provider's function table the way CNG would. One object holds the loaded module, the
// table and the provider handle that every case uses, so LoadAndTakeTheTable must run first and
// Unload last. The destructor frees whatever Unload did not, for runs that end early.
class Host {
public:
    Host(TestReport& report, const Options& options) : report_(report), options_(options), log_("tavrin_desktop") {}
    ~Host() {
        if (ksp_ != nullptr && provider_ != 0) ksp_->FreeProvider(provider_);
        if (module_ != nullptr) FreeLibrary(module_);
    }

    bool Loaded() const { return ksp_ != nullptr; }
    void LoadAndTakeTheTable();
    void UnsupportedEntries();
    void HandlesAndArguments();
    void ReadEveryProperty();
    void ExportAndImportPublicKeys();
    void SignAndVerify();
    void CancelledAndEmptySignaturesFail();
    void OneExportPerKeyObject();
    void SixteenThreadsOnOneKey();
    void SelfStartedOnFirstExport();
    void Unload();

private:
    // A failed open is recorded as a failed check rather than ending the case; the returned handle
    // is then whatever the provider left, starting from 0.
    NCRYPT_KEY_HANDLE openKey(const wchar_t* keyId);
    // The two-call pattern: size first, then the value.
    Bytes keyProperty(NCRYPT_KEY_HANDLE key, const wchar_t* name, SECURITY_STATUS& status);
    Bytes providerProperty(const wchar_t* name, SECURITY_STATUS& status);
    Bytes exportBlob(NCRYPT_KEY_HANDLE key, const wchar_t* type, SECURITY_STATUS& status);
    Bytes signHash(NCRYPT_KEY_HANDLE key, const wchar_t* algId, const Bytes& hash, SECURITY_STATUS& status);
    const Bytes& certificate(const std::wstring& keyId);
    std::vector<std::pair<std::string, std::string>> newMessages();

    TestReport& report_;
    const Options& options_;
    LogTail log_;
    HMODULE module_ = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* ksp_ = nullptr;
    NCRYPT_PROV_HANDLE provider_ = 0;
    // DER certificates by key identifier, filled on first use by certificate().
    std::map<std::wstring, Bytes> certificates_;
    // Stays -1 until SixteenThreadsOnOneKey has run; OneExportPerKeyObject subtracts it from its
    // own count.
    int exportsAfterThreads_ = -1;  // this program's "ExportKey" requests once demo-rsa3072 is loaded
};

// Level and message of each provider log line since the last take; the self-start case compares
// these.
std::vector<std::pair<std::string, std::string>> Host::newMessages() {
    std::vector<std::pair<std::string, std::string>> messages;
    for (const LogLine& line : log_.TakeNewLines()) messages.emplace_back(line.level, line.message);
    return messages;
}

const Bytes& Host::certificate(const std::wstring& keyId) {
    Bytes& der = certificates_[keyId];
    // An empty entry, from a missing or unreadable file, is read again on the next call.
    if (der.empty()) der = certificateFromPem(options_.standinFolder + L"\\" + keyId + L".cert.pem");
    return der;
}

NCRYPT_KEY_HANDLE Host::openKey(const wchar_t* keyId) {
    NCRYPT_KEY_HANDLE key = 0;
    report_.CheckEqual(ksp_->OpenKey(provider_, &key, keyId, 0, 0), SECURITY_STATUS(0), "OpenKey " + WideToUtf8(keyId));
    return key;
}

Bytes Host::keyProperty(NCRYPT_KEY_HANDLE key, const wchar_t* name, SECURITY_STATUS& status) {
    DWORD size = 0;
    // When the size query fails, nothing is allocated and status carries its error, e.g.
    // NTE_NOT_SUPPORTED for "CLR IsEphemeral".
    status = ksp_->GetKeyProperty(provider_, key, name, nullptr, 0, &size, 0);
    if (status != 0) return {};
    Bytes value(size);
    status = ksp_->GetKeyProperty(provider_, key, name, value.data(), size, &size, 0);
    // Trimmed to the size the second call reports; "RSA" in UTF-16 with its terminator gives 8.
    value.resize(size);
    return value;
}

Bytes Host::providerProperty(const wchar_t* name, SECURITY_STATUS& status) {
    DWORD size = 0;
    status = ksp_->GetProviderProperty(provider_, name, nullptr, 0, &size, 0);
    if (status != 0) return {};
    Bytes value(size);
    status = ksp_->GetProviderProperty(provider_, name, value.data(), size, &size, 0);
    value.resize(size);
    return value;
}

Bytes Host::exportBlob(NCRYPT_KEY_HANDLE key, const wchar_t* type, SECURITY_STATUS& status) {
    DWORD size = 0;
    status = ksp_->ExportKey(provider_, key, 0, type, nullptr, nullptr, 0, &size, 0);
    if (status != 0) return {};
    Bytes blob(size);
    status = ksp_->ExportKey(provider_, key, 0, type, nullptr, blob.data(), size, &size, 0);
    blob.resize(size);
    return blob;
}

Bytes Host::signHash(NCRYPT_KEY_HANDLE key, const wchar_t* algId, const Bytes& hash, SECURITY_STATUS& status) {
    // A null algId, as in the digestinfo mode, passes no hash identifier, so the provider signs
    // the input as given.
    BCRYPT_PKCS1_PADDING_INFO padding{algId};
    DWORD size = 0;
    auto* input = const_cast<PBYTE>(hash.data());
    status = ksp_->SignHash(provider_, key, &padding, input, static_cast<DWORD>(hash.size()), nullptr, 0, &size,
                            BCRYPT_PAD_PKCS1);
    if (status != 0) return {};
    Bytes signature(size);
    status = ksp_->SignHash(provider_, key, &padding, input, static_cast<DWORD>(hash.size()), signature.data(), size,
                            &size, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG);
    // A failed second call gives an empty signature rather than a buffer of unset bytes.
    signature.resize(status == 0 ? size : 0);
    return signature;
}

void Host::LoadAndTakeTheTable() {
    // Lines written before the load are passed over, so the comparison below starts with the lines
    // this load writes.
    log_.Skip();
    module_ = LoadLibraryW(options_.module.c_str());
    if (!report_.Check(module_ != nullptr, "provider loaded, error " + std::to_string(GetLastError()))) return;
    const std::set<std::string> names = ExportedNames(module_);
    report_.Check(names == std::set<std::string>{"GetKeyStorageInterface"}, "the only export is GetKeyStorageInterface");
    const auto getInterface = reinterpret_cast<GetKeyStorageInterfaceFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetKeyStorageInterface")));
    if (!report_.Check(getInterface != nullptr, "GetKeyStorageInterface found undecorated")) return;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* again = nullptr;
    report_.CheckEqual(getInterface(L"Tavrin Key Storage Provider", &table, 0), NTSTATUS(0), "GetKeyStorageInterface");
    // A different name and a nonzero flag must still give back the very same table pointer.
    report_.CheckEqual(getInterface(L"any other name", &again, 0x40), NTSTATUS(0), "GetKeyStorageInterface again");
    report_.Check(table != nullptr && table == again, "every call gets the same table");
    if (table == nullptr) return;
    // Major 1 and minor 0 give 100.
    report_.CheckEqual(table->Version.MajorVersion * 100 + table->Version.MinorVersion, 100, "table version 1.0");
    // The entries from OpenProvider onward are read as consecutive function pointers, and
    // KSP_FUNCTION_COUNT of them must be set.
    const void* const* entries = reinterpret_cast<const void* const*>(&table->OpenProvider);
    int present = 0;
    for (int i = 0; i < KSP_FUNCTION_COUNT; ++i) present += entries[i] != nullptr;
    report_.CheckEqual(present, KSP_FUNCTION_COUNT, "entries in the table");
    // Set whenever a table came back. Loaded() reports this, and main runs no further case without
    // it.
    ksp_ = table;
    ExpectLogMessages(report_, log_.TakeNewLines(),
                      {{"INF", "DLL_PROCESS_ATTACH"},
                       {"INF", std::string("Process: ") + kProcessName},
                       {"DBG", "GetKeyStorageInterface"},
                       {"DBG", "GetKeyStorageInterface"}},
                      "attach lines with the host's name");
    // A null output must be rejected before any handle is made.
    report_.CheckEqual(ksp_->OpenProvider(nullptr, L"Tavrin Key Storage Provider", 0), NTE_INVALID_PARAMETER,
                       "OpenProvider without an output");
    report_.CheckEqual(ksp_->OpenProvider(&provider_, L"Tavrin Key Storage Provider", 0), SECURITY_STATUS(0),
                       "OpenProvider");
    // Discards the OpenProvider lines, so the next case sees only its own.
    log_.TakeNewLines();
}

void Host::UnsupportedEntries() {
    log_.TakeNewLines();
    // 77 marks outputs that a refusing entry must reset; after each call the handle or size must
    // read 0.
    NCRYPT_KEY_HANDLE key = 77;
    DWORD count = 77;
    NCRYPT_SECRET_HANDLE secret = 77;
    BYTE buffer[16] = {};
    report_.CheckEqual(ksp_->CreatePersistedKey(provider_, &key, L"RSA", L"new", 0, 0), NTE_NOT_SUPPORTED, "CreatePersistedKey");
    report_.CheckEqual(key, NCRYPT_KEY_HANDLE(0), "CreatePersistedKey handle");
    report_.CheckEqual(ksp_->SetProviderProperty(provider_, L"Name", buffer, 4, 0), NTE_NOT_SUPPORTED, "SetProviderProperty");
    report_.CheckEqual(ksp_->Encrypt(provider_, 0, buffer, 4, nullptr, buffer, 16, &count, 0), NTE_NOT_SUPPORTED, "Encrypt");
    report_.CheckEqual(count, DWORD(0), "Encrypt size");
    count = 77;
    report_.CheckEqual(ksp_->Decrypt(provider_, 0, buffer, 4, nullptr, buffer, 16, &count, 0), NTE_NOT_SUPPORTED, "Decrypt");
    report_.CheckEqual(count, DWORD(0), "Decrypt size");
    report_.CheckEqual(ksp_->IsAlgSupported(provider_, BCRYPT_RSA_ALGORITHM, 0), NTE_NOT_SUPPORTED, "IsAlgSupported");
    count = 77;
    // algorithms points at a local buffer. Because no list is handed out, the provider must leave
    // this pointer as it is.
    NCryptAlgorithmName* algorithms = reinterpret_cast<NCryptAlgorithmName*>(buffer);
    report_.CheckEqual(ksp_->EnumAlgorithms(provider_, 0, &count, &algorithms, 0), NTE_NOT_SUPPORTED, "EnumAlgorithms");
    report_.CheckEqual(count, DWORD(0), "EnumAlgorithms count");
    report_.Check(algorithms == reinterpret_cast<NCryptAlgorithmName*>(buffer), "EnumAlgorithms list untouched");
    NCryptKeyName* keyName = nullptr;
    PVOID state = nullptr;
    report_.CheckEqual(ksp_->EnumKeys(provider_, nullptr, &keyName, &state, 0), NTE_NOT_SUPPORTED, "EnumKeys");
    key = 77;
    report_.CheckEqual(ksp_->ImportKey(provider_, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, &key, buffer, 16, 0), NTE_NOT_SUPPORTED,
                       "ImportKey");
    report_.CheckEqual(key, NCRYPT_KEY_HANDLE(0), "ImportKey handle");
    report_.CheckEqual(ksp_->VerifySignature(provider_, 0, nullptr, buffer, 4, buffer, 4, 0), NTE_NOT_SUPPORTED,
                       "VerifySignature");
    report_.CheckEqual(ksp_->PromptUser(provider_, 0, L"sign", 0), NTE_NOT_SUPPORTED, "PromptUser");
    HANDLE event = nullptr;
    report_.CheckEqual(ksp_->NotifyChangeKey(provider_, &event, 0), NTE_NOT_SUPPORTED, "NotifyChangeKey");
    report_.CheckEqual(ksp_->SecretAgreement(provider_, 0, 0, &secret, 0), NTE_NOT_SUPPORTED, "SecretAgreement");
    report_.CheckEqual(secret, NCRYPT_SECRET_HANDLE(0), "SecretAgreement handle");
    // Even without a size output, the answer stays NTE_NOT_SUPPORTED.
    report_.CheckEqual(ksp_->DeriveKey(provider_, 0, L"HASH", nullptr, buffer, 16, nullptr, 0), NTE_NOT_SUPPORTED,
                       "DeriveKey without a size output");
    report_.CheckEqual(ksp_->FreeSecret(provider_, 0), NTE_NOT_SUPPORTED, "FreeSecret");
    // Unlike the entries above, these two succeed; SetKeyProperty also logs the property's name.
    report_.CheckEqual(ksp_->FinalizeKey(provider_, 0, 0), SECURITY_STATUS(0), "FinalizeKey");
    report_.CheckEqual(ksp_->SetKeyProperty(provider_, 0, L"Length", buffer, 4, 0), SECURITY_STATUS(0), "SetKeyProperty");
    ExpectLogMessages(report_, log_.TakeNewLines(),
                      {{"DBG", "KSPCreatePersistedKey"}, {"DBG", "KSPSetProviderProperty"}, {"DBG", "KSPEncrypt"},
                       {"DBG", "KSPDecrypt"}, {"DBG", "KSPIsAlgSupported"}, {"DBG", "KSPEnumAlgorithms"},
                       {"DBG", "KSPEnumKeys"}, {"DBG", "KSPImportKey"}, {"DBG", "KSPVerifySignature"},
                       {"DBG", "KSPPromptUser"}, {"DBG", "KSPNotifyChangeKey"}, {"DBG", "KSPSecretAgreement"},
                       {"DBG", "KSPDeriveKey"}, {"DBG", "KSPFreeSecret"}, {"DBG", "KSPFinalizeKey"},
                       {"DBG", "KSPSetKeyProperty"}, {"DBG", "Attempt to set property: Length"}},
                      "each entry logs its own name");

    // The provider never hands out a buffer: a pointer of the host's own stays the host's.
    const HANDLE heap = HeapCreate(0, 0, 0);
    // A buffer from a private heap of the host: FreeBuffer must accept it and NULL. HeapSize and
    // HeapValidate then show the buffer was not freed, and the host's own HeapFree must still
    // succeed.
    void* hostBuffer = HeapAlloc(heap, 0, 64);
    report_.CheckEqual(ksp_->FreeBuffer(hostBuffer), SECURITY_STATUS(0), "FreeBuffer with a host buffer");
    report_.CheckEqual(ksp_->FreeBuffer(nullptr), SECURITY_STATUS(0), "FreeBuffer with NULL");
    report_.Check(HeapSize(heap, 0, hostBuffer) == 64 && HeapValidate(heap, 0, nullptr), "host heap intact");
    report_.Check(HeapFree(heap, 0, hostBuffer) != FALSE, "the host frees its own buffer");
    HeapDestroy(heap);
}

void Host::HandlesAndArguments() {
    NCRYPT_PROV_HANDLE second = 0;
    // A null name is accepted, and a distinct handle must come back.
    report_.CheckEqual(ksp_->OpenProvider(&second, nullptr, 0), SECURITY_STATUS(0), "second provider handle");
    report_.Check(second != provider_, "a new handle per OpenProvider");
    NCRYPT_KEY_HANDLE key = 0;
    report_.CheckEqual(ksp_->OpenKey(second, &key, L"demo-rsa2048", AT_SIGNATURE, NCRYPT_SILENT_FLAG), SECURITY_STATUS(0),
                       "OpenKey through the second provider handle");
    report_.CheckEqual(ksp_->FreeProvider(second), SECURITY_STATUS(0), "FreeProvider");
    // Freeing twice must be caught as an invalid handle.
    report_.CheckEqual(ksp_->FreeProvider(second), NTE_INVALID_HANDLE, "FreeProvider of a freed handle");
    NCRYPT_KEY_HANDLE other = 77;
    // other starts at 77, which shows that the provider writes 0 even when it rejects the provider
    // handle.
    report_.CheckEqual(ksp_->OpenKey(second, &other, L"demo-rsa2048", 0, 0), NTE_INVALID_HANDLE, "OpenKey on a freed provider");
    report_.CheckEqual(other, NCRYPT_KEY_HANDLE(0), "no key handle");
    report_.CheckEqual(ksp_->OpenKey(provider_, nullptr, L"demo-rsa2048", 0, 0), NTE_INVALID_PARAMETER, "OpenKey without output");
    // A 127-unit name of no existing key is looked up and answered NTE_NO_KEY.
    report_.CheckEqual(ksp_->OpenKey(provider_, &other, std::wstring(127, L'n').c_str(), 0, 0), NTE_NO_KEY,
                       "OpenKey with a name of 127 units");
    // DeleteKey succeeds, yet the handle stays usable: reading a property, exporting and signing
    // through it all succeed below.
    report_.CheckEqual(ksp_->DeleteKey(provider_, key, 0), SECURITY_STATUS(0), "DeleteKey");
    SECURITY_STATUS status = 0;
    // 8 bytes: "RSA" in UTF-16 with its terminator.
    report_.CheckEqual(keyProperty(key, NCRYPT_ALGORITHM_PROPERTY, status).size(), size_t(8), "key usable after DeleteKey");
    exportBlob(key, BCRYPT_RSAPUBLIC_BLOB, status);
    report_.CheckEqual(status, SECURITY_STATUS(0), "export after DeleteKey");
    signHash(key, BCRYPT_SHA256_ALGORITHM, hashOf(BCRYPT_SHA256_ALGORITHM, kMessage), status);
    report_.CheckEqual(status, SECURITY_STATUS(0), "signature after DeleteKey");
    // The key was opened through the second, now freed, provider handle, and it is freed here
    // through provider_.
    report_.CheckEqual(ksp_->FreeKey(provider_, key), SECURITY_STATUS(0), "FreeKey");
    report_.CheckEqual(ksp_->FreeKey(provider_, key), NTE_INVALID_HANDLE, "FreeKey of a freed handle");
    report_.CheckEqual(ksp_->FreeKey(provider_, 0), SECURITY_STATUS(0), "FreeKey with NULL");
    report_.CheckEqual(ksp_->FreeProvider(0), SECURITY_STATUS(0), "FreeProvider with NULL");
    DWORD size = 77;
    BYTE buffer[600];
    // Three dead handles: null, the one just freed, and a value never handed out. Each entry must
    // answer NTE_INVALID_HANDLE and leave size at 0, although size is 77 before the first pass.
    for (const NCRYPT_KEY_HANDLE bad : {NCRYPT_KEY_HANDLE(0), key, NCRYPT_KEY_HANDLE(0x1234560)}) {
        report_.CheckEqual(ksp_->GetKeyProperty(provider_, bad, NCRYPT_LENGTH_PROPERTY, buffer, 4, &size, 0),
                           NTE_INVALID_HANDLE, "GetKeyProperty with a dead handle");
        report_.CheckEqual(ksp_->ExportKey(provider_, bad, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, buffer, sizeof buffer, &size, 0),
                           NTE_INVALID_HANDLE, "ExportKey with a dead handle");
        BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
        report_.CheckEqual(ksp_->SignHash(provider_, bad, &padding, buffer, 32, buffer, sizeof buffer, &size, BCRYPT_PAD_PKCS1),
                           NTE_INVALID_HANDLE, "SignHash with a dead handle");
        report_.CheckEqual(size, DWORD(0), "no size for a dead handle");
    }
}

void Host::ReadEveryProperty() {
    // A wide string's bytes with its terminator, e.g. L"RSA" gives 8 bytes with the 2-byte wchar_t
    // of Windows; word gives a DWORD's 4 bytes in memory order.
    const auto utf16 = [](const std::wstring& text) {
        Bytes bytes((text.size() + 1) * 2, 0);
        std::memcpy(bytes.data(), text.c_str(), bytes.size());
        return bytes;
    };
    const auto word = [](DWORD value) {
        Bytes bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    // The exact bytes each provider property must hold.
    const std::pair<const wchar_t*, Bytes> providerAnswers[] = {
        {NCRYPT_NAME_PROPERTY, utf16(L"Tavrin Key Storage Provider")},
        {NCRYPT_IMPL_TYPE_PROPERTY, word(NCRYPT_IMPL_HARDWARE_FLAG)},
        {NCRYPT_MAX_NAME_LENGTH_PROPERTY, word(256)},
        {NCRYPT_VERSION_PROPERTY, word(9)},
    };
    for (const auto& answer : providerAnswers) {
        SECURITY_STATUS status = 0;
        const Bytes value = providerProperty(answer.first, status);
        report_.CheckEqual(status, SECURITY_STATUS(0), "provider property " + WideToUtf8(answer.first));
        report_.Check(value == answer.second, "provider property value " + WideToUtf8(answer.first));
    }
    const NCRYPT_KEY_HANDLE key = openKey(L"demo-rsa3072");
    const std::pair<const wchar_t*, Bytes> keyAnswers[] = {
        {NCRYPT_ALGORITHM_PROPERTY, utf16(L"RSA")},
        {NCRYPT_ALGORITHM_GROUP_PROPERTY, utf16(L"RSA")},
        {NCRYPT_EXPORT_POLICY_PROPERTY, word(0)},
        {NCRYPT_KEY_TYPE_PROPERTY, word(0)},
        {NCRYPT_LENGTH_PROPERTY, word(2048)},  // not fetched yet
        {L"PublicKeyLength", word(2048)},
        {NCRYPT_NAME_PROPERTY, utf16(L"demo-rsa3072")},
        {NCRYPT_UNIQUE_NAME_PROPERTY, utf16(L"demo-rsa3072")},
    };
    for (const auto& answer : keyAnswers) {
        SECURITY_STATUS status = 0;
        const Bytes value = keyProperty(key, answer.first, status);
        report_.CheckEqual(status, SECURITY_STATUS(0), "key property " + WideToUtf8(answer.first));
        report_.Check(value == answer.second, "key property value " + WideToUtf8(answer.first));
    }
    SECURITY_STATUS status = 0;
    keyProperty(key, L"CLR IsEphemeral", status);
    report_.CheckEqual(status, NTE_NOT_SUPPORTED, "CLR IsEphemeral");
    BYTE small[7];
    DWORD size = 0;
    // The value needs 8 bytes, so a 7-byte buffer fails and still reports the 8 needed.
    report_.CheckEqual(ksp_->GetKeyProperty(provider_, key, NCRYPT_ALGORITHM_PROPERTY, small, 7, &size, 0),
                       NTE_BUFFER_TOO_SMALL, "a 7-byte buffer for \"RSA\"");
    report_.CheckEqual(size, DWORD(8), "needed size");
    ksp_->FreeKey(provider_, key);
}

void Host::ExportAndImportPublicKeys() {
    BCRYPT_ALG_HANDLE rsa = nullptr;
    // One RSA algorithm handle serves every import and is closed at the end.
    if (!report_.CheckEqual(BCryptOpenAlgorithmProvider(&rsa, BCRYPT_RSA_ALGORITHM, nullptr, 0), NTSTATUS(0), "RSA provider")) return;
    for (const wchar_t* keyId : kKeyIds) {
        const std::string id = WideToUtf8(keyId);
        const Bytes& der = certificate(keyId);
        // A key without a readable certificate is skipped entirely, export included.
        if (!report_.Check(!der.empty(), id + ": certificate read")) continue;
        const NCRYPT_KEY_HANDLE key = openKey(keyId);
        SECURITY_STATUS status = 0;
        const Bytes blob = exportBlob(key, BCRYPT_RSAPUBLIC_BLOB, status);
        report_.CheckEqual(status, SECURITY_STATUS(0), id + ": ExportKey " + hex(status));
        const Bytes publicBlob = exportBlob(key, BCRYPT_PUBLIC_KEY_BLOB, status);
        report_.Check(publicBlob == blob, id + ": PUBLICBLOB and RSAPUBLICBLOB agree");
        BCRYPT_KEY_HANDLE imported = nullptr;
        report_.CheckEqual(BCryptImportKeyPair(rsa, nullptr, BCRYPT_RSAPUBLIC_BLOB, &imported, const_cast<PUCHAR>(blob.data()),
                                               static_cast<ULONG>(blob.size()), 0),
                           NTSTATUS(0), id + ": BCryptImportKeyPair");
        const BCRYPT_KEY_HANDLE fromCertificate = certificateKey(der);
        if (imported != nullptr && fromCertificate != nullptr) {
            // CNG re-exports the imported key and the certificate's key identically, and the
            // provider's blob must be byte for byte what CNG itself writes for that key.
            report_.Check(exportRsaPublicBlob(imported) == exportRsaPublicBlob(fromCertificate),
                          id + ": imported key is the certificate's public key");
            report_.Check(exportRsaPublicBlob(fromCertificate) == blob, id + ": blob as CNG writes it");
        }
        if (imported != nullptr) BCryptDestroyKey(imported);
        if (fromCertificate != nullptr) BCryptDestroyKey(fromCertificate);
        // The bit length follows the 4-byte magic of the BCRYPT_RSAKEY_BLOB header, at bytes 4 to
        // 7. A blob shorter than 16 bytes gives 0, which cannot match Length.
        const DWORD bits = blob.size() >= 16 ? *reinterpret_cast<const DWORD*>(&blob[4]) : 0;
        Bytes length = keyProperty(key, NCRYPT_LENGTH_PROPERTY, status);
        report_.Check(length.size() == 4 && *reinterpret_cast<DWORD*>(length.data()) == bits,
                      id + ": Length is the exported size, " + std::to_string(bits));
        // The DER goes to the output folder for the openssl check.
        WriteWholeFile(options_.outputFolder + L"\\" + keyId + L".cert.der", asText(der));
        ksp_->FreeKey(provider_, key);
    }
    BCryptCloseAlgorithmProvider(rsa, 0);
}

void Host::SignAndVerify() {
    WriteWholeFile(options_.outputFolder + L"\\message.bin", kMessage);
    for (const wchar_t* keyId : kKeyIds) {
        const std::string id = WideToUtf8(keyId);
        // The verifier comes from the certificate file, not from the provider's export.
        const BCRYPT_KEY_HANDLE verifier = certificateKey(certificate(keyId));
        if (!report_.Check(verifier != nullptr, id + ": certificate key")) continue;
        const NCRYPT_KEY_HANDLE key = openKey(keyId);
        for (const HashAlgorithm& hash : kHashes) {
            const Bytes digest = hashOf(hash.algId, kMessage);
            Bytes digestInfo = hash.digestInfoPrefix;
            digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
            // Two modes per hash. "named" passes the bare digest with the algorithm identifier;
            // "digestinfo" passes prefix plus digest with none. Both are verified against the bare
            // digest with the named hash, so both must yield the same kind of PKCS#1 signature.
            const struct {
                const char* mode;
                const wchar_t* algId;
                const Bytes& input;
            } modes[] = {{"named", hash.algId, digest}, {"digestinfo", nullptr, digestInfo}};
            for (const auto& mode : modes) {
                const std::string what = id + " " + hash.name + " " + mode.mode;
                SECURITY_STATUS status = 0;
                const Bytes signature = signHash(key, mode.algId, mode.input, status);
                report_.CheckEqual(status, SECURITY_STATUS(0), what + ": SignHash " + hex(status));
                report_.CheckEqual(verify(verifier, hash.algId, digest, signature), NTSTATUS(0),
                                   what + ": BCryptVerifySignature");
                Bytes altered = signature;
                // Flips the lowest bit of the middle byte; an empty signature stays empty, which
                // also fails verification.
                if (!altered.empty()) altered[altered.size() / 2] ^= 1;
                report_.Check(verify(verifier, hash.algId, digest, altered) != 0, what + ": an altered signature fails");
                // E.g. demo-rsa2048.sha256.named.sig, for the openssl check.
                WriteWholeFile(options_.outputFolder + L"\\" + keyId + L"." + Utf8ToWide(hash.name) + L"." +
                                   Utf8ToWide(mode.mode) + L".sig",
                               asText(signature));
            }
        }
        ksp_->FreeKey(provider_, key);
        BCryptDestroyKey(verifier);
    }
}

void Host::CancelledAndEmptySignaturesFail() {
    const NCRYPT_KEY_HANDLE key = openKey(L"demo-rsa2048");
    const Bytes digest = hashOf(BCRYPT_SHA256_ALGORITHM, kMessage);
    const struct {
        nlohmann::json control;
        SECURITY_STATUS status;
    } faults[] = {
        {{{"failSign", "UserCancelled"}}, HRESULT_FROM_WIN32(ERROR_CANCELLED)},
        {{{"failSign", "Unknown"}}, HRESULT_FROM_WIN32(ERROR_UNIDENTIFIED_ERROR)},
        {{{"signatureMode", "empty"}}, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    };
    for (const auto& fault : faults) {
        const std::string what = fault.control.dump();
        if (!report_.Check(controlStandin(fault.control), what + ": stand-in told")) continue;
        BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
        // Filled with 0xAA, and size set to 77, so any write by a failing call shows.
        Bytes signature(256, 0xAA);
        DWORD size = 77;
        const SECURITY_STATUS status = ksp_->SignHash(provider_, key, &padding, const_cast<PBYTE>(digest.data()), 32,
                                                      signature.data(), 256, &size, BCRYPT_PAD_PKCS1);
        report_.CheckEqual(status, fault.status, what + ": status");
        // As an HRESULT the status must be negative, and it must not equal ERROR_SUCCESS.
        report_.Check(FAILED(status) && status != ERROR_SUCCESS, what + ": reads as a failure");
        report_.CheckEqual(size, DWORD(0), what + ": no size");
        report_.Check(signature == Bytes(256, 0xAA), what + ": buffer untouched");
        // Both settings are reset after each fault, so neither carries into the next fault or
        // case.
        controlStandin({{"failSign", ""}, {"signatureMode", "normal"}});
    }
    ksp_->FreeKey(provider_, key);
}

void Host::OneExportPerKeyObject() {
    // demo-rsa2048 has been exported, measured and used for signing above, through
    // several handles: its key object fetched its public key once. Later uses fetch nothing.
    const int exportsBefore = standinRequests(options_.standinLog, "ExportKey");
    const int signaturesBefore = standinRequests(options_.standinLog, "SignHash");
    report_.CheckEqual(exportsBefore - exportsAfterThreads_, 1, "one ExportKey for demo-rsa2048 in all");
    const NCRYPT_KEY_HANDLE first = openKey(L"demo-rsa2048");
    const NCRYPT_KEY_HANDLE second = openKey(L"demo-rsa2048");
    SECURITY_STATUS status = 0;
    // Two fresh handles, both blob types, Length and two signatures: no further ExportKey request
    // may follow, and each signature must cost exactly one SignHash.
    exportBlob(first, BCRYPT_RSAPUBLIC_BLOB, status);
    exportBlob(second, BCRYPT_PUBLIC_KEY_BLOB, status);
    keyProperty(second, NCRYPT_LENGTH_PROPERTY, status);
    const Bytes digest = hashOf(BCRYPT_SHA256_ALGORITHM, kMessage);
    signHash(first, BCRYPT_SHA256_ALGORITHM, digest, status);
    signHash(second, BCRYPT_SHA256_ALGORITHM, digest, status);
    report_.CheckEqual(standinRequests(options_.standinLog, "ExportKey"), exportsBefore, "no further ExportKey");
    report_.CheckEqual(standinRequests(options_.standinLog, "SignHash"), signaturesBefore + 2, "one SignHash per signature");
    ksp_->FreeKey(provider_, first);
    ksp_->FreeKey(provider_, second);
}

void Host::SixteenThreadsOnOneKey() {
    const wchar_t keyId[] = L"demo-rsa3072";
    const BCRYPT_KEY_HANDLE verifier = certificateKey(certificate(keyId));
    if (!report_.Check(verifier != nullptr, "certificate key")) return;
    const Bytes expectedBlob = exportRsaPublicBlob(verifier);
    // Each thread writes only its own slot of problems and blobs, and both are read only after
    // every thread has joined.
    std::vector<std::string> problems(kThreadCount);
    std::vector<Bytes> blobs(kThreadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreadCount; ++i) {
        // Each thread opens its own provider and key handles on the same key, then exports and
        // signs a message of its own, so the first fetches of one public key run concurrently.
        threads.emplace_back([&, i] {
            NCRYPT_PROV_HANDLE provider = 0;
            NCRYPT_KEY_HANDLE key = 0;
            if (ksp_->OpenProvider(&provider, nullptr, 0) != 0 || ksp_->OpenKey(provider, &key, keyId, 0, 0) != 0) {
                problems[i] = "open";
                return;
            }
            DWORD size = 0;
            SECURITY_STATUS status = ksp_->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0);
            blobs[i].resize(size);
            if (status == 0) {
                status = ksp_->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blobs[i].data(), size, &size, 0);
            }
            const Bytes digest = hashOf(BCRYPT_SHA256_ALGORITHM, kMessage + " thread " + std::to_string(i));
            BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
            // 384 bytes fit a 3072-bit signature (3072 / 8).
            Bytes signature(384);
            if (status == 0) {
                status = ksp_->SignHash(provider, key, &padding, const_cast<PBYTE>(digest.data()), 32, signature.data(), 384,
                                        &size, BCRYPT_PAD_PKCS1);
            }
            // Any failed step skips the later calls, and its status is reported.
            if (status != 0) {
                problems[i] = "status " + hex(status);
            } else if (verify(verifier, BCRYPT_SHA256_ALGORITHM, digest, signature) != 0) {
                problems[i] = "signature does not verify";
            }
            ksp_->FreeKey(provider, key);
            ksp_->FreeProvider(provider);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreadCount; ++i) {
        report_.CheckEqual(problems[i], std::string(), "thread " + std::to_string(i));
        report_.Check(blobs[i] == expectedBlob, "thread " + std::to_string(i) + ": the certificate's public key");
    }
    // No earlier case exported, so this count is the threads' requests alone. Concurrent first
    // uses may each ask, so anything from 1 to one per thread is accepted.
    exportsAfterThreads_ = standinRequests(options_.standinLog, "ExportKey");
    report_.Check(exportsAfterThreads_ >= 1 && exportsAfterThreads_ <= kThreadCount,
                  "ExportKey requests of the threads: " + std::to_string(exportsAfterThreads_));
    const NCRYPT_KEY_HANDLE key = openKey(keyId);
    SECURITY_STATUS status = 0;
    // After the race, a fresh handle must get exactly the certificate's blob.
    report_.Check(exportBlob(key, BCRYPT_RSAPUBLIC_BLOB, status) == expectedBlob, "the key holds one complete blob");
    const Bytes length = keyProperty(key, NCRYPT_LENGTH_PROPERTY, status);
    // With the public key now fetched, Length is 3072, not the 2048 that ReadEveryProperty saw.
    report_.Check(length.size() == 4 && *reinterpret_cast<const DWORD*>(length.data()) == 3072, "Length 3072");
    ksp_->FreeKey(provider_, key);
    BCryptDestroyKey(verifier);
}

void Host::SelfStartedOnFirstExport() {
    // Runs only in --self-start mode. This first export finds no app serving the pipe, so it has
    // to start the installed app, wait and retry.
    const NCRYPT_KEY_HANDLE key = openKey(L"demo-rsa2048");
    SECURITY_STATUS status = 0;
    const Bytes blob = exportBlob(key, BCRYPT_RSAPUBLIC_BLOB, status);
    report_.CheckEqual(status, SECURITY_STATUS(0), "ExportKey after the self-start " + hex(status));
    const std::string path = WideToUtf8(InstalledAppPath());
    std::vector<std::string> messages;
    for (const auto& entry : newMessages()) messages.push_back("[" + entry.first + "] " + entry.second);
    const std::vector<std::string> expected = {
        "[DBG] KSPExportKey",
        "[WRN] [SendIpcMessage] CreateFile failed with ERROR_FILE_NOT_FOUND (app not running)",
        "[INF] [sendWithSelfStart] Attempt to ensure application is started",
        "[INF] [tryLaunchAppExe] Application started: " + path,
        "[DBG] [sendWithSelfStart] Delay end, retrying",
        "[DBG] [SendIpcMessage] Full response received",
    };
    // Expected prefixes are matched as an ordered subsequence: other lines may come between, but
    // each must appear after the previous one. next stops at the first one not found.
    size_t next = 0;
    for (const std::string& message : messages) {
        if (next < expected.size() && message.rfind(expected[next], 0) == 0) ++next;
    }
    report_.Check(next == expected.size(), "provider log shows the self-start in order; missing from: " +
                                               (next < expected.size() ? expected[next] : std::string("-")));
    const Bytes digest = hashOf(BCRYPT_SHA256_ALGORITHM, kMessage);
    const Bytes signature = signHash(key, BCRYPT_SHA256_ALGORITHM, digest, status);
    const BCRYPT_KEY_HANDLE verifier = certificateKey(certificate(L"demo-rsa2048"));
    report_.Check(verifier != nullptr && verify(verifier, BCRYPT_SHA256_ALGORITHM, digest, signature) == 0,
                  "signature verifies");
    if (verifier != nullptr) BCryptDestroyKey(verifier);
    // Writes the files the openssl check needs for this one signature, under the names
    // SignAndVerify uses.
    WriteWholeFile(options_.outputFolder + L"\\message.bin", kMessage);
    WriteWholeFile(options_.outputFolder + L"\\demo-rsa2048.cert.der", asText(certificate(L"demo-rsa2048")));
    WriteWholeFile(options_.outputFolder + L"\\demo-rsa2048.sha256.named.sig", asText(signature));
    ksp_->FreeKey(provider_, key);
}

void Host::Unload() {
    log_.TakeNewLines();
    // The provider is freed before the library, so KSPFreeProvider is logged ahead of the detach
    // lines; the members are cleared so the destructor frees nothing again.
    report_.CheckEqual(ksp_->FreeProvider(provider_), SECURITY_STATUS(0), "FreeProvider");
    provider_ = 0;
    report_.Check(FreeLibrary(module_) != FALSE, "FreeLibrary");
    module_ = nullptr;
    ksp_ = nullptr;
    ExpectLogMessages(report_, log_.TakeNewLines(),
                      {{"DBG", "KSPFreeProvider"},
                       {"INF", "DLL_PROCESS_DETACH"},
                       {"INF", std::string("Process: ") + kProcessName}},
                      "detach lines with the host's name");
}

}  // namespace

int main() {
    TestReport report("ksp_host");
    Options options;
    if (!parseOptions(options)) {
        report.Case("arguments", [&] {
            report.Check(false, "usage: ksp_host <dll> <folder> <stand-in folder> <stand-in log> --wait-for-pipe|--self-start <relay>");
        });
        return report.Finish();
    }
    PrepareDesktopChannel(report, options.selfStart, options.relay);

    Host host(report, options);
    report.Case("one export, the table of 26 entries, attach lines", [&] { host.LoadAndTakeTheTable(); });
    // Every later case calls through ksp_, so without a table the run ends here.
    if (!host.Loaded()) return report.Finish();
    // Self-start mode runs only the one case, on a start where no key has been fetched yet.
    if (options.selfStart) {
        report.Case("provider started Tavrin Desktop at the first export", [&] { host.SelfStartedOnFirstExport(); });
        return report.Finish();
    }
    // Order matters. ReadEveryProperty must run before any export to see Length unfetched, and the
    // threads case must run before other exports because it records exportsAfterThreads_.
    // OneExportPerKeyObject counts on the cases in between.
    report.Case("every property, two-call", [&] { host.ReadEveryProperty(); });
    report.Case("16 threads open, export and sign one key at once", [&] { host.SixteenThreadsOnOneKey(); });
    report.Case("unsupported entries and FreeBuffer", [&] { host.UnsupportedEntries(); });
    report.Case("handle records and arguments", [&] { host.HandlesAndArguments(); });
    report.Case("public blobs imported with BCryptImportKeyPair", [&] { host.ExportAndImportPublicKeys(); });
    report.Case("SHA-1 to SHA-512, named and as DigestInfo, verified", [&] { host.SignAndVerify(); });
    report.Case("cancelled and empty signatures fail", [&] { host.CancelledAndEmptySignaturesFail(); });
    report.Case("one ExportKey per key object", [&] { host.OneExportPerKeyObject(); });
    // Last, since it frees the provider and the module that every other case uses.
    report.Case("unloaded: detach lines", [&] { host.Unload(); });
    return report.Finish();
}
