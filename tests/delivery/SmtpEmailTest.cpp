// The sender against a real SMTP peer on loopback: plain and STARTTLS exchanges,
// the authentication choices, the refusals that keep a password off the wire, the
// connection test and the time-outs. The peer parses what it receives with its
// own MIME reader.
#include "delivery/SmtpEmail.h"

#include "config/Configuration.h"
#include "delivery/SmtpPeer.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace orvik::zk7300::dal;
using deliverytest::SmtpPeer;
using deliverytest::SmtpPeerOptions;

namespace {

// Has the form of an address because the sender falls back to the user name when no From address
// is set.
const std::string kUser = "pokladna@shop.test";
// Has a space and a letter outside ASCII, so a login succeeds only if the password reaches the
// peer with its bytes unchanged.
const std::string kPassword = "tajné heslo";

// Hands out the certificates and the server key as PEM text, the form in which the peer options
// and the CA file need them.
struct Pki {
    testsupport::ServerPki pki = testsupport::makeServerPki();
    std::string certPem() const { return testsupport::certificatePem(pki.server.get()); }
    std::string keyPem() const { return testsupport::keyPem(pki.serverKey.get()); }
    std::string caPem() const { return testsupport::certificatePem(pki.ca.get()); }
};

// Made at the first call and then shared, so the CA that the fixture writes to disk is the one
// that issued the certificate the peers show.
const Pki& pki() {
    static Pki p;
    return p;
}

class SmtpEmailTest : public ::testing::Test {
protected:
    // The CA file has to be there before a sender starts TLS, as settings() only passes on its
    // path.
    void SetUp() override {
        ConfigLocator::reset();
        testsupport::writeFile(dir_ / "ca.pem", pki().caPem());
    }
    void TearDown() override { ConfigLocator::reset(); }

    // Every test goes to loopback and trusts the test CA. Without withLogin the user and password
    // are not filled in, which the exchanges with SSL off need: a password together with SSL off
    // is refused.
    EmailSettings settings(int port, bool ssl, bool auth, bool withLogin = true) const {
        EmailSettings s;
        s.host = "127.0.0.1";
        s.port = static_cast<uint32_t>(port);
        s.SSL = ssl;
        s.auth = auth;
        if (withLogin) {
            s.user = kUser;
            s.pass = kPassword;
        }
        s.timeout = 30000;  // generous: only the time-out tests test it
        s.caBundle = (dir_ / "ca.pem").string();
        return s;
    }

    // A peer that offers STARTTLS with the test certificate and takes mail only after a login with
    // the user and password above. Tests change single options before starting it.
    SmtpPeerOptions tlsPeer(const std::string& mechs = "LOGIN,PLAIN") const {
        SmtpPeerOptions o;
        o.certPem = pki().certPem();
        o.keyPem = pki().keyPem();
        o.mechanisms = mechs;
        o.user = kUser;
        o.password = kPassword;
        o.requireAuth = true;
        return o;
    }

    static EmailMessage message(std::vector<std::string> attachments = {}) {
        EmailMessage m;
        m.to = "zakaznik@example.test";
        m.subject = "Fiskálny doklad číslo: 2412140001";
        m.body = "Pokladničný doklad sa nachádza v prílohe správy.\r\n\r\nĎakujeme, že nakupujete u nás.";
        m.documentNumber = "2412140001";
        m.attachments = std::move(attachments);
        return m;
    }

    // Reads one value from the key=value lines the peer noted for message n. In "tls=1\n" the key
    // "tls" gives the one character after the equals sign. A key that is absent gives "<missing>",
    // which keeps it apart from one with an empty value.
    static std::string envelope(const SmtpPeer& peer, int n, const std::string& key) {
        std::string text = peer.read(n, "envelope.txt");
        auto pos = text.find(key + "=");
        if (pos == std::string::npos) return "<missing>";
        auto end = text.find('\n', pos);
        return text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
    }

    testsupport::TempDir dir_;
};

// The refusal text the caller shows, with its fixed prefix.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1005);
        return cp1250ToUtf8(e.what());
    }
    return "<nothing raised>";
}

// Returns a port that was free a moment ago: the system picks it because the address asks for port
// 0, and it is released before the return. A connection to it is refused instead of waiting for an
// answer.
int closedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

}  // namespace

