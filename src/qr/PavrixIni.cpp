/*
 * Converts the text of pavrix.ini to a QrSettings and back, driven by one table that ties each
 * section and key to a kind, a default and a member. Reading and writing both walk this table and
 * switch on the kind, so a further key of an existing kind needs only a row. Loading fills a fresh
 * settings object and hands it over only when the file could be read. Saving reads the file again,
 * applies the table's values to that text and replaces the file in one step. A file that exists
 * but cannot be taken raises an exception inside, which the load and save functions turn into
 * false.
 */
#include "qr/PavrixIni.h"

#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "qr/ProfileIni.h"
#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace qr {

namespace {

// Load defaults of the payee (the built-in FIRMA of QrSettings marks a test instead).
constexpr const char* kDefaultIban = "SK3112000000198742637541";
constexpr const char* kDefaultCompany = "Orvik s.r.o.";

enum class Kind {
    Flag,
    Number,
    Text,
    Underscored,  // blanks in memory, underscores in the file
    Password,     // scrambled in the file
    Host,         // read only; default by IS_PRODUCT
    WriteOnly,    // a number written but never read
};

using FieldRef = std::variant<bool*, int32_t*, std::string*>;

// numberDefault serves the flags and numbers, textDefault the text kinds and the password, which
// is given there in plain form. Host rows use neither; hostDefault() picks their value.
struct KeyEntry {
    const char* section;
    const char* key;
    Kind kind;
    int32_t numberDefault;
    std::string_view textDefault;
    // Gives the address of the row's member in the settings passed in. The member's type must fit
    // the kind (bool for Flag, int32_t for Number and WriteOnly, std::string for the rest), or
    // std::get throws std::bad_variant_access while reading or writing.
    FieldRef (*field)(QrSettings&);
};

// A lambda without captures converts to the plain function pointer of KeyEntry. The member's type
// selects the variant's alternative, and a member of an unlisted type does not compile.
#define FIELD(member) [](QrSettings& s) -> FieldRef { return &s.member; }

// Every key of the file in the order of writing, which is also the order of the
// sections and keys of a new file; the host keys, which are never written, last.
// IS_PRODUCT comes first: the reader takes it before the hosts.
const KeyEntry kKeys[] = {
    {"QR_CODE", "IS_PRODUCT", Kind::Flag, 0, {}, FIELD(isProduct)},
    {"NOPSRV", "PORT", Kind::Number, 8883, {}, FIELD(nopServer.port)},
    {"AUTHSRV", "READ_TIM", Kind::Number, 7000, {}, FIELD(authServer.readTimeout)},
    {"AUTHSRV", "CONN_TIM", Kind::Number, 7000, {}, FIELD(authServer.connectTimeout)},
    {"AUTHSRV", "PSW", Kind::Password, 0, kBuiltInCertificatePassword, FIELD(authServer.password)},
    {"NOPSRV", "READ_TIM", Kind::Number, 100, {}, FIELD(nopServer.readTimeout)},
    {"NOPSRV", "CONN_TIM", Kind::Number, 5000, {}, FIELD(nopServer.connectTimeout)},
    {"NOPSRV", "PING_TIM", Kind::Number, 10000, {}, FIELD(nopServer.pingTimeout)},
    {"NOPSRV", "BANK_TIM", Kind::Number, 90000, {}, FIELD(nopServer.bankTimeout)},
    {"NOPSRV", "LOG", Kind::Number, 3, {}, FIELD(nopServer.logLevel)},
    {"DSPSCREEN", "LEFT", Kind::Number, 0, {}, FIELD(screenLeft)},
    {"DSPSCREEN", "TOP", Kind::Number, 0, {}, FIELD(screenTop)},
    {"DSPSCREEN", "WIDTH", Kind::Number, 400, {}, FIELD(screenWidth)},
    {"DSPSCREEN", "HEIGH", Kind::Number, 270, {}, FIELD(screenHeight)},
    {"DSPSCREEN", "SCREEN", Kind::Number, 0, {}, FIELD(screenIndex)},
    {"DSPSCREEN", "SHOW_WIN", Kind::Flag, 1, {}, FIELD(showWindow)},
    {"BANK", "IBAN", Kind::Text, 0, kDefaultIban, FIELD(payment.iban)},
    {"BANK", "VS", Kind::Text, 0, "", FIELD(payment.variableSymbol)},
    {"BANK", "SS", Kind::Text, 0, "", FIELD(payment.specificSymbol)},
    {"BANK", "KS", Kind::Text, 0, "0008", FIELD(payment.constantSymbol)},
    {"BANK", "MSG", Kind::Text, 0, "Testovacia platba", FIELD(payment.message)},
    {"BANK", "VS_MASK", Kind::Text, 0, "", FIELD(payment.symbolMask)},
    {"BANK", "VS_START", Kind::Number, 0, {}, FIELD(payment.symbolStart)},
    {"BANK", "VS_LEN", Kind::Number, 0, {}, FIELD(payment.symbolLength)},
    {"BANK", "FIRMA", Kind::Text, 0, kDefaultCompany, FIELD(payment.company)},
    {"BANK", "MENA", Kind::Text, 0, "EUR", FIELD(payment.currency)},
    {"BANK", "PAYVER", Kind::Number, 1, {}, FIELD(payment.linkVersion)},
    {"BANK", "WINDOW", Kind::Flag, 1, {}, FIELD(bankWindow)},
    {"PD500", "ENABLE", Kind::Flag, 0, {}, FIELD(pd500.enable)},
    {"PD500", "TIME_WIN", Kind::Number, 90, {}, FIELD(pd500.timeWindow)},
    {"PD500", "PORT", Kind::Text, 0, "", FIELD(pd500.port)},
    {"PD500", "BAUD", Kind::Number, 115200, {}, FIELD(pd500.baud)},
    {"PD500", "BRIGHT", Kind::Number, 1, {}, FIELD(pd500.bright)},
    {"PD500", "HEAD_STYLE", Kind::Number, 1, {}, FIELD(pd500.headStyle)},
    {"PD500", "DSP_STYLE", Kind::Number, 1, {}, FIELD(pd500.dspStyle)},
    {"PD500", "CP", Kind::Number, 1250, {}, FIELD(pd500.codePage)},
    {"PD500", "CHARSET", Kind::Number, 14, {}, FIELD(pd500.charset)},
    {"PD500", "TIME_STB", Kind::Number, 0, {}, FIELD(pd500.timeStandby)},
    {"PD500", "TIME_INT", Kind::Number, 10, {}, FIELD(pd500.timeInterval)},
    {"PD500", "LINES", Kind::Number, 1, {}, FIELD(pd500.lines)},
    {"PD500", "HEAD", Kind::Underscored, 0, displayHeadDefault, FIELD(pd500.head)},
    {"PD500", "FOOT", Kind::Underscored, 0, displayFootDefault, FIELD(pd500.foot)},
    {"PD500", "FOOT_SCROLL", Kind::Flag, 0, {}, FIELD(pd500.footScroll)},
    {"PD500", "LINE_1", Kind::Underscored, 0, displayLine1Default, FIELD(pd500.line1)},
    {"PD500", "LINE_2", Kind::Underscored, 0, displayLine2Default, FIELD(pd500.line2)},
    {"PD500", "LINE_3", Kind::Underscored, 0, "", FIELD(pd500.line3)},
    {"PD500", "LINE_4", Kind::Underscored, 0, "", FIELD(pd500.line4)},
    {"PD500", "CELKOM", Kind::Underscored, 0, "Celkom EUR", FIELD(pd500.celkom)},
    {"PD500", "CB_HEAD", Kind::Number, 16711680, {}, FIELD(pd500.cbHead)},
    {"PD500", "CT_HEAD", Kind::Number, 16777215, {}, FIELD(pd500.ctHead)},
    {"PD500", "CB_BODY", Kind::Number, 0, {}, FIELD(pd500.cbBody)},
    {"PD500", "CT_BODY", Kind::Number, 16777215, {}, FIELD(pd500.ctBody)},
    {"PD500", "CB_FOOT", Kind::Number, 16711680, {}, FIELD(pd500.cbFoot)},
    {"PD500", "CT_FOOT", Kind::Number, 16777215, {}, FIELD(pd500.ctFoot)},
    {"PD500", "PICTS", Kind::Number, 0, {}, FIELD(pd500.picts)},
    {"PD500", "LEN_LINE2", Kind::Number, 10, {}, FIELD(pd500.lenLine2)},
    {"QR_CODE", "QR_ENABLE", Kind::Flag, 1, {}, FIELD(qrEnable)},
    {"QR_CODE", "CURRENCY", Kind::Number, 0, {}, FIELD(currency)},
    {"QR_CODE", "TIME_WIN", Kind::WriteOnly, 0, {}, FIELD(pd500.timeWindow)},
    {"QR_CODE", "PRNPORT", Kind::Text, 0, "", FIELD(prnPort)},
    {"QR_CODE", "PRNDIRECT", Kind::Flag, 1, {}, FIELD(prnDirect)},
    {"QR_CODE", "IPPORT", Kind::Number, 20543, {}, FIELD(ipPort)},
    {"QR_CODE", "IPHOST", Kind::Text, 0, "127.0.0.1", FIELD(ipHost)},
    {"QR_CODE", "FILE", Kind::Text, 0, "blocek.txt", FIELD(file)},
    {"QR_CODE", "PRNIP", Kind::Flag, 0, {}, FIELD(prnIp)},
    {"QR_CODE", "PRNFILE", Kind::Flag, 0, {}, FIELD(prnFile)},
    {"QR_CODE", "ZT6300", Kind::Flag, 0, {}, FIELD(zt6300)},
    {"AUTHSRV", "HOST", Kind::Host, 0, {}, FIELD(authServer.host)},
    {"AUTHSRV", "BANKHOST", Kind::Host, 0, {}, FIELD(authServer.bankHost)},
    {"NOPSRV", "HOST", Kind::Host, 0, {}, FIELD(nopServer.host)},
};

#undef FIELD

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A signed decimal number or "$" and up to 32 bits of hexadecimal digits (a sign
// allowed before "$"); nullopt for anything else.
std::optional<int32_t> parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint64_t value = 0;
    if (!s.empty() && s.front() == '$') {
        s.remove_prefix(1);
        if (s.empty()) return std::nullopt;
        for (char c : s) {
            int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(d);
            // Checked after each digit, so value stays within 32 bits and the next multiplication
            // by 16 cannot overflow. The limit is on the value, not on the digits: leading zeros
            // are accepted.
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        // The digits are a bit pattern: "$FFFFFFFF" gives -1 and "-$10" gives -16. Negating as
        // unsigned wraps, where a signed negation could overflow.
        uint32_t bits = static_cast<uint32_t>(value);
        return static_cast<int32_t>(negative ? 0u - bits : bits);
    }
    // Reached for an empty text and for a sign alone.
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // One more than the largest int32_t is let through here, because "-2147483648" needs it;
        // without the minus sign the check after the loop refuses it.
        if (value > 2147483648ull) return std::nullopt;
    }
    // Negated in 64 bits, since 2147483648 itself does not fit an int32_t.
    if (negative) return static_cast<int32_t>(-static_cast<int64_t>(value));
    if (value > 2147483647ull) return std::nullopt;
    return static_cast<int32_t>(value);
}

// A missing key and an unreadable number both give the row's default, without any message.
int32_t readNumber(const ProfileIni& ini, const KeyEntry& k) {
    std::optional<std::string> text = ini.read(k.section, k.key);
    if (!text) return k.numberDefault;
    std::string s = *text;
    // Rewrites the C form for parseInteger: "0x1F" becomes "$1F", which is 31. "0x" alone is too
    // short and "-0x1F" does not start with 0, so both end as the default.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = "$" + s.substr(2);
    return parseInteger(s).value_or(k.numberDefault);
}

std::string readText(const ProfileIni& ini, const KeyEntry& k) {
    return ini.read(k.section, k.key).value_or(std::string(k.textDefault));
}

// The section is tested first because the key HOST occurs in both NOPSRV and AUTHSRV. The last
// line is therefore AUTHSRV HOST, and also where a new host row would land if no test were added
// for it.
std::string_view hostDefault(const KeyEntry& k, bool production) {
    std::string_view section = k.section, key = k.key;
    if (section == "NOPSRV") return production ? mqttHostProduction : mqttHostTest;
    if (key == "BANKHOST") return production ? bankHostProduction : bankHostTest;
    return production ? apiBaseProduction : apiBaseTest;
}

// Whole file; nullopt when there is none. Throws FmException when it cannot be read.
// It names the payment service and holds its password: only this user's own file (or
// root's) is taken, never through a link nor from a pipe (foundation/OwnEntry.h).
std::optional<std::string> readExisting(const std::string& path) {
    std::string why;
    std::optional<std::string> bytes = readOwnFile(path, kPavrixIniMaxSize, &why);
    // No bytes and no reason means there is no file, which is not an error. With a reason it must
    // throw: returned as "no file", it would make saveQrConfig() start from an empty text and
    // write over the existing file.
    if (!bytes && !why.empty()) {
        // "it is a link" reads "pavrix.ini is a link".
        const std::string what = why.rfind("it ", 0) == 0 ? why.substr(3) : "is not read: " + why;
        throw FmException(kPavrixIniError, "pavrix.ini " + what + "; it is neither read nor saved over: " + path);
    }
    return bytes;
}

}  // namespace

