/*
 * Reads a pair of authentication and identity XML files, checks them with the certificate
 * password, and either shows their content or writes it into the CHDU. Both buttons go through
 * `readAuthFiles`, which reports its own errors and returns null, so the callers only have to
 * release the focus. The write runs as a device job; its result comes back through a shared flag
 * to `importWritten`, which saves the settings, tells the user to restart and ends the program.
 * The free functions turn the loaded data into the lines of the memo.
 */
#include "gui/settings/SettingsIdImportPage.h"

#include "config/Configuration.h"
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/Utils.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsBindings.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsPageServices.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "qr/QrHelpers.h"
#include "qr/QrSettings.h"
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsIdImportPage.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTreeWidget>

#include <memory>
#include <string_view>

namespace orvik::zk7300::gui {

SettingsIdImportPage::SettingsIdImportPage(QWidget* parent)
    : SettingsPage(parent), ui_(std::make_unique<Ui::SettingsIdImportPage>()) {
    ui_->setupUi(this);
}

// The form type is complete only in this source file, so the destructor that deletes it has to be
// defined here.
SettingsIdImportPage::~SettingsIdImportPage() = default;

std::vector<ConfigRow> SettingsIdImportPage::configRows(const SettingsPageServices&) const {
    using C = AppConfig;
    // Of this page's fields only the certificate password is bound to the configuration; the two
    // file paths get no row.
    return {
        bind<C>("editCertPass", "EET.password", Conv::Text, SETTING_AT(eet.password)),
    };
}

namespace {

const char* const kBoxCaption = "QK7300WS";

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The first element of that local name (any namespace prefix) below `node`.
pugi::xml_node findElement(pugi::xml_node node, std::string_view name) {
    // Depth first in document order: a child's own name is tested before its descendants, and the
    // first match ends the search. Text and comment nodes are skipped because only elements can
    // match.
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view full = child.name();
        const auto colon = full.find(':');
        // For "ds:CertificateAlias" the colon is at 2, so the part from 3 on is compared; a name
        // without a colon is compared whole.
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return child;
        if (pugi::xml_node found = findElement(child, name)) return found;
    }
    return {};
}

// Gives an empty string when the XML does not parse or has no such element: a null pugixml node
// yields empty text, so the chained call needs no check.
std::string certificateAlias(const EKasa::Auth& auth) {
    pugi::xml_document doc;
    const std::string xml = auth.authenticationXml();
    if (!doc.load_string(xml.c_str())) return {};
    return findElement(doc, "CertificateAlias").text().get();
}

}  // namespace


QStringList addressLines(const EKasa::PhysicalAddress& address) {
    QStringList lines;
    lines << QStringLiteral("Krajina: ") + utf8(address.country());
    lines << QStringLiteral("Mesto: ") + utf8(address.municipality());
    lines << QStringLiteral("Ulica: ") + utf8(address.streetName());
    // The last three parts are left out when empty, while the first three lines appear even
    // without a value, so the result has three to six lines.
    if (!address.buildingNumber().empty()) lines << QString::fromUtf8("Číslo budovy: ") + utf8(address.buildingNumber());
    if (!address.postalCode().empty()) lines << QString::fromUtf8("PSČ: ") + utf8(address.postalCode());
    if (!address.propertyRegistrationNumber().empty())
        lines << QStringLiteral("RegNum: ") + utf8(address.propertyRegistrationNumber());
    return lines;
}

