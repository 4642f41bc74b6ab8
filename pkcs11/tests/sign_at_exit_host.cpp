// A host that returns from main while another of its threads waits in C_Sign.
// Its exit handlers were registered before the module was loaded, so they run
// after the module's own static destructors: the first one lets the fake Tavrin
// Desktop answer "UserCancelled" only then and waits for C_Sign to return, the
// second finalises. The module must still read its desktop error codes at that
// point: C_Sign returns CKR_FUNCTION_CANCELED, the program exits with 0 and the
// sanitizers have nothing to report.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "exit_host.h"
#include "fake_desktop.h"
#include "loaded_module.h"
#include "test_pki.h"

namespace {

std::atomic<bool> signRequestArrived{false};
std::atomic<bool> mayAnswer{false};
std::atomic<CK_RV> signResult{CKR_GENERAL_ERROR};
std::thread* signer = nullptr;  // never destroyed: it is joined by an exit handler

void answerAndAwaitTheSignature() {
    if (signer == nullptr) return;  // main failed before signing
    mayAnswer = true;
    signer->join();
    if (signResult != CKR_FUNCTION_CANCELED) {
        std::fprintf(stderr, "C_Sign during exit returned 0x%lX\n", static_cast<unsigned long>(signResult.load()));
        std::_Exit(1);
    }
    std::printf("C_Sign during exit returned CKR_FUNCTION_CANCELED\n");
}

bool fail(const char* what, CK_RV rv) {
    std::fprintf(stderr, "%s returned 0x%lX\n", what, static_cast<unsigned long>(rv));
    return false;
}

// Opens a session, finds the objects and starts signing with Alice's key.
bool prepareSigning(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE& session) {
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) return fail("C_Initialize", rv);
    rv = p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return fail("C_OpenSession", rv);
    if (p11test::FindAll(session).size() != 3) return fail("the search", CKR_GENERAL_ERROR);
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    rv = p11->C_SignInit(session, &mechanism, 3);
    if (rv != CKR_OK) return fail("C_SignInit", rv);
    return true;
}

}  // namespace

int main() {
    if (!p11test::UsePrivateTemporaryDirectory()) return 2;
    // Registered before the module is loaded: both run after its static destructors.
    if (std::atexit(p11test::FinalizeAtExit) != 0 || std::atexit(answerAndAwaitTheSignature) != 0) {
        std::fprintf(stderr, "atexit failed\n");
        return 2;
    }

    try {
        const p11test::Pkey alice = p11test::GenerateRsaKey(2048);
        // Never destroyed: it answers after main has returned.
        auto* desktop = new p11test::FakeDesktop();
        desktop->SetHandler([list = p11test::FakeDesktop::CertificateListReply(
                                 {{"alice", p11test::MakeCertificate(alice, "Alice Example", 1), "0A1B"}})](
                                const nlohmann::json& request) {
            if (request.value("command", "") != "SignHash") return list;
            signRequestArrived = true;
            while (!mayAnswer) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return p11test::FakeDesktop::ErrorReply("UserCancelled", "refused while the host exits");
        });
        desktop->Start();

        CK_FUNCTION_LIST_PTR p11 = p11test::P11();
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        if (!prepareSigning(p11, session)) return 1;
        const p11test::Bytes input = p11test::DigestInfo("sha256", p11test::Digest("sha256", p11test::ToBytes("exit")));
        signer = new std::thread([p11, session, input] {
            p11test::Bytes data = input;
            p11test::Bytes signature(256);
            CK_ULONG length = 256;
            signResult = p11->C_Sign(session, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &length);
        });
        while (!signRequestArrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
