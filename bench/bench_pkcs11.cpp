// C_FindObjectsInit against 10 to 5000 listed certificates (the cost per
// certificate should stay flat), and one C_Sign round trip next to the client
// core's SignHash round trip alone. Tavrin Desktop is an in-process fake that
// answers with prepared texts, so both sides pay the same for the peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_desktop.h"
#include "loaded_module.h"
#include "nolt_client.h"
#include "test_pki.h"

namespace {

using namespace p11test;

// Listings reuse these certificates by index modulo 8, so a listing of 5000 entries still costs
// only 8 RSA-2048 key generations.
constexpr size_t distinctCertificates = 8;

struct Material {
    std::vector<Pkey> keys;
    std::vector<Bytes> certificates;
};

const Material& material() {
    // Built once, on the first call, for the whole process; keys[i] is the key of certificates[i].
    static const Material m = [] {
        Material made;
        for (size_t i = 0; i < distinctCertificates; ++i) {
            made.keys.push_back(GenerateRsaKey(2048));
            made.certificates.push_back(MakeCertificate(made.keys.back(), "Bench " + std::to_string(i), 100 + i));
        }
        return made;
    }();
    return m;
}

FakeDesktop& desktop() {
    // One fake peer for the whole process, shared by every benchmark, each of which replaces its
    // handler.
    static FakeDesktop server;
    server.Start();
    return server;
}

void serveListing(size_t count) {
    // Entry i gets key id "bench-key-i", certificates[i % 8] and, for even i only, a serial: i =
    // 10 gives certificates[2] and "0A10", while i = 3 gives certificates[3] and an empty serial.
    std::vector<ListedCertificate> listed;
    for (size_t i = 0; i < count; ++i) {
        listed.push_back({"bench-key-" + std::to_string(i), material().certificates[i % distinctCertificates],
                          i % 2 == 0 ? "0A" + std::to_string(i) : ""});
    }
    const std::string reply = FakeDesktop::CertificateListReply(listed);
    // The reply text is built once and copied into the handler, so every request, whatever its
    // command, gets the same listing.
    desktop().SetHandler([reply](const nlohmann::json&) { return reply; });
}

void BM_FindObjectsInit(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    serveListing(count);
    // Initialised per run, after the listing of this size is served, so the session lists `count`
    // certificates.
    P11()->C_Initialize(nullptr);
    const CK_SESSION_HANDLE session = OpenSession();
    for (auto _ : state) {
        if (P11()->C_FindObjectsInit(session, nullptr, 0) != CKR_OK) state.SkipWithError("C_FindObjectsInit");
        P11()->C_FindObjectsFinal(session);
    }
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    // Expects one private key per listed certificate, so the count must equal the argument.
    if (FindAll(session, {{CKA_CLASS, &privateKey, sizeof privateKey}}).size() != count) {
        state.SkipWithError("not every certificate was listed");
    }
    P11()->C_Finalize(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    // The rate flag divides count times iterations by the time, and kInvert turns that into time
    // per certificate, which should stay flat from 10 to 5000.
    state.counters["per_certificate"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindObjectsInit)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// "SignHash" answered with one prepared, valid signature.
struct SigningSetup {
    Bytes digest = Digest("sha256", ToBytes("bench"));
    Bytes digestInfo = DigestInfo("sha256", digest);
    // Made once with keys[0], which matches certificates[0], so every SignHash reply carries this
    // same valid signature.
    Bytes signature = SignDigestInfo(material().keys[0], digestInfo);
    SigningSetup() {
        serveListing(1);
        const std::string listing = FakeDesktop::CertificateListReply({{"bench-key-0", material().certificates[0], ""}});
        const std::string signed_ = FakeDesktop::SignatureReply("bench-key-0", signature);
        desktop().SetHandler([listing, signed_](const nlohmann::json& request) {
            // Any request that is not SignHash gets the one-certificate listing.
            return request.value("command", "") == "SignHash" ? signed_ : listing;
        });
    }
};

void BM_SignRoundTripModule(benchmark::State& state) {
    SigningSetup setup;
    P11()->C_Initialize(nullptr);
    const CK_SESSION_HANDLE session = OpenSession();
    // Lists the objects first, so the key handle used below exists in the session.
    FindAll(session);
    for (auto _ : state) {
        // 256 bytes is the length of an RSA-2048 signature, 2048 bits divided by 8.
        const SignOutcome outcome = SignOnce(session, 3, setup.digestInfo, 256);
        if (outcome.signRv != CKR_OK) state.SkipWithError("C_Sign failed");
    }
    P11()->C_Finalize(nullptr);
}
BENCHMARK(BM_SignRoundTripModule)->Unit(benchmark::kMicrosecond);

void BM_SignRoundTripClientCore(benchmark::State& state) {
    SigningSetup setup;
    for (auto _ : state) {
        SignHashResponse response;
        // Sends the bare digest, not the DigestInfo, and never calls C_Initialize.
        if (NoltNativeClient::SignHash("bench-key-0", "", "sha256", setup.digest, &response) != BRM_STATUS_SUCCESS) {
            state.SkipWithError("SignHash failed");
        }
        benchmark::DoNotOptimize(response.signature.data());
    }
}
BENCHMARK(BM_SignRoundTripClientCore)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/tavrin-p11-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    setenv("TMPDIR", pattern, 1);  // the module's log lands here
    // /dev/null is not a directory, so no path under it can exist.
    setenv("TAVRIN_STANDIN_DIR", "/dev/null/no-standin", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code form reports a failure instead of throwing at exit.
    std::filesystem::remove_all(pattern, ignored);
    return 0;
}
