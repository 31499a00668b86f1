/*
 * Gives the settings window's display, QR payment, mail and firmware buttons their work.
 * bindQrPages looks the controls up by name and connects them to handlers that share one Pages
 * object. A handler reads the controls as they stand, including entries not yet saved, and passes
 * them to the QR module, the mail test or the firmware update. Some handlers also write to the
 * stored settings through the locator, while others work on a copy. The module and the window must
 * both outlive the connections.
 */
#include "gui/SettingsQrPages.h"

#include "config/Configuration.h"
#include "foundation/Files.h"
#include "gui/Dialogs.h"
#include "gui/SettingsWindow.h"
#include "gui/TextBridge.h"
#include "model/ModelPort.h"
#include "qr/ClientCertificate.h"
#include "qr/QrConstants.h"
#include "qr/QrSettings.h"
#include "qr/TDMQ.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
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
    // Only a reference: the shared Pages does not keep the window alive. The connections name the
    // window as their context object, so they end when it is destroyed.
    SettingsWindow& w;
    QrPageServices s;

    template <typename T>
    T* find(const char* name) const {
        // The result can be null, and the readers below then give a neutral value: empty text, 0,
        // false, or -1 for an index.
        return w.control<T>(name);
    }
    QString text(const char* name) const {
        auto* e = find<QLineEdit>(name);
        return e ? e->text() : QString();
    }
    std::string ansi(const char* name) const { return toAnsi(text(name)); }
    // Text that is not a whole number gives 0: an empty field and "12a" both read as 0.
    int number(const char* name) const { return text(name).toInt(); }
    // -1 stands both for a missing combo box and for one with nothing selected, so callers need a
    // single test.
    int index(const char* name) const {
        auto* c = find<QComboBox>(name);
        return c ? c->currentIndex() : -1;
    }
    // Reads the number shown in the entry, not its position: an entry "9600" gives 9600 wherever
    // it stands in the list.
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
    // A chooseFile service, when given, takes the place of the Qt dialog. Without it a cancelled
    // dialog, which returns an empty name, becomes nullopt, so callers can leave their fields
    // alone.
    std::optional<QString> choose(const PageFileChoice& choice) const {
        if (s.chooseFile) return s.chooseFile(choice);
        QString file = QFileDialog::getOpenFileName(&w, choice.title, choice.folder, choice.filter);
        if (file.isEmpty()) return std::nullopt;
        return file;
    }
    // A button missing from the form is passed over silently.
    void onClick(const char* name, std::function<void()> handler) const {
        if (auto* b = find<QAbstractButton>(name)) QObject::connect(b, &QAbstractButton::clicked, &w, std::move(handler));
    }

    // ---- the customer display page ----
    void setTexts() const {
        // Starts from the stored settings, so the fields that this page part does not show keep
        // their values. The locator is not updated here, unlike in storeColours and setPlayback.
        qr::Pd500Settings copy = qr::QrSettingsLocator::get()->pd500;
        copy.head = ansi("EditDspHead");
        copy.foot = ansi("EditDspFooter");
        copy.celkom = ansi("EditCelkom");
        copy.line1 = ansi("EditBodyLine1");
        copy.line2 = ansi("EditBodyLine2");
        copy.footScroll = checked("CheckBoxScroll");
        s.module->pd500.setTexts(copy);
    }
    // The text and background colour of a part (0 header, 1 body, 2 footer).
    static std::pair<int32_t*, int32_t*> colours(qr::Pd500Settings& p, int part) {
        // The pointers lead into the settings passed in, so the same choice serves showColours,
        // which reads from a copy, and storeColours, which writes into the settings being updated.
        // An unknown part gives a pair of nulls that must not be dereferenced.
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
        // With no part selected the index is -1, colours() gives nulls, and the page stays as it
        // is.
        if (!text) return;
        setColourBox("ColorBoxText", *text);
        setColourBox("ColorBoxBkg", *background);
        if (auto* e = find<QLineEdit>("EditColorText")) e->setText(QString::number(*text));
        if (auto* e = find<QLineEdit>("EditColorBkg")) e->setText(QString::number(*background));
    }
    void storeColours() const {
        const int part = index("ComboBoxColor");
        // Checked before the update, because the function inside it dereferences the pointers from
        // colours() without a test.
        if (part < 0 || part > 2) return;  // no part chosen: nothing stored, nothing sent
        const int32_t text = number("EditColorText"), background = number("EditColorBkg");
        auto settings = qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            auto [t, b] = colours(q.pd500, part);
            *t = text;
            *b = background;
        });
        // Sends the settings that the update returned, so the display gets the same colours that
        // were just stored.
        s.module->pd500.setColors(settings->pd500);
    }
    // Packs the ticked pictures into a bit mask, row 0 in the lowest bit: rows 0 and 2 ticked give
    // 1 + 4 = 5. Rows from the eleventh on are ignored, and without the list the mask is 0.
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
        s.module->pd500.setPlayback(settings->pd500);
    }
    // Rebuilds the monitor list from the screens service or, without one, from the screens Qt
    // reports, then selects the monitor whose number stands in NumberBoxDisplay.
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
        // A number beyond the connected monitors selects the first one: with two monitors a 3
        // shows entry 0. As signals are blocked, NumberBoxDisplay still keeps its 3.
        list->setCurrentIndex(active >= static_cast<int>(sizes.size()) || active < 0 ? 0 : active);
    }
    void choosePicture() const {
        const QString current = text("EditPicture");
        PageFileChoice choice;
        choice.title = QStringLiteral("Nalistujte súbor s obrázkom.");
        // The dialog opens in the folder of the picture already named, or in the program folder
        // when none is.
        choice.folder = current.isEmpty() ? QString::fromStdString(s.programFolder)
                                          : QString::fromStdString(fs::path(current.toStdString()).parent_path().string());
        choice.filter = QStringLiteral("BMP Files (*.bmp)");
        if (auto file = choose(choice))
            if (auto* e = find<QLineEdit>("EditPicture")) e->setText(*file);
    }

    // ---- the QR payment page ----
    void testPayment() const {
        const int32_t left = spin("NumberBoxLeft"), top = spin("NumberBoxTop"), width = spin("NumberBoxWidth"),
                      height = spin("NumberBoxHeigh"), screen = spin("NumberBoxDisplay");
        // The values are read from the controls beforehand, so the update itself only assigns. Its
        // result also supplies the stored link version and the caption of the total used below.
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
        // Index 0 is a real choice, so the test is for 0 or more; just -1 falls back to the stored
        // version.
        bank.payVer = version >= 0 ? version : settings->payment.linkVersion;
        const std::string link = s.module->buildPaymeLink(bank.vs, 0.50, bank, false);
        s.module->startDisplayFormTimer();
        s.module->showQrCode(link, 0.50, settings->pd500.celkom, "", 3000, true);
    }
    void chooseAuthData() const {
        PageFileChoice choice;
        choice.title = QStringLiteral("Vyberte súbor s autentifikačnými údajmi.");
        choice.folder = QString::fromStdString(s.module->certFolder());
        choice.filter = QStringLiteral("XML Files (*.xml)");
        auto file = choose(choice);
        if (!file) return;
        // The path is shown before the file is tried, so it stays in the field whatever the
        // outcome.
        if (auto* e = find<QLineEdit>("EditCertPath")) e->setText(*file);
        using Outcome = qr::AuthDataReplacement::Outcome;
        // The password typed on the page is the one tried on the chosen file. The three outcomes
        // are reported separately, because the user has to act differently on each: load the
        // certificate, correct the password or file, or look into the failed write.
        const qr::AuthDataReplacement r =
            s.module->certificate().replaceClientAuthData(file->toStdString(), ansi("EditPassword"));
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
        std::error_code ec;
        // The existence test comes first and cuts the load short when there is no file. With the
        // error code it reports a file system error as false instead of throwing.
        const bool loaded = fs::exists(s.module->certificate().clientAuthDataPath(), ec) &&
                            s.module->loadCertificate(password, true);
        if (!loaded) {
            Dialogs::get().warning(kCertificateCaption, QStringLiteral("Klientský certifikát nenačítaný."));
            return;
        }
        Dialogs::get().information(kCertificateCaption, QStringLiteral("Klientský certifikát načítaný."));
        // The password is stored only after the certificate was loaded with it, so a mistyped one
        // does not replace the stored one.
        qr::QrSettingsLocator::update([&](qr::QrSettings& q) {
            q.authServer.password = password;
            q.authServer.unmarkedPassword.reset();
        });
    }

    // ---- the mail test and the firmware update ----
    void testMail() const {
        // Works on a copy: the test uses what is typed on the page, fields without a control keep
        // their stored values, and the settings in use stay unchanged.
        EmailSettings copy = ConfigLocator::get()->email;
        copy.host = ansi("editMailHost");
        copy.port = static_cast<uint32_t>(number("editMailPort"));
        copy.user = ansi("editMailUser");
        copy.pass = ansi("editMailPass");
        copy.timeout = static_cast<uint32_t>(number("editMailTime"));
        copy.fromAddress = ansi("editMailFrom");
        copy.externClient = checked("swUseExtern");
        copy.SSL = checked("swUseSSL");
        copy.auth = checked("swUseAuth");
        copy.sslType = index("ComboBoxSslType");
        copy.authType = index("ComboBoxAuthType");
        testMailServer(copy, s.makeEmail);
    }
    void chooseFirmware() const {
        PageFileChoice choice;
        choice.title = QStringLiteral("Vyberte súbor s firmware CHDU7300.");
        choice.folder = QString::fromStdString((fs::path(s.programFolder) / kFirmwareFolder).string());
        choice.filter = QStringLiteral("CHDU7300 firmware (*.orfw)");
        if (auto file = choose(choice))
            if (auto* e = find<QLineEdit>("LabeledEditFlash")) e->setText(*file);
    }
    void updateFirmware() const {
        // The port and the speed come from the configuration in use, not from what is typed on the
        // settings page; only the firmware file is read from the page.
        auto config = ConfigLocator::get();
        FirmwareUpdateRequest request;
        request.programFolder = s.programFolder;
        request.comPort = config->comPort;
        request.baud = config->baud;
        request.firmwareFile = text("LabeledEditFlash").toStdString();
        FirmwareUpdatePorts ports = s.firmware;
        bll::ModelPort* model = w.model();
        // Operations supplied from outside win, and just the missing ones are built on the
        // window's model. The model can be null: preparing then reports 16 and disconnecting does
        // nothing.
        if (!ports.prepareChdu) ports.prepareChdu = [model] { return model ? model->prepareChdu() : 16; };
        if (!ports.disconnectPrinter)
            ports.disconnectPrinter = [model] {
                if (model) model->disconnectPrinter();
            };
        runFirmwareUpdate(request, ports);
    }

    // Colour pickers are combo boxes whose items carry their QColor.
    void setColourBox(const char* name, int32_t value) const {
        auto* box = find<QComboBox>(name);
        if (!box) return;
        // The number holds red in the lowest byte, green in the next and blue above it, so 255 is
        // pure red and 16711680 pure blue. colourChosen packs it the same way; change both
        // together.
        const QColor colour(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
        int at = box->findData(colour);
        // A colour the list does not offer is added as a new item named by its code, so a stored
        // custom colour can still be shown as selected.
        if (at < 0) {
            box->addItem(colour.name(), colour);
            at = box->count() - 1;
        }
        // Without the block, selecting the item would run colourChosen and write the number field
        // from here.
        QSignalBlocker quiet(box);
        box->setCurrentIndex(at);
    }
    void colourChosen(const char* box, const char* edit) const {
        auto* b = find<QComboBox>(box);
        auto* e = find<QLineEdit>(edit);
        if (!b || !e) return;
        // An entry whose data gives no valid colour leaves the number as it was. Red 10, green 20,
        // blue 30 become 10 + 5120 + 1966080 = 1971210.
        const QColor c = b->currentData().value<QColor>();
        if (c.isValid()) e->setText(QString::number(c.red() | (c.green() << 8) | (c.blue() << 16)));
    }
};

}  // namespace

