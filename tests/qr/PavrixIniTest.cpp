/*
 * Exercises the path of the QR settings between INI text and QrSettings at three levels:
 * readQrSettings and writeQrSettings work on bytes, loadQrConfig and saveQrConfig on a path, and
 * QrSettingsLocator on a snapshot shared by the process. Two sets of defaults are kept apart: the
 * values of a fresh QrSettings and those a load fills in for absent keys. A save merges into the
 * text already there, so the tests compare bytes as well as fields. Cases that touch the disk work
 * in a TempDir of their own, and two of them depend on whether the test runs as root.
 */
#include "qr/PavrixIni.h"

#include "foundation/CodePage.h"
#include "qr/ProfileIni.h"
#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"
#include "QrTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace qr;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Both helpers turn a field into text, so that numbers, flags and strings can share one expected
// column in the table of LoadingRules.
std::string num(int32_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "true" : "false"; }

// LF to CR LF and UTF-8 to CP1250, so expectations can be written plainly.
std::string windowsText(const std::string& utf8) {
    // The CR goes in before the conversion. Going byte by byte is fine because a UTF-8 multi-byte
    // character has no byte equal to LF. The input must use bare LF: a CR LF would come out as CR
    // CR LF.
    std::string crlf;
    for (char c : utf8) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return utf8ToCp1250(crlf);
}

// Gives the permission bits without the file type. A failed stat gives 0, so a missing file fails
// a comparison with 0600 instead of passing unnoticed.
unsigned modeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

// A default-constructed QrSettings is not the same as a load of empty text: the read timeout is
// 1000 here and 100 after a load, the bank timeout 8000 against 90000, the screen 0 x 0 against
// 400 x 270. Code that runs before the first load sees the values below.
TEST(PavrixIni, BuiltInValuesBeforeTheFirstLoad) {
    QrSettings s;
    EXPECT_FALSE(s.qrEnable);
    EXPECT_EQ(s.nopServer.readTimeout, 1000);
    EXPECT_EQ(s.nopServer.bankTimeout, 8000);
    EXPECT_EQ(s.authServer.readTimeout, 5000);
    EXPECT_EQ(s.authServer.connectTimeout, 5000);
    EXPECT_EQ(s.payment.message, "Pokladnicny TEST doklad");
    EXPECT_EQ(s.screenWidth, 0);
    EXPECT_EQ(s.screenHeight, 0);
    EXPECT_EQ(s.authServer.password, kBuiltInCertificatePassword);
    EXPECT_EQ(s.nopServer.clientId, "OrvikZtQr2025");
    EXPECT_EQ(s.pd500.celkom, "Celkom EUR");
    EXPECT_EQ(s.pd500.baud, 115200);
    // No host is known yet; the load picks one by IS_PRODUCT.
    EXPECT_TRUE(s.authServer.host.empty());
}

// An absent file counts as an empty one: the load succeeds and every field gets its load default.
TEST(PavrixIni, MissingFileGivesLoadDefaultsAndTestEndpoints) {
    TempDir dir;
    QrSettings s;
    // Two fields are moved off their defaults first, to show that a load replaces what the caller
    // had instead of filling gaps.
    s.qrEnable = false;
    s.authServer.password = "changed";
    ASSERT_TRUE(loadQrConfig((dir / "pavrix.ini").string(), s));
    EXPECT_EQ(s, readQrSettings(""));
    EXPECT_FALSE(s.isProduct);
    EXPECT_EQ(s.authServer.host, apiBaseTest);
    EXPECT_EQ(s.authServer.bankHost, bankHostTest);
    EXPECT_EQ(s.nopServer.host, mqttHostTest);
    EXPECT_EQ(s.nopServer.readTimeout, 100);
    EXPECT_EQ(s.nopServer.bankTimeout, 90000);
    EXPECT_EQ(s.authServer.readTimeout, 7000);
    EXPECT_EQ(s.payment.message, "Testovacia platba");
    EXPECT_EQ(s.payment.constantSymbol, "0008");
    EXPECT_EQ(s.screenWidth, 400);
    EXPECT_EQ(s.screenHeight, 270);
    EXPECT_TRUE(s.qrEnable && s.showWindow && s.bankWindow && s.prnDirect);
    // The display texts stay in CP1250 in memory, so the expectation is converted. A host, by
    // contrast, is turned into UTF-8 on reading, as a case in LoadingRules shows.
    EXPECT_EQ(s.pd500.foot, utf8ToCp1250(" ZOSNÍMAJTE KÓD POMOCOU TELEFÓNU"));
    EXPECT_EQ(s.pd500.line2, utf8ToCp1250("   pomocou QR kódu"));
    EXPECT_EQ(s.authServer.password, kBuiltInCertificatePassword);
}

