#include "devices/Printer.h"

#include "config/Configuration.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "foundation/Utils.h"

namespace orvik::zk7300::dal {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSendOffline = kSendOfflineRequest;
constexpr auto kPollPause = 200ms;

// The CHDU's version and model go to the program-wide settings (run-time values).
class AppHandlerSettings final : public CHDU::HandlerSettings {
public:
    void setChduVersion(const std::string& v) override {
        if (ConfigLocator::get()->chduInfo != v) ConfigLocator::update([&](AppConfig& c) { c.chduInfo = v; });
    }
    void setChduModel(const std::string& m) override {
        if (ConfigLocator::get()->chduId != m) ConfigLocator::update([&](AppConfig& c) { c.chduId = m; });
    }
    // The pin is a setting (PRINTER chduStoreKey) and is saved at once, so a restart
    // keeps it and clearing the setting accepts a replaced device.
    std::string storeKeyPin() override { return ConfigLocator::get()->chduStoreKey; }
    void setStoreKeyPin(const std::string& f) override {
        if (ConfigLocator::get()->chduStoreKey == f) return;
        auto now = ConfigLocator::update([&](AppConfig& c) { c.chduStoreKey = f; });
        if (now->storage && !ConfigLocator::saveKeys(configkeys::storeKeyPin()))
            LogLocator::get()->log(CHDU::ErrorCode::StoreKeyNotSaved,
                                   "The secure store's key could not be saved in the settings (PRINTER chduStoreKey); "
                                   "it is pinned for this run only");
    }
};


std::mutex qrMutex;
QrCommandBuilder& qrBuilder() {
    static QrCommandBuilder builder;
    return builder;
}

// Waits for a thread; on the main thread it keeps running queued calls meanwhile, so
// a thread that waits for the main thread can still finish.
void joinWithoutBlockingMain(std::thread& t) {
    if (!t.joinable()) return;
    MainThread* main = MainThreadLocator::get();
    if (main && main->isMainThread())
        main->joinPumping(t);
    else
        t.join();
}

}  // namespace

// ---- listener ---------------------------------------------------------------------

IPrinter::PrinterListener::~PrinterListener() { release(); }

void IPrinter::PrinterListener::start() {
    if (!printer || shared->running) return;
    if (onPollingThread()) return;
    joinThread();  // a thread that ended after a stop during its request handler
    shared->interrupt.reset();
    shared->running = true;
    std::lock_guard<std::mutex> gate(shared->startGate);
    thread = std::thread([s = shared, p = printer] { loop(s, p); });
}

void IPrinter::PrinterListener::stop() {
    if (!thread.joinable()) return;
    if (onPollingThread()) return;
    shared->running = false;
    shared->interrupt.stop();
    if (shared->inCallback) return;  // ends by itself after the handler; joined later
    joinThread();
}

void IPrinter::PrinterListener::release() {
    shared->running = false;
    shared->interrupt.stop();
    if (onPollingThread()) {
        // The request handler is destroying the printer: this thread cannot wait for
        // itself. It is let go; after the handler it sees the release and ends.
        shared->released = true;
        if (thread.joinable()) thread.detach();
    } else {
        joinThread();
    }
    printer = nullptr;
}

void IPrinter::PrinterListener::joinThread() {
    if (!thread.joinable()) return;
    joinWithoutBlockingMain(thread);
    shared->pollerId = std::thread::id{};
}

