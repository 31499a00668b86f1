#pragma once
// The QR payment page ("QR CODE"): the QR switches, the bank account, the payment API
// with the client certificate and the notification server.
// The controls are the form's (SettingsQrCodePage.ui); the page is placed in its card by the
// settings window. Main thread.
#include "gui/settings/SettingsPage.h"

#include <memory>

namespace Ui {
class SettingsQrCodePage;
}

namespace orvik::zk7300::gui {

class SettingsQrCodePage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsQrCodePage(QWidget* parent = nullptr);
    ~SettingsQrCodePage() override;

    Ui::SettingsQrCodePage& form() const { return *ui_; }

    std::vector<QrRow> qrRows(const SettingsPageServices& services) const override;

private:
    std::unique_ptr<Ui::SettingsQrCodePage> ui_;
};

}  // namespace orvik::zk7300::gui
