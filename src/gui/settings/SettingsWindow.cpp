#include "gui/settings/SettingsWindow.h"

#include "config/UserAccounts.h"
#include "config/UserPasswords.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/MyIni.h"
#include "foundation/UserInterface.h"
#include "gui/common/Dialogs.h"
#include "gui/settings/SettingsControls.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsEZT6300Page.h"
#include "gui/settings/SettingsHeaderFooterPage.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsRoundPage.h"
#include "gui/settings/SettingsTendersPage.h"
#include "gui/settings/SettingsVatPage.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"
#include "ui_SettingsLogin.h"
#include "ui_SettingsVatPage.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QFormLayout>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";


// A control of a card: its name and what it is.
enum class Kind { Label, LabeledEdit, Edit, Button, Switch, Combo, Group, Panel };
struct Item {
    const char* name;
    Kind kind;
    const char* text = nullptr;  // designed caption (default: the name)
};

struct Card {
    const char* name;
    std::vector<Item> items;
};

// The cards' captioned controls and the controls the layout by model presence and
// the identity switch name; the page units add the fields bound to settings.
const std::vector<Card>& cardContents() {
    static const std::vector<Card> cards = {
        {"cardSubory",
         {{"labelListener", Kind::Label},   {"editBillPath", Kind::LabeledEdit}, {"btnInputDial", Kind::Button},
          {"editExtension", Kind::LabeledEdit}, {"editOutputPath", Kind::LabeledEdit},
          {"btnOutputDial", Kind::Button}, {"editInfoPath", Kind::LabeledEdit}, {"btnInfoDial", Kind::Button},
          {"labelDelInput", Kind::Label},    {"labelReleaseInput", Kind::Label}, {"labelCopyInput", Kind::Label},
          {"labelDelInfo", Kind::Label},     {"labelInputTimer", Kind::Label},   {"editRepeatTime", Kind::LabeledEdit},
          {"labelStartUpDelay", Kind::Label}}},
        {"cardTcpServer",
         {{"labelUseTcpListener", Kind::Label}, {"labelListenerPort", Kind::Label},
          {"labelListenerAddres", Kind::Label}, {"labelFilterAddress", Kind::Label},
          {"btnAddIp", Kind::Button}, {"btnDeleteIp", Kind::Button}, {"labelListenerInactivity", Kind::Label},
          {"labelListenerTimeout", Kind::Label}}},
        {"cardSerial",
         {{"labelConnection", Kind::Label}, {"labelPort", Kind::Label}, {"labelDtr", Kind::Label}, {"labelUsb", Kind::Label},
          {"btnTestSerial", Kind::Button}}},
        {"cardMoxa",
         {{"editMoxaIp", Kind::LabeledEdit}, {"editMoxaPort", Kind::LabeledEdit}, {"editMoxaIT", Kind::LabeledEdit},
          {"editMoxaWT", Kind::LabeledEdit}, {"editMoxaRT", Kind::LabeledEdit}, {"btnMoxaTest", Kind::Button}}},
        {"cardMessage",
         {{"labelMsgId", Kind::Label}, {"labelAppId", Kind::Label}, {"labelMsg", Kind::Label},
          {"btnRegisterMsg", Kind::Button}}},
        {"cardTest", {{"editTcpIp", Kind::LabeledEdit}, {"btnTestTcp", Kind::Button}}},
        {"cardIdId",
         {{"labelEKasa", Kind::Label},       {"editCertPass", Kind::LabeledEdit}, {"editAuthPath", Kind::LabeledEdit},
          {"editIdPath", Kind::LabeledEdit}, {"editHttpResTime", Kind::Edit},     {"btnListAuth", Kind::Button},
          {"btnListIdentify", Kind::Button}, {"btnRefreshAuth", Kind::Button},    {"labelException", Kind::Label},
          {"swException", Kind::Switch},     {"labelPortable", Kind::Label},      {"swPortable", Kind::Switch},
          {"labelPayer", Kind::Label},       {"swPayer", Kind::Switch}}},
        {"cardIdImport", {{"btnLoadImport", Kind::Button}, {"btnWriteImport", Kind::Button}}},
        // The firmware tools and the identity page's offline caption, until they move to
        // the expert and identity pages.
        {"cardEZT6300Settings",
         {{"labelOfflineMsg", Kind::Label}, {"PanelFirmware", Kind::Panel},
          {"ButtonFlashFirmware", Kind::Button, "Napálenie Firmware"}}},
        {"cardUsers",
         {{"labelUsers", Kind::Label}, {"labelName", Kind::Label}, {"comboUserName", Kind::Combo},
          {"labelPass", Kind::Label}, {"editUserPass", Kind::Edit}, {"labelPassAgain", Kind::Label, "Heslo znova"},
          {"editUserPassAgain", Kind::Edit}, {"gbRights", Kind::Group, "Oprávnenia"}}},
        {"cardExpert",
         {{"labelExpert", Kind::Label},      {"labelLang", Kind::Label},      {"labelAccessControl", Kind::Label},
          {"labelDeleteControl", Kind::Label}, {"labelDebug", Kind::Label},   {"labelKirsa", Kind::Label},
          {"labelCalcSum", Kind::Label},     {"swCalcSum", Kind::Switch},     {"labelDefFormat", Kind::Label},
          {"swDefFormat", Kind::Switch},     {"LabelFormJc", Kind::Label, "JC"},    {"CB_PdmJc", Kind::Combo},
          {"LabelFormMn", Kind::Label, "Množstvo"},      {"CB_PdmCount", Kind::Combo},    {"LabelEditEsci", Kind::Label, "Info sekvencia"},
          {"editEsci", Kind::Edit},          {"swReleaseSocket", Kind::Switch}, {"labelDrawer", Kind::Label},
          {"btnTestDrawer", Kind::Button},   {"labelTestMode", Kind::Label},  {"labelTest", Kind::Label},
          {"btnSetTest", Kind::Button},      {"btnDefault", Kind::Button}}},
    };
    return cards;
}

