/*
 * Turns the result of a registration into the text printed for it and settles whether the receipt
 * can still be mailed. prepareReceiptOutput drives the rest: it edits the bill in place, clearing
 * the receipt's address text when mailing is ruled out, then builds the QR payload, the QR part
 * and the text block in that order. The helpers work from their arguments alone, and the outcome
 * in RegistrationView selects the branch in each step.
 */
#include "model/bills/ReceiptOutput.h"

#include "ekasa/Bill.h"
#include "ekasa/EscSequences.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/StringWriter.h"
#include "foundation/CodePage.h"
#include "foundation/Utils.h"

#include <cstdio>

namespace orvik::zk7300::bll {

namespace {

const std::string kSmallFont = "\x1BM1";
const std::string kNormalFont = "\x1BM0";
constexpr const char* kCrLf = "\r\n";
constexpr int kPkpLine = 50;
constexpr int kRuleWidth = 40;

// yymmddhhmmss of a CreateDate yyyy-mm-ddThh:mm:ss: the digits after the first two
// characters, at most 12.
std::string createDateDigits(const std::string& createDate) {
    // Starting at index 2 drops the century, and the cap of 12 drops fractions or a zone offset:
    // 2024-03-05T14:07:09+01:00 gives 240305140709. A shorter date gives fewer digits, without
    // padding.
    std::string digits;
    for (std::size_t i = 2; i < createDate.size() && digits.size() < 12; ++i)
        if (createDate[i] >= '0' && createDate[i] <= '9') digits += createDate[i];
    return digits;
}

}  // namespace

RegistrationView viewOf(const EKasa::RegistrationResult& result) {
    RegistrationView view;
    // Validity is tested first, so an invalid result is Refused whatever the other flag says.
    if (!result.isValid())
        view.outcome = RegistrationOutcome::Refused;
    else
        view.outcome = result.hasEkasaError() ? RegistrationOutcome::Registered : RegistrationOutcome::Offline;
    view.idText = result.idText();
    view.code = result.errorCode();
    view.processDate = result.data();
    return view;
}

const std::string& verificationQrCaption() {
    static const std::string caption = utf8ToCp852("\r\nOVERTE DOKLAD POMOCOU QR KÓDU\r\n");
    return caption;
}

std::string verificationQrPayload(const RegistrationView& result, const std::string& okp,
                                  const std::string& cashRegisterCode, const std::string& createDate,
                                  uint32_t receiptNumber, double amount) {
    // Every other outcome gets the offline form, so the caller has to keep Refused away from here.
    // With OKP "O", code "C", the date above and receipt 7 it begins O:C:240305140709:7: and the
    // amount follows.
    if (result.outcome == RegistrationOutcome::Registered) return result.idText;
    // Ten digits of the largest uint32_t and the terminator fit.
    char number[16];
    std::snprintf(number, sizeof number, "%u", receiptNumber);
    return okp + ":" + cashRegisterCode + ":" + createDateDigits(createDate) + ":" + number + ":" +
           formatDecimal(amount, 2);
}

std::string verificationQrPart(const std::string& escCode, const std::string& payload,
                               const ReceiptOutputSettings& settings) {
    // qrCommand is called only past this test, so it must be set for these two kinds; an empty
    // std::function would throw.
    if (!be::matchesEscCode(escCode, be::esc::b) && !be::matchesEscCode(escCode, be::esc::B)) return {};
    return settings.left + settings.qrCommand(payload) + verificationQrCaption();
}

EkasaTextBlock buildEkasaTextBlock(const RegistrationView& result, const std::string& okp, const std::string& pkp,
                                   const std::string& qrPart, bool testMode, const std::string& centre) {
    EkasaTextBlock block;
    if (result.outcome == RegistrationOutcome::Refused) {
        block.text = result.idText + "^k" + kCrLf;
        return block;
    }
    // Test mode leaves out the font switches but keeps the centre sequence.
    const std::string small = testMode ? std::string() : kSmallFont;
    const std::string normal = testMode ? std::string() : kNormalFont;
    std::string lines = centre;
    if (result.outcome == RegistrationOutcome::Registered) lines += "UID: " + result.idText + kCrLf;
    lines += centre + "OKP: " + small + okp + normal + kCrLf;
    if (result.outcome == RegistrationOutcome::Offline)
        lines += "PKP: " + small + kCrLf + insertLineBreaks(pkp, kPkpLine) + normal + kCrLf;
    lines += centre + EKasa::fillString(kRuleWidth, '-') + kCrLf;
    // The QR part is ignored here and setsPrintRange stays false.
    if (testMode) {
        block.text = lines + kCrLf;
        return block;
    }
    block.text = qrPart + lines;
    block.setsPrintRange = true;
    return block;
}

void markRefusedMailField(std::string& billText) {
    auto at = billText.find("^t");
    if (at == std::string::npos) return;
    // Only the first marker changes: "A^tB" becomes "A^e^kB".
    billText.replace(at, 2, "^e^k");
}

void prepareReceiptOutput(be::Bill& bill, const RegistrationView& result, const ReceiptOutputSettings& settings) {
    bill.appendFormatReset(settings.vatPayer);
    auto& data = *bill.receiptData;
    // Must precede the e-mail check: the emptied text skips it, so an offline receipt triggers
    // neither a connection test nor a notice.
    if (result.outcome == RegistrationOutcome::Offline && !data.text().empty()) {
        // An offline receipt is never e-mailed: it carries no verified identifier yet.
        bill.stripEndMarkers();
        data.setText("");
    }
    if (result.outcome != RegistrationOutcome::Refused) {
        // A missing emailUsable function counts as an unusable sender.
        if (!data.text().empty() && !(settings.emailUsable && settings.emailUsable())) {
            if (settings.notify) settings.notify(utf8ToCp1250("Chybná konfigurácia Emailu\r\nDoklad bude vytlačený"));
            data.setText("");
            bill.stripEndMarkers();
        }
    } else {
        markRefusedMailField(bill.text);
    }
    const std::string okp = bill.okp();
    std::string qrPart;
    if (result.outcome != RegistrationOutcome::Refused && !settings.testMode) {
        const std::string payload = verificationQrPayload(result, okp, settings.cashRegisterCode, data.createDate(),
                                                          data.receiptNumber(), settings.amount);
        qrPart = verificationQrPart(bill.escSequences.codes(), payload, settings);
    }
    auto block = buildEkasaTextBlock(result, okp, bill.pkp(), qrPart, settings.testMode, settings.centre);
    bill.registrationBlock = block.text;
    // The range is in bytes of the finished block, control sequences included; refused and test
    // receipts keep the bill's existing range.
    if (block.setsPrintRange) bill.setPrintRange(0, static_cast<int32_t>(block.text.size()));
}

}  // namespace orvik::zk7300::bll