QrSettings readQrSettings(std::string_view iniBytes) {
    ProfileIni ini{std::string(iniBytes)};
    QrSettings s;
    // Taken by position, so the row must stay first. With the PORT row there instead, its default
    // 8883 would count as nonzero and select the production hosts.
    const bool production = readNumber(ini, kKeys[0]) != 0;  // IS_PRODUCT
    for (const KeyEntry& k : kKeys) {
        FieldRef ref = k.field(s);
        switch (k.kind) {
        // Any nonzero number is true. A word is no number and gives the default, so "yes" turns
        // QR_ENABLE on (default 1) but leaves IS_PRODUCT off (default 0).
        case Kind::Flag:
            *std::get<bool*>(ref) = readNumber(ini, k) != 0;
            break;
        case Kind::Number:
            *std::get<int32_t*>(ref) = readNumber(ini, k);
            break;
        case Kind::Text:
            *std::get<std::string*>(ref) = readText(ini, k);
            break;
        // The replacement also runs over the default, so underscores in a default text would turn
        // into blanks as well.
        case Kind::Underscored:
            *std::get<std::string*>(ref) = replaceAll(readText(ini, k), "_", " ");
            break;
        // Tries the marked form first and falls back to unscramblePassword(). The built-in default
        // is used when the key is missing or when neither form yields a password.
        case Kind::Password: {
            std::optional<std::string> stored = ini.read(k.section, k.key);
            if (stored) {
                if (std::optional<std::string> marked = passwordOfMarkedForm(*stored)) {
                    *std::get<std::string*>(ref) = *marked;
                    // Leaves the switch, not the loop, so the fallback below is skipped and
                    // unmarkedPassword stays unset.
                    break;
                }
                // Keeps the text exactly as it stands in the file, whether or not it can be
                // unscrambled below.
                if (!stored->empty()) s.authServer.unmarkedPassword = *stored;
            }
            std::optional<std::string> plain = stored ? unscramblePassword(*stored) : std::nullopt;
            *std::get<std::string*>(ref) = plain.value_or(std::string(k.textDefault));
            break;
        }
        case Kind::Host: {
            // A stored host is converted from CP1250 to UTF-8; the built-in one is used as it is.
            std::optional<std::string> host = ini.read(k.section, k.key);
            *std::get<std::string*>(ref) = host ? cp1250ToUtf8(*host) : std::string(hostDefault(k, production));
            break;
        }
        // This row shares its member with TIME_WIN of PD500, which comes earlier in the table;
        // reading it here would overwrite that value.
        case Kind::WriteOnly:
            break;
        }
    }
    // Not a key of the file: it is set the same way after each reading.
    s.nopServer.clientId = kMqttClientId;
    return s;
}