// The rights switches of the users page by their tag; only the first four are shown,
// the hidden five keep what config.ini holds.
struct RightSwitch {
    const char* name;
    const char* caption;
    int tag;
    bool UserAccount::*right;
    bool shown;
};
const RightSwitch kRightSwitches[] = {
    {"swFiles", "Preberanie", 1, &UserAccount::listener, true},
    {"swConnection", "Pripojenie", 2, &UserAccount::connection, true},
    {"swEKasa", "E-Kasa", 3, &UserAccount::ekasa, false},
    {"swDPH", "DPH", 4, &UserAccount::dph, false},
    {"swEmail", "E-mail", 5, &UserAccount::email, false},
    {"swUserRound", "Zaokrúhli", 6, &UserAccount::round, false},
    {"swUsers", "Užívateľia", 7, &UserAccount::users, true},
    {"swExpert", "Expert", 8, &UserAccount::expert, true},
    {"swZT6300Right", "eZT6300", 9, &UserAccount::zt6300, false},
};

// The numeric fields' values for an emptied box.
const std::vector<std::pair<const char*, int>> kFieldDefaults = {
    {"editTcpPort", 20543},      {"editTcpConTime", 5000},   {"editTcpReadTime", 15000},  {"editMoxaPort", 1},
    {"editMoxaIT", 5000},        {"editMoxaWT", 2000},       {"editMoxaRT", 2000},        {"editComWConst", 2000},
    {"editComWMult", 300},       {"editComRConst", 5000},    {"editComRMult", 200},       {"editMailPort", 587},
    {"editComRInter", 500},      {"editRepeatTime", 200},    {"editTimeInfo", 5000},      {"editDelay", 300},
    {"editPTlac", 300},          {"editTcpServerPort", 12000}, {"editTcpMaxTimeout", 300}, {"editTcpServerRead", 2000},
    {"editHttpResTime", 2000},   {"editDph1", 20},           {"editDph2", 10},            {"editMailTime", 5000},
    {"EditNopBankTimeout", 8000}, {"EditQrShowTime", 60},
};

// The controls setControlsEnabled switches, in order.
const char* const kIdentityControls[] = {"btnWriteImport", "btnLoadImport", "btnListAuth",    "btnListIdentify",
                                         "editCertPass",   "editIdPath",    "editAuthPath",   "editHttpResTime",
                                         "swException",    "swPortable",    "swPayer"};

// Re-captions the window after a language switch; the language service keeps its
// observers for the whole run, so it must not outlive the window unguarded.
class CaptionObserver final : public Lang::Observer {
public:
    explicit CaptionObserver(SettingsWindow* window) : window_(window) {}
    void update() override {
        if (window_) window_->applyLanguage();
    }

private:
    QPointer<SettingsWindow> window_;
};

QWidget* makeItem(const Item& item, QWidget* parent) {
    const QString name = QString::fromLatin1(item.name);
    const QString text = item.text ? QString::fromUtf8(item.text) : name;
    QWidget* w = nullptr;
    switch (item.kind) {
        case Kind::Label: w = new QLabel(text, parent); break;
        case Kind::LabeledEdit: return new LabeledEdit(name, parent);
        case Kind::Edit: w = new QLineEdit(parent); break;
        case Kind::Button: w = new QPushButton(text, parent); break;
        case Kind::Switch: w = new ToggleSwitch(parent); break;
        case Kind::Combo: w = new QComboBox(parent); break;
        case Kind::Group: w = new QGroupBox(text, parent); break;
        case Kind::Panel: w = new QFrame(parent); break;
    }
    w->setObjectName(name);
    return w;
}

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
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return std::make_pair(first->text(), second->text());
}

QToolButton* makeSpeedButton(const char* name, const QString& text, int tag, QButtonGroup* group, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(b, tag);
    return b;
}

}  // namespace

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

const std::vector<const char*>& SettingsWindow::styleNames() {
    static const std::vector<const char*> names = {"QK7300WS", "Ruby Graphite",      "Glossy",
                                                   "Cyan Dusk", "Metropolis UI Blue", "Aqua Light Slate",
                                                   "Sky",       "Lavender Classico",  "Onyx Blue"};
    return names;
}

