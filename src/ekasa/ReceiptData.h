#pragma once
// The eKasa receipt record and its checked builders. A receipt is built only through
// ReceiptDataBuilder and its items through ReceiptItemBuilder; every setter checks
// its value against the eKasa schema and the system's rules and throws FmException
// (code and message) before anything is stored. Texts are UTF-8.
#include "ekasa/CodeTables.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

class AppConfig;
class Clock;

namespace EKasa {

class ReceiptTotals;
class TextCursor;

// The settings the receipt rules read at the moment of use (AppConfig: CONFIG
// DPH1..DPH7 -> vatRates, GENERAL dph_2025 -> vatChangeDay).
struct TaxSettings {
    VatRateArray vatRates{23, 19, 0, 0, 20, 10, 0};
    // The first day of the 2025 VAT change, counted from 30 December 1899.
    int32_t vatChangeDay = 45658;
};

// The tax settings of a configuration, the one reading used by the receipt request,
// the unsent report and the fiscal drivers. A VAT change day of 0 or less is no
// date (a day before 1900): the default day applies.
TaxSettings taxSettings(const AppConfig& config);

// Receipt types.
enum ReceiptTypeCode : int32_t { PD = 0, UF = 1, ND = 2, VY = 3, VK = 4, PPD = 5, PUF = 6, NoReceiptType = 7 };
// Item types (9: a rounding item, never sent as an item; 0: not given).
enum ItemTypeCode : int32_t {
    NoItemType = 0, K = 1, VO = 2, V = 3, O = 4, Z = 5, OZ = 6, VP = 7, RoundingItem = 9
};

class ReceiptItem {
public:
    ReceiptItem() = default;

    int32_t itemType() const noexcept { return itemType_; }
    int32_t specialRegulation() const noexcept { return specialRegulation_; }
    int32_t sellerIdType() const noexcept { return sellerIdType_; }
    int32_t vatRateIndex() const noexcept { return vatRateIndex_; }
    // The price of the line; a negative zero reads as zero.
    double price() const noexcept { return price_ == 0 ? 0.0 : price_; }
    const std::string& sellerId() const noexcept { return sellerId_; }
    const std::string& voucherNumber() const noexcept { return voucherNumber_; }
    const std::string& name() const noexcept { return name_; }
    const std::string& referenceReceiptId() const noexcept { return referenceReceiptId_; }
    double unitPrice() const noexcept { return unitPrice_; }
    double quantity() const noexcept { return quantity_; }
    bool negative() const noexcept { return negative_; }
    bool isComplete() const noexcept { return complete_; }
    const std::string& itemCode() const noexcept { return itemCode_; }
    const std::string& unit() const noexcept { return unit_; }

protected:
    int32_t itemType_ = NoItemType;
    int32_t specialRegulation_ = 0;
    int32_t sellerIdType_ = 0;
    // Tax free until given, so that a rounding item never trips a rate rule.
    int32_t vatRateIndex_ = 2;
    double price_ = 0;
    std::string sellerId_;
    std::string voucherNumber_;
    std::string name_;
    std::string referenceReceiptId_;
    double unitPrice_ = 0;
    double quantity_ = 0;
    bool negative_ = false;
    bool complete_ = false;
    std::string itemCode_;
    std::string unit_;
};

class ReceiptItemBuilder : public ReceiptItem {
public:
    ReceiptItemBuilder() = default;

    ReceiptItemBuilder& setName(std::string_view name);
    ReceiptItemBuilder& setItemType(int32_t type);
    ReceiptItemBuilder& setVoucherNumber(std::string_view number);
    ReceiptItemBuilder& setReferenceReceiptId(std::string_view id);
    ReceiptItemBuilder& setQuantity(double quantity);
    ReceiptItemBuilder& setPrice(double price);
    ReceiptItemBuilder& setUnitPrice(double unitPrice);
    ReceiptItemBuilder& setVatRateIndex(int32_t level);
    ReceiptItemBuilder& setSpecialRegulation(int32_t code);
    ReceiptItemBuilder& setSellerId(std::string_view id);
    ReceiptItemBuilder& setSellerIdType(int32_t code);
    ReceiptItemBuilder& setItemCode(std::string_view code);
    ReceiptItemBuilder& setUnit(std::string_view unit);