// Each case parses a small INI text from scratch and looks at a single field through its getter,
// so a failure points to one rule.
TEST(PavrixIni, LoadingRules) {
    using Get = std::function<std::string(const QrSettings&)>;
    const Get apiHost = [](const QrSettings& s) { return s.authServer.host; };
    const Get bankHost = [](const QrSettings& s) { return s.authServer.bankHost; };
    const Get mqttHost = [](const QrSettings& s) { return s.nopServer.host; };
    const Get nopRead = [](const QrSettings& s) { return num(s.nopServer.readTimeout); };
    // The load default is off, which is why ENABLE=yes, not being a number, ends as false while 2
    // and 0x1 end as true.
    const Get pdEnable = [](const QrSettings& s) { return flag(s.pd500.enable); };
    const Get head = [](const QrSettings& s) { return s.pd500.head; };
    const Get password = [](const QrSettings& s) { return s.authServer.password; };
    const Get clientId = [](const QrSettings& s) { return s.nopServer.clientId; };
    // Scrambling uses random bytes, so the stored form can't be written as a constant; it is made
    // here and put into the PSW case.
    const std::string secretForm = scramblePassword("tajne heslo");
    struct Case { const char* label; std::string ini; Get get; std::string expected; };
    // Absent and empty differ for texts: no KS line gives "0008", an empty one gives "". For
    // numbers both give the default. Hex 0x1F4 is 256 + 240 + 4 = 500, and $FFFFFFFF fills all 32
    // bits and reads as -1. One step beyond 32 bits, hex or decimal, gives the default 100 instead
    // of wrapping. Hosts are chosen one by one: an API host line leaves the bank host on its
    // production value.
    const Case cases[] = {
        {"production, no hosts: API", "[QR_CODE]\nIS_PRODUCT=1\n", apiHost, std::string(apiBaseProduction)},
        {"production, no hosts: bank", "[QR_CODE]\nIS_PRODUCT=1\n", bankHost, std::string(bankHostProduction)},
        {"production, no hosts: MQTT", "[QR_CODE]\nIS_PRODUCT=1\n", mqttHost, std::string(mqttHostProduction)},
        {"production, API host line", "[QR_CODE]\nIS_PRODUCT=1\n[AUTHSRV]\nHOST=https://x/api/v1/\n", apiHost, "https://x/api/v1/"},
        {"production, API host line: bank", "[QR_CODE]\nIS_PRODUCT=1\n[AUTHSRV]\nHOST=https://x/\n", bankHost, std::string(bankHostProduction)},
        {"test, MQTT host line", "[NOPSRV]\nHOST=broker.local\n", mqttHost, "broker.local"},
        {"host in CP1250 becomes UTF-8", "[NOPSRV]\nHOST=\x9Akola\n", mqttHost, "\xC5\xA1kola"},
        {"IS_PRODUCT=2 is production", "[QR_CODE]\nIS_PRODUCT=2\n", apiHost, std::string(apiBaseProduction)},
        {"hex 0x", "[NOPSRV]\nREAD_TIM=0x1F4\n", nopRead, "500"},
        {"hex 0X", "[NOPSRV]\nREAD_TIM=0X1F4\n", nopRead, "500"},
        {"hex $", "[NOPSRV]\nREAD_TIM=$1F4\n", nopRead, "500"},
        {"hex all bits", "[NOPSRV]\nREAD_TIM=$FFFFFFFF\n", nopRead, "-1"},
        {"hex beyond 32 bits", "[NOPSRV]\nREAD_TIM=0x100000000\n", nopRead, "100"},
        {"0x alone", "[NOPSRV]\nREAD_TIM=0x\n", nopRead, "100"},
        {"garbage", "[NOPSRV]\nREAD_TIM=abc\n", nopRead, "100"},
        {"trailing garbage", "[NOPSRV]\nREAD_TIM=12ms\n", nopRead, "100"},
        {"empty number", "[NOPSRV]\nREAD_TIM=\n", nopRead, "100"},
        {"negative", "[NOPSRV]\nREAD_TIM=-5\n", nopRead, "-5"},
        {"plus sign", "[NOPSRV]\nREAD_TIM=+7\n", nopRead, "7"},
        {"blanks around", "[NOPSRV]\nREAD_TIM=  42  \n", nopRead, "42"},
        {"lowest", "[NOPSRV]\nREAD_TIM=-2147483648\n", nopRead, num(INT32_MIN)},
        {"beyond 32 bits", "[NOPSRV]\nREAD_TIM=2147483648\n", nopRead, "100"},
        {"flag 2", "[PD500]\nENABLE=2\n", pdEnable, "true"},
        {"flag 0", "[PD500]\nENABLE=0\n", pdEnable, "false"},
        {"flag yes is the default", "[PD500]\nENABLE=yes\n", pdEnable, "false"},
        {"flag hex", "[PD500]\nENABLE=0x1\n", pdEnable, "true"},
        {"underscores become blanks", "[PD500]\nHEAD=__Pokladna_1\n", head, "  Pokladna 1"},
        {"underscore text absent", "", head, std::string(displayHeadDefault)},
        {"underscore text empty", "[PD500]\nHEAD=\n", head, ""},
        {"empty IPHOST", "[QR_CODE]\nIPHOST=\n", [](const QrSettings& s) { return s.ipHost; }, ""},
        {"KS absent", "[BANK]\nVS=1\n", [](const QrSettings& s) { return s.payment.constantSymbol; }, "0008"},
        {"KS empty", "[BANK]\nKS=\n", [](const QrSettings& s) { return s.payment.constantSymbol; }, ""},
        {"quoted text", "[BANK]\nMSG=\"  Platba  \"\n", [](const QrSettings& s) { return s.payment.message; }, "  Platba  "},
        {"names ignore case", "[bank]\nmsg=ok\n", [](const QrSettings& s) { return s.payment.message; }, "ok"},
        {"QR_CODE TIME_WIN ignored", "[QR_CODE]\nTIME_WIN=5\n", [](const QrSettings& s) { return num(s.pd500.timeWindow); }, "90"},
        {"PD500 TIME_WIN", "[PD500]\nTIME_WIN=5\n", [](const QrSettings& s) { return num(s.pd500.timeWindow); }, "5"},
        {"PSW absent", "", password, kBuiltInCertificatePassword},
        {"PSW stored form", "[AUTHSRV]\nPSW=" + secretForm + "\n", password, "tajne heslo"},
        {"PSW empty", "[AUTHSRV]\nPSW=\n", password, ""},
        {"PSW no stored form", "[AUTHSRV]\nPSW=heslo\n", password, kBuiltInCertificatePassword},
        {"client id without key", "", clientId, kMqttClientId},
        {"client id key ignored", "[NOPSRV]\nCLIENTID=x\nCLIENT_ID=y\n", clientId, kMqttClientId},
    };
    for (const auto& c : cases) EXPECT_EQ(c.get(readQrSettings(c.ini)), c.expected) << c.label;
}