void IPrinter::PrinterListener::loop(const std::shared_ptr<Shared>& shared, IPrinter* printer) {
    { std::lock_guard<std::mutex> gate(shared->startGate); }
    shared->pollerId = std::this_thread::get_id();
    Clock& clock = printer->clock();
    while (shared->running) {
        bool request = false;
        {
            std::unique_lock<std::recursive_mutex> lock(printer->useLock(), std::try_to_lock);
            if (lock.owns_lock()) {
                try {
                    // A request that a use of the link read meanwhile counts as read here.
                    request = printer->takeSetAsideRequest();
                    // Only an open link is polled: reconnecting is left to the next use,
                    // so a printer that is down never holds the lock for its connect time.
                    if (!request && printer->isConnected()) {
                        auto bytes = printer->readBytes(static_cast<int>(kSendOffline.size()));
                        request = bytes.size() == kSendOffline.size() &&
                                  std::equal(bytes.begin(), bytes.end(), kSendOffline.begin(),
                                             [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
                    }
                } catch (...) {
                    // A broken read ends this cycle only; the bytes are gone.
                }
            }
        }
        if (request) {
            shared->inCallback = true;
            if (shared->running) {
                try {
                    if (auto handler = printer->requestHandler()) handler(PrinterRequest::SendOffline);
                } catch (const FmException& e) {
                    LogLocator::get()->log(static_cast<int16_t>(e.code()), e.what());
                } catch (...) {
                }
            }
            shared->inCallback = false;
            // The handler destroyed the printer: nothing of it may be touched any more.
            if (shared->released) return;
        }
        // Two pauses a cycle: one read every 400 ms.
        clock.sleepFor(kPollPause, shared->interrupt);
        clock.sleepFor(kPollPause, shared->interrupt);
        ++shared->cycles;
    }
}

// ---- printer ----------------------------------------------------------------------

IPrinter::IPrinter(Clock* clock)
    : clock_(clock ? clock : &ClockLocator::get()),
      listener(this),
      chdu(this, &chduSettings(), clock_) {}

CHDU::HandlerSettings& IPrinter::chduSettings() {
    static AppHandlerSettings settings;
    return settings;
}

IPrinter::~IPrinter() { listener.release(); }

void IPrinter::setOnRequest(std::function<void(PrinterRequest)> handler) {
    std::lock_guard<std::mutex> l(requestMutex);
    onRequest = std::move(handler);
}

std::function<void(PrinterRequest)> IPrinter::requestHandler() const {
    std::lock_guard<std::mutex> l(requestMutex);
    return onRequest;
}

SleepInterrupt& IPrinter::linkWaits() {
    static SleepInterrupt waits;
    return waits;
}

void IPrinter::detectPrinterType() {
    write(std::string("\x1Bi", 2));
    auto [ok, answer] = readAnswer(8);
    if (!ok) return;
    // The printer's own request may come first: it is set aside, and the line follows.
    while (answer.compare(0, kSendOffline.size(), kSendOffline) == 0) {
        setAsideRequest();
        auto [more, rest] = readAnswer(static_cast<int>(kSendOffline.size()));
        if (!more) return;
        answer = answer.substr(kSendOffline.size()) + rest;
    }
    if (answer != "CHDU7300" && answer != "ZK730010") return;
    printerType = answer == "ZK730010" ? 2 : 1;
    if (printerType == 2) UiLocator::get()->notify("Koncove zariadenia ZT7300 je nepodporovane.");
}

int IPrinter::getPrinterType(bool refresh) {
    if (printerType == 0 || refresh) detectPrinterType();
    return printerType;
}

void IPrinter::write(const std::vector<unsigned char>& bytes) {
    write(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

std::string IPrinter::readUntil(char terminator, int count) {
    std::string text;
    while (count > 0) {
        char c = readByte();
        text += c;
        if (c == terminator) --count;
    }
    return text;
}

std::pair<std::string, std::string> IPrinter::alignmentSequences() {
    if (!config || config->epson) return {"\x1B" "a1", "\x1B" "a0"};
    return {"\x1B\x1D" "a1", "\x1B\x1D" "a0"};
}

void IPrinter::setQrCommandBuilder(QrCommandBuilder builder) {
    std::lock_guard<std::mutex> l(qrMutex);
    qrBuilder() = std::move(builder);
}

std::string IPrinter::makeQrCommand(const std::string& text) {
    QrCommandBuilder builder;
    {
        std::lock_guard<std::mutex> l(qrMutex);
        builder = qrBuilder();
    }
    // The Epson command form, whatever the alignment dialect.
    return builder ? builder("epson", config && config->qrGraphic, text) : std::string();
}

int IPrinter::queryState(short* detail) {
    if (!fiscal) return FiscalStatus::NoPrinter;
    return fiscal->queryState(detail);
}

int IPrinter::getStatus() { return fiscal ? fiscal->getStatus() : FiscalStatus::NoPrinter; }

void IPrinter::openDrawer(int kind) {
    if (!fiscal) return;
    fiscal->openDrawer(kind, parseHexBytes(config ? config->drawer : std::string()));
}

void IPrinter::openConfiguredDrawer() { openDrawer(config ? config->drawerType : 0); }

DeviceInfo IPrinter::readPrinterInfo(bool flag) {
    if (!fiscal) return {be::DefaultFullInfo(), false, std::string()};
    return fiscal->readDeviceInfo(flag);
}

std::string IPrinter::initSequence() { return config ? config->init : std::string(); }

// ---- guard ------------------------------------------------------------------------

void IPrinter::lockUse() {
    auto& lock = useMutex;
    MainThread* main = MainThreadLocator::get();
    if (main && main->isMainThread()) {
        // The holder may be waiting for the main thread: keep serving it meanwhile.
        if (!lock.try_lock()) main->waitWhilePumping([&] { return lock.try_lock(); });
    } else {
        lock.lock();
    }
    if (++useDepth_ == 1) useBoundary();
}

std::pair<bool, std::string> IPrinter::readAckFrame(bool raw, const std::function<bool(char&)>& next) {
    char first;
    if (!next(first)) return {false, {}};
    if (raw) return {true, std::string(1, first)};
    if (first != '\x06') return {false, {}};
    char hi, lo;
    if (!next(hi) || !next(lo)) return {false, {}};
    auto length = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(hi) << 8 | static_cast<uint8_t>(lo)));
    std::string data;
    for (int i = 0; i < length; ++i) {
        char c;
        if (!next(c)) return {false, {}};
        data += c;
    }
    return {true, data};
}

void IPrinter::unlockUse() {
    if (--useDepth_ == 0) useBoundary();
    useMutex.unlock();
    // A guard on the main thread may be waiting for this one.
    if (MainThread* main = MainThreadLocator::get()) main->wake();
}

PrinterGuard::PrinterGuard(IPrinter* p) : printer(p) {
    if (!printer) return;
    printer->lockUse();
    wasRunning = printer->getListener().isRunning();
    PrinterConfig* config = printer->getConfig();
    if (!config || !config->releaseSocket) return;
    for (int attempt = 1;; ++attempt) {
        try {
            printer->connect();
            return;
        } catch (const FmException&) {
            if (attempt < 3) continue;
            printer->unlockUse();
            throw FmException(-1235, "PrinterGuard prn->connect()");
        } catch (...) {
            printer->unlockUse();
            throw;
        }
    }
}

PrinterGuard::~PrinterGuard() {
    if (!printer) return;
    try {
        PrinterConfig* config = printer->getConfig();
        if (config && config->releaseSocket)
            printer->disconnect();
        else if (wasRunning && !printer->getListener().isRunning())
            printer->getListener().start();
    } catch (const FmException& e) {
        LogLocator::get()->log(static_cast<int16_t>(e.code()), e.what());
    } catch (const std::exception& e) {
        LogLocator::get()->log(-1235, e.what());
    }
    printer->unlockUse();
}

}  // namespace orvik::zk7300::dal
