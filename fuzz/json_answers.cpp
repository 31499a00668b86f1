// Device bytes into the two JSON answers for the POS: a CHDU information answer into
// the device status, a 7300 information text into the bill result. Either document
// is refused with the system's error or is JSON the reader takes, never a crash. The
// same bytes as a kept info.json told with the rates in force: JSON stays JSON.
#include "devices/ChduInfo.h"
#include "devices/Fiscal7300.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/JsonReader.h"
#include "model/answers/JsonAnswers.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void mustParse(const std::string& json) {
    JsonReader reader(cp1250ToUtf16(json));
    try {
        reader.parse();
    } catch (const JsonError&) {
        __builtin_trap();  // a device text broke the document
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvik::zk7300;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    bll::DeviceStatusValues status;
    status.chdu = CHDU::Info(bytes);
    status.cashCode = bytes.substr(0, 17);
    mustParse(bll::deviceStatusJson(status));

    be::FullInfo info = be::DefaultFullInfo(0);
    std::string text;
    dal::parseInfoText(bytes, info, text);
    try {
        mustParse(bll::billResultJson(info, bll::VatRateSlots{20, 10, 0, 0, 0, 0, 0}, bytes.substr(0, 8)));
    } catch (const FmException&) {
        // a month number or date the document cannot be made of
    }
    // A kept info.json told with the rates in force: JSON stays JSON.
    bool json = false;
    try {
        JsonReader reader(cp1250ToUtf16(bytes));
        reader.parse();
        json = true;
    } catch (const JsonError&) {
    }
    const std::string told = bll::withVatRates(bytes, bll::VatRateSlots{23, 19, 5, 100, 0, 0, 7});
    if (json) mustParse(told);
    return 0;
}
