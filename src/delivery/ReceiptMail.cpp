/*
 * Turns a registered receipt into a PDF in the mail folder and hands it, attached to a fixed
 * Slovak message, to an IEmail sender. mailReceipt sets the order: address check, page rendering,
 * PDF write, then the message and the send, so nothing is sent unless the PDF was saved first.
 * Standard exceptions on that path are logged and become false.
 */
#include "delivery/ReceiptMail.h"

#include "delivery/CustomerAddress.h"
#include "delivery/DocumentError.h"
#include "delivery/PdfDocument.h"
#include "delivery/ReceiptMailText.h"
#include "delivery/ReceiptPages.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"

namespace orvik::zk7300::dal {

namespace {

const char* const kPdfSubject = "eKASA QK7300WS";
const char* const kPdfAuthor = "Orvik s.r.o.";

std::string writeReceiptPdf(const ReceiptMail& mail) {
    PdfDocument pdf("Doklad:" + mail.uniqueNumber, kPdfSubject, kPdfAuthor);
    ReceiptPagesInput input;
    input.customerAddress = mail.customerAddress;
    // Both parts must be CP852 before they are joined, because the page renderer decodes the text
    // line by line from that one code page. No line break is added between them: the header's last
    // line runs into the body unless it ends in CR.
    input.text = receiptMailHeader(mail.identityHeader) + receiptMailBody(mail.printText);
    input.verificationPayload = mail.verificationPayload;
    input.receiptId = mail.receiptId;
    input.okp = mail.okp;
    for (const JpegImage& picture : renderReceiptPages(input)) pdf.addPage().addImage(picture);
    const std::string path = (mail.mailFolder / receiptPdfName(mail.uniqueNumber)).string();
    pdf.saveToFile(path);
    return path;
}

}  // namespace

bool canMailReceipt(const std::string& customerAddress, IEmail& sender) {
    return isAcceptableCustomerAddress(customerAddress) && sender.isConfigured() && sender.testConnection();
}

std::string receiptPdfName(const std::string& uniqueNumber) {
    return "blocek_" + uniqueNumber + ".pdf";
}

EmailMessage receiptMessage(const ReceiptMail& mail, const std::string& pdfPath) {
    EmailMessage m;
    m.to = mail.customerAddress;
    m.subject = "Fiskálny doklad číslo: " + mail.uniqueNumber;
    m.documentNumber = mail.uniqueNumber;
    m.body = "Pokladničný doklad sa nachádza v prílohe správy.\r\n\r\n" + cp1250ToUtf8(mail.bodySetting);
    m.attachments.push_back(pdfPath);
    return m;
}

bool mailReceipt(const ReceiptMail& mail, IEmail& sender) {
    Log* log = LogLocator::get();
    try {
        if (!isAcceptableCustomerAddress(mail.customerAddress))
            throw FmException(kEmailErrorCode, utf8ToCp1250("neplatná e-mailová adresa zákazníka"));
        std::string pdfPath;
        // Sorts failures by who hears of them: an unexpected standard exception, such as a failed
        // allocation, becomes a DocumentError and so reaches the user, while an FmException passes
        // unchanged.
        try {
            pdfPath = writeReceiptPdf(mail);
        } catch (const DocumentError&) {
            throw;
        } catch (const FmException&) {
            throw;
        } catch (const std::exception& e) {
            throw DocumentError(e.what());
        }
        sender.send(receiptMessage(mail, pdfPath));
        return true;
    } catch (const DocumentError& e) {
        log->log(kEmailErrorCode, e.what());
        UiLocator::get()->error(
            FmException(kEmailErrorCode, utf8ToCp1250("Zlyhanie pri tvorbe, alebo posielaní e-mailu")));
    } catch (const std::exception& e) {
        log->log(kEmailErrorCode, e.what());
    }
    return false;
}

}  // namespace orvik::zk7300::dal
