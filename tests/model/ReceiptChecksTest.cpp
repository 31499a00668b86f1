// The checks before a receipt is registered, on a CHDU handler the test scripts:
// the dates at their limits, the capacity thresholds, a changed CHDU, the error
// receipt; the certificate from the authentication data; the fixed formatting of
// item lines (the same blocks as the pattern it replaces, in linear time) and the
// code-page conversion with raw blocks.
#include "FakeChdu.h"
#include "config/Configuration.h"
#include "devices/StoredRequest.h"
#include "devices/support/StoredXml.h"
#include "ekasa/Bill.h"
#include "foundation/Certificates.h"
#include "foundation/CodePage.h"
#include "intake/IntakeTestSupport.h"
#include "model/bills/ReceiptChecks.h"
#include "support/TestPki.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

using namespace orvik::zk7300::bll;
using modeltest::FakeChdu;

namespace {

// The messages of the checks are CP1250 while the literals here are UTF-8, so expected texts with
// Slovak letters must pass through this before they are compared.
std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// Returns 0 when nothing is thrown, which is how the tables below write "passes". Only FmException
// is caught; another exception leaves the helper and fails the test.
int codeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FmException& e) {
        return e.code();
    }
    return 0;
}

// Runs the check a second time when used beside codeOf, so anything the check counts must be
// asserted before this is called.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FmException& e) {
        return e.what();
    }
    return {};
}

// The checks take the current time as an argument, so this fixed value makes the limits exact to
// the second, whatever the clock of the machine says.
constexpr std::time_t kNow = 1796000000;  // a moment in December 2026

// The CHDU's date is a broken-down local time, so offsets are added to the time_t first and
// converted afterwards; that way a step over midnight or a month's end comes out right.
std::tm localOf(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

// A CHDU with plenty of space, its date today, an identity, nothing changed.
struct ChduWorld {
    // The hooks capture this, so a world must stay where it was built and must not be copied or
    // moved. The tests build a new one for each row, which also starts the counters at zero.
    ChduWorld() {
        // Far above the 12000000 below which a notice appears, so tests that are not about
        // capacity get no notice.
        chdu.info.freeCapacity = 500000000;
        chdu.info.lastProcessDate = localOf(kNow);
        // 22 NUL bytes mean that no error receipt is recorded; a recorded one has the same length,
        // 18 digits and four NULs.
        chdu.info.lastErrorReceipt = std::string(22, '\0');
        // The fields are read when the hook is called, not now, so a test can still change
        // needsIdentity or identity after the world is built.
        hooks.needsIdentity = [this] { return needsIdentity; };
        hooks.clearCaches = [this] { ++clears; };
        hooks.identity = [this] { return identity; };
        hooks.setupClient = [this] { ++setups; };
        hooks.correctErrorReceipt = [this](const std::string& id) { corrected.push_back(id); };
        hooks.notify = [this](const std::string& text) { notices.push_back(text); };
    }
    // With correct set to false the check runs as it does for the offline sending, which leaves a
    // recorded error receipt alone.
    int check(bool correct = true) {
        return codeOf([&] { checkChdu(chdu, correct, kNow, hooks); });
    }
    FakeChdu chdu;
    ChduCheckHooks hooks;
    bool needsIdentity = false;
    std::string identity = "<identity/>";
    int clears = 0, setups = 0;
    std::vector<std::string> corrected, notices;
};

}  // namespace

