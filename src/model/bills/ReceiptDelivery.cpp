/*
 * Sends a registered receipt by e-mail without letting a mailing problem reach the receipt itself.
 * receiptMailUsable() tells whether mailing can be tried, and outputReceipt() fills the record
 * through receiptMailOf() and passes it to the sender. Both answer false on failure and log what
 * an exception says.
 */
#include "model/bills/ReceiptDelivery.h"

#include "delivery/ExternalMailClient.h"
#include "ekasa/Bill.h"
#include "ekasa/ReceiptData.h"
#include "foundation/Log.h"

#include <exception>

namespace orvik::zk7300::bll {

namespace {

// Called from the handlers of noexcept functions, where an exception escaping from the log would
// end the program; it is therefore swallowed here.
void logMailFailure(const char* what) noexcept {
    try {
        if (Log* log = LogLocator::get()) log->log(dal::kEmailErrorCode, what);
    } catch (...) {
    }
}

}  // namespace

bool receiptMailUsable(const std::string& customerAddress, dal::IEmail* sender) noexcept {
    // No sender is an ordinary "no" here and is not logged, unlike in outputReceipt().
    if (!sender) return false;
    try {
        return dal::canMailReceipt(customerAddress, *sender);
    } catch (const std::exception& e) {
        logMailFailure(e.what());
    } catch (...) {
        logMailFailure("e-mail check failed");
    }
    return false;
}

// Requires bill.receiptData, which is dereferenced unchecked; outputReceipt() tests it first. May
// throw, and leaves that to its caller.
dal::ReceiptMail receiptMailOf(const be::Bill& bill, const RegistrationView& result,
                               const ReceiptMailSources& sources) {
    const EKasa::ReceiptData& data = *bill.receiptData;
    dal::ReceiptMail mail;
    mail.uniqueNumber = bill.receiptNumberText();
    mail.customerAddress = data.text();
    mail.identityHeader = sources.identityHeader ? sources.identityHeader() : std::string();
    mail.printText = sources.printText;
    mail.okp = bill.okp();
    // The payload takes mail.okp, so the OKP has to be filled in on the line before.
    mail.verificationPayload = verificationQrPayload(result, mail.okp, sources.cashRegisterCode, data.createDate(),
                                                     data.receiptNumber(), sources.amount);
    mail.receiptId = result.idText;
    mail.bodySetting = sources.bodySetting;
    mail.mailFolder = sources.programFolder / dal::kMailFolder;
    return mail;
}

bool outputReceipt(const be::Bill& bill, const RegistrationView& result, const ReceiptMailSources& sources,
                   dal::IEmail* sender) noexcept {
    try {
        // Tested before the record is built, because receiptMailOf() reads the receipt data at
        // once.
        if (!sender || !bill.receiptData) {
            logMailFailure("no e-mail sender or no receipt data");
            return false;
        }
        // A record that cannot be filled (an unreadable identity, a request without
        // its OKP) is a failed mailing like any other: the receipt is printed.
        return dal::mailReceipt(receiptMailOf(bill, result, sources), *sender);
    } catch (const std::exception& e) {
        logMailFailure(e.what());
    } catch (...) {
        logMailFailure("e-mail output failed");
    }
    return false;
}

}  // namespace orvik::zk7300::bll
