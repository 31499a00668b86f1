/*
 * Builds the texts about an ending or ended certificate, converting their Slovak literals to
 * CP1250. Each call reads service.org afresh, so nothing is kept between calls. Without that file
 * the warning drops the whole contact block, while the expiry notice still carries the support
 * note.
 */
#include "model/StartUpTexts.h"

#include "config/Constants.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "foundation/Utils.h"

#include <filesystem>
#include <optional>

namespace orvik::zk7300::bll {

namespace {
// The service organisation's contact, a few lines; read only as the program's own file
// (never through a link nor from a pipe, see foundation/OwnEntry.h).
constexpr std::size_t kMaxServiceOrgBytes = 64 * 1024;

std::optional<std::string> serviceOrg(const std::string& programFolder) {
    const std::string path = (std::filesystem::path(programFolder) / "service.org").string();
    std::string why;
    std::optional<std::string> text = readOwnFile(path, kMaxServiceOrgBytes, &why);
    // A failed read is logged only when readOwnFile gives a reason; either way the texts do
    // without the file.
    if (!text && !why.empty())
        if (Log* log = LogLocator::get()) log->log(-1104, "The file " + pathToAnsi(path) + " is not shown: " + why);
    return text;
}

std::string contactText(const std::optional<std::string>& org) {
    std::string text = "\r\n" + constants::serviceNote() + "\r\n";
    if (org) text += *org + "\r\n";
    return text;
}
}  // namespace

std::string serviceContactText(const std::string& programFolder) { return contactText(serviceOrg(programFolder)); }

std::string certificateWarning(time_t notAfter, const std::string& programFolder) {
    std::string text = utf8ToCp1250("!!! POZOR !!!\r\n\nPlatnosť certifikátu vyprší:\r\n") + formatDateLong(notAfter);
    // One read serves both the test and the text, so the file is not opened twice.
    if (const auto org = serviceOrg(programFolder)) text += "\r\n\n" + contactText(org);
    return text;
}

std::string certificateExpiredText(time_t notAfter, const std::string& programFolder) {
    // ctime_r needs at least 26 bytes and ends its text with a line feed, which therefore stands
    // before the CR LF added below.
    char when[32] = {};
    ::ctime_r(&notAfter, when);
    return utf8ToCp1250("Platnosť certifikátu skončila: ") + when + "\r\n" + serviceContactText(programFolder);
}

}  // namespace orvik::zk7300::bll
