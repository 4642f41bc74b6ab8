// A PKCS#11 host of our own: loads tavrin-p11.dll with LoadLibrary, checks its
// exports and structure layout, finds the stand-in's certificates and keys through
// the named pipe, signs a SHA-256 DigestInfo with every key and verifies each
// signature with the certificate through CNG. Certificates and signatures are also
// written to the output folder for a second check with openssl on the Linux side.
//   p11_host.exe <module.dll> <output folder> --wait-for-pipe
//   p11_host.exe <module.dll> <output folder> --self-start <relay.exe>
// With --self-start the pipe must be absent; the relay is installed where the
// launcher looks for Tavrin Desktop, and the module has to start it.

#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_setup.h"
#include "log_tail.h"
#include "p11_host_cryptoki.h"
#include "test_report.h"
#include "wide_text.h"

using namespace host;

namespace {

// Hashed for signing and also written to message.bin for the openssl check.
const std::string kMessage = "A message signed through tavrin-p11.dll under Wine";
// Put in front of the 32-byte digest to build the input for CKM_RSA_PKCS. That mechanism signs its
// input as given, so the host builds the DigestInfo itself.
const unsigned char kSha256DigestInfoPrefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// relay is filled only when selfStart is set.
struct Options {
    std::wstring module;
    std::wstring outputFolder;
    bool selfStart = false;
    std::wstring relay;
};

// arguments[0] is the program, so a module, a folder and a mode need at least four entries.
// "--self-start" without a fifth entry falls to the else branch and is rejected, because it is not
// "--wait-for-pipe".
bool parseOptions(Options& options) {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 4) return false;
    options.module = arguments[1];
    options.outputFolder = arguments[2];
    const std::wstring mode = arguments[3];
    if (mode == L"--self-start" && count >= 5) {
        options.selfStart = true;
        options.relay = arguments[4];
    } else if (mode != L"--wait-for-pipe") {
        return false;
    }
    LocalFree(arguments);
    return true;
}

// Passes only if every byte is in 0x20..0x7e; blank padding (0x20) is within range. Bytes still
// holding the 0xAA fill fail.
bool printableBlankPadded(const CK_BYTE* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < 0x20 || text[i] > 0x7e) return false;
    }
    return true;
}

// Turns raw bytes into a string, used as a map key and for WriteWholeFile.
std::string asText(const std::vector<CK_BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The two-call attribute read: size first, then the value.
bool readAttribute(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE>& value) {
    // A null pValue asks only for the length, which comes back in ulValueLen.
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (p11->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return false;
    value.assign(attribute.ulValueLen, 0);
    attribute.pValue = value.data();
    // The second call must fill exactly the length the first call reported.
    return p11->C_GetAttributeValue(session, object, &attribute, 1) == CKR_OK && attribute.ulValueLen == value.size();
}

// The template's pValue pointers refer to the caller's variables, which must stay alive during the
// call. If init fails, initResult carries the error and the result is empty.
std::vector<CK_OBJECT_HANDLE> findObjects(CK_FUNCTION_LIST* p11, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> search, CK_RV& initResult) {
    std::vector<CK_OBJECT_HANDLE> found;
    initResult = p11->C_FindObjectsInit(session, search.data(), static_cast<CK_ULONG>(search.size()));
    if (initResult != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG count = 0;
    // Reads in batches of 16 until a batch is empty or a call fails.
    while (p11->C_FindObjects(session, batch, 16, &count) == CKR_OK && count > 0) {
        found.insert(found.end(), batch, batch + count);
    }
    // Every successful init is closed, so the session can start another search.
    p11->C_FindObjectsFinal(session);
    return found;
}

// Returns an empty string on any failure; callers catch this with a size check against 32.
std::string sha256(const std::string& data) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    std::string digest(32, '\0');
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                       static_cast<ULONG>(data.size()), reinterpret_cast<PUCHAR>(&digest[0]), 32);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return status == 0 ? digest : std::string();
}

// Verifies an RSA PKCS#1 v1.5 SHA-256 signature with the certificate's public key.
NTSTATUS verifyWithCertificate(const std::vector<CK_BYTE>& certificate, const std::string& digest,
                               const std::vector<CK_BYTE>& signature) {
    // Parses the DER certificate, imports its public key into CNG and verifies with PKCS#1 v1.5
    // and SHA-256. It returns 0 on success; callers treat any nonzero value as failure.
    PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, certificate.data(),
                                                          static_cast<DWORD>(certificate.size()));
    if (context == nullptr) return static_cast<NTSTATUS>(0xC0000001);
    BCRYPT_KEY_HANDLE key = nullptr;
    NTSTATUS status = static_cast<NTSTATUS>(0xC0000001);
    if (CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &context->pCertInfo->SubjectPublicKeyInfo, 0, nullptr, &key)) {
        BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
        // The plain digest is passed, not the DigestInfo: CNG builds the encoding from the
        // algorithm named in padding.
        status = BCryptVerifySignature(key, &padding, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
                                       static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(signature.data()),
                                       static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
        BCryptDestroyKey(key);
    }
    CertFreeCertificateContext(context);
    return status;
}

