/*
 * Makes on the spot the keys, certificates, DigestInfo blocks, digests and RSA PKCS#1 v1.5
 * signatures that the module tests check against, and reads a certificate back into the DER fields
 * the module answers with. Keys travel as Pkey, a shared_ptr whose PkeyDeleter frees the EVP_PKEY
 * when the last copy goes; everything else travels as Bytes. A signing check chains Digest,
 * DigestInfo and SignDigestInfo, and VerifyWithCertificate checks the result against the same bare
 * digest. OpenSSL failures become std::runtime_error through require; VerifyWithCertificate
 * answers false instead for an unreadable certificate or key.
 */
#include "test_pki.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace p11test {
namespace {

struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Every OpenSSL failure reaches the test as a runtime_error whose message starts with "OpenSSL: ".
void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

// Looks the digest up by OpenSSL's own name ("sha256", "md5" and so on), so an unknown name throws
// rather than giving null.
const EVP_MD* mdByName(const std::string& hashName) {
    const EVP_MD* md = EVP_get_digestbyname(hashName.c_str());
    require(md != nullptr, "unknown digest");
    return md;
}

}  // namespace

Pkey GenerateRsaKey(int bits) {
    Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
    require(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1, "key bits");
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_keygen(ctx.get(), &key) == 1, "keygen");
    return Pkey(key, PkeyDeleter());
}

Pkey GenerateEcKey() {
    Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
    // The curve is fixed to P-256, so every EC key has the same size.
    require(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), NID_X9_62_prime256v1) == 1, "curve");
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_keygen(ctx.get(), &key) == 1, "keygen");
    return Pkey(key, PkeyDeleter());
}

Bytes MakeCertificate(const Pkey& key, const std::string& commonName, long serial) {
    std::unique_ptr<X509, X509Deleter> cert(X509_new());
    require(cert != nullptr, "X509_new");
    // The value 2 selects X.509 version 3; the validity runs from now for 365 days.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* organisation = reinterpret_cast<const unsigned char*>("Module Tests");
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organisation, -1, -1, 0);
    if (!commonName.empty()) {
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    }
    // Issuer equals subject, and the key signs its own certificate with SHA-256, which makes it
    // self-signed.
    X509_set_issuer_name(cert.get(), name);
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
    // The first call only measures; the second call moves `out` forward, so it writes through a
    // copy of the data pointer.
    const int length = i2d_X509(cert.get(), nullptr);
    require(length > 0, "i2d_X509");
    Bytes der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(cert.get(), &out);
    return der;
}

Bytes DigestInfo(const std::string& hashName, const Bytes& digest) {
    // AlgorithmIdentifier contents: the OID element, then a NULL parameter.
    static const struct {
        const char* name;
        Bytes oid;
    } algorithms[] = {
        {"md5", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}},
        {"sha1", {0x2B, 0x0E, 0x03, 0x02, 0x1A}},
        {"sha224", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}},
        {"sha256", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}},
        {"sha384", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}},
        {"sha512", {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}},
    };
    for (const auto& algorithm : algorithms) {
        if (hashName != algorithm.name) continue;
        // Every length is one short-form byte, which the listed hashes fit. For sha256: the 9 OID
        // bytes give algorithmId 30 0D 06 09 … 05 00 (15 bytes), the octets are 04 20 and the
        // digest (34 bytes), and the outer element is 30 31, 51 bytes in all.
        Bytes algorithmId = {0x30, static_cast<uint8_t>(algorithm.oid.size() + 4), 0x06,
                             static_cast<uint8_t>(algorithm.oid.size())};
        algorithmId.insert(algorithmId.end(), algorithm.oid.begin(), algorithm.oid.end());
        algorithmId.insert(algorithmId.end(), {0x05, 0x00});
        Bytes octets = {0x04, static_cast<uint8_t>(digest.size())};
        octets.insert(octets.end(), digest.begin(), digest.end());
        Bytes out = {0x30, static_cast<uint8_t>(algorithmId.size() + octets.size())};
        out.insert(out.end(), algorithmId.begin(), algorithmId.end());
        out.insert(out.end(), octets.begin(), octets.end());
        return out;
    }
    // No hash name matched, so no DigestInfo can be built.
    throw std::invalid_argument("unknown hash " + hashName);
}

