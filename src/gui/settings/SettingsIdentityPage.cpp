/*
 * Drives the identity data of the settings window from one object that works on the controls of
 * two pages, the import page and the user page. File data pass through `readAuthFiles`, which
 * reports failures and returns null, and then go either to the `loadAuth` service for display or
 * to the model for writing into the CHDU. The two show methods fill the controls from loaded data.
 * Here the write and the refresh run directly in the click handler under a busy cursor, so the
 * window does not respond until they return.
 */
#include "gui/settings/SettingsIdentityPage.h"

#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/FmException.h"
#include "foundation/Languages.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/Utils.h"
#include "gui/common/TextBridge.h"
#include "gui/settings/SettingsPageSupport.h"
#include "gui/settings/SettingsFilesPage.h"
#include "gui/settings/SettingsIdImportPage.h"
#include "gui/settings/SettingsIdUserPage.h"
#include "gui/settings/SettingsWindow.h"
#include "model/ModelPort.h"
#include "ui_SettingsFilesPage.h"
#include "ui_SettingsIdImportPage.h"
#include "ui_SettingsIdUserPage.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <string_view>

namespace orvik::zk7300::gui {

namespace {

const char* const kBoxCaption = "QK7300WS";

QString utf8(const std::string& text) { return QString::fromStdString(text); }

// The first element of that local name (any namespace prefix) below `node`.
pugi::xml_node findElement(pugi::xml_node node, std::string_view name) {
    // Recursive search in document order, in which the first match wins. An element is compared
    // before its own children, so an outer match hides an inner one of the same name.
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view full = child.name();
        // Everything up to the first colon is cut off, so "a:CertificateAlias" and
        // "CertificateAlias" both match.
        const auto colon = full.find(':');
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return child;
        if (pugi::xml_node found = findElement(child, name)) return found;
    }
    return {};
}

std::string certificateAlias(const EKasa::Auth& auth) {
    pugi::xml_document doc;
    const std::string xml = auth.authenticationXml();
    // XML that cannot be parsed gives an empty alias, the same result as a missing element, so the
    // memo line is shown without a value.
    if (!doc.load_string(xml.c_str())) return {};
    return findElement(doc, "CertificateAlias").text().get();
}

}  // namespace

// Limits a number to 2000..60000: "100" gives "2000", "70000" gives "60000" and "30000" is
// returned unchanged. An empty text fails the conversion and stays empty.
QString responseTimeoutText(const QString& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) return text;
    if (value > 60000) return QStringLiteral("60000");
    if (value < 2000) return QStringLiteral("2000");
    return text;
}

QStringList addressLines(const EKasa::PhysicalAddress& address) {
    QStringList lines;
    lines << QStringLiteral("Krajina: ") + utf8(address.country());
    lines << QStringLiteral("Mesto: ") + utf8(address.municipality());
    lines << QStringLiteral("Ulica: ") + utf8(address.streetName());
    // Only the optional parts are tested for being empty; country, town and street keep their
    // lines in any case.
    if (!address.buildingNumber().empty()) lines << QString::fromUtf8("Číslo budovy: ") + utf8(address.buildingNumber());
    if (!address.postalCode().empty()) lines << QString::fromUtf8("PSČ: ") + utf8(address.postalCode());
    if (!address.propertyRegistrationNumber().empty())
        lines << QStringLiteral("RegNum: ") + utf8(address.propertyRegistrationNumber());
    return lines;
}

