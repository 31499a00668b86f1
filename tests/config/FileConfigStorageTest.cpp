/*
 * Exercises FileConfigStorage on real files in temporary folders: loading config.ini and the
 * header and footer files beside it into an AppConfig, and saving them back. The tests check the
 * loaded fields, the log lines, the permissions and the bytes left on disk. RecordingLog,
 * installed through LogInstall, captures what the storage logs, so it has to exist before the call
 * it observes. For the round trip, fillNonDefault gives a loader that skips a field something to
 * lose, and savedModel makes two saves comparable although their stored passwords differ.
 */
#include "config/FileConfigStorage.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/MyIni.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::string fixture(const std::string& name) {
    std::string bytes = readFile(fs::path(ORVIK_CONFIG_FIXTURES) / name);
    // An empty result counts as missing, so a wrong fixture path stops the test with the file's
    // name instead of letting it load an empty configuration and fail on some field.
    if (bytes.empty()) throw std::runtime_error("missing fixture " + name);
    return bytes;
}

// Test literals are UTF-8 while the configuration holds its text in CP1250, so expected values
// pass through here before they are compared.
std::string cp(const char* utf8) { return utf8ToCp1250(utf8); }

struct RecordingLog : Log {
    // Kept in the order of the calls; some tests compare the number of lines or the whole list, so
    // an additional message from the storage makes them fail.
    std::vector<std::pair<int16_t, std::string>> lines;
    void log(int16_t code, const std::string& text) override { lines.emplace_back(code, text); }
};

// Routes logging to the recorder for the length of a scope. The destructor sets the locator to
// null instead of restoring an earlier log, so two of these must not be nested: after the inner
// one ends, the outer one would record nothing more.
struct LogInstall {
    RecordingLog log;
    LogInstall() { LogLocator::set(&log); }
    ~LogInstall() { LogLocator::set(nullptr); }
};

mode_t modeOf(const fs::path& p) {
    // Zero-initialised, so if stat fails the result is 0 and a comparison with 0600 fails too.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type bits and leaves the nine permission bits.
    return st.st_mode & 0777;
}

// Every field set to something other than its default (fields that load forces
// are set to what load forces them to).
void fillNonDefault(AppConfig& c, const std::string& dir) {
    for (size_t i = 0; i < c.tenders.size(); ++i) c.tenders[i] = cp("Platba č.") + std::to_string(i);
    c.sumStr = cp("Spolu €:");
    c.footer = "0x0D,footer";
    // The header may hold line breaks because it is saved to a file of its own; the settings
    // inside config.ini may not.
    c.header = cp("Hlavička\r\nriadok 2\r\n");
    c.outWidth = 48;
    c.sumOutWidth = 30;
    c.lang = "EN";
    // The third rate stays 0 because load forces it to 0, whatever DPH3 says.
    c.vatRates = {20, 10, 0, 5, 23, 19, 7};
    c.vatRatesNew = {21, 11, 6};
    c.debug = false, c.accessControl = false, c.deleteControl = false, c.timeSynch = true;
    c.billCopy = true, c.billDelete = true, c.billRelease = false, c.billPrinterCopy = true;
    c.deleteInfo = false, c.folder = true, c.showErrors = false, c.useFileLog = true;
    c.useKirsa = true, c.useMsg = true, c.current = true, c.calcSum = true;
    c.storeXml = false, c.storeSales = false, c.roundUse = true, c.roundBoth = false;
    c.delESCI = true, c.printZeroLines = true, c.getInfo = true, c.getInfoJson = true, c.sendDC1 = true;
    c.roundTendreIdx = 2, c.roundDate = 45000, c.dph_2025 = 45700, c.calcCash = 0;
    c.appDelay = 1000, c.appPriority = 2, c.webInfoDate = 45001, c.webInfoUserDate = 45002;
    c.infoEsci = "ZT630031";
    c.printerType = 1, c.listenerType = 1, c.deas = true, c.fixedFormatting = false;
    c.pricePrecision = 3, c.quantityPrecision = 2;
    c.rdm.customerReported = true;
    c.rdm.enabled = false;  // read only: keeps the default on reload
    c.rdm.apiUrl = "https://rdm.orvik.sk/api/v1";
    c.eet.setResponseTimeout(8000);
    c.eet.exception = true, c.eet.offlineMessage = true, c.eet.test = true;
    // Holds line breaks, a control byte, 0xFF and INI punctuation. They are allowed here because
    // the password is scrambled before it is written. The explicit length counts these ten bytes.
    c.eet.password = std::string("p\n\r \x01\xff=[x]", 10);
    c.eet.serverPath = "https://prod.example/mdu/soap/services/v2";
    c.eet.serverTestPath = "https://test.example/mdu/soap/services/v2";
    c.eet.caBundle = "/srv/ca bundle.pem";
    // The empty last entry checks that a blank program path comes back as blank.
    c.extPrograms = {"/opt/a", "/opt/b c", ""};
    for (size_t i = 0; i < c.users.size(); ++i) {
        UserAccount& u = c.users[i];
        u.name = cp("Používateľ ") + std::to_string(i);
        u.pass = "digest" + std::to_string(i);
        // Several flags depend on the index, so users read from each other's sections show up as a
        // difference: listener is off for user 0 alone, ekasa for user 1 alone.
        u.listener = i != 0, u.connection = i == 0, u.ekasa = i != 1, u.dph = true, u.email = false;
        u.round = i == 2, u.users = false, u.expert = i == 1, u.zt6300 = true;
    }
    c.paths.infoPath = "/srv/info";
    c.paths.outPath = "/srv/out.txt";
    // Both folders must be the one config.ini lies in, because load sets them to it instead of
    // reading them from the file.
    c.paths.debugPath = dir;
    c.paths.errPath = dir;
    c.paths.extension = "bad";
    c.paths.inputPath = "/srv/in.txt";
    c.paths.webPath = "/srv/web";
    c.printer.epson = false, c.printer.qrGraphic = true, c.printer.test = true;
    c.printer.releaseSocket = false, c.printer.canCloseMessage = false;
    c.printer.infoTimeout = 9000, c.printer.drawerType = 2;
    c.printer.init = "0x01", c.printer.normalFont = "0x02", c.printer.highFont = "0x03";
    c.printer.boldFont = "0x04", c.printer.drawer = "0x05", c.printer.cut = "0x06";
    c.comPort = "/dev/ttyUSB0", c.baud = 9600, c.comUsb = true;
    // Five different numbers, so that two timeouts swapped in saving or loading do not compare
    // equal.
    c.comTimeouts = {11, 12, 13, 14, 15};
    // 0 is stored as comFlowRts=0 and comFlowDtr=1; 1 stands for RTS and 2 for no handshake.
    c.comHandshake = 0;
    c.tcpHost = "10.1.1.1", c.tcpPort = 9100, c.tcpConTime = 1500, c.tcpReadTime = 2500;
    c.chduStoreKey = std::string(64, 'e');
    c.tcpListener.setPort(12345);
    c.tcpListener.setFiltering(true);
    c.tcpListener.setDisconnectTime(60);
    c.tcpListener.setReadTimeout(700);
    c.tcpListener.welcomeMessage = false;
    c.tcpListener.addPeer("10.0.0.5", true);
    c.tcpListener.addPeer("10.0.0.10", false);
    c.timerListener.fileDelay = 450, c.timerListener.interval = 250, c.timerListener.prefix = "bl";
    c.messages.idMessage = "QK", c.messages.idApp = "ZT", c.messages.use = true;
    c.email.host = "smtp.example", c.email.port = 465, c.email.user = "u@example";
    c.email.pass = "tajné heslo", c.email.fromAddress = "pokladna@example", c.email.body = "";
    c.email.externClient = true, c.email.SSL = true, c.email.auth = true;
    c.email.authType = 1, c.email.sslType = 2, c.email.timeout = 9000;
    c.email.caBundle = "/etc/orvik/mail-ca.pem";
}

