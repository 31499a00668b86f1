// The model's operations for the settings and main windows, the import of the
// eKasa authentication data into the CHDU and the start of device reports.
#include "config/UserAccounts.h"
#include "config/UserPasswords.h"
#include "devices/Fiscal7300.h"
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "foundation/Utils.h"
#include "model/OrvikModel.h"
#include "model/StartUpTexts.h"

#include <algorithm>
#include <thread>

namespace orvik::zk7300::bll {

namespace {

// Keeps the running devices in step with the settings. A reload waits for the current bill, saves
// the settings, drops the bill channel, keeps or replaces the printer, and then builds the
// channel, the e-mail sender and the summary service again. Public calls that reach the device
// take a DeviceUse first; loadAuthHeld and signingIdentityHeld take none, so their caller must
// already hold the device. Texts read from the CHDU are cached and go stale when the CHDU is
// changed or written. An import writes the CHDU first and only then takes over the password and
// the identity.
constexpr int kReady = 13;
constexpr int kNotConnected = 14;
constexpr int kNoSettings = 16;
constexpr int16_t kPrinterBusy = -510;
constexpr int16_t kNoPrinter = -1007;
constexpr int16_t kOtherTaxpayer = -1119;
constexpr int16_t kImportDeclined = -1123;
constexpr auto kReportInterval = std::chrono::hours(2);

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

// The literals here are UTF-8, while the windows are given CP1250, so a Slovak text passes through
// this before it is shown or thrown.
std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// The device-management service has the customer: kept at once, so a restart does
// not report it again.
void markCustomerReported() {
    // The flag is set in the running settings before the save. If the save fails, this run still
    // counts the customer as reported, but a restart reads the old value.
    ConfigLocator::update([](AppConfig& c) { c.rdm.customerReported = true; });
    if (!ConfigLocator::saveKeys(configkeys::customerReported()))
        logError(-999, "RDM customerReported could not be saved in the settings");
}

}  // namespace

// ---- printer ----------------------------------------------------------------------

int OrvikModel::prepareChdu() {
    // Brings the configured printer to a usable state and returns its status. Callers that already
    // hold the device, such as testPrinterConnection, call it nested.
    DeviceUse use(*this, waitsForDevices());
    if (!use.held()) return be::printerStatusBusy;
    if (!printer) return kNoSettings;
    dal::PrinterGuard guard(printer.get());
    try {
        // With a fiscal part the connection itself gives the status; without one the printer is
        // only asked for it.
        int status = printer->getFiscal() ? printer->getFiscal()->connect() : printer->getStatus();
        if (status == kReady && printerType() == 1) {
            // For printer type 1 the initialisation bytes of the settings are sent after a
            // carriage return. They are kept as hex text, so "1B40" stands for the two bytes 1B
            // and 40.
            std::string data = "\r" + parseHexBytes(settings()->printer.init);
            auto request = CHDU::makeRequest(data);
            request->setWrite().setParam1('B').setParam2('T').setNumber(0);
            printer->getChdu().exchange(request->build(), 1);
            // The cached texts belong to the CHDU that was there before; another one must not be
            // paired with them.
            if (printer->getChdu().chduChanged()) clearChduCache();
        }
        // Only a ready printer changes these flags. Any other status is returned and leaves them
        // as they were.
        if (status == kReady) {
            printerConnected_ = true;
            printerDown_ = false;
        }
        return status;
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        return kNotConnected;
    }
}

// Tries settings that are not applied yet, on a second printer object, and returns the status of
// that trial. The model's own printer and settings stay in place.
int OrvikModel::testPrinterConnection(const PrinterConfig* wanted) {
    if (!wanted) return kNoSettings;
    DeviceUse use(*this, waitsForDevices());
    if (!use.held()) return be::printerStatusBusy;
    // Nothing differs from the running printer, so that one is tested and no second object is
    // made.
    if (printer && printer->getConfig() && wanted->sameOptions(*printer->getConfig())) return prepareChdu();
    // Other options over the same connection: the running printer has to let go of it first, or
    // the trial would compete with it for the same line.
    const bool same = printer && wanted->sameConnection(printer->getConfig());
    if (same) printer->disconnect();
    int status = kNotConnected;
    try {
        // The trial object lives only inside this block, so it is destroyed before the running
        // printer connects again below.
        auto trial = services_.createPrinter(wanted, clock());
        status = trial ? trial->getStatus() : kNotConnected;
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        status = kNotConnected;
    }
    // A failed reconnection is logged only; the caller still gets the status of the trial, which
    // is what was asked.
    if (same) {
        try {
            printer->connect();
            if (printer->getFiscal()) printer->getFiscal()->initialize();
        } catch (const FmException& e) {
            logError(e.code(), e.what());
        }
    }
    return status;
}

// Returns once no bill is processed. It does not keep a new one from starting, which is why
// reloadConfiguration turns readiness off before calling it. On the main thread a plain sleep
// could block a bill that needs that thread, so messages are served during the wait.
void OrvikModel::waitForBillEnd() {
    MainThread* main = mainThread();
    if (main && main->isMainThread()) {
        main->waitWhilePumping([this] { return !isProcessing(); });
        return;
    }
    // The bill may need the main thread meanwhile; this thread only waits.
    while (isProcessing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Applies the settings to the running model. True means that they were also saved; a printer or
// channel that fails to start is reported to the user but does not change the result. False also
// covers a reload that is already running and a busy printer.
bool OrvikModel::reloadConfiguration() {
    DeviceReplacement replacement(*this);
    if (!replacement.owner()) {
        // Asked again while the first one waits for a bill's end: that one applies
        // the settings as they are when it goes on.
        logError(0, "Settings reload: one is already running");
        return false;
    }
    try {
        setReady(false);
    } catch (const FmException& e) {
        logError(e.code(), e.what());
    }
    waitForBillEnd();
    // The devices are locked only after the bill has ended, since a running bill needs them
    // itself. Leaving here comes before the save and before the channel is dropped, so both are
    // untouched.
    if (!replacement.lockDevices() || (printer && printerInUse())) {
        // An offline sending or another thread still uses the printer.
        UiLocator::get()->error(FmException(kPrinterBusy, "Printer is busy: the settings are applied at the next reload"));
        return false;
    }
    const bool written = ConfigLocator::save();
    if (!written) logError(-999, "The settings could not be saved");
    applyParserSettings();
    {
        // takeBillForClient uses the listener under the same mutex, so it finds either a whole
        // listener or none.
        std::lock_guard<std::mutex> l(listenerMutex_);
        showChannel(false);
        listener.reset();
    }
    auto report = [](const FmException& e) {
        logError(e.code(), e.what());
        UiLocator::get()->error(e);
    };
    // The printer and the channel have separate try blocks: a printer that fails with an
    // FmException still leaves the program with a new bill channel.
    try {
        auto cfg = settings();
        auto wanted = cfg->printerConfig();
        // The printer survives only when its options are unchanged and it answers ready. With
        // equal options but no answer it is rebuilt, so a reload also serves to recover a lost
        // printer.
        bool keep = printer && wanted && printer->getConfig() && wanted->sameOptions(*printer->getConfig()) &&
                    prepareChdu() == kReady;
        if (!keep) {
            // The printer's own listener stops before the object goes away, and the old printer is
            // gone before replacePrinter makes the new one.
            if (printer) printer->getListener().stop();
            printer.reset();
            clock().sleepFor(std::chrono::milliseconds(250));
            if (replacePrinter() == kReady && printer) printer->getListener().start();
        }
    } catch (const FmException& e) {
        report(e);
    }
    try {
        auto cfg = settings();
        if (printer && cfg->printer.releaseSocket) printer->disconnect();
        setupEkasaClient(false);
        auto listenerSettings = cfg->listenerConfig();
        auto made = services_.createListener(listenerSettings.get(), dal::ListenerServices{mainThread(), &clock()});
        if (made) {
            // The callbacks are set before the listener is published below, so no other thread can
            // reach it through the model without them.
            made->onBill = [this](std::unique_ptr<IBillLoader> l) { return onBill(std::move(l), true); };
            made->onError = [this](const FmException& e) { onListenerError(e); };
            made->onBillWaiting = [this] { onBillWaiting(); };
            made->onStopRefusal = [this] { refuseBillAtStop(); };
        }
        {
            std::lock_guard<std::mutex> l(listenerMutex_);
            listener = std::move(made);
            showChannel(true);
        }
        email = services_.createEmail(cfg->email);
        createSummaryService();
    } catch (const FmException& e) {
        report(e);
    }
    return written;
}

std::array<std::string, 10> OrvikModel::tenderNames() { return settings()->tenders; }

// A type 2 printer holds its own rates, which are read from the device; for the others the
// settings are the source. A read that fails throws to the caller.
std::array<uint16_t, 7> OrvikModel::getVatRates() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printer && printerType() == 2)
        if (auto* fiscal = dynamic_cast<dal::Fiscal7300*>(printer->getFiscal())) {
            dal::PrinterGuard guard(printer.get());
            return fiscal->readVatRates();
        }
    return settings()->vatRates;
}

// For a type 2 printer these are fixed defaults and the device is not asked.
std::array<uint16_t, 3> OrvikModel::getNewVatRates() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printer && printerType() == 2) return dal::Fiscal7300::defaultVatRates();
    return settings()->vatRatesNew;
}

