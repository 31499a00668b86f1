// A POS bill through the checks a receipt passes before it is registered: the item
// blocks found and rewritten for fixed formatting, the text converted to the printer's
// code page with its raw blocks, and the sum check with cash rounding under the
// settings the first byte picks, then the receipt's number (the month's counter of 5
// or 6 digits) and its sales record, and the print edits. The blocks are in order inside
// the text, the record holds the counter, and only the system's own error may come out.
#include "ekasa/Bill.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "intake/Zt6300ReceiptParser.h"
#include "model/bills/BillPreCheck.h"
#include "model/bills/ReceiptChecks.h"
#include "model/registration/SalesRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace orvik::zk7300;

namespace {

void itemBlocks(std::string text, bool oneMore) {
    const auto blocks = bll::findItemBlocks(text);
    std::size_t end = 0;
    for (const auto& [b, e] : blocks) {
        if (b < end || e < b || e > text.size()) std::abort();
        end = e;
    }
    std::vector<std::string> lines(blocks.size() + (oneMore ? 1 : 0), "item line");
    const bll::FixedFormatting f = bll::rewriteItemBlocks(text, lines);
    if (blocks.empty() ? f != bll::FixedFormatting::Unchanged : f != bll::FixedFormatting::Rewritten) std::abort();
}

// The checked receipt numbered as the month's 5-digit or, past 99999 receipts, 6-digit
// counter and condensed into its sales record: the record's number is that counter.
void receiptRecord(be::Bill& bill, uint8_t how, bool sixDigits) {
    const uint32_t counter = sixDigits ? 100000u + how * 3541u % 900000u : 1u + how * 389u;
    char number[16];
    std::snprintf(number, sizeof number, "261217%0*u", sixDigits ? 6 : 5, counter);
    bill.insertFormatResets(number);
    bll::ReceiptRecordInputs inputs;
    inputs.vatRates = {20, 10, 0, 0, 0, 0, 0};
    inputs.tenders = {{'1', 1.5f}};
    const ReceiptRecord record = bll::makeReceiptRecord(bill, inputs, ClockLocator::get());
    if (bill.receiptNumberText() == number && record.number != static_cast<int32_t>(counter)) std::abort();
}

void sums(const std::string& text, uint8_t how) {
    auto bill = be::loadBill(text, true);
    if (!bill || !bill->receiptData) return;
    Zt6300ReceiptParser parser(std::array<uint16_t, 7>{20, 10, 0, 0, 0, 0, 0});
    bll::PreCheckSettings settings;
    settings.roundUse = (how & 0x02) != 0;
    settings.roundBoth = (how & 0x04) != 0;
    settings.calcCash = (how & 0x08) != 0;
    settings.calcSum = (how & 0x10) != 0;
    settings.roundTendreIdx = how >> 5;
    settings.roundingTenderName = "Zaokr\xfahlenie:";
    bll::checkReceiptSums(*bill, parser, settings, EKasa::TaxSettings{}, ClockLocator::get(),
                          [](const std::string&) {});
    receiptRecord(*bill, how, text.size() % 2 != 0);
    std::string out = bill->text;
    bll::replaceNuls(out);
    bll::removeLastEscI(out);
    if (out.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] & 1) {
            case 0:
                itemBlocks(text, (data[0] & 2) != 0);
                (void)bll::convertBillText(text);
                break;
            default: sums(text, data[0]); break;
        }
    } catch (const FmException&) {
    }
    return 0;
}
