#include "model/StartUpTexts.h"

#include "config/Constants.h"
#include "foundation/CodePage.h"
#include "foundation/Utils.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace orvik::zk7300::bll {

namespace {
std::optional<std::string> serviceOrg(const std::string& programFolder) {
    std::ifstream in(std::filesystem::path(programFolder) / "service.org", std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

std::string serviceContactText(const std::string& programFolder) {
    std::string text = "\r\n" + constants::serviceNote() + "\r\n";
    if (auto org = serviceOrg(programFolder)) text += *org + "\r\n";
    return text;
}

std::string certificateWarning(time_t notAfter, const std::string& programFolder) {
    std::string text = utf8ToCp1250("!!! POZOR !!!\r\n\nPlatnosť certifikátu vyprší:\r\n") + formatDateLong(notAfter);
    if (serviceOrg(programFolder)) text += "\r\n\n" + serviceContactText(programFolder);
    return text;
}

std::string certificateExpiredText(time_t notAfter, const std::string& programFolder) {
    char when[32] = {};
    ::ctime_r(&notAfter, when);
    return utf8ToCp1250("Platnosť certifikátu skončila: ") + when + "\r\n" + serviceContactText(programFolder);
}

}  // namespace orvik::zk7300::bll