void OrvikModel::setNewVatRates(std::array<uint16_t, 3> rates) {
    // Each rate is capped at 80, so 95 is stored as 80 and 23 stays 23.
    for (auto& r : rates) r = std::min<uint16_t>(r, 80);
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    // getNewVatRates does not look at the settings for this printer type, so storing the rates
    // would have no effect.
    if (printer && printerType() == 2) return;
    ConfigLocator::update([&](AppConfig& c) { c.vatRatesNew = rates; });
}

std::string OrvikModel::printerInfoText() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer || !printer->getFiscal())
        return ansi("Nemáte vybratý typ komunikácie s tlačiarňou.\r\n"
                    "            (OFF / ON)   voľba pripojenia neaktívna");
    dal::PrinterGuard guard(printer.get());
    return printer->getFiscal()->identificationText();
}

void OrvikModel::testDrawer(int kind) {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) return;
    usePrinterOrTellUnreachable("Zásuvka sa neotvorila", [&] { printer->openDrawer(kind); });
}

void OrvikModel::openDrawer() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) return;
    usePrinterOrTellUnreachable("Zásuvka sa neotvorila", [&] { printer->openConfiguredDrawer(); });
}

// Returns the test mode. A type 2 printer is asked, and its answer replaces the value in the
// running settings, so later readers of printer.test agree with the device; no save is made here.
bool OrvikModel::refreshTestMode() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (printer && printerType() == 2)
        if (auto* fiscal = dynamic_cast<dal::Fiscal7300*>(printer->getFiscal())) {
            bool on;
            {
                // The printer is released before the settings are updated, so the two locks are
                // not held together.
                dal::PrinterGuard guard(printer.get());
                on = fiscal->isTestMode();
            }
            ConfigLocator::update([on](AppConfig& c) { c.printer.test = on; });
            return on;
        }
    return settings()->printer.test;
}

