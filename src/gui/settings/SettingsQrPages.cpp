/*
 * Connects the controls of the customer display page and the QR payment page to the QR port.
 * bindQrPages builds one Pages object from both forms and the services, and the handlers share it;
 * they read the controls when they run, so unsaved edits count. Colours and playback are stored
 * through QrSettingsLocator::update and then sent from the settings it hands back, while the texts
 * go out in a changed copy and leave memory alone. A colour picker writes only to its edit, and
 * the colour button stores and sends what the edits hold.
 */
#include "gui/settings/SettingsQrPages.h"

#include "gui/qr/QrWindowTexts.h"

#include "config/Configuration.h"
#include "foundation/Files.h"
#include "gui/common/Dialogs.h"
#include "gui/settings/SettingsMailAndFirmware.h"
#include "gui/settings/SettingsDisplayPage.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsQrCodePage.h"
#include "gui/settings/SettingsWindow.h"
#include "gui/common/TextBridge.h"
#include "model/ModelPort.h"
#include "qr/ClientCertificate.h"
#include "qr/QrConstants.h"
#include "qr/QrSettings.h"
#include "qr/QrPort.h"
#include "ui_SettingsDisplayPage.h"
#include "ui_SettingsQrCodePage.h"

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

// The two pages' forms and the services the handlers share.
struct Pages {
    SettingsWindow& w;
    QrPageServices s;
    Ui::SettingsQrCodePage& pay;
    Ui::SettingsDisplayPage& dsp;

    static std::string ansi(const QLineEdit* e) { return toAnsi(e->text()); }
    // Text that is no 32-bit integer, an empty edit included, reads as 0.
    static int number(const QLineEdit* e) { return e->text().toInt(); }
    std::optional<QString> choose(const QString& title, const QString& folder, const QString& filter) const {
        return chooseFile(s.files, &w, title, folder, filter);
    }

