#pragma once
// The settings window's identity page ("E-Kasa Aktivacia"): the authentication and
// identification XML files read and checked with the certificate's password, their
// data shown, the import into the CHDU (which ends the program) and the data the CHDU
// holds read again; the eKasa response time-out kept within its range.
//
// The controls are the two sub-pages' forms; this unit adds the handlers. Main thread; the
// CHDU operations are synchronous and show a busy cursor.
#include "gui/common/FileChooser.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace EKasa {
class Auth;
class PhysicalAddress;
}

namespace Ui {
class SettingsIdImportPage;
class SettingsIdUserPage;
}

namespace orvik::zk7300::gui {

class SettingsWindow;

// The eKasa response time-out field's text once left: within 2000..60000; a text that
// is no number (an emptied field, which gets its default) is kept.
QString responseTimeoutText(const QString& text);
// The lines of one address: country, town, street, then the optional three.
QStringList addressLines(const EKasa::PhysicalAddress& address);
// The lines showing authentication and identity data, as memoAuth shows them.
// The certificate's store must open with the data's password.
QStringList authDataLines(const EKasa::Auth& auth);

class SettingsIdentityPage final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The file dialog (not owned, never null).
        IFileChooser* files = nullptr;
        // Stores every page into the settings and saves config.ini; false when the
        // file could not be written. Empty: the settings saved as they stand.
        std::function<bool()> storeAndSave;
        // Ends the program after an import into the CHDU (settings window closed first).
        std::function<void()> stopProgram;
        // The window's authentication view: the given data checked and shown, or with
        // null the data the CHDU holds (through showAuthData and showIdentity).
        std::function<void(const EKasa::Auth* auth)> loadAuth;
    };

    SettingsIdentityPage(SettingsWindow& window, Services services);

    // The two XML files read and checked; null (a box told why) on failure.
    std::unique_ptr<EKasa::Auth> readAuthFiles();
    void showAuthData(const EKasa::Auth& auth);
    void showIdentity(const EKasa::Auth& auth);
    void loadImport();
    void writeImport();
    void refreshAuth();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsWindow& window_;
    Services services_;
    Ui::SettingsIdUserPage& id_;
    Ui::SettingsIdImportPage& import_;
};

}  // namespace orvik::zk7300::gui
