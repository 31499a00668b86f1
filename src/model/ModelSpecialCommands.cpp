// The answers of the POS's query codes and the status files of command bills.
#include "devices/Fiscal6300.h"
#include "devices/Printer.h"
#include "ekasa/BillId.h"
#include "ekasa/Identity.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "model/OrvikModel.h"
#include "model/answers/QueryAnswers.h"
#include "model/answers/RealTimeStatus.h"
#include "model/answers/ReportJson.h"

#include <ctime>
#include <initializer_list>
#include <optional>

namespace orvik::zk7300::bll {

namespace {

// Turns a query code of the POS into the text of its answer and chooses the file form that carries
// it. specialCommand tests the codes in a fixed order and reads the printer, the CHDU, the
// settings or the summary service for the one that matches. answerStatusRequest takes a code with
// its finished answer and hands it to the writer for that group of codes. The two report methods
// first need the CHDU's serial number, because the summaries are looked up by it.
constexpr int16_t kNoPrinter = -1007;
const std::string kAck("\x06", 1);
const std::string kNak("\x15", 1);
// The literal is split because a hex escape takes every hex digit after it: written in one piece,
// the final e would become part of the escape.
const std::string kRealTimeStatusCommand = "\x1B!p\x1B" "e";

bool matchesAny(const std::string& codes, std::initializer_list<std::string_view> list) {
    for (std::string_view code : list)
        if (be::matchesEscCode(codes, code)) return true;
    return false;
}

}  // namespace

std::string OrvikModel::logHeaderText() { return std::string(kLogHeader); }

bool OrvikModel::acceptsLogClear() { return true; }

// Returns the answer to one code. The first match wins, and a code that matches nothing gives back
// the passed answer unchanged. Most branches replace that text; the copy codes append to it, and
// the n and r queries read it as the receipt's number.
std::string OrvikModel::specialCommand(const be::EscSequences& code, std::string answer) {
    namespace esc = be::esc;
    const std::string codes = code.codes();
    auto is = [&codes](std::string_view c) { return be::matchesEscCode(codes, c); };
    // The device stays with this bill for every read below; nested in the bill's own use.
    std::optional<dal::PrinterGuard> guard;
    if (printer) guard.emplace(printer.get());
    // The copies and stored documents are the CHDU line's.
    auto chduLine = [this]() -> dal::Fiscal6300& {
        auto* fiscal = printer ? dynamic_cast<dal::Fiscal6300*>(printer->getFiscal()) : nullptr;
        if (!fiscal) throw FmException(kNoPrinter, "Printer not initialized");
        return *fiscal;
    };
    // Empty when no bill is loaded; the codes C, U and q take their receipt number from here.
    const std::string billText = bill ? bill->text : std::string();
    auto lastReceipt = [this] { return getPrinterInfo(true, false, std::string()).billNumber; };

    if (is(esc::I)) return getPrinterInfo(true, false, std::string()).toText();
    if (is(esc::g)) return logHeaderText();
    // The answer is one raw byte, not a digit: true becomes the byte 01.
    if (is(esc::L)) return std::string(1, static_cast<char>(acceptsLogClear()));
    if (is(esc::i)) return settings()->infoEsci;
    if (is(esc::dc1)) return printerStateAnswer(printer && printer->queryState(nullptr) == be::printerStatusReady);
    if (is(esc::c) || is(esc::C)) {
        // The small letter means the last receipt and the capital one the number in the bill's
        // text. For Q and q below it is the other way round.
        const std::string number = is(esc::c) ? lastReceipt() : billText;
        const bool printed = chduLine().printReceiptCopy(EKasa::BillId::fromTexts(number, codes));
        return answer + (printed ? kAck : kNak);
    }
    if (is(esc::U)) return chduLine().readChduRecord(EKasa::BillId::fromTexts(billText, codes));
    if (is(esc::Q) || is(esc::q)) {
        const std::string number = is(esc::Q) ? lastReceipt() : billText;
        return cp852ToAnsi(chduLine().readChduDocument(EKasa::BillId::fromTexts(number, codes)));
    }
    // The letter that selects the query is the third character, as the p in the real-time status
    // command above, so a shorter sequence must not reach the switch.
    if (!is(esc::bang) || codes.size() <= 2) return answer;

    switch (codes[2]) {
        case 'C': return "NOT SUPPORTED";
        case 'D': {
            const std::string text = getChduIdentity();
            if (text.empty()) return {};
            try {
                auto identity = EKasa::parseIdentity(text);
                return identity ? identity->organizationUnit().cashRegisterCode() : std::string();
            } catch (const FmException& e) {
                // An identity the CHDU holds but that does not read gives no code.
                LogLocator::get()->log(e.code(), e.what());
                return {};
            }
        }
        case 'I': return lastBillResultJson();
        case 'O': return offlineCountText(readChduInfo().offlineCount);
        case 'R': return summaryJson();
        case 'T': return settings()->printer.test ? "1" : "0";
        // Any peer of the bill channel may ask: the key store stays inside.
        case 'a': return withoutKeyMaterial(chduUaText());
        case 'c': {
            auto identity = getSigningIdentity();
            // Without a signing identity the answer is empty. Otherwise it is the last day of the
            // certificate in local time, as year, month and day: eight characters and the closing
            // NUL, which fit the 16 bytes.
            if (!identity) return {};
            const std::time_t end = certificateNotAfter(*identity);
            std::tm local{};
            ::localtime_r(&end, &local);
            char text[16];
            std::strftime(text, sizeof text, "%Y%m%d", &local);
            return text;
        }
        case 'd': return vatRateLines(settings()->vatRates);
        case 'h': return printer ? cp852ToAnsi(printer->getChdu().readReceiptHeader()) : std::string();
        case 'i': return getChduIdentity();
        // Both receipt queries share one method and differ only in the kind of number the passed
        // answer is taken for.
        case 'n': return billReportJson(answer, SummaryKind::ByTransactionId);
        case 'p': return getRealTimeStatus();
        case 'r': return billReportJson(answer, SummaryKind::ByUniqueNumber);
        case 's': return deviceStatusJson();
        case 'v': return versionCode(kQueryProgramVersion);
        default: return answer;
    }
}

// Picks the writer by the code alone; the groups are tried from the top and the first match
// writes. A code in none of them writes nothing.
void OrvikModel::answerStatusRequest(const be::EscSequences& code, const std::string& answer) {
    namespace esc = be::esc;
    const std::string codes = code.codes();
    if (matchesAny(codes, {esc::dc1, esc::dc2})) {
        writeNumberAnswer(answer);
    } else if (matchesAny(codes, {esc::bang, esc::Q, esc::q, esc::U, esc::c, esc::C, esc::d, esc::x, esc::m, esc::XS,
                                  esc::XD, esc::plus, esc::S, esc::L, esc::g})) {
        writeFiscalStatus(answer);
    } else if (matchesAny(codes, {esc::i})) {
        writeInfoText(answer);
    } else if (matchesAny(codes, {esc::I})) {
        writeInfoFiles(answer);
    }
}

std::string OrvikModel::getRealTimeStatus() {
    // Held across the whole answer, so the printer type and the status come from the same printer;
    // makeStatusFlags takes its own use nested in this one.
    DeviceUse use(*this, true);
    const bool dayOpen = summaryService()->hasOpenReceipts();
    const Clock& c = clock();
    const Clock::SystemTime now = c.now();
    const std::string dateTime = statusDateTime(now, c.utcOffset(now));
    // The fiscal printer answers its real-time status itself.
    if (printerType() == 2) return fiscalRequest(kRealTimeStatusCommand);
    return realTimeStatusJson(makeStatusFlags(), dayOpen, dateTime);
}

std::string OrvikModel::summaryJson() {
    // The serial number in hex: a serial that begins with a NUL byte still names the CHDU.
    const std::string chduId = readChduInfo().serialNumberText();
    // A CHDU without a readable serial number gives an empty answer here, while billReportJson
    // answers NAK in the same case.
    if (chduId.empty()) return {};
    return dailyReportJson(summaryService()->readSummary(chduId.c_str(), SummaryKind::Intermediate, Interval{}));
}

std::string OrvikModel::billReportJson(const std::string& id, SummaryKind kind) {
    const std::string chduId = readChduInfo().serialNumberText();
    if (chduId.empty()) return kNak;
    Interval range;
    // The range is a single receipt: both ends carry the same number, so an id of 57 asks for 57
    // to 57.
    range.flags = Interval::OneReceipt;
    range.numberFrom = id;
    range.numberTo = id;
    const SaleSummary summary = summaryService()->readSummary(chduId.c_str(), kind, range);
    // A summary without a unique number means that no such receipt was found, and the POS gets NAK
    // instead of an empty report.
    if (summary.uniqueNumber.empty()) return kNak;
    return receiptReportJson(summary);
}

}  // namespace orvik::zk7300::bll
