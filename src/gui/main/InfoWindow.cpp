/*
 * Fills a dialog with diagnostic text and checks on request whether the versions page can be
 * reached. A showing writes the head at once, then hands a shared DeviceReads record to the device
 * job; when the questions are done, buildText turns the record into the remaining lines on the
 * main thread. readDevice and buildText depend on each other's order, so a new question has to be
 * added to both at matching places. The versions check runs on a separate worker and shares
 * nothing with the reading. Without a model set beforehand, the page stops after the head with a
 * notice.
 */
#include "gui/main/InfoWindow.h"

#include "config/Configuration.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/Utils.h"
#include "foundation/Version.h"
#include "gui/common/Dialogs.h"
#include "gui/common/HandlerGuard.h"
#include "gui/common/TextBridge.h"
#include "gui/main/LocalAddress.h"
#include "gui/common/WindowPlace.h"
#include "model/ModelPort.h"
#include "ui_InfoWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <QSysInfo>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <cmath>

namespace orvik::zk7300::gui {

namespace {

const QString kProgramName = QStringLiteral("QK7300WS");
const QString kMaker = QStringLiteral("ORVIK");
const QString kEnvironment = QStringLiteral("Integračné prostredie");

struct SupportedChdu {
    const char* model;
    const char* version;
};
// Listed in the text for the reader; the version of the connected unit is not compared with these
// entries.
constexpr SupportedChdu kSupportedChdu[] = {{"CHDU7301", "1.3.2"}, {"CHDU7301", "1.3.3"}, {"CHDU7301", "1.3.4"}};

// These two are values of model.printerType(). The printerType of the settings is numbered
// differently: there 1 means TCP/IP, so the constants must not be compared with it.
constexpr int kChduLine = 1;
constexpr int kFiscalPrinter = 2;

QString osDescription() {
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ') +
           QSysInfo::kernelVersion() + QLatin1Char(')');
}

}  // namespace

InfoWindow::InfoWindow(MainThread& mainThread, Services services, QWidget* parent)
    : QDialog(parent),
      services_(std::move(services)),
      ui_(std::make_unique<Ui::InfoWindow>()),
      versionCheck_(mainThread),
      device_(mainThread) {
    // The system tools that the three hidden buttons start elsewhere have no
    // counterpart here.
    ui_->setupUi(this);
    keepPlaceWhenReopened(*this);
    // Key presses go to the text box while it has the focus, so Escape is caught there by
    // eventFilter.
    ui_->memoInfo->installEventFilter(this);
    connect(ui_->ButtonVersion, &QPushButton::clicked, this,
            [this] { guarded("ButtonVersionClick", [this] { buttonVersionClick(); }); });
}

// closing_ is set first, so that a versions answer arriving from here on returns at once. The
// joins stand in the destructor's body because ui_ and services_, which the completions use, still
// exist there.
InfoWindow::~InfoWindow() {
    closing_ = true;
    device_.join();
    versionCheck_.join();
}

// What the text needs from the model, each read in the text's order; a question that
// failed leaves its answer and every later one empty, with the failure kept.
struct InfoWindow::DeviceReads {
    std::optional<int> type;
    std::optional<std::string> chduVersion;
    std::optional<std::string> chduId;
    std::optional<std::string> processorVersion;
    std::optional<std::string> printerInfo;
    // Two levels of empty: no value means the question was not answered, while a value holding a
    // null pointer means it was answered and there is no certificate.
    std::optional<std::shared_ptr<const Pkcs12Identity>> identity;
    std::optional<std::array<uint16_t, 7>> vatRates;
    std::exception_ptr failure;

