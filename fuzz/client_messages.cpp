// Frames of client applications as the model handles them: registration, the status
// query and, in message mode, the commands that take a bill, read the device
// information, ask the printer's state and the readiness, with any values, from the
// program itself or from connections that are live, gone or never were. The printer
// answers from the input, and reports itself ready when the input says so; the input
// file holds a bill from the input, so a bill taken goes to its dispatch. Two live
// clients read what they are sent: every answer is one whole frame. Only the system's
// own error may come out of the handling. With a printer of the CHDU line, a receipt
// taken goes through the CHDU's frames (the device information, the waiting exchanges,
// the secure session), each answered from the input, the printer's own requests among
// them; its pauses pass on a clock that jumps.
// Input: flags (1 message mode, 2 a ready printer, 4 the CHDU line), the length of the
// printer's answers (for the CHDU line in eights of bytes) and those bytes (for the
// CHDU line pieces, see chduScript), the length of the bill (0: no input file) and
// its bytes, then frames of 9 bytes.
#include "FuzzSupport.h"
#include "JumpClock.h"
#include "ScriptedPrinter.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "devices/Fiscal6300.h"
#include "foundation/FileReplace.h"
#include "foundation/Files.h"
#include "foundation/MainThread.h"
#include "intake/MessageFrame.h"
#include "model/OrvikModel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace orvik::zk7300;
using namespace std::chrono_literals;

namespace {

int connectClient(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    return fd;
}

struct World {
    std::string dir;
    HeadlessMainThread main;
    std::string script;  // the printer's answers for the next input
    bool printerReady = false;
    int printerType = 2;
    fuzzing::JumpClock printerClock{std::chrono::milliseconds(50)};
    std::unique_ptr<bll::OrvikModel> model;
    int clients[2] = {-1, -1};
    bool messageMode = true;

    World() {
        char name[] = "/tmp/fuzz_client_messages.XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made) std::abort();
        dir = made;
        setApplicationDirectory(dir);
        ConfigLocator::reset();
        ConfigLocator::get(std::make_shared<FileConfigStorage>(dir + "/config.ini"));
        ConfigLocator::load();
        ConfigLocator::update([&](AppConfig& c) {
            c.appDelay = 0;
            c.listenerType = 0;
            c.paths.inputPath = dir + "/blocek.txt";
            c.paths.infoPath = dir;
            c.paths.debugPath = dir;
            c.timerListener.fileDelay = 0;
            c.timerListener.interval = 20;
            c.messages.use = true;
            c.messages.idMessage = "QK7300W";
            c.printerType = 1;
            // Nothing leaves this machine, should a receipt ever get that far.
            c.eet.serverPath = "https://127.0.0.1:9/";
            c.eet.serverTestPath = "https://127.0.0.1:9/";
        });
        MainThreadLocator::set(&main);
        bll::ModelServices services;
        services.createPrinter = [this](const PrinterConfig*, Clock&) -> std::unique_ptr<dal::IPrinter> {
            auto p = std::make_unique<fuzzing::ScriptedPrinter>(script, printerType, &printerClock);
            p->setFiscal(std::make_unique<dal::Fiscal6300>(p.get()));
            if (printerReady) p->state = be::printerStatusReady;
            return p;
        };
        model = std::make_unique<bll::OrvikModel>([](const be::FullInfo&) {}, std::move(services));
        model->announcedBillWait = 20ms;
        if (model->windowMessageId() == 0) std::abort();
        for (int& fd : clients) fd = connectClient(dir + "/QK7300W");
    }
};

World& world() {
    static World* w = new World();  // lives to the end: the model's threads may still run at exit
    return *w;
}

// What a client was sent: whole frames only.
void drain(int fd) {
    char buffer[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return;
        if (n != static_cast<ssize_t>(dal::kMessageFrameSize)) std::abort();
    }
}

// The CHDU line's answers: pieces of a kind byte, a length byte and the bytes; an even
// kind makes the bytes a read answer with a valid CRC (a random one would end every
// receipt at the first check), an odd one passes them as they are (the printer's
// own requests, refusals, broken frames). A kind of 2 modulo 4 answers with the bytes
// read as a number (big-endian) in decimal, as the CHDU tells its free capacity: bytes
// a number hardly ever are would end every receipt at that read.
std::string chduScript(const uint8_t* data, size_t size) {
    fuzzing::Input in{data, size};
    std::string script;
    while (in.n > 0) {
        const uint8_t kind = in.byte();
        const std::string bytes = in.bytes(in.byte());
        if (kind % 4 == 2) {
            uint64_t number = 0;
            for (size_t i = 0; i < bytes.size() && i < 8; ++i) number = number << 8 | static_cast<uint8_t>(bytes[i]);
            script += fuzzing::chduReadAnswer(std::to_string(number));
        } else {
            script += (kind & 1) ? bytes : fuzzing::chduReadAnswer(bytes);
        }
    }
    return script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    World& w = world();
    const bool messageMode = (data[0] & 1) != 0;
    if (messageMode != w.messageMode) {
        ConfigLocator::update([&](AppConfig& c) { c.messages.use = messageMode; });
        w.messageMode = messageMode;
    }
    w.printerReady = (data[0] & 2) != 0;
    w.printerType = (data[0] & 4) != 0 ? 1 : 2;
    // The CHDU line's answers are longer: its length counts eights.
    const size_t scriptLength = std::min<size_t>(w.printerType == 1 ? data[1] * 8u : data[1], size - 2);
    w.script = w.printerType == 1 ? chduScript(data + 2, scriptLength)
                                  : std::string(reinterpret_cast<const char*>(data) + 2, scriptLength);
    size_t at = 2 + scriptLength;
    const size_t billLength = at < size ? std::min<size_t>(data[at], size - at - 1) : 0;
    const std::string inputFile = w.dir + "/blocek.txt";
    if (billLength > 0)
        replaceFileWhole(inputFile, std::string_view(reinterpret_cast<const char*>(data) + at + 1, billLength));
    else
        std::remove(inputFile.c_str());
    at += at < size ? 1 + billLength : 0;
    try {
        w.model->createPrinter();
    } catch (const FmException&) {
    }
    static const uint32_t kCommands[] = {0, 1, 2, 3, 4, 0xFF08};
    for (; at + 9 <= size; at += 9) {
        const uint8_t how = data[at];
        dal::MessageFrame frame = dal::decodeMessageFrame(std::string_view(reinterpret_cast<const char*>(data) + at + 1, 8));
        if (how & 0x80) frame.wParam = kCommands[frame.wParam % 6];
        if (how & 0x40) frame.lParam = static_cast<int32_t>(frame.lParam % 4);
        bll::OrvikModel::WindowMessage msg{w.model->windowMessageId(), frame.wParam, frame.lParam,
                                          static_cast<dal::WindowHandle>(how % 4)};
        if (how & 0x20) msg.message = static_cast<uint32_t>(frame.lParam);  // another message
        bool handled = false;
        try {
            w.model->onWindowMessage(msg, handled);
        } catch (const FmException&) {
        }
        if (handled != (msg.message == w.model->windowMessageId())) std::abort();
        // A bill taken for a client runs on the worker: the main thread serves it.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        w.main.waitWhilePumping(
            [&] { return !w.model->isProcessing() || std::chrono::steady_clock::now() >= deadline; });
    }
    for (int fd : w.clients) drain(fd);
    return 0;
}