    // ---- the customer display page ----
    void setTexts() const {
        // Starting from the stored display settings keeps the fields not set below, such as the
        // colours. Only this copy changes, so the next call starts from the stored texts again.
        qr::Pd500Settings copy = qr::QrSettingsLocator::get()->pd500;
        copy.head = ansi(dsp.EditDspHead);
        copy.foot = ansi(dsp.EditDspFooter);
        copy.celkom = ansi(dsp.EditCelkom);
        copy.line1 = ansi(dsp.EditBodyLine1);
        copy.line2 = ansi(dsp.EditBodyLine2);
        copy.footScroll = dsp.CheckBoxScroll->isChecked();
        s.qrPort->setDisplayTexts(copy);
    }
    // The text and background colour of a part (0 header, 1 body, 2 footer).
    static std::pair<int32_t*, int32_t*> colours(qr::Pd500Settings& p, int part) {
        switch (part) {
            case 0: return {&p.ctHead, &p.cbHead};
            case 1: return {&p.ctBody, &p.cbBody};
            case 2: return {&p.ctFoot, &p.cbFoot};
            // Index -1, a list with nothing chosen, ends here too, so callers check before they
            // dereference. The pointers of the other cases aim into p and are good only while p
            // lives.
            default: return {nullptr, nullptr};
        }
    }
    void showColours() const {
        qr::Pd500Settings p = qr::QrSettingsLocator::get()->pd500;
        auto [text, background] = colours(p, dsp.ComboBoxColor->currentIndex());
        if (!text) return;
        setColourBox(dsp.ColorBoxText, *text);
        setColourBox(dsp.ColorBoxBkg, *background);
        dsp.EditColorText->setText(QString::number(*text));
        dsp.EditColorBkg->setText(QString::number(*background));
    }
    void storeColours() const {
        const int part = dsp.ComboBoxColor->currentIndex();
        if (part < 0 || part > 2) return;  // no part chosen: nothing stored, nothing sent
        const int32_t text = number(dsp.EditColorText), background = number(dsp.EditColorBkg);
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            // The range check above is what keeps t and b from being null.
            auto [t, b] = colours(q.pd500, part);
            *t = text;
            *b = background;
        });
        s.qrPort->setDisplayColours(settings->pd500);
    }
    void setPlayback() const {
        int32_t picts = 0;
        QListWidget* list = dsp.CheckListBoxPict;
        // Row i becomes bit i of the mask, for the first ten rows at most: rows 0 and 3 ticked
        // give 1 + 8 = 9.
        for (int i = 0; i < 10 && i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked) picts |= 1 << i;
        const int32_t standby = number(dsp.EditTimeStandby), interval = number(dsp.EditTimeRotation);
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            q.pd500.timeStandby = standby;
            q.pd500.timeInterval = interval;
            q.pd500.picts = picts;
        });
        s.qrPort->setDisplayPlayback(settings->pd500);
    }
    void fillMonitors() const {
        QComboBox* list = dsp.ComboBoxDisplay;
        std::vector<QSize> sizes;
        if (s.screens) {
            sizes = s.screens();
        } else {
            for (QScreen* screen : QGuiApplication::screens()) sizes.push_back(screen->size());
        }
        QSignalBlocker quiet(list);  // the list's own fill is no choice of the user
        list->clear();
        list->addItems(monitorItems(sizes));
        // The number box still holds the chosen monitor only because the list's signals are
        // blocked: clear() would otherwise send -1 to it, and the first added entry 0, through the
        // handler connected in bindQrPages.
        const int active = dsp.NumberBoxDisplay->value();
        // A monitor that is gone falls back to entry 0: with two monitors, 3 selects 0 and 1 stays
        // 1. The number box keeps its value, as the blocked list reports nothing.
        list->setCurrentIndex(active >= static_cast<int>(sizes.size()) || active < 0 ? 0 : active);
    }
    void choosePicture() const {
        const QString current = dsp.EditPicture->text();
        const QString title = QStringLiteral("Nalistujte súbor s obrázkom.");
        const QString folder = current.isEmpty() ? QString::fromStdString(s.programFolder)
                                          : QString::fromStdString(fs::path(current.toStdString()).parent_path().string());
        const QString filter = tr8("fileTypeBmp", "BMP pictures") + QStringLiteral(" (*.bmp)");
        if (auto file = choose(title, folder, filter)) dsp.EditPicture->setText(*file);
    }

    // ---- the QR payment page ----
    void testPayment() const {
        const int32_t left = dsp.NumberBoxLeft->value(), top = dsp.NumberBoxTop->value(),
                      width = dsp.NumberBoxWidth->value(), height = dsp.NumberBoxHeigh->value(),
                      screen = dsp.NumberBoxDisplay->value();
        // Stored before the port is called, because showTestPayment is given no geometry of its
        // own. The numbers come from the display page even when the test starts from the payment
        // page.
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            q.screenLeft = left;
            q.screenTop = top;
            q.screenWidth = width;
            q.screenHeight = height;
            q.screenIndex = screen;
        });
        qr::BankAccount bank;
        bank.iban = ansi(pay.EditBankIban);
        bank.name = ansi(pay.EditBankOwner);
        bank.msg = ansi(pay.EditBankMsg);
        bank.vs = ansi(pay.EditBankVs);
        bank.ss = ansi(pay.EditBankSs);
        bank.ks = ansi(pay.EditBankKs);
        // The link version chosen on the page; the stored one when none is chosen.
        const int version = pay.ComboBoxPayMe->currentIndex();
        bank.payVer = version >= 0 ? version : settings->payment.linkVersion;
        // The amount is fixed at 0.50, and celkom is the stored text, not the one now in
        // EditCelkom. A false return is shown as a warning; the geometry stays stored even then.
        if (!s.qrPort->showTestPayment(bank, 0.50, settings->pd500.celkom))
            Dialogs::get().warning(QStringLiteral("QR"), QString::fromUtf8(kQrPaymentRunningText));
    }
    void chooseAuthData() const {
        const QString title = QStringLiteral("Vyberte súbor s autentifikačnými údajmi.");
        const QString folder = QString::fromStdString(s.qrPort->certFolder());
        const QString filter = QStringLiteral("XML Files (*.xml)");
        auto file = choose(title, folder, filter);
        if (!file) return;
        pay.EditCertPath->setText(*file);
        using Outcome = qr::AuthDataReplacement::Outcome;
        // The password is the one now on the page; this handler only passes it on, and
        // loadCertificate stores it after a good import.
        const qr::AuthDataReplacement r = s.qrPort->replaceClientAuthData(file->toStdString(), ansi(pay.EditPassword));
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
        // Read once, so that the password stored below is the very one the import accepted, even
        // if the edit changes while the message is open.
        const std::string password = ansi(pay.EditPassword);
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
    static void setColourBox(QComboBox* box, int32_t value) {
        // The stored number has red in its lowest byte, then green, then blue: 255 is pure red and
        // 16711680 pure blue. Higher bits are ignored.
        const QColor colour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
        // A colour missing from the list is added under its hex name, and the next search finds
        // that entry, so it is not added twice.
        int at = box->findData(colour);
        if (at < 0) {
            box->addItem(colour.name(), colour);
            at = box->count() - 1;
        }
        // Without the block, selecting the entry would run colourChosen and write the edit as if
        // the user had picked a colour.
        QSignalBlocker quiet(box);
        box->setCurrentIndex(at);
    }
    static void colourChosen(const QComboBox* box, QLineEdit* edit) {
        const QColor c = box->currentData().value<QColor>();
        // The reverse of setColourBox: red 255, green 128 and blue 0 give 255 + 32768 = 33023.
        // With nothing selected the colour is invalid and the edit keeps its text.
        if (c.isValid()) edit->setText(QString::number(c.red() | (c.green() << 8) | (c.blue() << 16)));
    }
};

}  // namespace

