#include "gui/settings/SettingsQrPages.h"

#include "gui/qr/QrWindowTexts.h"

#include "config/Configuration.h"
#include "foundation/Files.h"
#include "gui/common/Dialogs.h"
#include "gui/settings/SettingsMailAndFirmware.h"
#include "gui/settings/SettingsPages.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"
#include "qr/ClientCertificate.h"
#include "qr/QrConstants.h"
#include "qr/QrSettings.h"
#include "qr/QrPort.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFormLayout>
#include <QFrame>
#include <QIntValidator>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

#include <filesystem>
#include <memory>

namespace orvik::zk7300::gui {

namespace {

namespace fs = std::filesystem;

const QString kCertificateCaption = QStringLiteral("Načítanie certifikátu");

// The page state the handlers share with the window.
struct Pages {
    SettingsWindow& w;
    QrPageServices s;

    template <typename T>
    T* find(const char* name) const {
        return w.control<T>(name);
    }
    QString text(const char* name) const {
        auto* e = find<QLineEdit>(name);
        return e ? e->text() : QString();
    }
    std::string ansi(const char* name) const { return toAnsi(text(name)); }
    int number(const char* name) const { return text(name).toInt(); }
    int index(const char* name) const {
        auto* c = find<QComboBox>(name);
        return c ? c->currentIndex() : -1;
    }
    int comboNumber(const char* name) const {
        auto* c = find<QComboBox>(name);
        return c ? c->currentText().toInt() : 0;
    }
    int spin(const char* name) const {
        auto* b = find<QSpinBox>(name);
        return b ? b->value() : 0;
    }
    bool checked(const char* name) const {
        auto* b = find<QAbstractButton>(name);
        return b && b->isChecked();
    }
    std::optional<QString> choose(const QString& title, const QString& folder, const QString& filter) const {
        if (s.files) return s.files->chooseFile(&w, title, folder, filter);
        QtFileChooser dialog;
        return dialog.chooseFile(&w, title, folder, filter);
    }
    void onClick(const char* name, std::function<void()> handler) const {
        if (auto* b = find<QAbstractButton>(name)) QObject::connect(b, &QAbstractButton::clicked, &w, std::move(handler));
    }

