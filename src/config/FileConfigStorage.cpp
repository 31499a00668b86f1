#include "config/FileConfigStorage.h"

#include "foundation/Files.h"

#include "foundation/CodePage.h"
#include "foundation/Log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Logged when a value is readable but cannot be right for its setting.
constexpr int16_t kConfigValueError = -1110;
// A config.ini beyond this is not a settings file.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

constexpr unsigned char kScrambleKey[8] = {0x1F, 0x07, 0x33, 0x11, 0x05, 0x2A, 0x0D, 0x19};

bool isIniSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number at the start of the text after blanks, with an optional sign;
// trailing characters are ignored. Empty when there is no digit or the number is
// beyond the 32-bit range.
std::optional<long long> leadingNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isIniSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    size_t first = i;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 0xFFFFFFFFLL) return std::nullopt;
    }
    if (i == first) return std::nullopt;
    return negative ? -v : v;
}

// The whole file when it is a readable file of sane size; otherwise nothing, with
// the reason in `why` unless the file is simply missing.
std::optional<std::string> readWholeFile(const std::string& path, std::string* why = nullptr) {
    auto fail = [why](std::string reason) -> std::optional<std::string> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::nullopt : fail(std::strerror(errno));
    // The settings name the printer, the eKasa server and the accounts' password
    // hashes: only this user's own file (or root's) is taken.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(std::strerror(err));
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        ::close(fd);
        return fail("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    }
    std::string data;
    char buf[65536];
    std::string failure;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
        if (data.size() > kMaxFileSize) {
            failure = "larger than " + std::to_string(kMaxFileSize / (1024 * 1024)) + " MiB";
            break;
        }
    }
    ::close(fd);
    if (!failure.empty()) return fail(failure);
    return data;
}

// The settings file as it is on disk now, for a save to merge into: empty when it is
// missing, nothing (the reason logged) when it exists but cannot be read.
std::optional<MyIni> readForSave(const std::string& path) {
    std::string why;
    auto content = readWholeFile(path, &why);
    MyIni disk;
    if (content) {
        disk.loadText(*content);
    } else if (!why.empty()) {
        LogLocator::get()->log(-1107, "config.ini could not be read (" + why + "); the settings are not saved");
        return std::nullopt;
    }
    return disk;
}

