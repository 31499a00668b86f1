// Stored eKasa requests as outside XML: read back as a receipt and as a location,
// and the loaded receipt written as an entry of the unsent data report. Only the
// system's own FmException may come out.
#include "ekasa/UnsentReport.h"
#include "ekasa/XmlAttributesLoader.h"
#include "ekasa/XmlLocationLoader.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

using namespace EKasa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    static const ManualClock clock(std::chrono::system_clock::from_time_t(1704110400));  // 2024-01-01, before the VAT change
    static const UnsentReportSettings settings{{{23, 19, 0, 5, 20, 10, 0}, 45658}, true, &clock};

    try {
        auto loader = XmlAttributesLoader::fromText(xml);
        loader->setVatRates(settings.tax.vatRates);
        auto receipt = loader->load();
        (void)offlineReceiptText(*receipt, settings);
    } catch (const FmException&) {
    }
    try {
        auto location = XmlLocationLoader::fromText(xml)->load();
        std::ostringstream out;
        location->print(out);
        (void)location->fields();
    } catch (const FmException&) {
    }
    return 0;
}