// With no file to merge into, the save writes every section and key in a fixed order, which this
// test pins byte for byte.
TEST(PavrixIni, SavingIntoAMissingFileWritesTheWholeFile) {
    TempDir dir;
    QrSettings s = readQrSettings("");
    s.authServer.password.clear();  // the scrambled form differs at every save
    ASSERT_TRUE(saveQrConfig((dir / "pavrix.ini").string(), s));
    // No HOST or BANKHOST line appears, as hosts are not saved. TIME_WIN is written twice, from
    // the same field, but a load takes it from PD500. Blanks in the PD500 texts become
    // underscores, so a head with two leading blanks is stored as __Orvik_s.r.o., while FIRMA in
    // BANK keeps its blanks.
    const std::string expected = windowsText(R"([QR_CODE]
IS_PRODUCT=0
QR_ENABLE=1
CURRENCY=0
TIME_WIN=90
PRNPORT=
PRNDIRECT=1
IPPORT=20543
IPHOST=127.0.0.1
FILE=blocek.txt
PRNIP=0
PRNFILE=0
ZT6300=0
[NOPSRV]
PORT=8883
READ_TIM=100
CONN_TIM=5000
PING_TIM=10000
BANK_TIM=90000
LOG=3
[AUTHSRV]
READ_TIM=7000
CONN_TIM=7000
PSW=
[DSPSCREEN]
LEFT=0
TOP=0
WIDTH=400
HEIGH=270
SCREEN=0
SHOW_WIN=1
[BANK]
IBAN=SK3112000000198742637541
VS=
SS=
KS=0008
MSG=Testovacia platba
VS_MASK=
VS_START=0
VS_LEN=0
FIRMA=Orvik s.r.o.
MENA=EUR
PAYVER=1
WINDOW=1
[PD500]
ENABLE=0
TIME_WIN=90
PORT=
BAUD=115200
BRIGHT=1
HEAD_STYLE=1
DSP_STYLE=1
CP=1250
CHARSET=14
TIME_STB=0
TIME_INT=10
LINES=1
HEAD=__Orvik_s.r.o.
FOOT=_ZOSNÍMAJTE_KÓD_POMOCOU_TELEFÓNU
FOOT_SCROLL=0
LINE_1=___Platba_mobilom
LINE_2=___pomocou_QR_kódu
LINE_3=
LINE_4=
CELKOM=Celkom_EUR
CB_HEAD=16711680
CT_HEAD=16777215
CB_BODY=0
CT_BODY=16777215
CB_FOOT=16711680
CT_FOOT=16777215
PICTS=0
LEN_LINE2=10
)");
    EXPECT_EQ(readFile(dir / "pavrix.ini"), expected);
    EXPECT_EQ(modeOf(dir / "pavrix.ini"), 0600u);  // it holds the certificate password
}

