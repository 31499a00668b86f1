// Device-management reports against an HTTPS double of the service on loopback, with
// the device simulator's secure store signing: what a receipt sends, when it sends
// nothing, and that no failure of the service reaches or delays the receipt beyond
// the request time-outs. The receipt is played by what the receipt path calls:
// startDeviceReport under the bill's printer guard, waitPrepared, then post (or
// nothing when the eKasa service refused the receipt).
#include "RdmServiceDouble.h"
#include "SimModelFixture.h"
#include "foundation/Base64.h"
#include "foundation/Clock.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>

using namespace modeltest;
namespace bll = orvik::zk7300::bll;
namespace dal = orvik::zk7300::dal;

namespace {

// Verifies an RSA SHA-256 signature with the public key of a PEM certificate.
bool verifies(const std::string& certificatePem, const std::string& text, const std::string& signature) {
    // The BIO reads straight from the caller's string without copying it, so the string has to
    // live until BIO_free.
    BIO* bio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return false;
    // X509_get_pubkey hands out a reference of its own, which is why the key is freed apart from
    // the certificate.
    EVP_PKEY* key = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The chain stops at the first failure, so a missing key or context is never used.
    // EVP_DigestVerify may return a negative value on an error, which would count as true, hence
    // the comparison with 1. The free calls below accept null.
    bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(cert);
    return ok;
}

// The "data" value and the signature of an envelope as posted.
struct Envelope {
    // The data stays the raw text of the body, because the signature covers those exact bytes;
    // parsing it and writing it again could change them.
    std::string data, serialNumber, signature;
};
// Cuts the body at its fixed keys in their fixed order instead of parsing it. A body of another
// shape gives an empty Envelope, so callers check that data is not empty before they go on. The
// signature leaves out the last two characters of the body, the closing quote and brace.
Envelope split(const std::string& body) {
    Envelope e;
    const std::string head = "{\"data\":", serial = ",\"serialNumber\":\"", sig = "\",\"signature\":\"";
    auto s = body.find(serial);
    auto g = body.find(sig);
    if (body.rfind(head, 0) != 0 || s == std::string::npos || g == std::string::npos) return e;
    e.data = body.substr(head.size(), s - head.size());
    e.serialNumber = body.substr(s + serial.size(), g - s - serial.size());
    // The JSON writer escapes "/" (in Base64) as "\/".
    for (char c : body.substr(g + sig.size(), body.size() - g - sig.size() - 2))
        if (c != '\\') e.signature += c;
    return e;
}

class DeviceReportTest : public SimModelTest {
protected:
    DeviceReportTest() : service(ekasatest::fixtures().server.server.get(), ekasatest::fixtures().server.serverKey.get()) {
        service.start();
        const std::string ca = (dir / "rdm-ca.pem").string();
        // The temporary stream closes at the end of the statement, so the certificate is fully
        // written before the configuration names the file.
        std::ofstream(ca) << ekasatest::fixtures().caPem;
        configure([&](AppConfig& c) {
            c.rdm.enabled = true;
            c.rdm.apiUrl = service.apiUrl();
            c.rdm.caBundle = ca;
            // Starts as not reported, so a first report has the customer to send as well as the
            // status.
            c.rdm.customerReported = false;
        });
        fillChdu();
        // Requests that are not about time-outs get room for a TLS handshake on a loaded
        // machine under the sanitizers.
        bll::RdmClient::setTimeoutMs(30000);
    }
    // The time-out is static and outlives the fixture, so it is put back for the tests that run
    // after this one.
    ~DeviceReportTest() override { bll::RdmClient::setTimeoutMs(bll::RdmClient::kTimeoutMs); }
    // The handler gets the store's own certificate, against which the signatures are checked.
    // Without it a report would not count as signed and nothing would be posted.
    std::unique_ptr<OrvikModel> makeSigning() {
        auto model = makeOnSimulator();
        model->currentPrinter()->chduHandler().setSigningCertificate(sim.store().certificatePem());
        return model;
    }
    // One receipt as the receipt path drives the report; false when none was started.
    bool receipt(OrvikModel& model, bool registered = true) {
        // Declared before the report and so released after it: the printer stays guarded from
        // reading the CHDU until the report has been posted or dropped.
        dal::PrinterGuard guard(model.currentPrinter());
        CHDU::Info info = model.readChduInfo();
        auto report = model.startDeviceReport(info);
        // True from here on means only that a report was started; whether it was delivered shows
        // in the service's requests and in customerReported.
        if (!report) return false;
        // The preparation already sends the GET, so that request is seen even when the receipt is
        // refused and post is not called.
        report->waitPrepared();
        if (registered) report->post();
        return true;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const auto& s : service.seen()) out.push_back(s.method + " " + s.path);
        return out;
    }

    rdmdouble::RdmServiceDouble service;
};

using Paths = std::vector<std::string>;
// Kept in the order a complete report sends them, since the tests compare the whole sequence and
// not just which requests came.
const std::string kGet = "GET /api/v1", kStatus = "POST /api/v1/device-status",
                  kCustomer = "POST /api/v1/device-customer";

}  // namespace