// The limit is 90000 seconds, 25 hours, in both directions and still allowed; one second more
// gives -1229. When the service did not answer, the date is not judged, so even 900000 seconds
// pass.
TEST(ReceiptChecks, ServiceDateSkewUpToItsLimit) {
    struct Case {
        bool answered;
        long offset;
        int code;
    } cases[] = {
        {true, 0, 0},         {true, 90000, 0},     {true, -90000, 0},   {true, 90001, -1229},
        {true, -90001, -1229}, {false, 900000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(codeOf([&] { checkServiceDate(c.answered, kNow + c.offset, kNow); }), c.code);
    }
    EXPECT_EQ(messageOf([&] { checkServiceDate(true, kNow + 90001, kNow); }), ansi("Nastavte správny dátum na počítači"));
}

// The limit is one-sided: 86400 seconds ahead pass and 86401 fail, but a CHDU date ten days in the
// past is fine, as it is after days without a sale.
TEST(ReceiptChecks, ChduDateMayBeOneDayAhead) {
    struct Case {
        long ahead;
        int code;
    } cases[] = {{86400, 0}, {86401, -1229}, {-10 * 86400, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ahead);
        ChduWorld w;
        w.chdu.info.lastProcessDate = localOf(kNow + c.ahead);
        EXPECT_EQ(w.check(), c.code);
    }
}

// Three ranges follow from the reported capacity. From 12000000 up nothing happens, and from
// 11999999 down to 6001 there is only a notice. At 6000 or less the CHDU itself is asked, and its
// own answer decides: 6000 passes and 5999 gives -1126. A reported 0 with 100000 really free
// therefore passes, without a notice.
TEST(ReceiptChecks, CapacityThresholds) {
    struct Case {
        uint64_t free;
        uint64_t freeSpace;  // the CHDU's own answer when it is asked
        bool notice;
        bool asked;
        int code;
    } cases[] = {
        {12000000, 0, false, false, 0}, {11999999, 0, true, false, 0}, {6001, 0, true, false, 0},
        {6000, 6000, false, true, 0},   {6000, 5999, false, true, -1126}, {0, 100000, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        ChduWorld w;
        w.chdu.info.freeCapacity = c.free;
        w.chdu.freeSpace = c.freeSpace;
        EXPECT_EQ(w.check(), c.code);
        EXPECT_EQ(w.notices.size(), c.notice ? 1u : 0u);
        EXPECT_EQ(w.chdu.freeSpaceReads, c.asked ? 1 : 0);
        // This calls the check once more, so it has to come after the counts of notices and reads.
        // The number in the message is the reported capacity, 6000 in the failing row, not the
        // 5999 the CHDU answered.
        if (c.code) {
            EXPECT_EQ(messageOf([&] { checkChdu(w.chdu, true, kNow, w.hooks); }),
                      "Chdu capacity reached minimum " + std::to_string(c.free));
        }
    }
}

// A changed CHDU clears the caches and then sets up the client; a missing certificate or client
// identity sets up the client without clearing. In the last row the caches are cleared once but
// setupClient is not called, so the empty identity is refused with -1012 between these two steps.
TEST(ReceiptChecks, AChangedChduClearsTheCachesAndLoadsTheIdentityAgain) {
    struct Case {
        const char* what;
        bool changed, needsIdentity;
        std::string identity;
        int clears, setups, code;
    } cases[] = {
        {"same CHDU, all held", false, false, "<id/>", 0, 0, 0},
        {"new CHDU", true, false, "<id/>", 1, 1, 0},
        {"same CHDU, no certificate or client identity", false, true, "<id/>", 0, 1, 0},
        {"new CHDU without identity", true, false, "", 1, 0, -1012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChduWorld w;
        w.chdu.changed = c.changed;
        w.needsIdentity = c.needsIdentity;
        w.identity = c.identity;
        EXPECT_EQ(w.check(), c.code);
        EXPECT_EQ(w.clears, c.clears);
        EXPECT_EQ(w.setups, c.setups);
    }
}

TEST(ReceiptChecks, ErrorReceiptIsCorrectedOrCountedAsAnotherSending) {
    // The two values differ only in their last digits: 42 is a receipt number, while zeros mean
    // that the receipt had not got one. The NULs fill the field to 22 bytes and are gone from the
    // id that correctErrorReceipt receives.
    const std::string numbered = std::string("202612141030000042") + std::string(4, '\0');
    const std::string unnumbered = std::string("202612141030000000") + std::string(4, '\0');
    {
        ChduWorld w;
        w.chdu.info.lastErrorReceipt = numbered;
        // The same world is checked twice, first without correction, so the single entry
        // afterwards can only come from the second call.
        EXPECT_EQ(w.check(false), 0);
        EXPECT_TRUE(w.corrected.empty()) << "the offline sending does not correct";
        EXPECT_EQ(w.check(true), 0);
        EXPECT_EQ(w.corrected, std::vector<std::string>{"202612141030000042"});
    }
    {
        ChduWorld w;
        w.chdu.info.lastErrorReceipt = unnumbered;
        EXPECT_EQ(w.check(), 0);
        // Without a current bill the check does not even read the stored error receipt from the
        // CHDU.
        EXPECT_TRUE(w.corrected.empty() && w.chdu.errorReceiptsRead.empty()) << "no current bill: nothing to do";
    }
    // For a receipt without a number the stored request decides. If it is a receipt like the
    // current bill, the current bill counts as its next sending: stored with 2, it goes on with 3.
    // If the current bill is a location instead, the check stops with -1230. If the stored XML
    // holds no request, the error receipt is corrected as a numbered one would be. The count in
    // the -1230 row is not compared.
    struct Case {
        const char* what;
        std::string stored;
        bool currentIsLocation;
        int code;
        int sendingCount;  // of the current bill afterwards; -1: corrected instead
    } cases[] = {
        {"stored receipt sent twice", chdutest::requestXml(2), false, 0, 3},
        {"stored receipt, current location", chdutest::requestXml(1), true, -1230, 0},
        {"stored XML without a request", "<?xml version=\"1.0\"?><a/>", false, 0, -1},
    };
    // Stored items are read back against the configured VAT rates.
    ConfigLocator::reset();
    ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 0, 0, 0}; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChduWorld w;
        w.chdu.info.lastErrorReceipt = unnumbered;
        w.chdu.errorReceiptData = c.stored;
        // The current bill: a receipt read as stored requests are, or a location.
        orvik::zk7300::be::Bill current = orvik::zk7300::dal::extractReceipt(chdutest::requestXml(1), "current");
        ASSERT_TRUE(current.receiptData);
        // The receipt data goes before the location is set, so the bill is of one kind only, as
        // the check tells the kinds apart.
        if (c.currentIsLocation) {
            current.receiptData.reset();
            current.location = std::make_unique<EKasa::Other>("Stanok");
        }
        // The hook holds a pointer, so the raised sending count shows up in this bill itself and
        // can be read after the check.
        w.hooks.currentBill = &current;
        EXPECT_EQ(w.check(), c.code);
        if (c.sendingCount == -1) {
            EXPECT_EQ(w.corrected, std::vector<std::string>{"202612141030000000"});
        } else if (c.code == 0) {
            EXPECT_EQ(current.sendingCount(), c.sendingCount);
            EXPECT_TRUE(w.corrected.empty());
        }
    }
    // The configuration is shared by the whole process, so the VAT rates set above must not stay
    // for the tests that follow.
    ConfigLocator::reset();
}

// Accepted is text that is not empty, has a length divisible by four and uses only the standard
// alphabet with = at the end. TWFuY fails on its five characters. The last row is four bytes long,
// so the characters alone rule it out.
TEST(ReceiptChecks, Base64AuthenticationDataIsRecognised) {
    struct Case {
        const char* text;
        bool base64;
    } cases[] = {
        {"TWFu", true}, {"TWE=", true}, {"ab+/", true}, {"", false}, {"TWFuY", false}, {"TW u", false},
        {"TW-u", false}, {"\x30\x82\x01\x02", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looksLikeBase64(c.text), c.base64) << c.text;
}

TEST(ReceiptChecks, CertificateFromTheAuthenticationData) {
    intaketest::RecordingLog log;
    auto key = testsupport::sharedRsaKey(1);
    auto p12For = [&](time_t notAfter) {
        testsupport::CertRequest wanted;
        wanted.subject = {{"CN", "Pokladnica"}, {"OU", "88812345678900001"}};
        // The start lies 400 days back, so the end of validity is the only limit the checks below
        // can hit.
        wanted.notBefore = kNow - 400 * 86400;
        wanted.notAfter = notAfter;
        auto cert = testsupport::makeCertificate(wanted, key.get());
        return testsupport::makePkcs12(cert.get(), key.get(), "heslo", testsupport::P12Cipher::Modern);
    };
    const std::string valid = p12For(kNow + 86400);
    auto opened = openCertificate(valid, "heslo");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(codeOf([&] { checkCertificateValidity(*opened, kNow); }), 0) << "one day left is still valid";
    // This moment is exactly the certificate's notAfter, so the last instant already counts as
    // expired.
    EXPECT_EQ(codeOf([&] { checkCertificateValidity(*opened, kNow + 86400); }), -1016);
    EXPECT_EQ(messageOf([&] { checkCertificateValidity(*opened, kNow + 86400); }), ansi("Platnosť certifikátu vypršala"));

    // Empty data has a message of its own, so a CHDU that gave nothing can be told from data that
    // arrived but cannot be opened.
    EXPECT_EQ(messageOf([&] { openCertificate("", "heslo"); }), ansi("Nepodarilo sa vyčítať certifikačné data z CHDU"));
    EXPECT_EQ(codeOf([&] { openCertificate("", "heslo"); }), -1016);
    std::string damaged = valid;
    // Half of the file is still there but can no longer be parsed as PKCS #12.
    damaged.resize(damaged.size() / 2);
    EXPECT_EQ(messageOf([&] { openCertificate(damaged, "heslo"); }), "Cert data corrupted");
    EXPECT_TRUE(log.contains(-1125, "")) << "the reason is logged first";
    // A wrong password gives the same message as damaged data.
    EXPECT_EQ(messageOf([&] { openCertificate(valid, "ine heslo"); }), "Cert data corrupted");
}

// ---- fixed formatting --------------------------------------------------------------------

namespace {

// The pattern the scan replaces, as the reference for its blocks.
std::vector<std::pair<std::size_t, std::size_t>> regexBlocks(const std::string& text) {
    // The lazy middle part runs over line ends to the first ESC with a digit, G or H and a capital
    // letter behind it. The final .* stops before a CR or LF, so the line end stays outside the
    // block. Each result is a pair of start and end, with the end not included.
    static const std::regex pattern("\\^[QJDRVSM][\\S\\s]*?\\x1B[0-9GH][A-Z]{1,3}.*", std::regex::ECMAScript);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        out.emplace_back(it->position(), it->position() + it->length());
    return out;
}

// Kept as a string of its own because a hex escape swallows the hex digits after it: "\x1B1A"
// would not be ESC followed by 1A.
const std::string kEsc = "\x1B";

}  // namespace

// The first row traced: ^QRozok with CR LF takes 9 characters and ESC with 1NNN 1.00 takes 10, so
// the block is 0 to 19 and the CR LF after it is left out. In the third row ESC 1a does not end
// the search because a is no capital, so it goes on to ESC HZ and ends at 9.
TEST(ReceiptChecks, ItemBlocksAsThePatternFindsThem) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> blocks;
    } cases[] = {
        {"one block to the end of the line", "^QRozok\r\n" + kEsc + "1NNN 1.00\r\nSuma", {{0, 19}}},
        {"escape on the command's line", "^S2 ks" + kEsc + "GAB x\rrest", {{0, 12}}},
        {"digit, G and H escapes; lower case does not count", "^Ma" + kEsc + "1a" + kEsc + "HZ\n", {{0, 9}}},
        {"other command letters start nothing", "^Xa" + kEsc + "1A\n", {}},
        {"no escape after the command", "^Qtext\r\n", {}},
        {"two blocks", "^Qa" + kEsc + "1A\r\n^Jb" + kEsc + "2B\r\n", {{0, 6}, {8, 14}}},
        {"block at the very end", "x^V" + kEsc + "9ZZZ", {{1, 8}}},
        {"caret without letter at the end", "abc^", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findItemBlocks(c.text), c.blocks);
        // Checks the table itself, so a wrong row is not mistaken for a fault of the scan.
        EXPECT_EQ(regexBlocks(c.text), c.blocks) << "the reference agrees with the table";
    }
}