// A save edits the user's file in place of rebuilding it: lines it doesn't know, comments and host
// lines have to survive.
TEST(PavrixIni, SavingKeepsCommentsForeignKeysAndHosts) {
    TempDir dir;
    // READ_TIM is spelled with blanks around the equals sign and holds the load default, so its
    // value doesn't change and the line must keep that spelling.
    const std::string before = windowsText(R"(; nastavenia QR platieb
[QR_CODE]
IS_PRODUCT=1
; komentár v sekcii
VLASTNY=kľúč

[AUTHSRV]
HOST=https://moj.server/api/v1/
BANKHOST=banka.local
READ_TIM = 7000

[NOPSRV]
HOST=mqtt.local

[INA_SEKCIA]
X=Y
)");
    writeFile(dir / "pavrix.ini", before);
    QrSettings s;
    ASSERT_TRUE(loadQrConfig((dir / "pavrix.ini").string(), s));
    EXPECT_EQ(s.authServer.host, "https://moj.server/api/v1/");
    // One real change, in a section the file doesn't have yet, so the save has something to write.
    s.payment.message = "Iná správa";
    ASSERT_TRUE(saveQrConfig((dir / "pavrix.ini").string(), s));
    const std::string after = readFile(dir / "pavrix.ini");
    // Each fragment spans several lines, so it also proves that nothing was inserted between them
    // or reordered.
    for (const char* kept : {"; nastavenia QR platieb\r\n[QR_CODE]\r\nIS_PRODUCT=1\r\n; komentár v sekcii\r\nVLASTNY=kľúč\r\n",
                             "HOST=https://moj.server/api/v1/\r\nBANKHOST=banka.local\r\nREAD_TIM = 7000\r\n",
                             "[NOPSRV]\r\nHOST=mqtt.local\r\n", "[INA_SEKCIA]\r\nX=Y\r\n"})
        EXPECT_NE(after.find(utf8ToCp1250(kept)), std::string::npos) << kept;
    // Keys added to QR_CODE therefore have to go above the blank line that separates it from the
    // next section.
    EXPECT_EQ(after.find("\r\n\r\n[AUTHSRV]") != std::string::npos, true);  // the blank line stays
    QrSettings again;
    ASSERT_TRUE(loadQrConfig((dir / "pavrix.ini").string(), again));
    EXPECT_EQ(again, s);
    // Unchanged settings change no byte.
    ASSERT_TRUE(saveQrConfig((dir / "pavrix.ini").string(), again));
    // Scrambling the password afresh would give different bytes, so this also requires that an
    // unchanged password is not rewritten.
    EXPECT_EQ(readFile(dir / "pavrix.ini"), after);
}