// The opening line says that the data are valid without testing anything here, so pass only data
// that `readAuthFiles` or another successful load has produced.
QStringList authDataLines(const EKasa::Auth& auth) {
    QStringList lines;
    lines << QString::fromUtf8("Vstupné údaje sú platné") << QString::fromUtf8("Autentifikačné data:");
    lines << QStringLiteral("CertificateAlias: ") + utf8(certificateAlias(auth));
    const auto store = EKasa::openPkcs12(auth.readAuthData());
    lines << QString::fromUtf8("Začiatok platnosti certifikátu: ") + fromAnsi(formatDateLong(certificateNotBefore(*store)));
    lines << QString::fromUtf8("Koniec platnosti certifikátu: ") + fromAnsi(formatDateLong(certificateNotAfter(*store)));
    // Subject entries come first and issuer entries follow in the same "name value" form, with no
    // heading between them.
    for (const auto& [name, value] : certificateSubject(*store)) lines << utf8(name) + QStringLiteral(" ") + utf8(value);
    for (const auto& [name, value] : certificateIssuer(*store)) lines << utf8(name) + QStringLiteral(" ") + utf8(value);
    lines << QString();
    lines << QString::fromUtf8("Identifikačné data:");
    const auto identity = auth.identity();
    // Without an identity the list ends right after its heading; the certificate part is still
    // returned.
    if (!identity) return lines;
    lines << QStringLiteral("ICO: ") + utf8(identity->ico());
    lines << QStringLiteral("DIC: ") + utf8(identity->dic());
    if (identity->hasIcDph()) lines << QStringLiteral("ICDPH: ") + utf8(identity->icDph());
    lines << QStringLiteral("Organization unit:");
    const auto& unit = identity->organizationUnit();
    lines << QStringLiteral("CRC: ") + utf8(unit.cashRegisterCode());
    lines << QString::fromUtf8("Názov: ") + utf8(unit.name());
    lines << QString::fromUtf8("Typ tlačiarne: ") + (identity->isPortable() ? QStringLiteral("Portable") : QStringLiteral("Standard"));
    // A portable register gets no address for its unit; the company's address below is listed in
    // both cases.
    if (!identity->isPortable()) lines << addressLines(unit.physicalAddress());
    lines << QString::fromUtf8("Názov firmy: ") + utf8(identity->corporateBodyFullName());
    lines << addressLines(identity->physicalAddress());
    return lines;
}

void SettingsIdImportPage::connectHandlers() {
    // The two XML files start from the output folder of the bill channel page.
    auto chooseXml = [this](const char* title, QLineEdit* field) {
        // The folder of the output file (the journal), not the file: a journal is no XML file.
        const QFileInfo output(window().filesPage().form().editOutputPath->text());
        // An existing folder is used as it is; for "/data/journal.txt" the dialog starts in
        // "/data". A path that does not exist counts as a file too, so its parent is taken.
        const QString folder = output.isDir() ? output.absoluteFilePath() : output.path();
        if (auto chosen = chooseFile(services().files, &window(), QString::fromUtf8(title), folder,
                                     tr8("fileTypeXml", "XML files") + QStringLiteral(" (*.xml)")))
            field->setText(*chosen);
    };
    // The helper is captured by copy because it is a local of this method, while the connected
    // handlers run long after it has returned.
    connect(ui_->btnListAuth, &QAbstractButton::clicked, this,
            [this, chooseXml] { chooseXml("Cesta k autentifikačnému XML súboru", ui_->editAuthPath); });
    connect(ui_->btnListIdentify, &QAbstractButton::clicked, this, [this, chooseXml] {
        chooseXml("Cesta k identifikačnému XML súboru", ui_->editIdPath);
        dropFocus(window());
    });
    connect(ui_->btnLoadImport, &QAbstractButton::clicked, this, [this] { loadImport(); });
    connect(ui_->btnWriteImport, &QAbstractButton::clicked, this, [this] { writeImport(); });
}

