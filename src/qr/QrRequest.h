#pragma once
// A POS QR payment request and the readers of the bills that carry one. A request
// is a JSON object behind the bytes ESC '{' of a bill; a bill without one may still
// be a receipt (a JSON receipt or the older printer line's print data) whose tenders
// include the QR payment, and the readers here find that amount. Everything here is
// pure: bill bytes and settings in, values out, so each rule is tested as a table
// and fuzzed; the QR data module (TDMQ.h) keeps the results in its fields.
//
// Bills are CP1250 bytes; the request's texts stay CP1250.
#include "qr/QrJson.h"
#include "qr/QrSettings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qr {

// The mode codes: positions in qrModeNames (QrConstants.h).
enum QrMode : int32_t {
    QrModeNone = 0,
    QrModePavrix = 1,
    QrModePayme = 2,
    QrModeQrCode = 3,
    QrModeNotify = 4,
    QrModeDisplay = 5,
    QrModeOrvikJs = 6,
    QrModeOrvikEsc = 7,
};

// The request's bank data.
struct BankAccount {
    std::string iban;  // "IBAN"
    std::string name;  // payee; no key fills it (BANK "FIRMA")
    std::string msg;   // "Msg": payment message
    std::string vs;    // "VS": variable symbol
    std::string ss;    // "SS": specific symbol
    std::string ks;    // "KS": constant symbol
    int32_t payVer = 0;  // payment-link version (BANK "PAYVER")

    bool operator==(const BankAccount&) const = default;
};

struct QrRequest {
    int32_t mode = QrModeNone;
    std::string type = "NONE";   // "type"
    std::string receiptType;     // "ReceiptType"
    std::string receiptFormat;   // "ReceiptFormat"
    std::string id;              // "Id"
    std::string qrId;            // "QrId"
    double value = 0;            // "Value", sent as a JSON string
    std::string valueText = "0.00";
    std::string line1;           // "Line1"
    std::string line2;           // "Line2"
    std::string data;            // "data"
    bool printOnPrn = false;     // "printOnPrn"
    bool showOnDsp = false;      // "showOnDsp"
    int32_t timeout = 0;         // "timeout", seconds
    BankAccount bank;

    // type := name; mode := its position when it is exactly one of PAVRIX..ORVIK_JS,
    // else 0 (ORVIK_ESC, NONE and every other name included).
    void setType(const std::string& name);

    bool operator==(const QrRequest&) const = default;
};

// What reading a bill for a request gives.
struct QrRequestReading {
    bool hasRequestText = false;  // the bill holds ESC '{' (and the text was read)
    bool accepted = false;        // a QR request in the JSON format
    bool isJsonReceipt = false;   // a JSON receipt document
    QrRequest request;            // the accepted request, else a new record
    std::string requestId;        // a non-empty "Id"; empty when none
};

// Reads the request of a bill with the defaults of the settings. Throws JsonError
// (or EncodingError) when the JSON text is malformed; the caller tells the operator.
QrRequestReading readQrRequestText(std::string_view bill, const QrSettings& settings);

// The QR tender of a JSON receipt: the sum of the "Payment" amounts whose
// "PaymentIdx" is the QR_CODE CURRENCY; a malformed text or a PaymentIdx that is no
// whole number gives 0. msg: InvoiceNumber, else receiptId, else BANK MSG (set
// whenever the text was cut out; unchanged otherwise).
struct JsonReceiptAmount {
    double amount = 0;
    std::string invoiceNumber;
    std::string receiptId;
    bool msgSet = false;
    std::string msg;
};
JsonReceiptAmount readJsonReceiptAmount(std::string_view bill, const QrSettings& settings) noexcept;

// The QR tender of a print-data receipt: the amounts behind ESC 'P' and the tender
// digit (CURRENCY) before ESC 'e', the invoice number between "^I" and "^k", else the
// variable symbol at the VS_MASK. 0 for a bill that does not begin (after its first
// ESC) with ESC 'b' or ESC 'B', or that holds "^P".
struct PrintDataAmount {
    double amount = 0;
    std::string invoiceNumber;
    std::string variableSymbol;
};
PrintDataAmount readPrintDataAmount(std::string_view bill, const QrSettings& settings) noexcept;

}  // namespace qr