// The values are picked to strain the format: a negative port, the lowest 32-bit number, outer
// blanks, quotes within the text and letters beyond ASCII.
TEST(PavrixIni, LoadOfSaveGivesTheSettingsBack) {
    QrSettings s = readQrSettings("");
    s.isProduct = true;
    s.qrEnable = false;
    s.currency = 3;
    s.prnPort = "COM3";
    s.ipPort = -1;
    s.authServer.readTimeout = 12345;
    s.authServer.password = "nové heslo";
    s.nopServer.port = 1883;
    s.nopServer.logLevel = 0;
    s.payment.iban = "SK0000000000000000000000";
    // Blanks around a plain value are dropped on reading, so this text comes back whole only if
    // the save protects them, as quotes do.
    s.payment.variableSymbol = " 12 ";
    // A reader that strips one pair of quotes would lose these, so the save has to make them
    // distinguishable from its own.
    s.payment.message = "\"v úvodzovkách\"";
    s.payment.symbolStart = INT32_MIN;
    s.bankWindow = false;
    s.screenIndex = 2;
    s.showWindow = false;
    s.pd500.enable = true;
    s.pd500.timeWindow = 30;
    s.pd500.head = "  Moja  predajňa ";
    s.pd500.line3 = "";
    s.pd500.cbBody = 16777215;
    s.pd500.footScroll = true;
    // The hosts are never saved: they follow IS_PRODUCT at the next load.
    s.authServer.host = std::string(apiBaseProduction);
    s.authServer.bankHost = std::string(bankHostProduction);
    s.nopServer.host = std::string(mqttHostProduction);
    const std::string bytes = writeQrSettings("", s);
    EXPECT_EQ(readQrSettings(bytes), s);
    EXPECT_EQ(ProfileIni(bytes).read("QR_CODE", "TIME_WIN"), "30");  // the shared time window
}