    // Gives the answer, or rethrows the failure that ended the reading before it. The logic_error
    // remains for a field that was not asked for at all, such as chduVersion when the printer type
    // is not kChduLine. The reference points into this record and lives no longer than it.
    template <typename T>
    const T& need(const std::optional<T>& answer) const {
        if (!answer) {
            if (failure) std::rethrow_exception(failure);
            throw std::logic_error("Info: an answer was not read");
        }
        return *answer;
    }
};

QPlainTextEdit* InfoWindow::memoInfo() const { return ui_->memoInfo; }
QPushButton* InfoWindow::buttonVersion() const { return ui_->ButtonVersion; }
QPushButton* InfoWindow::buttonLoad() const { return ui_->buttonLoad; }
QPushButton* InfoWindow::buttonHardware() const { return ui_->buttonHardware; }
QPushButton* InfoWindow::buttonInfo() const { return ui_->buttonInfo; }

void InfoWindow::openModal() {
    // exec runs its own event loop until the window closes, so the completions of both jobs still
    // arrive while it is open.
    guarded("openModal", [this] { exec(); });
}

void InfoWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // An exception must not travel through Qt's event dispatch, hence the guard.
    guarded("FormShow", [this] { formShow(); });
}

bool InfoWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// One call can add several lines, since the text is split at each CR LF. An empty string still
// adds one blank line, and a trailing CR LF adds a blank line after the text; the callers use both
// for spacing.
void InfoWindow::addLines(const QString& text) {
    for (const QString& line : text.split(QStringLiteral("\r\n"))) ui_->memoInfo->appendPlainText(line);
}

void InfoWindow::formShow() {
    setWindowTitle(QStringLiteral("Info ") + kProgramName + QLatin1Char(' ') + kEnvironment);
    raise();
    // A reading still running from an earlier showing completes the text.
    if (device_.busy()) return;
    // Cleared only when no reading is under way, because the lines of a pending reading belong
    // below the head that is already on the page.
    ui_->memoInfo->clear();
    buildHead();
    if (model_ == nullptr) {
        addLines(QStringLiteral("Aplikácia nie je inicializovaná"));
        return;
    }
    // Both lambdas hold the record, so it lives until the later of them is gone. The worker fills
    // it and the completion reads it afterwards.
    auto reads = std::make_shared<DeviceReads>();
    // The worker gets the model pointer by value and does not touch the window, whose widgets
    // belong to the main thread. The model must outlive the reading.
    bll::ModelPort* model = model_;
    device_.start([model, reads] { readDevice(*model, *reads); },
                  [this, reads] {
                      // A failed question ends the text at its line and is shown in a box.
                      guarded("FormShow", [&] { buildText(*reads); });
                      // The text is read from its first line; appending left it scrolled to
                      // the end.
                      ui_->memoInfo->moveCursor(QTextCursor::Start);
                      ui_->memoInfo->ensureCursorVisible();
                  });
}

// The type is asked first because it decides which questions follow. If getSigningIdentity throws,
// for example, the version, serial number and processor answers are already stored, so the page
// still shows them and ends below the certificate heading.
void InfoWindow::readDevice(bll::ModelPort& model, DeviceReads& reads) {
    try {
        reads.type = model.printerType();
        if (*reads.type == kChduLine) {
            reads.chduVersion = model.chduInfoText();
            reads.chduId = model.getChduId();
            reads.processorVersion = model.readChduInfo().processorVersion;
            // buildText needs this answer for every printer type. Left unset, a CHDU page would
            // end with an exception at the firmware line.
            reads.printerInfo = std::string();
            reads.identity = model.getSigningIdentity();
            reads.vatRates = model.getVatRates();
        } else {
            reads.printerInfo = model.printerInfoText();
        }
    } catch (...) {
        // Kept rather than passed on, so that the main thread can rethrow it at the line where the
        // answer is missing.
        reads.failure = std::current_exception();
    }
}

void InfoWindow::buildHead() {
    addLines(osDescription() + QStringLiteral("\r\n"));
    addLines(kMaker + QStringLiteral("    ") + kProgramName + QStringLiteral("    ") +
             QString::fromLatin1(kProgramVersion) + QLatin1Char(' '));
    addLines(kEnvironment);
}