SettingsWindow::SettingsWindow(Services services, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      mt_(*services_.mainThread),
      activeStyle_(services_.activeStyle),
      login_(std::make_unique<Ui::SettingsLogin>()),
      save_(mt_) {
    setObjectName(QStringLiteral("formConfig"));
    setWindowTitle(QString::fromUtf8("Konfigurácia tlačového manažéra"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    for (const auto& [name, value] : kFieldDefaults) fieldDefaults_.insert(QString::fromLatin1(name), value);
    build();
    // The converter's numbers are shown with their defaults; no setting stores them.
    const std::pair<const char*, const char*> moxa[] = {{"editMoxaPort", "MOXA port"},
                                                        {"editMoxaIT", "IP timeout [mSec]"},
                                                        {"editMoxaWT", "Write timeout [mSec]"},
                                                        {"editMoxaRT", "Read timeout [mSec]"}};
    for (const auto& [name, caption] : moxa) {
        auto* e = control<QLineEdit>(name);
        if (!e) continue;
        e->setText(QString::number(fieldDefault(QString::fromLatin1(name))));
        if (auto* box = qobject_cast<LabeledEdit*>(e->parentWidget())) box->label()->setText(QString::fromLatin1(caption));
    }
    updateConnectedSwitch();
    showCard(cpanelId_, 0);
    showCard(cpanelConfig_, 0);
    showCard(cpanelFiles_, 0);
    showCard(cpanelEZT6300_, 0);
    panelConfig_->hide();
    panelLogin_->show();
    Lang::addObserver(std::make_shared<CaptionObserver>(this));
}

SettingsWindow::~SettingsWindow() { save_.wait(); }

// --- construction ---------------------------------------------------------------------

void SettingsWindow::build() {
    auto* panelMain = new QFrame(this);
    panelMain->setObjectName(QStringLiteral("panelMain"));
    auto* stack = new QStackedLayout(panelMain);
    stack->setStackingMode(QStackedLayout::StackAll);
    panelLogin_ = static_cast<QFrame*>(buildLogin());
    panelConfig_ = static_cast<QFrame*>(buildConfig());
    stack->addWidget(panelConfig_);
    stack->addWidget(panelLogin_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panelMain);
    addReceiptAndQrPages();
    buildSettingsPages(*this);
    setFixedSize(860, 640);
    // Enter never presses a button of the dialog; the login fields use it.
    for (auto* b : findChildren<QPushButton*>()) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
}

void SettingsWindow::addReceiptAndQrPages() {
    // Each page fills its card, above what else the card holds.
    auto place = [this](const char* card, QWidget* page) {
        auto* container = control<QWidget>(card);
        auto* column = qobject_cast<QVBoxLayout*>(container->layout());
        if (!column) column = new QVBoxLayout(container);
        column->setContentsMargins(0, 0, 0, 0);
        page->setParent(container);
        column->insertWidget(0, page, 1);
    };
    place("cardDphEmail", vatPage_ = new SettingsVatPage);
    place("cardRound", roundPage_ = new SettingsRoundPage);
    place("cardEZT6300Settings", ezt6300Page_ = new SettingsEZT6300Page);
    place("cardHeaderFooter", headerFooterPage_ = new SettingsHeaderFooterPage);
    place("cardTenders", tendersPage_ = new SettingsTendersPage);
    place("cardQrCode", qrCodePage_ = new SettingsQrCodePage);
    place("cardDisplay", displayPage_ = new SettingsDisplayPage);
}

QWidget* SettingsWindow::buildLogin() {
    auto* panel = new QFrame(this);
    login_->setupUi(panel);
    login_->labelWrongPass->hide();
    QLineEdit* pass = login_->editLoginPass;
    // The password is shown only while this button is held down.
    connect(login_->btnShowPass, &QToolButton::pressed, pass, [pass] { pass->setEchoMode(QLineEdit::Normal); });
    connect(login_->btnShowPass, &QToolButton::released, pass, [pass] { pass->setEchoMode(QLineEdit::Password); });
    connect(login_->buttonLogin, &QPushButton::clicked, this, [this] { this->login(); });
    return panel;
}

QWidget* SettingsWindow::buildConfig() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel_config"));
    auto* row = new QHBoxLayout(panel);

    // The navigation column.
    auto* left = new QFrame(panel);
    left->setObjectName(QStringLiteral("panelLeft"));
    left->setFixedWidth(170);
    auto* column = new QVBoxLayout(left);
    pageGroup_ = new QButtonGroup(this);
    pageGroup_->setExclusive(true);
    struct PageButton {
        const char* name;
        const char* text;
        int card;
    };
    static const PageButton pageButtons[] = {
        {"btnListener", "Preberanie tlače", 0}, {"btnConnection", "Pripojenie", 1}, {"btnEKasa", "E-Kasa Aktivacia", 2},
        {"btnDphEmail", "DPH", 3},              {"btnUser", "Užívateľia", 6},      {"btnConfig", "Konfiguracia", 4},
        {"btnQrCode", "QR CODE", 8},            {"btnDisplay", "DISPLEJ", 9},       {"btnExpert", "Expert", 7}};
    for (const auto& b : pageButtons) column->addWidget(makeSpeedButton(b.name, QString::fromUtf8(b.text), b.card, pageGroup_, left));
    column->addStretch();
    activityIndicator_ = new QProgressBar(left);
    activityIndicator_->setObjectName(QStringLiteral("activityIndicator"));
    activityIndicator_->setRange(0, 1);
    activityIndicator_->setTextVisible(false);
    activityIndicator_->setVisible(false);
    column->addWidget(activityIndicator_);
    btnSaveConfig_ = new QPushButton(QString::fromUtf8("Ulož nastavenie"), left);
    btnSaveConfig_->setObjectName(QStringLiteral("btnSaveConfig"));
    column->addWidget(btnSaveConfig_);
    row->addWidget(left);

    // The cards.
    cpanelConfig_ = new QStackedWidget(panel);
    cpanelConfig_->setObjectName(QStringLiteral("cpanelConfig"));
    row->addWidget(cpanelConfig_, 1);

    auto cardOf = [](const char* name) -> const Card& {
        for (const auto& c : cardContents())
            if (std::string_view(c.name) == name) return c;
        static const Card none{"", {}};
        return none;
    };
    auto makeCard = [&](const char* name, QWidget* parent) {
        auto* card = new QWidget(parent);
        card->setObjectName(QString::fromLatin1(name));
        auto* layout = new QVBoxLayout(card);
        for (const auto& item : cardOf(name).items) layout->addWidget(makeItem(item, card));
        layout->addStretch();
        return card;
    };
    struct SubButton {
        const char* name;
        const char* text;
        int tag;
    };
    // A page with a strip of sub-page buttons over a card panel of its own.
    auto makeStripPage = [&](const char* pageName, const char* stackName, std::vector<const char*> cards,
                             std::vector<SubButton> buttons, QStackedWidget*& stackOut, QButtonGroup*& groupOut) {
        auto* page = new QWidget(cpanelConfig_);
        page->setObjectName(QString::fromLatin1(pageName));
        auto* layout = new QVBoxLayout(page);
        auto* strip = new QHBoxLayout;
        groupOut = new QButtonGroup(page);
        groupOut->setExclusive(true);
        for (const auto& b : buttons) strip->addWidget(makeSpeedButton(b.name, QString::fromUtf8(b.text), b.tag, groupOut, page));
        layout->addLayout(strip);
        stackOut = new QStackedWidget(page);
        stackOut->setObjectName(QString::fromLatin1(stackName));
        for (const char* c : cards) stackOut->addWidget(makeCard(c, stackOut));
        layout->addWidget(stackOut, 1);
        groupOut->buttons().front()->setChecked(true);
        return page;
    };

    QButtonGroup* filesGroup = nullptr;
    QButtonGroup* connectGroup = nullptr;
    QButtonGroup* idGroup = nullptr;
    QButtonGroup* eztGroup = nullptr;
    auto* cardFiles = makeStripPage("cardFiles", "cpanelFiles", {"cardSubory", "cardTcpServer"},
                                    {{"btnFiles", "Súbory", 0}, {"btnTcpServer", "TCP server", 1}}, cpanelFiles_, filesGroup);
    auto* cardConnect = makeStripPage(
        "cardConnect", "cpanelConnect", {"cardSerial", "cardMoxa", "cardMessage", "cardTest"},
        {{"btnSerial", "Serial RS232", 0}, {"btnTcpIp", "TCP/IP", 3}, {"btnMessage", "Message", 2}, {"btnMoxa", "MOXA", 1}},
        cpanelConnect_, connectGroup);
    auto* cardId = makeStripPage("cardId", "cpanelId", {"cardIdId", "cardIdImport"},
                                 {{"btnEkasaUser", "ID užívateľa", 0}, {"btnEkasaImport", "Import/Export", 1}}, cpanelId_,
                                 idGroup);
    auto* cardZT = makeStripPage("cardZT6300", "cpanelEZT6300", {"cardEZT6300Settings", "cardHeaderFooter", "cardTenders"},
                                 {{"btnEZT6300Settings", "Nastavenia", 0},
                                  {"btnHeaderFooter", "Hlavička/Pätička", 1},
                                  {"btnTenders", "Platidlá", 2}},
                                 cpanelEZT6300_, eztGroup);
    control<QToolButton>("btnMoxa")->hide();

    // The connection page's switch strip, under the sub-page buttons.
    auto* swPanel = new QFrame(cardConnect);
    swPanel->setObjectName(QStringLiteral("panelSwConnected"));
    auto* swLayout = new QHBoxLayout(swPanel);
    auto* swCaption = new QLabel(QStringLiteral("   Connected"), swPanel);
    swCaption->setObjectName(QStringLiteral("panelSwConnectedCaption"));
    swLayout->addWidget(swCaption);
    swLayout->addStretch();
    auto* off = new QLabel(QStringLiteral("OFF"), swPanel);
    off->setObjectName(QStringLiteral("LabelOff"));
    swLayout->addWidget(off);
    swConnected_ = new ToggleSwitch(swPanel);
    swConnected_->setObjectName(QStringLiteral("swConnected"));
    swLayout->addWidget(swConnected_);
    auto* on = new QLabel(QStringLiteral("ON"), swPanel);
    on->setObjectName(QStringLiteral("LabelOn"));
    swLayout->addWidget(on);
    static_cast<QVBoxLayout*>(cardConnect->layout())->insertWidget(1, swPanel);

    cpanelConfig_->addWidget(cardFiles);                        // 0
    cpanelConfig_->addWidget(cardConnect);                      // 1
    cpanelConfig_->addWidget(cardId);                           // 2
    cpanelConfig_->addWidget(makeCard("cardDphEmail", cpanelConfig_));  // 3
    cpanelConfig_->addWidget(cardZT);                           // 4
    cpanelConfig_->addWidget(makeCard("cardRound", cpanelConfig_));     // 5
    cpanelConfig_->addWidget(makeCard("cardUsers", cpanelConfig_));     // 6
    cpanelConfig_->addWidget(makeCard("cardExpert", cpanelConfig_));    // 7
    cpanelConfig_->addWidget(makeCard("cardQrCode", cpanelConfig_));    // 8
    cpanelConfig_->addWidget(makeCard("cardDisplay", cpanelConfig_));   // 9

    // The expert page's language and style lists.
    auto* expert = control<QWidget>("cardExpert");
    auto* expertLayout = static_cast<QVBoxLayout*>(expert->layout());
    comboLang_ = new QComboBox(expert);
    comboLang_->setObjectName(QStringLiteral("comboLang"));
    comboLang_->addItems({QStringLiteral("Slovak"), QStringLiteral("English"), QStringLiteral("Language_03")});
    expertLayout->insertWidget(2, comboLang_);
    comboStyle_ = new QComboBox(expert);
    comboStyle_->setObjectName(QStringLiteral("comboStyle"));
    comboStyle_->setEditable(true);
    for (const char* s : styleNames()) comboStyle_->addItem(QString::fromLatin1(s));
    comboStyle_->setEditText(QStringLiteral("Glossy"));
    expertLayout->insertWidget(3, comboStyle_);

    buildUsersPage();

    // Handlers.
    connect(pageGroup_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id == 1) {
            // The connection page opens on the sub-page of the active connection.
            selectPage(1);
            const char* sub = connectionType_ == 1 ? "btnTcpIp" : connectionType_ == 3 ? "btnMoxa" : "btnSerial";
            auto* b = control<QToolButton>(sub);
            b->setChecked(true);
            onConnectionSubPage(b);
            return;
        }
        selectPage(id);
    });
    connect(filesGroup, &QButtonGroup::idClicked, this, [this](int id) { showCard(cpanelFiles_, id); });
    connect(idGroup, &QButtonGroup::idClicked, this, [this](int id) { showCard(cpanelId_, id); });
    connect(eztGroup, &QButtonGroup::idClicked, this, [this](int id) { showCard(cpanelEZT6300_, id); });
    connect(connectGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) { onConnectionSubPage(b); });
    connect(cpanelConfig_, &QStackedWidget::currentChanged, this, [this](int index) { onCardChanged(index); });
    connect(comboLang_, &QComboBox::activated, this, [this](int index) { onLanguageSelected(index); });
    connect(comboStyle_, &QComboBox::editTextChanged, this, [this](const QString& text) { onStyleChanged(text); });
    connect(btnSaveConfig_, &QPushButton::clicked, this, [this] { startSave(); });
    return panel;
}

