// A host that finalises the module from an exit handler, as applications do that
// clean up with atexit(). The handler is registered before the host's first call
// that reaches the token, so it runs after everything the module registers for
// exit later. The host opens sessions, fills the registry from the fake Tavrin
// Desktop, leaves a search and a signing operation open and returns from main.
// The module's state must still be whole when the handler's C_Finalize runs:
// the program then exits with 0 and the sanitizers have nothing to report.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "exit_host.h"
#include "fake_desktop.h"
#include "loaded_module.h"
#include "test_pki.h"

namespace {

constexpr int sessionCount = 50;

bool fail(const char* what, CK_RV rv) {
    std::fprintf(stderr, "%s returned 0x%lX\n", what, static_cast<unsigned long>(rv));
    return false;
}

// Everything the host does with the module before it returns from main.
bool useTheModule(CK_FUNCTION_LIST_PTR p11) {
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) return fail("C_Initialize", rv);
    CK_SESSION_HANDLE last = CK_INVALID_HANDLE;
    for (int i = 0; i < sessionCount; ++i) {
        rv = p11->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &last);
        if (rv != CKR_OK) return fail("C_OpenSession", rv);
    }
    // Every session searches once, so the registry is filled; the last search stays open.
    for (CK_SESSION_HANDLE session = 1; session <= last; ++session) {
        rv = p11->C_FindObjectsInit(session, nullptr, 0);
        if (rv != CKR_OK) return fail("C_FindObjectsInit", rv);
        if (session == last) break;
        rv = p11->C_FindObjectsFinal(session);
        if (rv != CKR_OK) return fail("C_FindObjectsFinal", rv);
    }
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    rv = p11->C_FindObjects(last, found, 8, &count);
    if (rv != CKR_OK) return fail("C_FindObjects", rv);
    if (count != 6) {
        std::fprintf(stderr, "the search found %lu objects instead of 6\n", static_cast<unsigned long>(count));
        return false;
    }
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    rv = p11->C_SignInit(last, &mechanism, 3);
    if (rv != CKR_OK) return fail("C_SignInit", rv);
    return true;
}

}  // namespace

int main() {
    if (!p11test::UsePrivateTemporaryDirectory()) return 2;

    try {
        const p11test::Pkey alice = p11test::GenerateRsaKey(2048);
        const p11test::Pkey bob = p11test::GenerateRsaKey(2048);
        p11test::FakeDesktop desktop;
        desktop.SetHandler([list = p11test::FakeDesktop::CertificateListReply(
                                {{"alice", p11test::MakeCertificate(alice, "Alice Example", 1), "0A1B"},
                                 {"bob", p11test::MakeCertificate(bob, "Bob Example", 2), ""}})](
                               const nlohmann::json&) { return list; });
        desktop.Start();

        // Loads the module and reads its function list; nothing of the token is touched yet.
        CK_FUNCTION_LIST_PTR p11 = p11test::P11();
        if (std::atexit(p11test::FinalizeAtExit) != 0) {
            std::fprintf(stderr, "atexit failed\n");
            return 2;
        }
        if (!useTheModule(p11)) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