// The count starts at 0, so the number shown, the entry's index and the value put in
// NumberBoxDisplay agree.
QStringList monitorItems(const std::vector<QSize>& screens) {
    QStringList items;
    for (size_t i = 0; i < screens.size(); ++i)
        items << QStringLiteral("%1 - %2 x %3").arg(i).arg(screens[i].width()).arg(screens[i].height());
    return items;
}

void bindQrPages(SettingsWindow& window, QrPageServices services) {
    // Set up before the services are moved into Pages and before the port check, so that the mail
    // test and the firmware update are there without a QR port too.
    new SettingsMailAndFirmware(window, {services.programFolder, services.files, services.makeEmail, services.firmware});
    auto p = std::make_shared<Pages>(Pages{window, std::move(services), window.qrCodePage().form(),
                                           window.displayPage().form()});
    if (!p->s.qrPort) return;
    ::qr::QrPort& m = *p->s.qrPort;
    const Ui::SettingsDisplayPage& d = p->dsp;
    // The window is the connection's context, so the handlers end with it; the lambdas that hold p
    // keep Pages alive until then, and the port, held by reference, has to live as long.
    auto onClick = [&window](QAbstractButton* b, std::function<void()> handler) {
        QObject::connect(b, &QAbstractButton::clicked, &window, std::move(handler));
    };

    // The customer display page. The raw commands go to PD500 PORT as last loaded or
    // saved; the test to the port chosen on the page.
    onClick(d.ButtonDspTest, [p, &m] { m.testDisplay(p->dsp.ComboBoxDspPort->currentText().toStdString()); });
    onClick(d.ButtonDspClear, [&m] { m.clearDisplay(); });
    onClick(d.ButtonRestart, [&m] { m.restartDisplay(); });
    onClick(d.ButtonSetBaud, [p, &m] {
        m.changeDisplayBaudrate(p->dsp.ComboBoxDspBaud->currentText().toInt(),
                                p->dsp.ComboBoxDspBaudNew->currentText().toInt());
    });
    onClick(d.ButtonSetCP, [&m] { m.setDisplayCodePage(); });
    onClick(d.ButtonSetBright, [p, &m] {
        const int level = p->dsp.ComboBoxBrightness->currentIndex();
        if (level < 0) return;
        m.setDisplayBrightness(level);
    });
    onClick(d.ButtonSetLines, [p] { p->setTexts(); });
    onClick(d.ButtonColor, [p] { p->storeColours(); });
    // The port counts pictures from 1 and the list from 0: the third entry, index 2, is picture 3.
    // The upload below counts the same way.
    onClick(d.ButtonShowPicture, [p, &m] { m.showDisplayPicture(p->dsp.cbbPicture->currentIndex() + 1); });
    onClick(d.ButtonGetPicture, [p] { p->choosePicture(); });
    onClick(d.ButtonSavePicture, [p, &m] {
        m.uploadDisplayPicture(p->dsp.cbbPicture->currentIndex() + 1, Pages::ansi(p->dsp.EditPicture));
    });
    onClick(d.ButtonSetPicture, [p] { p->setPlayback(); });
    onClick(d.ButtonDspFormTest, [p] { p->testPayment(); });
    QObject::connect(d.ComboBoxColor, &QComboBox::currentIndexChanged, &window, [p] { p->showColours(); });
    QObject::connect(d.ColorBoxText, &QComboBox::currentIndexChanged, &window,
                     [p] { Pages::colourChosen(p->dsp.ColorBoxText, p->dsp.EditColorText); });
    QObject::connect(d.ColorBoxBkg, &QComboBox::currentIndexChanged, &window,
                     [p] { Pages::colourChosen(p->dsp.ColorBoxBkg, p->dsp.EditColorBkg); });
    // The number box is what testPayment reads, so a choice in the list counts only through this
    // copy.
    QObject::connect(d.ComboBoxDisplay, &QComboBox::currentIndexChanged, &window,
                     [p](int i) { p->dsp.NumberBoxDisplay->setValue(i); });
    // The monitors are counted again each time the tab comes into view.
    QObject::connect(&window.displayPage(), &SettingsDisplayPage::windowTabShown, &window, [p] { p->fillMonitors(); });

    // The QR payment page.
    onClick(p->pay.ButtonTestQr, [p] { p->testPayment(); });
    onClick(p->pay.ButtonCert, [p] { p->chooseAuthData(); });
    onClick(p->pay.ButtonLoadCertif, [p] { p->loadCertificate(); });
}

}  // namespace orvik::zk7300::gui
