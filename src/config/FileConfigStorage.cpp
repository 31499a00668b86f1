#include "config/FileConfigStorage.h"

#include "foundation/Files.h"

#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <type_traits>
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
// the reason in `why` unless the file is simply missing. The settings name the printer,
// the eKasa server and the accounts' password hashes, and the header and footer are
// printed on every receipt: only this user's own file (or root's) is taken, never
// through a link.
std::optional<std::string> readWholeFile(const std::string& path, std::string* why = nullptr) {
    return readOwnFile(path, kMaxFileSize, why);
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
    std::string why;
    auto content = readWholeFile((fs::path(dir_) / name).string(), &why);
    if (!why.empty())
        LogLocator::get()->log(-1107, name + " could not be read (" + why + "); " +
                                          (def.empty() ? "nothing is printed in its place" : "the default is printed"));
    if (!content || content->empty()) return def;
    return *content;
}

bool FileConfigStorage::writeTextFile(const std::string& name, const std::string& text) const {
    return writeFileAtomic((fs::path(dir_) / name).string(), text);
}

// One key of config.ini: its place, how the load fills its setting and how the store
// writes it. A key without a load is written only (its setting is fixed at every
// start or derived); one without a store is read only (it is changed by hand).
struct FileConfigStorage::Key {
    std::string section;
    std::string key;
    std::function<void(const FileConfigStorage&, AppConfig&)> load;
    std::function<void(MyIni&, const AppConfig&)> store;
};

namespace {

// A setting of the configuration by reference: one accessor for the load and the store.
#define AT(path) [](AppConfig& c) -> auto& { return c.path; }

template <typename Field>
const auto& settingOf(const Field& field, const AppConfig& c) {
    return field(const_cast<AppConfig&>(c));
}

// The rights of an account by their keys.
const std::pair<const char*, bool UserAccount::*> kUserFlags[] = {
    {"ekasa", &UserAccount::ekasa},   {"email", &UserAccount::email},   {"users", &UserAccount::users},
    {"expert", &UserAccount::expert}, {"round", &UserAccount::round},   {"listener", &UserAccount::listener},
    {"dph", &UserAccount::dph},       {"connection", &UserAccount::connection}, {"zt6300", &UserAccount::zt6300},
};

}  // namespace