TEST_F(DeviceReportTest, FirstReceiptPostsSignedStatusAndCustomerOnceInTwoHours) {
    auto model = makeSigning();
    ASSERT_TRUE(receipt(*model));
    ASSERT_EQ(paths(), (Paths{kGet, kStatus, kCustomer}));
    const std::string storeCert = sim.store().certificatePem();
    auto seen = service.seen();
    // Starts at 1 because the first request is the GET, which carries no envelope.
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(seen[i].path);
        EXPECT_EQ(seen[i].contentType, "application/json");
        Envelope e = split(seen[i].body);
        ASSERT_FALSE(e.data.empty()) << seen[i].body;
        EXPECT_EQ(e.serialNumber, "a0a1a2a3b0b1b2b3c0c1c2c3d0d1d2d3");
        // An RSA signature made with a 2048-bit key has 256 bytes. Base64 turns each started group
        // of three into four characters: 86 groups, 344 characters.
        EXPECT_EQ(e.signature.size(), 344u);
        auto raw = base64Decode(e.signature);
        EXPECT_TRUE(verifies(storeCert, e.data, std::string(raw.begin(), raw.end())))
            << "signed over exactly the data text";
    }
    const std::string status = split(seen[1].body).data;
    // A search with rfind limited to position 0 asks whether the text starts this way. The checks
    // compare text, so they also hold the keys to their alphabetical order and the writer to
    // adding no spaces.
    EXPECT_EQ(status.rfind("{\"certExpiration\":\"", 0), 0u) << status;
    EXPECT_NE(status.find("\"freeCapacity\":524288,\"lastErrorReceiptId\":"), std::string::npos) << status;
    EXPECT_NE(status.find("\"lastReceiptDate\":\"2024-01-31T00:00:00\",\"lastReceiptId\":\"240131000123\""),
              std::string::npos)
        << status;
    const std::string customer = split(seen[2].body).data;
    // The prefix ends at the opening quote of "os", whose value is left open; the check goes on
    // with the street at the end of the text.
    EXPECT_EQ(customer.rfind("{\"city\":\"Bratislava\",\"country\":\"Slovensko\",\"crc\":\"88812345678900001\","
                             "\"ico\":\"12345678\",\"name\":\"Potraviny & syn, s.r.o.\",\"os\":\"",
                             0),
              0u)
        << customer;
    EXPECT_NE(customer.find("\"street\":\"Hlavná 12\"}"), std::string::npos) << customer;
    EXPECT_TRUE(ConfigLocator::get()->rdm.customerReported);

    EXPECT_FALSE(receipt(*model)) << "a second receipt within two hours starts no report";
    // The count is unchanged, so a receipt that is not due does not even send the GET.
    EXPECT_EQ(service.seen().size(), 3u);
}

TEST_F(DeviceReportTest, RefusedStatusSendsNoCustomerAndTheReceiptGoesOn) {
    service.setStatus("/api/v1/device-status", 500);
    auto model = makeSigning();
    ASSERT_TRUE(receipt(*model));
    // The customer goes out only after the status was accepted, so one refusal ends the report. It
    // raises nothing in the receipt, whose only trace of it is the log entry.
    EXPECT_EQ(paths(), (Paths{kGet, kStatus}));
    EXPECT_FALSE(ConfigLocator::get()->rdm.customerReported) << "delivered only on a 2xx answer";
    EXPECT_TRUE(log.contains(0, "HTTP status 500"));
}

TEST_F(DeviceReportTest, RefusedCustomerLeavesTheFlagUnset) {
    service.setStatus("/api/v1/device-customer", 503);
    auto model = makeSigning();
    ASSERT_TRUE(receipt(*model));
    EXPECT_EQ(paths(), (Paths{kGet, kStatus, kCustomer}));
    // The accepted status does not set the flag; it stands for the customer's data alone.
    EXPECT_FALSE(ConfigLocator::get()->rdm.customerReported);
}

TEST_F(DeviceReportTest, AReportTheStoreDoesNotSignIsNeverPosted) {
    auto model = makeOnSimulator();
    // A signature that does not verify with the certificate held counts as none.
    model->currentPrinter()->chduHandler().setSigningCertificate("not the store's certificate");
    ASSERT_TRUE(receipt(*model));
    // The receipt did call post, but a report without a valid signature has nothing to send, so
    // the GET stays the only request.
    EXPECT_EQ(paths(), (Paths{kGet}));
    EXPECT_TRUE(log.contains(0, "did not sign"));
}

TEST_F(DeviceReportTest, ARefusedReceiptDropsItsPreparedReport) {
    auto model = makeSigning();
    ASSERT_TRUE(receipt(*model, false));
    EXPECT_EQ(paths(), (Paths{kGet}));
    // The two hours count from the start of a report, not from its posting, so a dropped one uses
    // up its turn.
    EXPECT_FALSE(receipt(*model)) << "the next comes two hours later";
}

