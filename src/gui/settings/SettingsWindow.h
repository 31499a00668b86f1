#pragma once
// The settings window: the login panel over the configuration panel, the page column
// with its cards and the four sub-card strips, the captions by control name, the
// language and style choice, and the save that runs on a thread of the window's own.
//
// The controls carry their names as object names, and those names are the keys of
// the language file's captions. The frame is the form SettingsWindow.ui; each card of
// it holds a page (SettingsPage) made from its own form (Settings<Card>Page.ui), with
// the rows that bind it to the settings and its handlers, reached through the typed
// page accessors. SettingsBindings runs the pages' rows; the number fields' defaults
// are SettingsNumberFields. The window keeps the login: it reads the accounts from the
// settings and fills its name list, hands the same accounts to the users page
// (loadUsers) and asks that page for their edits at the save click (SettingsUsersPage
// holds the accounts as shown and as edited).
//
// Threads: everything runs on the main thread except the save body, the pages' device
// work and the loaders (loadUsers, the VAT page's loadDphCard), which may run on any
// thread and hand each control change to the main thread with a blocking invoke. The
// pages' talk with the printer or the CHDU (a link test, the drawer, the test mode, the
// import, the VAT card, the CHDU's authentication data) runs on the window's device
// job, one at a time under the busy cursor, its end back on the main thread. The main
// thread never waits for either but by pumping; while a save runs, the save buttons,
// Escape and the close box refuse.
#include "config/BusinessEntities.h"
#include "config/Configuration.h"
#include "config/UserAccounts.h"
#include "foundation/Clock.h"
#include "gui/common/DeviceJob.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsSaveTask.h"

#include <QDialog>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MainThread;
class UserInterface;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace Ui {
class SettingsLogin;
class SettingsWindow;
}

namespace orvik::zk7300::gui {

class SettingsDisplayPage;
class SettingsEZT6300Page;
class SettingsHeaderFooterPage;
class SettingsQrCodePage;
class SettingsRoundPage;
class SettingsTendersPage;
class SettingsVatPage;
class ToggleSwitch;
class SettingsExpertOptionsPage;
class SettingsFilesPage;
class SettingsIdImportPage;
class SettingsIdUserPage;
class SettingsMessagePage;
class SettingsMoxaPage;
class SettingsSerialPage;
class SettingsTcpLinkPage;
class SettingsTcpServerPage;
class SettingsUsersPage;

class SettingsBindings;
class SettingsPage;
struct UserEdits;

// The cards of the page column by their place in the card stack; the page buttons'
// ids in their group.
enum class SettingsCard {
    BillChannels = 0,
    Connection = 1,
    Identity = 2,
    VatAndMail = 3,
    ReceiptTexts = 4,
    Rounding = 5,
    Users = 6,
    Expert = 7,
    QrCode = 8,
    Display = 9,
};
// The sub-cards of the four strips, by their place in the strip's card stack.
enum class BillChannelCard { Files = 0, TcpServer = 1 };
enum class ConnectionCard { Serial = 0, Moxa = 1, Message = 2, TcpIp = 3 };
enum class IdentityCard { User = 0, Import = 1 };
enum class ReceiptTextsCard { Printer = 0, HeaderFooter = 1, Tenders = 2 };

class SettingsWindow final : public QDialog {
    Q_OBJECT
public:
    struct Services {
        MainThread* mainThread = nullptr;
        // style.ini lives here.
        std::string programFolder;
        // The style name applied at this start (style.ini), shown on the expert page.
        std::string activeStyle;
        // The main window's error report and information display (any thread).
        UserInterface* userInterface = nullptr;
        std::function<void(const be::FullInfo&)> infoCallback;
        // A save begins (the main window's tray icon), the window closed (the quit
        // item enabled again, unsaved QR and display settings re-read). May be empty.
        std::function<void()> saveStarted;
        std::function<void()> closed;
        // Asks for an account's first password twice (main thread); nothing when the
        // user cancels. Default: a small dialog.
        std::function<std::optional<std::pair<QString, QString>>(const QString& account)> askFirstPassword;
        // The time of the login's slow-down after wrong passwords; default the system's.
        Clock* clock = nullptr;
        // What the pages use outside the window.
        SettingsPageServices pages;
    };
    // The page units' parts: the fillers at the first show (main thread), and the parts
    // of the save, run on the save thread in this order; each may be empty, the save's
    // may throw FmException.
    struct PageSteps {
        // Main thread, at the click before anything changes: false stops the save (the
        // step has told the user why).
        std::function<bool()> prepareSave;
        std::function<void()> saveVatRates;
        std::function<void()> storePages;
        std::function<void()> loadAuth;
        std::function<void()> loadPages;
        // At every show with a model, on the window's device job (it hands its control
        // changes to the main thread).
        std::function<void()> loadDphCard;
    };
    // How the last save ended; its end box says so.
    enum class SaveOutcome { Saved, SavedNotReady, Failed };

