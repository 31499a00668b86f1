// Offline record names from the CHDU's list and receipt numbers from its records
// and from bill texts: read as identifiers and matched against filters. Only the
// system's own FmException may come out.
#include "ekasa/BillId.h"
#include "foundation/FmException.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace EKasa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view marker = size > 4 ? text.substr(0, 2) : std::string_view("\x1B" "C");
    static const BillFilter byNumber = BillFilter(45000).setNumbers(1, 99999);
    static const BillFilter byDate = BillFilter(45000).setDates(44197, 73415).setTimes(0, 0.99999);
    try {
        (void)BillId(text);
    } catch (const FmException&) {
    }
    try {
        (void)BillId::fromReceiptNumber(text);
    } catch (const FmException&) {
    }
    try {
        (void)BillId::fromTexts(text, marker);
    } catch (const FmException&) {
    }
    try {
        (void)byNumber.matches(text);
        (void)byDate.matches(text);
        (void)byDate.reportCommand();
    } catch (const FmException&) {
    }
    return 0;
}