// Numbers the entries from 0, for example "0 - 1920 x 1080", so the number shown equals the
// entry's index, which is what goes into NumberBoxDisplay.
QStringList monitorItems(const std::vector<QSize>& screens) {
    QStringList items;
    for (size_t i = 0; i < screens.size(); ++i)
        items << QStringLiteral("%1 - %2 x %3").arg(i).arg(screens[i].width()).arg(screens[i].height());
    return items;
}

void bindQrPages(SettingsWindow& window, QrPageServices services) {
    auto p = std::make_shared<Pages>(Pages{window, std::move(services)});
    // Without the module nothing is connected, not even the mail and firmware buttons. The
    // handlers rely on this and use the module without a test.
    if (!p->s.module) return;
    qr::TDMQ& m = *p->s.module;

    // The customer display page. The raw commands go to PD500 PORT as last loaded or
    // saved; the test to the port chosen on the page.
    p->onClick("ButtonDspTest", [p, &m] {
        auto* port = p->find<QComboBox>("ComboBoxDspPort");
        m.testDisplay(port ? port->currentText().toStdString() : std::string());
    });
    p->onClick("ButtonDspClear", [&m] { m.sendDisplayCommand(std::string(qr::dspCmdClear), true); });
    p->onClick("ButtonRestart", [&m] { m.sendDisplayCommand(std::string(qr::dspCmdRestart), true); });
    p->onClick("ButtonSetBaud",
               [p, &m] { m.pd500.setBaudrate(p->comboNumber("ComboBoxDspBaud"), p->comboNumber("ComboBoxDspBaudNew")); });
    p->onClick("ButtonSetCP", [&m] {
        m.sendDisplayCommand(std::string(qr::dspCmdCodePage), false);
        m.pd500.setCharsetAndCodepage(1250, "Czech");
    });
    p->onClick("ButtonSetBright", [p, &m] {
        const int level = p->index("ComboBoxBrightness");
        // The level travels as one raw byte counted from 1: the first entry, index 0, sends byte
        // 1, not the character "1". With nothing selected no command is sent.
        if (level < 0) return;
        m.sendDisplayCommand(std::string(qr::dspCmdBrightness) + static_cast<char>(level + 1), true);
    });
    p->onClick("ButtonSetLines", [p] { p->setTexts(); });
    p->onClick("ButtonColor", [p] { p->storeColours(); });
    // Pictures are counted from 1 and list entries from 0, so the first entry asks for picture 1.
    // The upload below counts the same way.
    p->onClick("ButtonShowPicture", [p, &m] { m.pd500.showPicture(p->index("cbbPicture") + 1, false); });
    p->onClick("ButtonGetPicture", [p] { p->choosePicture(); });
    p->onClick("ButtonSavePicture",
               [p, &m] { m.pd500.uploadPicture(p->index("cbbPicture") + 1, p->ansi("EditPicture")); });
    p->onClick("ButtonSetPicture", [p] { p->setPlayback(); });
    p->onClick("ButtonDspFormTest", [p] { p->testPayment(); });
    if (auto* c = p->find<QComboBox>("ComboBoxColor"))
        QObject::connect(c, &QComboBox::currentIndexChanged, &window, [p] { p->showColours(); });
    // A pick in a colour list only rewrites the number field beside it. That field is what
    // storeColours reads when ButtonColor is clicked.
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
    // The monitors are listed anew whenever the user turns to this tab, so one plugged in
    // meanwhile appears. The tab is known by its object name, so reordering the tabs does no harm.
    if (auto* tabs = p->find<QTabWidget>("pgcQr"))
        QObject::connect(tabs, &QTabWidget::currentChanged, &window, [p, tabs](int) {
            if (tabs->currentWidget() && tabs->currentWidget()->objectName() == QLatin1String("tsFormDisplay"))
                p->fillMonitors();
        });

    // The QR payment page.
    p->onClick("ButtonTestQr", [p] { p->testPayment(); });
    p->onClick("ButtonCert", [p] { p->chooseAuthData(); });
    p->onClick("ButtonLoadCertif", [p] { p->loadCertificate(); });

    // The mail test and the firmware update.
    p->onClick("BitBtnTestEmail", [p] { p->testMail(); });
    if (auto* ssl = p->find<QComboBox>("ComboBoxSslType"))
        ssl->setToolTip(QStringLiteral("Každá voľba znamená TLS 1.2 alebo novšie s overeným serverom."));
    p->onClick("ButtonFlashFile", [p] { p->chooseFirmware(); });
    p->onClick("ButtonFlashFirmware", [p] { p->updateFirmware(); });
}

}  // namespace orvik::zk7300::gui
