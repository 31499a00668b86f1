#pragma once
// Copies of every eKasa exchange on disk: the request as sent, the answer as
// received, and a log line for every registration that the service did not
// accept cleanly. One folder per month: <program folder>/XML/YYYYMM.
#include <cstdint>
#include <memory>
#include <string>

#include <pugixml.hpp>

namespace EKasa {

class RegistrationResult;

// The folder (XML or one of its month folders) made when missing; XmlStorageException
// (-1118, the reason logged) when it is not then a folder of this user's own
// (foundation/OwnEntry.h): a link or another account's folder would take the
// exchanged requests and answers.
void makeXmlFolder(const std::string& path);

class XmlStorage {
public:
    // REQ<yyyymmdd><number, 5 digits at least>.xml and RESP... .
    static std::unique_ptr<XmlStorage> useReceiptFiles(uint32_t receiptNumber);
    // <yyyymmddhhmmss>GPSREQ.xml and ...GPSRESP.xml.
    static std::unique_ptr<XmlStorage> useLocationFiles();
    XmlStorage(const XmlStorage&) = delete;
    XmlStorage& operator=(const XmlStorage&) = delete;

    // Raw, unindented UTF-8, only into the program's own file (foundation/OwnEntry.h);
    // a file that cannot be written is left out, a refused one logged (-1118).
    void saveRequest(const pugi::xml_document& request) const;
    void saveResponse(const pugi::xml_document& response) const;
    // Appends "<request>;OFFLINE|ERROR;<code>;<message>;" (CP1250, CR LF) to xmlLog.txt,
    // the program's own, unless the result is a clean registration.
    void log(const RegistrationResult& result) const;

    const std::string& folder() const { return folder_; }
    const std::string& requestPath() const { return requestPath_; }
    const std::string& responsePath() const { return responsePath_; }
    const std::string& requestName() const { return requestName_; }

private:
    XmlStorage() = default;
    // XmlStorageException (-1118) when a folder cannot be made or is not this
    // user's own (makeXmlFolder).
    void place(const std::string& requestName, const std::string& responseName);

    std::string folder_;
    std::string requestPath_;
    std::string responsePath_;
    std::string requestName_;
};

}  // namespace EKasa