// The cases must run in declaration order. CheckExports sets p11_, CheckInfoAndSlot initializes
// and opens session_, FindCertificates fills certificates_, and SignWithEveryKey signs with those
// entries.
class Host {
public:
    Host(TestReport& report, const Options& options) : report_(report), options_(options) {}
    ~Host() {
        // C_Finalize comes before FreeLibrary because the function pointers live inside the
        // module.
        if (p11_ != nullptr) p11_->C_Finalize(nullptr);
        if (module_ != nullptr) FreeLibrary(module_);
    }

    void CheckExports();
    void CheckInfoAndSlot();
    void FindCertificates();
    void SignWithEveryKey();
    bool Loaded() const { return p11_ != nullptr; }

private:
    TestReport& report_;
    // A reference: the Options must outlive the Host, as they do in main.
    const Options& options_;
    HMODULE module_ = nullptr;
    CK_FUNCTION_LIST* p11_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
    // Keyed by CKA_ID text so each private key can be searched by the same ID; a duplicate ID
    // overwrites the earlier certificate.
    std::map<std::string, std::vector<CK_BYTE>> certificates_;  // by CKA_ID
};

void Host::CheckExports() {
    module_ = LoadLibraryW(options_.module.c_str());
    if (!report_.Check(module_ != nullptr, "module loaded, error " + std::to_string(GetLastError()))) return;
    const std::set<std::string> names = ExportedNames(module_);
    // An exact count, so extra exports fail as well as missing ones.
    report_.CheckEqual(names.size(), size_t(68), "number of exported names");
    // count() looks up the exact name, so a decorated export would not match.
    for (const char* name : kFunctionNames) {
        report_.Check(names.count(name) == 1 && GetProcAddress(module_, name) != nullptr,
                      std::string("exported undecorated: ") + name);
    }
    // FARPROC is cast through void* to the function-list type.
    const auto getFunctionList =
        reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void*>(GetProcAddress(module_, "C_GetFunctionList")));
    if (report_.Check(getFunctionList != nullptr, "C_GetFunctionList found")) {
        report_.CheckEqual(getFunctionList(&p11_), CK_RV(CKR_OK), "C_GetFunctionList");
    }
}

void Host::CheckInfoAndSlot() {
    // Major times 100 plus minor, so version 2.40 gives 240.
    report_.CheckEqual(p11_->version.major * 100 + p11_->version.minor, 240, "function list version");
    report_.CheckEqual(p11_->C_Initialize(nullptr), CK_RV(CKR_OK), "C_Initialize");
    CK_INFO info;
    // Fills the struct with 0xAA so that any field the module leaves unwritten shows as
    // non-printable text.
    std::memset(&info, 0xAA, sizeof(info));
    report_.CheckEqual(p11_->C_GetInfo(&info), CK_RV(CKR_OK), "C_GetInfo");
    report_.CheckEqual(info.cryptokiVersion.major * 100 + info.cryptokiVersion.minor, 240, "Cryptoki version");
    // With another layout the texts would be shifted into the flags and garbled.
    report_.Check(printableBlankPadded(info.manufacturerID, 32), "manufacturer text in place");
    report_.Check(printableBlankPadded(info.libraryDescription, 32), "library description in place");
    report_.CheckEqual(info.flags, CK_FLAGS(0), "flags");

    CK_ULONG slotCount = 0;
    // The first argument 1 lists only slots with a token; a null list asks only for the count.
    report_.CheckEqual(p11_->C_GetSlotList(1, nullptr, &slotCount), CK_RV(CKR_OK), "C_GetSlotList size");
    CK_SLOT_ID slot = 0;
    // With any other count, slot stays 0 and the session below is still opened on it.
    if (report_.CheckEqual(slotCount, CK_ULONG(1), "one slot with a token")) {
        report_.CheckEqual(p11_->C_GetSlotList(1, &slot, &slotCount), CK_RV(CKR_OK), "C_GetSlotList");
        CK_SLOT_INFO slotInfo;
        report_.CheckEqual(p11_->C_GetSlotInfo(slot, &slotInfo), CK_RV(CKR_OK), "C_GetSlotInfo");
        report_.Check((slotInfo.flags & CKF_TOKEN_PRESENT) != 0, "token present");
    }
    // CKF_SERIAL_SESSION is the required flag. Without CKF_RW_SESSION the session is read-only,
    // which is enough for finding objects and signing.
    report_.CheckEqual(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session_), CK_RV(CKR_OK),
                       "C_OpenSession");
}