    // ---- the customer display page ----
    void setTexts() const {
        qr::Pd500Settings copy = qr::QrSettingsLocator::get()->pd500;
        copy.head = ansi("EditDspHead");
        copy.foot = ansi("EditDspFooter");
        copy.celkom = ansi("EditCelkom");
        copy.line1 = ansi("EditBodyLine1");
        copy.line2 = ansi("EditBodyLine2");
        copy.footScroll = checked("CheckBoxScroll");
        s.qrPort->setDisplayTexts(copy);
    }
    // The text and background colour of a part (0 header, 1 body, 2 footer).
    static std::pair<int32_t*, int32_t*> colours(qr::Pd500Settings& p, int part) {
        switch (part) {
            case 0: return {&p.ctHead, &p.cbHead};
            case 1: return {&p.ctBody, &p.cbBody};
            case 2: return {&p.ctFoot, &p.cbFoot};
            default: return {nullptr, nullptr};
        }
    }
    void showColours() const {
        qr::Pd500Settings p = qr::QrSettingsLocator::get()->pd500;
        auto [text, background] = colours(p, index("ComboBoxColor"));
        if (!text) return;
        setColourBox("ColorBoxText", *text);
        setColourBox("ColorBoxBkg", *background);
        if (auto* e = find<QLineEdit>("EditColorText")) e->setText(QString::number(*text));
        if (auto* e = find<QLineEdit>("EditColorBkg")) e->setText(QString::number(*background));
    }
    void storeColours() const {
        const int part = index("ComboBoxColor");
        if (part < 0 || part > 2) return;  // no part chosen: nothing stored, nothing sent
        const int32_t text = number("EditColorText"), background = number("EditColorBkg");
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            auto [t, b] = colours(q.pd500, part);
            *t = text;
            *b = background;
        });
        s.qrPort->setDisplayColours(settings->pd500);
    }
    void setPlayback() const {
        int32_t picts = 0;
        if (auto* list = find<QListWidget>("CheckListBoxPict"))
            for (int i = 0; i < 10 && i < list->count(); ++i)
                if (list->item(i)->checkState() == Qt::Checked) picts |= 1 << i;
        const int32_t standby = number("EditTimeStandby"), interval = number("EditTimeRotation");
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            q.pd500.timeStandby = standby;
            q.pd500.timeInterval = interval;
            q.pd500.picts = picts;
        });
        s.qrPort->setDisplayPlayback(settings->pd500);
    }
    void fillMonitors() const {
        auto* list = find<QComboBox>("ComboBoxDisplay");
        if (!list) return;
        std::vector<QSize> sizes;
        if (s.screens) {
            sizes = s.screens();
        } else {
            for (QScreen* screen : QGuiApplication::screens()) sizes.push_back(screen->size());
        }
        QSignalBlocker quiet(list);  // the list's own fill is no choice of the user
        list->clear();
        list->addItems(monitorItems(sizes));
        const int active = spin("NumberBoxDisplay");
        list->setCurrentIndex(active >= static_cast<int>(sizes.size()) || active < 0 ? 0 : active);
    }
    void choosePicture() const {
        const QString current = text("EditPicture");
        const QString title = QStringLiteral("Nalistujte súbor s obrázkom.");
        const QString folder = current.isEmpty() ? QString::fromStdString(s.programFolder)
                                          : QString::fromStdString(fs::path(current.toStdString()).parent_path().string());
        const QString filter = QStringLiteral("BMP Files (*.bmp)");
        if (auto file = choose(title, folder, filter))
            if (auto* e = find<QLineEdit>("EditPicture")) e->setText(*file);
    }

    // ---- the QR payment page ----
    void testPayment() const {
        const int32_t left = spin("NumberBoxLeft"), top = spin("NumberBoxTop"), width = spin("NumberBoxWidth"),
                      height = spin("NumberBoxHeigh"), screen = spin("NumberBoxDisplay");
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            q.screenLeft = left;
            q.screenTop = top;
            q.screenWidth = width;
            q.screenHeight = height;
            q.screenIndex = screen;
        });
        qr::BankAccount bank;
        bank.iban = ansi("EditBankIban");
        bank.name = ansi("EditBankOwner");
        bank.msg = ansi("EditBankMsg");
        bank.vs = ansi("EditBankVs");
        bank.ss = ansi("EditBankSs");
        bank.ks = ansi("EditBankKs");
        // The link version chosen on the page; the stored one when none is chosen.
        const int version = index("ComboBoxPayMe");
        bank.payVer = version >= 0 ? version : settings->payment.linkVersion;
        if (!s.qrPort->showTestPayment(bank, 0.50, settings->pd500.celkom))
            Dialogs::get().warning(QStringLiteral("QR"), QString::fromUtf8(kQrPaymentRunningText));
    }
    void chooseAuthData() const {
        const QString title = QStringLiteral("Vyberte súbor s autentifikačnými údajmi.");
        const QString folder = QString::fromStdString(s.qrPort->certFolder());
        const QString filter = QStringLiteral("XML Files (*.xml)");
        auto file = choose(title, folder, filter);
        if (!file) return;
        if (auto* e = find<QLineEdit>("EditCertPath")) e->setText(*file);
        using Outcome = qr::AuthDataReplacement::Outcome;
        const qr::AuthDataReplacement r =
            s.qrPort->replaceClientAuthData(file->toStdString(), ansi("EditPassword"));
        switch (r.outcome) {
            case Outcome::Replaced:
                Dialogs::get().information(kCertificateCaption,
                                           QStringLiteral("Súbor s autentifikačnými údajmi je nahradený (pôvodný je "
                                                          "uložený ako clientAuthData.xml.bak). Certifikát načítate "
                                                          "tlačidlom Načítaj."));
                break;
            case Outcome::NotOpened:
                Dialogs::get().warning(
                    kCertificateCaption,
                    QStringLiteral("Vybraný súbor sa nedá otvoriť zadaným heslom%1; pôvodný súbor s autentifikačnými "
                                   "údajmi ostáva nezmenený.")
                        .arg(r.reason.empty() ? QString() : QStringLiteral(" (") + fromAnsi(r.reason) + ")"));
                break;
            case Outcome::NotWritten:
                Dialogs::get().warning(kCertificateCaption,
                                       QStringLiteral("Chyba pri kopírovaní certifikátu: ") + fromAnsi(r.reason));
                break;
        }
    }
    void loadCertificate() const {
        const std::string password = ansi("EditPassword");
        if (!s.qrPort->importClientCertificate(password)) {
            Dialogs::get().warning(kCertificateCaption, QStringLiteral("Klientský certifikát nenačítaný."));
            return;
        }
        Dialogs::get().information(kCertificateCaption, QStringLiteral("Klientský certifikát načítaný."));
        qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            q.authServer.password = password;
            q.authServer.unmarkedPassword.reset();
        });
    }

    // Colour pickers are combo boxes whose items carry their QColor.
    void setColourBox(const char* name, int32_t value) const {
        auto* box = find<QComboBox>(name);
        if (!box) return;
        const QColor colour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
        int at = box->findData(colour);
        if (at < 0) {
            box->addItem(colour.name(), colour);
            at = box->count() - 1;
        }
        QSignalBlocker quiet(box);
        box->setCurrentIndex(at);
    }
    void colourChosen(const char* box, const char* edit) const {
        auto* b = find<QComboBox>(box);
        auto* e = find<QLineEdit>(edit);
        if (!b || !e) return;
        const QColor c = b->currentData().value<QColor>();
        if (c.isValid()) e->setText(QString::number(c.red() | (c.green() << 8) | (c.blue() << 16)));
    }
};