// --- the users page ---------------------------------------------------------------------

void SettingsWindow::buildUsersPage() {
    auto* group = control<QGroupBox>("gbRights");
    auto* grid = new QFormLayout(group);
    for (const auto& r : kRightSwitches) {
        auto* sw = new ToggleSwitch(group);
        sw->setObjectName(QString::fromLatin1(r.name));
        auto* label = new QLabel(QString::fromUtf8(r.caption), group);
        label->setObjectName(QString::fromLatin1(r.name) + QStringLiteral("Label"));
        grid->addRow(label, sw);
        sw->setVisible(r.shown);
        label->setVisible(r.shown);
        // clicked comes only from the user, never from setting the state.
        connect(sw, &QAbstractButton::clicked, this, [this, sw, tag = r.tag] { onRightClicked(sw, tag); });
    }
    auto* users = control<QComboBox>("comboUserName");
    connect(users, &QComboBox::currentIndexChanged, this, [this] { showSelectedUser(); });
    // A new password is typed twice, hidden, and counts once the second box is left.
    for (const char* box : {"editUserPass", "editUserPassAgain"}) control<QLineEdit>(box)->setEchoMode(QLineEdit::Password);
    connect(control<QLineEdit>("editUserPassAgain"), &QLineEdit::editingFinished, this, [this] {
        if (!takeUserPass()) clearUserPass();
    });
}

