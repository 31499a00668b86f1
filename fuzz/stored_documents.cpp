// Arbitrary bytes as what the CHDU keeps: a stored eKasa exchange taken up again, and
// the data of stored documents and records read back for copies, each in an answer
// whose CRC the harness computes (a random CRC would stop every input at the check).
// Only the system's own error may come out.
#include "FuzzSupport.h"
#include "ScriptedPrinter.h"

#include "config/Configuration.h"
#include "devices/ChduFrame.h"
#include "devices/Fiscal6300.h"
#include "devices/StoredRequest.h"

#include <cstddef>
#include <cstdint>

using namespace orvik::zk7300::dal;

using fuzzing::chduReadAnswer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Stored items are matched against the configured VAT rates.
    fuzzing::configureVatRates();
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzzing::JumpClock clock;
    try {
        switch (data[0] % 4) {
            case 0: extractReceipt(bytes, "250101000017"); break;
            case 1: {
                fuzzing::ScriptedPrinter printer(chduReadAnswer(bytes), 2, &clock);
                Fiscal6300(&printer).readChduDocument(EKasa::BillId::fromReceiptNumber("240131000001"));
                break;
            }
            case 2: {
                fuzzing::ScriptedPrinter printer(chduReadAnswer(bytes) + std::string("\x06\x00\x00\x06\x00\x00", 6), 2, &clock);
                Fiscal6300(&printer).printReceiptCopy(EKasa::BillId::fromReceiptNumber(bytes.substr(0, 12)));
                break;
            }
            default: {
                // A stored record (its answer carries a valid CRC), then the device
                // information from the rest as the device sends it.
                const std::size_t cut = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) * bytes.size() / 256;
                fuzzing::ScriptedPrinter printer(chduReadAnswer(bytes.substr(0, cut)) + bytes.substr(cut), 2, &clock);
                Fiscal6300 driver(&printer);
                driver.readChduRecord(EKasa::BillId::fromReceiptNumber("240131000001"));
                driver.readDeviceInfo(false);
            }
        }
    } catch (const FmException&) {
    }
    return 0;
}