    // Attributes of an ekasa:Item element; an absent attribute changes nothing.
    ReceiptItemBuilder& setQuantity(const pugi::xml_attribute& a);
    ReceiptItemBuilder& setPrice(const pugi::xml_attribute& a);
    ReceiptItemBuilder& setVoucherNumber(const pugi::xml_attribute& a);
    ReceiptItemBuilder& setSellerId(const pugi::xml_attribute& a);
    ReceiptItemBuilder& setItemType(const pugi::xml_attribute& a);
    // The rate text names the smallest level whose text it matches in `vatRateTexts`.
    ReceiptItemBuilder& setVatRateIndex(const pugi::xml_attribute& a, const CodeTable& vatRateTexts);
    ReceiptItemBuilder& setSpecialRegulation(const pugi::xml_attribute& a);
    ReceiptItemBuilder& setSellerIdType(const pugi::xml_attribute& a);

    // Marks the item complete when every property eKasa requires was given and
    // returns a copy; a V or O item without ReferenceReceiptId is refused (-117).
    ReceiptItem build();

    bool nameGiven() const noexcept { return nameGiven_; }
    bool typeGiven() const noexcept { return typeGiven_; }
    bool quantityGiven() const noexcept { return quantityGiven_; }
    bool vatRateGiven() const noexcept { return vatRateGiven_; }
    bool priceGiven() const noexcept { return priceGiven_; }
    bool sellerIdGiven() const noexcept { return sellerIdGiven_; }
    bool sellerIdTypeGiven() const noexcept { return sellerIdTypeGiven_; }

private:
    bool nameGiven_ = false;
    bool typeGiven_ = false;
    bool quantityGiven_ = false;
    bool vatRateGiven_ = false;
    bool priceGiven_ = false;
    bool sellerIdGiven_ = false;
    bool sellerIdTypeGiven_ = false;
};

// The thirteen VAT values a stored ReceiptData carries (requests compute their own).
enum class VatField {
    BasicVatAmount, ReducedVatAmount, TaxFreeAmount, TaxBaseBasic, TaxBaseReduced,
    VatAmount3, TaxBase3, VatAmount1O, TaxBase1O, VatAmount2O, TaxBase2O, VatAmount3O, TaxBase3O
};
inline constexpr std::size_t vatFieldCount = 13;
// The attribute name of each VAT field, in VatField order.
extern const std::array<const char*, vatFieldCount> vatFieldNames;

// Keeps only 0-9, A-Z and a-z.
std::string filterCustomerId(std::string_view text);

class ReceiptData {
public:
    ReceiptData() = default;

    // Initial values again, except the VAT fields and the sending count.
    void reset();

    double vatField(VatField f) const noexcept { return vatFields_[static_cast<std::size_t>(f)]; }
    int32_t receiptType() const noexcept { return receiptType_; }
    int32_t customerIdType() const noexcept { return customerIdType_; }
    std::string issueDate() const { return issueDate_; }
    std::string createDate() const { return createDate_; }
    std::string invoiceNumber() const { return invoiceNumber_; }
    std::string customerId() const { return customerId_; }
    std::string text() const { return text_; }
    std::string okp() const { return okp_; }
    std::string lastText() const { return lastText_; }
    uint32_t receiptNumber() const noexcept { return receiptNumber_; }
    uint32_t paragonNumber() const noexcept { return paragonNumber_; }
    double invoiceAmount() const noexcept { return invoiceAmount_; }
    double rounding() const noexcept { return rounding_; }
    double roundingAdjustment() const noexcept { return roundingAdjustment_; }
    void setRoundingAdjustment(double value) noexcept { roundingAdjustment_ = value; }
    const std::array<double, 9>& payments() const noexcept { return payments_; }
    // The amount of tender slot 0 to 7; any other index reads 0 (slot 8 is never read
    // here).
    double vatBucket(int index) const noexcept {
        return index >= 0 && index < 8 ? payments_[static_cast<std::size_t>(index)] : 0.0;
    }
    const std::vector<ReceiptItem>& items() const noexcept { return items_; }
    std::vector<ReceiptItem>& items() noexcept { return items_; }
    int32_t sendingCount() const noexcept { return sendingCount_; }
    int32_t& sendingCountRef() noexcept { return sendingCount_; }
    bool amountFlag() const noexcept { return amountFlag_; }
    void setAmountFlag(bool flag) noexcept { amountFlag_ = flag; }

    // CreateDate as local calendar time; fields not given in the text keep the
    // current local time of `clock`.
    std::tm createDateText(const Clock& clock) const;

    // Plain setters for a record that already passed the checks.
    void setText(std::string_view text) { text_ = text; }
    void setReceiptNumber(uint32_t number) noexcept { receiptNumber_ = number; }
    void setAmount(double amount) noexcept { amount_ = amount; }
    void setReceiptType(int32_t type) noexcept { receiptType_ = type; }
    void addRounding(double value) noexcept { rounding_ += value; }

