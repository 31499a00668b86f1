// The model's window-message exchange with client applications: registration, the
// status query and, in message mode, the commands that take a bill from the input
// file, read the device information, ask the printer's state and the readiness. The
// frames travel through the message channel; the rule of who may be answered, the
// status text and the log line come from ClientMessages.
#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "model/OrvikModel.h"

#include <ctime>
#include <fstream>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kRegistrationFailed = -1004;
constexpr int16_t kPrinterBusy = -510;
constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) {
    if (Log* log = LogLocator::get()) log->log(code, text);
}

}  // namespace

bool OrvikModel::messageMode() const {
    auto cfg = settings();
    return cfg->messages.use && cfg->listenerType == 0;
}

uint32_t OrvikModel::registerWindowMessage(const char* name, const char* title) {
    auto cfg = settings();
    const std::string messageName = name ? name : cfg->messages.idMessage;
    std::unique_ptr<dal::IMessageChannel> channel;
    try {
        MainThread* main = mainThread();
        if (!main) throw FmException(kRegistrationFailed, "Window messages: no main thread to serve them");
        channel = dal::createMessageChannel(applicationDirectory(), messageName, *main,
                                            [this](const dal::ClientMessage& m) { serveChannelMessage(m); });
    } catch (const FmException& e) {
        logError(e.code(), e.what());
        std::lock_guard<std::mutex> l(messageMutex_);
        messageFailure_ = "the message socket could not be bound (" + std::to_string(e.code()) + " " + e.what() + ")";
    }
    std::unique_ptr<dal::IMessageChannel> previous;
    {
        std::lock_guard<std::mutex> l(messageMutex_);
        appTitle_ = title ? title : cfg->messages.idApp;
        previous = std::move(messages_);
        messages_ = std::move(channel);
        messageId_ = messages_ ? messages_->messageId() : 0;
    }
    return messageId_;
}

void OrvikModel::setWindowCommands(WindowCommands commands) {
    std::lock_guard<std::mutex> l(messageMutex_);
    windowCommands_ = std::move(commands);
}

void OrvikModel::setWindowCommandHandler(std::function<bool(uint32_t command)> handler) {
    if (!handler) return setWindowCommands({});
    setWindowCommands([handler = std::move(handler)](const WindowMessage& m) { return handler(m.wParam); });
}

std::string OrvikModel::channelProblem() const {
    std::lock_guard<std::mutex> l(messageMutex_);
    if (!channelFailure_.empty()) return channelFailure_;
    if (messageMode() && !messageFailure_.empty()) return messageFailure_;
    return {};
}

void OrvikModel::serveChannelMessage(const dal::ClientMessage& m) {
    WindowMessage msg{messageId_.load(), m.wParam, m.lParam, m.sender};
    if (msg.wParam == clientmsg::connectPrinter && isProcessing()) {
        // The printer is not replaced under a running bill: refused as a busy printer.
        logError(kPrinterBusy, "Connect the printer: refused while a bill is processed (Printer is busy)");
        if (messageMode() && clients_.client != 0) {
            const dal::WindowHandle target = msg.lParam != 0 ? msg.lParam : clients_.client.load();
            postToClient(target, msg.sender, clientmsg::connectPrinter, 0);
        }
        return;
    }
    WindowCommands commands;
    {
        std::lock_guard<std::mutex> l(messageMutex_);
        commands = windowCommands_;
    }
    if (commands && commands(msg)) return;
    bool handled = false;
    onWindowMessage(msg, handled);
}

std::string OrvikModel::applicationTitle() const {
    std::lock_guard<std::mutex> l(messageMutex_);
    return appTitle_;
}

