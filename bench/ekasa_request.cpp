// Receipt requests built and signed per second (body, PKP/OKP, canonical form,
// XML signature) for 1, 50 and 500 items, next to the floor that no request can
// beat: the two RSA-2048 signatures (PKP and SignatureValue) measured in the same run.
#include "KeepHeap.h"

#include "config/Configuration.h"
#include "ekasa/Client.h"
#include "ekasa/Identifiers.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/OpenSSLv2.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Goes into both the certificate's OU and the CashRegisterCode of the identity XML, so the two
// agree.
constexpr const char* kCode = "88812345678900001";

std::string identityXml() {
    return std::string("<IdentityData><Dic>2020123456</Dic><Ico>12345678</Ico><IcDph>SK2020123456</IcDph>"
                       "<CorporateBodyFullName>Bench s.r.o.</CorporateBodyFullName><OrganizationUnit>"
                       "<CashRegisterCode>") + kCode + "</CashRegisterCode><CashRegisterType>STANDARD</CashRegisterType>"
                       "</OrganizationUnit><PhysicalAddress><Country>SK</Country><Municipality>Bratislava</Municipality>"
                       "<StreetName>Hlavná</StreetName></PhysicalAddress></IdentityData>";
}

// Holds what a signed request needs: a certificate with its private key, and a client that has
// been given its identity. The constructor also writes the VAT rates and CHDU details into the
// configuration, so calling fixture() changes state outside this object.
struct Fixture {
    std::unique_ptr<Pkcs12Identity> certificate;
    EKasa::Client client;

    Fixture() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(kCode), -1, -1, 0);
        // The issuer is copied from the subject, so this must follow both name entries; the
        // certificate is then self-signed.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        // The signature covers the fields set above, so a change to the certificate belongs before
        // this call.
        X509_sign(cert, key, EVP_sha256());
        PKCS12* p12 = PKCS12_create("p", "bench", key, cert, nullptr, 0, 0, 0, 0, 0);
        unsigned char* der = nullptr;
        const int n = i2d_PKCS12(p12, &der);
        if (n <= 0) throw std::runtime_error("bench PKCS#12");
        certificate = std::make_unique<Pkcs12Identity>(der, n, "p");
        OPENSSL_free(der);
        PKCS12_free(p12);
        X509_free(cert);
        // The identity was loaded from the DER bytes, so the local key is no longer needed.
        EVP_PKEY_free(key);

        ConfigLocator::update([](AppConfig& c) {
            c.vatRates = {23, 19, 0, 5, 20, 10, 0};
            c.dph_2025 = 45658;
            c.chduId = "CHDU7301";
            c.chduInfo = "1.3.4";
        });
        client.setIdentity(EKasa::parseIdentity(identityXml()));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Builds a receipt whose lines differ in name, quantity, price and VAT rate. Even lines use index
// 0 with code 1NNN, odd lines index 1 with 2NNN.
EKasa::ReceiptData receipt(int items) {
    using namespace EKasa;
    ReceiptDataBuilder b;
    b.setReceiptType(PD).setReceiptNumber(42).setCreateDate(formatEkasaDate(ClockLocator::get()));
    double total = 0;
    for (int i = 0; i < items; ++i) {
        ReceiptItemBuilder item;
        const bool basic = i % 2 == 0;
        // The ampersand has to be escaped in XML, and the accented letter takes more than one byte
        // in UTF-8, so the text is not plain ASCII copying.
        item.setName("Tovar č. " + std::to_string(i) + " & spol.").setItemType(K).setQuantity(1 + i % 3)
            .setPrice(1.25 * (1 + i % 7)).setVatRateIndex(basic ? 0 : 1).setItemCode(basic ? "1NNN" : "2NNN");
        // Adds the same figure that setPrice received; quantity is not a factor. Three items give
        // 1.25 + 2.50 + 3.75 = 7.50.
        total += 1.25 * (1 + i % 7);
        b.addItem(item.build());
    }
    b.setAmount(total);
    return completeReceipt(b);
}

}  // namespace

// One pass makes two signatures, the number one request needs, so its requests/s compares directly
// with the counter of the full request benchmark. Both digests are computed before the loop.
static void BM_TwoRsaSignatures(benchmark::State& state) {
    RsaKeyPair pair(*fixture().certificate);
    const Sha256Digest a = sha256Digest("2020123456|88812345678900001|PD|42|2025-01-01T10:00:00+01:00|12.50");
    const Sha256Digest b = sha256Digest("<ds:SignedInfo/>");
    for (auto _ : state) {
        benchmark::DoNotOptimize(pair.sign(a.data(), 32));
        benchmark::DoNotOptimize(pair.sign(b.data(), 32));
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TwoRsaSignatures)->Unit(benchmark::kMicrosecond);

static void BM_ReceiptRequestBuiltAndSigned(benchmark::State& state) {
    Fixture& f = fixture();
    // The receipt is completed once, outside the loop, so the cost of the builders is not in the
    // figure. fixture() runs first, which puts the configuration in place before completeReceipt
    // is called.
    const EKasa::ReceiptData r = receipt(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(f.client.registerReceipt(r, *f.certificate));
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReceiptRequestBuiltAndSigned)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

static void BM_CanonicalBody(benchmark::State& state) {
    Fixture& f = fixture();
    // Building and signing happen once, untimed; the loop measures canonicalization alone. request
    // must stay alive through the loop, since the body node is reached through it.
    auto request = f.client.registerReceipt(receipt(static_cast<int>(state.range(0))), *f.certificate);
    for (auto _ : state) benchmark::DoNotOptimize(EKasa::canonicalize(request->body()->bodyNode));
}
BENCHMARK(BM_CanonicalBody)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);
