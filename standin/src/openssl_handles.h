// Owning handles for the OpenSSL objects the stand-in uses, and the text of
// the last OpenSSL error for log lines and error replies.
#pragma once

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace standin {

struct BioFree { void operator()(BIO* bio) const { BIO_free_all(bio); } };
struct BignumFree { void operator()(BIGNUM* bn) const { BN_free(bn); } };
struct PkeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); } };
struct X509Free { void operator()(X509* cert) const { X509_free(cert); } };
struct X509ExtensionFree { void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); } };

using BioPtr = std::unique_ptr<BIO, BioFree>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, X509ExtensionFree>;

// Drains OpenSSL's error queue of this thread into one line of text.
std::string TakeOpenSslErrors();

}  // namespace standin
