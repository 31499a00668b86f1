/*
 * Drives an HTTP client against servers that run inside the test program: an HTTPS peer with
 * canned routes, a plain HTTP server and a socket that plays scripted answers. The fixture makes
 * the certificates once per suite and a fresh peer per test, and hands out clients that trust the
 * suite's CA. Handlers run on server threads, so what they record is read through a mutex or an
 * atomic. The tests pin how answers and transport failures become result pairs, when a connection
 * or CA store is reused, which redirects are followed, and how dates and tags are converted.
 */
#include "support/ScopedTz.h"
#include "foundation/CodePage.h"
#include "foundation/HttpClient.h"

#include "HttpsPeer.h"
#include "support/RefusedPort.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// The 500 route sends this, and post must return it byte for byte: still UTF-8 and with its
// markup, unlike the 499 body, which loses its tags.
const char* const kSoapFault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
    "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault><soap:Reason>"
    "<soap:Text xml:lang=\"sk\">Chybný podpis</soap:Text></soap:Reason></soap:Fault></soap:Body>"
    "</soap:Envelope>";

class HttpClientTest : public ::testing::Test {
protected:
    // The keys and certificates are made once and shared by the tests of this suite; ca.pem holds
    // the CA certificate that client() trusts.
    static void SetUpTestSuite() {
        pki_ = new ServerPki(makeServerPki());
        dir_ = new TempDir();
        writeFile(*dir_ / "ca.pem", certificatePem(pki_->ca.get()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete pki_;
        dir_ = nullptr;
        pki_ = nullptr;
    }

    // A new peer per test gives it its own port and fresh routes. Handlers capture this, so the
    // fixture must outlive the server's threads.
    void SetUp() override {
        peer_ = std::make_unique<HttpsPeer>(pki_->server.get(), pki_->serverKey.get());
        auto& s = peer_->server();
        // The body goes back unchanged, so a test can compare bytes. The fixed Date lets the tests
        // expect an exact local time.
        s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(seenMutex_);
            contentType_ = req.get_header_value("Content-Type");
            res.set_header("Date", "Wed, 15 Jan 2025 10:20:30 GMT");
            res.set_content(req.body, "application/soap+xml; charset=utf-8");
        });
        // Builds a handler for a fixed status and body. Both are captured by value because the
        // parameters end when this call returns, long before the handler runs.
        auto status = [](int code, std::string body) {
            return [code, body](const httplib::Request&, httplib::Response& res) {
                res.status = code;
                res.set_content(body, "text/html; charset=utf-8");
            };
        };
        s.Post("/499", status(499, "<html><body><h1>Rejected</h1>Try later</body></html>"));
        s.Post("/500", status(500, kSoapFault));
        s.Post("/400", status(400, "<html>Bad request</html>"));
        s.Post("/404", status(404, "<html>Not here</html>"));
        s.Get("/404", status(404, "<html>Stránka nenájdená</html>"));
        s.Get("/503", status(503, "Služba nedostupná"));
        s.Get("/ok", status(200, "fine"));
        // The redirect status is httplib's default, 302, which the POST test expects to see
        // itself.
        auto redirect = [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/target");
        };
        s.Post("/moved", redirect);
        s.Get("/moved", redirect);
        s.Post("/target", [this](const httplib::Request&, httplib::Response& res) {
            ++targetHits_;
            res.set_content("target", "text/plain");
        });
        s.Get("/target", [this](const httplib::Request&, httplib::Response& res) {
            ++targetHits_;
            res.set_content("target", "text/plain");
        });
        // Blocks a server thread until the peer is released or its 20 s bound passes. The peer's
        // destructor releases first, so tearing down does not wait for the bound.
        auto slow = [this](const httplib::Request&, httplib::Response& res) {
            peer_->holdUntilReleased();
            res.set_content("late", "text/plain");
        };
        s.Post("/slow", slow);
        s.Get("/slow", slow);
        s.Options("/slow", slow);
        s.Options("/probe", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Date", req.get_header_value("X-Test-Date").empty() ? "Wed, 15 Jan 2025 10:20:30 GMT"
                                                                              : req.get_header_value("X-Test-Date"));
        });
        // A summer date: the same clock time in GMT must come out with a +02:00 offset where the
        // January one gets +01:00.
        s.Options("/probe-july", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Date", "Tue, 15 Jul 2025 10:20:30 GMT");
        });
        s.Options("/no-date", [](const httplib::Request&, httplib::Response&) {});
        s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>info</html>", "text/html");
        });
        // A chunked answer carries no Content-Length, which is what the HEAD test needs to see a
        // length of -1. The sink ends at once, so the body is empty.
        s.Get("/page-unsized", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
        });
        // The client's port: one per connection.
        auto port = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        };
        s.Get("/port", port);
        s.Post("/port", port);
        // Carries a Date although the status is an error, so a probe without a date here shows
        // that the status alone made the client drop it.
        s.Options("/refused", [](const httplib::Request&, httplib::Response& res) {
            res.status = 405;
            res.set_header("Date", "Wed, 15 Jan 2025 10:20:30 GMT");
        });
        peer_->start();
    }
    // The server's threads end before the members their handlers write.
    void TearDown() override { peer_.reset(); }

    // The flag picks the Content-Type of a post: application/soap+xml when true, application/json
    // when false. The peer must be running already if the caller also uses url(), as the port is
    // known only after start().
    std::unique_ptr<HttpClient> client(bool soap = true) {
        auto c = std::make_unique<HttpClient>(soap);
        c->setCaBundle((*dir_ / "ca.pem").string());
        // The 2 s default is too short for a TLS handshake with a sanitized peer on a
        // loaded machine; tests of the time-out itself set their own.
        c->setTimeout(60000);
        return c;
    }

    std::string url(const std::string& path) const { return peer_->url(path); }

    static ServerPki* pki_;
    static TempDir* dir_;
    // Declared before the mutex, the string and the counter, so plain member destruction would end
    // those first while handlers could still use them. The reset in TearDown stops the server in
    // time.
    std::unique_ptr<HttpsPeer> peer_;
    // The Content-Type of the last /echo request, written on the server's thread.
    std::string contentType() {
        std::lock_guard<std::mutex> lock(seenMutex_);
        return contentType_;
    }
    std::mutex seenMutex_;
    std::string contentType_;
    // Counts how often /target was reached by POST or GET. Server threads raise it while the test
    // thread reads it, hence the atomic.
    std::atomic<int> targetHits_{0};
};

