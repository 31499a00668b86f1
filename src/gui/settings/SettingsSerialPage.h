#pragma once
// The connection page's serial sub-page: the port, speed, handshake and
// time-outs, with the defaults and test buttons under them.
//
// The form is SettingsSerialPage.ui. The test hands the fields as they stand to the
// model (a field that is no whole number stops it with a box naming the field); the
// three handshake switches are one choice at most; the port list is read afresh when
// it gets the focus; "Default" sets the 1000 ms time-outs, RTS/CTS and 115200 Bd.
#include "gui/settings/SettingsPage.h"

#include <memory>

class ComPrinterConfig;

namespace Ui {
class SettingsSerialPage;
}

namespace orvik::zk7300::gui {

// The serial handshake of the switches: 0 DTR/DSR, 1 RTS/CTS, 2 none.
int serialHandshake(bool dtr, bool rts);

class SettingsSerialPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsSerialPage(QWidget* parent = nullptr);
    ~SettingsSerialPage() override;

    Ui::SettingsSerialPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The configuration the test hands to the model (FmException -507 naming a field
    // that does not hold a whole number).
    ComPrinterConfig serialTestConfig() const;
    void testSerial();
    void handshakeClicked(QWidget* clicked);
    void serialDefaults();
    void refreshPorts();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsSerialPage> ui_;
};

}  // namespace orvik::zk7300::gui