TEST_F(SmtpEmailTest, PlainExchangeWithoutLoginDeliversTheTextMessage) {
    SmtpPeer peer;
    // There is no user name to fall back on here, so the sender's address must come from the
    // configuration.
    ConfigLocator::update([](AppConfig& c) { c.email.fromAddress = "pokladna@shop.test"; });
    SmtpEmail email(settings(peer.port(), false, false, false));
    EXPECT_TRUE(email.send(message()));

    ASSERT_EQ(peer.messageCount(), 1);
    EXPECT_EQ(envelope(peer, 1, "mail_from"), "pokladna@shop.test");
    EXPECT_EQ(envelope(peer, 1, "rcpt"), "zakaznik@example.test");
    EXPECT_EQ(envelope(peer, 1, "ehlo"), "ZT7300WIN");
    EXPECT_EQ(envelope(peer, 1, "tls"), "0");
    // Empty and not "<missing>": the peer noted the field, but nobody logged in.
    EXPECT_EQ(envelope(peer, 1, "auth"), "");
    EXPECT_EQ(peer.read(1, "subject.txt"), "Fiskálny doklad číslo: 2412140001");
    EXPECT_EQ(peer.read(1, "from.txt"), "pokladna@shop.test");
    EXPECT_EQ(peer.read(1, "to.txt"), "zakaznik@example.test");
    EXPECT_EQ(peer.read(1, "body.txt"), message().body);
    // Without attachments the message is a single text part and has no multipart wrapper.
    EXPECT_EQ(peer.read(1, "raw.eml").find("multipart"), std::string::npos);
}

TEST_F(SmtpEmailTest, StartTlsWithLoginCarriesTheAttachmentsByteForByte) {
    SmtpPeer peer(tlsPeer());
    // A 1 MB attachment with every byte value, and a small PDF.
    std::string big(1 << 20, '\0');
    // Stepping by 7 runs through all 256 byte values, as 7 and 256 share no factor. The part i /
    // 251 shifts the pattern, so it does not simply repeat every 256 bytes and a lost or swapped
    // block would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    testsupport::writeFile(dir_ / "blocek_2412140001.pdf", "%PDF-1.4\n% receipt\n");
    testsupport::writeFile(dir_ / "data.bin", big);
    SmtpEmail email(settings(peer.port(), true, false));
    EXPECT_TRUE(email.send(message({(dir_ / "blocek_2412140001.pdf").string(), (dir_ / "data.bin").string()})));

    ASSERT_EQ(peer.messageCount(), 1);
    EXPECT_EQ(envelope(peer, 1, "tls"), "1");
    EXPECT_EQ(envelope(peer, 1, "auth"), kUser);
    // The peer offers both LOGIN and PLAIN; LOGIN is taken although the auth setting is off.
    EXPECT_EQ(envelope(peer, 1, "mechanism"), "LOGIN");
    // Without a From setting, the user name is the From address and the sender.
    EXPECT_EQ(envelope(peer, 1, "mail_from"), kUser);
    EXPECT_EQ(peer.read(1, "from.txt"), kUser);
    EXPECT_EQ(peer.read(1, "subject.txt"), message().subject);
    EXPECT_EQ(peer.read(1, "body.txt"), message().body);
    EXPECT_EQ(testsupport::readFile(peer.message(1) / "attachments" / "blocek_2412140001.pdf"),
              "%PDF-1.4\n% receipt\n");
    EXPECT_EQ(testsupport::readFile(peer.message(1) / "attachments" / "data.bin"), big);
    // The type follows from the file name's .pdf ending.
    EXPECT_NE(peer.read(1, "raw.eml").find("Content-Type: application/pdf"), std::string::npos);
}