ServerPki* HttpClientTest::pki_ = nullptr;
TempDir* HttpClientTest::dir_ = nullptr;

// A zeroed tm is how a probe says it has no date. It cannot be mistaken for a real one, because
// tm_mday starts at 1.
bool isZero(const std::tm& tm) {
    return tm.tm_sec == 0 && tm.tm_min == 0 && tm.tm_hour == 0 && tm.tm_mday == 0 && tm.tm_mon == 0 &&
           tm.tm_year == 0 && tm.tm_wday == 0 && tm.tm_yday == 0 && tm.tm_isdst == 0;
}

using testsupport::RefusedPort;
using testsupport::ScopedTz;

}  // namespace

// For post, a first value of 0 means success and the second is the answer's body. The accented
// letters check that UTF-8 passes both ways without conversion.
TEST_F(HttpClientTest, PostDeliversBodyWithContentType) {
    const std::string envelope = "<soap:Envelope>účtenka ľščťžýáíé</soap:Envelope>";
    auto soap = client(true);
    EXPECT_EQ(soap->post(url("/echo"), envelope), HttpResult(0, envelope));
    EXPECT_EQ(contentType(), "application/soap+xml");

    auto json = client(false);
    std::istringstream stream("{\"a\":1}");
    stream.get();  // the whole stream is posted from its beginning
    EXPECT_EQ(json->post(url("/echo"), stream), HttpResult(0, "{\"a\":1}"));
    EXPECT_EQ(contentType(), "application/json");

    // The address may also be given in UTF-16; this call must reach the same route as the narrow
    // one.
    std::istringstream again("x");
    EXPECT_EQ(json->post(std::u16string(u"") + utf8ToUtf16(url("/echo")), again), HttpResult(0, "x"));
}