// The steps run from the cheapest check to the most specific one and collect the failure in
// `error`, so that a single place at the end shows the box. `result` is filled only when each step
// has passed.
std::unique_ptr<EKasa::Auth> SettingsIdImportPage::readAuthFiles() {
    const QString authPath = ui_->editAuthPath->text();
    const QString idPath = ui_->editIdPath->text();
    QLineEdit* passEdit = ui_->editCertPass;
    const QString password = passEdit->text();
    QString error;
    std::unique_ptr<EKasa::Auth> result;
    if (authPath.isEmpty() || idPath.isEmpty()) {
        error = tr8("fillInAuthPath", "Fill in path to auth and id data");
    } else if (!QFileInfo::exists(authPath) && !QFileInfo::exists(idPath)) {
        error = tr8("invalidFilePath", "File path is invalid");
    } else {
        try {
            // The paths are passed as UTF-8, the password in the ANSI encoding.
            auto auth = std::make_unique<EKasa::Auth>(authPath.toStdString(), idPath.toStdString(), toAnsi(password));
            // The store opened first, so a refused password is told as such and not as
            // a failed check of the data.
            EKasa::openPkcs12(auth->readAuthData());
            std::string message;
            // Both conditions count: a load that returns true but leaves a message is still
            // refused, and the message is shown.
            if (auth->load(message) && message.empty())
                result = std::move(auth);
            else
                error = fromAnsi(message);
        } catch (const OpenSSL::X509PasswordException&) {
            passEdit->setFocus();
            // An empty field asks for the password, a filled one is told that it does not match.
            error = password.isEmpty() ? QString::fromUtf8("Zadajte heslo k certifikátu")
                                       : QString::fromUtf8("Heslo k certifikátu sa nezhoduje");
        } catch (const std::exception& e) {
            error = fromAnsi(e.what());
        }
    }
    if (!error.isEmpty()) {
        pageBox(error);
        return nullptr;
    }
    return result;
}

// Repainting is off while the lines are added, so the memo is redrawn once and does not flicker;
// it has to be turned on again at the end.
void SettingsIdImportPage::showAuthData(const EKasa::Auth& auth) {
    QPlainTextEdit* memo = ui_->memoAuth;
    memo->setUpdatesEnabled(false);
    memo->clear();
    for (const QString& line : authDataLines(auth)) memo->appendPlainText(line);
    // Read from the first line.
    memo->moveCursor(QTextCursor::Start);
    memo->setUpdatesEnabled(true);
}

void SettingsIdImportPage::loadImport() {
    if (refusedWhileSaving(window())) return;
    // `auth` is owned by this statement, so the bindings get a pointer that is valid only during
    // the call.
    if (auto auth = readAuthFiles()) window().bindings().loadAuth(auth.get());
    dropFocus(window());
}

// The files are read and checked on the calling thread, where boxes can be shown; only the write
// itself goes to the device job. Each early exit releases the focus.
void SettingsIdImportPage::writeImport() {
    if (refusedWhileSaving(window())) return;
    auto auth = readAuthFiles();
    if (!auth) {
        dropFocus(window());
        return;
    }
    bll::ModelPort* model = window().model();
    if (!model) {
        pageBox(tr8("importNoModel", "The program is still starting: nothing was written into the CHDU"));
        dropFocus(window());
        return;
    }
    std::shared_ptr<const EKasa::Auth> data = std::move(auth);
    // Shared by the three handlers below, which outlive this method's locals. It starts as false,
    // so a job that never reaches its assignment counts as nothing written.
    auto written = std::make_shared<bool>(false);
    const bool started = onDevice(
        window(), [model, data, written] { *written = model->importChduData(*data); },
        [this, written] { importWritten(*written); },
        [this, written] {
            // Nothing written (refused, or told by the model): no control keeps the focus.
            if (!*written) dropFocus(window());
        });
    // A job that did not start leaves the focus to be released here.
    if (!started) dropFocus(window());
}

void SettingsIdImportPage::importWritten(bool written) {
    // Data that did not load were told by the model; nothing reached the CHDU.
    if (!written) return;
    try {
        // A `storeAndSave` service, when set, replaces the window's own saving.
        const bool saved = services().storeAndSave ? services().storeAndSave() : window().storeAndSavePages();
        if (!saved) {
            // At this point the CHDU already holds the new data; only the settings are unsaved, so
            // the window stays open and the program keeps running.
            pageBox(tr8("settingsNotSaved", "The settings could not be saved"));
            dropFocus(window());
            return;
        }
    } catch (const FmException& e) {
        pageBox(fromAnsi(e.what()));
        dropFocus(window());
        return;
    }
    pageBox(QString::fromUtf8("Certifikačné údaje zapísané do CHDU.\r\nAplikáciu ") + QString::fromLatin1(kBoxCaption) +
            QString::fromUtf8(" treba reštartovať."));
    // Hiding and stopping come after the box, so the user has read the restart notice before the
    // window goes away.
    window().hide();
    if (services().stopProgram) services().stopProgram();
}

}  // namespace orvik::zk7300::gui