TEST_F(SmtpEmailTest, AuthenticationFollowsWhatTheServerOffers) {
    struct Case {
        const char* name;
        const char* serverMechs;
        bool auth;
        bool serverRequiresLogin;
        const char* mechanismUsed;  // "" : sent without a login
    };
    // LOGIN is used whenever it is offered, whatever the auth setting says. PLAIN is used only
    // with auth on. In the last case no login takes place, and the mail still goes out because
    // that peer does not ask for one.
    const Case cases[] = {
        {"LOGIN offered, auth off", "LOGIN,PLAIN", false, true, "LOGIN"},
        {"LOGIN offered, auth on", "LOGIN,PLAIN", true, true, "LOGIN"},
        {"PLAIN only, auth on", "PLAIN", true, true, "PLAIN"},
        {"PLAIN only, auth off: no login", "PLAIN", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeerOptions o = tlsPeer(c.serverMechs);
        // Must be set before the peer is started with these options.
        o.requireAuth = c.serverRequiresLogin;
        SmtpPeer peer(o);
        SmtpEmail email(settings(peer.port(), true, c.auth));
        EXPECT_TRUE(email.send(message()));
        ASSERT_EQ(peer.messageCount(), 1);
        EXPECT_EQ(envelope(peer, 1, "mechanism"), c.mechanismUsed);
        EXPECT_EQ(envelope(peer, 1, "tls"), "1");
    }
}

TEST_F(SmtpEmailTest, PlainOnlyServerThatRequiresLoginRefusesWhenAuthIsOff) {
    SmtpPeer peer(tlsPeer("PLAIN"));
    SmtpEmail email(settings(peer.port(), true, false));
    // The sender does not log in with PLAIN while auth is off, and the peer takes no mail without
    // a login. The exchange therefore ends in an error instead of a message.
    EXPECT_NE(refusal([&] { email.send(message()); }).find("Chyba pri odosielaní emailu :\n"), std::string::npos);
    EXPECT_EQ(peer.messageCount(), 0);
}

TEST_F(SmtpEmailTest, RefusalsSendNothingAndCarryThePrefix) {
    const std::string prefix = "Chyba pri odosielaní emailu :\n";
    {
        SCOPED_TRACE("SSL on, server without STARTTLS");
        // Each block has a peer of its own, so message count and session log tell of that case
        // alone. This one has no certificate, hence no STARTTLS.
        SmtpPeer peer;
        SmtpEmail email(settings(peer.port(), true, false));
        std::string text = refusal([&] { email.send(message()); });
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(peer.messageCount(), 0);
        // The sender must give up before the login; a session that mentions auth would mean that
        // it went on without encryption.
        EXPECT_EQ(peer.sessionsLog().find("auth"), std::string::npos);
    }
    {
        SCOPED_TRACE("SSL off with a password: no connection at all");
        SmtpPeer peer;
        SmtpEmail email(settings(peer.port(), false, true));
        std::string text = refusal([&] { email.send(message()); });
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // The reason named must be the missing encryption, and not a failed connection.
        EXPECT_NE(text.find("TLS"), std::string::npos);
        // An empty log shows that the settings alone led to the refusal. The connection test below
        // must behave the same way.
        EXPECT_EQ(peer.sessionsLog(), "");
        EXPECT_FALSE(email.testConnection());
        EXPECT_EQ(peer.sessionsLog(), "");
    }
    {
        SCOPED_TRACE("server certificate from a foreign CA");
        // A CA of its own name and key, which issued a certificate for the same address.
        testsupport::KeyPtr foreignKey = testsupport::newRsaKey();
        testsupport::CertRequest caRequest;
        caRequest.subject = {{"CN", "Foreign Test CA"}};
        caRequest.ca = true;
        testsupport::CertPtr foreignCa = testsupport::makeCertificate(caRequest, foreignKey.get());
        testsupport::CertRequest leaf;
        leaf.subject = {{"CN", "127.0.0.1"}};
        // The certificate names the right host, so its issuer is the only thing wrong with it. A
        // wrong name as well would hide whether the issuer is checked.
        leaf.altNames = {"IP:127.0.0.1", "DNS:localhost"};
        // Issued for the usual server key, so only the certificate is replaced in the options and
        // the key set by tlsPeer() still fits it.
        testsupport::CertPtr cert = testsupport::makeCertificate(leaf, pki().pki.serverKey.get(), foreignCa.get(),
                                                                 foreignKey.get());
        SmtpPeerOptions o = tlsPeer();
        o.certPem = testsupport::certificatePem(cert.get());
        SmtpPeer peer(o);
        SmtpEmail email(settings(peer.port(), true, false));
        std::string text = refusal([&] { email.send(message()); });
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(peer.messageCount(), 0);
        // The user name and password must not be sent once the certificate has been rejected.
        EXPECT_EQ(peer.sessionsLog().find("auth"), std::string::npos);
        EXPECT_FALSE(email.testConnection());
    }
    {
        SCOPED_TRACE("refused login");
        SmtpPeer peer(tlsPeer());
        EmailSettings s = settings(peer.port(), true, true);
        // The peer is reached and encryption works, but the login is refused; no message may
        // follow.
        s.pass = "wrong";
        SmtpEmail email(s);
        EXPECT_EQ(refusal([&] { email.send(message()); }).rfind(prefix, 0), 0u);
        EXPECT_EQ(peer.messageCount(), 0);
    }
    {
        SCOPED_TRACE("an address that is not a plain address");
        SmtpPeer peer;
        SmtpEmail email(settings(peer.port(), false, false, false));
        EmailMessage m = message();
        // The line break would start a new header line. The address is refused before a connection
        // is opened, as the empty session log shows.
        m.to = "a@b.test\r\nBcc: victim@example.test";
        EXPECT_EQ(refusal([&] { email.send(m); }).rfind(prefix, 0), 0u);
        EXPECT_EQ(peer.sessionsLog(), "");
    }
    {
        SCOPED_TRACE("a From setting in display form");
        SmtpPeer peer;
        // The From setting must be a bare address; a name with angle brackets is refused, again
        // without any traffic. The setting lasts until TearDown, so a block added after this one
        // would inherit it.
        ConfigLocator::update([](AppConfig& c) { c.email.fromAddress = "Obchod <a@b.sk>"; });
        SmtpEmail email(settings(peer.port(), false, false, false));
        const std::string text = refusal([&] { email.send(message()); });
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_EQ(peer.sessionsLog(), "");
    }
}

TEST_F(SmtpEmailTest, PortRules) {
    struct Case {
        uint32_t port;
        bool ssl;
        uint16_t used;
    };
    // With SSL on, ports 25 and 465 are replaced by 587 and others are kept; with SSL off nothing
    // is replaced. The number is cut to 16 bits, so 65536 + 25 is used as 25.
    const Case cases[] = {{25, true, 587}, {465, true, 587}, {587, true, 587}, {2525, true, 2525},
                          {25, false, 25}, {465, false, 465}, {65536 + 25, false, 25}};
    for (const Case& c : cases) {
        EmailSettings s;
        s.port = c.port;
        s.SSL = c.ssl;
        EXPECT_EQ(SmtpEmail(s).port(), c.used) << c.port << " ssl " << c.ssl;
    }
}

TEST_F(SmtpEmailTest, IsConfiguredNeedsHostPortUserAndPassword) {
    struct Case {
        const char* host;
        uint32_t port;
        const char* user;
        const char* pass;
        bool configured;
    };
    // One complete setup, then the same with a single value spoiled each time. Port 65536, whose
    // lower 16 bits are all 0, is refused just as port 0 is.
    const Case cases[] = {{"smtp.test", 587, "u", "p", true},  {"", 587, "u", "p", false},
                          {"smtp.test", 0, "u", "p", false},   {"smtp.test", 65536, "u", "p", false},
                          {"smtp.test", 587, "", "p", false},  {"smtp.test", 587, "u", "", false}};
    for (const Case& c : cases) {
        EmailSettings s;
        s.host = c.host, s.port = c.port, s.user = c.user, s.pass = c.pass;
        EXPECT_EQ(SmtpEmail(s).isConfigured(), c.configured) << c.host << ":" << c.port << " " << c.user;
    }
}

TEST_F(SmtpEmailTest, ConnectionTest) {
    SmtpPeer peer(tlsPeer());
    EXPECT_TRUE(SmtpEmail(settings(peer.port(), true, false)).testConnection());
    EXPECT_TRUE(SmtpEmail(settings(peer.port(), true, true)).testConnection());
    // The log shows that the test really logs in, and does so under TLS.
    EXPECT_NE(peer.sessionsLog().find("auth LOGIN ok tls=1"), std::string::npos) << peer.sessionsLog();

    EmailSettings wrong = settings(peer.port(), true, true);
    wrong.pass = "wrong";
    EXPECT_FALSE(SmtpEmail(wrong).testConnection());
    EXPECT_NE(peer.sessionsLog().find("auth LOGIN refused"), std::string::npos);
    // None of the connection tests so far may have left a message with the peer.
    EXPECT_EQ(peer.messageCount(), 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SmtpEmail(settings(closedPort(), true, false)).testConnection());
    // 30 seconds is also the time-out in the settings, so the refused connection must be reported
    // without waiting for it to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // The external client is trusted without any traffic.
    ConfigLocator::update([](AppConfig& c) { c.email.externClient = true; });
    // Again a port where nobody listens, so a real attempt would fail; true can come only from the
    // setting.
    EXPECT_TRUE(SmtpEmail(settings(closedPort(), true, false)).testConnection());
}

// Real clock: a server that never greets is given up after the connect time-out.
TEST_F(SmtpEmailTest, SilentServerFailsTheTestWithinTheConnectTimeout) {
    SmtpPeerOptions o;
    o.stall = "greeting";
    SmtpPeer peer(o);
    EmailSettings s = settings(peer.port(), true, false);
    s.timeout = 500;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SmtpEmail(s).testConnection());
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, a little under the 500 ms set, proves that the sender waited and did not
    // fail for another reason. The upper one is wide to allow for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(30));
}

// Real clock: a server that stalls after the data cannot hold the bill.
TEST_F(SmtpEmailTest, StalledServerIsCutByTheTotalTimeout) {
    SmtpPeerOptions o;
    o.stall = "data";
    SmtpPeer peer(o);
    SmtpEmail::Options options;
    // Limits the whole exchange. Here the connection succeeds, so a limit on connecting alone
    // would not end the wait.
    options.totalTimeout = std::chrono::milliseconds(1000);
    EmailSettings s = settings(peer.port(), false, false, false);
    s.timeout = 1000;
    SmtpEmail email(s, options);
    // Set after the sender was built and still in time, because the From address is looked up when
    // sending. Without it the call would be refused at once.
    ConfigLocator::update([](AppConfig& c) { c.email.fromAddress = "pokladna@shop.test"; });
    auto start = std::chrono::steady_clock::now();
    std::string text = refusal([&] { email.send(message()); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(text.rfind("Chyba pri odosielaní emailu :\n", 0), 0u) << text;
    // Close to the full second: the wait was ended by the time-out, not by a refusal before the
    // data was sent.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(30));
}