TEST_F(HttpClientTest, PostMapsErrorStatuses) {
    struct Case { const char* path; HttpResult expected; };
    // Only the 499 row loses its tags: the h1 closes directly before the next text, so "Rejected"
    // and "Try later" join without a space. The other rows keep their markup.
    const Case cases[] = {
        {"/499", {499, "RejectedTry later"}},
        {"/500", {500, kSoapFault}},
        {"/400", {400, "<html>Bad request</html>"}},
        {"/404", {404, "<html>Not here</html>"}},
    };
    auto c = client();
    for (const auto& tc : cases) EXPECT_EQ(c->post(url(tc.path), "<x/>"), tc.expected) << tc.path;
}

// A signed document must reach only the address it was posted to.
TEST_F(HttpClientTest, PostFollowsNoRedirect) {
    auto c = client();
    HttpResult r = c->post(url("/moved"), "<x/>");
    // The redirect itself is the result, and the counter proves that no second request was sent to
    // /target.
    EXPECT_EQ(r.first, 302);
    EXPECT_EQ(targetHits_.load(), 0);

    // GET follows.
    EXPECT_EQ(c->get(url("/moved")), HttpResult(200, "Http error"));
    EXPECT_EQ(targetHits_.load(), 1);
}

// A 200 answer gives the fixed text "Http error" in place of the page's body, while an error
// status gives its own body, turned from UTF-8 into Cp1250. Callers must therefore look at the
// status first.
TEST_F(HttpClientTest, GetMapsStatuses) {
    auto c = client(false);
    EXPECT_EQ(c->get(url("/ok")), HttpResult(200, "Http error"));
    EXPECT_EQ(c->get(url("/404")), HttpResult(404, utf8ToCp1250("<html>Stránka nenájdená</html>")));
    EXPECT_EQ(c->get(url("/503")), HttpResult(503, utf8ToCp1250("Služba nedostupná")));
    EXPECT_EQ(c->get(url("/nothing-here")).first, 404);
}