void Host::FindCertificates() {
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_RV initResult = 0;
    const std::vector<CK_OBJECT_HANDLE> found =
        findObjects(p11_, session_, {{CKA_CLASS, &certificateClass, sizeof(certificateClass)}}, initResult);
    report_.CheckEqual(initResult, CK_RV(CKR_OK), "C_FindObjectsInit for certificates");
    for (const CK_OBJECT_HANDLE object : found) {
        std::vector<CK_BYTE> objectClass, id, value;
        report_.Check(readAttribute(p11_, session_, object, CKA_CLASS, objectClass), "CKA_CLASS read");
        // The class value must be exactly one CK_ULONG wide in this build.
        report_.CheckEqual(objectClass.size(), sizeof(CK_ULONG), "CKA_CLASS is a 4-byte CK_ULONG");
        // A certificate missing either attribute is reported and left out of certificates_.
        if (readAttribute(p11_, session_, object, CKA_ID, id) && readAttribute(p11_, session_, object, CKA_VALUE, value)) {
            certificates_[asText(id)] = value;
        } else {
            report_.Check(false, "CKA_ID and CKA_VALUE of a certificate");
        }
    }
    // These two IDs must be present; any other certificate found is signed with too.
    report_.Check(certificates_.count("demo-rsa2048") == 1, "certificate demo-rsa2048 found");
    report_.Check(certificates_.count("demo-rsa3072") == 1, "certificate demo-rsa3072 found");
}

void Host::SignWithEveryKey() {
    // If hashing fails, the digest is empty and the size check fails, but signing still runs on
    // the prefix alone.
    const std::string digest = sha256(kMessage);
    report_.CheckEqual(digest.size(), size_t(32), "SHA-256 of the message");
    std::string digestInfo(reinterpret_cast<const char*>(kSha256DigestInfoPrefix), sizeof(kSha256DigestInfoPrefix));
    digestInfo += digest;
    WriteWholeFile(options_.outputFolder + L"\\message.bin", kMessage);

    for (const auto& entry : certificates_) {
        const std::string& keyId = entry.first;
        CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
        CK_RV initResult = 0;
        // The ID pointer refers into keyId, which lives through the call.
        const std::vector<CK_OBJECT_HANDLE> keys = findObjects(
            p11_, session_,
            {{CKA_CLASS, &privateClass, sizeof(privateClass)},
             {CKA_ID, const_cast<char*>(keyId.data()), static_cast<CK_ULONG>(keyId.size())}},
            initResult);
        // Without exactly one matching key, this certificate is skipped.
        if (!report_.CheckEqual(keys.size(), size_t(1), keyId + ": one private key with the certificate's CKA_ID")) {
            continue;
        }
        std::vector<CK_BYTE> modulus;
        // The modulus length in bytes is the expected signature size, e.g. a 2048-bit modulus
        // gives 256.
        report_.Check(readAttribute(p11_, session_, keys[0], CKA_MODULUS, modulus), keyId + ": CKA_MODULUS");

        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        report_.CheckEqual(p11_->C_SignInit(session_, &mechanism, keys[0]), CK_RV(CKR_OK), keyId + ": C_SignInit");
        auto* input = reinterpret_cast<CK_BYTE*>(&digestInfo[0]);
        CK_ULONG signatureLength = 0;
        // Under the PKCS#11 two-call convention, a null output returns only the length and keeps
        // the operation active for the next call.
        report_.CheckEqual(p11_->C_Sign(session_, input, static_cast<CK_ULONG>(digestInfo.size()), nullptr,
                                        &signatureLength),
                           CK_RV(CKR_OK), keyId + ": C_Sign size query");
        report_.CheckEqual(signatureLength, static_cast<CK_ULONG>(modulus.size()), keyId + ": size is the modulus size");
        std::vector<CK_BYTE> signature(signatureLength);
        report_.CheckEqual(p11_->C_Sign(session_, input, static_cast<CK_ULONG>(digestInfo.size()), signature.data(),
                                        &signatureLength),
                           CK_RV(CKR_OK), keyId + ": C_Sign");
        // Trims the signature to the length the second call reported.
        signature.resize(signatureLength);
        report_.CheckEqual(verifyWithCertificate(entry.second, digest, signature), NTSTATUS(0),
                           keyId + ": signature verifies with the certificate");
        // Flips the lowest bit of the middle byte (index 128 of 256); verification must then fail,
        // showing it does not accept anything.
        std::vector<CK_BYTE> altered = signature;
        if (!altered.empty()) altered[altered.size() / 2] ^= 0x01;
        report_.Check(verifyWithCertificate(entry.second, digest, altered) != 0,
                      keyId + ": an altered signature does not verify");

        // Files are named by key ID for the openssl check on the Linux side.
        WriteWholeFile(options_.outputFolder + L"\\" + Utf8ToWide(keyId) + L".cert.der", asText(entry.second));
        WriteWholeFile(options_.outputFolder + L"\\" + Utf8ToWide(keyId) + L".sig", asText(signature));
    }
}

}  // namespace

