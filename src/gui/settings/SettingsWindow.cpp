/*
 * Builds the settings window, guards it with a login, and runs the save of its pages on a thread
 * beside the main one. A show loads accounts and pages and leaves the login panel in front;
 * login() sets the rights and unlock() swaps the panels. The rights live in the enabled state of
 * the cards, which rightsCover reads again when edits are taken for a save. startSave checks the
 * pages on the main thread, saveBody stores them, and saveFinished reports. Closing goes through
 * reject(), which locks the window and marks the pages for reloading.
 */
#include "gui/settings/SettingsWindow.h"

#include "config/UserAccounts.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/MyIni.h"
#include "foundation/UserInterface.h"
#include "gui/common/Dialogs.h"
#include "gui/common/StartUpTexts.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsEZT6300Page.h"
#include "gui/settings/SettingsExpertOptionsPage.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsHeaderFooterPage.h"
#include "gui/settings/SettingsIdImportPage.h"
#include "gui/settings/SettingsIdUserPage.h"
#include "gui/settings/SettingsMessagePage.h"
#include "gui/settings/SettingsMoxaPage.h"
#include "gui/settings/SettingsNumberFields.h"
#include "gui/settings/SettingsPage.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsRoundPage.h"
#include "gui/settings/SettingsSerialPage.h"
#include "gui/settings/SettingsTcpLinkPage.h"
#include "gui/settings/SettingsTcpServerPage.h"
#include "gui/settings/SettingsTendersPage.h"
#include "gui/settings/SettingsUsersPage.h"
#include "gui/settings/SettingsVatPage.h"
#include "model/ModelPort.h"
#include "ui_SettingsEZT6300Page.h"
#include "ui_SettingsExpertOptionsPage.h"
#include "ui_SettingsIdImportPage.h"
#include "ui_SettingsIdUserPage.h"
#include "ui_SettingsLogin.h"
#include "ui_SettingsTendersPage.h"
#include "ui_SettingsVatPage.h"
#include "ui_SettingsWindow.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";


// Re-captions the window after a language switch; the language service keeps its
// observers for the whole run, so it must not outlive the window unguarded.
class CaptionObserver final : public Lang::Observer {
public:
    explicit CaptionObserver(SettingsWindow* window) : window_(window) {}
    void update() override {
        if (window_) window_->applyLanguage();
    }

private:
    // Turns null by itself when the window is destroyed, so a later language switch finds nothing
    // to do.
    QPointer<SettingsWindow> window_;
};

// The default first-password question: the password twice, hidden.
std::optional<std::pair<QString, QString>> askTwice(QWidget* parent, const QString& account) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("dialogFirstPassword"));
    dialog.setWindowTitle(QString::fromLatin1(kBoxCaption));
    auto* form = new QFormLayout(&dialog);
    form->addRow(new QLabel(tr8("firstPassword", "Set the password of the account") + QStringLiteral(" ") + account));
    auto* first = new QLineEdit(&dialog);
    auto* second = new QLineEdit(&dialog);
    first->setEchoMode(QLineEdit::Password);
    second->setEchoMode(QLineEdit::Password);
    form->addRow(tr8("newPassword", "New password"), first);
    form->addRow(tr8("newPasswordAgain", "New password again"), second);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    translateStandardButtons(*buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Cancel gives no value, which offerFirstPassword takes as giving up. The two texts are
    // returned as typed; whether they agree and are long enough is checked there.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return std::make_pair(first->text(), second->text());
}

}  // namespace

// Each entry is both a translation key and the object name of a control, so renaming a control in
// a form without changing it here leaves its caption untranslated. applyLanguage passes over a
// name it finds no control for.
const std::vector<const char*>& SettingsWindow::captionKeys() {
    static const std::vector<const char*> keys = {
        // labels
        "labelLang", "labelAccessControl", "labelDeleteControl", "labelPort", "labelMsgId", "labelAppId",
        "labelDebug", "labelMsg", "labelInputTimer", "labelStartUpDelay", "labelDrawer", "labelDtr",
        "labelException", "labelReleaseInput", "labelDelInput", "labelCopyInput", "labelCurrencies",
        "labelConnection", "labelEKasa", "labelVats", "labelEmail", "labelRound", "labelUsers", "labelExpert",
        "labelListener", "labelDelInfo", "labelTest", "labelKirsa", "labelUseTcpListener", "labelListenerPort",
        "labelListenerAddres", "labelFilterAddress", "labelListenerInactivity", "labelListenerTimeout",
        "labelName", "labelPass", "labelWrongPass", "labelOfflineMsg", "labelCalcSum", "labelPayer",
        "labelPortable", "labelEZT6300", "labelHeader", "labelFooter", "labelOpenDrw", "labelFontBold",
        "labelFontHigh", "labelFontNorm", "labelPrnInit", "labelTenders", "labelOutWidth", "labelSum",
        "labelOutSumWidth", "labelTestMode", "labelUsb", "labelLogin", "labelLoginPass", "labelLoginName",
        "labelBillCopy", "labelCutter", "labelDefFormat",
        // labelled edits
        "editCertPass", "editMoxaIp", "editAuthPath", "editIdPath", "editTcpIp", "editInfoPath", "editOutputPath",
        "editBillPath", "editExtension", "editRepeatTime", "edKoeficient1", "edKoeficient2", "edKoeficient3",
        "edValidNum1", "edValidNum2", "edValidNum3",
        // speed buttons
        "btnSerial", "btnMessage", "btnMoxa", "btnUser", "btnConfig", "btnDphEmail", "btnEKasa", "btnConnection",
        "btnListener", "btnEZT6300Settings", "btnTenders", "btnHeaderFooter", "btnFiles", "btnTcpServer",
        "btnEkasaUser", "btnEkasaImport", "btnExpert", "btnTcpIp",
        // buttons
        "btnSaveDph", "btnSetTest", "btnRoundSet", "btnTestTcp", "btnInputDial", "btnTestSerial", "btnDeleteIp",
        "btnAddIp", "btnListAuth", "btnListIdentify", "btnLoadImport", "buttonLogin", "btnRefreshAuth",
        "btnWriteImport", "btnMoxaTest", "btnRegisterMsg", "btnSaveConfig", "btnInfoDial", "btnOutputDial",
        "btnTestDrawer", "btnDefault"};
    return keys;
}