// ---- CHDU texts and authentication data -------------------------------------------

std::string OrvikModel::chduUaText() {
    // The mutex is held through the read, so two callers do not both read the CHDU. An empty
    // answer is not remembered: the next call tries again.
    std::lock_guard<std::mutex> l(cacheMutex_);
    if (chduUaCache.empty() && printer) chduUaCache = printer->getChdu().readAuthData();
    return chduUaCache;
}

std::unique_ptr<EKasa::Auth> OrvikModel::loadAuthHeld() {
    std::string ua = chduUaText();
    std::string identity = getChduIdentity();
    // The authentication data and the identity are only of use together; if either is missing
    // there is nothing to load.
    if (ua.empty() || identity.empty()) return nullptr;
    return std::make_unique<EKasa::Auth>(ua.c_str(), identity.c_str(), settings()->eet.password);
}

std::unique_ptr<EKasa::Auth> OrvikModel::loadAuthFromChdu() {
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    if (!printer) return nullptr;
    try {
        dal::PrinterGuard guard(printer.get());
        // Checked before the cached texts are used, so that an exchanged CHDU is read anew. Null
        // then means no printer, no data on the CHDU or a failed read.
        if (printer->getChdu().chduChanged()) clearChduCache();
        return loadAuthHeld();
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        return nullptr;
    }
}

