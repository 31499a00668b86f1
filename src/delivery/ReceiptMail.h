#pragma once
// A registered receipt that carries a customer's address goes out as a PDF by
// e-mail instead of being printed. This is the one entry the model calls for it:
// everything between the receipt's texts and the sender (pages, PDF, message,
// error mapping) lives here, so the model only fills the record.
#include "delivery/Email.h"

#include <filesystem>
#include <string>

namespace orvik::zk7300::dal {

struct ReceiptMail {
    std::string uniqueNumber;         // the receipt's unique number ("%y%m%d" + counter)
    std::string customerAddress;      // from the bill; checked again here
    std::string identityHeader;       // the cash register's header block, UTF-8
    std::string printText;            // the print-data parser's text, CP852, with its 4-byte head
    std::string verificationPayload;  // the text of the verification QR code
    std::string receiptId;            // UID of the registration result
    std::string okp;
    std::string bodySetting;          // EMAIL "body", ANSI (CP1250)
    std::filesystem::path mailFolder; // <program folder>/mail; not created here
};

// The check before a receipt is mailed instead of printed: the address is
// acceptable (isAcceptableCustomerAddress), the sender is configured, and only then
// its connection test passes. False means: tell the user "Chybná konfigurácia
// Emailu\r\nDoklad bude vytlačený" and print the receipt.
bool canMailReceipt(const std::string& customerAddress, IEmail& sender);

// File name of the receipt's PDF in the mail folder: "blocek_<unique number>.pdf".
std::string receiptPdfName(const std::string& uniqueNumber);

// The message of a mailed receipt (UTF-8 texts): subject "Fiskálny doklad číslo: "
// and the unique number, the fixed first line and the EMAIL body, the PDF attached.
EmailMessage receiptMessage(const ReceiptMail& mail, const std::string& pdfPath);

// Renders the receipt to mail/blocek_<number>.pdf and hands it to the sender.
// True when both went through. Never raises: a failure is logged with -1005 and
// gives false, and the caller prints the receipt instead. A failure of the pages or
// the PDF (font, raster, file) is also reported to the user as "Zlyhanie pri
// tvorbe, alebo posielaní e-mailu"; a failure of the sender is only logged. An
// address that is not acceptable is logged and mails nothing.
bool mailReceipt(const ReceiptMail& mail, IEmail& sender);

}  // namespace orvik::zk7300::dal