// Each call marks a missing answer in its own way. Post gives 200 with a text, since its success
// is 0; get gives 400 with "client error", since 200 is a real status there; options gives code 0
// and a zeroed date.
TEST_F(HttpClientTest, TransportFailuresAreResultsNotExceptions) {
    RefusedPort refused;
    // The last argument raises the server's lowest protocol to TLS 1.3. The routes the loop asks
    // for are registered, so the failure must come from the handshake and not from a missing
    // handler.
    HttpsPeer tls13(pki_->server.get(), pki_->serverKey.get(), true);
    tls13.server().Post("/echo", [](const httplib::Request& q, httplib::Response& r) {
        r.set_content(q.body, "text/plain");
    });
    tls13.server().Get("/ok", [](const httplib::Request&, httplib::Response& r) { r.set_content("ok", "text/plain"); });
    tls13.server().Options("/probe", [](const httplib::Request&, httplib::Response&) {});
    tls13.start();
    // A certificate from the trusted CA, but issued for another host.
    CertRequest otherHost;
    otherHost.subject = {{"CN", "other.example"}};
    otherHost.altNames = {"DNS:other.example"};
    otherHost.serial = 9;
    CertPtr otherCert = makeCertificate(otherHost, pki_->serverKey.get(), pki_->ca.get(), pki_->caKey.get());
    HttpsPeer wrongName(otherCert.get(), pki_->serverKey.get());
    wrongName.start();

    struct Case { const char* name; std::string base; bool withCa; };
    const Case cases[] = {
        {"refused port", refused.url(""), true},
        {"TLS 1.3-only server", tls13.url(""), true},
        {"untrusted certificate", url(""), false},
        {"host name mismatch", wrongName.url(""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client per row, so no connection or CA store from the row before can hide a
        // failure. Without withCa no bundle is set, which leaves the test CA unknown to it.
        HttpClient http(true);
        if (c.withCa) http.setCaBundle((*dir_ / "ca.pem").string());
        HttpResult p = http.post(c.base + "/echo", "<x/>");
        EXPECT_EQ(p.first, 200);
        EXPECT_FALSE(p.second.empty());
        EXPECT_EQ(http.get(c.base + "/ok"), HttpResult(400, "client error"));
        HttpProbeResult o = http.options(c.base + "/probe");
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.text, "");
        EXPECT_TRUE(isZero(o.date));
        EXPECT_EQ(http.responseDate(), "");
    }
}

// A bundle path that names no file must make requests fail, not switch verification off: 200 from
// post and 400 from get are the transport failure results, although the server itself would
// answer.
TEST_F(HttpClientTest, MissingCaBundleFileFailsClosed) {
    HttpClient http(true);
    http.setCaBundle((dir_->path() / "missing.pem").string());
    EXPECT_EQ(http.post(url("/echo"), "<x/>").first, 200);
    EXPECT_EQ(http.get(url("/ok")), HttpResult(400, "client error"));
}

// The parsed CA store is kept between requests; a bundle replaced or removed between
// two requests is what the next one trusts.
TEST_F(HttpClientTest, ChangedCaBundleIsTrustedOnTheNextRequest) {
    // A CA of its own key: it did not sign the server's certificate.
    KeyPtr otherKey = sharedRsaKey(2);
    CertRequest otherRequest;
    otherRequest.subject = {{"C", "SK"}, {"CN", "Orvik Other CA"}};
    otherRequest.ca = true;
    CertPtr otherCa = makeCertificate(otherRequest, otherKey.get());
    TempDir dir;
    const auto bundle = dir / "bundle.pem";
    // Writes beside the bundle and renames over it, so the path changes from the old file to the
    // new one in a single step and is never half written.
    auto replaceBundle = [&](const std::string& pem) {
        writeFile(dir / "next.pem", pem);
        std::filesystem::rename(dir / "next.pem", bundle);
    };
    HttpClient http(true);
    http.setTimeout(60000);
    http.setCaBundle(bundle.string());
    struct Step { const char* name; X509* ca; bool trusted; };
    // One client takes these steps in order. The third and fifth are the strict ones: a verified
    // connection is still open from the step before, and posting on it would succeed although the
    // CA is no longer trusted.
    const Step steps[] = {
        {"the server's CA", pki_->ca.get(), true},
        {"the server's CA again", pki_->ca.get(), true},
        {"another CA", otherCa.get(), false},
        {"the server's CA back", pki_->ca.get(), true},
        {"no bundle file", nullptr, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.ca) replaceBundle(certificatePem(step.ca));
        else std::filesystem::remove(bundle);
        const HttpResult p = http.post(url("/echo"), "<x/>");
        // A trusted step echoes the body with 0; an untrusted one must end as a transport failure,
        // which post reports as 200.
        if (step.trusted) EXPECT_EQ(p, HttpResult(0, "<x/>"));
        else EXPECT_EQ(p.first, 200);
    }
}

// Requests to one host and port go on the connection the client keeps; a changed
// setting, changed CA files and another host start a new, verified one.
TEST_F(HttpClientTest, RequestsShareTheKeptConnectionUntilSomethingChanges) {
    TempDir dir;
    const auto bundle = dir / "bundle.pem";
    writeFile(bundle, certificatePem(pki_->ca.get()));
    HttpClient http(true);
    http.setTimeout(60000);
    http.setCaBundle(bundle.string());
    // Same server and port, but another host name. The certificate has to cover both names, as the
    // row that uses this address must be answered.
    const std::string sameHost = "https://localhost:" + std::to_string(peer_->port()) + "/port";
    // The before step runs ahead of the request. A null body sends a GET, otherwise the text is
    // posted. newConnection is judged against the row just above, so the order of the rows
    // matters.
    struct Row {
        const char* name;
        std::function<void()> before;
        std::string url;
        const std::string* body;
        bool newConnection;
    };
    const std::string body = "<x/>";
    // Setting the same bundle path again also counts as a change, and so does going back to the
    // first host: the client does not hold on to the connection of the host it left.
    const Row rows[] = {
        {"a first GET", [] {}, url("/port"), nullptr, true},
        {"a POST after it", [] {}, url("/port"), &body, false},
        {"a probe, then a GET", [&] { EXPECT_EQ(http.options(url("/probe")).code, 200); }, url("/port"), nullptr, false},
        {"another time-out", [&] { http.setTimeout(60001); }, url("/port"), nullptr, true},
        {"the CA bundle rewritten", [&] {
             writeFile(dir / "next.pem", certificatePem(pki_->ca.get()));
             std::filesystem::rename(dir / "next.pem", bundle);
         }, url("/port"), &body, true},
        {"the same CA bundle set again", [&] { http.setCaBundle(bundle.string()); }, url("/port"), nullptr, true},
        {"extra headers", [&] { http.setExtraHeaders({"X-Test: 1"}); }, url("/port"), nullptr, true},
        {"the same server by another name", [] {}, sameHost, nullptr, true},
        {"and back", [] {}, url("/port"), nullptr, true},
        {"a last GET", [] {}, url("/port"), nullptr, false},
    };
    // Empty at first, so the first row's check for a new connection holds whatever port the client
    // gets.
    std::string lastPort;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.before();
        const HttpAnswer a = http.send(r.url, r.body);
        ASSERT_TRUE(a.answered) << a.error;
        EXPECT_EQ(a.status, 200);
        // The body is the client's port as the server saw it: the same number as in the row before
        // means the same connection, another number a new one.
        if (r.newConnection)
            EXPECT_NE(a.body, lastPort);
        else
            EXPECT_EQ(a.body, lastPort);
        lastPort = a.body;
    }
}