int main() {
    TestReport report("p11_host");
    Options options;
    // A bad command line is reported as a single failed case.
    if (!parseOptions(options)) {
        report.Case("arguments", [&] { report.Check(false, "usage: p11_host <module> <folder> --wait-for-pipe|--self-start <relay>"); });
        return report.Finish();
    }

    LogTail moduleLog("tavrin_desktopP11");
    // Skips older lines so that only this run's module log lines are checked later.
    moduleLog.Skip();
    PrepareDesktopChannel(report, options.selfStart, options.relay);

    Host host(report, options);
    report.Case("68 undecorated exports and the function list", [&] { host.CheckExports(); });
    // Without a function list no other case can run.
    if (!host.Loaded()) return report.Finish();
    report.Case("info, slot and session (32-bit CK_ULONG, packed structures)", [&] { host.CheckInfoAndSlot(); });
    report.Case("certificates found through the pipe", [&] { host.FindCertificates(); });
    if (options.selfStart) {
        report.Case("module started Tavrin Desktop and retried", [&] {
            const std::string path = WideToUtf8(InstalledAppPath());
            std::vector<std::string> messages;
            // Each line becomes "[LVL] message" to match the expected texts.
            for (const LogLine& line : moduleLog.TakeNewLines()) messages.push_back("[" + line.level + "] " + line.message);
            const std::vector<std::string> expected = {
                "[WRN] [SendIpcMessage] CreateFile failed with ERROR_FILE_NOT_FOUND (app not running)",
                "[INF] [sendWithSelfStart] Attempt to ensure application is started",
                "[INF] [EnsureAppStarted] App executable found, try launch with executable",
                "[INF] [tryLaunchAppExe] Starting app attempt on path: " + path,
                "[INF] [tryLaunchAppExe] Application started: " + path,
                "[DBG] [sendWithSelfStart] Delay end, retrying",
                "[DBG] [SendIpcMessage] Full response received"};
            // An in-order subsequence match: each expected text must be a prefix of a later
            // message, and other lines are ignored. The report names the first expected text not
            // found.
            size_t next = 0;
            for (const std::string& message : messages) {
                if (next < expected.size() && message.rfind(expected[next], 0) == 0) ++next;
            }
            report.Check(next == expected.size(),
                         "module log shows the self-start in order; missing from: " +
                             (next < expected.size() ? expected[next] : std::string("-")));
        });
    }
    report.Case("sign with every key, verify with the certificate", [&] { host.SignWithEveryKey(); });
    return report.Finish();
}