// Builds the certificate part first and the identity part after a blank line. The certificate
// dates and names come from the store, which is opened again here, so a password that does not
// open it ends the method with an exception.
QStringList authDataLines(const EKasa::Auth& auth) {
    QStringList lines;
    lines << QString::fromUtf8("Vstupné údaje sú platné") << QString::fromUtf8("Autentifikačné data:");
    lines << QStringLiteral("CertificateAlias: ") + utf8(certificateAlias(auth));
    const auto store = EKasa::openPkcs12(auth.readAuthData());
    lines << QString::fromUtf8("Začiatok platnosti certifikátu: ") + fromAnsi(formatDateLong(certificateNotBefore(*store)));
    lines << QString::fromUtf8("Koniec platnosti certifikátu: ") + fromAnsi(formatDateLong(certificateNotAfter(*store)));
    for (const auto& [name, value] : certificateSubject(*store)) lines << utf8(name) + QStringLiteral(" ") + utf8(value);
    for (const auto& [name, value] : certificateIssuer(*store)) lines << utf8(name) + QStringLiteral(" ") + utf8(value);
    lines << QString();
    lines << QString::fromUtf8("Identifikačné data:");
    const auto identity = auth.identity();
    // Data without an identity still give the certificate lines and the heading above.
    if (!identity) return lines;
    lines << QStringLiteral("ICO: ") + utf8(identity->ico());
    lines << QStringLiteral("DIC: ") + utf8(identity->dic());
    // The line is left out for an identity without this number; the same test sets `swPayer` in
    // `showIdentity`.
    if (identity->hasIcDph()) lines << QStringLiteral("ICDPH: ") + utf8(identity->icDph());
    lines << QStringLiteral("Organization unit:");
    const auto& unit = identity->organizationUnit();
    lines << QStringLiteral("CRC: ") + utf8(unit.cashRegisterCode());
    lines << QString::fromUtf8("Názov: ") + utf8(unit.name());
    lines << QString::fromUtf8("Typ tlačiarne: ") + (identity->isPortable() ? QStringLiteral("Portable") : QStringLiteral("Standard"));
    // The unit's address is listed only for a register that is not portable, so a portable one
    // shows just the company's address.
    if (!identity->isPortable()) lines << addressLines(unit.physicalAddress());
    lines << QString::fromUtf8("Názov firmy: ") + utf8(identity->corporateBodyFullName());
    lines << addressLines(identity->physicalAddress());
    return lines;
}

// The window is the parent and so deletes this object. Its two identity pages must exist before
// this constructor runs, because their forms are used at once. `services_.files` has to be set
// before a path button is used; the other services are tested before each call.
SettingsIdentityPage::SettingsIdentityPage(SettingsWindow& window, Services services)
    : QObject(&window),
      window_(window),
      services_(std::move(services)),
      id_(window.idUserPage().form()),
      import_(window.idImportPage().form()) {
    // The two XML files start from the output folder of the bill channel page.
    auto chooseXml = [this](const char* title, QLineEdit* field) {
        // The folder of the output file (the journal), not the file: a journal is no XML file.
        const QFileInfo output(window_.filesPage().form().editOutputPath->text());
        // With "/out/journal.txt" in the field the folder is "/out"; an existing folder is taken
        // itself, as an absolute path.
        const QString folder = output.isDir() ? output.absoluteFilePath() : output.path();
        // A cancelled dialog gives no value, and the field keeps its old path.
        if (auto chosen = services_.files->chooseFile(&window_, QString::fromUtf8(title), folder,
                                                      tr8("fileTypeXml", "XML files") + QStringLiteral(" (*.xml)")))
            field->setText(*chosen);
    };
    // `chooseXml` is copied into the handler, since the local one is gone once the constructor
    // ends.
    connect(import_.btnListAuth, &QAbstractButton::clicked, this,
            [this, chooseXml] { chooseXml("Cesta k autentifikačnému XML súboru", import_.editAuthPath); });
    connect(import_.btnListIdentify, &QAbstractButton::clicked, this, [this, chooseXml] {
        chooseXml("Cesta k identifikačnému XML súboru", import_.editIdPath);
        dropFocus(window_);
    });
    connect(import_.btnLoadImport, &QAbstractButton::clicked, this, [this] { loadImport(); });
    connect(import_.btnWriteImport, &QAbstractButton::clicked, this, [this] { writeImport(); });
    connect(id_.btnRefreshAuth, &QAbstractButton::clicked, this, [this] { refreshAuth(); });
    id_.editHttpResTime->installEventFilter(this);
}

bool SettingsIdentityPage::eventFilter(QObject* watched, QEvent* event) {
    // The correction applies to any line edit this object watches. Only the time-out field is
    // watched now; installing the filter on another line edit would limit its text as well.
    if (event->type() == QEvent::FocusOut)
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) edit->setText(responseTimeoutText(edit->text()));
    return QObject::eventFilter(watched, event);
}

