#pragma once
// The parser of the older printer line's print data: turns the POS's bill text
// (plain text with two-character '^' commands and ESC item lines) into the bill
// text that the fiscal printer prints and the CHDU stores, in code page 852, with
// VAT labels, the VAT recapitulation, the registration block and the range prefix.
//
// One object lives as long as the application model; it is configured through the
// setters and used by one bill worker at a time. Setters are not called while a
// parse runs. Errors leave every operation as FmException.
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Zt6300ReceiptParser {
public:
    // Item-code entry: the label printed in front of an item line and the amount
    // field that collects the item amounts. Entries point into the parser that
    // built them and must not outlive it.
    struct Vat {
        Vat(const std::string* label, double* target);
        const std::string* label;
        double* target;   // may be null
        bool positive;    // the label holds no '-'
        // A positive entry adds the amount to its target, a negative one subtracts it.
        void add(double amount) const noexcept;
    };

    // documentKind values.
    enum : int32_t { none = 0, deposit = 1, withdrawal = 2, cashReceipt = 3, invoicePayment = 4, invalidDocument = 5 };

    // Error codes raised by the parser.
    static constexpr int16_t unknownItemCodeError = -114;   // unknown ESC item code
    static constexpr int16_t incompleteSequenceError = -553;  // ^S without 1 or 2
    static constexpr int16_t paragonNumberError = -124;      // ^P id without numbers
    static constexpr int16_t createDateError = -507;         // receipt creation date unusable
    static constexpr int16_t refusedPrintDataError = -554;   // bill or barcode beyond what the device can address

    explicit Zt6300ReceiptParser(const std::array<uint16_t, 7>& rates);
    Zt6300ReceiptParser(const Zt6300ReceiptParser&) = delete;
    Zt6300ReceiptParser& operator=(const Zt6300ReceiptParser&) = delete;
    ~Zt6300ReceiptParser();

    // --- configuration (from the settings) -------------------------------------
    void buildItemCodes(const std::array<uint16_t, 7>& rates);
    void setSumText(const std::string& text, int16_t width);
    void setOutWidth(int16_t width) { outWidth_ = width; }
    void setHeader(const std::string& text) { header_ = text; }
    void setFooter(const std::string& text) { footer_ = text; }
    void setTenderNames(const std::map<char, std::string>& names) { tenderNames_ = names; }
    void setSequences(const std::map<char, std::string>& sequences) { sequences_ = sequences; }
    // PRINTER test: printer style sequences are left out.
    void setTestMode(bool on) { testMode_ = on; }
    // GENERAL calcCash: cash is the total minus the other tenders.
    void setCalcCash(bool on) { calcCash_ = on; }
    // GENERAL roundTendreIdx: 0-based index of the tender that takes the cash rounding.
    void setRoundTendreIdx(int index) { roundTendreIdx_ = index; }

    // --- prepared by the model before every bill ---------------------------------
    void setComputedRounding(double value) { computedRounding_ = value; }
    void setOtherTendersTotal(double value) { otherTendersTotal_ = value; }
    // Keys are the bytes 1..9 (tender index + 1).
    void setTenderAmounts(const std::map<char, float>& amounts) { tenderAmounts_ = amounts; }

    // --- operations ----------------------------------------------------------------
    std::string preprocess(const std::string& text) const { return text; }
    // `createDate` is the receipt's creation date "YYYY-MM-DDThh:mm:ss".
    std::string parse(std::string_view text, std::string_view registrationText, std::string_view createDate);
    // ^ commands and barcode blocks of command and summary printouts.
    std::string convertCommands(std::string_view text) const;
    void reset();
    std::string sequenceUnlessTest(std::string_view sequence) const;
    bool takesReferenceId(std::string_view code) const noexcept;
    bool takesVoucherText(std::string_view code) const noexcept;
    // The VAT recapitulation, the eKasa section line and the tender breakdown,
    // appended to `text` by the total command.
    void appendVatRecapitulation(std::string& text, bool withRecapitulation, bool withCash);

    // --- state readable after a parse ----------------------------------------------
    int32_t documentKind() const noexcept { return documentKind_; }
    const std::array<uint16_t, 7>& vatRates() const noexcept { return vatRates_; }
    const std::array<double, 7>& rateAmounts() const noexcept { return rateAmounts_; }
    const std::array<double, 7>& voucherAmounts() const noexcept { return voucherAmounts_; }
    const std::array<std::string, 7>& vatLabels() const noexcept { return vatLabels_; }
    const std::array<std::string, 7>& vatLabelsNegative() const noexcept { return vatLabelsNegative_; }
    const std::vector<std::string>& blankedLabels() const noexcept { return blankedLabels_; }
    double reverseChargeAmount() const noexcept { return reverseChargeAmount_; }
    double travelAgencyAmount() const noexcept { return travelAgencyAmount_; }
    double usedGoodsAmount() const noexcept { return usedGoodsAmount_; }
    double artWorksAmount() const noexcept { return artWorksAmount_; }
    double collectorItemsAmount() const noexcept { return collectorItemsAmount_; }
    double packagingSaleAmount() const noexcept { return packagingSaleAmount_; }
    double packagingBuyBackAmount() const noexcept { return packagingBuyBackAmount_; }
    double packagingBuyBackCorrectionAmount() const noexcept { return packagingBuyBackCorrectionAmount_; }
    double packagingSaleCorrectionAmount() const noexcept { return packagingSaleCorrectionAmount_; }
    double roundingAmount() const noexcept { return roundingAmount_; }
    double secondRoundingAmount() const noexcept { return secondRoundingAmount_; }
    double invoicePaymentAmount() const noexcept { return invoicePaymentAmount_; }
    double tipsAmount() const noexcept { return tipsAmount_; }
    double computedRounding() const noexcept { return computedRounding_; }
    const std::map<char, float>& tenderAmounts() const noexcept { return tenderAmounts_; }
    const std::vector<char>& usedTenders() const noexcept { return usedTenders_; }
    const std::string& sumText() const noexcept { return sumText_; }
    int16_t sumOutWidth() const noexcept { return sumOutWidth_; }
    int16_t outWidth() const noexcept { return outWidth_; }
    size_t itemCodeCount() const noexcept { return itemCodes_.size(); }

private:
    struct ParseState;

    void buildRegimeCodes();
    void setCodes(std::initializer_list<const char*> codes, const std::shared_ptr<Vat>& entry);
    std::shared_ptr<Vat> makeEntry(const std::string* label, double* target);

    void caretCommand(ParseState& s);
    void escCommand(ParseState& s);
    void numberLine(ParseState& s, size_t x);
    void total(ParseState& s, size_t x);
    void paymentLine(ParseState& s, size_t x);
    void itemLine(ParseState& s, size_t classPos);
    void ordinaryChar(ParseState& s);
    std::string finish(std::string text, std::string_view registrationText) const;

    // Captions (code page 1250) of the regime, packaging, rounding and tips rows.
    std::string exemptCaption_;
    std::string reverseChargeCaption_;
    std::string travelAgencyCaption_;
    std::string usedGoodsCaption_;
    std::string artWorksCaption_;
    std::string collectorItemsCaption_;
    std::string packagingBuyBackCaption_;
    std::string packagingSaleCaption_;
    std::string roundingCaption_;
    std::string secondRoundingCaption_;
    std::string tipsCaption_;
    int32_t documentKind_ = none;
    std::string header_;
    std::string footer_;
    std::string sumText_;
    std::array<uint16_t, 7> vatRates_{};
    std::array<double, 7> rateAmounts_{};
    std::array<double, 7> voucherAmounts_{};
    std::vector<std::string> blankedLabels_;
    int16_t outWidth_ = 40;
    int16_t sumOutWidth_ = 32;
    double reverseChargeAmount_ = 0, travelAgencyAmount_ = 0, usedGoodsAmount_ = 0, artWorksAmount_ = 0,
           collectorItemsAmount_ = 0;
    double packagingSaleAmount_ = 0, packagingBuyBackAmount_ = 0, packagingBuyBackCorrectionAmount_ = 0,
           packagingSaleCorrectionAmount_ = 0;
    double roundingAmount_ = 0, secondRoundingAmount_ = 0, invoicePaymentAmount_ = 0, tipsAmount_ = 0;
    double computedRounding_ = 0;
    std::map<char, std::string> sequences_;
    std::map<char, std::string> tenderNames_;
    std::map<std::string, std::shared_ptr<Vat>, std::less<>> itemCodes_;
    std::array<std::string, 7> vatLabels_;
    std::array<std::string, 7> vatLabelsNegative_;
    std::map<char, float> tenderAmounts_;
    double otherTendersTotal_ = 0;
    std::vector<char> usedTenders_;
    bool testMode_ = false;
    bool calcCash_ = false;
    int roundTendreIdx_ = 0;
};

// Text functions of the print-data parser.
namespace zt6300 {

struct ParagonId {
    std::tm date;      // the id's date with the time of day of `now`
    uint32_t number;
};

std::string repeatChar(int count, char c);
std::string trimSpacesLeft(std::string_view text);
std::string trimSpacesRight(std::string_view text);
std::string trimSpaces(std::string_view text);
std::string stripTrailingNonDigits(std::string_view text);
std::string ensureMinusSign(std::string_view text);
std::string decodeHexEscapes(std::string_view text);
// Date (YYMMDD) and number of a receipt id: five digits of an 11-character id, six
// of a 12-character one (a month past 99999 receipts); a shorter
// text gives `now` and 0. A field without a number raises FmException -124.
ParagonId parseParagonId(std::string_view text, const std::tm& now);
ParagonId parseParagonId(std::string_view text);
// GS k/h/H/f/w commands of a barcode block (selector character, then the data).
// Data longer than 255 bytes is refused with FmException.
std::string barcodeCommands(std::string_view block);

}  // namespace zt6300
