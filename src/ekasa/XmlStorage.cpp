/*
 * Keeps the files of one exchange with the service: request, answer and a shared log per month
 * folder. A factory derives both file names from the current local time, and place makes the
 * folders and fixes the paths before the object is handed out. The save and log methods then only
 * use those paths. A folder problem throws, whereas a file that cannot be opened is logged and
 * skipped, so the exchange itself can continue.
 */
#include "ekasa/XmlStorage.h"

#include "ekasa/Envelope.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/detail/Text.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "foundation/TimeUtil.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>

namespace EKasa {

namespace {

// Time comes from ClockLocator, so names and month folders follow whichever clock is set there.
std::tm nowLocal() { return localTime(std::chrono::system_clock::to_time_t(ClockLocator::get().now())); }

std::string format(const std::tm& tm, const char* pattern) {
    char buf[64];
    // strftime returns 0 when the result does not fit, which would give an empty string; the
    // patterns used here stay far below 64 bytes.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

}  // namespace

void makeXmlFolder(const std::string& path) {
    // The exchanged requests and answers go only into a folder of this user's own,
    // never through a link or into another account's folder.
    std::string why;
    if (makeOwnFolder(path, &why)) return;
    LogLocator::get()->log(-1118, why);
    throw XmlStorageException(path);
}

std::unique_ptr<XmlStorage> XmlStorage::useReceiptFiles(uint32_t receiptNumber) {
    char number[16];
    // Five digits are a minimum: 42 becomes 00042, 123456 keeps its six. With 1 February 2025 the
    // request is REQ2025020100042.xml. The buffer has room for the ten digits of the largest
    // uint32_t.
    std::snprintf(number, sizeof number, "%05u", receiptNumber);
    const std::string stem = format(nowLocal(), "%Y%m%d") + number + ".xml";
    std::unique_ptr<XmlStorage> s(new XmlStorage());
    s->place("REQ" + stem, "RESP" + stem);
    return s;
}

std::unique_ptr<XmlStorage> XmlStorage::useLocationFiles() {
    const std::string stamp = format(nowLocal(), "%Y%m%d%H%M%S");
    std::unique_ptr<XmlStorage> s(new XmlStorage());
    s->place(stamp + "GPSREQ.xml", stamp + "GPSRESP.xml");
    return s;
}

void XmlStorage::place(const std::string& requestName, const std::string& responseName) {
    requestName_ = requestName;
    const std::string month = format(nowLocal(), "%Y%m");
    std::string path = applicationDirectory() + "/XML";
    // Parent first, and each level passes its own ownership check. An exception from either leaves
    // through the factory, so no caller gets a storage without its folders.
    makeXmlFolder(path);
    path += "/" + month;
    makeXmlFolder(path);
    folder_ = path;
    requestPath_ = folder_ + "/" + requestName;
    responsePath_ = folder_ + "/" + responseName;
}

namespace {

// The names are predictable: only the program's own file under the name is written
// (made when missing), never one another account left there; such a file is logged.
void saveDocument(const pugi::xml_document& document, const std::string& path) {
    std::string why;
    // O_TRUNC makes a second save under the same name replace the first, and mode 0600 lets only
    // the owner read a newly made file.
    OwnFileStream out(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, &why);
    if (!out) {
        LogLocator::get()->log(-1118, why);
        return;
    }
    document.save(out, "", requestSaveFlags, pugi::encoding_auto);
}

}  // namespace

void XmlStorage::saveRequest(const pugi::xml_document& request) const { saveDocument(request, requestPath_); }

void XmlStorage::saveResponse(const pugi::xml_document& response) const { saveDocument(response, responsePath_); }

void XmlStorage::log(const RegistrationResult& result) const {
    if (result.isValid() && result.hasEkasaError()) return;
    std::string why;
    // O_APPEND keeps the earlier lines, since all exchanges of the month share this log.
    OwnFileStream out(folder_ + "/xmlLog.txt", O_WRONLY | O_APPEND | O_CREAT, 0600, &why);
    if (!out) {
        LogLocator::get()->log(-1118, why);
        return;
    }
    // A valid result is written as OFFLINE, any other as ERROR. The text is converted to CP1250 by
    // messageText.
    out << requestName_ << ';' << (result.isValid() ? "OFFLINE" : "ERROR") << ';' << result.errorCode() << ';'
        << detail::messageText(result.errorText()) << ";\r\n";
}

}  // namespace EKasa
