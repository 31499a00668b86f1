#pragma once
// The identity page's "ID užívateľa" sub-page: the eKasa switches and response
// time-out, the receipt header made from the identity data and the refresh
// button.
//
// The form is SettingsIdUserPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

#include <QString>

namespace EKasa {
class Auth;
}

namespace Ui {
class SettingsIdUserPage;
}

namespace orvik::zk7300::gui {

// The eKasa response time-out field's text once left: within 2000..60000; a text that
// is no number (an emptied field, which gets its default) is kept.
QString responseTimeoutText(const QString& text);

class SettingsIdUserPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsIdUserPage(QWidget* parent = nullptr);
    ~SettingsIdUserPage() override;

    Ui::SettingsIdUserPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The identity's header text and its two switches.
    void showIdentity(const EKasa::Auth& auth);
    // The data the CHDU holds read again and shown.
    void refreshAuth();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void connectHandlers() override;

private:
    std::unique_ptr<Ui::SettingsIdUserPage> ui_;
};

}  // namespace orvik::zk7300::gui
