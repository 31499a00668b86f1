// Outbox files of eKasa exchanges as outside bytes: read back, and what is read
// written again reads back the same; where the records end lies within the bytes, and
// the text cut there reads as the same record. The bytes as a damaged entry a person
// repaired: put back only when they read whole as the exchange its name holds, then
// marked as printed. The record read as an entry that waits, settled against a CHDU
// whose answers follow the records in the input (each: a status byte, a length byte and
// the data), so the look-up under the other receipt kinds and in the minutes after the
// request is reached; the input's last byte says whether the CHDU names the record's
// receipt as its last (with five digits or six), so the day-long look-up runs too, and what the settle found is taken as it would be recorded. Only the
// system's own FmException may come out.
#include "FuzzSupport.h"

#include "devices/ChduHandler.h"
#include "foundation/FmException.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/ExchangeOutbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

using namespace orvik::zk7300::bll;

namespace {

// A CHDU that answers each frame with the next scripted answer, then with the link's
// time-out.
class ScriptedChdu final : public CHDU::IHandler {
public:
    ScriptedChdu(fuzzing::Input answers, std::string lastReceipt) {
        info_.lastReceipt = std::move(lastReceipt);
        while (answers.n > 0 && script_.size() < 64) {
            const uint8_t status = answers.byte();
            const std::string data = answers.bytes(answers.byte());
            // ACK with the data, a refusal with its code, or a fault of the link.
            CHDU::Response r = (status & 3) == 0   ? CHDU::Response(CHDU::kAck, '0', '0')
                               : (status & 3) == 1 ? CHDU::Response(CHDU::kNak, data.empty() ? 'N' : data[0], 'K')
                               : (status & 3) == 2 ? CHDU::Response(CHDU::kNak, 'E', 'T')
                                                   : CHDU::Response(0, '\0', '\0');
            if (r.isAck()) r.appendData(data, false);
            script_.push_back(r);
        }
    }
    CHDU::Response exchange(const CHDU::Frame&, short) override {
        if (script_.empty()) return CHDU::timeoutResponse;
        CHDU::Response r = script_.front();
        script_.pop_front();
        return r;
    }
    std::string readCertificate() override { return {}; }
    std::string readAuthData() override { return {}; }
    std::string readIdentification() override { return {}; }
    std::string readState() override { return {}; }
    std::string readChduId() override { return {}; }
    std::string readInfoText() override { return {}; }
    std::string readModel() override { return {}; }
    std::string readReceiptHeader() override { return {}; }
    std::vector<std::string> readOfflineList(const EKasa::BillFilter&, bool) override { return {}; }
    std::vector<std::string> readFullOfflineList() override { return {}; }
    std::string readOfflineReceipt(const std::string&) override { return {}; }
    CHDU::Info& cachedInfo() override { return info_; }
    CHDU::Info readInfo(bool) override { return info_; }
    CHDU::Info readInfoAt(const std::tm&) override { return info_; }
    CHDU::Response writeCertificate(std::vector<unsigned char>) override { return CHDU::timeoutResponse; }
    CHDU::Response writeAuthData(const std::string&) override { return CHDU::timeoutResponse; }
    CHDU::Response writeIdentification(const std::string&) override { return CHDU::timeoutResponse; }
    CHDU::Response writeReceiptHeader(const std::string&) override { return CHDU::timeoutResponse; }
    short stateCode() override { return 0; }
    int& cachedOfflineCount() override { return offline_; }
    uint64_t readFreeCapacity() override { return 0; }
    CHDU::SecureChannel& secureChannel() override { return channel_; }
    CHDU::Response readResponse() override { return CHDU::timeoutResponse; }
    bool chduChanged() override { return false; }
    bool storePrintData(std::string) override { return false; }
    void closeOfflineReceipt(const std::string&) override {}
    void storeOfflineAnswer(const std::string&, const std::string&) override {}
    std::string readErrorReceipt(const std::string&) override { return {}; }
    std::string sign(const std::string&) override { return {}; }

private:
    std::deque<CHDU::Response> script_;
    CHDU::Info info_;
    int offline_ = 0;
    CHDU::SecureChannel channel_{16384, [](const unsigned char*, unsigned) { return false; },
                                 [](unsigned) { return std::vector<unsigned char>{}; }};
};

// The bytes as "<entry>.damaged", named after the record they decode to (a record of
// another name stays damaged), put back and marked as printed.
void repaired(std::string_view text, const ExchangeRecord& named) {
    static const std::filesystem::path folder = fuzzing::workDir("fuzz_exchange_outbox") / "ekasaOutbox";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    char name[96];
    std::snprintf(name, sizeof name, "20261217120000-000001-%.2s-%010u.exchange", named.command.c_str(), named.number);
    const std::filesystem::path entry = folder / name;
    std::ofstream(entry.string() + ".damaged", std::ios::binary) << text;
    ExchangeOutbox outbox(folder);
    const std::size_t restored = outbox.restoreRepaired();
    if (restored != (std::filesystem::exists(entry) ? 1u : 0u)) std::abort();
    if (restored == 1) {
        if (outbox.entries().size() != 1) std::abort();
        if (outbox.markPrinted(entry, false) && !outbox.printed(entry)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ExchangeRecord r;
    std::size_t end = 0;
    try {
        bool whole = false;
        r = decodeExchange(text, &whole, &end);
        if (end > text.size()) std::abort();
        bool cutWhole = false;
        const ExchangeRecord cut = decodeExchange(text.substr(0, end), &cutWhole);
        if (!cutWhole || cut.request != r.request || cut.answer != r.answer || cut.number != r.number) std::abort();
        ExchangeRecord again = decodeExchange(encodeExchange(r));
        if (again.request != r.request || again.answer != r.answer || again.command != r.command ||
            again.number != r.number || again.withAnswer != r.withAnswer)
            std::abort();
    } catch (const FmException&) {
        return 0;
    }
    try {
        repaired(text.substr(0, end), r);
    } catch (const FmException&) {
    }
    fuzzing::Input rest{data + end, size - end};
    // The input's last byte (the scripted answers keep it too, so the seeds read as before).
    const uint8_t names = size > end ? data[size - 1] : 0;
    std::string lastReceipt;
    if (names & 1) {
        char text[32];
        std::snprintf(text, sizeof text, (names & 2) ? "%02d%02d%02d%05u" : "%02d%02d%02d%06u",
                      (r.time.tm_year % 100 + 100) % 100, (r.time.tm_mon % 12 + 12) % 12 + 1,
                      (r.time.tm_mday % 31 + 31) % 31 + 1, r.number % ((names & 2) ? 100000u : 1000000u));
        lastReceipt = text;
    }
    ScriptedChdu chdu(rest, lastReceipt);
    ExchangeRecord stored;
    const ExchangeOutbox::Verdict verdict = settleExchange(chdu, r, &stored);
    // What the CHDU holds is the entry's receipt: its number, and its request.
    if (verdict == ExchangeOutbox::Verdict::Stored && (stored.number != r.number || stored.request != r.request))
        std::abort();
    return 0;
}
