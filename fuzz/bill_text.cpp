// A bill text as the POS sends it: loaded with attributes (receipt scan, item lines,
// location), then put through the text edits, and read item by item as the bill
// worker adds the items it composes. Only the system's FmException may come out of
// the loading and the item reading; the edits never throw.
#include "ekasa/Bill.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/TextCursor.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

using orvik::zk7300::be::Bill;
using orvik::zk7300::be::loadBill;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const ManualClock clock(std::chrono::system_clock::from_time_t(1717236000));  // June 2024
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool printerTest : {false, true}) {
        std::unique_ptr<Bill> bill;
        try {
            bill = loadBill(text, true, {printerTest, &clock});
        } catch (const FmException&) {
            bill = nullptr;
        }
        if (!bill) continue;
        (void)bill->kind();
        (void)bill->sendingCount();
        bill->appendFormatReset(printerTest);
        bill->insertFormatResets("77");
        bill->stripEndMarkers();
        bill->writeTotal(12.5, "Zaokruhlenie");
        bill->insertFormatReset();
        bill->setPrintRange(3, 5);
    }
    try {
        (void)loadBill(text, false);
    } catch (const FmException&) {
    }
    EKasa::ReceiptData receipt;
    EKasa::TextCursor items(text);
    while (items.readable()) {
        try {
            receipt.addItems(items);
        } catch (const FmException&) {
        }
    }
    return 0;
}
