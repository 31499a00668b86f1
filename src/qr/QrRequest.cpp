/*
 * Reads the QR payment data out of a bill's bytes in three independent ways. readQrRequestText
 * takes a full request from the JSON behind ESC '{', fills gaps from the settings and lets parse
 * errors out. The two amount readers sum the tenders that match the configured currency, one from
 * JSON and one from printer commands, and turn every exception into an amount of 0.
 */
#include "qr/QrRequest.h"

#include "foundation/CodePage.h"
#include "qr/QrConstants.h"
#include "qr/QrHelpers.h"

#include <charconv>
#include <cmath>

namespace qr {

// The name is kept even when the mode stays 0, so readQrRequestText can look it up again and
// replace only an unknown name by NONE.
void QrRequest::setType(const std::string& name) {
    mode = QrModeNone;
    type = name;
    const int i = qrModeIndex(name);
    if (i >= QrModePavrix && i <= QrModeOrvikJs) mode = i;
}

namespace {

constexpr std::string_view kRequestStart{"\x1B{", 2};

// The JSON text behind ESC '{': from the '{' to the last '}' (to the end without one).
std::string_view requestText(std::string_view bill, size_t esc) {
    // Starts at the '{', leaving ESC out. Bytes after the last '}' are cut off, so printer
    // commands behind the object do not reach the parser.
    std::string_view rest = bill.substr(esc + 1);
    const size_t close = rest.rfind('}');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
}

// Plain ranges keep the test independent of the locale; accented CP1250 letters do not pass.
bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string alnumOnly(std::string_view s) {
    std::string out;
    for (unsigned char c : s)
        if (isAsciiAlnum(c)) out.push_back(static_cast<char>(c));
    return out;
}

}  // namespace

QrRequestReading readQrRequestText(std::string_view bill, const QrSettings& settings) {
    QrRequestReading out;
    const size_t esc = bill.find(kRequestStart);
    if (esc == std::string_view::npos) return out;
    const std::string utf8 = cp1250ToUtf8(requestText(bill, esc));

    QrRequest r;
    // linkVersion has no key in the request, so it always comes from the settings.
    r.bank.iban = settings.payment.iban;
    r.bank.payVer = settings.payment.linkVersion;

    QrJson json;
    // Each key is looked up from the first item; a malformed text throws at the
    // first key, before any field is copied.
    auto fromStart = [&json, &utf8](std::string_view key) { return json.getJsonValue(utf8, key, true); };
    // A missing key leaves the field at its default.
    auto text = [&](std::string_view key, std::string& field) {
        if (auto item = fromStart(key)) field = item->text;
    };
    text("ReceiptFormat", r.receiptFormat);
    text("ReceiptType", r.receiptType);
    {
        auto item = fromStart("type");
        // Unlike text(), a missing "type" is still applied: an empty name replaces the default
        // NONE.
        r.setType(item ? item->text : std::string());
    }
    if (auto item = fromStart("Id")) {
        r.id = item->text;
        // Kept outside the request, so the caller has the Id even when the request is not
        // accepted.
        if (!r.id.empty()) out.requestId = r.id;
    }
    text("QrId", r.qrId);
    text("Line1", r.line1);
    text("Line2", r.line2);
    if (auto item = fromStart("Value")) r.value = item->number;
    text("data", r.data);
    if (auto item = fromStart("printOnPrn")) r.printOnPrn = item->flag;
    if (auto item = fromStart("showOnDsp")) r.showOnDsp = item->flag;
    if (auto item = fromStart("timeout")) r.timeout = item->integer;
    text("VS", r.bank.vs);
    text("SS", r.bank.ss);
    text("KS", r.bank.ks);
    text("IBAN", r.bank.iban);
    text("Msg", r.bank.msg);
    // Must follow "Msg", which it overrides when the key is present, and must precede the change
    // of receiptType to QR below.
    if (r.receiptType == "UF") text("InvoiceNumber", r.bank.msg);
    else if (r.receiptType == "PD") text("receiptId", r.bank.msg);
    out.hasRequestText = true;

    // From here an empty value counts as missing, so an "IBAN" sent empty falls back to the
    // settings too.
    if (r.bank.iban.empty()) r.bank.iban = settings.payment.iban;
    if (r.bank.msg.empty()) r.bank.msg = settings.payment.message;
    if (r.bank.name.empty()) r.bank.name = settings.payment.company;
    if (r.timeout == 0) r.timeout = settings.pd500.timeWindow;

    static constexpr std::string_view receiptTypes[] = {"PD", "PPD", "UF", "PUF", "VK", "VY"};
    // Has to run before PD and UF are rewritten to QR. In ORVIK_JSON format a PD bill ends up both
    // a JSON receipt and an accepted request, a PPD bill only a JSON receipt.
    for (std::string_view t : receiptTypes)
        if (r.receiptType == t && r.receiptFormat == "ORVIK_JSON") out.isJsonReceipt = true;
    if (r.receiptType == "PD" || r.receiptType == "UF") {
        r.receiptType = "QR";
        r.setType("ORVIK_JS");
    }
    if (r.receiptType == "QR" && r.receiptFormat == "ORVIK_JSON") {
        if (qrModeIndex(r.type) < 0) r.setType("NONE");
        out.request = std::move(r);
        out.accepted = true;
    }
    return out;
}

JsonReceiptAmount readJsonReceiptAmount(std::string_view bill, const QrSettings& settings) noexcept {
    JsonReceiptAmount out;
    try {
        const size_t esc = bill.find(kRequestStart);
        if (esc == std::string_view::npos) return out;
        std::string_view rest = bill.substr(esc + 1);
        const size_t close = rest.rfind('}');
        // Without a closing brace nothing is read, whereas requestText would go on to the end of
        // the bill.
        if (close == std::string_view::npos) return out;
        const std::string utf8 = cp1250ToUtf8(rest.substr(0, close + 1));

        QrJson json;
        auto textOf = [&](std::string_view key) {
            auto item = json.getJsonValue(utf8, key, true);
            return item ? item->text : std::string();
        };
        const std::string invoice = textOf("InvoiceNumber");
        const std::string rid = textOf("receiptId");
        // Set before the sum, so the message and both numbers survive a failure among the
        // payments.
        out.msgSet = true;
        out.msg = !invoice.empty() ? invoice : !rid.empty() ? rid : settings.payment.message;
        out.invoiceNumber = invoice;
        out.receiptId = rid;

        double sum = 0;
        for (int n = 0;; ++n) {
            const std::string idx = getJsonArrayValue(utf8, "Payment", "PaymentIdx", n);
            // The first missing or empty PaymentIdx ends the list.
            if (idx.empty()) break;
            int k = 0;
            auto [p, ec] = std::from_chars(idx.data(), idx.data() + idx.size(), k);
            // The whole text must be a number: "2x" gives 0 for the receipt, even if earlier
            // payments were already added.
            if (ec != std::errc() || p != idx.data() + idx.size()) return JsonReceiptAmount{0, out.invoiceNumber,
                                                                                              out.receiptId, true, out.msg};
            // With currency 3 and the payments 1: 100, 3: 50, 3: 25 the sum is 75.
            if (k >= 0 && k < 9 && k == settings.currency) {
                const std::string amt = getJsonArrayValue(utf8, "Payment", "PaymentAmount", n);
                sum += textToFloat(cp1250ToUtf16(amt));
            }
        }
        out.amount = sum;
    } catch (...) {
        out.amount = 0;
    }
    return out;
}

PrintDataAmount readPrintDataAmount(std::string_view input, const QrSettings& settings) noexcept {
    PrintDataAmount out;
    try {
        const size_t firstEsc = input.find('\x1B');
        if (firstEsc == std::string_view::npos) return out;
        // Cut at the first ESC, so bill[1] is the letter of the first command.
        std::string bill(input.substr(firstEsc));
        size_t end = bill.find("\x1B" "e");
        if (end == std::string::npos) {
            end = bill.size();
            bill += "\x1B" "e";
        }
        if (bill.size() < 2 || (bill[1] != 'b' && bill[1] != 'B')) return out;
        if (bill.find("^P") != std::string::npos) return out;

        double sum = 0;
        const int32_t currency = settings.currency;
        // The tender is a single digit in the marker. Any other currency leaves the sum at 0, but
        // the invoice number or symbol is still read.
        if (currency >= 1 && currency <= 8) {
            const std::string marker = std::string("\x1BP") + static_cast<char>('0' + currency);
            for (size_t pos = bill.find(marker); pos != std::string::npos && pos < end;
                 pos = bill.find(marker, pos + 3)) {
                // Skips ESC, 'P' and the digit; the amount runs to the end of its line.
                const size_t from = pos + 3;
                if (from > bill.size()) break;
                size_t lf = bill.find('\n', from);
                if (lf == std::string::npos) lf = bill.size();
                sum += textToFloat(cp1250ToUtf16(std::string_view(bill).substr(from, lf - from)));
            }
        }

        const size_t inv = bill.find("^I");
        if (inv != std::string::npos) {
            const size_t k = bill.find("^k", inv);
            // "^I12-34^k" gives "1234".
            if (k != std::string::npos && k >= inv + 2) out.invoiceNumber = alnumOnly(std::string_view(bill).substr(inv + 2, k - inv - 2));
        }
        const std::string& mask = settings.payment.symbolMask;
        if (out.invoiceNumber.empty() && !mask.empty()) {
            const size_t p = bill.find(mask);
            // The offset counts from the first character of the mask, not from its end: a mask
            // found at 40 with symbolStart 3 and symbolLength 10 reads bytes 43 to 52. When the
            // mask is not found, the check on p below discards start.
            const int64_t start = static_cast<int64_t>(p) + settings.payment.symbolStart;
            if (p != std::string::npos && settings.payment.symbolStart >= 0 && settings.payment.symbolLength > 0 &&
                start < static_cast<int64_t>(bill.size())) {
                std::string_view piece = std::string_view(bill).substr(static_cast<size_t>(start),
                                                                     static_cast<size_t>(settings.payment.symbolLength));
                std::string vs;
                for (unsigned char c : piece) {
                    // A control character such as LF ends the symbol, so a short one takes nothing
                    // from the next line.
                    if (c < 0x20) break;
                    if (isAsciiAlnum(c)) vs.push_back(static_cast<char>(c));
                }
                out.variableSymbol = vs;
            }
        }
        out.amount = sum;
    } catch (...) {
        // Clears the texts as well, unlike readJsonReceiptAmount.
        out = PrintDataAmount{};
    }
    return out;
}

}  // namespace qr
