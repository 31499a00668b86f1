// RSA-2048 signatures of a SHA-256 digest through RsaKeyPair next to OpenSSL's
// own EVP signing, plus the digest and the channel cipher.
#include "KeepHeap.h"

#include "foundation/Certificates.h"
#include "foundation/OpenSSLv2.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Makes an RSA-2048 key with a self-signed certificate, packs both as PKCS#12 and loads them back
// as an identity. The wrapper and the plain OpenSSL benchmark thus sign with the same key. The
// fixture keeps its own reference to the key and frees it in the destructor.
struct Fixture {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<Pkcs12Identity> identity;

    Fixture() {
        key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        // X.509 versions are numbered from zero, so 2 means v3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_set_pubkey(cert, key);
        // Signing comes last because the signature covers the fields set above.
        X509_sign(cert, key, EVP_sha256());
        PKCS12* p12 = PKCS12_create("p", "bench", key, cert, nullptr, 0, 0, 0, 0, 0);
        unsigned char* der = nullptr;
        // With der null, OpenSSL allocates the output buffer, hence the OPENSSL_free below.
        int n = i2d_PKCS12(p12, &der);
        if (n <= 0) throw std::runtime_error("bench PKCS#12");
        identity = std::make_unique<Pkcs12Identity>(der, n, "p");
        OPENSSL_free(der);
        PKCS12_free(p12);
        X509_free(cert);
    }
    ~Fixture() { EVP_PKEY_free(key); }
};

// Built on first use. The benchmarks call it ahead of their loops, so key generation is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

}  // namespace

static void BM_RsaSign2048_Wrapper(benchmark::State& state) {
    RsaKeyPair pair(*fixture().identity);
    Sha256Digest d = sha256Digest("<ekasa:RegisterReceiptRequest/>");
    for (auto _ : state) benchmark::DoNotOptimize(pair.sign(d.data(), 32));
    state.counters["signatures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RsaSign2048_Wrapper)->Unit(benchmark::kMicrosecond);

static void BM_RsaSign2048_OpenSSL(benchmark::State& state) {
    EVP_PKEY* key = fixture().key;
    Sha256Digest d = sha256Digest("<ekasa:RegisterReceiptRequest/>");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // Naming the digest makes EVP_PKEY_sign expect a finished 32-byte SHA-256 value and wrap it in
    // the PKCS#1 DigestInfo before padding.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    unsigned char sig[512];
    for (auto _ : state) {
        // len goes in as the room in sig and comes back as the length written, 256 bytes for
        // RSA-2048, so it is set anew on each pass.
        size_t len = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &len, d.data(), d.size());
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
    state.counters["signatures/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RsaSign2048_OpenSSL)->Unit(benchmark::kMicrosecond);

static void BM_Sha256Base64(benchmark::State& state) {
    std::string text(4096, 'x');
    for (auto _ : state) benchmark::DoNotOptimize(sha256Base64(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Sha256Base64);

static void BM_AesFrame(benchmark::State& state) {
    // The cipher is constructed before the loop, which keeps drawing the random key and IV out of
    // the figure.
    AesCipher aes(randomKey256(), randomIv128());
    std::vector<uint8_t> frame(1024, 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(aes.encrypt(frame, 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_AesFrame);
