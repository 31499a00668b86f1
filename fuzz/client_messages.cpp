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
// them; its pauses pass on a clock that jumps. The printer's secure store completes
// the session's handshake and sends its records (the identity, the authentication
// store made at start-up, or the input's bytes) as the session's encrypted chunks, so
// a receipt goes on to its number, registration, the CHDU's copy and the sales record.
// Input: flags (1 message mode, 2 a ready printer, 4 the CHDU line), the length of the
// printer's answers (for the CHDU line in eights of bytes) and those bytes (for the
// CHDU line pieces, see chduScript), the length of the bill (0: no input file) and
// its bytes, then frames of 9 bytes.
#include "SecureStore.h"  // first: it sets up OpenSSL's headers

#include "FuzzSupport.h"
#include "JumpClock.h"
#include "ScriptedPrinter.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "devices/Fiscal6300.h"
#include "foundation/FileReplace.h"
#include "foundation/Base64.h"
#include "foundation/Files.h"
#include "foundation/MainThread.h"
#include "intake/MessageFrame.h"
#include "model/OrvikModel.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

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

constexpr char kStorePassword[] = "heslo";

// The cash register's authentication store as the CHDU holds it: a PKCS#12 store of a
// fresh key and its self-signed certificate, valid from yesterday for a year, under
// kStorePassword. Made once at start-up (before the crypto library's random source is
// replaced by the pattern, which no key generation survives).
std::string makeAuthenticationStore() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    if (!key || !cert) std::abort();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 86400L);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("SK"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("88812345678900001"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    if (X509_sign(cert, key, EVP_sha256()) <= 0) std::abort();
    PKCS12* p12 = PKCS12_create(kStorePassword, "88812345678900001", key, cert, nullptr, 0, 0, 0, 0, 0);
    if (!p12) std::abort();
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    if (n <= 0) std::abort();
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

struct World {
    std::string dir;
    HeadlessMainThread main;
    std::string script;  // the printer's answers for the next input (the second line)
    std::shared_ptr<fuzzing::SecureStore> store;  // the CHDU line's store with its answers
    // The records the store may send: the identity, the authentication store and its
    // Base64 text.
    std::string records[3] = {fuzzing::identityXml("SK2020123456"), makeAuthenticationStore(), {}};
    bool printerReady = false;
    int printerType = 2;
    fuzzing::JumpClock printerClock{std::chrono::milliseconds(50)};
    // The model's pauses (a print the CHDU refuses is tried again after growing pauses)
    // jump too, from the time of the start: the certificate made then is valid, and a
    // CHDU's last processing date of the past is not ahead of the computer's.
    fuzzing::JumpClock modelClock{std::chrono::milliseconds(1),
                                  std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())};
    std::unique_ptr<bll::OrvikModel> model;
    int clients[2] = {-1, -1};
    bool messageMode = true;

    World() {
        records[2] = base64Encode(records[1].data(), records[1].size());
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
            c.eet.password = kStorePassword;
            // Nothing leaves this machine, should a receipt ever get that far.
            c.eet.serverPath = "https://127.0.0.1:9/";
            c.eet.serverTestPath = "https://127.0.0.1:9/";
        });
        MainThreadLocator::set(&main);
        bll::ModelServices services;
        services.clock = &modelClock;
        services.createPrinter = [this](const PrinterConfig*, Clock&) -> std::unique_ptr<dal::IPrinter> {
            auto p = printerType == 1 ? std::make_unique<fuzzing::ScriptedPrinter>(store, printerType, &printerClock)
                                      : std::make_unique<fuzzing::ScriptedPrinter>(script, printerType, &printerClock);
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

// The CHDU line's answers: pieces of a kind byte, a length byte and the bytes. By the
// kind's low two bits: 0 makes the bytes a read answer with a valid CRC (a random one
// would end every receipt at the first check); 1 passes them as they are (the printer's
// own requests, refusals, broken frames); 2 answers with the bytes read as a number
// (big-endian) in decimal, as the CHDU tells its free capacity: bytes a number hardly
// ever are would end every receipt at that read; 3 is the secure store's answer to a
// secure read, its encrypted chunks carrying the bytes or (by the next two bits) the
// identity, the authentication store or its Base64 text made at start-up, one field
// damaged as the bits above say.
void chduScript(const uint8_t* data, size_t size, fuzzing::SecureStore& store, const std::string (&records)[3]) {
    fuzzing::Input in{data, size};
    const std::vector<std::size_t> whole{16 * 1024};
    while (in.n > 0) {
        const uint8_t kind = in.byte();
        const std::string bytes = in.bytes(in.byte());
        switch (kind % 4) {
            case 0: store.queue(fuzzing::chduReadAnswer(bytes)); break;
            case 1: store.queue(bytes); break;
            case 2: {
                uint64_t number = 0;
                for (size_t i = 0; i < bytes.size() && i < 8; ++i)
                    number = number << 8 | static_cast<uint8_t>(bytes[i]);
                store.queue(fuzzing::chduReadAnswer(std::to_string(number)));
                break;
            }
            default: {
                const unsigned text = kind >> 2 & 3;
                store.queueReceive(text == 0 ? bytes : records[text - 1], whole,
                                   static_cast<fuzzing::SecureStore::Damage>((kind >> 4) % 5));
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    World& w = world();
    fuzzing::scriptCryptoRandom();
    const bool messageMode = (data[0] & 1) != 0;
    if (messageMode != w.messageMode) {
        ConfigLocator::update([&](AppConfig& c) { c.messages.use = messageMode; });
        w.messageMode = messageMode;
    }
    w.printerReady = (data[0] & 2) != 0;
    w.printerType = (data[0] & 4) != 0 ? 1 : 2;
    // The CHDU line's answers are longer: its length counts eights.
    const size_t scriptLength = std::min<size_t>(w.printerType == 1 ? data[1] * 8u : data[1], size - 2);
    if (w.printerType == 1) {
        w.store = std::make_shared<fuzzing::SecureStore>();
        chduScript(data + 2, scriptLength, *w.store, w.records);
    } else {
        w.script.assign(reinterpret_cast<const char*>(data) + 2, scriptLength);
    }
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
