/*
 * Turns two JSON status documents, the protected storage's and the printer's, and the facts of the
 * running session into plain report texts with labelled lines. Both status reports parse their
 * document once into DocumentValues and then pull values by key, so a missing key leaves its label
 * with nothing after it. The session text is made in two steps: currentRemoteSession gathers the
 * sources from the environment and the system, and remoteSessionText formats only what it is
 * handed. Nothing changeable is kept between calls.
 */
#include "gui/tray/TrayReports.h"

#include "foundation/JsonReader.h"
#include "gui/common/TextBridge.h"

#include <QDir>
#include <QHostAddress>
#include <QHostInfo>

#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace orvik::zk7300::gui {

namespace {

// The values of a status document by key; nested objects are flattened, so a key of
// two objects is told apart by its occurrence. Unreadable text gives no values.
class DocumentValues {
public:
    // An FmException from the parse ends here, so a report is still built from a damaged document,
    // with its labels complete.
    explicit DocumentValues(const std::string& document) : reader_(fromAnsi(document).toStdU16String()) {
        try {
            reader_.parse();
        } catch (const FmException&) {
            // The pairs read before the fault stay; the rest is empty.
        }
    }
    QString operator()(const char16_t* key, int occurrence = 0) const {
        // The counter drops only on a matching key, because && skips it otherwise. For paperFeed
        // with occurrence 1, the first match compares 1 with 0 and leaves 0, and the second match
        // is returned. Occurrences therefore follow the order in which the reader lists the pairs.
        for (const auto& [k, v] : reader_.pairs())
            if (k == key && occurrence-- == 0) return QString::fromStdU16String(v);
        return {};
    }

private:
    JsonReader reader_;
};

// Labels are decoded as UTF-8 because the Slovak ones carry diacritics.
QString line(const char* label, const QString& value) { return QString::fromUtf8(label) + value + QStringLiteral("\r\n"); }

}  // namespace

QString chduStatusReport(const std::string& document) {
    const DocumentValues v(document);
    QString out = QString::fromUtf8("   *** Stav chráneného datového úložiska ***\r\n\r\n");
    out += QString::fromUtf8("Názov: ") + v(u"name") + QStringLiteral("    Typ: ") + v(u"type") +
           QStringLiteral("    Verzia: ") + v(u"version") + QStringLiteral("\r\n\n");
    out += line("Sériové číslo: ", v(u"serialNumber"));
    out += line("Celková veľkosť: ", v(u"spaceTotal"));
    out += line("Voľná veľkosť:   ", v(u"spaceFree"));
    out += line("Posledný doklad: ", v(u"lastReceipt"));
    out += line("Posledná registrácia: ", v(u"lastProcDate"));
    out += line("Platnosť certifikátu: ", v(u"certifValid"));
    out += line("Chybný doklad: ", v(u"errorReceipt"));
    out += line("Offline doklady: ", v(u"offlineCount"));
    return out;
}

PrinterStatusReport printerStatusReport(const std::string& document) {
    const DocumentValues v(document);
    PrinterStatusReport r;
    r.text = QStringLiteral("[ Printer Status ]           \r\n\r\n");
    const QString busy = v(u"printerBusy");
    const QString readTimeout = v(u"readTimeout");
    r.text += line("Printer Busy: ", busy);
    r.text += line("Read Timeout: ", readTimeout);
    QString online;
    // The details are listed only when the document says outright that the read did not time out;
    // a missing value counts like a timeout. Until then `online` stays empty.
    if (readTimeout == QStringLiteral("false")) {
        online = v(u"online");
        // Label, key and which occurrence of the key (paperFeed is in two objects);
        // a null key is a heading line of its own.
        struct Line {
            const char* label;
            const char16_t* key;
            int occurrence;
        };
        // The table's order is the order of the printed lines. The two paperFeed rows rely on the
        // DLE EOT 1 object coming before the DLE EOT 2 object in the document.
        static const Line details[] = {
            {"\r\n[ Printer Status DLE EOT 1 ]\r\nDrawer Pin: ", u"drawerPin", 0},
            {"Online: ", u"online", 0},
            {"Wait For Recowery: ", u"waitForRecowery", 0},
            {"Paper Feed:   ", u"paperFeed", 0},
            {"\r\n[ OfflineStatus DLE EOT 2 ] \r\nCover Open :", u"coverOpen", 0},
            {"Paper Feed:   ", u"paperFeed", 1},
            {"Paper End: ", u"paperEnd", 0},
            {"Error: ", u"error", 0},
            {"\r\n[ ErrorStatus DLE EOT 3 ] \r\nRecoverable :", u"recoverable", 0},
            {"Autocutter: ", u"autocutter", 0},
            {"Unrecoverable: ", u"unrecoverable", 0},
            {"Autorecoverable: ", u"autorecoverable", 0},
            {"\r\n[ SensorStatus DLE EOT 4 ] \r\nPaperNearEnd :", u"paperNearEnd", 0},
            {"Paper Error: ", u"paperError", 0},
            {"\r\n[ Slip Status ] \r\n", nullptr, 0},
            {"slipExists :", u"slipExists", 0},
            {"slipSelect: ", u"slipSelect", 0},
            {"waitforPaperInsert: ", u"waitforPaperInsert", 0},
            {"topSensorPaperPresent: ", u"topSensorPaperPresent", 0},
            {"bofSensorPaperPresent: ", u"bofSensorPaperPresent", 0},
            {"\r\n[ Graphics Memory ] \r\n", nullptr, 0},
            {"NvMemTotal :", u"NvMemTotal", 0},
            {"NvMemFree: ", u"NvMemFree", 0},
            {"DownloadMemFree: ", u"DownloadMemFree", 0},
        };
        for (const Line& d : details)
            r.text += d.key ? line(d.label, v(d.key, d.occurrence)) : QString::fromLatin1(d.label);
    }
    // Values are compared as text, so an empty `online` does not count as offline; after a timeout
    // only the busy value can raise the warning.
    r.warning = online == QStringLiteral("false") || busy == QStringLiteral("true");
    return r;
}