std::string OrvikModel::certificateWarning(const Pkcs12Identity& certificate) {
    return ::orvik::zk7300::bll::certificateWarning(certificateNotAfter(certificate), applicationDirectory());
}

// ---- users -------------------------------------------------------------------------

std::optional<UserAccount> OrvikModel::findUser(const std::string& name, const std::string& password) {
    return useraccounts::findUser(name, password);
}

// ---- CHDU import --------------------------------------------------------------------

DeviceCustomer OrvikModel::describeCashRegister(const EKasa::Auth& auth) {
    // Without an identity only the cash register code and the system text are filled in. Street
    // and building number are joined with a space: "Hlavná" and "12" give "Hlavná 12".
    DeviceCustomer c;
    c.crc = auth.readAuthData().cashRegisterCode();
    if (auto identity = auth.identity()) {
        // The identity texts are UTF-8 already, as the service wants them.
        const auto& address = identity->physicalAddress();
        c.ico = identity->ico();
        c.country = address.country();
        c.city = address.municipality();
        c.street = address.streetName() + " " + address.buildingNumber();
        c.name = identity->corporateBodyFullName();
    }
    c.os = operatingSystemText();
    return c;
}

// Writes one item until the CHDU acknowledges it, asking the user after each refusal. It returns
// only on success; giving up is an exception, so the items after it are not written.
void OrvikModel::writeImportItem(
    const std::function<CHDU::Response(CHDU::IHandler&, const std::string&)>& write, CHDU::IHandler& handler,
    const std::function<std::string(const EKasa::Auth&)>& maker, const EKasa::Auth& auth, const std::string& name) {
    CHDU::Response answer = write(handler, maker(auth));
    while (!answer.isAck()) {
        const std::string error = answer.errorText();
        // The CHDU is bound to another taxpayer, and a retry cannot change that, so the user is
        // not asked. The text is compared in full and must match the device's wording exactly.
        if (error == "Ine DIC ake uz bolo napalene predtym v CHDU") throw FmException(kOtherTaxpayer, error);
        bool retry = UiLocator::get()->ask(name + ansi(" sa nepodarilo zapísať:\r\n") + error +
                                           ansi("\r\nOpakovať pokus?"));
        if (!retry) throw FmException(kImportDeclined, ansi("Import prerušený"));
        answer = write(handler, maker(auth));
    }
}

namespace {

// The printable identity block of the receipt header, in the printer's page.
std::string receiptHeaderData(const EKasa::Auth& auth) {
    // Without an identity the header is an empty text, which is still written.
    auto identity = auth.identity();
    return identity ? utf8ToCp852(identity->headerText()) : std::string();
}

}  // namespace