TEST(ReceiptChecks, ItemBlocksMatchThePatternOnRandomTexts) {
    // Short texts from the characters that matter, so every rule is hit often.
    const std::string alphabet = "^QJDRVSMX\x1B" "019GHAZaz \r\n";
    // The seed is fixed and the numbers are used through %, not through a library distribution, so
    // a failing text comes up again on every run and platform.
    std::mt19937 random(20);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Lengths run from 0 to 39, so the empty text is tried as well.
        std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        ASSERT_EQ(findItemBlocks(text), regexBlocks(text)) << testing::PrintToString(text);
    }
}

// The text holds three blocks. Three lines fit exactly, and with four the surplus line is dropped;
// two or five are a mismatch and the text must stay as it was. The line ends are outside the
// blocks and survive the rewriting.
TEST(ReceiptChecks, ItemBlocksAreRewrittenWhenTheItemsFit) {
    const std::string text = "HEAD\r\n^Qa\r\n" + kEsc + "1NNN 1\r\nmid\r\n^Qb" + kEsc + "2NNN 2\r\n^Qc" + kEsc +
                             "1NNN 3\r\nTAIL";
    const std::string rewritten = "HEAD\r\n<0>\r\nmid\r\n<1>\r\n<2>\r\nTAIL";
    struct Case {
        std::size_t items;
        FixedFormatting result;
        std::string text;
    } cases[] = {
        {3, FixedFormatting::Rewritten, rewritten},
        {4, FixedFormatting::Rewritten, rewritten},
        {2, FixedFormatting::CountMismatch, text},
        {5, FixedFormatting::CountMismatch, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < c.items; ++i) lines.push_back("<" + std::to_string(i) + ">");
        std::string t = text;
        EXPECT_EQ(rewriteItemBlocks(t, lines), c.result);
        EXPECT_EQ(t, c.text);
    }
    std::string plain = "no items here";
    // With no block in the text the result is Unchanged, not CountMismatch, although a line was
    // offered.
    EXPECT_EQ(rewriteItemBlocks(plain, {"<0>"}), FixedFormatting::Unchanged);
    EXPECT_EQ(plain, "no items here");
}

// A raw block runs from ESC F to the next 0x03 and must not be converted, because its bytes are
// data and not letters. The long one is ESC F with 38 letters, 40 bytes; the first 32 are kept,
// ESC F and 30 letters, and the 0x03 still follows. Without a 0x03 there is no raw block, so the
// text behind ESC F is converted like the rest.
TEST(ReceiptChecks, BillTextToThePrinterPageKeepsRawBlocks) {
    const std::string a = ansi("Čaj");
    const std::string a852 = ansiToCp852(a);
    const std::string raw40 = kEsc + "F" + std::string(38, 'r');
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"plain text", a, a852},
        {"raw block kept", a + kEsc + "F\x9A\x8A\x03" + a, a852 + kEsc + "F\x9A\x8A\x03" + a852},
        {"40-byte block cut to 32", raw40 + "\x03" + a, raw40.substr(0, 32) + "\x03" + a852},
        {"unterminated ESC F converted", a + kEsc + "F" + a, a852 + kEsc + "F" + a852},
        {"two blocks", kEsc + "F1\x03" + a + kEsc + "F2\x03", kEsc + "F1\x03" + a852 + kEsc + "F2\x03"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertBillText(c.in), c.out);
    }
}
