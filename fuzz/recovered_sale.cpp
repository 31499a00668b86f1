// The sale of a receipt the CHDU holds, recorded from its eKasa exchange as the settle
// of a waiting outbox entry records it: the exchange (its kind, number, time, request
// and answer) from the input, the model's CHDU identity (a VAT payer's, a seller's
// without IC DPH, or the input's bytes) and its VAT rates set from the input, against
// the device simulator's CHDU and a sales database in the target's folder; then once
// more, as a settle after a stop would, finding the sale the first recorded. Only the
// system's own FmException may come out (the settle keeps such an entry aside).
// Input: flags (bits 0-1 the identity, 2-4 the kind, 5 the answer frame, 6 the entry
// marked as printed, 7 production rather than the test service, whose answers are
// checked strictly), the number (3 bytes), seven rates, the request's length (2 bytes),
// the request, then the answer.
#include "FuzzSupport.h"

#include "config/Configuration.h"
#include "config/FileConfigStorage.h"
#include "devices/Printer.h"
#include "devsim/DevSim.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/MainThread.h"
#include "model/OrvikModel.h"
#include "model/registration/ExchangeOutbox.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace orvik::zk7300;

namespace {

struct World {
    std::filesystem::path dir = fuzzing::workDir("fuzz_recovered_sale");
    HeadlessMainThread main;
    devsim::Simulator sim;
    std::unique_ptr<bll::OrvikModel> model;
    std::string identity;  // the identity the model holds now

    World() {
        setApplicationDirectory(dir.string());
        ConfigLocator::reset();
        ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
        ConfigLocator::load();
        dal::IPrinter::chduSettings().setStoreKeyPin({});
        const int port = sim.listenTcp();
        ConfigLocator::update([&](AppConfig& c) {
            c.appDelay = 0;
            c.listenerType = -1;
            c.printerType = 1;
            c.tcpHost = "127.0.0.1";
            c.tcpPort = static_cast<uint32_t>(port);
            c.tcpConTime = 2000;
            c.tcpReadTime = 2000;
            c.paths.infoPath = dir.string();
            c.paths.debugPath = dir.string();
        });
        MainThreadLocator::set(&main);
        model = std::make_unique<bll::OrvikModel>([](const be::FullInfo&) {}, bll::ModelServices{});
        try {
            model->createPrinter();
        } catch (const FmException&) {
        }
    }

    // The CHDU's identity record, read by the model afresh when it changed.
    void useIdentity(const std::string& text) {
        if (text == identity) return;
        identity = text;
        sim.with([&](devsim::SimState& s) { s.chdu.records["UI"] = text; });
        model->clearChduCache();
    }
};

World& world() {
    static World* w = new World();  // lives to the end: the model's threads may still run at exit
    return *w;
}

uint32_t be16(fuzzing::Input& in) {
    const uint32_t high = in.byte();
    return high << 8 | in.byte();
}

}  // namespace

// The simulator, the model and the secure session with its first identity read are
// made before the runs: a session opens far slower than one run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World& w = world();
    w.useIdentity(fuzzing::identityXml("SK2020123456"));
    try {
        (void)w.model->getChduIdentity();
    } catch (const FmException&) {
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 15) return 0;
    World& w = world();
    fuzzing::Input in{data, size};
    const uint8_t flags = in.byte();
    bll::ExchangeRecord record;
    static const char* const kKinds[] = {"XO", "XN", "Xw", "XW", "XE", "XL", "XO", "XN"};
    record.command = kKinds[flags >> 2 & 7];
    record.number = (static_cast<uint32_t>(in.byte()) << 16 | be16(in)) % 200000;  // locations from 131070
    record.withAnswer = (flags & 0x20) != 0;
    record.time.tm_year = 126;
    record.time.tm_mon = 11;
    record.time.tm_mday = 17;
    record.time.tm_hour = 12;
    std::array<uint16_t, 7> rates{};
    for (auto& rate : rates) rate = in.byte();
    record.request = in.bytes(be16(in));
    record.answer = in.bytes(in.n);

    const std::string identities[] = {fuzzing::identityXml("SK2020123456"), fuzzing::identityXml(""),
                                      record.answer.substr(0, 64), fuzzing::identityXml("SK2020123456")};
    w.useIdentity(identities[flags & 3]);
    ConfigLocator::update([&](AppConfig& c) {
        c.vatRates = rates;
        c.eet.test = (flags & 0x80) == 0;
    });

    // The entry the exchange waited in, as the outbox keeps it.
    const std::filesystem::path folder = w.dir / "ekasaOutbox";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    bll::ExchangeOutbox outbox(folder);
    std::filesystem::path entry;
    try {
        entry = outbox.keep(record);
    } catch (const FmException&) {
        return 0;
    }
    if (flags & 0x40) outbox.markPrinted(entry, false);

    fuzzing::removeDatabaseFiles(w.dir / "Sales" / "sales.db");
    std::filesystem::remove(w.dir / bll::SalesRecorder::kFileName, ec);
    try {
        w.model->createSummaryService();
        w.model->recordRecoveredSale(record, entry);
        w.model->recordRecoveredSale(record, entry);
    } catch (const FmException&) {
    }
    return 0;
}
