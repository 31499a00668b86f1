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

    // The payment's QR code shown on the customer display with the page's account and
    // the display page's window geometry (stored in the settings in memory).
    void testPayment() const;
    // A client authentication file chosen and put in place of the QR module's own.
    void chooseAuthData() const;
    // The client certificate loaded with the page's password.
    void loadCertificate() const;

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsQrCodePage> ui_;
};

}  // namespace orvik::zk7300::gui