// ---- the controls of the pages that show no setting: buttons, pickers, paths ----

QString u8(const char* text) { return QString::fromUtf8(text); }

// A button at the bottom of the page (or group or tab), unless the window has one.
void button(QWidget& window, QWidget* page, const char* name, const char* caption, const char* hint = nullptr) {
    if (!page || window.findChild<QWidget*>(QString::fromLatin1(name))) return;
    auto* b = new QPushButton(u8(caption), page);
    b->setObjectName(QString::fromLatin1(name));
    if (hint) b->setToolTip(u8(hint));
    pageButtonRow(page)->addWidget(b);
}

// A captioned field of the page, unless the window has one by that name (w is then
// dropped).
void field(QWidget& window, QWidget* page, const char* name, const char* caption, QWidget* w) {
    if (window.findChild<QWidget*>(QString::fromLatin1(name))) {
        delete w;
        return;
    }
    w->setObjectName(QString::fromLatin1(name));
    pageForm(page)->addRow(u8(caption), w);
}

// The colours a picker offers: the sixteen standard colours and the four extended ones.
void fillColours(QComboBox* box) {
    static const struct {
        const char* name;
        QColor colour;
    } colours[] = {{"Black", QColor(0, 0, 0)},          {"Maroon", QColor(128, 0, 0)},
                   {"Green", QColor(0, 128, 0)},        {"Olive", QColor(128, 128, 0)},
                   {"Navy", QColor(0, 0, 128)},         {"Purple", QColor(128, 0, 128)},
                   {"Teal", QColor(0, 128, 128)},       {"Gray", QColor(128, 128, 128)},
                   {"Silver", QColor(192, 192, 192)},   {"Red", QColor(255, 0, 0)},
                   {"Lime", QColor(0, 255, 0)},         {"Yellow", QColor(255, 255, 0)},
                   {"Blue", QColor(0, 0, 255)},         {"Fuchsia", QColor(255, 0, 255)},
                   {"Aqua", QColor(0, 255, 255)},       {"White", QColor(255, 255, 255)},
                   {"Money Green", QColor(192, 220, 192)}, {"Sky Blue", QColor(166, 202, 240)},
                   {"Cream", QColor(255, 251, 240)},    {"Medium Gray", QColor(160, 160, 164)}};
    for (const auto& c : colours) {
        QPixmap swatch(12, 12);
        swatch.fill(c.colour);
        box->addItem(QIcon(swatch), u8(c.name), c.colour);
    }
    box->setCurrentIndex(-1);
}

