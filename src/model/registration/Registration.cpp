/*
 * Takes a bill to the eKasa service and tells the user how it went. registerBill works on the bill
 * itself: it fills in the request when there is none, saves and sends it, stores the response in
 * the bill and reads the result from there. reportRegistration later turns that result into
 * silence, a notice or an error report. XML storage is an optional side path, held as a pointer
 * that may be null, so a folder that cannot be opened does not stop a registration.
 */
#include "model/registration/Registration.h"

#include "devices/ChduHandler.h"
#include "ekasa/Bill.h"
#include "ekasa/BillId.h"
#include "ekasa/Client.h"
#include "ekasa/Envelope.h"
#include "ekasa/XmlStorage.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/UserInterface.h"

#include <algorithm>
#include <utility>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// Null means "go on without files": registerBill tests the pointer before each save. A bill
// without receipt data gets number 0 here, because the check for missing data comes later.
std::unique_ptr<EKasa::XmlStorage> openStorage(const be::Bill& bill) {
    try {
        if (bill.isLocation()) return EKasa::XmlStorage::useLocationFiles();
        return EKasa::XmlStorage::useReceiptFiles(bill.receiptData ? bill.receiptData->receiptNumber() : 0);
    } catch (const EKasa::XmlStorageException& e) {
        logError(e.code(), e.what());
        return nullptr;
    }
}

}  // namespace

EKasa::RegistrationResult registerBill(be::Bill& bill, EKasa::Client& client, const Pkcs12Identity* certificate,
                                       const std::string& address, bool storeXml,
                                       const std::function<void()>& beforeSend) {
    std::unique_ptr<EKasa::XmlStorage> storage = storeXml ? openStorage(bill) : nullptr;
    if (!bill.request) {
        // A resent bill keeps the request it was signed with.
        if (!certificate) throw FmException(kUnknownFailure, "Envelope signature failed");
        try {
            if (bill.isLocation()) {
                if (!bill.location) throw FmException(kUnknownFailure, "The location bill holds no location");
                bill.request = client.registerLocation(*bill.location, *certificate);
            } else {
                if (!bill.receiptData) throw FmException(kUnknownFailure, "The bill holds no receipt");
                bill.request = client.registerReceipt(*bill.receiptData, *certificate);
            }
        } catch (const OpenSSLException& e) {
            logError(registration::kSignatureFailed, e.what());
            throw FmException(kUnknownFailure, "Envelope signature failed");
        }
    }
    // Saved before sending, so the request is on file even when send raises and no response
    // follows.
    if (storage) storage->saveRequest(bill.request->document);
    if (beforeSend) beforeSend();
    try {
        // The response is assigned only once send returns. After a failure the bill still holds
        // its signed request, which a later call sends again without the certificate.
        bill.response = client.send(*bill.request, address);
    } catch (const EKasa::XmlStorageException& e) {
        logError(e.code(), e.what());
        throw FmException(registration::kNoXmlAccess, "No access to xml request file");
    } catch (const EKasa::UnknownResponseException& e) {
        logError(e.code(), std::string(e.what()) + e.response);
        throw FmException(kUnknownFailure, "Unknown ekasa response");
    }
    if (storage) storage->saveResponse(bill.response->document);
    EKasa::RegistrationResult result = bill.registrationResult();
    if (storage) storage->log(result);
    return result;
}

void reportRegistration(const EKasa::RegistrationResult& result, bool offlineMessage, UserInterface& ui) {
    // Converting the text and calling the user interface can raise too, so the whole body is
    // guarded and a failure ends in the log.
    try {
        if (result.errorCode() == 0) return;
        // A valid result with a code other than 0 is the offline case; an invalid one is a
        // refusal.
        if (result.isValid()) {
            if (offlineMessage) ui.asyncNotify("Ekasa je offline");
            return;
        }
        std::string text = ansi("Chyba spracovania správy: ") + std::to_string(result.errorCode()) + "\r\n" +
                           utf8ToCp1250(result.errorText());
        // The exception takes the code as 16 bits, while the text spells out the full number.
        ui.error(FmException(static_cast<int16_t>(result.errorCode()), text));
    } catch (const std::exception& e) {
        logError(kUnknownFailure, e.what());
    }
}

}  // namespace orvik::zk7300::bll