void SettingsWindow::clearUserPass() {
    for (const char* box : {"editUserPass", "editUserPassAgain"}) control<QLineEdit>(box)->clear();
}

void SettingsWindow::showSelectedUser() {
    const int index = control<QComboBox>("comboUserName")->currentIndex();
    if (index < 0 || index > 2) return;
    clearUserPass();
    const UserAccount& user = users_[static_cast<size_t>(index)];
    for (const auto& r : kRightSwitches) control<QAbstractButton>(r.name)->setChecked(user.*r.right);
}

void SettingsWindow::onRightClicked(QAbstractButton* sw, int tag) {
    const int index = control<QComboBox>("comboUserName")->currentIndex();
    const RightSwitch* right = nullptr;
    for (const auto& r : kRightSwitches)
        if (r.tag == tag) right = &r;
    if (index < 0 || index > 2 || !right) return;
    UserAccount& user = users_[static_cast<size_t>(index)];
    // While saving the save reads the accounts: the click is undone.
    if (isSaving()) {
        sw->setChecked(user.*right->right);
        return;
    }
    user.*right->right = sw->isChecked();
    if (index == login_->comboLoginName->currentIndex()) applyUserRights(user);
}

bool SettingsWindow::takeUserPass() {
    const QString typed = control<QLineEdit>("editUserPass")->text();
    const QString again = control<QLineEdit>("editUserPassAgain")->text();
    const int index = control<QComboBox>("comboUserName")->currentIndex();
    if ((typed.isEmpty() && again.isEmpty()) || index < 0 || index > 2) return true;
    if (!checkNewPassword(typed, again)) return false;
    UserAccount& user = users_[static_cast<size_t>(index)];
    user.pass = userpass::hashPassword(toAnsi(typed));
    user.builtInPass = false;
    return true;
}

bool SettingsWindow::checkNewPassword(const QString& typed, const QString& again) {
    const QString caption = QString::fromLatin1(kBoxCaption);
    switch (useraccounts::checkNewPassword(toAnsi(typed), toAnsi(again))) {
        case useraccounts::NewPasswordCheck::Accepted:
            return true;
        case useraccounts::NewPasswordCheck::Differs:
            Dialogs::get().warning(caption, tr8("passwordsDiffer", "The two passwords differ"));
            return false;
        case useraccounts::NewPasswordCheck::TooShort:
            Dialogs::get().warning(caption, tr8("passwordTooShort", "The password must have at least 8 characters"));
            return false;
    }
    return false;
}

// --- show, close, Escape -------------------------------------------------------------