void OrvikModel::onWindowMessage(WindowMessage& msg, bool& handled) {
    handled = false;
    if (messageId_ == 0) {
        registerWindowMessage(nullptr, nullptr);
        if (messageId_ == 0)
            throw FmException(kRegistrationFailed, utf8ToCp1250("Nepodarilo sa zaregistrovať aplikáciu"));
    }
    if (msg.message != messageId_) return;
    handled = true;

    if (msg.wParam == clientmsg::registration) {
        // Registration binds the connection that asks for it; lParam 0 ends it.
        const dal::WindowHandle window = msg.lParam == 0 ? 0 : (msg.sender != 0 ? msg.sender : msg.lParam);
        clients_.client = window;
        if (window != 0) postToClient(window, msg.sender, clientmsg::registration, 0);
        return;
    }
    if (clients_.client == 0) return;  // a client that has not registered gets no answer
    const dal::WindowHandle target = msg.lParam != 0 ? msg.lParam : clients_.client.load();

    if (msg.wParam == clientmsg::statusQuery)
        postToClient(target, msg.sender, clientmsg::statusQuery, packStatusBytes(makeStatusFlags()));
    if (msg.wParam == clientmsg::retrySetAside) {
        int32_t left = -1;
        try {
            if (isProcessing()) throw FmException(kPrinterBusy, "Printer is busy");
            left = static_cast<int32_t>(retrySetAsideExchanges());
        } catch (const std::exception& e) {
            const auto* fm = dynamic_cast<const FmException*>(&e);
            logError(fm ? fm->code() : kUnknownFailure,
                     std::string("The eKasa exchanges set aside were not tried again: ") + e.what());
        }
        postToClient(target, msg.sender, clientmsg::retrySetAside, left);
        return;
    }
    if (!messageMode()) return;

    switch (msg.wParam) {
    case clientmsg::takeBill: takeBillForClient(target, msg.sender); break;
    case clientmsg::deviceInfo: answerInfoRequest(target, msg.sender); break;
    case clientmsg::printerState: postPrinterState(target, msg.sender); break;
    case clientmsg::readyQuery: {
        const int32_t ready = isReady() || worker_.billWaiting() ? 1 : 0;
        postToClient(target, msg.sender, clientmsg::readyQuery, ready);
        logWindowMessage(clientmsg::readyQuery, ready);
        break;
    }
    default:
        logWindowMessage(static_cast<int32_t>(msg.wParam), 0);
        postToClient(target, msg.sender, msg.wParam, 0);
        break;
    }
}

void OrvikModel::takeBillForClient(dal::WindowHandle target, dal::WindowHandle requester) {
    if (!startUpReadDone_ || !printer) {
        // Nothing could print it yet: the bill stays in its file for a later command 1.
        postToClient(target, requester, clientmsg::takeBill, clientmsg::noBill);
        logWindowMessage(clientmsg::takeBill, clientmsg::noBill);
        return;
    }
    if (isReady() || worker_.billWaiting()) {
        // The bill announced before has not started: this announcement takes nothing.
        postToClient(target, requester, clientmsg::takeBill, clientmsg::billPending);
        logWindowMessage(clientmsg::takeBill, clientmsg::billPending);
        return;
    }
    setReady(true);  // in message mode: the input-file channel stays stopped
    clients_.reply = target;
    clients_.replyRequester = requester;
    std::unique_ptr<IBillLoader> next;
    try {
        std::lock_guard<std::mutex> l(listenerMutex_);
        if (!listener) throw FmException(-1240, "Window messages: no bill channel to take the bill from");
        next = listener->createLoader();
    } catch (const FmException& e) {
        logError(e.code(), e.what());
    }
    if (next && takeAnnouncedBill(std::move(next))) return;
    // The hand-over failed: no bill waits, so readiness is as before, and the client
    // learns that no bill was taken instead of waiting for an answer that never comes.
    logError(0, "Window messages: the announced bill could not be taken");
    postToClient(target, requester, clientmsg::takeBill, clientmsg::noBill);
}

bool OrvikModel::takeAnnouncedBill(std::unique_ptr<IBillLoader> next) {
    return !closing_ && worker_.offerAnnounced(std::move(next));
}

void OrvikModel::answerInfoRequest(dal::WindowHandle target, dal::WindowHandle requester) {
    // A bounded wait that keeps serving the main thread: the worker that is to take
    // the bill may need it, and a bill that never starts must not hang the program.
    if (worker_.billWaiting()) {
        const auto deadline = clock().steadyNow() + announcedBillWait;
        auto over = [&] { return !worker_.billWaiting() || clock().steadyNow() >= deadline; };
        MainThread* main = mainThread();
        if (main && main->isMainThread())
            main->waitWhilePumping(over);
        else
            while (!over()) clock().sleepFor(std::chrono::milliseconds(100));
        if (worker_.billWaiting()) logError(0, "Window messages: the announced bill has not started; information read");
    }
    bool hasData = false;
    DeviceUse use(*this, false);
    auto free = !use.held() ? std::nullopt
                : printer   ? printerIfFree()
                            : std::optional<std::unique_lock<std::recursive_mutex>>(std::in_place);
    if (free) {
        try {
            const ResultWrites asked;  // the client asked for these files: they are its answer
            hasData = getPrinterInfo(true, true, std::string()).hasData();
        } catch (const FmException& e) {
            logError(e.code(), e.what());
        }
    } else {
        logError(0, "Window messages: a bill holds the printer; no device information read");
    }
    const int32_t answer = hasData ? 1 : 0;
    postToClient(target, requester, clientmsg::deviceInfo, answer);
    logWindowMessage(clientmsg::deviceInfo, answer);
}

