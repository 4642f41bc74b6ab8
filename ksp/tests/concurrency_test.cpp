// Sixteen threads open one key name, export its public key and sign at the same
// time through the one provider context; every signature verifies and the key
// ends with one complete blob.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ksp_test_support.h"
#include "nolt_client.h"
#include "standin_process.h"
#include "test_pki.h"

namespace ksptest {
namespace {

constexpr int threadCount = 16;
// The key whose certificate is looked up below; the checks that follow expect it to be 3072 bits.
const char keyId[] = "demo-rsa3072";

struct ThreadOutcome {
    std::string problem;
    Bytes blob;
};

// Returns an empty problem on success. Any failure returns at once with a text naming the step,
// and that thread's handles are not freed.
ThreadOutcome openExportAndSign(int thread, const Bytes& certificate) {
    ThreadOutcome outcome;
    KspHandleValue provider = 0;
    KspHandleValue key = 0;
    if (KeyStorage::OpenProvider(&provider) != ERROR_SUCCESS) return {"OpenProvider", {}};
    if (KeyStorage::OpenKey(provider, &key, U16(keyId).c_str()) != ERROR_SUCCESS) return {"OpenKey", {}};
    uint32_t length = 0;
    DWORD size = 0;
    // Before this thread's export: 2048 while no thread has fetched the public key yet.
    if (KeyStorage::GetKeyProperty(key, u"Length", reinterpret_cast<uint8_t*>(&length), 4, &size) != ERROR_SUCCESS ||
        (length != 2048 && length != 3072)) {
        return {"Length read before the export " + std::to_string(length), {}};
    }
    SECURITY_STATUS status = 0;
    outcome.blob = ExportBlob(key, status);
    if (status != ERROR_SUCCESS) return {"export failed: " + std::to_string(status), {}};
    // After it the key's public key is known: the real size.
    if (KeyStorage::GetKeyProperty(key, u"Length", reinterpret_cast<uint8_t*>(&length), 4, &size) != ERROR_SUCCESS ||
        length != 3072) {
        return {"Length read after the export " + std::to_string(length), {}};
    }

    const Bytes digest = p11test::Digest("sha256", p11test::ToBytes("thread " + std::to_string(thread)));
    const Bytes digestInfo = p11test::DigestInfo("sha256", digest);
    // Even threads pass the algorithm with a bare digest; odd threads pass a null algorithm with a
    // DigestInfo, which drives the recovery path in KspUtil::SignHash. Both sign the same digest,
    // so one verification serves both.
    const Pkcs1PaddingInfo padding{thread % 2 == 0 ? u"SHA256" : nullptr};
    const Bytes& hash = thread % 2 == 0 ? digest : digestInfo;
    // 3072 bits / 8 = 384 bytes, exactly the size expected back in size.
    Bytes signature(384);
    status = KeyStorage::SignHash(key, &padding, hash.data(), static_cast<DWORD>(hash.size()), signature.data(),
                                  static_cast<DWORD>(signature.size()), &size, KSP_PAD_PKCS1);
    if (status != ERROR_SUCCESS || size != 384) return {"signing failed: " + std::to_string(status), {}};
    if (!p11test::VerifyWithCertificate(certificate, "sha256", digest, signature)) return {"signature does not verify", {}};
    if (KeyStorage::FreeKey(key) != ERROR_SUCCESS || KeyStorage::FreeProvider(provider) != ERROR_SUCCESS) {
        return {"freeing the handles", {}};
    }
    return outcome;
}

TEST(Concurrency, SixteenThreadsOpenExportAndSignOneKey) {
    p11test::StandinProcess standin(p11test::MakeTempDir("ksp-concurrency"));
    standin.Start();
    ListCertificatesResponse listed;
    ASSERT_EQ(NoltNativeClient::ListCertificates(&listed), BRM_STATUS_SUCCESS);
    Bytes certificate;
    for (const NoltCertificate& entry : listed.certificates) {
        if (entry.keyId == keyId) certificate = entry.content;
    }
    ASSERT_FALSE(certificate.empty());
    const size_t keyObjectsBefore = KspContext::Instance().KeyCount();

    std::mutex mutex;
    std::condition_variable startSignal;
    bool started = false;
    std::vector<ThreadOutcome> outcomes(threadCount);
    std::vector<std::thread> threads;
    // Each thread waits on startSignal before its work, so all sixteen begin together once started
    // is set.
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                startSignal.wait(lock, [&] { return started; });
            }
            outcomes[i] = openExportAndSign(i, certificate);
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    startSignal.notify_all();
    for (std::thread& thread : threads) thread.join();

    for (int i = 0; i < threadCount; ++i) EXPECT_EQ(outcomes[i].problem, "") << "thread " << i;
    // All sixteen opens of one name together add a single key object.
    EXPECT_EQ(KspContext::Instance().KeyCount(), keyObjectsBefore + 1);
    // One complete blob in the key, the one every thread received.
    const KspHandleValue key = OpenKey(U16(keyId));
    const PublicKeyInfo cached = KspContext::Instance().KeyOf(key)->PublicKey();
    ASSERT_TRUE(cached.loaded);
    EXPECT_EQ(cached.keyBits, 3072u);
    // The 24-byte header, then the certificate's exponent, then the 384-byte modulus.
    EXPECT_EQ(cached.blob.size(), 24u + p11test::PartsOf(certificate).publicExponent.size() + 384u);
    // Whichever thread fetched first, every thread received that same blob.
    for (const ThreadOutcome& outcome : outcomes) EXPECT_EQ(outcome.blob, cached.blob);
}

}  // namespace
}  // namespace ksptest