void InfoWindow::buildText(const DeviceReads& reads) {
    // If even the type could not be read, this throws before any line is added and the page keeps
    // just its head.
    const int type = reads.need(reads.type);
    if (type == kChduLine) {
        addLines(QStringLiteral("\r\n[ Podporované CHDU ]"));
        for (const SupportedChdu& chdu : kSupportedChdu)
            addLines(QString::fromLatin1(chdu.model) + QStringLiteral("   ") + QString::fromLatin1(chdu.version));
        addLines(QStringLiteral("Verzia pripojeného CHDU:  ") + fromAnsi(reads.need(reads.chduVersion)));
        addLines(QStringLiteral("CHDU SN:  ") + fromAnsi(reads.need(reads.chduId)));
        addLines(QStringLiteral("Verzia uProc:  ") + fromAnsi(reads.need(reads.processorVersion)));
    }
    // For a CHDU the firmware text is empty, which comes out as a blank line before the next
    // heading.
    addLines(firmwareText(type, reads.need(reads.printerInfo)));
    addLines(QStringLiteral("[ Certifikát ]"));
    const auto config = ConfigLocator::get();
    if (type == kChduLine) {
        addCertificateLines(reads);
        addLines(QString());
        addLines(QStringLiteral("[ Nastavenia načítané z ") + kProgramName + QStringLiteral(" ]"));
        QString vat = QStringLiteral("DPH: ");
        for (uint16_t rate : reads.need(reads.vatRates)) vat += QString::number(rate) + QLatin1Char(',');
        // Each rate is followed by a comma and the last one is overwritten here: 23,19,5,0,0,0,0
        // gives "DPH: 23,19,5,0,0,0,0 ". The array has a fixed seven entries, so the last
        // character is certain to be a comma.
        vat[vat.size() - 1] = QLatin1Char(' ');
        addLines(vat);
        addLines(QString());
    }
    addLines(QStringLiteral("[ Premenné aplikácie ") + kProgramName + QStringLiteral(" ]"));
    addLines(QStringLiteral("Komunikácia Aplikácia <----> ") + kProgramName);
    addLines(posConnectionText(*config));
    addLines(QString());
    addLines(QStringLiteral("[ Komunikácia s tlačiarňou ]"));
    addLines(printerConnectionText(*config));
    addLines(QString());
    addLines(QStringLiteral("[ Umiestnenie súborov ]"));
    addLines(QStringLiteral("Adresár aplikácie: ") + QString::fromStdString(services_.programFolder));
    addLines(QStringLiteral("Vstupný súbor: ") + fromAnsi(config->paths.inputPath));
    addLines(QStringLiteral("Info adresár:  ") + fromAnsi(config->paths.infoPath));
    addLines(QStringLiteral("Ladiaci súbor: ") + fromAnsi(config->paths.debugPath));
    addLines(QStringLiteral("Chybový súbor: ") + fromAnsi(config->paths.errPath));
}

void InfoWindow::addCertificateLines(const DeviceReads& reads) {
    const auto identity = reads.need(reads.identity);
    if (!identity) {
        addLines(QStringLiteral("Platnosť certifikátu: (nenačítaný)"));
        return;
    }
    // One moment serves all the checks below, so validity, warning and days left cannot disagree
    // at a boundary.
    const time_t now = std::chrono::system_clock::to_time_t(services_.clock->now());
    if (certificateIsValid(*identity, now)) {
        if (certificateExpiryState(*identity, now) == 1) {
            addLines(QStringLiteral("!!! POZOR !!!"));
            addLines(QStringLiteral("Platnosť certifikátu sa blíži ku koncu.\r\n"));
        }
        // Whole days only: 12.9 days left show as 12, and less than one day shows as 0.
        const auto days = static_cast<long long>(std::trunc(certificateDaysLeft(*identity, now)));
        addLines(QStringLiteral("Platnosť certifikátu: ") + QString::number(days) + QStringLiteral(" dní"));
        addLines(QStringLiteral("Od: ") + fromAnsi(formatDateLong(certificateNotBefore(*identity))));
        addLines(QStringLiteral("Do: ") + fromAnsi(formatDateLong(certificateNotAfter(*identity))));
    } else {
        addLines(QStringLiteral("Platnosť certifikátu skončila: ") + fromAnsi(formatDateLong(certificateNotAfter(*identity))));
    }
}