TEST_F(DeviceReportTest, AHangingServiceHoldsTheReceiptNoLongerThanTheTimeOuts) {
    service.setHang("/api/v1/device-status");
    // Time-outs of 8 s: long enough for the reachability probe on a loaded machine,
    // and their sum far below the double's one-minute hang.
    bll::RdmClient::setTimeoutMs(8000);
    // The shorter time-out is set before this point, replacing the 30 seconds from the fixture's
    // constructor.
    auto model = makeSigning();
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(receipt(*model));
    auto took = std::chrono::steady_clock::now() - started;
    // Three requests of 8 seconds make 24, so 45 leaves room for a slow machine and still fails if
    // the receipt waits out the hang of a minute.
    EXPECT_LT(took, std::chrono::seconds(45));
    // The hung request counts as seen although it got no answer, and the customer is not tried
    // after it.
    EXPECT_EQ(paths(), (Paths{kGet, kStatus}));
    EXPECT_FALSE(ConfigLocator::get()->rdm.customerReported);
    service.release();
}

TEST_F(DeviceReportTest, NoAddressOrReportsOffNeverReport) {
    auto model = makeSigning();
    // The configuration changes under a model that already exists, so this also shows that the
    // settings are read at each receipt and not kept from the start.
    configure([](AppConfig& c) { c.rdm.apiUrl.clear(); });
    EXPECT_FALSE(receipt(*model));
    // The address comes back as the reports go off, so each of the two conditions is tested alone.
    configure([&](AppConfig& c) {
        c.rdm.apiUrl = service.apiUrl();
        c.rdm.enabled = false;
    });
    EXPECT_FALSE(receipt(*model));
    EXPECT_TRUE(service.seen().empty());
    configure([](AppConfig& c) { c.rdm.enabled = true; });
    // Had one of the two receipts before counted as a report, this one would fall within its two
    // hours and start nothing.
    EXPECT_TRUE(receipt(*model)) << "the time of the last report did not move meanwhile";
}

TEST_F(DeviceReportTest, ImportReportsTheCashRegisterOnlyWhenDelivered) {
    auto model = makeSigning();
    model->currentPrinter()->chduHandler().setSigningCertificate(sim.store().certificatePem());
    model->importChduData(*auth());
    // The import posts the customer directly, with no GET and no status before it.
    EXPECT_EQ(paths(), (Paths{kCustomer}));
    EXPECT_TRUE(ConfigLocator::get()->rdm.customerReported);

    // Cleared again, as the success above would otherwise hide that the second import delivered
    // nothing.
    configure([](AppConfig& c) { c.rdm.customerReported = false; });
    service.stop();  // unreachable now: not delivered
    model->importChduData(*auth());
    EXPECT_FALSE(ConfigLocator::get()->rdm.customerReported);
}

// The due rule on the model's own clock, with a reporter double.
namespace {

// Counts the starts the model asks for and sends nothing, so the test sees the due rule alone. The
// address is copied out because the source passed in is gone once the call returns.
class CountingReporter final : public bll::DeviceReporter {
public:
    std::unique_ptr<bll::DeviceReport> startReport(bll::DeviceReportSource source) override {
        ++started;
        lastUrl = source.apiUrl;
        // The model gets no report back, yet the start still counts: ten minutes later no new one
        // is asked for.
        return nullptr;
    }
    int started = 0;
    std::string lastUrl;
};

}  // namespace

TEST_F(ModelTest, AReportIsDueTwoHoursAfterTheLastOneStarted) {
    ManualClock manual;
    auto reporter = std::make_shared<CountingReporter>();
    configure([](AppConfig& c) {
        c.printerType = 1;
        c.rdm.enabled = true;
        c.rdm.apiUrl = "https://127.0.0.1:9/api";
    });
    ModelServices services;
    services.clock = &manual;
    services.deviceReporter = reporter;
    // A local copy lets the lambda capture the script by value, without holding on to the fixture.
    auto script = printerScript;
    services.createPrinter = [script](const PrinterConfig*, Clock& clock) {
        return std::make_unique<ScriptedPrinter>(script, &clock);
    };
    auto model = make(std::move(services));
    model->createPrinter();
    // Each wait is added to the ones before: 0, 10, 120 and 121 minutes after the first receipt.
    // At exactly 120 nothing starts, so more than two hours must have passed; at 121 the second
    // report does.
    const struct {
        const char* what;
        std::chrono::minutes after;
        int started;
    } steps[] = {
        {"the first receipt after start", std::chrono::minutes(0), 1},
        {"ten minutes later", std::chrono::minutes(10), 1},
        {"exactly two hours after the first", std::chrono::minutes(110), 1},
        {"a minute past", std::chrono::minutes(1), 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        manual.advance(s.after);
        model->startDeviceReport(CHDU::Info{});
        EXPECT_EQ(reporter->started, s.started);
    }
    EXPECT_EQ(reporter->lastUrl, "https://127.0.0.1:9/api");
}