// Pins what a save followed by a load does not give back, so that a change in these losses is
// noticed.
TEST(PavrixIni, DocumentedExceptionsOfTheRoundTrip) {
    QrSettings s = readQrSettings("");
    s.pd500.celkom = "Spolu_EUR";                  // an underscore comes back as a blank
    s.authServer.host = "https://edited/api/v1/";  // hosts are not saved
    s.isProduct = true;                            // ... and follow the environment
    s.nopServer.clientId = "other";                // fixed at every load
    // CR and LF each become one blank, hence the two blanks in the expected text. Written as they
    // are, they would split the value into a second line.
    s.payment.message = "riadok\r\nďalší";         // no line breaks in a line
    QrSettings back = readQrSettings(writeQrSettings("", s));
    EXPECT_EQ(back.pd500.celkom, "Spolu EUR");
    EXPECT_EQ(back.authServer.host, apiBaseProduction);
    EXPECT_EQ(back.nopServer.host, mqttHostProduction);
    EXPECT_EQ(back.nopServer.clientId, kMqttClientId);
    EXPECT_EQ(back.payment.message, "riadok  ďalší");
}

TEST(PavrixIni, PasswordIsStoredScrambledAndKeptWhenUnchanged) {
    QrSettings s = readQrSettings("");
    s.authServer.password = "tajne";
    // Scripted bytes make the scrambling repeatable; there are five, as many as the password has
    // letters.
    ScriptedRandomSource random({1, 2, 3, 4, 5});
    const std::string first = writeQrSettings("", s, random);
    const std::string stored = *ProfileIni(first).read("AUTHSRV", "PSW");
    // Five letters give 10 bytes, which fill four groups of three; at four characters a group that
    // is 16, and the mark makes 17.
    EXPECT_EQ(stored.size(), 17u);  // the mark, then 4 * ceil(2 * 5 / 3)
    EXPECT_EQ(first.find("tajne"), std::string::npos);
    EXPECT_EQ(passwordOfMarkedForm(stored), "tajne");
    EXPECT_EQ(readQrSettings(first).authServer.unmarkedPassword, std::nullopt);
    // A value without the mark is read as before and kept for the certificate load;
    // a save writes it marked.
    const std::string earlier = "[AUTHSRV]\nPSW=" + stored.substr(1) + "\n";
    // Dropping the first character turns the stored form into an unmarked one. It still yields the
    // password, and the raw text is handed on in unmarkedPassword, which stays empty for a marked
    // value.
    EXPECT_EQ(readQrSettings(earlier).authServer.password, "tajne");
    EXPECT_EQ(readQrSettings(earlier).authServer.unmarkedPassword, stored.substr(1));
    // The password is the same as in the text, yet the line is rewritten: a missing mark outweighs
    // the rule that an unchanged password keeps its line.
    EXPECT_EQ(ProfileIni(writeQrSettings(earlier, s, random)).read("AUTHSRV", "PSW")->front(), '*');
    EXPECT_EQ(writeQrSettings(first, s), first);  // same password: same line
    s.authServer.password = "ine";
    EXPECT_EQ(readQrSettings(writeQrSettings(first, s)).authServer.password, "ine");
}

// Unlike a missing file, one that exists but can't be read makes both load and save fail. A save
// that took it for missing would replace content it had not seen.
TEST(PavrixIni, UnreadableFilesChangeNothing) {
    TempDir dir;
    const QrSettings before = readQrSettings("[BANK]\nMSG=pred\n");
    QrSettings s = before;
    std::filesystem::create_directory(dir / "pavrix.ini");  // not a file
    EXPECT_FALSE(loadQrConfig((dir / "pavrix.ini").string(), s));
    EXPECT_EQ(s, before);
    EXPECT_FALSE(saveQrConfig((dir / "pavrix.ini").string(), s));

    // The value alone is as long as the limit, so the section line and key push the file over it.
    writeFile(dir / "big.ini", "[BANK]\r\nMSG=" + std::string(kPavrixIniMaxSize, 'x') + "\r\n");
    EXPECT_FALSE(loadQrConfig((dir / "big.ini").string(), s));
    EXPECT_EQ(s, before);
    EXPECT_FALSE(saveQrConfig((dir / "big.ini").string(), s));
}