TEST_F(HttpClientTest, SlowAnswerIsCutWithinTheTimeOut) {
    auto c = client();
    // Long enough for a TLS handshake against a sanitized peer on a loaded machine
    // (even one core shared by eight test programs); the peer holds its answer until
    // released, so the read always times out.
    c->setTimeout(4000);
    using Clock = std::chrono::steady_clock;
    // Gives the milliseconds a call took. The steady clock does not jump when the system time is
    // set, so the result cannot be distorted that way.
    auto timed = [](auto&& fn) {
        auto t0 = Clock::now();
        fn();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    };
    // Connect and read time-out together bound the whole exchange.
    const long bound = 8000 + 8000;  // plus slack for a loaded, sanitized build
    HttpResult p;
    // The bound is 16000 ms: 4000 to connect, 4000 to read and 8000 of slack. It stays below the
    // 20 s the peer holds an answer, so a client that waited for the answer would fail the check.
    EXPECT_LT(timed([&] { p = c->post(url("/slow"), "<x/>"); }), bound);
    EXPECT_EQ(p.first, 200);
    EXPECT_NE(p.second.find("timed out"), std::string::npos) << p.second;  // the read, not the handshake
    HttpResult g;
    EXPECT_LT(timed([&] { g = c->get(url("/slow")); }), bound);
    EXPECT_EQ(g, HttpResult(400, "client error"));
    HttpProbeResult o;
    EXPECT_LT(timed([&] { o = c->options(url("/slow")); }), bound);
    EXPECT_EQ(o.code, 0);
}

