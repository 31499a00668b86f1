#pragma once
// The model's side of a mailed receipt: whether a receipt that kept its customer's
// address may go out by e-mail, and the record that the delivery module renders
// into a PDF and sends, filled from the bill, its registration and the model's
// texts. Pages, PDF, message and the error mapping belong to delivery/ReceiptMail;
// here only the values are gathered, so a record that cannot be filled also ends
// in a printed receipt rather than a lost one.
#include "delivery/Email.h"
#include "delivery/ReceiptMail.h"
#include "model/bills/ReceiptOutput.h"

#include <filesystem>
#include <functional>
#include <string>

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

// The e-mail check of a receipt with an address (the address from the POS bill):
// the address is a plain one, the sender is configured, and only then its
// connection test passes. False without a sender; a failure of the check is false.
bool receiptMailUsable(const std::string& customerAddress, dal::IEmail* sender) noexcept;

// What the mailed receipt takes from the model besides the bill.
struct ReceiptMailSources {
    std::string printText;       // the print-data parser's text of the receipt (CP852, with its head)
    // The cash register's header block (UTF-8); read only when a receipt is mailed.
    std::function<std::string()> identityHeader;
    std::string bodySetting;     // EMAIL body (ANSI)
    std::filesystem::path programFolder;
    std::string cashRegisterCode;  // for the verification code of an offline receipt
    double amount = 0;             // likewise
};

// The record of the current receipt: its unique number and address, the texts, the
// verification payload (the one the printout's QR code carries), UID and OKP, and
// the mail folder of the program folder.
dal::ReceiptMail receiptMailOf(const be::Bill& bill, const RegistrationView& result,
                               const ReceiptMailSources& sources);

// The receipt as a PDF in mail/ handed to the sender. True when both went through;
// false (logged with -1005) when anything failed, and the caller prints the receipt.
// Never raises.
bool outputReceipt(const be::Bill& bill, const RegistrationView& result, const ReceiptMailSources& sources,
                   dal::IEmail* sender) noexcept;

}  // namespace orvik::zk7300::bll
