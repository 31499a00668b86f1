#pragma once
// The handlers of the settings window's pages that act beyond their settings, one
// page class each: the connection page (the printer link and its tests), the bill
// channel page (paths and TCP server peers), the identity page (the eKasa data and
// its import into the CHDU), the expert page (test mode, drawer test) and the receipt
// texts page (control sequences). This holder builds them in one order for the
// program and the tests.
//
// Everything runs on the main thread. The pages are children of the window.
#include "gui/common/FileChooser.h"
#include "gui/settings/SettingsIdentityPage.h"

#include <QObject>

#include <memory>

class QLineEdit;

namespace orvik::zk7300::gui {

class SettingsBillChannelPage;
class SettingsConnectionPage;
class SettingsExpertPage;
class SettingsReceiptTextsPage;
class SettingsWindow;

class SettingsPageHandlers final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The file dialog (not owned); null: a QtFileChooser of this holder's own.
        IFileChooser* files = nullptr;
        // The identity page's outside (storeAndSave, stopProgram, loadAuth); its file
        // dialog is the one above.
        SettingsIdentityPage::Services identity;
    };

    // Adds the pages' own controls and connects their handlers (main thread, once).
    SettingsPageHandlers(SettingsWindow& window, Services services);
    ~SettingsPageHandlers() override;

    SettingsConnectionPage& connection() const { return *connection_; }
    SettingsBillChannelPage& billChannel() const { return *billChannel_; }
    SettingsIdentityPage& identity() const { return *identity_; }
    SettingsExpertPage& expert() const { return *expert_; }
    SettingsReceiptTextsPage& receiptTexts() const { return *receiptTexts_; }

private:
    SettingsWindow& window_;
    std::unique_ptr<IFileChooser> ownChooser_;
    SettingsBillChannelPage* billChannel_ = nullptr;
    SettingsExpertPage* expert_ = nullptr;
    SettingsReceiptTextsPage* receiptTexts_ = nullptr;
    SettingsConnectionPage* connection_ = nullptr;
    SettingsIdentityPage* identity_ = nullptr;
};

}  // namespace orvik::zk7300::gui