// Works through path checks, password and data check, and stops at the first failure. Errors are
// gathered in one text and shown once at the end, so callers need no box of their own.
std::unique_ptr<EKasa::Auth> SettingsIdentityPage::readAuthFiles() {
    const QString authPath = import_.editAuthPath->text();
    const QString idPath = import_.editIdPath->text();
    QLineEdit* passEdit = import_.editCertPass;
    const QString password = passEdit->text();
    QString error;
    std::unique_ptr<EKasa::Auth> result;
    if (authPath.isEmpty() || idPath.isEmpty()) {
        error = tr8("fillInAuthPath", "Fill in path to auth and id data");
    } else if (!QFileInfo::exists(authPath) && !QFileInfo::exists(idPath)) {
        error = tr8("invalidFilePath", "File path is invalid");
    } else {
        try {
            // The paths go in as UTF-8 and the password in the ANSI encoding, so the two
            // conversions are not interchangeable.
            auto auth = std::make_unique<EKasa::Auth>(authPath.toStdString(), idPath.toStdString(), toAnsi(password));
            // The store opened first, so a refused password is told as such and not as
            // a failed check of the data.
            EKasa::openPkcs12(auth->readAuthData());
            std::string message;
            // A message counts as a failure even when `load` returns true; the data are handed
            // over only if it stayed empty.
            if (auth->load(message) && message.empty())
                result = std::move(auth);
            else
                error = fromAnsi(message);
        } catch (const OpenSSL::X509PasswordException&) {
            passEdit->setFocus();
            // The same exception covers a missing and a wrong password, and the field's content
            // decides which of the two texts is shown.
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

void SettingsIdentityPage::showAuthData(const EKasa::Auth& auth) {
    QPlainTextEdit* memo = import_.memoAuth;
    // Updates are held back until the last line is in, so the memo repaints once instead of after
    // each line.
    memo->setUpdatesEnabled(false);
    memo->clear();
    for (const QString& line : authDataLines(auth)) memo->appendPlainText(line);
    // Read from the first line.
    memo->moveCursor(QTextCursor::Start);
    memo->setUpdatesEnabled(true);
}

void SettingsIdentityPage::showIdentity(const EKasa::Auth& auth) {
    const auto identity = auth.identity();
    id_.memoHead->clear();
    if (identity)
        id_.memoHead->appendPlainText(utf8(identity->headerText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // With no identity the memo stays cleared and the switches are not touched.
    if (!identity) return;
    id_.swPortable->setChecked(identity->isPortable());
    id_.swPayer->setChecked(identity->hasIcDph());
}

void SettingsIdentityPage::loadImport() {
    if (refusedWhileSaving(window_)) return;
    // The data belong to this statement and are freed after it, so the service may use the pointer
    // only during the call. If reading failed, the view stays as it was.
    if (auto auth = readAuthFiles(); auth && services_.loadAuth) services_.loadAuth(auth.get());
    dropFocus(window_);
}

// The order matters: the files are checked before the model is asked for, the CHDU is written
// before the settings are saved, and the program is stopped only after both have succeeded.
void SettingsIdentityPage::writeImport() {
    if (refusedWhileSaving(window_)) return;
    auto auth = readAuthFiles();
    if (!auth) {
        dropFocus(window_);
        return;
    }
    bll::ModelPort* model = window_.model();
    if (!model) {
        pageBox(tr8("importNoModel", "The program is still starting: nothing was written into the CHDU"));
        dropFocus(window_);
        return;
    }
    try {
        bool written = false;
        {
            // The inner block ends the busy cursor before any message box opens.
            BusyCursor busy;
            written = model->importChduData(*auth);
        }
        // Data that did not load were told by the model; nothing reached the CHDU.
        if (!written) {
            dropFocus(window_);
            return;
        }
        // When the service is not set, saving is skipped and the method goes on to the restart
        // notice. When saving fails, the data are already in the CHDU, but the program is not
        // stopped.
        if (services_.storeAndSave && !services_.storeAndSave()) {
            pageBox(tr8("settingsNotSaved", "The settings could not be saved"));
            dropFocus(window_);
            return;
        }
        pageBox(QString::fromUtf8("Certifikačné údaje zapísané do CHDU.\r\nAplikáciu ") + QString::fromLatin1(kBoxCaption) +
            QString::fromUtf8(" treba reštartovať."));
        window_.hide();
        if (services_.stopProgram) services_.stopProgram();
    } catch (const FmException& e) {
        // Covers both the import and the saving, so an exception from either one shows its text
        // and leaves the window open.
        pageBox(fromAnsi(e.what()));
        dropFocus(window_);
    }
}

void SettingsIdentityPage::refreshAuth() {
    if (refusedWhileSaving(window_)) return;
    if (services_.loadAuth) {
        BusyCursor busy;
        // Null stands for the data held in the CHDU, in contrast to `loadImport`, which passes
        // data read from files.
        services_.loadAuth(nullptr);
    }
    dropFocus(window_);
}

}  // namespace orvik::zk7300::gui