void SettingsWindow::open() {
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
        const QSize size = sizeHint().expandedTo(this->size());
        move(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2);
    }
    show();
    activateWindow();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    applyLayout(false);
    if (model_.load()) {
        applyLayout(true);
        // Every show with a model shows the VAT rates in force.
        if (steps_.loadDphCard) steps_.loadDphCard();
    }
    auto* userPass = control<QLineEdit>("editUserPass");
    // The accounts are read at every show: the login works on the settings also
    // before a model exists (the window repairs a configuration the model refused).
    loadUsers();
    if (!pagesLoaded_) {
        if (steps_.loadPages) steps_.loadPages();
        pagesLoaded_ = true;
    }
    for (QComboBox* c : {login_->comboLoginName, control<QComboBox>("comboUserName")})
        if (c && c->count() > 0) c->setCurrentIndex(0);
    userPass->clear();
    control<QToolButton>("btnListener")->setChecked(true);
    selectPage(0);
    if (panelLogin_->isVisible()) login_->comboLoginName->setFocus();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // A running save keeps the window open: its end step still reports to the user.
    if (isSaving()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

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
        if (focus == names || (focus && focus->parentWidget() == names))
            pass->setFocus();
        else if (focus == pass)
            login();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsWindow::reject() {
    if (isSaving()) return;
    login_->labelWrongPass->hide();
    panelConfig_->hide();
    panelLogin_->show();
    loggedUser_ = -1;
    // Edits left on the pages are dropped: the next login starts from the settings,
    // and its save cannot store what an earlier login typed.
    pagesLoaded_ = false;
    clearUserPass();
    // A language chosen and not saved is dropped.
    const std::string configured = ConfigLocator::get()->lang;
    if (Lang::currentLanguage() != configured) Lang::setLanguage(configured);
    QDialog::reject();
    if (services_.closed) services_.closed();
}

void SettingsWindow::watchMainWindow(QWidget* mainWindow, std::function<bool()> closing, std::string configPath) {
    watchedMain_ = mainWindow;
    mainClosing_ = std::move(closing);
    configPath_ = std::move(configPath);
    mainWindow->installEventFilter(this);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedMain_ && event->type() == QEvent::Hide && !(mainClosing_ && mainClosing_()) &&
        !std::filesystem::exists(configPath_)) {
        try {
            open();
        } catch (const std::exception& e) {
            LogLocator::get()->log(-999, std::string("Settings window: ") + e.what());
        }
    }
    return QDialog::eventFilter(watched, event);
}

// --- login and rights ------------------------------------------------------------------

void SettingsWindow::login() {
    QComboBox* names = login_->comboLoginName;
    QLineEdit* pass = login_->editLoginPass;
    if (names->currentIndex() < 0 && names->currentText().isEmpty()) return;
    const QString caption = QString::fromLatin1(kBoxCaption);
    const Clock::SteadyTime now = clock().steadyNow();
    if (const auto wait = throttle_.waitAt(now); wait.count() > 0) {
        Dialogs::get().warning(caption, tr8("loginWait", "Too many wrong passwords; try again in") +
                                            QStringLiteral(" %1 s").arg(wait.count()));
        return;
    }
    const std::string name = toAnsi(names->currentText());
    const std::string password = toAnsi(pass->text());
    auto config = ConfigLocator::get();
    if (!config->readFailure.empty())
        Dialogs::get().error(caption, tr8("configUnreadable", "config.ini could not be read; the accounts are locked:") +
                                          QStringLiteral(" ") + fromAnsi(config->readFailure));
    bool firstPasswordSet = false;
    for (const auto& user : config->users) {
        if (user.name != name) continue;
        if (useraccounts::needsFirstPassword(*config, user)) {
            if (!offerFirstPassword(name)) return;
            firstPasswordSet = true;
        }
        break;
    }
    std::optional<UserAccount> found;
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
        throttle_.failed(clock().steadyNow());
        login_->labelWrongPass->show();
        return;
    }
    throttle_.succeeded();
    config = ConfigLocator::get();
    loggedUser_ = -1;
    for (size_t i = 0; i < config->users.size(); ++i)
        if (config->users[i].name == name) {
            loggedUser_ = static_cast<int>(i);
            break;
        }
    applyUserRights(*found);
    pass->clear();
    login_->labelWrongPass->hide();
    unlock();
}

bool SettingsWindow::offerFirstPassword(const std::string& name) {
    const QString caption = QString::fromLatin1(kBoxCaption);
    for (;;) {
        auto entered = services_.askFirstPassword ? services_.askFirstPassword(fromAnsi(name)) : askTwice(this, fromAnsi(name));
        if (!entered) return false;
        if (!checkNewPassword(entered->first, entered->second)) continue;
        switch (useraccounts::setFirstPassword(name, toAnsi(entered->first))) {
            case useraccounts::FirstPasswordResult::Set:
                return true;
            case useraccounts::FirstPasswordResult::TooShort:
                continue;
            case useraccounts::FirstPasswordResult::NotSaved:
                Dialogs::get().error(caption, tr8("passwordNotSaved", "The password could not be saved in config.ini"));
                return false;
            case useraccounts::FirstPasswordResult::HasPassword:
            case useraccounts::FirstPasswordResult::NoSuchUser:
            case useraccounts::FirstPasswordResult::NotOffered:
                return false;
        }
    }
}