// Fills the style list in this order. The first entry is also what the expert page shows when the
// style in use is not among them.
const std::vector<const char*>& SettingsWindow::styleNames() {
    static const std::vector<const char*> names = {"QK7300WS", "Ruby Graphite",      "Glossy",
                                                   "Cyan Dusk", "Metropolis UI Blue", "Aqua Light Slate",
                                                   "Sky",       "Lavender Classico",  "Onyx Blue"};
    return names;
}

// services_.mainThread must not be null, because mt_ refers to it for the window's whole life and
// both jobs are built on mt_. The services are read from the member, as the parameter has been
// moved from.
SettingsWindow::SettingsWindow(Services services, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      mt_(*services_.mainThread),
      activeStyle_(services_.activeStyle),
      login_(std::make_unique<Ui::SettingsLogin>()),
      frame_(std::make_unique<Ui::SettingsWindow>()),
      save_(mt_),
      device_(mt_) {
    setObjectName(QStringLiteral("formConfig"));
    setWindowTitle(QString::fromUtf8("Konfigurácia tlačového manažéra"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    build();
    new NumberFieldDefaults(*this);
    // The pages' handlers, once every page exists (a handler may reach another page).
    for (SettingsPage* page : pages()) page->attach(*this, services_.pages);
    // The bindings give most of the load and save steps. The two VAT steps are replaced below,
    // because the rates belong to the printer and are handled by their page.
    bindings_ = std::make_unique<SettingsBindings>(*this, services_.pages);
    steps_ = bindings_->steps();
    steps_.saveVatRates = [this] { vatPage_->saveVatRates(); };
    steps_.loadDphCard = [this] { vatPage_->loadDphCard(); };
    bindings_->setIdentityView({[this](const EKasa::Auth& auth) { idImportPage_->showAuthData(auth); },
                                [this](const EKasa::Auth& auth) { idUserPage_->showIdentity(auth); }});
    updateConnectedSwitch();
    // Gives each stack a defined first card before the window is shown; every show then returns to
    // the first page through selectPage.
    showCard(cpanelId_, IdentityCard::User);
    showCard(cpanelConfig_, SettingsCard::BillChannels);
    showCard(cpanelFiles_, BillChannelCard::Files);
    showCard(cpanelEZT6300_, ReceiptTextsCard::Printer);
    // The window starts locked: the pages are hidden and only the login can be used.
    panelConfig_->hide();
    panelLogin_->show();
    // Registered last, since the observer calls applyLanguage, which looks the controls up by
    // name.
    Lang::addObserver(std::make_shared<CaptionObserver>(this));
}

// Both jobs run functions that use this window, so they must have ended before any member goes
// away.
SettingsWindow::~SettingsWindow() {
    device_.join();
    save_.wait();
}

// --- construction ---------------------------------------------------------------------

void SettingsWindow::build() {
    auto* panelMain = new QFrame(this);
    panelMain->setObjectName(QStringLiteral("panelMain"));
    auto* stack = new QStackedLayout(panelMain);
    // StackAll puts both panels in the same place and leaves their visibility alone; which one is
    // seen is decided by hide() and show(), as in unlock() and reject().
    stack->setStackingMode(QStackedLayout::StackAll);
    panelLogin_ = static_cast<QFrame*>(buildLogin());
    panelConfig_ = static_cast<QFrame*>(buildConfig());
    stack->addWidget(panelConfig_);
    stack->addWidget(panelLogin_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panelMain);
    setFixedSize(860, 640);
    // Enter never presses a button of the dialog; the login fields use it.
    for (auto* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

// Only the panel and its handlers are made here. The names are filled in by loadUsers at every
// show.
QWidget* SettingsWindow::buildLogin() {
    auto* panel = new QFrame(this);
    login_->setupUi(panel);
    login_->labelWrongPass->hide();
    QLineEdit* pass = login_->editLoginPass;
    // The password is shown only while this button is held down.
    connect(login_->btnShowPass, &QToolButton::pressed, pass, [pass] { pass->setEchoMode(QLineEdit::Normal); });
    // Released, the password is masked again and no control keeps the focus (the
    // password box would otherwise hold it, ready to show what is typed next).
    connect(login_->btnShowPass, &QToolButton::released, pass, [this, pass] {
        pass->setEchoMode(QLineEdit::Password);
        if (QWidget* focused = focusWidget()) focused->clearFocus();
    });
    connect(login_->buttonLogin, &QPushButton::clicked, this, [this] { this->login(); });
    return panel;
}

// The order matters: first the frame and the short names for its parts, then the button groups,
// the pages in their cards, and last the handlers, which use all of these.
QWidget* SettingsWindow::buildConfig() {
    auto* panel = new QFrame(this);
    frame_->setupUi(panel);
    panelConfig_ = panel;
    cpanelConfig_ = frame_->cpanelConfig;
    cpanelFiles_ = frame_->cpanelFiles;
    cpanelConnect_ = frame_->cpanelConnect;
    cpanelId_ = frame_->cpanelId;
    cpanelEZT6300_ = frame_->cpanelEZT6300;
    activityIndicator_ = frame_->activityIndicator;
    btnSaveConfig_ = frame_->btnSaveConfig;
    swConnected_ = frame_->swConnected;
    activityIndicator_->setVisible(false);

    // Each sub-page and page button carries the index of its card.
    auto grouped = [this](auto buttons) {
        // The button's id is the index of its card, so a handler can pass the id straight to
        // showCard. The enum values must therefore follow the order of the cards in the form.
        auto* group = new QButtonGroup(this);
        group->setExclusive(true);
        for (const auto& [button, card] : buttons) group->addButton(button, static_cast<int>(card));
        return group;
    };
    using C = SettingsCard;
    pageGroup_ = grouped(std::initializer_list<std::pair<QAbstractButton*, C>>{{frame_->btnListener, C::BillChannels},
                                                                              {frame_->btnConnection, C::Connection},
                                                                              {frame_->btnEKasa, C::Identity},
                                                                              {frame_->btnDphEmail, C::VatAndMail},
                                                                              {frame_->btnUser, C::Users},
                                                                              {frame_->btnConfig, C::ReceiptTexts},
                                                                              {frame_->btnQrCode, C::QrCode},
                                                                              {frame_->btnDisplay, C::Display},
                                                                              {frame_->btnExpert, C::Expert}});
    QButtonGroup* filesGroup = grouped(std::initializer_list<std::pair<QAbstractButton*, BillChannelCard>>{
        {frame_->btnFiles, BillChannelCard::Files}, {frame_->btnTcpServer, BillChannelCard::TcpServer}});
    QButtonGroup* connectGroup = grouped(std::initializer_list<std::pair<QAbstractButton*, ConnectionCard>>{
        {frame_->btnSerial, ConnectionCard::Serial},
        {frame_->btnTcpIp, ConnectionCard::TcpIp},
        {frame_->btnMessage, ConnectionCard::Message},
        {frame_->btnMoxa, ConnectionCard::Moxa}});
    QButtonGroup* idGroup = grouped(std::initializer_list<std::pair<QAbstractButton*, IdentityCard>>{
        {frame_->btnEkasaUser, IdentityCard::User}, {frame_->btnEkasaImport, IdentityCard::Import}});
    QButtonGroup* eztGroup = grouped(std::initializer_list<std::pair<QAbstractButton*, ReceiptTextsCard>>{
        {frame_->btnEZT6300Settings, ReceiptTextsCard::Printer},
        {frame_->btnHeaderFooter, ReceiptTextsCard::HeaderFooter},
        {frame_->btnTenders, ReceiptTextsCard::Tenders}});
    // Only the button is hidden. It stays in its group, so a configured connection of type 3 still
    // opens the Moxa card.
    frame_->btnMoxa->hide();

    // The pages, each the only item of its card's column and so filling the card.
    auto place = [](QWidget* card, auto* page) {
        card->layout()->addWidget(page);
        return page;
    };
    // Each page is a child of its card, so disabling the card disables the page, and rightsCover
    // can walk from a field up to the card.
    filesPage_ = place(frame_->cardSubory, new SettingsFilesPage(frame_->cardSubory));
    tcpServerPage_ = place(frame_->cardTcpServer, new SettingsTcpServerPage(frame_->cardTcpServer));
    serialPage_ = place(frame_->cardSerial, new SettingsSerialPage(frame_->cardSerial));
    moxaPage_ = place(frame_->cardMoxa, new SettingsMoxaPage(frame_->cardMoxa));
    messagePage_ = place(frame_->cardMessage, new SettingsMessagePage(frame_->cardMessage));
    tcpLinkPage_ = place(frame_->cardTest, new SettingsTcpLinkPage(frame_->cardTest));
    idUserPage_ = place(frame_->cardIdId, new SettingsIdUserPage(frame_->cardIdId));
    idImportPage_ = place(frame_->cardIdImport, new SettingsIdImportPage(frame_->cardIdImport));
    usersPage_ = place(frame_->cardUsers, new SettingsUsersPage(frame_->cardUsers));
    expertPage_ = place(frame_->cardExpert, new SettingsExpertOptionsPage(frame_->cardExpert));
    vatPage_ = place(frame_->cardDphEmail, new SettingsVatPage(frame_->cardDphEmail));
    roundPage_ = place(frame_->cardRound, new SettingsRoundPage(frame_->cardRound));
    ezt6300Page_ = place(frame_->cardEZT6300Settings, new SettingsEZT6300Page(frame_->cardEZT6300Settings));
    headerFooterPage_ = place(frame_->cardHeaderFooter, new SettingsHeaderFooterPage(frame_->cardHeaderFooter));
    tendersPage_ = place(frame_->cardTenders, new SettingsTendersPage(frame_->cardTenders));
    qrCodePage_ = place(frame_->cardQrCode, new SettingsQrCodePage(frame_->cardQrCode));
    displayPage_ = place(frame_->cardDisplay, new SettingsDisplayPage(frame_->cardDisplay));

    // These two lists belong to the expert page's form; the window keeps pointers because it
    // handles language and style itself.
    comboLang_ = expertPage_->form().comboLang;
    comboStyle_ = expertPage_->form().comboStyle;
    for (const char* s : styleNames()) comboStyle_->addItem(QString::fromLatin1(s));
    // Done before editTextChanged is connected below; otherwise building the window would show the
    // restart message and write style.ini.
    comboStyle_->setEditText(QStringLiteral("Glossy"));

    // Handlers.
    connect(pageGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto card = static_cast<SettingsCard>(id);
        if (card == SettingsCard::Connection) {
            // The connection page opens on the sub-page of the active connection.
            selectPage(card);
            // Type 1 opens TCP/IP and type 3 Moxa; anything else opens the serial page, so 0 does,
            // and so does -1, when no connection is active.
            QToolButton* b = connectionType_ == 1   ? frame_->btnTcpIp
                             : connectionType_ == 3 ? frame_->btnMoxa
                                                    : frame_->btnSerial;
            b->setChecked(true);
            onConnectionSubPage(b);
            return;
        }
        selectPage(card);
    });
    connect(filesGroup, &QButtonGroup::idClicked, this, [this](int id) { showCard(cpanelFiles_, id); });
    connect(idGroup, &QButtonGroup::idClicked, this, [this](int id) { showCard(cpanelId_, id); });
    connect(eztGroup, &QButtonGroup::idClicked, this, [this](int id) { showCard(cpanelEZT6300_, id); });
    connect(connectGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) { onConnectionSubPage(b); });
    // Unlike the button signals this one also comes when code changes the card, so showControl
    // refreshes the users and expert pages too.
    connect(cpanelConfig_, &QStackedWidget::currentChanged, this, [this](int index) { onCardChanged(index); });
    // activated is sent for a choice by the user, not when the list is filled or set from the
    // settings.
    connect(comboLang_, &QComboBox::activated, this, [this](int index) { onLanguageSelected(index); });
    connect(comboStyle_, &QComboBox::editTextChanged, this, [this](const QString& text) { onStyleChanged(text); });
    connect(btnSaveConfig_, &QPushButton::clicked, this, [this] { startSave(); });
    connect(swConnected_, &QAbstractButton::clicked, this, [this] { connectedSwitchClicked(); });
    // The mouse's release on the save button leaves no control focused.
    btnSaveConfig_->installEventFilter(this);
    return panel;
}

// --- show, close, Escape -------------------------------------------------------------

void SettingsWindow::open() {
    // An open window is only brought forward. It is not shown again, so the login and the edits on
    // its pages stay.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    setWindowModality(Qt::ApplicationModal);
    // Centred at every opening: the position a window manager gives back after a hide
    // moves down by its frame each time.
    if (QScreen* at = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QRect area = at->availableGeometry();
        // The larger of hint and actual size is used. With a free area of 1920 x 1040 at 0,0 and a
        // window of 860 x 640 the corner lands at (1920 - 860) / 2 = 530 and (1040 - 640) / 2 =
        // 200.
        const QSize size = sizeHint().expandedTo(this->size());
        move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
    }
    show();
    activateWindow();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous show comes from the window system, for example after minimising. Reloading
    // then would throw away the selection in the middle of the work.
    if (event->spontaneous()) return;
    // The restricted layout is always set first and the full one laid over it when a model exists,
    // so a model that appeared since the last show is taken into account.
    applyLayout(false);
    if (model_.load()) {
        applyLayout(true);
        // Every show with a model shows the VAT rates in force; a fiscal printer is
        // asked for them, so beside the main thread (a page's device work still running
        // from before the close leaves the boxes as they are).
        if (steps_.loadDphCard && !device_.busy()) device_.start([load = steps_.loadDphCard] { load(); });
    }
    // The accounts are read at every show: the login works on the settings also
    // before a model exists (the window repairs a configuration the model refused).
    loadUsers();
    // Loaded once for each opening; reject() clears the flag, so the next show reads the settings
    // again.
    if (!pagesLoaded_) {
        if (steps_.loadPages) steps_.loadPages();
        pagesLoaded_ = true;
    }
    if (login_->comboLoginName->count() > 0) login_->comboLoginName->setCurrentIndex(0);
    usersPage_->chooseFirstAccount();
    // setChecked sends no idClicked, so the card is selected by the next call.
    frame_->btnListener->setChecked(true);
    selectPage(SettingsCard::BillChannels);
    if (panelLogin_->isVisible()) login_->comboLoginName->setFocus();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // A running save keeps the window open: its end step still reports to the user.
    if (isSaving()) {
        event->ignore();
        return;
    }
    // QDialog's handler calls reject(), so the title bar's close button locks and resets the
    // window just as Escape does.
    QDialog::closeEvent(event);
}

// Handles Escape and Enter for the whole window, so neither reaches QDialog's own treatment of
// them.
void SettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        QComboBox* names = login_->comboLoginName;
        QLineEdit* pass = login_->editLoginPass;
        QWidget* focus = focusWidget();
        // An editable list gives the focus to the line edit inside it, hence the look at the
        // parent. Enter moves from the name to the password and from there logs in; elsewhere it
        // does nothing.
        if (focus == names || (focus && focus->parentWidget() == names))
            pass->setFocus();
        else if (focus == pass)
            login();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The one way out of the window, for Escape and the close button. It is refused during a save, and
// otherwise puts the window back to locked before hiding it.
void SettingsWindow::reject() {
    if (isSaving()) return;
    login_->labelWrongPass->hide();
    panelConfig_->hide();
    panelLogin_->show();
    loggedUser_ = -1;
    // Edits left on the pages are dropped: the next login starts from the settings,
    // and its save cannot store what an earlier login typed.
    pagesLoaded_ = false;
    usersPage_->clearNewPassword();
    // A language chosen and not saved is dropped.
    const std::string configured = ConfigLocator::get()->lang;
    // Switched back only when it differs, so an ordinary close does not caption the whole window
    // again.
    if (Lang::currentLanguage() != configured) Lang::setLanguage(configured);
    QDialog::reject();
    // Called last, when the window is already hidden and locked, so the callback may open it
    // again.
    if (services_.closed) services_.closed();
}

// mainClosing_ tells a main window that hides from one that is closing with the program;
// configPath_ is the file whose absence opens this window.
void SettingsWindow::watchMainWindow(QWidget* mainWindow, std::function<bool()> closing, std::string configPath) {
    watchedMain_ = mainWindow;
    mainClosing_ = std::move(closing);
    configPath_ = std::move(configPath);
    mainWindow->installEventFilter(this);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // Cleared once the release has clicked: a button that loses its focus while pressed
    // forgets the press, and the save would not start.
    if (watched == btnSaveConfig_ && event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] {
            if (QWidget* focused = focusWidget()) focused->clearFocus();
        });
    // When the main window hides while the program is not closing and there is no settings file,
    // this window opens, so that a configuration can be made.
    if (watched == watchedMain_ && event->type() == QEvent::Hide && !(mainClosing_ && mainClosing_()) &&
        !std::filesystem::exists(configPath_)) {
        try {
            open();
        } catch (const std::exception& e) {
            // Logged here because an exception must not pass through Qt's event handling.
            LogLocator::get()->log(-999, std::string("Settings window: ") + e.what());
        }
    }
    // The event is only watched and goes on to its receiver as usual.
    return QDialog::eventFilter(watched, event);
}

// --- login and rights ------------------------------------------------------------------

void SettingsWindow::login() {
    // The steps run from cheap to lasting: something entered, no waiting time left, a first
    // password if the account needs one, then the password check. Only after all of them are the
    // rights set and the panels swapped.
    QComboBox* names = login_->comboLoginName;
    QLineEdit* pass = login_->editLoginPass;
    if (names->currentIndex() < 0 && names->currentText().isEmpty()) return;
    const QString caption = QString::fromLatin1(kBoxCaption);
    const Clock::SteadyTime now = clock().steadyNow();
    // While a wait is running the password is not looked at, so even the right one is refused
    // until the time is over.
    if (const auto wait = throttle_.waitAt(now); wait.count() > 0) {
        Dialogs::get().warning(caption, tr8("loginWait", "Too many wrong passwords; try again in") +
                                            QStringLiteral(" %1 s").arg(wait.count()));
        return;
    }
    const std::string name = toAnsi(names->currentText());
    const std::string password = toAnsi(pass->text());
    auto config = ConfigLocator::get();
    if (!config->readFailure.empty())
        Dialogs::get().error(caption, configUnreadableText(*config));
    bool firstPasswordSet = false;
    // Stops at the first account of that name, whether or not it needs a first password. An
    // unknown name passes through and fails in the ordinary check below.
    for (const auto& user : config->users) {
        if (user.name != name) continue;
        if (useraccounts::needsFirstPassword(*config, user)) {
            if (!offerFirstPassword(name)) return;
            firstPasswordSet = true;
        }
        break;
    }
    std::optional<UserAccount> found;
    // The password box on the login panel does not hold the password just set in the other dialog,
    // so findUser would refuse it. The settings are fetched again because the earlier copy still
    // has the old account.
    if (firstPasswordSet) {
        // The first password was set just now: the account is the one of that name.
        config = ConfigLocator::get();
        for (const auto& user : config->users)
            if (user.name == name && !user.builtInPass) {
                found = user;
                break;
            }
    }
    if (!found) found = useraccounts::findUser(name, password);
    if (!found) {
        // The time is taken anew, because the dialogs above may have been open for a while since
        // now was read.
        throttle_.failed(clock().steadyNow());
        login_->labelWrongPass->show();
        return;
    }
    throttle_.succeeded();
    config = ConfigLocator::get();
    loggedUser_ = -1;
    // Keeps the account's place in the settings, so saveFinished can read its rights again after a
    // save.
    for (size_t i = 0; i < config->users.size(); ++i)
        if (config->users[i].name == name) {
            loggedUser_ = static_cast<int>(i);
            break;
        }
    // Set before unlock(), so no page is open to the user for a moment with the rights of an
    // earlier login.
    applyUserRights(*found);
    pass->clear();
    login_->labelWrongPass->hide();
    unlock();
}

// Asks until a password is stored or the user gives up. True means that it is in the settings; any
// false makes login() stop without counting a wrong password.
bool SettingsWindow::offerFirstPassword(const std::string& name) {
    const QString caption = QString::fromLatin1(kBoxCaption);
    for (;;) {
        auto entered = services_.askFirstPassword ? services_.askFirstPassword(fromAnsi(name)) : askTwice(this, fromAnsi(name));
        if (!entered) return false;
        // A refused password has already been explained in a box, so the question simply comes
        // again.
        if (!SettingsUsersPage::checkNewPassword(entered->first, entered->second)) continue;
        switch (useraccounts::setFirstPassword(name, toAnsi(entered->first))) {
            case useraccounts::FirstPasswordResult::Set:
                return true;
            case useraccounts::FirstPasswordResult::TooShort:
                // continue belongs to the outer loop, so the user is asked again.
                continue;
            case useraccounts::FirstPasswordResult::NotSaved:
                Dialogs::get().error(caption, tr8("passwordNotSaved", "The password could not be saved in config.ini"));
                return false;
            case useraccounts::FirstPasswordResult::HasPassword:
            case useraccounts::FirstPasswordResult::NoSuchUser:
            case useraccounts::FirstPasswordResult::NotOffered:
                // In these cases asking again would not help, so the login ends here without a
                // further message.
                return false;
        }
    }
}

void SettingsWindow::applyUserRights(const UserAccount& user) {
    bll::ModelPort* model = model_.load();
    // With printer type 2 the identity page stays closed even when the account has the right to
    // it.
    const bool fiscalPrinter = model && model->printerType() == 2;
    const std::pair<QWidget*, bool> buttons[] = {
        {frame_->btnListener, user.listener}, {frame_->btnConnection, user.connection},
        {frame_->btnEKasa, user.ekasa && !fiscalPrinter},
        {frame_->btnDphEmail, user.dph},      {frame_->btnUser, user.users},   {frame_->btnConfig, user.zt6300},
        {frame_->btnExpert, user.expert},
        // The payment account, hosts and certificate: as much as the expert page.
        {frame_->btnQrCode, user.expert},     {frame_->btnDisplay, user.expert}};
    for (const auto& [button, enabled] : buttons) button->setEnabled(enabled);
    // These two groups lie inside cards but have rights of their own: an account may open the page
    // and still find the group closed.
    ezt6300Page_->form().gbEmail->setEnabled(user.email);
    vatPage_->form().panelDph->setEnabled(user.dph);
    const std::pair<QWidget*, QWidget*> cards[] = {
        {frame_->cardFiles, frame_->btnListener},   {frame_->cardId, frame_->btnEKasa},
        {frame_->cardDphEmail, frame_->btnDphEmail}, {frame_->cardZT6300, frame_->btnConfig},
        {frame_->cardUsers, frame_->btnUser},       {frame_->cardExpert, frame_->btnExpert},
        {frame_->cardConnect, frame_->btnConnection}, {frame_->cardQrCode, frame_->btnQrCode},
        {frame_->cardDisplay, frame_->btnDisplay}};
    // A card follows its button, so it is also closed when it is reached without a click, as by
    // showControl. This state is also what rightsCover reads, so it decides what may be stored.
    for (const auto& [card, button] : cards) card->setEnabled(button->isEnabled());
}

int SettingsWindow::loginNameIndex() const { return login_->comboLoginName->currentIndex(); }

// Must name every page made in buildConfig: the constructor goes through this list to attach them,
// and a page left out would have no working handlers.
std::vector<SettingsPage*> SettingsWindow::pages() const {
    return {headerFooterPage_, ezt6300Page_, tendersPage_, roundPage_, vatPage_,     expertPage_,
            filesPage_,        tcpServerPage_, serialPage_, moxaPage_,  messagePage_, tcpLinkPage_,
            idUserPage_,       idImportPage_,  usersPage_,  qrCodePage_, displayPage_};
}

// 0 is returned both for a default of 0 and for a field without one; hasFieldDefault tells the two
// apart.
int SettingsWindow::fieldDefault(const QString& name) const { return numberFieldDefault(name).value_or(0); }

bool SettingsWindow::hasFieldDefault(const QString& name) const { return numberFieldDefault(name).has_value(); }

bool SettingsWindow::rightsCover(const QWidget* field) const {
    // The pages and groups the rights govern; a field outside them (the rounding card)
    // goes with the window.
    const QWidget* const governed[] = {frame_->cardFiles,   frame_->cardId,      frame_->cardDphEmail,
                                       frame_->cardZT6300,  frame_->cardUsers,   frame_->cardExpert,
                                       frame_->cardConnect, frame_->cardQrCode,  frame_->cardDisplay,
                                       ezt6300Page_->form().gbEmail, vatPage_->form().panelDph};
    // Starts at the field itself and stops at the window. A disabled widget counts only if it is
    // one of the governed ones: a box switched off by setControlsEnabled in an open card is still
    // covered, while any box in a closed card is not.
    for (const QWidget* w = field; w && w != this; w = w->parentWidget())
        if (!w->isEnabled() && std::find(std::begin(governed), std::end(governed), w) != std::end(governed))
            return false;
    return true;
}

void SettingsWindow::unlock() {
    panelLogin_->hide();
    panelConfig_->show();
}

// --- layout by model presence ------------------------------------------------------

void SettingsWindow::applyLayout(bool full) {
    // full means that a model exists. Without one the controls that need it are hidden, while the
    // rest stays usable so the settings can be repaired.
    auto setShown = [](std::initializer_list<QWidget*> widgets, bool shown) {
        for (QWidget* w : widgets) w->setVisible(shown);
    };
    const Ui::SettingsEZT6300Page& printer = ezt6300Page_->form();
    const Ui::SettingsExpertOptionsPage& expert = expertPage_->form();
    for (QWidget* w : std::initializer_list<QWidget*>{
             frame_->btnDphEmail, frame_->btnEKasa, expert.swCalcSum, expert.labelCalcSum, expert.swDefFormat,
             expert.labelDefFormat, expert.CB_PdmJc, expert.CB_PdmCount, expert.LabelFormJc, expert.LabelFormMn,
             expert.PanelFirmware, expert.ButtonFlashFirmware, expert.editEsci, expert.LabelEditEsci})
        w->setVisible(full);
    setShown({tendersPage_->form().GroupBoxRound, printer.swPrintZeroLines, printer.LabelZeroLines}, full);
    frame_->btnEZT6300Settings->setEnabled(full);
    frame_->btnHeaderFooter->setEnabled(full);
    frame_->btnTenders->setEnabled(true);
    setShown({printer.swSendDC1, printer.LabelSendDc1}, !full);
    if (full) {
        setShown({printer.LabelGetInfo, printer.LabelGetInfoJson, printer.swGetInfo, printer.swGetInfoJson}, false);
    } else {
        // Only the restricted layout shows this button expressly; as showEvent runs that layout
        // first, it is visible in both.
        frame_->btnConfig->setVisible(true);
    }
    hiddenCards_.clear();
    // showCard reads this list, so it must be right before any card is selected again.
    if (!full) hiddenCards_ = {frame_->cardEZT6300Settings, frame_->cardHeaderFooter};
    // The current card alone may be made visible; showing the other one would lay it over the card
    // in use.
    for (QWidget* card : {frame_->cardEZT6300Settings, frame_->cardHeaderFooter})
        card->setVisible(full && cpanelEZT6300_->currentWidget() == card);
}

// --- page selection ---------------------------------------------------------------------

void SettingsWindow::showCard(QStackedWidget* stack, int index) {
    // This makes the chosen card visible, so the hiding has to come after it.
    stack->setCurrentIndex(index);
    // A card the restricted layout hides stays hidden when its strip selects it.
    for (QWidget* card : hiddenCards_)
        if (card->parentWidget() == stack) card->setVisible(false);
}

void SettingsWindow::selectPage(SettingsCard card) {
    showCard(cpanelConfig_, card);
    // The inner strip goes back to its first card at every page change, and its button is checked
    // to match, since setChecked switches no card.
    showCard(cpanelEZT6300_, ReceiptTextsCard::Printer);
    frame_->btnEZT6300Settings->setChecked(true);
    expertPage_->form().swReleaseSocket->setEnabled(false);
}

void SettingsWindow::showControl(QWidget* control) {
    // Outermost first, so that a page's own reset (the receipt texts' first sub-page)
    // does not undo the sub-page chosen here.
    std::vector<std::pair<QStackedWidget*, QWidget*>> cards;
    // Climbs from the control to the window and notes each stack on the way with the card that
    // holds the control. A null control gives an empty list, and nothing happens.
    for (QWidget *child = control, *parent = control ? control->parentWidget() : nullptr; parent;
         child = parent, parent = parent->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(parent); stack && stack->indexOf(child) >= 0)
            cards.insert(cards.begin(), {stack, child});
    for (const auto& [stack, card] : cards) {
        const int index = stack->indexOf(card);
        if (stack == cpanelConfig_) {
            // selectPage resets the receipt texts to their printer card. For a control on the
            // header and footer card, the next round of the loop then selects that card.
            selectPage(static_cast<SettingsCard>(index));
            if (auto* b = pageGroup_->button(index)) b->setChecked(true);
            continue;
        }
        showCard(stack, index);
        // The strip's button of that card.
        for (auto* b : stack->parentWidget()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            if (b->group() && b->group()->id(b) == index) b->setChecked(true);
    }
}

void SettingsWindow::onConnectionSubPage(QAbstractButton* button) {
    const bool message = button == frame_->btnMessage;
    swConnected_->setEnabled(!message);
    swConnected_->setVisible(!message);
    frame_->LabelOn->setVisible(!message);
    frame_->LabelOff->setVisible(!message);
    // The button must belong to a group, as all buttons of this strip do; its id is the index of
    // the card.
    const int tag = static_cast<QButtonGroup*>(button->group())->id(button);
    showCard(cpanelConnect_, tag);
    frame_->panelSwConnectedCaption->setText(QStringLiteral("  ") + button->text());
    // One switch serves all the connection pages, so its state has to be worked out again for the
    // page now open.
    updateConnectedSwitch();
}

void SettingsWindow::updateConnectedSwitch() {
    if (frame_->btnMessage->isChecked()) {
        swConnected_->setChecked(messages_.use);
        return;
    }
    // The switch is on only if the open page is the active connection. With type 1 active it shows
    // on at TCP/IP and off at the serial page; with -1 it is off on all three.
    const std::pair<QToolButton*, int> buttons[] = {
        {frame_->btnSerial, 0}, {frame_->btnMoxa, 3}, {frame_->btnTcpIp, 1}};
    for (const auto& [button, type] : buttons)
        if (button->isChecked()) {
            swConnected_->setChecked(connectionType_ == type);
            return;
        }
}

void SettingsWindow::connectedSwitchClicked() {
    const Ui::SettingsWindow& frame = *frame_;
    QAbstractButton* sw = frame.swConnected;
    // The click has already flipped the switch: it was on when it is off now.
    const bool wasOn = !sw->isChecked();
    if (frame.btnMessage->isChecked()) {
        messages_.use = !wasOn;
    } else if (wasOn) {
        // -1 stands for no active connection. As there is one type for all pages, switching one on
        // switches the former one off.
        setConnectionType(-1);
    } else if (frame.btnTcpIp->isChecked()) {
        setConnectionType(1);
    } else if (frame.btnMoxa->isChecked()) {
        setConnectionType(3);
    } else {
        setConnectionType(0);
    }
    // Shows the stored state, whatever the click did to the switch. Setting it sends no clicked,
    // so this does not come back here.
    updateConnectedSwitch();
}

void SettingsWindow::onCardChanged(int index) {
    if (static_cast<SettingsCard>(index) == SettingsCard::Users) {
        usersPage_->cardShown();
    } else if (static_cast<SettingsCard>(index) == SettingsCard::Expert) {
        // The list shows the style in use; selecting it writes nothing.
        const QSignalBlocker block(comboStyle_);
        comboStyle_->setCurrentIndex(0);
        const QString active = activeStyle_.empty() ? QString() : fromAnsi(activeStyle_);
        for (int i = 0; i < comboStyle_->count(); ++i)
            if (comboStyle_->itemText(i) == active) {
                comboStyle_->setCurrentIndex(i);
                break;
            }
    }
}

// --- captions, language, style -------------------------------------------------------

void SettingsWindow::applyLanguage() {
    for (const char* key : captionKeys()) {
        // The key itself is the fallback text, so a missing translation shows up as the control's
        // name.
        const QString text = tr8(key, key);
        auto* w = control<QWidget>(key);
        if (!w) continue;
        // Labels and buttons carry their own text. For any other control the caption is a label
        // named after it: editTcpIp is captioned through editTcpIpLabel.
        if (auto* label = qobject_cast<QLabel*>(w))
            label->setText(text);
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setText(text);
        else if (auto* label = findChild<QLabel*>(QString::fromLatin1(key) + QStringLiteral("Label")))
            label->setText(text);
    }
}

void SettingsWindow::onLanguageSelected(int index) {
    if (index < 0) return;
    // Takes effect at once, but is not stored by this call; closing without a save brings back the
    // configured language through reject().
    Lang::setLanguage(toAnsi(comboLang_->itemText(index)));
}

void SettingsWindow::onStyleChanged(const QString& text) {
    Dialogs::get().information(QString::fromLatin1(kBoxCaption),
                               QString::fromUtf8("Zmena štýlu sa prejaví až po reštarte aplikácie"));
    // Written straight away to a file of its own, so the style does not wait for the save button.
    // A failed write is logged but not shown.
    MyIni ini((std::filesystem::path(services_.programFolder) / "style.ini").string());
    ini.setValue("STYLE", "style", toAnsi(text));
    if (!ini.save()) LogLocator::get()->log(0, "style.ini could not be written");
}

// Switches a fixed set of identity controls. It does not change what a login may store, as none of
// them is among the widgets rightsCover asks about.
void SettingsWindow::setControlsEnabled(bool enabled) {
    const Ui::SettingsIdUserPage& id = idUserPage_->form();
    const Ui::SettingsIdImportPage& import = idImportPage_->form();
    QWidget* const controls[] = {import.btnWriteImport, import.btnLoadImport, import.btnListAuth, import.btnListIdentify,
                                 import.editCertPass,   import.editIdPath,    import.editAuthPath, id.editHttpResTime,
                                 id.swException,        id.swPortable,        id.swPayer};
    for (QWidget* w : controls) w->setEnabled(enabled);
}

// Shared by the save button and storeAndSavePages. Main thread, as it reads the boxes and may show
// one of its own.
bool SettingsWindow::takePagesForSave() {
    // A password typed and not yet confirmed counts too; one the rule refuses stops
    // the save (told), as does a field the pages' check refuses.
    if (!usersPage_->takeNewPassword()) return false;
    // The password is in the edited accounts now; emptied boxes keep it from being taken a second
    // time.
    usersPage_->clearNewPassword();
    return !steps_.prepareSave || steps_.prepareSave();
}

// Stores on the calling thread and without the device: no VAT rates are sent and no printer is
// asked. False means that a check refused a field or the file could not be written.
bool SettingsWindow::storeAndSavePages() {
    // The pages are read as the save click reads them, the user accounts included; a
    // field the check refuses has told the user and nothing is stored.
    if (!takePagesForSave()) return false;
    if (const auto users = userEditsToStore()) SettingsUsersPage::storeEdits(*users);
    if (steps_.storePages) steps_.storePages();
    if (!ConfigLocator::save()) return false;
    // Hands the stored accounts back to the users page, so its next edits are compared with what
    // was just saved.
    loadUsers();
    return true;
}

// --- loaders ---------------------------------------------------------------------------

void SettingsWindow::onMain(const std::function<void()>& step) {
    if (mt_.isMainThread())
        step();
    else
        mt_.invokeBlocking(step);
}

void SettingsWindow::loadUsers() {
    auto config = ConfigLocator::get();
    // One copy of the settings fills both lists, so they have the same names in the same order
    // even if the settings change meanwhile.
    onMain([this, config] {
        usersPage_->showAccounts(config->users);
        login_->comboLoginName->clear();
        for (const auto& user : config->users) login_->comboLoginName->addItem(fromAnsi(user.name));
    });
}

// --- the save -------------------------------------------------------------------------

void SettingsWindow::addSaveNote(const QString& note) {
    // Notes are added during the save and read on the main thread, hence the lock; lastSaveNotes
    // gives out a copy for the same reason.
    std::lock_guard<std::mutex> l(notesMutex_);
    saveNotes_.push_back(note);
}

QStringList SettingsWindow::lastSaveNotes() const {
    std::lock_guard<std::mutex> l(notesMutex_);
    return saveNotes_;
}

// Everything that can refuse the save comes before the first visible change, so a refusal leaves
// the window as it was.
void SettingsWindow::startSave() {
    if (isSaving()) return;
    // The device work of a page (a test, the VAT card still being read) ends first:
    // the save's snapshot must not take boxes it has not filled yet.
    if (device_.busy()) {
        Dialogs::get().information(QString::fromLatin1(kBoxCaption), DeviceJob::busyText());
        return;
    }
    if (!takePagesForSave()) return;
    {
        std::lock_guard<std::mutex> l(notesMutex_);
        // Old notes must go before the thread starts: saveBody takes any note as a file that could
        // not be written and would call the new save failed.
        saveNotes_.clear();
    }
    // A range of 0 to 0 makes the bar run without an end, as the length of the save is not known.
    activityIndicator_->setRange(0, 0);
    activityIndicator_->setVisible(true);
    btnSaveConfig_->setText(tr8("detecting", "Detecting.."));
    btnSaveConfig_->setEnabled(false);
    // The VAT button would write the same rates beside the save; saveFinished enables it again.
    vatPage_->form().btnSaveDph->setEnabled(false);
    if (services_.saveStarted) services_.saveStarted();
    // The save thread reads only this copy of the users page's edits.
    const std::optional<UserEdits> users = userEditsToStore();
    save_.start([this, users] { saveBody(users); }, [this] { saveFinished(); });
}

std::optional<UserEdits> SettingsWindow::userEditsToStore() const {
    // Before the pages are loaded after an opening, the users page has nothing that belongs to
    // this opening.
    if (!pagesLoaded_) return std::nullopt;
    return usersPage_->editsToStore();
}

// Runs on the save thread. The inner try turns a failure into a report and an outcome; the outer
// one catches a failure of the reporting itself, so no exception leaves the thread and outcome_ is
// set on every path.
void SettingsWindow::saveBody(const std::optional<UserEdits>& users) {
    bool written = false;
    auto report = [this](const FmException& e) {
        if (services_.userInterface)
            services_.userInterface->error(e);
        else
            LogLocator::get()->log(e.code(), e.what());
    };
    bll::ModelPort* model = model_.load();
    try {
        try {
            // The VAT rates go to the printer first; if that throws, nothing below is stored and
            // the save counts as failed.
            if (steps_.saveVatRates) steps_.saveVatRates();
            if (users) SettingsUsersPage::storeEdits(*users);
            if (steps_.storePages) steps_.storePages();
            if (model) {
                // The model has applied the settings even when the file refused them.
                if (!model->reloadConfiguration())
                    addSaveNote(tr8("configNotWritten", "config.ini could not be written"));
            } else if (!ConfigLocator::save()) {
                // Without a model there is no later step that could still succeed, so a refused
                // file ends the save here.
                throw FmException(-999, "config.ini could not be written");
            }
            // From here on a failure no longer means that the settings are lost: if the printer
            // query throws, the outcome is SavedNotReady and not Failed.
            written = true;
            loadUsers();
            if (steps_.loadAuth) steps_.loadAuth();
            // A settings file that could not be written (a full disk) fails the save,
            // whatever the device says afterwards.
            const bool filesWritten = lastSaveNotes().isEmpty();
            if (!model) {
                // With no model there is no printer to ask, so the best outcome is saved but not
                // ready.
                outcome_ = filesWritten ? SaveOutcome::SavedNotReady : SaveOutcome::Failed;
                return;
            }
            be::FullInfo info = model->getPrinterInfo(false, true, "");
            const bool ready = info.hasData();
            // The model learns the new state before the callback runs, so both agree on whether
            // the printer can be used.
            model->setReady(ready);
            if (services_.infoCallback) services_.infoCallback(info);
            // The files decide first: with a note present the outcome is Failed even when the
            // printer answered. Without notes it depends on whether the printer sent data.
            outcome_ = !filesWritten ? SaveOutcome::Failed : ready ? SaveOutcome::Saved : SaveOutcome::SavedNotReady;
            return;
        } catch (const FmException& e) {
            report(e);
        } catch (const std::exception& e) {
            report(FmException(-999, e.what()));
        } catch (...) {
            report(FmException(-999, "unknown failure while saving the settings"));
        }
        outcome_ = written ? SaveOutcome::SavedNotReady : SaveOutcome::Failed;
        // Empty data tells the receiver that nothing is known of the printer, in place of what it
        // showed before the save.
        if (services_.infoCallback) services_.infoCallback(be::FullInfo{});
    } catch (...) {
        // The report itself failed (the program is stopping): the end step still runs.
        outcome_ = written ? SaveOutcome::SavedNotReady : SaveOutcome::Failed;
    }
}

// The controls are set back before anything else, so the window is usable again after every
// outcome.
void SettingsWindow::saveFinished() {
    activityIndicator_->setRange(0, 1);
    activityIndicator_->setVisible(false);
    btnSaveConfig_->setText(tr8("btnSaveConfig", "Save configuration"));
    btnSaveConfig_->setEnabled(true);
    vatPage_->form().btnSaveDph->setEnabled(true);
    // The logged-in account as saved.
    if (loggedUser_ >= 0) applyUserRights(ConfigLocator::get()->users[static_cast<size_t>(loggedUser_)]);
    // No box may open while the program is ending, as nobody would be there to close it.
    if (mt_.isShuttingDown()) return;
    // Files that could not be written follow the outcome's text.
    const QStringList notes = lastSaveNotes();
    auto withNotes = [&notes](QString text) {
        for (const QString& n : notes) text += QStringLiteral("\n") + n;
        return text;
    };
    const QString caption = QString::fromLatin1(kBoxCaption);
    switch (outcome_.load()) {
        case SaveOutcome::Saved:
            // saveBody looks at the notes before it asks the printer, so one added later can still
            // meet this outcome; it then turns the message into a warning.
            if (notes.isEmpty())
                Dialogs::get().information(caption, tr8("configSaved", "Configuration saved"));
            else
                Dialogs::get().warning(caption, withNotes(tr8("configSaved", "Configuration saved")));
            break;
        case SaveOutcome::SavedNotReady:
            Dialogs::get().warning(caption, withNotes(tr8("configSavedNotReady", "Configuration saved, the printer is not ready")));
            break;
        case SaveOutcome::Failed:
            Dialogs::get().error(caption, withNotes(tr8("configSaveFailed", "Saving failed")));
            break;
    }
}

}  // namespace orvik::zk7300::gui