    explicit SettingsWindow(Services services, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The model once it exists (null: the restricted layout at the next show); the
    // main window's loader hands it over from its own thread.
    void setModel(bll::ModelPort* model) { model_ = model; }
    bll::ModelPort* model() const { return model_.load(); }
    // A fresh installation: every time the main window is hidden while the program is
    // not closing and config.ini does not exist, this window opens (modally).
    void watchMainWindow(QWidget* mainWindow, std::function<bool()> closing, std::string configPath);
    // The window's own steps are its bindings' and the VAT page's; a test may replace
    // them.
    void setPageSteps(PageSteps steps) { steps_ = std::move(steps); }
    // The pages' binding to the settings (the fill, the save's check, snapshot and
    // store, the authentication view).
    SettingsBindings& bindings() const { return *bindings_; }
    // style.ini and the firmware folder lie here.
    const std::string& programFolder() const { return services_.programFolder; }

    // Shown application-modal and in front; brought to the front when already shown.
    void open() override;
    // Captions of the listed controls from the current language.
    void applyLanguage();
    // True from the save click until its end box has been confirmed (any thread).
    bool isSaving() const { return save_.running(); }
    // The identity page's device-dependent controls (main thread).
    void setControlsEnabled(bool enabled);
    // The settings' accounts into the login's name list and the users page (any
    // thread; returns after them).
    void loadUsers();
    // The save button: the busy state, then the save on its thread (main thread).
    void startSave();
    // The pages stored into the settings and config.ini written, nothing re-applied
    // (main thread; the import into the CHDU before the program ends). False when a
    // page field was refused (told) or the file could not be written; the page steps'
    // FmException passes through.
    bool storeAndSavePages();
    // Main thread: pumps until a running save has ended (the program's stop).
    void waitForSave() { save_.wait(); }
    // The pages' device work beside the main thread (main thread); see onDevice in
    // SettingsPageSupport.h.
    DeviceJob& deviceJob() { return device_; }
    // Whether a page's device work runs or its end has not been handed back (main thread).
    bool deviceBusy() const { return device_.busy(); }
    // The login button: the account checked against the settings (no model needed);
    // an account without a password of its own is offered its first password.
    void login();
    // The pages the account's rights open enabled, the others disabled.
    void applyUserRights(const UserAccount& user);
    // The account chosen in the login's name list, -1 when none.
    int loginNameIndex() const;
    // True unless the field lies on a page or in a group the logged-in account's
    // rights keep closed; a save stores only the fields this covers.
    bool rightsCover(const QWidget* field) const;
    // The configuration panel uncovered (after a login).
    void unlock();
    // The logged-in account's position in the settings, -1 when none.
    int loggedUser() const { return loggedUser_; }
    void updateConnectedSwitch();
    // The connection card's switch clicked: the link of the shown sub-page chosen (or
    // none), or the window message's use switched.
    void connectedSwitchClicked();
    // The page and sub-page holding the control brought to the front, their buttons down.
    void showControl(QWidget* control);
    // Runs the step on the main thread: at once there, else handed over and waited for.
    void onMain(const std::function<void()>& step);
    // The close (close box, Escape): refused while a save runs; otherwise back to the
    // login, an unsaved language and every unsaved page edit dropped (the next show
    // fills the pages from the settings again), the window hidden.
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The frame's form (navigation column, strips, card containers) and the pages in
    // their cards, each with its form (main thread).
    Ui::SettingsWindow& frame() const { return *frame_; }
    SettingsVatPage& vatPage() const { return *vatPage_; }
    SettingsRoundPage& roundPage() const { return *roundPage_; }
    SettingsEZT6300Page& ezt6300Page() const { return *ezt6300Page_; }
    SettingsHeaderFooterPage& headerFooterPage() const { return *headerFooterPage_; }
    SettingsTendersPage& tendersPage() const { return *tendersPage_; }
    SettingsQrCodePage& qrCodePage() const { return *qrCodePage_; }
    SettingsDisplayPage& displayPage() const { return *displayPage_; }
    SettingsFilesPage& filesPage() const { return *filesPage_; }
    SettingsTcpServerPage& tcpServerPage() const { return *tcpServerPage_; }
    SettingsSerialPage& serialPage() const { return *serialPage_; }
    SettingsMoxaPage& moxaPage() const { return *moxaPage_; }
    SettingsMessagePage& messagePage() const { return *messagePage_; }
    SettingsTcpLinkPage& tcpLinkPage() const { return *tcpLinkPage_; }
    SettingsIdUserPage& idUserPage() const { return *idUserPage_; }
    SettingsIdImportPage& idImportPage() const { return *idImportPage_; }
    SettingsUsersPage& usersPage() const { return *usersPage_; }
    SettingsExpertOptionsPage& expertPage() const { return *expertPage_; }
    // Every page, in the order their rows fill and store.
    std::vector<SettingsPage*> pages() const;

    // A control by its object name, for the binding table and the caption keys, whose
    // rows name their controls (a test fails on a name without one); code that knows
    // its control uses the page's form (main thread).
    template <typename T>
    T* control(const char* name) const {
        return findChild<T*>(QString::fromLatin1(name));
    }
    // The value an emptied numeric field gets back (0 for a field without one).
    int fieldDefault(const QString& name) const;
    bool hasFieldDefault(const QString& name) const;
    int connectionType() const { return connectionType_; }
    void setConnectionType(int type) { connectionType_ = type; }
    struct Messages {
        std::string idMessage;
        std::string idApp;
        bool use = false;
    };
    Messages& messages() { return messages_; }
    SaveOutcome lastSaveOutcome() const { return outcome_.load(); }
    // A line for the end box of the running save (a file that could not be written);
    // any thread.
    void addSaveNote(const QString& note);
    QStringList lastSaveNotes() const;

    // The listed translation keys (the captioned controls' names), in caption order.
    static const std::vector<const char*>& captionKeys();
    // The names of the styles offered; the first is the program's own.
    static const std::vector<const char*>& styleNames();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    QWidget* buildLogin();
    QWidget* buildConfig();
    void applyLayout(bool full);
    void selectPage(SettingsCard card);
    void showCard(QStackedWidget* stack, int index);
    template <typename Card>
    void showCard(QStackedWidget* stack, Card card) {
        showCard(stack, static_cast<int>(card));
    }
    void onConnectionSubPage(QAbstractButton* button);
    void onCardChanged(int index);
    void onLanguageSelected(int index);
    void onStyleChanged(const QString& text);
    // Main thread, at a save: the new password taken and the pages checked and taken
    // (PageSteps::prepareSave); false when something was refused (told).
    bool takePagesForSave();
    // The users page's edits to store (none before the first show filled the pages:
    // nothing to store then).
    std::optional<UserEdits> userEditsToStore() const;
    void saveBody(const std::optional<UserEdits>& users);
    Clock& clock() const { return services_.clock ? *services_.clock : Clock::system(); }
    bool offerFirstPassword(const std::string& name);
    void saveFinished();

    Services services_;
    MainThread& mt_;
    PageSteps steps_;
    std::atomic<bll::ModelPort*> model_{nullptr};
    QWidget* watchedMain_ = nullptr;
    std::function<bool()> mainClosing_;
    std::string configPath_;

    bool pagesLoaded_ = false;
    int64_t roundDate_ = 0;
    int loggedUser_ = -1;
    int connectionType_ = 0;
    Messages messages_;
    useraccounts::LoginThrottle throttle_;
    std::atomic<SaveOutcome> outcome_{SaveOutcome::Saved};
    mutable std::mutex notesMutex_;
    QStringList saveNotes_;
    std::string activeStyle_;

    // The login panel's form (SettingsLogin.ui).
    std::unique_ptr<Ui::SettingsLogin> login_;
    // The frame's form (SettingsWindow.ui) and the pages made from forms.
    std::unique_ptr<Ui::SettingsWindow> frame_;
    SettingsFilesPage* filesPage_ = nullptr;
    SettingsTcpServerPage* tcpServerPage_ = nullptr;
    SettingsSerialPage* serialPage_ = nullptr;
    SettingsMoxaPage* moxaPage_ = nullptr;
    SettingsMessagePage* messagePage_ = nullptr;
    SettingsTcpLinkPage* tcpLinkPage_ = nullptr;
    SettingsIdUserPage* idUserPage_ = nullptr;
    SettingsIdImportPage* idImportPage_ = nullptr;
    SettingsUsersPage* usersPage_ = nullptr;
    SettingsExpertOptionsPage* expertPage_ = nullptr;
    QFrame* panelLogin_ = nullptr;
    QFrame* panelConfig_ = nullptr;
    QStackedWidget* cpanelConfig_ = nullptr;
    QStackedWidget* cpanelFiles_ = nullptr;
    QStackedWidget* cpanelConnect_ = nullptr;
    QStackedWidget* cpanelId_ = nullptr;
    QStackedWidget* cpanelEZT6300_ = nullptr;
    QButtonGroup* pageGroup_ = nullptr;
    QProgressBar* activityIndicator_ = nullptr;
    QPushButton* btnSaveConfig_ = nullptr;
    ToggleSwitch* swConnected_ = nullptr;
    QComboBox* comboLang_ = nullptr;
    QComboBox* comboStyle_ = nullptr;
    SettingsVatPage* vatPage_ = nullptr;
    SettingsRoundPage* roundPage_ = nullptr;
    SettingsEZT6300Page* ezt6300Page_ = nullptr;
    SettingsHeaderFooterPage* headerFooterPage_ = nullptr;
    SettingsTendersPage* tendersPage_ = nullptr;
    SettingsQrCodePage* qrCodePage_ = nullptr;
    SettingsDisplayPage* displayPage_ = nullptr;
    // Cards the restricted layout hides (kept hidden when their strip selects them).
    std::vector<QWidget*> hiddenCards_;

    std::unique_ptr<SettingsBindings> bindings_;
    SettingsSaveTask save_;
    // Destroyed before the pages its ends reach.
    DeviceJob device_;
};

}  // namespace orvik::zk7300::gui