// The keys in the order a new file lists them.
std::vector<FileConfigStorage::Key> FileConfigStorage::keys() const {
    using S = FileConfigStorage;
    std::vector<Key> t;
    // The readers by the value's form, each with its default.
    auto boolean = [](bool def) {
        return [def](const S& f, const std::string& s, const std::string& k) { return f.readBool(s, k, def); };
    };
    auto number = [](int32_t def) {
        return [def](const S& f, const std::string& s, const std::string& k) { return f.readInt(s, k, def); };
    };
    auto unsignedNumber = [](uint32_t def) {
        return [def](const S& f, const std::string& s, const std::string& k) { return f.readUnsigned(s, k, def); };
    };
    auto width = [](int16_t def) {
        return [def](const S& f, const std::string& s, const std::string& k) { return f.readWidth(s, k, def); };
    };
    auto port = [](uint32_t def) {
        return [def](const S& f, const std::string& s, const std::string& k) { return f.readPort(s, k, def); };
    };
    auto text = [](std::string def) {
        return [def](const S& f, const std::string& s, const std::string& k) { return f.readText(s, k, def); };
    };
    // A key read into its setting and written from it.
    auto add = [&t](const std::string& s, const std::string& k, auto read, auto field) {
        t.push_back({s, k,
                     [s, k, read, field](const S& f, AppConfig& c) {
                         auto& setting = field(c);
                         setting = static_cast<std::remove_reference_t<decltype(setting)>>(read(f, s, k));
                     },
                     [s, k, field](MyIni& ini, const AppConfig& c) { ini.setValue(s, k, settingOf(field, c)); }});
    };
    // A key written from its setting, which every load sets to `fixed`.
    auto written = [&t](const std::string& s, const std::string& k, auto fixed, auto field) {
        t.push_back({s, k, [field, fixed](const S&, AppConfig& c) { field(c) = fixed; },
                     [s, k, field](MyIni& ini, const AppConfig& c) { ini.setValue(s, k, settingOf(field, c)); }});
    };
    // A key only read.
    auto readOnly = [&t](const std::string& s, const std::string& k, auto read, auto field) {
        t.push_back({s, k, [s, k, read, field](const S& f, AppConfig& c) { field(c) = read(f, s, k); }, {}});
    };
    // A password, kept scrambled in the file.
    auto secret = [&t](const std::string& s, const std::string& k, std::string def, auto field) {
        t.push_back({s, k,
                     [s, k, def, field](const S& f, AppConfig& c) { field(c) = unscramble(f.readText(s, k, def)); },
                     [s, k, field](MyIni& ini, const AppConfig& c) { ini.setValue(s, k, scramble(settingOf(field, c))); }});
    };
    // A folder path: one trailing separator dropped at the load.
    auto folderPath = [&t](const std::string& s, const std::string& k, std::string def, auto field) {
        t.push_back({s, k,
                     [s, k, def, field](const S& f, AppConfig& c) {
                         field(c) = withoutTrailingSeparator(f.readText(s, k, def));
                     },
                     [s, k, field](MyIni& ini, const AppConfig& c) { ini.setValue(s, k, settingOf(field, c)); }});
    };

    const std::string G = "GENERAL";
    add(G, "debug", boolean(true), AT(debug));
    add(G, "accessControl", boolean(true), AT(accessControl));
    add(G, "deleteControl", boolean(true), AT(deleteControl));
    add(G, "timeSynch", boolean(false), AT(timeSynch));
    add(G, "billCopy", boolean(false), AT(billCopy));
    add(G, "billDelete", boolean(false), AT(billDelete));
    add(G, "billRelease", boolean(true), AT(billRelease));
    add(G, "billPrinterCopy", boolean(false), AT(billPrinterCopy));
    add(G, "deleteInfo", boolean(true), AT(deleteInfo));
    add(G, "folder", boolean(false), AT(folder));
    add(G, "showErrors", boolean(true), AT(showErrors));
    add(G, "useFileLog", boolean(false), AT(useFileLog));
    add(G, "useKirsa", boolean(false), AT(useKirsa));
    add(G, "useMsg", boolean(false), AT(useMsg));
    add(G, "current", boolean(false), AT(current));
    add(G, "appDelay", number(300), AT(appDelay));
    add(G, "appPriority", number(0), AT(appPriority));
    add(G, "calcSum", boolean(false), AT(calcSum));
    add(G, "storeXml", boolean(true), AT(storeXml));
    add(G, "storeSales", boolean(true), AT(storeSales));
    add(G, "webInfoDate", number(0), AT(webInfoDate));
    add(G, "webInfoUserDate", number(0), AT(webInfoUserDate));
    written(G, "roundUse", true, AT(roundUse));
    add(G, "printZeroLines", boolean(false), AT(printZeroLines));
    written(G, "getInfo", true, AT(getInfo));
    written(G, "getInfoJson", true, AT(getInfoJson));
    written(G, "sendDC1", true, AT(sendDC1));
    add(G, "roundBoth", boolean(true), AT(roundBoth));
    add(G, "calcCash", boolean(true), AT(calcCash));  // 0 or 1, kept as a number
    add(G, "delESCI", boolean(false), AT(delESCI));
    add(G, "roundTendreIdx", number(0), AT(roundTendreIdx));
    add(G, "roundDate", number(0), AT(roundDate));
    add(G, "dph_2025", number(45658), AT(dph_2025));
    add(G, "lang", text("SK"), AT(lang));
    add(G, "fixedFormatting", boolean(true), AT(fixedFormatting));
    add(G, "pricePrecision", number(2), AT(pricePrecision));
    add(G, "quantityPrecision", number(3), AT(quantityPrecision));
    add(G, "fileDelay", number(300), AT(timerListener.fileDelay));
    add(G, "infoEsci", text("ZT630030"), AT(infoEsci));

    const std::string Z = "EZT6300";
    add(Z, "sumStr", text("Suma celkom:"), AT(sumStr));
    add(Z, "outWidth", width(40), AT(outWidth));
    add(Z, "sumOutWidth", width(27), AT(sumOutWidth));
    for (size_t i = 0; i < std::tuple_size_v<decltype(AppConfig::tenders)>; ++i) {
        const std::string k = "tender" + std::to_string(i);
        t.push_back({Z, k,
                     [Z, k, i](const S& f, AppConfig& c) {
                         c.tenders[i] = f.readText(Z, k, ansi(kTenderDefaults[i]));
                         // The rounding tender always has a caption.
                         if (i == 8 && c.tenders[i].empty()) c.tenders[i] = ansi(kTenderDefaults[i]);
                     },
                     [Z, k, i](MyIni& ini, const AppConfig& c) { ini.setValue(Z, k, c.tenders[i]); }});
    }

    const std::string E = "EET";
    t.push_back({E, "responseTimeout",
                 [E](const S& f, AppConfig& c) { c.eet.setResponseTimeout(f.readInt(E, "responseTimeout", 5000)); },
                 [E](MyIni& ini, const AppConfig& c) { ini.setValue(E, "responseTimeout", c.eet.responseTimeout()); }});
    add(E, "exception", boolean(false), AT(eet.exception));
    add(E, "offlineMessage", boolean(false), AT(eet.offlineMessage));
    add(E, "test", boolean(false), AT(eet.test));
    secret(E, "password", kDefaultEetPassword, AT(eet.password));
    add(E, "serverPath", text(kDefaultServerPath), AT(eet.serverPath));
    add(E, "serverTestPath", text(kDefaultServerTestPath), AT(eet.serverTestPath));
    add(E, "caBundle", text(""), AT(eet.caBundle));

    for (size_t i = 0; i < std::tuple_size_v<decltype(AppConfig::users)>; ++i) {
        const std::string U = kUserSections[i];
        add(U, "name", text(kUserNames[i]), [i](AppConfig& c) -> auto& { return c.users[i].name; });
        // An account without a password of its own has the built-in one, never written.
        t.push_back({U, "pass",
                     [U, i](const S& f, AppConfig& c) {
                         c.users[i].builtInPass = !f.ini_.hasValue(U, "pass");
                         c.users[i].pass = f.readText(U, "pass", kUserDigests[i]);
                     },
                     [U, i](MyIni& ini, const AppConfig& c) {
                         if (!c.users[i].builtInPass) ini.setValue(U, "pass", c.users[i].pass);
                     }});
        // The first two accounts have every right by default.
        for (const auto& [k, right] : kUserFlags)
            add(U, k, boolean(i < 2), [i, right = right](AppConfig& c) -> auto& { return c.users[i].*right; });
    }

    const std::string P = "PATHS";
    t.push_back({P, "infoPath",
                 [P, dir = dir_](const S& f, AppConfig& c) {
                     c.paths.infoPath = withoutTrailingSeparator(f.readText(P, "infoPath", dir));
                     // A drive alone keeps its separator.
                     if (!c.paths.infoPath.empty() && c.paths.infoPath.back() == ':') c.paths.infoPath += '\\';
                 },
                 [P](MyIni& ini, const AppConfig& c) { ini.setValue(P, "infoPath", c.paths.infoPath); }});
    folderPath(P, "outPath", (fs::path(dir_) / "zurnal.txt").string(), AT(paths.outPath));
    // The log folders are the program folder; the file only tells them.
    written(P, "debugPath", withoutTrailingSeparator(dir_), AT(paths.debugPath));
    written(P, "errPath", withoutTrailingSeparator(dir_), AT(paths.errPath));
    add(P, "extension", text("err"), AT(paths.extension));
    add(P, "inputPath", text((fs::path(dir_) / "blocek.txt").string()), AT(paths.inputPath));
    add(P, "webPath", text(""), AT(paths.webPath));

    for (size_t i = 0; i < std::tuple_size_v<decltype(AppConfig::extPrograms)>; ++i)
        add("EXT_PROG", std::to_string(i), text(""), [i](AppConfig& c) -> auto& { return c.extPrograms[i]; });

    const std::string R = "PRINTER";
    add(R, "type", number(-1), AT(printerType));
    add(R, "epson", boolean(true), AT(printer.epson));
    add(R, "qrGraphic", boolean(false), AT(printer.qrGraphic));
    add(R, "infoTimeout", unsignedNumber(7000), AT(printer.infoTimeout));
    add(R, "test", boolean(false), AT(printer.test));
    add(R, "drawerType", number(0), AT(printer.drawerType));
    add(R, "comPort", text("COMx"), AT(comPort));
    add(R, "baud", number(115200), AT(baud));
    written(R, "releaseSocket", false, AT(printer.releaseSocket));
    add(R, "canCloseMessage", boolean(true), AT(printer.canCloseMessage));
    add(R, "comWriteConst", number(1000), AT(comTimeouts.writeConstant));
    add(R, "comWriteMult", number(1000), AT(comTimeouts.writeMultiplier));
    add(R, "comReadConst", number(1000), AT(comTimeouts.readConstant));
    add(R, "comReadMult", number(1000), AT(comTimeouts.readMultiplier));
    add(R, "comReadInter", number(1000), AT(comTimeouts.readInterval));
    // The handshake is one setting in two keys: RTS/CTS before DTR/DSR, else none.
    t.push_back({R, "comFlowRts",
                 [R](const S& f, AppConfig& c) {
                     if (f.readBool(R, "comFlowRts", true))
                         c.comHandshake = 1;
                     else
                         c.comHandshake = f.readBool(R, "comFlowDtr", false) ? 0 : 2;
                 },
                 [R](MyIni& ini, const AppConfig& c) { ini.setValue(R, "comFlowRts", c.comHandshake == 1); }});
    t.push_back({R, "comFlowDtr", {}, [R](MyIni& ini, const AppConfig& c) { ini.setValue(R, "comFlowDtr", c.comHandshake == 0); }});
    add(R, "comUsb", boolean(false), AT(comUsb));
    add(R, "tcpHost", text("127.0.0.1"), AT(tcpHost));
    add(R, "tcpPort", port(20543), AT(tcpPort));
    add(R, "tcpConTime", unsignedNumber(5000), AT(tcpConTime));
    add(R, "tcpReadTime", unsignedNumber(5000), AT(tcpReadTime));
    add(R, "chduStoreKey", text(""), AT(chduStoreKey));
    const std::string Q = "PRINTER:SEQ";
    add(Q, "drawer", text("0x1B,0x70,0x30,0x14,0x96"), AT(printer.drawer));
    add(Q, "init", text("0x1B,0x74,0x12,0x0D"), AT(printer.init));
    add(Q, "highFont", text("0x1B,0x21,0x31"), AT(printer.highFont));
    add(Q, "normalFont", text("0x1B,0x21,0x00"), AT(printer.normalFont));
    add(Q, "boldFont", text("0x1B,0x21,0x08"), AT(printer.boldFont));
    add(Q, "cut", text("0x1D,0x56,0x42,0x00"), AT(printer.cut));

    const std::string L = "LISTENER";
    add(L, "type", number(0), AT(listenerType));
    add(L, "deas", boolean(false), AT(deas));
    // The TCP server's settings sit behind its setters.
    auto listener = [&t, L](const std::string& k, auto read, auto get, auto set) {
        t.push_back({L, k, [L, k, read, set](const S& f, AppConfig& c) { set(c.tcpListener, read(f, L, k)); },
                     [L, k, get](MyIni& ini, const AppConfig& c) { ini.setValue(L, k, get(c.tcpListener)); }});
    };
    listener("tcpPort", port(12000), [](const TcpListenerConfig& l) { return l.port(); },
             [](TcpListenerConfig& l, uint32_t v) { l.setPort(static_cast<int32_t>(v)); });
    listener("tcpFiltering", boolean(false), [](const TcpListenerConfig& l) { return l.filtering(); },
             [](TcpListenerConfig& l, bool v) { l.setFiltering(v); });
    listener("tcpDisconnectTime", number(7000), [](const TcpListenerConfig& l) { return l.disconnectTime(); },
             [](TcpListenerConfig& l, int32_t v) { l.setDisconnectTime(v); });
    listener("tcpReadTimeout", number(5000), [](const TcpListenerConfig& l) { return l.readTimeout(); },
             [](TcpListenerConfig& l, int32_t v) { l.setReadTimeout(v); });
    add(L, "tcpWelcomeMsg", boolean(true), AT(tcpListener.welcomeMessage));
    add(L, "interval", number(400), AT(timerListener.interval));
    add(L, "prefix", text(""), AT(timerListener.prefix));
    // The peer list: a section of its own, numbered pairs until the first empty address,
    // written anew at every store.
    t.push_back({kPeersSection, "Address<n>, Allowed<n>",
                 [](const S& f, AppConfig& c) {
                     for (int n = 0;; ++n) {
                         std::string address = f.readText(kPeersSection, "Address" + std::to_string(n), "");
                         if (address.empty()) break;
                         c.tcpListener.addPeer(address, f.readBool(kPeersSection, "Allowed" + std::to_string(n), true));
                     }
                 },
                 [](MyIni& ini, const AppConfig& c) {
                     ini.eraseSection(kPeersSection);
                     int n = 0;
                     for (const auto& [address, allowed] : c.tcpListener.peersCopy()) {
                         ini.setValue(kPeersSection, "Address" + std::to_string(n), address);
                         ini.setValue(kPeersSection, "Allowed" + std::to_string(n), allowed);
                         ++n;
                     }
                 }});

    const std::string M = "MESSAGES";
    add(M, "use", boolean(false), AT(messages.use));
    add(M, "idMessage", text("QK7300W"), AT(messages.idMessage));
    add(M, "idApp", text("ZT7300W"), AT(messages.idApp));

    const std::string EM = "EMAIL";
    add(EM, "host", text(""), AT(email.host));
    add(EM, "port", port(587), AT(email.port));
    add(EM, "user", text(""), AT(email.user));
    secret(EM, "pass", "", AT(email.pass));
    add(EM, "fromAddress", text(""), AT(email.fromAddress));
    add(EM, "caBundle", text(""), AT(email.caBundle));
    add(EM, "externClient", boolean(false), AT(email.externClient));
    add(EM, "SSL", boolean(false), AT(email.SSL));
    add(EM, "auth", boolean(false), AT(email.auth));
    add(EM, "authType", number(0), AT(email.authType));
    add(EM, "sslType", number(0), AT(email.sslType));
    add(EM, "timeout", unsignedNumber(5000), AT(email.timeout));
    readOnly(EM, "body", text(""), AT(email.body));

    // The rates are percentages below 100; the exempt rate (the third) is always 0.
    auto rate = [&t](const std::string& k, uint16_t def, auto field, bool exempt) {
        t.push_back({"CONFIG", k,
                     [k, def, field, exempt](const S& f, AppConfig& c) {
                         field(c) = exempt ? uint16_t{0} : std::min<uint16_t>(f.readUInt16("CONFIG", k, def), 99);
                     },
                     [k, field](MyIni& ini, const AppConfig& c) { ini.setValue("CONFIG", k, settingOf(field, c)); }});
    };
    for (size_t i = 0; i < std::tuple_size_v<decltype(AppConfig::vatRates)>; ++i)
        rate("DPH" + std::to_string(i + 1), kVatDefaults[i], [i](AppConfig& c) -> auto& { return c.vatRates[i]; }, i == 2);
    for (size_t i = 0; i < std::tuple_size_v<decltype(AppConfig::vatRatesNew)>; ++i)
        rate("DPH_NEW" + std::to_string(i + 1), kVatNewDefaults[i],
             [i](AppConfig& c) -> auto& { return c.vatRatesNew[i]; }, false);

    readOnly("RDM", "enabled", boolean(false), AT(rdm.enabled));
    add("RDM", "customerReported", boolean(false), AT(rdm.customerReported));
    readOnly("RDM", "apiUrl", text(kDefaultRdmUrl), AT(rdm.apiUrl));
    readOnly("RDM", "caBundle", text(""), AT(rdm.caBundle));
    return t;
}

#undef AT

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
    for (const Key& k : keys())
        if (k.load) k.load(*this, c);
    c.footer = readTextFile("footer", kDefaultFooter);
    c.header = readTextFile("header", "");
    // The TCP server listens on this computer only.
    c.tcpListener.setHost("127.0.0.1");
    return opened;
}

void FileConfigStorage::store(MyIni& ini, const AppConfig& c) const {
    for (const Key& k : keys())
        if (k.store) k.store(ini, c);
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