std::optional<std::unique_lock<std::recursive_mutex>> OrvikModel::printerIfFree() {
    MainThread* main = mainThread();
    if (!main || !main->isMainThread()) return std::unique_lock<std::recursive_mutex>();
    std::unique_lock<std::recursive_mutex> held(printer->useLock(), std::try_to_lock);
    if (!held) return std::nullopt;
    return held;
}

void OrvikModel::postPrinterState(dal::WindowHandle target, dal::WindowHandle requester) {
    DeviceUse use(*this, false);
    if (use.held() && !printer) return;
    short detail = 0;
    if (auto free = use.held() ? printerIfFree() : std::nullopt) {
        try {
            dal::PrinterGuard guard(printer.get());
            printer->queryState(&detail);
        } catch (const FmException& e) {
            // A state that cannot be read is answered as 0.
            logError(e.code(), e.what());
            detail = 0;
        }
        lastPrinterState_ = detail;
    } else {
        detail = lastPrinterState_.load();  // a bill holds the printer: its state as last read
    }
    postToClient(target, requester, clientmsg::printerState, detail);
    logWindowMessage(clientmsg::printerState, detail);
}

std::string OrvikModel::makeStatusFlags() {
    std::string text;
    DeviceUse use(*this, false);
    if (!use.held() || printer) {
        auto free = use.held() ? printerIfFree() : std::nullopt;
        if (!free) {
            // A bill holds the printer (or a replacement the devices): the main thread
            // does not wait for it (a client asking again and again would nest one wait
            // in the next); the status last read answers.
            std::lock_guard<std::mutex> l(statusMutex_);
            return statusFlagsFromDeviceText(lastStatusText_);
        }
        try {
            dal::PrinterGuard guard(printer.get());
            text = printer->getChdu().readState();
        } catch (const FmException& e) {
            // The client still gets an answer: the text of no status.
            logError(e.code(), e.what());
            text.clear();
        }
        std::lock_guard<std::mutex> l(statusMutex_);
        lastStatusText_ = text;
    }
    return statusFlagsFromDeviceText(std::move(text));
}

bool OrvikModel::postToClient(dal::WindowHandle target, dal::WindowHandle requester, uint32_t wParam,
                              int32_t lParam) {
    std::lock_guard<std::mutex> l(messageMutex_);
    if (!messages_) return false;
    dal::IMessageChannel* channel = messages_.get();
    if (!mayAnswer(requester, target, clients_.client.load(),
                   [channel](dal::WindowHandle w) { return channel->peerUser(w); }))
        return false;
    return channel->post(target, wParam, lParam);
}

void OrvikModel::answerReplyWindow(uint32_t wParam, int32_t lParam, bool log) {
    if (!settings()->messages.use) return;
    postToClient(clients_.reply.load(), clients_.replyRequester.load(), wParam, lParam);
    if (log) logWindowMessage(static_cast<int32_t>(wParam), lParam);
}

void OrvikModel::answerCompletedBill() {
    try {
        if (!settings()->messages.use || !loader || !loader->hasText()) return;
        answerReplyWindow(clientmsg::takeBill, clientmsg::billDone, true);
    } catch (const std::exception& e) {
        logError(-999, e.what());
    }
}

void OrvikModel::answerFailedBill() {
    try {
        if (!settings()->messages.use) return;
        postPrinterState(clients_.reply.load(), clients_.replyRequester.load());
    } catch (const std::exception& e) {
        logError(-999, e.what());
    }
}

void OrvikModel::logWindowMessage(int32_t value, int32_t detail) noexcept {
    try {
        if (!settings()->debug) return;
        dal::WindowHandle application = 0;
        {
            std::lock_guard<std::mutex> l(messageMutex_);
            if (messages_) application = messages_->applicationWindow();
        }
        std::time_t now = std::chrono::system_clock::to_time_t(clock().now());
        std::tm local{};
        ::localtime_r(&now, &local);
        OwnFileStream out = streams.debugMsgStream();
        out << windowMessageLogLine(application, clients_.client.load(), messageId_.load(), value, detail, local);
        out.flush();
        if (!out) logError(-1107, "debug_msg.txt: the entry could not be written");
    } catch (const FmException& e) {
        logError(e.code(), e.what());
    } catch (const std::exception& e) {
        logError(-999, e.what());
    }
}

}  // namespace orvik::zk7300::bll