QLineEdit* numberEdit(QWidget* parent, int top, int length) {
    auto* e = new QLineEdit(parent);
    e->setValidator(new QIntValidator(0, top, e));
    e->setMaxLength(length);
    return e;
}

void buildPageControls(QWidget& window) {
    auto page = [&window](const char* name) { return window.findChild<QWidget*>(QString::fromLatin1(name)); };

    if (QWidget* qr = page("cardQrCode")) button(window, qr, "ButtonTestQr", "Test");
    if (QWidget* api = page("gbAuthSrv")) {
        field(window, api, "EditCertPath", "Cesta k certifikátu", new QLineEdit(api));
        button(window, api, "ButtonCert", "...");
        button(window, api, "ButtonLoadCertif", "Načítaj", "Načítanie certifikátu zo súboru");
    }
    if (QWidget* display = page("tsDisplay")) {
        button(window, display, "ButtonDspTest", "Test");
        button(window, display, "ButtonDspClear", "Clear DSP");
        button(window, display, "ButtonRestart", "Restart DSP");
        button(window, display, "ButtonSetBaud", "Set Baud Rate");
        button(window, display, "ButtonSetCP", "Set  CP1250");
        button(window, display, "ButtonSetBright", "Set Brightness");
    }
    if (QWidget* text = page("tsText")) button(window, text, "ButtonSetLines", "Set");
    if (QWidget* colour = page("tsColor")) {
        for (const char* name : {"ColorBoxText", "ColorBoxBkg"}) {
            auto* box = new QComboBox(colour);
            fillColours(box);
            field(window, colour, name, name == std::string_view("ColorBoxText") ? "Text color" : "BKG color", box);
        }
        field(window, colour, "EditColorText", "Text", numberEdit(colour, 16777215, 8));
        field(window, colour, "EditColorBkg", "BKG", numberEdit(colour, 16777215, 8));
        button(window, colour, "ButtonColor", "Show - Set Color");
    }
    if (QWidget* pictures = page("tsPicture")) {
        auto* choice = new QComboBox(pictures);
        for (int i = 1; i <= 10; ++i) choice->addItem(QStringLiteral("%1. Picture").arg(i));
        choice->addItems({QStringLiteral("Logo Head "), QStringLiteral("Logo Start"), QStringLiteral("File")});
        field(window, pictures, "cbbPicture", "Picture", choice);
        auto* file = new QLineEdit(pictures);
        file->setMaxLength(150);
        field(window, pictures, "EditPicture", "File", file);
        button(window, pictures, "ButtonGetPicture", "...");
        button(window, pictures, "ButtonSavePicture", "Upload picture");
        button(window, pictures, "ButtonShowPicture", "Show");
        button(window, pictures, "ButtonSetPicture", "Set");
    }
    if (QWidget* screen = page("tsFormDisplay")) {
        field(window, screen, "ComboBoxDisplay", "Select the active display", new QComboBox(screen));
        button(window, screen, "ButtonDspFormTest", "Test");
    }
}

}  // namespace

