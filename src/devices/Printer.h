#pragma once
// The printer: one object through which the system reaches the receipt printer and,
// through it, the CHDU. It declares the byte-level link operations (TcpPrinter,
// ComPrinter), identifies the printer line, and owns the printer's settings copy,
// its fiscal driver, its status-polling listener and its CHDU handler.
//
// Threads: every use of the link by the model runs under a PrinterGuard, which holds
// the printer's use lock; the polling thread only try-locks it, so it never reads
// while somebody else uses the link and never keeps a guard waiting for long.
#include "config/BusinessEntities.h"
#include "config/PrinterConfig.h"
#include "devices/ChduHandler.h"
#include "devices/Fiscal.h"
#include "foundation/Clock.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvik::zk7300::dal {

// Requests the printer sends on its own.
enum class PrinterRequest { SendOffline = 0 };

// The bytes of the printer's send-offline request.
inline constexpr std::string_view kSendOfflineRequest("\x1B" "IB\0\r\n", 6);

// Builds the printer's command bytes that print a text as a QR code (dialect name,
// raster-image flag); installed by the QR module, which sits above this one.
using QrCommandBuilder = std::function<std::string(const std::string& dialect, bool graphic, const std::string& text)>;

class IPrinter : public CHDU::ILink {
public:
    // Polls the link for the printer's send-offline request (ESC 'I' 'B' NUL CR LF) on
    // a thread of its own and calls the printer's request handler on that thread.
    class PrinterListener {
    public:
        explicit PrinterListener(IPrinter* printer) : printer(printer) {}
        PrinterListener(const PrinterListener&) = delete;
        PrinterListener& operator=(const PrinterListener&) = delete;
        ~PrinterListener();

        // Starts polling unless it runs already or the listener has no printer.
        void start();
        // Stops polling and waits for the thread, unless called on the polling thread
        // itself (from inside the request handler: polling goes on), or while the
        // thread is inside the request handler: that thread then ends on its own as
        // soon as the handler returns (it may be waiting for the caller's thread).
        void stop();
        // stop, wait for the thread, forget the printer. Called on the polling thread
        // itself (the request handler destroys the printer), it cannot wait for
        // itself: the thread is let go and ends when the handler returns, touching
        // nothing of the printer or of this listener any more.
        void release();
        bool isRunning() const { return shared->running; }
        // Completed polling cycles (for tests and measurements).
        long cycles() const { return shared->cycles; }

    private:
        // What the polling thread uses besides the printer: shared with the thread,
        // so a thread let go by release() never reaches into a destroyed listener.
        struct Shared {
            std::atomic<bool> running{false};
            std::atomic<bool> inCallback{false};
            std::atomic<bool> released{false};
            std::atomic<long> cycles{0};
            std::atomic<std::thread::id> pollerId{};
            SleepInterrupt interrupt;
            // Held by start() while it stores the new thread; the thread passes it
            // before anything else, so it never sees the listener's thread half set.
            std::mutex startGate;
        };
        static void loop(const std::shared_ptr<Shared>& shared, IPrinter* printer);
        void joinThread();
        bool onPollingThread() const { return std::this_thread::get_id() == shared->pollerId.load(); }

        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        std::thread thread;
        IPrinter* printer;
    };

    using PrinterChdu = dal::PrinterChdu;

    // The printer factory: the link of the configured kind, identified, with its
    // fiscal driver connected. Null for null settings or settings of another kind;
    // FmException -1009 when the printer cannot be identified.
    static std::unique_ptr<IPrinter> create(const PrinterConfig* settings);
    static std::unique_ptr<IPrinter> create(const PrinterConfig* settings, Clock& clock);

    IPrinter(const IPrinter&) = delete;
    IPrinter& operator=(const IPrinter&) = delete;
    ~IPrinter() override;

    // Asks the printer for its line (ESC 'i', 8 bytes) and sets the printer type.
    virtual void detectPrinterType();

    using CHDU::ILink::write;
    void write(const std::vector<unsigned char>& bytes);
    // Link operations (TcpPrinter, ComPrinter).
    void write(const char* data, int length) override = 0;
    void writeByte(char byte) override = 0;
    std::pair<bool, std::string> readAnswer(int count) override = 0;
    int read(char* buffer, int count) override = 0;
    // One byte; raw: that byte is the answer; else ACK, a 16-bit length (high byte
    // first) and that many bytes; any other first byte fails.
    virtual std::pair<bool, std::string> readAckAnswer(bool raw) = 0;
    std::vector<unsigned char> readAvailable(int count) override = 0;
    virtual char readByte() = 0;
    // Reads until the terminator has been seen count times (terminators included).
    virtual std::string readUntil(char terminator, int count);
    std::vector<unsigned char> readBytes(int count) override = 0;
    virtual void disconnect() = 0;
    virtual void connect() = 0;
    // True while the link is open (the poller reads only then).
    virtual bool isConnected() = 0;
    // (centre, left) alignment commands of the printer's dialect.
    virtual std::pair<std::string, std::string> alignmentSequences();
    virtual std::string makeQrCommand(const std::string& text);
    virtual int queryState(short* detail);
    virtual void setReadTimeout(int milliseconds) = 0;
    virtual int getReadTimeout() = 0;