    // The declared amount (a negative zero reads as zero).
    double amount() const noexcept;
    // With `recompute`: PD, ND and PPD take the items total, UF and PUF the items
    // total plus the invoice amount, other types the declared amount. The totals
    // rules apply and may refuse the receipt.
    double amount(bool recompute, const TaxSettings& settings, const Clock& clock) const;
    // | |a| - |b| |: UF/PUF the recomputed amount against the invoice amount, other
    // types the declared amount against the recomputed one.
    double roundingDifference(const TaxSettings& settings, const Clock& clock) const;

    // Reads the next item of a print-data text (caret attributes and the ESC item
    // line) and appends it. Unlike ReceiptDataBuilder::addItem it applies neither
    // the 500-item limit nor the invoice rule, so the rounding item the bill worker
    // composes always fits. The item readers' and builder's FmException propagate
    // and leave the list unchanged.
    bool addItems(TextCursor& in);

    // VAT amounts and tax bases by level, with the receipt-level rules (FmException).
    // The totals keep a reference to `items`, which must outlive them.
    static ReceiptTotals computeTotals(const std::vector<ReceiptItem>& items, bool vatPayer,
                                       const TaxSettings& settings, const Clock& clock);
    // A temporary list would leave the totals pointing at freed items.
    static ReceiptTotals computeTotals(const std::vector<ReceiptItem>&& items, bool vatPayer,
                                       const TaxSettings& settings, const Clock& clock) = delete;

private:
    friend class ReceiptDataBuilder;
    friend ReceiptData completeReceipt(ReceiptData& loaded);

    std::array<double, vatFieldCount> vatFields_{};
    int32_t receiptType_ = NoReceiptType;
    int32_t customerIdType_ = 4;
    std::string issueDate_;
    std::string createDate_;
    std::string invoiceNumber_;
    std::string customerId_;
    std::string text_;
    std::string okp_;
    std::string lastText_;
    uint32_t receiptNumber_ = 1;
    uint32_t paragonNumber_ = 0;
    double amount_ = 0;
    double invoiceAmount_ = 0;
    double rounding_ = 0;
    double roundingAdjustment_ = 0;
    std::array<double, 9> payments_{};
    std::vector<ReceiptItem> items_;
    int32_t sendingCount_ = 1;
    bool amountFlag_ = false;
};

class ReceiptDataBuilder {
public:
    ReceiptDataBuilder() = default;

    ReceiptData& data() noexcept { return data_; }
    const ReceiptData& data() const noexcept { return data_; }
    bool paragon() const noexcept { return paragon_; }

    ReceiptDataBuilder& setReceiptType(int32_t type);
    ReceiptDataBuilder& setReceiptNumber(uint32_t number);
    ReceiptDataBuilder& setParagonNumber(uint32_t number);
    ReceiptDataBuilder& setCustomerIdType(int32_t code);
    ReceiptDataBuilder& setCustomerId(std::string_view id);
    ReceiptDataBuilder& setIssueDate(std::string_view date);
    ReceiptDataBuilder& setCreateDate(std::string_view date);
    ReceiptDataBuilder& setInvoiceNumber(std::string_view number);
    ReceiptDataBuilder& setText(std::string_view email);
    ReceiptDataBuilder& setLastText(std::string_view transactionId);
    ReceiptDataBuilder& setAmount(double amount);
    // index: the payment digit of the bill text minus one (0 to 8).
    ReceiptDataBuilder& addPayment(int index, double amount);
    ReceiptDataBuilder& setInvoiceAmount(double amount);
    ReceiptDataBuilder& addItem(const ReceiptItem& item);
    ReceiptDataBuilder& setOkp(std::string_view okp);
    ReceiptDataBuilder& setSendingCount(int32_t count);
    ReceiptDataBuilder& setVatField(VatField field, double value);

    // Attributes of the ekasa:ReceiptData element (SendingCount: of ekasa:Header);
    // an absent attribute changes nothing.
    ReceiptDataBuilder& setReceiptType(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setReceiptNumber(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setParagonNumber(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setCustomerId(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setCustomerIdType(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setInvoiceNumber(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setAmount(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setIssueDate(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setCreateDate(const pugi::xml_attribute& a);
    ReceiptDataBuilder& setVatField(VatField field, const pugi::xml_attribute& a);
    ReceiptDataBuilder& setSendingCount(const pugi::xml_attribute& a);

private:
    ReceiptData data_;
    bool paragon_ = false;
};

// Checks a loaded receipt and returns the finished record (FmException -116,
// -1231, -512). IssueDate defaults to CreateDate; rounding items add to rounding.
ReceiptData completeReceipt(ReceiptData& loaded);
inline ReceiptData completeReceipt(ReceiptDataBuilder& builder) { return completeReceipt(builder.data()); }

}  // namespace EKasa