// Settings texts are CP1250; the defaults are written here in UTF-8.
std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// One trailing folder separator removed, unless nothing would remain.
std::string withoutTrailingSeparator(std::string p) {
    if (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    return p;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
    if (c <= '9') return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

std::string unscrambleClassic(std::string_view stored) {
    std::string plain;
    plain.reserve(stored.size() / 2 + 1);
    for (size_t i = 0; i < stored.size(); i += 2)
        plain += static_cast<char>(static_cast<unsigned char>(stored[i]) - kScrambleKey[(i / 2) % 8]);
    return plain;
}

bool isMarkedForm(std::string_view s) {
    if (s.size() < 5 || s.size() % 4 != 1 || s[0] != '*') return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (!isHex(s[i])) return false;
    return true;
}

const char* const kUserSections[3] = {"USER0", "USER1", "USER2"};
const char* const kUserNames[3] = {"Admin", "Manager", "User"};
const char* const kUserDigests[3] = {
    "Tq7vWm2RbX9kLs4Hc8NpYe3Gu6Jd1Fz5Ka0Ro9Vi2Sw=",
    "Hn4pZc8Qe1Ts6Wv3Lk9Bm2Xr7Gy5Ud0Fa8Jo3Ni6Ps1=",
    "Rb2mKx7Vq4Lz9Tc1Wn6Hs3Pe8Jf5Gy0Ud2Ma7Xk4EoY=",
};
const char* const kTenderDefaults[10] = {
    "Hotovosť:", "Platobná karta:", "Stravné lístky:", "Šeky:", "Platba faktúr:", "", "", "", "Zaokrúhlenie:", "",
};
constexpr uint16_t kVatDefaults[7] = {23, 19, 5, 0, 20, 10, 0};
constexpr uint16_t kVatNewDefaults[3] = {23, 19, 5};

constexpr const char* kDefaultEetPassword = "Qm3tPx8LrYc2Hv7NsA1eUw==";  // scrambled form
constexpr const char* kDefaultServerPath = "https://ekasa.financnasprava.sk/mdu/soap/services/v2";
constexpr const char* kDefaultServerTestPath = "https://ekasa-cert.financnasprava.sk/mdu/soap/services/v2";
constexpr const char* kDefaultRdmUrl = "https://rdm.orvik.sk/api/v1";
constexpr const char* kDefaultFooter = "0x0D,0x1D,0x56,0x42,0x00";
constexpr const char* kPeersSection = "LISTENER:TCP_PEERS";

template <typename Fn>
void forEachUserFlag(UserAccount& u, Fn fn) {
    fn("ekasa", u.ekasa);
    fn("email", u.email);
    fn("users", u.users);
    fn("expert", u.expert);
    fn("round", u.round);
    fn("listener", u.listener);
    fn("dph", u.dph);
    fn("connection", u.connection);
    fn("zt6300", u.zt6300);
}

}  // namespace

FileConfigStorage::FileConfigStorage(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    fs::path abs = fs::absolute(path_, ec);
    fs::path dir = (ec ? fs::path(path_) : abs).parent_path();
    dir_ = dir.empty() ? std::string(".") : dir.string();
}

std::string FileConfigStorage::scramble(const std::string& plain) {
    // Filler bytes avoid the bytes the INI reader trims, and the classic form ends
    // with a filler, so only a shifted byte that is CR or LF cannot be stored there.
    bool classicSafe = true;
    std::string shifted;
    shifted.reserve(plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
        char c = static_cast<char>(static_cast<unsigned char>(plain[k]) + kScrambleKey[k % 8]);
        if (c == '\n' || c == '\r') classicSafe = false;
        shifted += c;
    }
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<int> dist(0, 255);
    auto filler = [&] {
        for (;;) {
            char f = static_cast<char>(dist(gen));
            if (!isIniSpace(f)) return f;
        }
    };
    std::string stored;
    stored.reserve(plain.size() * 2);
    for (char c : shifted) {
        stored += c;
        stored += filler();
    }
    if (classicSafe) return stored;
    static constexpr char digits[] = "0123456789abcdef";
    std::string marked = "*";
    for (char c : stored) {
        auto b = static_cast<unsigned char>(c);
        marked += digits[b >> 4];
        marked += digits[b & 15];
    }
    return marked;
}

std::string FileConfigStorage::unscramble(const std::string& stored) {
    if (!isMarkedForm(stored)) return unscrambleClassic(stored);
    std::string classic;
    for (size_t i = 1; i + 1 < stored.size(); i += 2)
        classic += static_cast<char>(hexValue(stored[i]) << 4 | hexValue(stored[i + 1]));
    return unscrambleClassic(classic);
}

bool FileConfigStorage::readBool(const std::string& section, const std::string& key, bool def) const {
    auto v = leadingNumber(ini_.getValue(section, key, std::string()));
    if (v == 0LL) return false;
    if (v == 1LL) return true;
    return def;
}

int32_t FileConfigStorage::readInt(const std::string& section, const std::string& key, int32_t def) const {
    auto v = leadingNumber(ini_.getValue(section, key, std::string()));
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return def;
    return static_cast<int32_t>(*v);
}

uint32_t FileConfigStorage::readUnsigned(const std::string& section, const std::string& key, uint32_t def) const {
    // Stored as unsigned decimals but read in the signed range; negative is no value.
    auto v = leadingNumber(ini_.getValue(section, key, std::string()));
    if (!v || *v < 0 || *v > INT32_MAX) return def;
    return static_cast<uint32_t>(*v);
}

uint16_t FileConfigStorage::readUInt16(const std::string& section, const std::string& key, uint16_t def) const {
    auto v = leadingNumber(ini_.getValue(section, key, std::string()));
    if (!v || *v < 0 || *v > 0xFFFF) return def;
    return static_cast<uint16_t>(*v);
}

int16_t FileConfigStorage::readWidth(const std::string& section, const std::string& key, int16_t def) const {
    // A print width must fit the signed 16-bit field and be positive.
    auto v = leadingNumber(ini_.getValue(section, key, std::string()));
    if (!v || *v < 1 || *v > INT16_MAX) return def;
    return static_cast<int16_t>(*v);
}

uint32_t FileConfigStorage::readPort(const std::string& section, const std::string& key, uint32_t def) const {
    std::string raw = ini_.getValue(section, key, std::string());
    auto v = leadingNumber(raw);
    if (!v) return def;
    if (*v < 1 || *v > 65535) {
        LogLocator::get()->log(kConfigValueError, "config.ini: " + section + " " + key + "=" + raw +
                                                      " is not a port (1-65535); " + std::to_string(def) +
                                                      " is used");
        return def;
    }
    return static_cast<uint32_t>(*v);
}

std::string FileConfigStorage::readText(const std::string& section, const std::string& key,
                                        const std::string& def) const {
    return ini_.getValue(section, key, def);
}

std::string FileConfigStorage::readTextFile(const std::string& name, const std::string& def) const {
    auto content = readWholeFile((fs::path(dir_) / name).string());
    if (!content || content->empty()) return def;
    return *content;
}

bool FileConfigStorage::writeTextFile(const std::string& name, const std::string& text) const {
    return writeFileAtomic((fs::path(dir_) / name).string(), text);
}

bool FileConfigStorage::load(AppConfig& c) {
    std::lock_guard lock(mutex_);
    bool opened = false;
    std::string why;
    if (auto content = readWholeFile(path_, &why)) {
        ini_.loadText(*content);
        opened = true;
        narrowToOwner(path_);
    } else {
        ini_ = MyIni();
    }
    // A file that exists but could not be read is not a fresh installation: its
    // accounts and settings are unknown, so nothing may be offered or written over it.
    c.readFailure = why;
    unread_ = !why.empty();
    if (unread_)
        LogLocator::get()->log(-1107, "config.ini exists but could not be read (" + why +
                                          "); the defaults apply and the settings are not saved over it");
    const std::string G = "GENERAL";
    c.debug = readBool(G, "debug", true);
    c.accessControl = readBool(G, "accessControl", true);
    c.deleteControl = readBool(G, "deleteControl", true);
    c.timeSynch = readBool(G, "timeSynch", false);
    c.billCopy = readBool(G, "billCopy", false);
    c.billDelete = readBool(G, "billDelete", false);
    c.billRelease = readBool(G, "billRelease", true);
    c.billPrinterCopy = readBool(G, "billPrinterCopy", false);
    c.deleteInfo = readBool(G, "deleteInfo", true);
    c.folder = readBool(G, "folder", false);
    c.showErrors = readBool(G, "showErrors", true);
    c.useFileLog = readBool(G, "useFileLog", false);
    c.useKirsa = readBool(G, "useKirsa", false);
    c.useMsg = readBool(G, "useMsg", false);
    c.current = readBool(G, "current", false);
    c.appDelay = readInt(G, "appDelay", 300);
    c.appPriority = readInt(G, "appPriority", 0);
    c.calcSum = readBool(G, "calcSum", false);
    c.storeXml = readBool(G, "storeXml", true);
    c.storeSales = readBool(G, "storeSales", true);
    c.webInfoDate = readInt(G, "webInfoDate", 0);
    c.webInfoUserDate = readInt(G, "webInfoUserDate", 0);
    c.printZeroLines = readBool(G, "printZeroLines", false);
    c.roundBoth = readBool(G, "roundBoth", true);
    c.calcCash = readBool(G, "calcCash", true) ? 1 : 0;
    c.delESCI = readBool(G, "delESCI", false);
    c.roundTendreIdx = readInt(G, "roundTendreIdx", 0);
    c.roundDate = readInt(G, "roundDate", 0);
    c.dph_2025 = readInt(G, "dph_2025", 45658);
    c.lang = readText(G, "lang", "SK");
    c.fixedFormatting = readBool(G, "fixedFormatting", true);
    c.pricePrecision = readInt(G, "pricePrecision", 2);
    c.quantityPrecision = readInt(G, "quantityPrecision", 3);
    c.roundUse = true;
    c.getInfo = true;
    c.getInfoJson = true;
    c.sendDC1 = true;

    const std::string Z = "EZT6300";
    c.sumStr = readText(Z, "sumStr", "Suma celkom:");
    c.footer = readTextFile("footer", kDefaultFooter);
    c.header = readTextFile("header", "");
    c.outWidth = readWidth(Z, "outWidth", 40);
    c.sumOutWidth = readWidth(Z, "sumOutWidth", 27);
    for (size_t i = 0; i < c.tenders.size(); ++i)
        c.tenders[i] = readText(Z, "tender" + std::to_string(i), ansi(kTenderDefaults[i]));
    if (c.tenders[8].empty()) c.tenders[8] = ansi(kTenderDefaults[8]);

    const std::string E = "EET";
    c.eet.setResponseTimeout(readInt(E, "responseTimeout", 5000));
    c.eet.exception = readBool(E, "exception", false);
    c.eet.offlineMessage = readBool(E, "offlineMessage", false);
    c.eet.password = unscramble(readText(E, "password", kDefaultEetPassword));
    c.eet.test = readBool(E, "test", false);
    c.eet.serverPath = readText(E, "serverPath", kDefaultServerPath);
    c.eet.serverTestPath = readText(E, "serverTestPath", kDefaultServerTestPath);
    c.eet.caBundle = readText(E, "caBundle", "");

    for (size_t i = 0; i < c.users.size(); ++i) {
        UserAccount& u = c.users[i];
        u.name = readText(kUserSections[i], "name", kUserNames[i]);
        u.builtInPass = !ini_.hasValue(kUserSections[i], "pass");
        u.pass = readText(kUserSections[i], "pass", kUserDigests[i]);
        forEachUserFlag(u, [&](const char* key, bool& flag) { flag = readBool(kUserSections[i], key, i < 2); });
    }

    const std::string P = "PATHS";
    c.paths.infoPath = withoutTrailingSeparator(readText(P, "infoPath", dir_));
    if (!c.paths.infoPath.empty() && c.paths.infoPath.back() == ':') c.paths.infoPath += '\\';
    c.paths.outPath = withoutTrailingSeparator(readText(P, "outPath", (fs::path(dir_) / "zurnal.txt").string()));
    c.paths.debugPath = withoutTrailingSeparator(dir_);
    c.paths.errPath = c.paths.debugPath;
    c.paths.webPath = readText(P, "webPath", "");
    c.paths.extension = readText(P, "extension", "err");

    for (size_t i = 0; i < c.extPrograms.size(); ++i) c.extPrograms[i] = readText("EXT_PROG", std::to_string(i), "");

    const std::string R = "PRINTER";
    c.printerType = readInt(R, "type", -1);
    c.printer.epson = readBool(R, "epson", true);
    c.printer.qrGraphic = readBool(R, "qrGraphic", false);
    c.printer.infoTimeout = static_cast<int32_t>(readUnsigned(R, "infoTimeout", 7000));
    c.printer.test = readBool(R, "test", false);
    c.printer.drawerType = readInt(R, "drawerType", 0);
    c.comPort = readText(R, "comPort", "COMx");
    c.baud = readInt(R, "baud", 115200);
    c.printer.releaseSocket = false;
    c.printer.canCloseMessage = readBool(R, "canCloseMessage", true);
    c.comTimeouts.writeConstant = readInt(R, "comWriteConst", 1000);
    c.comTimeouts.writeMultiplier = readInt(R, "comWriteMult", 1000);
    c.comTimeouts.readConstant = readInt(R, "comReadConst", 1000);
    c.comTimeouts.readMultiplier = readInt(R, "comReadMult", 1000);
    c.comTimeouts.readInterval = readInt(R, "comReadInter", 1000);
    if (readBool(R, "comFlowRts", true))
        c.comHandshake = 1;
    else
        c.comHandshake = readBool(R, "comFlowDtr", false) ? 0 : 2;
    c.comUsb = readBool(R, "comUsb", false);
    c.tcpHost = readText(R, "tcpHost", "127.0.0.1");
    c.tcpPort = readPort(R, "tcpPort", 20543);
    c.tcpConTime = readUnsigned(R, "tcpConTime", 5000);
    c.tcpReadTime = readUnsigned(R, "tcpReadTime", 5000);
    c.chduStoreKey = readText(R, "chduStoreKey", "");
    const std::string S = "PRINTER:SEQ";
    c.printer.drawer = readText(S, "drawer", "0x1B,0x70,0x30,0x14,0x96");
    c.printer.init = readText(S, "init", "0x1B,0x74,0x12,0x0D");
    c.printer.highFont = readText(S, "highFont", "0x1B,0x21,0x31");
    c.printer.normalFont = readText(S, "normalFont", "0x1B,0x21,0x00");
    c.printer.boldFont = readText(S, "boldFont", "0x1B,0x21,0x08");
    c.printer.cut = readText(S, "cut", "0x1D,0x56,0x42,0x00");

    const std::string L = "LISTENER";
    c.listenerType = readInt(L, "type", 0);
    c.deas = readBool(L, "deas", false);
    c.tcpListener.setHost("127.0.0.1");
    c.tcpListener.setPort(static_cast<int32_t>(readPort(L, "tcpPort", 12000)));
    c.tcpListener.setFiltering(readBool(L, "tcpFiltering", false));
    c.tcpListener.setDisconnectTime(readInt(L, "tcpDisconnectTime", 7000));
    c.tcpListener.setReadTimeout(readInt(L, "tcpReadTimeout", 5000));
    c.tcpListener.welcomeMessage = readBool(L, "tcpWelcomeMsg", true);
    for (int n = 0;; ++n) {
        std::string address = readText(kPeersSection, "Address" + std::to_string(n), "");
        if (address.empty()) break;
        c.tcpListener.addPeer(address, readBool(kPeersSection, "Allowed" + std::to_string(n), true));
    }

    c.timerListener.interval = readInt(L, "interval", 400);
    c.timerListener.prefix = readText(L, "prefix", "");
    c.paths.inputPath = readText(P, "inputPath", (fs::path(dir_) / "blocek.txt").string());
    c.timerListener.fileDelay = readInt(G, "fileDelay", 300);
    const std::string M = "MESSAGES";
    c.messages.use = readBool(M, "use", false);
    c.messages.idMessage = readText(M, "idMessage", "QK7300W");
    c.messages.idApp = readText(M, "idApp", "ZT7300W");
    c.infoEsci = readText(G, "infoEsci", "ZT630030");

    const std::string EM = "EMAIL";
    c.email.host = readText(EM, "host", "");
    c.email.port = readPort(EM, "port", 587);
    c.email.user = readText(EM, "user", "");
    c.email.externClient = readBool(EM, "externClient", false);
    c.email.SSL = readBool(EM, "SSL", false);
    c.email.auth = readBool(EM, "auth", false);
    c.email.authType = readInt(EM, "authType", 0);
    c.email.sslType = readInt(EM, "sslType", 0);
    c.email.pass = unscramble(readText(EM, "pass", ""));
    c.email.timeout = readUnsigned(EM, "timeout", 5000);
    c.email.fromAddress = readText(EM, "fromAddress", "");
    c.email.body = readText(EM, "body", "");
    c.email.caBundle = readText(EM, "caBundle", "");

    for (size_t i = 0; i < c.vatRates.size(); ++i)
        c.vatRates[i] = std::min<uint16_t>(readUInt16("CONFIG", "DPH" + std::to_string(i + 1), kVatDefaults[i]), 99);
    c.vatRates[2] = 0;
    for (size_t i = 0; i < c.vatRatesNew.size(); ++i)
        c.vatRatesNew[i] =
            std::min<uint16_t>(readUInt16("CONFIG", "DPH_NEW" + std::to_string(i + 1), kVatNewDefaults[i]), 99);

    c.rdm.enabled = readBool("RDM", "enabled", false);
    c.rdm.customerReported = readBool("RDM", "customerReported", false);
    c.rdm.apiUrl = readText("RDM", "apiUrl", kDefaultRdmUrl);
    c.rdm.caBundle = readText("RDM", "caBundle", "");
    return opened;
}

void FileConfigStorage::store(MyIni& ini, const AppConfig& c) const {
    const std::string G = "GENERAL";
    auto b = [&ini](const std::string& s, const std::string& k, bool v) { ini.setValue(s, k, v); };
    b(G, "debug", c.debug);
    b(G, "accessControl", c.accessControl);
    b(G, "deleteControl", c.deleteControl);
    b(G, "timeSynch", c.timeSynch);
    b(G, "billCopy", c.billCopy);
    b(G, "billDelete", c.billDelete);
    b(G, "billRelease", c.billRelease);
    b(G, "billPrinterCopy", c.billPrinterCopy);
    b(G, "deleteInfo", c.deleteInfo);
    b(G, "folder", c.folder);
    b(G, "showErrors", c.showErrors);
    b(G, "useFileLog", c.useFileLog);
    b(G, "useKirsa", c.useKirsa);
    b(G, "useMsg", c.useMsg);
    b(G, "current", c.current);
    ini.setValue(G, "appDelay", c.appDelay);
    ini.setValue(G, "appPriority", c.appPriority);
    b(G, "calcSum", c.calcSum);
    b(G, "storeXml", c.storeXml);
    b(G, "storeSales", c.storeSales);
    ini.setValue(G, "webInfoDate", c.webInfoDate);
    ini.setValue(G, "webInfoUserDate", c.webInfoUserDate);
    b(G, "roundUse", c.roundUse);
    b(G, "printZeroLines", c.printZeroLines);
    b(G, "getInfo", c.getInfo);
    b(G, "getInfoJson", c.getInfoJson);
    b(G, "sendDC1", c.sendDC1);
    b(G, "roundBoth", c.roundBoth);
    ini.setValue(G, "calcCash", c.calcCash);
    b(G, "delESCI", c.delESCI);
    ini.setValue(G, "roundTendreIdx", c.roundTendreIdx);
    ini.setValue(G, "roundDate", c.roundDate);
    ini.setValue(G, "dph_2025", c.dph_2025);
    ini.setValue(G, "lang", c.lang);
    b(G, "fixedFormatting", c.fixedFormatting);
    ini.setValue(G, "pricePrecision", c.pricePrecision);
    ini.setValue(G, "quantityPrecision", c.quantityPrecision);
    ini.setValue(G, "fileDelay", c.timerListener.fileDelay);
    ini.setValue(G, "infoEsci", c.infoEsci);

    const std::string Z = "EZT6300";
    ini.setValue(Z, "sumStr", c.sumStr);
    ini.setValue(Z, "outWidth", c.outWidth);
    ini.setValue(Z, "sumOutWidth", c.sumOutWidth);
    for (size_t i = 0; i < c.tenders.size(); ++i) ini.setValue(Z, "tender" + std::to_string(i), c.tenders[i]);

    const std::string E = "EET";
    ini.setValue(E, "responseTimeout", c.eet.responseTimeout());
    b(E, "exception", c.eet.exception);
    b(E, "offlineMessage", c.eet.offlineMessage);
    b(E, "test", c.eet.test);
    ini.setValue(E, "password", scramble(c.eet.password));
    ini.setValue(E, "serverPath", c.eet.serverPath);
    ini.setValue(E, "serverTestPath", c.eet.serverTestPath);
    ini.setValue(E, "caBundle", c.eet.caBundle);

    for (size_t i = 0; i < c.users.size(); ++i) {
        UserAccount u = c.users[i];
        ini.setValue(kUserSections[i], "name", u.name);
        if (!u.builtInPass) ini.setValue(kUserSections[i], "pass", u.pass);
        forEachUserFlag(u, [&](const char* key, bool& flag) { b(kUserSections[i], key, flag); });
    }

    const std::string P = "PATHS";
    ini.setValue(P, "infoPath", c.paths.infoPath);
    ini.setValue(P, "outPath", c.paths.outPath);
    ini.setValue(P, "debugPath", c.paths.debugPath);
    ini.setValue(P, "errPath", c.paths.errPath);
    ini.setValue(P, "extension", c.paths.extension);
    ini.setValue(P, "inputPath", c.paths.inputPath);
    ini.setValue(P, "webPath", c.paths.webPath);

    for (size_t i = 0; i < c.extPrograms.size(); ++i) ini.setValue("EXT_PROG", std::to_string(i), c.extPrograms[i]);

    const std::string R = "PRINTER";
    ini.setValue(R, "type", c.printerType);
    b(R, "epson", c.printer.epson);
    b(R, "qrGraphic", c.printer.qrGraphic);
    ini.setValue(R, "infoTimeout", c.printer.infoTimeout);
    b(R, "test", c.printer.test);
    ini.setValue(R, "drawerType", c.printer.drawerType);
    ini.setValue(R, "comPort", c.comPort);
    ini.setValue(R, "baud", c.baud);
    b(R, "releaseSocket", c.printer.releaseSocket);
    b(R, "canCloseMessage", c.printer.canCloseMessage);
    ini.setValue(R, "comWriteConst", c.comTimeouts.writeConstant);
    ini.setValue(R, "comWriteMult", c.comTimeouts.writeMultiplier);
    ini.setValue(R, "comReadConst", c.comTimeouts.readConstant);
    ini.setValue(R, "comReadMult", c.comTimeouts.readMultiplier);
    ini.setValue(R, "comReadInter", c.comTimeouts.readInterval);
    b(R, "comFlowRts", c.comHandshake == 1);
    b(R, "comFlowDtr", c.comHandshake == 0);
    b(R, "comUsb", c.comUsb);
    ini.setValue(R, "tcpHost", c.tcpHost);
    ini.setValue(R, "tcpPort", c.tcpPort);
    ini.setValue(R, "tcpConTime", c.tcpConTime);
    ini.setValue(R, "tcpReadTime", c.tcpReadTime);
    ini.setValue(R, "chduStoreKey", c.chduStoreKey);
    const std::string S = "PRINTER:SEQ";
    ini.setValue(S, "drawer", c.printer.drawer);
    ini.setValue(S, "init", c.printer.init);
    ini.setValue(S, "highFont", c.printer.highFont);
    ini.setValue(S, "normalFont", c.printer.normalFont);
    ini.setValue(S, "boldFont", c.printer.boldFont);
    ini.setValue(S, "cut", c.printer.cut);

    const std::string L = "LISTENER";
    ini.setValue(L, "type", c.listenerType);
    b(L, "deas", c.deas);
    ini.setValue(L, "tcpPort", c.tcpListener.port());
    b(L, "tcpFiltering", c.tcpListener.filtering());
    ini.setValue(L, "tcpDisconnectTime", c.tcpListener.disconnectTime());
    ini.setValue(L, "tcpReadTimeout", c.tcpListener.readTimeout());
    b(L, "tcpWelcomeMsg", c.tcpListener.welcomeMessage);
    ini.setValue(L, "interval", c.timerListener.interval);
    ini.setValue(L, "prefix", c.timerListener.prefix);
    ini.eraseSection(kPeersSection);
    int n = 0;
    for (const auto& [address, allowed] : c.tcpListener.peersCopy()) {
        ini.setValue(kPeersSection, "Address" + std::to_string(n), address);
        b(kPeersSection, "Allowed" + std::to_string(n), allowed);
        ++n;
    }

    const std::string M = "MESSAGES";
    b(M, "use", c.messages.use);
    ini.setValue(M, "idMessage", c.messages.idMessage);
    ini.setValue(M, "idApp", c.messages.idApp);

    const std::string EM = "EMAIL";
    ini.setValue(EM, "host", c.email.host);
    ini.setValue(EM, "port", c.email.port);
    ini.setValue(EM, "user", c.email.user);
    ini.setValue(EM, "pass", scramble(c.email.pass));
    ini.setValue(EM, "fromAddress", c.email.fromAddress);
    ini.setValue(EM, "caBundle", c.email.caBundle);
    b(EM, "externClient", c.email.externClient);
    b(EM, "SSL", c.email.SSL);
    b(EM, "auth", c.email.auth);
    ini.setValue(EM, "authType", c.email.authType);
    ini.setValue(EM, "sslType", c.email.sslType);
    ini.setValue(EM, "timeout", c.email.timeout);

    for (size_t i = 0; i < c.vatRates.size(); ++i) ini.setValue("CONFIG", "DPH" + std::to_string(i + 1), c.vatRates[i]);
    for (size_t i = 0; i < c.vatRatesNew.size(); ++i)
        ini.setValue("CONFIG", "DPH_NEW" + std::to_string(i + 1), c.vatRatesNew[i]);

    b("RDM", "customerReported", c.rdm.customerReported);
}

bool FileConfigStorage::save(const AppConfig& c) {
    std::lock_guard lock(mutex_);
    return saveLocked(c);
}

bool FileConfigStorage::saveCurrent(const std::function<std::shared_ptr<const AppConfig>()>& current) {
    std::lock_guard lock(mutex_);
    auto snapshot = current();
    return snapshot && saveLocked(*snapshot);
}

bool FileConfigStorage::saveKeys(const std::function<std::shared_ptr<const AppConfig>()>& current,
                                 const std::vector<IniKey>& keys) {
    std::lock_guard lock(mutex_);
    auto snapshot = current();
    if (!snapshot) return false;
    MyIni wanted;
    try {
        store(wanted, *snapshot);
    } catch (const IniLineBreak& e) {
        LogLocator::get()->log(e.code(), std::string("config.ini not saved: ") + e.what());
        return false;
    }
    // The file as it is now: what was edited by hand since the start is kept. A file
    // that is gone starts empty; one that exists but cannot be read is not replaced.
    std::optional<MyIni> disk = readForSave(path_);
    if (!disk) return false;
    for (const IniKey& k : keys) {
        if (!wanted.hasValue(k.section, k.key)) continue;  // a key the settings leave out (a built-in password)
        disk->setValue(k.section, k.key, wanted.getValue(k.section, k.key, std::string()));
    }
    if (!writeFileAtomic(path_, disk->toText(), 0600)) return false;
    ini_ = std::move(*disk);
    return true;
}

bool FileConfigStorage::saveLocked(const AppConfig& c) {
    if (unread_ && fileExists(path_)) {
        LogLocator::get()->log(-1107, "config.ini was not read at the start; the settings are not saved over it");
        return false;
    }
    // The file as it is now, so keys added by hand since the start stay.
    std::optional<MyIni> disk = readForSave(path_);
    if (!disk) return false;
    MyIni next = std::move(*disk);
    try {
        store(next, c);
    } catch (const IniLineBreak& e) {
        // A line break would split its line: later settings would fall back to their
        // defaults and the text after the break would read as keys of its own.
        LogLocator::get()->log(e.code(), std::string("config.ini not saved: ") + e.what());
        return false;
    }
    if (!writeFileAtomic(path_, next.toText(), 0600)) return false;
    ini_ = std::move(next);
    bool footerOk = writeTextFile("footer", c.footer);
    bool headerOk = writeTextFile("header", c.header);
    return footerOk && headerOk;
}