Bytes Digest(const std::string& hashName, const Bytes& data) {
    // The buffer starts at the largest digest size and shrinks to what was written, 32 bytes for
    // sha256.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    require(EVP_Digest(data.data(), data.size(), out.data(), &length, mdByName(hashName), nullptr) == 1, "digest");
    out.resize(length);
    return out;
}

Bytes SignDigestInfo(const Pkey& key, const Bytes& digestInfo) {
    Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    require(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "sign init");
    // No signature digest is set, so OpenSSL pads the DigestInfo bytes with type-1 padding and
    // signs them unchanged. The first EVP_PKEY_sign call only reports the largest signature size.
    require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "padding");
    size_t length = 0;
    require(EVP_PKEY_sign(ctx.get(), nullptr, &length, digestInfo.data(), digestInfo.size()) == 1, "sign size");
    Bytes signature(length);
    require(EVP_PKEY_sign(ctx.get(), signature.data(), &length, digestInfo.data(), digestInfo.size()) == 1, "sign");
    signature.resize(length);
    return signature;
}

// Reports every parse or setup failure as false; an unknown hash name still throws from mdByName.
bool VerifyWithCertificate(const Bytes& certificateDer, const std::string& hashName, const Bytes& digest,
                           const Bytes& signature) {
    const unsigned char* in = certificateDer.data();
    std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    if (!cert) return false;
    Pkey key(X509_get_pubkey(cert.get()), PkeyDeleter());
    if (!key) return false;
    Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return false;
    // With the digest set, OpenSSL wraps `digest` into its DigestInfo itself, so the caller passes
    // the bare hash, not DigestInfo output.
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), mdByName(hashName)) != 1) return false;
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

CertificateParts PartsOf(const Bytes& certificateDer) {
    const unsigned char* in = certificateDer.data();
    std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    require(cert != nullptr, "d2i_X509");
    // Measures with a null output first, then writes into a buffer of exactly that length.
    auto encode = [](auto* object, auto i2d) {
        const int length = i2d(object, nullptr);
        require(length > 0, "i2d");
        Bytes out(static_cast<size_t>(length));
        unsigned char* p = out.data();
        i2d(object, &p);
        return out;
    };
    CertificateParts parts;
    parts.subject = encode(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    parts.issuer = encode(X509_get_issuer_name(cert.get()), i2d_X509_NAME);
    parts.serialNumber = encode(X509_get0_serialNumber(cert.get()), i2d_ASN1_INTEGER);
    Pkey key(X509_get_pubkey(cert.get()), PkeyDeleter());
    // Only RSA keys fill modulus and exponent; for an EC certificate both stay empty.
    if (key && EVP_PKEY_base_id(key.get()) == EVP_PKEY_RSA) {
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
        require(n != nullptr && e != nullptr, "RSA parameters");
        parts.modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
        BN_bn2bin(n, parts.modulus.data());
        parts.publicExponent.resize(static_cast<size_t>(BN_num_bytes(e)));
        BN_bn2bin(e, parts.publicExponent.data());
        BN_free(n);
        BN_free(e);
    }
    return parts;
}

std::string Base64(const Bytes& bytes) {
    // EVP_EncodeBlock writes a NUL after the text, hence the extra byte. For 5 input bytes: 4 * 2
    // + 1 = 9 bytes, cut back to the 8 characters it reports.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

Bytes FromBase64(const std::string& text) {
    // EVP_DecodeBlock counts padding as decoded zero bytes and fails (negative result) when the
    // length is not a multiple of four. "QQ==" decodes to 3 bytes, minus 2 '=' signs, leaving 1.
    Bytes out(3 * (text.size() / 4) + 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    require(length >= 0, "base64");
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

// One byte per char, with no character conversion.
Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace p11test