bool OrvikModel::importChduData(const EKasa::Auth& auth) {
    std::string message;
    // The data must load before the device is touched; a bad file or password ends here with a
    // message.
    if (!auth.load(message)) {
        UiLocator::get()->notify(message);
        return false;
    }
    DeviceUse use(*this, waitsForDevices());
    requireDevices(use);
    // Checked before anything else changes: an import that reaches no CHDU must not
    // take over the password or the identity, nor let the caller report success.
    if (!printer) throw FmException(kNoPrinter, "Printer not initialized on CHDU import");
    dal::PrinterGuard guard(printer.get());
    CHDU::IHandler& chdu = printer->getChdu();
    using Handler = CHDU::IHandler;
    writeImportItem([](Handler& h, const std::string& d) { return h.writeIdentification(d); }, chdu,
                    [](const EKasa::Auth& a) { return a.identityXml(); }, auth, ansi("Identifikačné data"));
    // The certificate is binary. It is copied byte by byte by length, so zero bytes inside it
    // survive.
    writeImportItem(
        [](Handler& h, const std::string& d) { return h.writeCertificate(std::vector<unsigned char>(d.begin(), d.end())); },
        chdu, [](const EKasa::Auth& a) { return a.certificateData(); }, auth, ansi("Certifikát"));
    writeImportItem([](Handler& h, const std::string& d) { return h.writeAuthData(d); }, chdu,
                    [](const EKasa::Auth& a) { return a.authenticationXml(); }, auth, ansi("Autentifikačné data"));
    writeImportItem([](Handler& h, const std::string& d) { return h.writeReceiptHeader(d); }, chdu,
                    receiptHeaderData, auth, ansi("Hlavička dokladu"));
    // The CHDU holds new texts and a new certificate: what was read before is stale.
    clearChduCache();

    // Reached only after all four items are acknowledged. A declined or refused item throws
    // earlier and leaves the password and the client's identity as they were.
    const std::string password = auth.password();
    ConfigLocator::update([&](AppConfig& c) { c.eet.password = password; });
    if (!ConfigLocator::saveKeys(configkeys::eetPassword())) logError(-999, "The EET password could not be saved");
    ekasaClient.setIdentity(auth.identity());

    auto cfg = settings();
    if (!cfg->rdm.enabled || cfg->rdm.apiUrl.empty()) return true;
    // The import is complete by now, so a failed report is logged and the result stays true.
    try {
        CHDU::Info info = chdu.readInfo(false);
        RdmClient client(cfg->rdm.apiUrl, info.serialNumberText(),
                         [&chdu](const std::string& text) { return chdu.sign(text); }, cfg->rdm.caBundle);
        auto post = client.postDeviceCustomer(describeCashRegister(auth));
        post();
        // Marked only after the post has returned without an exception; otherwise the customer
        // stays unreported.
        markCustomerReported();
    } catch (const std::exception& e) {
        logError(0, std::string("Device report: customer description not sent: ") + e.what());
    }
    return true;
}

// ---- device reports -------------------------------------------------------------------

std::shared_ptr<const Pkcs12Identity> OrvikModel::signingIdentityHeld() {
    {
        // The lock ends with this block, before the slower path goes to the CHDU for the data.
        std::lock_guard<std::mutex> l(cacheMutex_);
        if (certificate) return certificate;
    }
    return cacheSigningIdentity(chduAuthData());
}

// Returns null when reports are off, no printer exists or the last one began too recently. The
// source handed over keeps a bare pointer to the printer's CHDU and to this model, so both must
// outlive the calls made through it.
std::unique_ptr<DeviceReport> OrvikModel::startDeviceReport(const CHDU::Info& info) {
    auto cfg = settings();
    if (!cfg->rdm.enabled || cfg->rdm.apiUrl.empty() || !printer) return nullptr;
    {
        std::lock_guard<std::mutex> l(reportMutex_);
        const auto now = clock().now();
        // Test and update share one lock, so two threads cannot both start a report. The
        // comparison is strict: exactly two hours after the last start is still too early. The
        // time is stored at the start, so a report that fails also uses up the interval.
        if (!(lastDeviceReport + kReportInterval < now)) return nullptr;
        lastDeviceReport = now;
    }
    DeviceReportSource source;
    source.apiUrl = cfg->rdm.apiUrl;
    source.caBundle = cfg->rdm.caBundle;
    source.customerReported = cfg->rdm.customerReported;
    source.info = info;
    CHDU::IHandler* chdu = &printer->getChdu();
    source.signer = [chdu](const std::string& text) { return chdu->sign(text); };
    source.signingIdentity = [this] { return signingIdentityHeld(); };
    source.customer = [this]() -> std::optional<DeviceCustomer> {
        auto auth = loadAuthHeld();
        if (!auth) return std::nullopt;
        return describeCashRegister(*auth);
    };
    source.markCustomerReported = markCustomerReported;
    return services_.deviceReporter->startReport(std::move(source));
}

}  // namespace orvik::zk7300::bll