    int getPrinterType(bool refresh = false) override;
    std::string initSequence() override;
    PrinterListener& getListener() { return listener; }
    CHDU::IHandler& getChdu() { return chdu; }
    PrinterChdu& chduHandler() { return chdu; }
    IFiscal* getFiscal() { return fiscal.get(); }
    PrinterConfig* getConfig() { return config.get(); }
    int getStatus();
    void openDrawer(int kind);
    void openConfiguredDrawer();
    DeviceInfo readPrinterInfo(bool flag);

    void setConfig(std::unique_ptr<PrinterConfig> settings) { config = std::move(settings); }
    void setFiscal(std::unique_ptr<IFiscal> driver) { fiscal = std::move(driver); }
    // The handler of the printer's own requests; runs on the polling thread.
    void setOnRequest(std::function<void(PrinterRequest)> handler);
    std::function<void(PrinterRequest)> requestHandler() const;
    // A request read where an answer was awaited waits here for the polling thread,
    // which hands it to the handler as if it had read it itself.
    void setAsideRequest() override { requestSetAside_ = true; }
    bool takeSetAsideRequest() { return requestSetAside_.exchange(false); }

    // The waits for a printer link to come up (the connect retries) of every printer
    // in the process. Stopped when the program stops, so that a printer that is gone
    // does not hold the stop up; a stopped wait ends at once.
    static SleepInterrupt& linkWaits();

    // Held by every PrinterGuard for its lifetime; the poller only try-locks it.
    std::recursive_mutex& useLock() { return useMutex; }
    // Takes / gives back useLock as a PrinterGuard does: on the main thread the wait
    // keeps serving the main thread's queue, and giving it back wakes a main thread
    // waiting for it.
    void lockUse();
    void unlockUse();
    Clock& clock() { return *clock_; }

    static void setQrCommandBuilder(QrCommandBuilder builder);
    // What every printer's CHDU handler reads and sets, all in the program's settings
    // (ConfigLocator): the CHDU's version and model (run-time values) and the key of
    // the secure store accepted first (PRINTER chduStoreKey, saved at once), which
    // later sessions, in this run and after a restart, must present again.
    static CHDU::HandlerSettings& chduSettings();

    // One use of the printer for the length of a scope (lockUse / unlockUse).
    class UseScope {
    public:
        explicit UseScope(IPrinter& printer) : printer_(printer) { printer_.lockUse(); }
        ~UseScope() { printer_.unlockUse(); }
        UseScope(const UseScope&) = delete;
        UseScope& operator=(const UseScope&) = delete;

    private:
        IPrinter& printer_;
    };

protected:
    explicit IPrinter(Clock* clock = nullptr);
    // An ACK answer read byte by byte through `next`: 0x06, a 16-bit big-endian length
    // and that many data bytes; with `raw` only the first byte, whatever it is.
    static std::pair<bool, std::string> readAckFrame(bool raw, const std::function<bool(char&)>& next);
    // Link destructors call this first, so no poll reaches a half-destroyed link.
    void releaseListener() { listener.release(); }
    // Called as a use of the printer begins and as it ends (the outermost lockUse and
    // unlockUse of the using thread), under the use lock.
    virtual void useBoundary() {}

    int printerType = 0;
    std::unique_ptr<PrinterConfig> config;
    std::unique_ptr<IFiscal> fiscal;

private:
    Clock* clock_;
    std::recursive_mutex useMutex;
    int useDepth_ = 0;  // under useMutex: the nesting of lockUse by its holder
    std::atomic<bool> requestSetAside_{false};
    mutable std::mutex requestMutex;
    std::function<void(PrinterRequest)> onRequest;
    PrinterListener listener;
    CHDU::MemoryHandlerSettings ownSettings;
    PrinterChdu chdu;
};

// The scope of one use of the printer: holds the printer's use lock, so the polling
// thread stays off the link and no other user gets in; for a printer that connects
// per use (releaseSocket) it connects (three tries, else FmException -1235) and at the
// end disconnects, which leaves polling off. A null printer is left alone.
class PrinterGuard {
public:
    explicit PrinterGuard(IPrinter* printer);
    ~PrinterGuard();
    PrinterGuard(const PrinterGuard&) = delete;
    PrinterGuard& operator=(const PrinterGuard&) = delete;

private:
    IPrinter* printer;
    bool wasRunning = false;
};

}  // namespace orvik::zk7300::dal
