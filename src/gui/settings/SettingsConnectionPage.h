#pragma once
// The settings window's connection page ("Pripojenie"): the printer link's tests on
// the serial line, on TCP/IP and of the CHDU preparation, the window message's
// registration, the connected switch, the serial handshake switches, the serial
// defaults and the port list read afresh when it is opened.
//
// The controls are the sub-pages' forms; this unit adds the handlers. Everything runs on
// the main thread; the printer operations are synchronous and show a busy cursor.
#include <QObject>

class ComPrinterConfig;
class PrinterConfig;
class TcpPrinterConfig;
class QAbstractButton;
class QWidget;

namespace Ui {
class SettingsMessagePage;
class SettingsMoxaPage;
class SettingsSerialPage;
class SettingsTcpLinkPage;
}

#include <array>
#include <functional>
#include <memory>

namespace orvik::zk7300::gui {

class SettingsWindow;

// The serial handshake of the switches: 0 DTR/DSR, 1 RTS/CTS, 2 none.
int serialHandshake(bool dtr, bool rts);

class SettingsConnectionPage final : public QObject {
    Q_OBJECT
public:
    explicit SettingsConnectionPage(SettingsWindow& window);

    // The configurations the tests hand to the model (FmException -507 naming a field
    // that does not hold a whole number).
    ComPrinterConfig serialTestConfig() const;
    TcpPrinterConfig tcpTestConfig() const;
    void testSerial();
    void testTcp();
    void testPreparation();
    void registerMessage();
    void connectedSwitchClicked();
    void handshakeClicked(QWidget* clicked);
    void serialDefaults();
    void refreshPorts();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A link test: the configuration built, handed to the model, its status shown.
    void testLink(QWidget* button, const std::function<std::unique_ptr<PrinterConfig>()>& build);
    // DTR/DSR, RTS/CTS and USB: at most one of them is on.
    std::array<QAbstractButton*, 3> handshakeSwitches() const;

    SettingsWindow& window_;
    // The sub-pages' forms.
    Ui::SettingsSerialPage& serial_;
    Ui::SettingsMoxaPage& moxa_;
    Ui::SettingsMessagePage& message_;
    Ui::SettingsTcpLinkPage& tcp_;
};

}  // namespace orvik::zk7300::gui