void SettingsWindow::applyUserRights(const UserAccount& user) {
    bll::ModelPort* model = model_.load();
    const bool fiscalPrinter = model && model->printerType() == 2;
    const std::pair<const char*, bool> buttons[] = {
        {"btnListener", user.listener}, {"btnConnection", user.connection}, {"btnEKasa", user.ekasa && !fiscalPrinter},
        {"btnDphEmail", user.dph},      {"btnUser", user.users},             {"btnConfig", user.zt6300},
        {"btnExpert", user.expert},     {"gbEmail", user.email},             {"panelDph", user.dph},
        // The payment account, hosts and certificate: as much as the expert page.
        {"btnQrCode", user.expert},     {"btnDisplay", user.expert}};
    for (const auto& [name, enabled] : buttons)
        if (auto* w = control<QWidget>(name)) w->setEnabled(enabled);
    const std::pair<const char*, const char*> cards[] = {
        {"cardFiles", "btnListener"},  {"cardId", "btnEKasa"},    {"cardDphEmail", "btnDphEmail"},
        {"cardZT6300", "btnConfig"},   {"cardUsers", "btnUser"},  {"cardExpert", "btnExpert"},
        {"cardConnect", "btnConnection"}, {"cardQrCode", "btnQrCode"}, {"cardDisplay", "btnDisplay"}};
    for (const auto& [card, button] : cards) control<QWidget>(card)->setEnabled(control<QWidget>(button)->isEnabled());
}

bool SettingsWindow::rightsCover(const QWidget* field) const {
    // The pages and groups the rights govern; a field outside them (the rounding card)
    // goes with the window.
    static const char* const governed[] = {"cardFiles",   "cardId",    "cardDphEmail", "cardZT6300", "cardUsers",
                                           "cardExpert",  "cardConnect", "cardQrCode", "cardDisplay", "gbEmail",
                                           "panelDph"};
    for (const QWidget* w = field; w && w != this; w = w->parentWidget())
        for (const char* name : governed)
            if (w->objectName() == QLatin1String(name) && !w->isEnabled()) return false;
    return true;
}

void SettingsWindow::unlock() {
    panelLogin_->hide();
    panelConfig_->show();
}

// --- layout by model presence ------------------------------------------------------

void SettingsWindow::applyLayout(bool full) {
    auto setShown = [this](std::initializer_list<const char*> names, bool shown) {
        for (const char* n : names)
            if (auto* w = control<QWidget>(n)) w->setVisible(shown);
    };
    auto setEnabled = [this](std::initializer_list<const char*> names, bool enabled) {
        for (const char* n : names)
            if (auto* w = control<QWidget>(n)) w->setEnabled(enabled);
    };
    setShown({"btnDphEmail", "btnEKasa", "GroupBoxRound", "swCalcSum", "labelCalcSum", "swDefFormat", "labelDefFormat",
              "CB_PdmJc", "CB_PdmCount", "LabelFormJc", "LabelFormMn", "swPrintZeroLines", "LabelZeroLines",
              "PanelFirmware", "ButtonFlashFirmware", "editEsci", "LabelEditEsci"},
             full);
    setEnabled({"btnEZT6300Settings", "btnHeaderFooter"}, full);
    setEnabled({"btnTenders"}, true);
    setShown({"swSendDC1", "LabelSendDc1"}, !full);
    if (full) {
        setShown({"LabelGetInfo", "LabelGetInfoJson", "swGetInfo", "swGetInfoJson"}, false);
    } else {
        setShown({"btnConfig"}, true);
    }
    hiddenCards_.clear();
    if (!full) hiddenCards_ = {control<QWidget>("cardEZT6300Settings"), control<QWidget>("cardHeaderFooter")};
    for (const char* n : {"cardEZT6300Settings", "cardHeaderFooter"}) {
        auto* card = control<QWidget>(n);
        card->setVisible(full && cpanelEZT6300_->currentWidget() == card);
    }
}

// --- page selection ---------------------------------------------------------------------

void SettingsWindow::showCard(QStackedWidget* stack, int index) {
    stack->setCurrentIndex(index);
    // A card the restricted layout hides stays hidden when its strip selects it.
    for (QWidget* card : hiddenCards_)
        if (card->parentWidget() == stack) card->setVisible(false);
}

void SettingsWindow::selectPage(int index) {
    showCard(cpanelConfig_, index);
    showCard(cpanelEZT6300_, 0);
    control<QToolButton>("btnEZT6300Settings")->setChecked(true);
    control<QWidget>("swReleaseSocket")->setEnabled(false);
}