// Values are in milliseconds. The defaults differ, 2000 for reading and 0 for connecting, but
// setTimeout puts one value in both.
TEST(HttpClient, TimeOutSettings) {
    HttpClient c(true);
    EXPECT_EQ(c.readTimeout(), 2000);
    EXPECT_EQ(c.connectTimeout(), 0);
    c.setTimeout(5000);
    EXPECT_EQ(c.readTimeout(), 5000);
    EXPECT_EQ(c.connectTimeout(), 5000);
}

// The expected hours hold only while the process runs in Central European time, because the client
// turns the server's GMT date into local time.
TEST_F(HttpClientTest, OptionsProbeGivesStatusAndLocalDate) {
    auto c = client();
    HttpProbeResult r = c->options(url("/probe"));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.text, "");
    // std::tm counts years from 1900 and months from 0, so January 2025 is 125 and 0.
    EXPECT_EQ(r.date.tm_year, 125);
    EXPECT_EQ(r.date.tm_mon, 0);
    EXPECT_EQ(r.date.tm_mday, 15);
    EXPECT_EQ(r.date.tm_hour, 11);  // 10:20:30 GMT in Central European winter time
    EXPECT_EQ(r.date.tm_min, 20);
    EXPECT_EQ(r.date.tm_sec, 30);
    EXPECT_EQ(c->responseDate(), "2025-01-15T11:20:30+01:00");

    r = c->options(std::u16string(u"") + utf8ToUtf16(url("/probe-july")));
    EXPECT_EQ(r.code, 200);
    // The offset must follow the date being converted, not the current season: 10:20:30 GMT in
    // July is 12:20:30 at +02:00.
    EXPECT_EQ(c->responseDate(), "2025-07-15T12:20:30+02:00");

    // An answer without a Date: status, but no date.
    r = c->options(url("/no-date"));
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(isZero(r.date));
    // The July date from the call before must be gone; an answer without a Date clears it instead
    // of leaving a stale one.
    EXPECT_EQ(c->responseDate(), "");

    // An error status is no successful probe.
    r = c->options(url("/refused"));
    // The server sent 405 and a Date, yet neither reaches the caller: a failed probe looks the
    // same as no answer.
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(isZero(r.date));

    // post answers carry the date too.
    EXPECT_EQ(c->post(url("/echo"), "x").first, 0);
    EXPECT_EQ(c->responseDate(), "2025-01-15T11:20:30+01:00");
}

// One instant is formatted in three zones. New York checks the minus sign, 10:20:30 less 5 hours
// being 05:20:30, and Kolkata checks that the minutes of the offset are kept, 15:50:30 at +05:30.
TEST(HttpClient, ResponseDateOffsetWestOfUtc) {
    const time_t t = 1736936430;  // 2025-01-15 10:20:30 UTC
    EXPECT_EQ(formatLocalIsoWithOffset(t), "2025-01-15T11:20:30+01:00");
    {
        ScopedTz tz("America/New_York");
        EXPECT_EQ(formatLocalIsoWithOffset(t), "2025-01-15T05:20:30-05:00");
    }
    {
        ScopedTz tz("Asia/Kolkata");
        EXPECT_EQ(formatLocalIsoWithOffset(t), "2025-01-15T15:50:30+05:30");
    }
}