namespace {

// The address field of an SSH variable ("client port server port"): field 0 the
// client's, field 2 the session's own.
std::optional<QHostAddress> sshAddress(const std::optional<std::string>& variable, int field) {
    if (!variable) return std::nullopt;
    const QStringList fields = QString::fromStdString(*variable).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Covers an empty variable too, which splits into no fields.
    if (fields.size() <= field) return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(fields[field])) return std::nullopt;
    return address;
}

// The IPv4 address of an IPv4 (or IPv4-mapped) address.
std::optional<quint32> ipv4(const QHostAddress& address) {
    // The flag is needed because 0 is also a valid result, the address 0.0.0.0.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (!ok) return std::nullopt;
    return v4;
}

// Takes the highest byte first: 0x7F000001 gives 127, 0, 0 and 1. The longest text has 15
// characters, so the buffer suffices.
QString dotted(quint32 v4) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(v4 >> 24 & 0xFF), static_cast<int>(v4 >> 16 & 0xFF),
                  static_cast<int>(v4 >> 8 & 0xFF), static_cast<int>(v4 & 0xFF));
    return QString::fromLatin1(text);
}

}  // namespace

QString remoteSessionText(const RemoteSessionSources& s) {
    QString text = QStringLiteral("TS Client Info\r\n\r\n");
    // The choice goes by whether sshConnection is set, not by whether it parses: a set but
    // unreadable one gives no client, and sshClient is not tried.
    const auto client = s.sshConnection ? sshAddress(s.sshConnection, 0) : sshAddress(s.sshClient, 0);
    if (client) {
        if (auto v4 = ipv4(*client)) {
            text += QStringLiteral("Client Address IPV4: ") + dotted(*v4) + QStringLiteral("\r\n");
        } else if (client->protocol() == QAbstractSocket::IPv6Protocol) {
            const Q_IPV6ADDR bytes = client->toIPv6Address();
            char line[64];
            // The longest result is 40 characters (21 of label, 17 of bytes, 2 of line end),
            // within the 64.
            std::snprintf(line, sizeof line, "Client Address IPV6: %02X.%02X.%02X.%02X.%02X.%02X\r\n", bytes[0], bytes[1],
                          bytes[2], bytes[3], bytes[4], bytes[5]);
            text += QString::fromLatin1(line);
        }
    }
    // NONE means that no address could be read; one that is not IPv4 adds no line.
    if (const auto session = sshAddress(s.sshConnection, 2)) {
        if (auto v4 = ipv4(*session)) text += QStringLiteral("Session Address IPV4: ") + dotted(*v4) + QStringLiteral("\r\n");
    } else {
        text += QStringLiteral("Session Address: NONE\r\n");
    }
    const QString clientName = client ? client->toString() : QString();
    auto q = [](const std::string& v) { return QString::fromStdString(v); };
    text += QStringLiteral("Domain: ") + q(s.domain) + QStringLiteral("\r\nUser Name: ") + q(s.userName) +
            QStringLiteral("\r\nClient Name: ") + clientName + QStringLiteral("\r\nClient Directory: ") +
            q(s.workingDirectory) + QStringLiteral("\r\nWorking Directory:") + q(s.workingDirectory) +
            QStringLiteral("\r\nInitial Program: ") + q(s.program) + QStringLiteral("\r\nDevice ID: ") +
            q(s.sessionId.value_or(std::string()));
    return text;
}

RemoteSessionSources currentRemoteSession() {
    // Keeps unset apart from empty, which the choice of the client's source depends on.
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
    RemoteSessionSources s;
    s.sshConnection = env("SSH_CONNECTION");
    s.sshClient = env("SSH_CLIENT");
    s.sessionId = env("XDG_SESSION_ID");
    s.domain = QHostInfo::localDomainName().toStdString();
    // The entry lives in storage that later calls may overwrite, so the name is copied at once.
    // Without an entry the user name keeps its initial value.
    if (const passwd* pw = ::getpwuid(::geteuid())) s.userName = pw->pw_name;
    s.workingDirectory = QDir::currentPath().toStdString();
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating null, so the length must come from n. On failure n is -1 and
    // the program is left unset.
    if (n > 0) s.program.assign(path, static_cast<size_t>(n));
    return s;
}

}  // namespace orvik::zk7300::gui