QString InfoWindow::firmwareText(int printerType, const std::string& printerInfo) {
    if (printerType == kChduLine) return QString();
    QString info = fromAnsi(printerInfo);
    if (printerType == kFiscalPrinter) {
        // The point goes after the first character, so "105" becomes "1.05". With an empty text
        // the position falls back to 0, because QString::insert past the end would pad with
        // spaces.
        info.insert(std::min<qsizetype>(1, info.size()), QLatin1Char('.'));
        return QStringLiteral("Verzia Firmware: ZT7300 ver. ") + info;
    }
    return QStringLiteral("Verzia Firmware: ") + info;
}

QString InfoWindow::posConnectionText(const AppConfig& config) const {
    // A configured type of -1, no printer, blanks this line as well, whatever the listener is.
    if (model_ == nullptr || config.printerType == -1) return QString();
    switch (config.listenerType) {
        case 0:
            return QStringLiteral("Súbor <-----> ") +
                   (config.useMsg ? QStringLiteral("WindowsMessages") : QStringLiteral("Timer"));
        case 1:
            return QStringLiteral("TCP Server: ") + QString::fromStdString(listenAddress(config.tcpListener)) + QStringLiteral(" : ") +
                   QString::number(config.tcpListener.port());
        default:
            return QString();
    }
}

QString InfoWindow::printerConnectionText(const AppConfig& config) const {
    if (model_ == nullptr || config.printerType == -1) return QString();
    switch (config.printerType) {
        case 0: {
            // 0 stands for DTR/DSR here, not for the absence of a handshake; any value other than
            // 0 and 1 shows as NONE.
            const QString handshake = config.comHandshake == 1   ? QStringLiteral("RTS/CTS")
                                      : config.comHandshake == 0 ? QStringLiteral("DTR/DSR")
                                                                 : QStringLiteral("NONE");
            return QStringLiteral("RS232: ") + fromAnsi(config.comPort) + QStringLiteral(", Baud: ") +
                   QString::number(config.baud) + QStringLiteral(", Handshake: ") + handshake;
        }
        case 1:
            return QStringLiteral("TCP/IP: ") + fromAnsi(config.tcpHost) + QStringLiteral(", Port: ") +
                   QString::number(config.tcpPort);
        case 3:
            return QStringLiteral("MOXA: IP = DOROBIT");
        default:
            return QString();
    }
}

void InfoWindow::buttonVersionClick() {
    // A second click during a check is ignored, and without a page address or a check function the
    // button does nothing.
    if (checking_ || services_.versionsPage.empty() || !services_.pageCheck) return;
    // The check may take its whole time-out: it runs beside the main thread, and the
    // answer comes back as a queued call (dropped when the window is gone).
    auto available = std::make_shared<bool>(false);
    const bool started = versionCheck_.start(
        [check = services_.pageCheck, url = services_.versionsPage, available] {
            // A check that throws counts as a page that does not answer.
            try {
                *available = check(url);
            } catch (...) {
                *available = false;
            }
        },
        [this, available] {
            if (closing_) return;
            // Qt stacks override cursors, so this has to match the one setOverrideCursor below.
            // Cursor and flag are reset before the browser or the message box opens, so neither
            // can hold up the next check.
            QApplication::restoreOverrideCursor();
            checking_ = false;
            if (*available && services_.openUrl)
                guarded("ButtonVersionClick", [&] { services_.openUrl(services_.versionsPage); });
            else if (!*available)
                Dialogs::get().warning(windowTitle(), QString::fromUtf8("Stránka s verziami neodpovedá: ") +
                                                          QString::fromStdString(services_.versionsPage));
        });
    // The flag and the cursor are set only for a check that really started, since nothing but its
    // completion resets them. That completion is queued to this same thread, so it cannot run
    // before these lines.
    if (!started) return;
    checking_ = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

}  // namespace orvik::zk7300::gui