TEST(HttpClient, StripTags) {
    struct Case { std::u16string in; std::string out; };
    // An unclosed "<" drops the rest of the text, a ">" outside a tag stays, and line ends are
    // kept. Narrowing keeps the low byte, so U+010D becomes 0x0D.
    const Case cases[] = {
        {u"<h1>Rejected</h1>Try later", "RejectedTry later"},
        {u"no tags at all", "no tags at all"},
        {u"kept <unclosed tag", "kept "},
        {u"a\r\n<b>b</b> c", "a\r\nb c"},
        {u"x>y", "x>y"},
        {u"\u010d", "\x0d"},  // narrowed to the low eight bits
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(stripTags(c.in), c.out);
}

// 499 strips the tags and converts to Cp1250. 200, the mark for no answer, ignores the given text
// and returns a fixed one. Another code such as 502 keeps the body with its markup.
TEST(HttpClient, PostErrorResultOrder) {
    EXPECT_EQ(postErrorResult(499, "<p>Zamietnuté</p>"), HttpResult(499, utf8ToCp1250("Zamietnuté")));
    EXPECT_EQ(postErrorResult(200, "whatever"), HttpResult(200, "EKasa je offline"));
    EXPECT_EQ(postErrorResult(502, "<b>gw</b>"), HttpResult(502, "<b>gw</b>"));
}

TEST_F(HttpClientTest, HeadGivesTheLengthAndTheAddressThatAnswered) {
    RefusedPort refused;
    struct Case {
        const char* name;
        std::string url;
        bool answered;
        int64_t length;
        std::string effective;
    };
    // The lengths are those of the bodies a GET would send: "<html>info</html>" is 6 + 4 + 7 = 17
    // bytes and "target" is 6. The redirected row shows that HEAD follows, so length and address
    // belong to the final page.
    const Case cases[] = {
        {"length present", url("/page"), true, 17, url("/page")},
        {"length absent", url("/page-unsized"), true, -1, url("/page-unsized")},
        {"redirected", url("/moved"), true, 6, url("/target")},
        {"refused", refused.url("/page"), false, -1, ""},
    };
    auto c = client();
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        HttpHeadAnswer a = c->head(tc.url);
        EXPECT_EQ(a.answered, tc.answered);
        EXPECT_EQ(a.contentLength, tc.length);
        if (tc.answered) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.effectiveUrl, tc.effective);
        } else {
            EXPECT_FALSE(a.error.empty());
        }
    }
    // The answer of a GET names the address that answered, too.
    EXPECT_EQ(c->send(url("/moved"), nullptr).effectiveUrl, url("/target"));
}

TEST_F(HttpClientTest, ARedirectNeverLeavesHttps) {
    // A plain server that would answer, and an https page sending the client there.
    httplib::Server plain;
    plain.Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    // Binding before the thread starts makes the port known here. The assertion also comes first,
    // because leaving the test with a joinable thread would terminate the program.
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    ASSERT_GT(plainPort, 0);
    std::thread serving([&] { plain.listen_after_bind(); });
    // Waits at most about a second, 500 turns of 2 ms, for the server to accept requests.
    for (int i = 0; i < 500 && !plain.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string plainTarget = "http://127.0.0.1:" + std::to_string(plainPort) + "/target";
    peer_->server().Get("/to-plain", [plainTarget](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plainTarget);
    });
    auto c = client();
    const HttpAnswer got = c->send(url("/to-plain"), nullptr);
    // These checks leave open whether the blocked redirect shows as an error or as the redirect
    // answer; they demand only that the plain page was not fetched.
    EXPECT_NE(got.body, "plain");
    EXPECT_NE(got.effectiveUrl, plainTarget);
    EXPECT_FALSE(c->head(url("/to-plain")).answered);
    // A plain address may still be asked (loopback peers), and https is followed.
    EXPECT_EQ(c->send(plainTarget, nullptr).body, "plain");
    EXPECT_EQ(c->send(url("/moved"), nullptr).body, "target");
    // Stopping makes listen_after_bind return, without which the join would wait forever.
    plain.stop();
    serving.join();
}

