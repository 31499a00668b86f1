#pragma once
// The settings pages bound to config.ini and pavrix.ini: the rows every page lists
// (SettingsRows.h) run over the window's pages, the same rows filling the pages and
// storing them; besides, the identity pages' view of the CHDU's authentication data
// and the QR pages' reload of pavrix.ini. A card's own handlers and device work (the
// VAT card's rates, the accounts) are its page's.
//
// Threads. The fill runs on the main thread (loadAuth and loadQrCards may be called
// from any thread and hand their control changes to the main thread, waiting for
// each). The save reads no control: at the click the main thread checks the numeric
// boxes and takes a snapshot of every bound control and of the VAT card's rate boxes;
// the store steps on the save thread write that snapshot into the settings.
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsRows.h"
#include "gui/settings/SettingsWindow.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QComboBox;

namespace EKasa {
class Auth;
}

namespace orvik::zk7300::gui {

class SettingsBindings {
public:
    using Services = SettingsPageServices;

    // Builds and connects nothing.
    SettingsBindings(SettingsWindow& window, Services services);
    ~SettingsBindings();
    SettingsBindings(const SettingsBindings&) = delete;
    SettingsBindings& operator=(const SettingsBindings&) = delete;

    // The window's steps: the fill, the click's check and snapshot, the store and the
    // authentication view after the save (the VAT card's steps are its page's).
    SettingsWindow::PageSteps steps();

    // Main thread: every page from the settings and the model.
    void loadPages();
    // Any thread: memoAuth, memoHead and the identity view from the authentication
    // data (read from the CHDU when none is given); only for printer type 1.
    void loadAuth(const EKasa::Auth* auth = nullptr);
    // Any thread: pavrix.ini read again and the QR and display pages filled.
    void loadQrCards();

    // Main thread, at the save click: false (and a box naming the field, the focus on
    // it) when a numeric box holds no whole number; else the snapshot is taken.
    bool prepareSave();
    // Save thread: the snapshot into the settings and pavrix.ini, then the QR pages
    // refilled. Notes a pavrix.ini that could not be written for the end box.
    void storePages();
    // Main thread: false (a box naming the first one, its page in front, the focus on
    // it) when one of the named boxes holds no whole number; an emptied box gets its
    // default first. The save's check, and a page's button that sends boxes.
    bool wholeNumbers(const std::vector<const char*>& names);

    // Identity page operations of the page that shows the data; until they are set,
    // loadAuth shows only its error lines. Run on the main thread.
    struct IdentityView {
        std::function<void(const EKasa::Auth&)> showAuthData;
        std::function<void(const EKasa::Auth&)> showIdentity;
    };
    void setIdentityView(IdentityView view) { identity_ = std::move(view); }

    // The names of the controls the rows fill and store by, each once (the window's
    // own values the connection page sets, connectionType and messages, are no
    // controls). A name no control carries would be stored as an empty field.
    std::vector<std::string> boundControls() const;

    using Snapshot = gui::Snapshot;
    // The snapshot of the last click (the save's steps; tests).
    Snapshot snapshot() const;

private:
    // The rows of every page, in the window's page order.
    std::vector<ConfigRow> configRows() const;
    std::vector<QrRow> qrRows() const;
    void fillConfigPages();
    void fillQrPages();
    ShownValue read(const std::string& name) const;
    void authLine(const QString& line, bool head);

    SettingsWindow& window_;
    Services services_;
    IdentityView identity_;
    mutable std::mutex snapshotMutex_;
    Snapshot snapshot_;
    int connectionType_ = 0;
    bool messagesUse_ = false;
};

}  // namespace orvik::zk7300::gui
