// The texts of the printer status, the fiscal printer's CHDU report and the remote
// session, from their sources.
#include "PrinterStatusDocuments.h"
#include "gui/tray/TrayReports.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::gui;
using guitest::kFullStatus;

namespace {

// Each document's text is compared whole, so odd spacing such as "Cover Open :true" beside "Paper
// End: false" is part of what must stay. An empty or unreadable document is no error: it gives the
// head and two captions without values, and no warning.
TEST(PrinterStatusReportTest, LayoutAndDialogKind) {
    const QString head = QStringLiteral("[ Printer Status ]           \r\n\r\n");
    struct Row {
        const char* document;
        QString text;
        // A read time-out with the printer offline is not enough for a warning, as the second row
        // shows, while a busy printer is. The full status warns although its busy and time-out
        // lines both say false, so the kind depends on more than those two values.
        bool warning;
    } rows[] = {
        {R"({"printerBusy":"true","readTimeout":"true","online":"false"})",
         head + "Printer Busy: true\r\nRead Timeout: true\r\n", true},
        {R"({"printerBusy":"false","readTimeout":"true","online":"false"})",
         head + "Printer Busy: false\r\nRead Timeout: true\r\n", false},
        {"", head + "Printer Busy: \r\nRead Timeout: \r\n", false},
        {"not json", head + "Printer Busy: \r\nRead Timeout: \r\n", false},
        {kFullStatus,
         head + "Printer Busy: false\r\nRead Timeout: false\r\n"
                "\r\n[ Printer Status DLE EOT 1 ]\r\nDrawer Pin: true\r\nOnline: false\r\nWait For Recowery: false\r\n"
                "Paper Feed:   P1\r\n"
                "\r\n[ OfflineStatus DLE EOT 2 ] \r\nCover Open :true\r\nPaper Feed:   P2\r\nPaper End: false\r\n"
                "Error: false\r\n"
                "\r\n[ ErrorStatus DLE EOT 3 ] \r\nRecoverable :false\r\nAutocutter: false\r\nUnrecoverable: false\r\n"
                "Autorecoverable: false\r\n"
                "\r\n[ SensorStatus DLE EOT 4 ] \r\nPaperNearEnd :true\r\nPaper Error: false\r\n"
                "\r\n[ Slip Status ] \r\nslipExists :false\r\nslipSelect: false\r\nwaitforPaperInsert: false\r\n"
                "topSensorPaperPresent: false\r\nbofSensorPaperPresent: false\r\n"
                "\r\n[ Graphics Memory ] \r\nNvMemTotal :1024\r\nNvMemFree: 512\r\nDownloadMemFree: 256\r\n",
         true},
    };
    // Both sides become UTF-8 std::string so that a mismatch is printed as readable text, with the
    // document that caused it.
    for (const Row& r : rows) {
        const PrinterStatusReport report = printerStatusReport(r.document);
        EXPECT_EQ(report.text.toStdString(), r.text.toStdString()) << r.document;
        EXPECT_EQ(report.warning, r.warning) << r.document;
    }
}

// Ten keys are given and each value is different, so two values put under each other's caption
// would show. The key for the offline receipts is left out, and its caption must still end the
// report with nothing after it.
TEST(ChduStatusReportTest, ValuesByKeyAndAMissingOneEmpty) {
    const QString report = chduStatusReport(R"({"name":"CH","type":"T","version":"V","serialNumber":"S",)"
                                            R"("spaceTotal":"10","spaceFree":"4","lastReceipt":"L",)"
                                            R"("lastProcDate":"D","certifValid":"C","errorReceipt":"E"})");
    // The blank line after the version is made by "\r\n\n", a lone line feed and not a second
    // "\r\n"; the comparison is exact, so evening it out in the report would fail here.
    EXPECT_EQ(report, QString::fromUtf8("   *** Stav chráneného datového úložiska ***\r\n\r\n"
                                        "Názov: CH    Typ: T    Verzia: V\r\n\n"
                                        "Sériové číslo: S\r\nCelková veľkosť: 10\r\nVoľná veľkosť:   4\r\n"
                                        "Posledný doklad: L\r\nPosledná registrácia: D\r\nPlatnosť certifikátu: C\r\n"
                                        "Chybný doklad: E\r\nOffline doklady: \r\n"));
}

// sshConnection holds the client's address and port and then the server's address and port;
// sshClient holds the client's address and two ports. So only the first can give a session
// address, and with sshClient alone the text says NONE.
TEST(RemoteSessionTextTest, AddressesFromTheSshVariables) {
    RemoteSessionSources base;
    base.domain = "shop.local";
    base.userName = "cashier";
    base.workingDirectory = "/srv/kasa";
    base.program = "/opt/kasa/ekasa-gui";
    base.sessionId = "7";
    // The client's address is also used as the client's name: %1 is filled with it exactly as it
    // was given, and with nothing when neither variable is set.
    const QString record = QStringLiteral(
        "Domain: shop.local\r\nUser Name: cashier\r\nClient Name: %1\r\nClient Directory: /srv/kasa\r\n"
        "Working Directory:/srv/kasa\r\nInitial Program: /opt/kasa/ekasa-gui\r\nDevice ID: 7");
    const QString head = QStringLiteral("TS Client Info\r\n\r\n");
    struct Row {
        std::optional<std::string> connection;
        std::optional<std::string> client;
        QString text;
    } rows[] = {
        {"192.168.1.20 50022 10.0.0.5 22", std::nullopt,
         head + "Client Address IPV4: 192.168.1.20\r\nSession Address IPV4: 10.0.0.5\r\n" + record.arg("192.168.1.20")},
        {"2001:db8:a0b:12f0::1 50022 2001:db8::2 22", std::nullopt,
         head + "Client Address IPV6: 20.01.0D.B8.0A.0B\r\n" + record.arg("2001:db8:a0b:12f0::1")},
        {std::nullopt, "192.168.1.21 50022 22",
         head + "Client Address IPV4: 192.168.1.21\r\nSession Address: NONE\r\n" + record.arg("192.168.1.21")},
        {std::nullopt, std::nullopt, head + "Session Address: NONE\r\n" + record.arg("")},
    };
    // The IPv6 row expects the first six bytes as hexadecimal pairs: 2001:db8:a0b gives
    // 20.01.0D.B8.0A.0B, and the rest of the address is dropped. That row has no session address
    // line at all, not even NONE.
    for (const Row& r : rows) {
        // A fresh copy for each row, so an address set for one row cannot stay for the next.
        RemoteSessionSources s = base;
        s.sshConnection = r.connection;
        s.sshClient = r.client;
        EXPECT_EQ(remoteSessionText(s).toStdString(), r.text.toStdString());
    }
}

}  // namespace
