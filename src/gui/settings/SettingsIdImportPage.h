#pragma once
// The identity page's "Import/Export" sub-page: the two XML files and the
// certificate's password with the buttons that read them and write them into
// the CHDU, and the memo showing what was read.
//
// The form is SettingsIdImportPage.ui; the page's rows and handlers are below, and other pages
// reach its controls through `form()`.
#include "gui/settings/SettingsPage.h"

#include <memory>

#include <QString>
#include <QStringList>

namespace EKasa {
class Auth;
class PhysicalAddress;
}

namespace Ui {
class SettingsIdImportPage;
}

namespace orvik::zk7300::gui {

// The lines of one address: country, town, street, then the optional three.
QStringList addressLines(const EKasa::PhysicalAddress& address);
// The lines showing authentication and identity data, as memoAuth shows them.
// The certificate's store must open with the data's password.
QStringList authDataLines(const EKasa::Auth& auth);

class SettingsIdImportPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsIdImportPage(QWidget* parent = nullptr);
    ~SettingsIdImportPage() override;

    Ui::SettingsIdImportPage& form() const { return *ui_; }

    std::vector<ConfigRow> configRows(const SettingsPageServices& services) const override;

    // The two XML files read and checked; null (a box told why) on failure.
    std::unique_ptr<EKasa::Auth> readAuthFiles();
    // The data in memoAuth.
    void showAuthData(const EKasa::Auth& auth);
    // The files read and shown through the window's authentication view.
    void loadImport();
    // The files imported into the CHDU on the window's device job; then the pages
    // stored and saved and the program ended.
    void writeImport();

protected:
    void connectHandlers() override;

private:
    // The import's end on the main thread.
    void importWritten(bool written);
    std::unique_ptr<Ui::SettingsIdImportPage> ui_;
};

}  // namespace orvik::zk7300::gui