namespace {

// A plain HTTP peer on 127.0.0.1 that answers the requests on each connection it
// accepts with the given answers in turn (one each), then closes the connection; it
// counts the connections and the requests.
class ScriptedHttpPeer {
public:
    // The port in the zeroed address stays 0, so the system picks a free one and getsockname reads
    // it back. The thread starts last, when the listener and the answers are in place.
    explicit ScriptedHttpPeer(std::vector<std::string> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag is set before the join, and both poll loops wake after at most 50 ms to look at it.
    // The listener is closed after the join, so the thread never polls a closed descriptor.
    ~ScriptedHttpPeer() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ws"; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }

private:
    // A request's head and its Content-Length body; false when the client stopped.
    bool readRequest(int fd, std::string& pending) {
        // Adds what has arrived to pending. A quiet 50 ms counts as progress unless the peer is
        // being stopped, so the callers' loops just try again; a closed or failed connection gives
        // false.
        auto more = [&] {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) return !done_.load();
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
            return true;
        };
        size_t end;
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
            if (!more()) return false;
        size_t length = 0;
        const auto at = pending.find("Content-Length: ");
        // The header name with its colon and space is 16 characters long. A match behind the end
        // of the head would be body text and is ignored; without the header the length stays 0.
        if (at != std::string::npos && at < end) length = std::strtoul(pending.c_str() + at + 16, nullptr, 10);
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a body of 4 bytes,
        // reading goes on until 108 bytes are there. Bytes beyond that stay in pending for the
        // next request.
        while (pending.size() < end + 4 + length)
            if (!more()) return false;
        pending.erase(0, end + 4 + length);
        return true;
    }
    // Serves one connection at a time: the next is accepted only after the answers are used up or
    // the client has gone.
    void serve() {
        while (!done_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            std::string pending;
            for (const std::string& answer : answers_) {
                if (!readRequest(fd, pending)) break;
                // Counted before the answer is sent, so a client that has its answer finds the
                // request already in the count. MSG_NOSIGNAL keeps a closed client from killing
                // the program with SIGPIPE.
                ++requests_;
                (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    std::vector<std::string> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

}  // namespace

// An answer whose first header line is folded (it begins with white space and holds a
// colon), coming on the kept connection after an answered request, has no header to
// join: the request ends with a clean error or result, nothing of the answer before
// it is touched (a reused transfer handle of libcurl 7.88 joined it onto that answer's
// freed header), and the next request is answered on a new connection.
TEST(HttpClient, AFoldedFirstHeaderOnTheKeptConnectionEndsCleanly) {
    // The Content-Length matches the 4 bytes of "<a/>", so the client knows where the answer ends
    // and can keep the connection for the next request.
    const std::string answered = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-First: kept\r\n\r\n<a/>";
    struct Row {
        const char* name;
        std::string folded;
    };
    const Row rows[] = {
        {"folded by a space", "HTTP/1.1 200 OK\r\n X-Folded: on\r\nContent-Length: 4\r\n\r\n<b/>"},
        {"folded by a tab", "HTTP/1.1 200 OK\r\n\tX-Folded: on\r\nContent-Length: 4\r\n\r\n<b/>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedHttpPeer peer({answered, row.folded});
        // Listens on a port of its own, so the third request cannot go on the connection used by
        // the first two.
        ScriptedHttpPeer next({answered});
        HttpClient http(true);
        http.setTimeouts(5000, 5000);
        EXPECT_EQ(http.post(peer.url(), std::string("<x/>")), HttpResult(0, "<a/>"));
        const HttpResult second = http.post(peer.url(), std::string("<y/>"));
        // Both outcomes are accepted: 0 if the folded answer was parsed, or 200 with a text if it
        // was treated as a transport failure.
        EXPECT_TRUE(second.first == 0 || (second.first == 200 && !second.second.empty()))
            << second.first << " " << second.second;
        EXPECT_EQ(peer.requests(), 2);
        EXPECT_EQ(peer.connections(), 1) << "the second request went on the kept connection";
        EXPECT_EQ(http.post(next.url(), std::string("<z/>")), HttpResult(0, "<a/>"));
    }
}