QStringList monitorItems(const std::vector<QSize>& screens) {
    QStringList items;
    for (size_t i = 0; i < screens.size(); ++i)
        items << QStringLiteral("%1 - %2 x %3").arg(i).arg(screens[i].width()).arg(screens[i].height());
    return items;
}

void bindQrPages(SettingsWindow& window, QrPageServices services) {
    buildPageControls(window);
    new SettingsMailAndFirmware(window, {services.programFolder, services.files, services.makeEmail, services.firmware});
    auto p = std::make_shared<Pages>(Pages{window, std::move(services)});
    if (!p->s.qrPort) return;
    ::qr::QrPort& m = *p->s.qrPort;

    // The customer display page. The raw commands go to PD500 PORT as last loaded or
    // saved; the test to the port chosen on the page.
    p->onClick("ButtonDspTest", [p, &m] {
        auto* port = p->find<QComboBox>("ComboBoxDspPort");
        m.testDisplay(port ? port->currentText().toStdString() : std::string());
    });
    p->onClick("ButtonDspClear", [&m] { m.clearDisplay(); });
    p->onClick("ButtonRestart", [&m] { m.restartDisplay(); });
    p->onClick("ButtonSetBaud", [p, &m] {
        m.changeDisplayBaudrate(p->comboNumber("ComboBoxDspBaud"), p->comboNumber("ComboBoxDspBaudNew"));
    });
    p->onClick("ButtonSetCP", [&m] { m.setDisplayCodePage(); });
    p->onClick("ButtonSetBright", [p, &m] {
        const int level = p->index("ComboBoxBrightness");
        if (level < 0) return;
        m.setDisplayBrightness(level);
    });
    p->onClick("ButtonSetLines", [p] { p->setTexts(); });
    p->onClick("ButtonColor", [p] { p->storeColours(); });
    p->onClick("ButtonShowPicture", [p, &m] { m.showDisplayPicture(p->index("cbbPicture") + 1); });
    p->onClick("ButtonGetPicture", [p] { p->choosePicture(); });
    p->onClick("ButtonSavePicture",
               [p, &m] { m.uploadDisplayPicture(p->index("cbbPicture") + 1, p->ansi("EditPicture")); });
    p->onClick("ButtonSetPicture", [p] { p->setPlayback(); });
    p->onClick("ButtonDspFormTest", [p] { p->testPayment(); });
    if (auto* c = p->find<QComboBox>("ComboBoxColor"))
        QObject::connect(c, &QComboBox::currentIndexChanged, &window, [p] { p->showColours(); });
    if (auto* c = p->find<QComboBox>("ColorBoxText"))
        QObject::connect(c, &QComboBox::currentIndexChanged, &window,
                         [p] { p->colourChosen("ColorBoxText", "EditColorText"); });
    if (auto* c = p->find<QComboBox>("ColorBoxBkg"))
        QObject::connect(c, &QComboBox::currentIndexChanged, &window,
                         [p] { p->colourChosen("ColorBoxBkg", "EditColorBkg"); });
    if (auto* c = p->find<QComboBox>("ComboBoxDisplay"))
        QObject::connect(c, &QComboBox::currentIndexChanged, &window, [p](int i) {
            if (auto* box = p->find<QSpinBox>("NumberBoxDisplay")) box->setValue(i);
        });
    if (auto* tabs = p->find<QTabWidget>("pgcQr"))
        QObject::connect(tabs, &QTabWidget::currentChanged, &window, [p, tabs](int) {
            if (tabs->currentWidget() && tabs->currentWidget()->objectName() == QLatin1String("tsFormDisplay"))
                p->fillMonitors();
        });

    // The QR payment page.
    p->onClick("ButtonTestQr", [p] { p->testPayment(); });
    p->onClick("ButtonCert", [p] { p->chooseAuthData(); });
    p->onClick("ButtonLoadCertif", [p] { p->loadCertificate(); });
}

}  // namespace orvik::zk7300::gui