void SettingsWindow::showControl(QWidget* control) {
    // Outermost first, so that a page's own reset (the receipt texts' first sub-page)
    // does not undo the sub-page chosen here.
    std::vector<std::pair<QStackedWidget*, QWidget*>> cards;
    for (QWidget *child = control, *parent = control ? control->parentWidget() : nullptr; parent;
         child = parent, parent = parent->parentWidget())
        if (auto* stack = qobject_cast<QStackedWidget*>(parent); stack && stack->indexOf(child) >= 0)
            cards.insert(cards.begin(), {stack, child});
    for (const auto& [stack, card] : cards) {
        const int index = stack->indexOf(card);
        if (stack == cpanelConfig_) {
            selectPage(index);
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
    const bool message = button->objectName() == QLatin1String("btnMessage");
    swConnected_->setEnabled(!message);
    swConnected_->setVisible(!message);
    control<QLabel>("LabelOn")->setVisible(!message);
    control<QLabel>("LabelOff")->setVisible(!message);
    const int tag = static_cast<QButtonGroup*>(button->group())->id(button);
    showCard(cpanelConnect_, tag);
    control<QLabel>("panelSwConnectedCaption")->setText(QStringLiteral("  ") + button->text());
    updateConnectedSwitch();
}

void SettingsWindow::updateConnectedSwitch() {
    if (control<QToolButton>("btnMessage")->isChecked()) {
        swConnected_->setChecked(messages_.use);
        return;
    }
    const std::pair<const char*, int> buttons[] = {{"btnSerial", 0}, {"btnMoxa", 3}, {"btnTcpIp", 1}};
    for (const auto& [name, type] : buttons)
        if (control<QToolButton>(name)->isChecked()) {
            swConnected_->setChecked(connectionType_ == type);
            return;
        }
}

void SettingsWindow::onCardChanged(int index) {
    if (index == 6) {
        if (auto* users = control<QComboBox>("comboUserName"); users->count() > 0) {
            users->setCurrentIndex(0);
            showSelectedUser();
        }
    } else if (index == 7) {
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
        const QString text = tr8(key, key);
        auto* w = control<QWidget>(key);
        if (!w) continue;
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
    Lang::setLanguage(toAnsi(comboLang_->itemText(index)));
}

void SettingsWindow::onStyleChanged(const QString& text) {
    Dialogs::get().information(QString::fromLatin1(kBoxCaption),
                               QString::fromUtf8("Zmena štýlu sa prejaví až po reštarte aplikácie"));
    MyIni ini((std::filesystem::path(services_.programFolder) / "style.ini").string());
    ini.setValue("STYLE", "style", toAnsi(text));
    if (!ini.save()) LogLocator::get()->log(0, "style.ini could not be written");
}

void SettingsWindow::setControlsEnabled(bool enabled) {
    for (const char* name : kIdentityControls)
        if (auto* w = control<QWidget>(name)) w->setEnabled(enabled);
}

bool SettingsWindow::storeAndSavePages() {
    // The pages are read as the save click reads them, the user accounts included; a
    // field the check refuses has told the user and nothing is stored.
    if (!takeUserPass()) return false;
    clearUserPass();
    if (steps_.prepareSave && !steps_.prepareSave()) return false;
    if (const auto users = userEditsToStore()) storeUserEdits(*users);
    if (steps_.storePages) steps_.storePages();
    if (!ConfigLocator::save()) return false;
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
    onMain([this, config] {
        users_ = config->users;
        usersShown_ = config->users;
        for (QComboBox* combo : {control<QComboBox>("comboUserName"), login_->comboLoginName}) {
            combo->clear();
            for (const auto& user : users_) combo->addItem(fromAnsi(user.name));
        }
    });
}

// --- the save -------------------------------------------------------------------------

void SettingsWindow::addSaveNote(const QString& note) {
    std::lock_guard<std::mutex> l(notesMutex_);
    saveNotes_.push_back(note);
}

QStringList SettingsWindow::lastSaveNotes() const {
    std::lock_guard<std::mutex> l(notesMutex_);
    return saveNotes_;
}

void SettingsWindow::startSave() {
    if (isSaving()) return;
    // A password typed and not yet confirmed counts too; one the rule refuses stops
    // the save (told).
    if (!takeUserPass()) return;
    clearUserPass();
    if (steps_.prepareSave && !steps_.prepareSave()) return;
    {
        std::lock_guard<std::mutex> l(notesMutex_);
        saveNotes_.clear();
    }
    activityIndicator_->setRange(0, 0);
    activityIndicator_->setVisible(true);
    btnSaveConfig_->setText(tr8("detecting", "Detecting.."));
    btnSaveConfig_->setEnabled(false);
    vatPage_->form().btnSaveDph->setEnabled(false);
    if (services_.saveStarted) services_.saveStarted();
    // The save thread reads only this copy of the users page's edits.
    const std::optional<UserEdits> users = userEditsToStore();
    save_.start([this, users] { saveBody(users); }, [this] { saveFinished(); });
}

std::optional<SettingsWindow::UserEdits> SettingsWindow::userEditsToStore() {
    if (!pagesLoaded_ || !rightsCover(control<QWidget>("cardUsers"))) return std::nullopt;
    return UserEdits{usersShown_, users_};
}

void SettingsWindow::storeUserEdits(const UserEdits& users) {
    ConfigLocator::update(
        [&users](AppConfig& c) { c.users = useraccounts::withPageEdits(users.shown, users.edited, c.users); });
}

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
            if (steps_.saveVatRates) steps_.saveVatRates();
            if (users) storeUserEdits(*users);
            if (steps_.storePages) steps_.storePages();
            if (model) {
                // The model has applied the settings even when the file refused them.
                if (!model->reloadConfiguration())
                    addSaveNote(tr8("configNotWritten", "config.ini could not be written"));
            } else if (!ConfigLocator::save()) {
                throw FmException(-999, "config.ini could not be written");
            }
            written = true;
            loadUsers();
            if (steps_.loadAuth) steps_.loadAuth();
            // A settings file that could not be written (a full disk) fails the save,
            // whatever the device says afterwards.
            const bool filesWritten = lastSaveNotes().isEmpty();
            if (!model) {
                outcome_ = filesWritten ? SaveOutcome::SavedNotReady : SaveOutcome::Failed;
                return;
            }
            be::FullInfo info = model->getPrinterInfo(false, true, "");
            const bool ready = info.hasData();
            model->setReady(ready);
            if (services_.infoCallback) services_.infoCallback(info);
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
        if (services_.infoCallback) services_.infoCallback(be::FullInfo{});
    } catch (...) {
        // The report itself failed (the program is stopping): the end step still runs.
        outcome_ = written ? SaveOutcome::SavedNotReady : SaveOutcome::Failed;
    }
}

void SettingsWindow::saveFinished() {
    activityIndicator_->setRange(0, 1);
    activityIndicator_->setVisible(false);
    btnSaveConfig_->setText(tr8("btnSaveConfig", "Save configuration"));
    btnSaveConfig_->setEnabled(true);
    vatPage_->form().btnSaveDph->setEnabled(true);
    // The logged-in account as saved.
    if (loggedUser_ >= 0) applyUserRights(ConfigLocator::get()->users[static_cast<size_t>(loggedUser_)]);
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