// The model of a saved file with the passwords replaced by their plain text (the
// stored form changes with every save).
MyIni savedModel(const fs::path& path) {
    MyIni ini(path.string());
    // In hexadecimal: a plain password may hold bytes no INI value can.
    for (auto [s, k] : {std::pair{"EET", "password"}, std::pair{"EMAIL", "pass"}}) {
        std::string hex;
        // Unsigned, because a byte such as 0xFF held in a signed char would give a negative index
        // into the digit string; here it gives 15 twice, written as "ff".
        for (unsigned char b : FileConfigStorage::unscramble(ini.getValue(s, k, ""))) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        // Changes the model in memory only; the file on disk keeps its scrambled value.
        ini.setValue(s, k, hex);
    }
    return ini;
}

}  // namespace

// Sets out the complete picture of a first start: false from load is no obstacle to using the
// AppConfig, since the defaults have been filled in by then. When a default is changed on purpose,
// this is the test to change with it.
TEST(FileConfigStorage, MissingFileGivesDefaults) {
    TempDir dir;
    auto path = dir / "config.ini";
    FileConfigStorage storage(path.string());
    AppConfig c;
    EXPECT_FALSE(storage.load(c));
    const std::string d = dir.path().string();
    EXPECT_EQ(c.printerType, -1);
    EXPECT_EQ(c.listenerType, 0);
    EXPECT_EQ(c.tenders[0], cp("Hotovosť:"));
    EXPECT_EQ(c.tenders[1], cp("Platobná karta:"));
    EXPECT_EQ(c.tenders[8], cp("Zaokrúhlenie:"));
    EXPECT_EQ(c.tenders[9], "");
    EXPECT_EQ(c.vatRates, (std::array<uint16_t, 7>{23, 19, 0, 0, 20, 10, 0}));
    EXPECT_EQ(c.vatRatesNew, (std::array<uint16_t, 3>{23, 19, 5}));
    EXPECT_FALSE(c.eet.test);
    EXPECT_EQ(c.eet.responseTimeout(), 5000);
    EXPECT_EQ(c.eet.serverPath, "https://ekasa.financnasprava.sk/mdu/soap/services/v2");
    EXPECT_EQ(c.eet.serverTestPath, "https://ekasa-cert.financnasprava.sk/mdu/soap/services/v2");
    // The field holds plain text, so the expected value, given in its stored form, is unscrambled
    // before the comparison.
    EXPECT_EQ(c.eet.password, FileConfigStorage::unscramble("Qm4qOk5NjDn3Dm5PfQ4xMg=="));
    EXPECT_EQ(c.eet.password.size(), 12u);
    EXPECT_TRUE(c.roundUse && c.getInfo && c.getInfoJson && c.sendDC1);
    EXPECT_TRUE(c.debug && c.accessControl && c.deleteControl && c.billRelease && c.deleteInfo);
    EXPECT_TRUE(c.showErrors && c.storeXml && c.storeSales && c.roundBoth && c.fixedFormatting);
    EXPECT_FALSE(c.timeSynch || c.billCopy || c.billDelete || c.folder || c.useMsg || c.delESCI);
    EXPECT_EQ(c.calcCash, 1);
    EXPECT_EQ(c.appDelay, 300);
    EXPECT_EQ(c.dph_2025, 45658);
    EXPECT_EQ(c.lang, "SK");
    EXPECT_EQ(c.pricePrecision, 2);
    EXPECT_EQ(c.quantityPrecision, 3);
    EXPECT_EQ(c.infoEsci, "ZT630030");
    EXPECT_EQ(c.timerListener.fileDelay, 300);
    EXPECT_EQ(c.timerListener.interval, 400);
    EXPECT_EQ(c.printer.infoTimeout, 7000);
    EXPECT_TRUE(c.printer.epson);
    EXPECT_TRUE(c.printer.canCloseMessage);
    EXPECT_FALSE(c.printer.releaseSocket);
    EXPECT_EQ(c.comPort, "COMx");
    EXPECT_EQ(c.baud, 115200);
    EXPECT_EQ(c.comHandshake, 1);
    EXPECT_EQ(c.comTimeouts, (SerialTimeouts{1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(c.tcpHost, "127.0.0.1");
    EXPECT_EQ(c.tcpPort, 20543u);
    EXPECT_EQ(c.tcpConTime, 5000u);
    EXPECT_EQ(c.printer.drawer, "0x1B,0x70,0x30,0x14,0x96");
    EXPECT_EQ(c.printer.init, "0x1B,0x74,0x12,0x0D");
    EXPECT_EQ(c.printer.highFont, "0x1B,0x21,0x31");
    EXPECT_EQ(c.printer.normalFont, "0x1B,0x21,0x00");
    EXPECT_EQ(c.printer.boldFont, "0x1B,0x21,0x08");
    EXPECT_EQ(c.printer.cut, "0x1D,0x56,0x42,0x00");
    EXPECT_EQ(c.tcpListener.host(), "127.0.0.1");
    EXPECT_EQ(c.tcpListener.port(), 12000);
    EXPECT_EQ(c.tcpListener.disconnectTime(), 7000);
    EXPECT_EQ(c.tcpListener.readTimeout(), 5000);
    EXPECT_TRUE(c.tcpListener.welcomeMessage);
    EXPECT_TRUE(c.tcpListener.peersCopy().empty());
    // Default paths are derived from the folder of config.ini, not from the working directory of
    // the process.
    EXPECT_EQ(c.paths.infoPath, d);
    EXPECT_EQ(c.paths.outPath, (dir / "zurnal.txt").string());
    EXPECT_EQ(c.paths.inputPath, (dir / "blocek.txt").string());
    EXPECT_EQ(c.paths.debugPath, d);
    EXPECT_EQ(c.paths.errPath, d);
    EXPECT_EQ(c.paths.extension, "err");
    EXPECT_EQ(c.messages.idMessage, "QK7300W");
    EXPECT_EQ(c.messages.idApp, "ZT7300W");
    EXPECT_EQ(c.email.port, 587u);
    EXPECT_EQ(c.email.timeout, 5000u);
    EXPECT_EQ(c.email.pass, "");
    EXPECT_EQ(c.users[0].name, "Admin");
    EXPECT_EQ(c.users[2].name, "User");
    EXPECT_EQ(c.users[1].pass, "Hn4pZc8Qe1Ts6Wv3Lk9Bm2Xr7Gy5Ud0Fa8Jo3Ni6Ps1=");
    EXPECT_TRUE(c.users[1].zt6300 && c.users[1].ekasa);
    EXPECT_FALSE(c.users[2].zt6300 || c.users[2].ekasa);
    EXPECT_EQ(c.sumStr, "Suma celkom:");
    EXPECT_EQ(c.outWidth, 40);
    EXPECT_EQ(c.sumOutWidth, 27);
    EXPECT_EQ(c.footer, "0x0D,0x1D,0x56,0x42,0x00");
    EXPECT_EQ(c.header, "");
    EXPECT_FALSE(c.rdm.enabled);
    EXPECT_FALSE(c.rdm.apiUrl.empty());
    EXPECT_FALSE(fs::exists(path));  // loading writes nothing
}

// The fixture mixes valid, malformed and out-of-range values. A bad value costs only its own
// setting, which falls back to its default, while load still returns true.
TEST(FileConfigStorage, Cp1250FixtureLoads) {
    TempDir dir;
    auto path = dir / "config.ini";
    writeFile(path, fixture("config.ini"));
    ::chmod(path.c_str(), 0600);  // private already: the one log line is the bad port's
    // Installed before the load, because the number of recorded lines is checked at the end.
    LogInstall logs;
    FileConfigStorage storage(path.string());
    AppConfig c;
    ASSERT_TRUE(storage.load(c));

    EXPECT_FALSE(c.debug);
    EXPECT_TRUE(c.roundUse);  // forced
    EXPECT_TRUE(c.getInfo);   // forced
    EXPECT_EQ(c.lang, "EN");
    EXPECT_EQ(c.appDelay, 750);      // leading blanks skipped, trailing letters ignored
    EXPECT_TRUE(c.deleteInfo);       // "true" is no number: default 1
    EXPECT_FALSE(c.folder);          // "true" is no number: default 0
    EXPECT_TRUE(c.billCopy);         // "1abc" reads as 1
    EXPECT_EQ(c.timerListener.fileDelay, 600);
    EXPECT_EQ(c.printerType, 1);
    EXPECT_FALSE(c.printer.releaseSocket);  // forced
    EXPECT_EQ(c.tcpHost, "printer.local");
    // A port has to fit 1 to 65535, so the default stands; this is also the one rejected value
    // here that is logged.
    EXPECT_EQ(c.tcpPort, 20543u);  // 70000 is no port
    EXPECT_EQ(c.comHandshake, 0);
    EXPECT_EQ(c.printer.infoTimeout, 7000);  // negative time: default
    EXPECT_EQ(c.printer.cut, "0x1D,0x56,0x00");
    EXPECT_TRUE(c.eet.test);  // read from the file, not forced
    EXPECT_EQ(c.eet.responseTimeout(), 4000);
    EXPECT_EQ(c.eet.serverPath, "https://ekasa.example/mdu/soap/services/v2");
    EXPECT_EQ(c.email.body, cp("Ďakujeme za nákup"));
    EXPECT_EQ(c.email.port, 465u);
    EXPECT_TRUE(c.rdm.enabled);
    EXPECT_EQ(c.rdm.apiUrl, "https://rdm.example/api");
    EXPECT_EQ(c.tenders[0], cp("Hotovosť:"));
    EXPECT_EQ(c.tenders[8], cp("Zaokrúhlenie:"));  // present but empty
    // The name is converted first and cut afterwards. CP852 uses one byte per letter, so 20 bytes
    // are 20 characters, "Platobná karta Žltá " with its final blank; cutting the UTF-8 text at 20
    // bytes would end earlier.
    EXPECT_EQ(c.tenderNames().at('2'), utf8ToCp852("Platobná karta Žltá Ťava Ôsma").substr(0, 20));
    EXPECT_EQ(c.sumStr, cp("Súčet:"));
    EXPECT_EQ(c.outWidth, 48);
    EXPECT_EQ(c.sumOutWidth, 27);  // does not fit the width field
    EXPECT_EQ(c.vatRates[0], 99);
    EXPECT_EQ(c.vatRates[1], 19);
    EXPECT_EQ(c.vatRates[2], 0);
    EXPECT_EQ(c.vatRatesNew[1], 99);
    EXPECT_EQ(c.listenerType, 1);
    EXPECT_EQ(c.tcpListener.port(), 12001);
    // The address is present but not allowed; a peer without an Allowed key would read as true.
    EXPECT_EQ(c.tcpListener.peersCopy(), (std::map<std::string, bool>{{"192.168.1.10", false}}));
    EXPECT_EQ(c.paths.infoPath, "/var/ekasa/info");
    EXPECT_EQ(c.paths.outPath, "/var/ekasa/out");
    EXPECT_EQ(c.paths.debugPath, dir.path().string());  // not read
    EXPECT_EQ(c.users[2].name, cp("Pokladníčka"));
    EXPECT_TRUE(c.users[2].ekasa);
    EXPECT_FALSE(c.users[2].email);

    // An assertion and not an expectation, since the next lines index the first entry and must not
    // run on an empty list.
    ASSERT_EQ(logs.log.lines.size(), 1u);
    EXPECT_EQ(logs.log.lines[0].first, -1110);
    // The message names section, key and rejected value, so that the operator can find the line in
    // the file.
    EXPECT_NE(logs.log.lines[0].second.find("PRINTER tcpPort=70000"), std::string::npos);
}

// Three kinds of keys have to come out of a save differently: unknown and read-only ones as they
// were in the file, forced ones with the forced value, and ordinary ones with the value held in
// the AppConfig.
TEST(FileConfigStorage, SaveKeepsUnknownAndReadOnlyKeysRewritesForcedOnes) {
    TempDir dir;
    auto path = dir / "config.ini";
    writeFile(path, fixture("config.ini"));
    ::chmod(path.c_str(), 0644);
    FileConfigStorage storage(path.string());
    AppConfig c;
    ASSERT_TRUE(storage.load(c));
    ASSERT_TRUE(storage.save(c));
    EXPECT_EQ(modeOf(path), 0600u);

    MyIni before;
    // The earlier state is built from the fixture, because the file itself has been rewritten by
    // now.
    before.loadText(fixture("config.ini"));
    MyIni after(path.string());
    // Compares the whole section, so a lost, added or altered key fails alike. The "-" fallback in
    // the checks below serves a similar end: it tells an absent key from an empty one.
    EXPECT_EQ(after.sections().at("UNKNOWN"), before.sections().at("UNKNOWN"));
    EXPECT_EQ(after.getValue("EMAIL", "body", "-"), cp("Ďakujeme za nákup"));
    EXPECT_EQ(after.getValue("RDM", "enabled", "-"), "1");
    EXPECT_EQ(after.getValue("RDM", "apiUrl", "-"), "https://rdm.example/api");
    EXPECT_EQ(after.getValue("GENERAL", "roundUse", "-"), "1");
    EXPECT_EQ(after.getValue("GENERAL", "getInfo", "-"), "1");
    EXPECT_EQ(after.getValue("PRINTER", "releaseSocket", "-"), "0");
    EXPECT_EQ(after.getValue("EET", "test", "-"), "1");
    // Load did not take this path from the file, so save writes the folder in use over whatever
    // the fixture had there.
    EXPECT_EQ(after.getValue("PATHS", "debugPath", "-"), dir.path().string());
    // The single comHandshake value 0 is spread over two keys again.
    EXPECT_EQ(after.getValue("PRINTER", "comFlowRts", "-"), "0");
    EXPECT_EQ(after.getValue("PRINTER", "comFlowDtr", "-"), "1");
    EXPECT_EQ(after.sections().at("LISTENER:TCP_PEERS"),
              (MyIni::Section{{"Address0", "192.168.1.10"}, {"Allowed0", "0"}}));
    // Saved lines end in a bare LF; a CR anywhere in the file fails this.
    EXPECT_EQ(readFile(path).find('\r'), std::string::npos);
    // The folder had no footer file at the load, so the default went into the AppConfig and is now
    // written out.
    EXPECT_EQ(readFile(dir / "footer"), "0x0D,0x1D,0x56,0x42,0x00");
    EXPECT_EQ(readFile(dir / "header"), "");
}

// Saves a filled AppConfig, loads it with a second storage and saves that again. A field that load
// ignores falls back to its default, and because fillNonDefault avoided the defaults, the two
// files then differ.
TEST(FileConfigStorage, EverySettingRoundTrips) {
    TempDir dir;
    auto path = dir / "config.ini";
    AppConfig first;
    fillNonDefault(first, dir.path().string());
    {
        // This storage has not loaded anything: a save must work without a load when there is no
        // file yet. Its scope ends before the reload, so the second storage has just the files to
        // go by.
        FileConfigStorage storage(path.string());
        ASSERT_TRUE(storage.save(first));
    }
    // Taken now, since the last step of the test overwrites this file.
    MyIni saved = savedModel(path);
    EXPECT_EQ(readFile(dir / "header"), first.header);
    EXPECT_EQ(readFile(dir / "footer"), first.footer);

    FileConfigStorage storage(path.string());
    AppConfig second;
    ASSERT_TRUE(storage.load(second));
    // Spot checks that each value reached its own field.
    EXPECT_EQ(second.eet.password, first.eet.password);
    // The spot checks are needed beside the comparison of files: a field that save leaves out is
    // absent from both files, and two fields swapped in the same way by load and save cancel out,
    // so neither would show there.
    EXPECT_EQ(second.email.pass, first.email.pass);
    EXPECT_EQ(second.email.caBundle, first.email.caBundle);
    EXPECT_EQ(second.header, first.header);
    EXPECT_EQ(second.footer, first.footer);
    EXPECT_EQ(second.tenders, first.tenders);
    EXPECT_EQ(second.vatRates[0], 20);
    EXPECT_EQ(second.vatRates[3], 5);
    EXPECT_EQ(second.vatRatesNew, first.vatRatesNew);
    EXPECT_EQ(second.comTimeouts, first.comTimeouts);
    EXPECT_EQ(second.comHandshake, 0);
    EXPECT_EQ(second.tcpListener.peersCopy(), first.tcpListener.peersCopy());
    EXPECT_EQ(second.tcpListener.readTimeout(), 700);
    EXPECT_EQ(second.tcpListener.disconnectTime(), 60);
    EXPECT_EQ(second.timerListener.fileDelay, 450);
    EXPECT_EQ(second.timerListener.interval, 250);
    EXPECT_EQ(second.eet.responseTimeout(), 8000);
    EXPECT_EQ(second.eet.serverTestPath, first.eet.serverTestPath);
    EXPECT_EQ(second.eet.caBundle, first.eet.caBundle);
    EXPECT_EQ(second.users[1].name, first.users[1].name);
    EXPECT_TRUE(second.users[1].expert);
    EXPECT_FALSE(second.users[0].listener);
    EXPECT_EQ(second.extPrograms, first.extPrograms);
    EXPECT_EQ(second.printer.infoTimeout, 9000);
    EXPECT_EQ(second.printer.drawer, "0x05");
    EXPECT_EQ(second.chduStoreKey, first.chduStoreKey);
    EXPECT_EQ(second.email.timeout, 9000u);
    EXPECT_EQ(second.email.sslType, 2);
    EXPECT_EQ(second.calcCash, 0);
    EXPECT_EQ(second.webInfoUserDate, 45002);
    EXPECT_TRUE(second.rdm.customerReported);
    EXPECT_TRUE(second.useKirsa);
    EXPECT_FALSE(second.storeSales);

    // Saving what was loaded gives the same file (passwords compared in plain text).
    ASSERT_TRUE(storage.save(second));
    // Comparing the raw files would fail even on a correct save, as each save may scramble the
    // same password differently.
    EXPECT_EQ(savedModel(path).sections(), saved.sections());
}

TEST(FileConfigStorage, PasswordsOfEveryByteSurviveTheFile) {
    // Each byte value at every position of the 8-byte key, through the INI text.
    for (int b = 0; b < 256; ++b) {
        // One byte alone, nine in a row and one between letters. Nine copies meet each of the
        // eight key positions and then the first one again, so a mistake at the wrap is caught;
        // the short forms put the byte at the start, the end and the middle of a value.
        for (const std::string& plain :
             {std::string(1, char(b)), std::string(9, char(b)), "a" + std::string(1, char(b)) + "z"}) {
            MyIni ini;
            ini.setValue("EET", "password", FileConfigStorage::scramble(plain));
            MyIni back;
            // The detour through text matters: a value kept in the model would survive even with
            // bytes that break a line or get trimmed when the file is parsed.
            back.loadText(ini.toText());
            ASSERT_EQ(FileConfigStorage::unscramble(back.getValue("EET", "password", "-")), plain) << b;
        }
    }
    std::string all;
    // An int counter, because one of type unsigned char would go from 255 back to 0 and the loop
    // would not end.
    for (int b = 0; b < 256; ++b) all += char(b);
    TempDir dir;
    auto path = dir / "config.ini";
    AppConfig c;
    c.eet.password = all;
    c.email.pass = "";
    FileConfigStorage storage(path.string());
    ASSERT_TRUE(storage.save(c));
    // An empty password is written as an empty value with its key present, not scrambled into
    // something else and not left out.
    EXPECT_EQ(MyIni(path.string()).getValue("EMAIL", "pass", "-"), "");
    AppConfig back;
    ASSERT_TRUE(FileConfigStorage(path.string()).load(back));
    EXPECT_EQ(back.eet.password, all);
    EXPECT_EQ(back.email.pass, "");
}

TEST(FileConfigStorage, ClassicStoredFormStillReads) {
    // Written by earlier versions: shifted byte then any filler byte, and odd
    // lengths where the last filler went missing.
    const unsigned char key[8] = {0x1F, 0x07, 0x33, 0x11, 0x05, 0x2A, 0x0D, 0x19};
    std::string plain = "Heslo123!x";
    std::string stored;
    for (size_t k = 0; k < plain.size(); ++k) {
        // The key repeats after eight characters: the ninth one, '!', is shifted by key[0] again.
        // A sum above 255 keeps just its low byte, which unscramble has to undo by the same wrap.
        stored += char(static_cast<unsigned char>(plain[k]) + key[k % 8]);
        // The filler alternates between two very different bytes to show that reading does not
        // depend on it.
        stored += char(k % 2 ? '\xff' : '*');
    }
    EXPECT_EQ(FileConfigStorage::unscramble(stored), plain);
    // 19 bytes instead of 20: the last shifted byte has no filler after it and must still give its
    // character.
    EXPECT_EQ(FileConfigStorage::unscramble(stored.substr(0, stored.size() - 1)), plain);
    EXPECT_EQ(FileConfigStorage::unscramble(""), "");
    // The classic form is written whenever it survives the INI format.
    std::string s = FileConfigStorage::scramble(plain);
    // Two stored bytes for each plain one, 20 for these ten characters. A different length would
    // mean that another form had been chosen for text the classic form can carry.
    EXPECT_EQ(s.size(), plain.size() * 2);
}

TEST(FileConfigStorage, AnUnreadableFileIsToldFromAMissingOneAndNeverSavedOver) {
    // A file that exists but cannot be read gives the defaults (Admin and Manager with
    // every right and no password), so it must be told apart from a fresh installation
    // and no full save may write those defaults over it.
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;  // what stands at the path
        // The row relies on permissions, which do not stop root, so it is skipped for root. The
        // "missing" row sets it too but is exempted by name below.
        bool rootCanRead;
        bool needsRoot = false;  // only root can give a file to another account
    };
    const Row rows[] = {
        {"missing", [](const fs::path&) {}, true},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"over the size cap",
         [](const fs::path& p) { writeFile(p, "[PRINTER]\ntype=1\n" + std::string(16 * 1024 * 1024, ';')); }, false},
        {"no read permission",
         [](const fs::path& p) {
             // Valid content, so that the defaults checked later can come only from the failed
             // read and not from a bad value.
             writeFile(p, "[PRINTER]\ntype=1\n");
             ::chmod(p.c_str(), 0);
         },
         true},
        {"another account's file, readable by all",
         [](const fs::path& p) {
             // Put there by another account: the printer on a port it listens on.
             writeFile(p, "[PRINTER]\ntype=1\ntcpHost=127.0.0.1\ntcpPort=4444\n");
             // Owner and mode are changed through this one descriptor, so both calls act on the
             // file just written.
             const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
             // ASSERT macros return from the function they stand in, here the lambda; if one
             // fails, the test is marked as failed but the loop body goes on.
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
             ASSERT_EQ(::fchmod(fd, 0644), 0);
             ::close(fd);
         },
         false, true},
    };
    for (const auto& row : rows) {
        // Adds the row's name to each failure message in the loop body, which would otherwise not
        // tell the rows apart.
        SCOPED_TRACE(row.name);
        const bool missing = std::string(row.name) == "missing";
        if (row.rootCanRead && !missing && ::geteuid() == 0) continue;  // root reads it anyway
        if (row.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        const auto path = dir / "config.ini";
        row.make(path);
        // Remembered before the storage runs: the folder row has no content to compare, but must
        // still be a folder afterwards.
        const bool wasFile = fs::is_regular_file(path);
        const std::string before = wasFile ? readFile(path) : std::string();
        LogInstall logs;
        FileConfigStorage storage(path.string());
        AppConfig c;
        EXPECT_FALSE(storage.load(c));
        EXPECT_EQ(c.printerType, -1) << "the defaults apply";
        // load returns false for a missing file and for an unreadable one; readFailure is what
        // tells them apart, being empty for the missing file.
        EXPECT_EQ(c.readFailure.empty(), missing) << c.readFailure;
        // A setting changed by the user does not lift the refusal: the rest of the record would
        // still be defaults.
        c.printerType = 0;
        if (missing) {
            EXPECT_TRUE(storage.save(c));
            // With nothing at the path there is nothing to protect, so the save goes through and
            // the remaining checks do not apply.
            continue;
        }
        EXPECT_FALSE(storage.save(c)) << "defaults never replace the real file";
        EXPECT_EQ(fs::is_regular_file(path), wasFile);
        if (wasFile) {
            ::chmod(path.c_str(), 0600);
            // The permissions were restored just above because the test could not read a file of
            // mode 0. The comparison is wrapped in EXPECT_TRUE so that a failure does not print
            // the 16 MB row.
            EXPECT_TRUE(readFile(path) == before);
        }
        bool told = false;
        // find() == 0 requires the message to begin with the file name, not merely to contain it.
        for (const auto& [code, text] : logs.log.lines) told = told || (code == -1107 && text.find("config.ini") == 0);
        EXPECT_TRUE(told);
    }
}

// The AppConfig and the model from the load know nothing of the added keys, so they can survive
// only if save takes the file's present content as its base. Writing the loaded model back would
// drop siteNote and the SITE section.
TEST(FileConfigStorage, AFullSaveKeepsKeysAddedByHandSinceTheLoad) {
    TempDir dir;
    const auto path = dir / "config.ini";
    writeFile(path, "[GENERAL]\nlang=Slovak\n");
    FileConfigStorage storage(path.string());
    AppConfig c;
    ASSERT_TRUE(storage.load(c));
    // Edited by hand while the program runs: a key of its own and a new section.
    writeFile(path, "[GENERAL]\nlang=Slovak\nsiteNote=pokladna 2\n[SITE]\nowner=Novak\n");
    c.printerType = 1;
    ASSERT_TRUE(storage.save(c));
    MyIni after(path.string());
    EXPECT_EQ(after.getValue("GENERAL", "siteNote", "-"), "pokladna 2");
    EXPECT_EQ(after.getValue("SITE", "owner", "-"), "Novak");
    EXPECT_EQ(after.getValue("PRINTER", "type", "-"), "1");
}

// Loading alone is enough to tighten the permissions; no save is needed. The third row shows that
// a file already at 0600 causes no message, so the log line marks a real change.
TEST(FileConfigStorage, AFileOthersCanReadIsNarrowedAtTheLoad) {
    struct Row {
        mode_t mode;
        bool logged;
    };
    for (const Row& row : {Row{0644, true}, Row{0640, true}, Row{0600, false}}) {
        TempDir dir;
        const auto path = dir / "config.ini";
        writeFile(path, "[GENERAL]\nlang=Slovak\n");
        ::chmod(path.c_str(), row.mode);
        LogInstall logs;
        AppConfig c;
        ASSERT_TRUE(FileConfigStorage(path.string()).load(c));
        // std::oct makes a failure print the mode as 644 instead of decimal 420.
        EXPECT_EQ(modeOf(path), 0600u) << std::oct << row.mode;
        bool told = false;
        for (const auto& [code, text] : logs.log.lines) told = told || text.find("now readable by its owner only") != std::string::npos;
        EXPECT_EQ(told, row.logged) << std::oct << row.mode;
    }
}

TEST(FileConfigStorage, SaveFailureIsReportedAndChangesNothing) {
    TempDir dir;
    // A folder in place of config.ini: the final rename fails for every user.
    auto path = dir / "config.ini";
    fs::create_directories(path / "x");
    FileConfigStorage storage(path.string());
    AppConfig c;
    // The result is left unchecked: with a folder in place of the file load returns false, and
    // here the call merely fills c.
    storage.load(c);
    c.header = "new header";
    EXPECT_FALSE(storage.save(c));
    // The header belongs to the same save: if config.ini cannot be replaced, the new header must
    // not appear on its own.
    EXPECT_FALSE(fs::exists(dir / "header"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The one entry is the config.ini folder; the iterator does not descend, so the x inside it is
    // not counted. A header, a footer or a temporary file would raise the number.
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}

TEST(FileConfigStorage, SaveIntoReadOnlyFolderFails) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir dir;
    auto folder = dir / "ro";
    fs::create_directory(folder);
    auto path = folder / "config.ini";
    writeFile(path, "[GENERAL]\nlang=EN\n");
    FileConfigStorage storage(path.string());
    AppConfig c;
    // Loaded while the folder is still writable, so that the failure below belongs to the save
    // alone.
    ASSERT_TRUE(storage.load(c));
    ::chmod(folder.c_str(), 0555);
    c.lang = "CZ";
    // The file itself still grants its owner write access; what mode 0555 forbids is creating and
    // renaming entries in the folder. A save that wrote straight into config.ini would succeed
    // here and fail the test.
    EXPECT_FALSE(storage.save(c));
    ::chmod(folder.c_str(), 0755);
    // Checked after the folder's permissions are given back, which also lets TempDir remove its
    // content.
    EXPECT_EQ(readFile(path), "[GENERAL]\nlang=EN\n");
}

TEST(FileConfigStorage, SettingWithALineBreakIsNotSaved) {
    // A line break would split the setting's line: later settings would read as
    // their defaults and the text after it as keys of its own.
    struct Case {
        // Searched for inside the message, so the peers row can leave out the number after
        // Address, which depends on where the new address sorts among the others.
        const char* setting;  // as the log names it
        std::function<void(AppConfig&, const std::string&)> set;
    };
    const Case cases[] = {
        {"[EZT6300] tender3", [](AppConfig& c, const std::string& t) { c.tenders[3] = t; }},
        {"[EZT6300] sumStr", [](AppConfig& c, const std::string& t) { c.sumStr = t; }},
        {"[PATHS] inputPath", [](AppConfig& c, const std::string& t) { c.paths.inputPath = t; }},
        {"[EXT_PROG] 1", [](AppConfig& c, const std::string& t) { c.extPrograms[1] = t; }},
        {"[EET] serverPath", [](AppConfig& c, const std::string& t) { c.eet.serverPath = t; }},
        {"[USER1] name", [](AppConfig& c, const std::string& t) { c.users[1].name = t; }},
        {"[PRINTER] tcpHost", [](AppConfig& c, const std::string& t) { c.tcpHost = t; }},
        {"[PRINTER] chduStoreKey", [](AppConfig& c, const std::string& t) { c.chduStoreKey = t; }},
        {"[PRINTER:SEQ] drawer", [](AppConfig& c, const std::string& t) { c.printer.drawer = t; }},
        {"[LISTENER:TCP_PEERS] Address", [](AppConfig& c, const std::string& t) { c.tcpListener.addPeer(t, true); }},
        {"[EMAIL] fromAddress", [](AppConfig& c, const std::string& t) { c.email.fromAddress = t; }},
    };
    TempDir dir;
    auto path = dir / "config.ini";
    // Starts from a full set of non-default values, so that a partial write has something to
    // damage.
    AppConfig good;
    fillNonDefault(good, dir.path().string());
    FileConfigStorage storage(path.string());
    ASSERT_TRUE(storage.save(good));
    // Header and footer are captured as well, since a refused save must leave the three files as a
    // unit.
    const std::string file = readFile(path), header = readFile(dir / "header"), footer = readFile(dir / "footer");

    for (const auto& c : cases) {
        // A lone CR counts as a line break just like LF and CRLF.
        for (std::string br : {"\r", "\n", "\r\n"}) {
            LogInstall logs;
            AppConfig bad = good;
            // Valid in itself and different from the saved one: if save wrote the header before
            // checking the other settings, the file comparison below would notice.
            bad.header = "another header";
            // Written unchecked, this would end the setting at "x" and add a GENERAL section with
            // debug=1, while the good configuration has debug off.
            c.set(bad, "x" + br + "[GENERAL]" + br + "debug=1");
            EXPECT_FALSE(storage.save(bad)) << c.setting;
            EXPECT_EQ(readFile(path), file) << c.setting;
            EXPECT_EQ(readFile(dir / "header"), header) << c.setting;
            EXPECT_EQ(readFile(dir / "footer"), footer) << c.setting;
            // One message for each refused save, and an assertion because the first entry is read
            // next.
            ASSERT_EQ(logs.log.lines.size(), 1u) << c.setting;
            EXPECT_EQ(logs.log.lines[0].first, IniLineBreak::Code);
            EXPECT_NE(logs.log.lines[0].second.find(c.setting), std::string::npos) << logs.log.lines[0].second;
            EXPECT_EQ(logs.log.lines[0].second.find("debug=1"), std::string::npos) << "the value is not logged";
        }
    }
    // The storage's model is untouched too: a good save afterwards reads back as before.
    ASSERT_TRUE(storage.save(good));
    AppConfig back;
    // Read with a fresh storage, so the result comes from the file and not from a model kept in
    // memory.
    ASSERT_TRUE(FileConfigStorage(path.string()).load(back));
    EXPECT_EQ(back.tenders, good.tenders);
    EXPECT_EQ(back.tcpListener.peersCopy(), good.tcpListener.peersCopy());
    EXPECT_EQ(back.debug, good.debug);
}

TEST(FileConfigStorage, NewFileIsPrivate) {
    TempDir dir;
    auto path = dir / "config.ini";
    AppConfig c;
    // No load comes before this save, so the narrowing done by load plays no part: the file has to
    // get its mode from the save itself.
    ASSERT_TRUE(FileConfigStorage(path.string()).save(c));
    EXPECT_EQ(modeOf(path), 0600u);
}

// Each row is a small file of its own, so one odd value cannot influence another, and keys not
// mentioned take their defaults.
TEST(FileConfigStorage, ValueForms) {
    struct Case {
        const char* name;
        const char* text;
        // A plain function pointer is enough because the lambdas capture nothing; a check that
        // needs a captured value would not convert.
        bool (*check)(const AppConfig&);
    };
    // The keys are chosen by their defaults: timeSynch is off by default, so true must come from
    // "1yes", and debug is on, so false must come from " 0". Numbers out of range are replaced,
    // not clipped: 70000 does not fit the 16 bits of a rate, which goes back to 23 and not to
    // 65535.
    const Case cases[] = {
        {"bool 1 with letters", "[GENERAL]\ntimeSynch=1yes\n", [](const AppConfig& c) { return c.timeSynch; }},
        {"bool 2 gives default", "[GENERAL]\ndebug=2\n", [](const AppConfig& c) { return c.debug; }},
        {"bool empty gives default", "[GENERAL]\ndebug=\n", [](const AppConfig& c) { return c.debug; }},
        {"bool leading blank", "[GENERAL]\ndebug= 0\n", [](const AppConfig& c) { return !c.debug; }},
        {"int overflow", "[GENERAL]\nappDelay=99999999999\n", [](const AppConfig& c) { return c.appDelay == 300; }},
        {"int negative", "[GENERAL]\nappPriority=-3\n", [](const AppConfig& c) { return c.appPriority == -3; }},
        {"int plus sign", "[GENERAL]\nappPriority=+4\n", [](const AppConfig& c) { return c.appPriority == 4; }},
        {"dph3 forced 0", "[CONFIG]\nDPH3=10\nDPH4=7\n",
         [](const AppConfig& c) { return c.vatRates[2] == 0 && c.vatRates[3] == 7; }},
        {"dph above 16 bits", "[CONFIG]\nDPH1=70000\n", [](const AppConfig& c) { return c.vatRates[0] == 23; }},
        {"dph negative", "[CONFIG]\nDPH1=-1\n", [](const AppConfig& c) { return c.vatRates[0] == 23; }},
        {"rts wins over dtr", "[PRINTER]\ncomFlowRts=1\ncomFlowDtr=1\n",
         [](const AppConfig& c) { return c.comHandshake == 1; }},
        {"no handshake", "[PRINTER]\ncomFlowRts=0\ncomFlowDtr=0\n",
         [](const AppConfig& c) { return c.comHandshake == 2; }},
        {"listener port 0", "[LISTENER]\ntcpPort=0\n", [](const AppConfig& c) { return c.tcpListener.port() == 12000; }},
        {"listener port 65535", "[LISTENER]\ntcpPort=65535\n",
         [](const AppConfig& c) { return c.tcpListener.port() == 65535; }},
        {"email port 65536", "[EMAIL]\nport=65536\n", [](const AppConfig& c) { return c.email.port == 587u; }},
        {"drive root kept", "[PATHS]\ninfoPath=D:\\\n", [](const AppConfig& c) { return c.paths.infoPath == "D:\\"; }},
        {"backslash removed", "[PATHS]\ninfoPath=D:\\info\\\noutPath=C:\\out\\\n",
         [](const AppConfig& c) { return c.paths.infoPath == "D:\\info" && c.paths.outPath == "C:\\out"; }},
        {"root folder kept", "[PATHS]\ninfoPath=/\n", [](const AppConfig& c) { return c.paths.infoPath == "/"; }},
        {"empty text is kept", "[EZT6300]\nsumStr=\n", [](const AppConfig& c) { return c.sumStr.empty(); }},
        {"peers from 0 until a gap", "[LISTENER:TCP_PEERS]\nAddress0=a\nAddress1=b\nAllowed1=0\nAddress3=d\n",
         [](const AppConfig& c) {
             // Address0 has no Allowed0 and counts as allowed, Allowed1=0 blocks b, and the
             // missing Address2 ends the list, so d at number 3 is not read.
             return c.tcpListener.peersCopy() == std::map<std::string, bool>{{"a", true}, {"b", false}};
         }},
        {"password empty value", "[EET]\npassword=\n", [](const AppConfig& c) { return c.eet.password.empty(); }},
    };
    for (const auto& k : cases) {
        TempDir dir;
        auto path = dir / "config.ini";
        writeFile(path, k.text);
        AppConfig c;
        // Even a file whose single value is unusable counts as loaded; false is kept for a file
        // that is missing or could not be read.
        ASSERT_TRUE(FileConfigStorage(path.string()).load(c)) << k.name;
        EXPECT_TRUE(k.check(c)) << k.name;
    }
}

// Printed on every receipt: a header or footer reached through a link (to a file of
// this user's or root's, e.g. one holding secrets) or left as a pipe is not read; the
// receipt has none or the default, and the log says why.
TEST(FileConfigStorage, AHeaderOrFooterThatIsNotTheProgramsOwnFileIsNotPrinted) {
    TempDir dir;
    writeFile(dir / "secret", "secret");
    // The target is readable by this user, so a plain open would succeed and print its text; the
    // link itself has to be the reason for refusing.
    fs::create_symlink(dir / "secret", dir / "header");
    // Nothing writes to this pipe. An ordinary blocking open for reading would wait for a writer,
    // and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "footer").c_str(), 0600), 0);
    LogInstall logged;
    AppConfig c;
    FileConfigStorage((dir / "config.ini").string()).load(c);
    EXPECT_EQ(c.header, "");
    EXPECT_EQ(c.footer, "0x0D,0x1D,0x56,0x42,0x00");
    const std::vector<std::pair<int16_t, std::string>> told{
        {-1107, "footer could not be read (it is no regular file); the default is printed"},
        {-1107, "header could not be read (it is a link); nothing is printed in its place"},
    };
    // Compares the whole list, which fixes the order, footer before header, and shows that the
    // missing config.ini adds no message of its own.
    EXPECT_EQ(logged.log.lines, told);
}

TEST(FileConfigStorage, EmptyFooterFileGivesDefault) {
    TempDir dir;
    writeFile(dir / "footer", "");
    // The explicit length is needed because the literal holds a zero byte; without it the string
    // would end after three of the five bytes.
    writeFile(dir / "header", std::string("H\r\n\x00x", 5));
    AppConfig c;
    FileConfigStorage((dir / "config.ini").string()).load(c);
    // An empty footer file is treated like a missing one, whereas an empty header simply means
    // that there is no header.
    EXPECT_EQ(c.footer, "0x0D,0x1D,0x56,0x42,0x00");
    // The header comes back byte for byte, with its line break and its zero byte, so it must not
    // pass through C string functions.
    EXPECT_EQ(c.header, std::string("H\r\n\x00x", 5));
}