std::string writeQrSettings(std::string iniBytes, const QrSettings& settings) {
    return writeQrSettings(std::move(iniBytes), settings, RandomLocator::get());
}

// Works on the given text, so the host keys and whatever else the table does not write are left to
// ProfileIni as they were read. The random source is needed only for the password.
std::string writeQrSettings(std::string iniBytes, const QrSettings& settings, RandomSource& random) {
    ProfileIni ini(std::move(iniBytes));
    QrSettings s = settings;  // the field table hands out pointers into a settings object
    for (const KeyEntry& k : kKeys) {
        FieldRef ref = k.field(s);
        switch (k.kind) {
        case Kind::Flag:
            ini.write(k.section, k.key, *std::get<bool*>(ref) ? "1" : "0");
            break;
        case Kind::Number:
        // PD500 and QR_CODE both receive pd500.timeWindow under TIME_WIN: a value of 90 is written
        // twice.
        case Kind::WriteOnly:
            ini.write(k.section, k.key, std::to_string(*std::get<int32_t*>(ref)));
            break;
        case Kind::Text:
            ini.write(k.section, k.key, *std::get<std::string*>(ref));
            break;
        case Kind::Underscored:
            ini.write(k.section, k.key, replaceAll(*std::get<std::string*>(ref), " ", "_"));
            break;
        case Kind::Password: {
            const std::string& password = *std::get<std::string*>(ref);
            std::optional<std::string> stored = ini.read(k.section, k.key);
            // Leaves the entry alone when it already stands for this password, so a save does not
            // scramble it anew with other random data. A form without the mark gives nullopt,
            // which never equals the password, so a nonempty one is replaced by the marked form; a
            // missing key is written too.
            if (stored && (stored->empty() ? password.empty() : passwordOfMarkedForm(*stored) == password)) break;
            ini.write(k.section, k.key, markedPasswordForm(password, random));
            break;
        }
        // Writing the host in use would turn a default into a stored value, and a later change of
        // IS_PRODUCT would then no longer switch it.
        case Kind::Host:
            break;
        }
    }
    return ini.text();
}

bool loadQrConfig(const std::string& path, QrSettings& settings) {
    try {
        std::optional<std::string> bytes = readExisting(path);
        // Reached only when readExisting() did not throw, so an unreadable file leaves the
        // caller's settings as they were. Without a file the empty text gives all the defaults,
        // and the result is still true.
        settings = readQrSettings(bytes ? *bytes : std::string());
        // It holds the payment service's password: its owner's alone.
        if (bytes) narrowToOwner(path);
        return true;
    } catch (const FmException& e) {
        LogLocator::get()->log(e.code(), e.what());
        return false;
    }
}

bool saveQrConfig(const std::string& path, const QrSettings& settings) {
    try {
        // Read anew instead of using text kept from loading, so changes made to the file in
        // between are the base of the new text. With no file, writing starts from an empty one.
        std::optional<std::string> bytes = readExisting(path);
        return writeFileAtomic(path, writeQrSettings(bytes ? *bytes : std::string(), settings), 0600);
    } catch (const FmException&) {
        // Nothing is logged here, unlike in loadQrConfig(); the caller learns only that the
        // settings were not saved.
        return false;
    }
}

}  // namespace qr