TEST(PavrixIni, AnotherAccountsFileIsNeitherReadNorSavedOverAndIsTold) {
    // The file must belong to someone other than the running user, and changing the owner needs
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
    TempDir dir;
    const auto path = dir / "pavrix.ini";
    const std::string theirs = "[BANK]\r\nMSG=cudzia\r\n";
    writeFile(path, theirs);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Root could read this file regardless of its mode, so the refusal below comes from the owner
    // and not from a failed open.
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    qrtest::RecordingLog log;
    const QrSettings before = readQrSettings("[BANK]\nMSG=pred\n");
    QrSettings s = before;
    EXPECT_FALSE(loadQrConfig(path.string(), s));
    EXPECT_EQ(s, before);
    EXPECT_TRUE(log.contains(std::to_string(kPavrixIniError) + " pavrix.ini belongs to another user (uid 65534)"))
        << log.text();
    EXPECT_FALSE(saveQrConfig(path.string(), s));
    EXPECT_EQ(readFile(path), theirs);
}

TEST(PavrixIni, WriteProtectedFolderKeepsTheFile) {
    // Permission bits don't stop root, so the save would not be refused.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TempDir dir;
    // Mode 0500 allows reading the folder but not adding, renaming or removing entries in it.
    std::filesystem::create_directory(dir / "ro");
    const std::string original = "[BANK]\r\nMSG=povodna\r\n";
    writeFile(dir / "ro" / "pavrix.ini", original);
    ::chmod((dir / "ro").c_str(), 0500);
    QrSettings s = readQrSettings(original);
    s.payment.message = "nova";
    // EXPECT and not ASSERT: the test has to go on and restore mode 0700, without which the file
    // inside could not be deleted.
    EXPECT_FALSE(saveQrConfig((dir / "ro" / "pavrix.ini").string(), s));
    ::chmod((dir / "ro").c_str(), 0700);
    EXPECT_EQ(readFile(dir / "ro" / "pavrix.ini"), original);
    // The caller's edit outlives the failed save, so it can be saved again.
    EXPECT_EQ(s.payment.message, "nova");
}

TEST(PavrixIni, LocatorPublishesWholeSnapshots) {
    TempDir dir;
    // The locator's state is shared by the whole process, so the test resets it at both ends to
    // stay independent of its neighbours.
    QrSettingsLocator::reset();
    auto builtIn = QrSettingsLocator::get();
    EXPECT_FALSE(builtIn->qrEnable);
    writeFile(dir / "pavrix.ini", "[NOPSRV]\r\nBANK_TIM=1234\r\n");
    ASSERT_TRUE(QrSettingsLocator::load((dir / "pavrix.ini").string()));
    auto loaded = QrSettingsLocator::get();
    EXPECT_EQ(loaded->nopServer.bankTimeout, 1234);
    // The file sets one key; the rest of the new snapshot comes from the load defaults, where QR
    // is enabled.
    EXPECT_TRUE(loaded->qrEnable);
    EXPECT_FALSE(builtIn->qrEnable);  // an old snapshot never changes
    // The change goes into a new snapshot: the one held in loaded keeps its old message, as
    // checked after the save.
    QrSettingsLocator::update([](QrSettings& s) { s.payment.message = "upravena"; });
    ASSERT_TRUE(QrSettingsLocator::save((dir / "pavrix.ini").string()));
    EXPECT_EQ(loaded->payment.message, "Testovacia platba");
    // Back to the built-in values first, so that the message found after the load can only come
    // from the file.
    QrSettingsLocator::reset();
    ASSERT_TRUE(QrSettingsLocator::load((dir / "pavrix.ini").string()));
    EXPECT_EQ(QrSettingsLocator::get()->payment.message, "upravena");
    EXPECT_FALSE(QrSettingsLocator::load(dir.path().string()));  // a folder: nothing changes
    EXPECT_EQ(QrSettingsLocator::get()->payment.message, "upravena");
    QrSettingsLocator::reset();
}
