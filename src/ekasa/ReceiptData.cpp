/*
 * Fills receipt records and their items from typed values, XML attributes or print-data text. The
 * attribute overloads turn text into a number or code and call the typed setter, so both routes
 * meet the same rules. ReceiptItemBuilder notes which properties were given and build() derives
 * the completeness mark from that; ReceiptDataBuilder writes straight into the ReceiptData it
 * holds. Some rules look at what is already set, so order matters: a voucher number goes before
 * the item type, the receipt type before amounts and payments, and an invoice number before its
 * rounding item.
 */
#include "ekasa/ReceiptData.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "ekasa/EscItemReader.h"
#include "ekasa/Validator.h"
#include "ekasa/detail/Text.h"
#include "foundation/TimeUtil.h"
#include "foundation/Utils.h"

#include <cmath>

namespace EKasa {

// The configured rates always replace the default ones; the day replaces its default only when
// positive.
TaxSettings taxSettings(const AppConfig& config) {
    TaxSettings s;
    s.vatRates = config.vatRates;
    if (config.dph_2025 > 0) s.vatChangeDay = config.dph_2025;
    return s;
}

using detail::fail;

namespace {

// Both ends are allowed: 10000000 passes, 10000000.01 does not. Quantities share the upper limit.
constexpr double kAmountLimit = 10000000;

// The finite test is needed because NaN compares false with both limits and would otherwise count
// as in range.
bool outsideAmountRange(double v) { return !std::isfinite(v) || v < -kAmountLimit || v > kAmountLimit; }

// An XML text of low to high characters.
bool lengthIn(std::string_view text, std::size_t low, std::size_t high) {
    // The limits count UTF-8 characters, not bytes, so an accented letter uses up one place, not
    // two.
    if (!isXmlText(text)) return false;
    std::size_t n = detail::utf8Length(text);
    return n >= low && n <= high;
}

double attributeDouble(const pugi::xml_attribute& a) { return detail::parseLeadingDouble(a.value()); }

}  // namespace

// A VatField value cast to a number indexes this list, so both must change together:
// VatField::VatAmount3 is 5, and entry 5 is "VatAmount3".
const std::array<const char*, vatFieldCount> vatFieldNames = {
    "BasicVatAmount", "ReducedVatAmount", "TaxFreeAmount", "TaxBaseBasic", "TaxBaseReduced",
    "VatAmount3",     "TaxBase3",         "VatAmount1O",   "TaxBase1O",    "VatAmount2O",
    "TaxBase2O",      "VatAmount3O",      "TaxBase3O"};

// ---------------------------------------------------------------- items

ReceiptItemBuilder& ReceiptItemBuilder::setName(std::string_view name) {
    if (!validate("String1To255", name)) fail(-507, "Item name is not valid");
    name_ = name;
    nameGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setItemType(int32_t type) {
    // The price setters make the reverse check, so type K and a negative price are refused in
    // either order, with -503 here and -507 there. Before a price is given there is nothing to
    // compare.
    if (type == K && priceGiven_ && (unitPrice_ < 0 || price_ < 0))
        fail(-503, "Kladná položka nemôže mať zápornú hodnotu");
    // The voucher number must already be set when the type becomes VP.
    if (voucherNumber_.empty() && type == VP)
        fail(-131, "Výmena poukazu musí byť vyplnené Číslo jednoúčelového poukazu.");
    // An item that carries a voucher number can only be of type VP or O.
    if (!voucherNumber_.empty() && type != VP && type != O) fail(-131, "Invalid voucher item type");
    itemType_ = type;
    typeGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setVoucherNumber(std::string_view number) {
    if (!lengthIn(number, 1, 50)) fail(-507, "Voucher number is not valid");
    // Once the type is set, only a VP item takes a number. An O item with a voucher therefore
    // needs its number first, while the type is still NoItemType.
    if (itemType_ != VP && itemType_ != NoItemType) fail(-131, "Invalid voucher item type");
    voucherNumber_ = number;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setReferenceReceiptId(std::string_view id) {
    if (!lengthIn(id, 1, 44)) fail(-507, "Reference Reciept Id is not valid");
    referenceReceiptId_ = id;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setQuantity(double quantity) {
    // Zero is a valid quantity; a negative one is refused for all item types, unlike a price.
    if (!std::isfinite(quantity) || quantity < 0 || quantity > kAmountLimit)
        fail(-507, "Item quantity is not valid");
    quantity_ = quantity;
    quantityGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setPrice(double price) {
    if (outsideAmountRange(price) || (price < 0 && itemType_ == K)) fail(-507, "Item price is not valid");
    price_ = price;
    // Either price setter satisfies priceGiven_, so build() does not ask for both prices.
    priceGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setUnitPrice(double unitPrice) {
    if (outsideAmountRange(unitPrice) || (unitPrice < 0 && itemType_ == K))
        fail(-507, "Item price is not valid");
    unitPrice_ = unitPrice;
    // Only the unit price drives this flag; a negative line price set through setPrice() leaves it
    // alone.
    if (unitPrice < 0) negative_ = true;
    priceGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setVatRateIndex(int32_t level) {
    // The level indexes the configured rates and the per-level sums.
    if (level < 0 || level > 6) fail(-507, "Hodnota VatRate nie je podla wsdl šablóny");
    vatRateIndex_ = level;
    // The default level 2 does not count as given: without a call here build() leaves the item
    // incomplete.
    vatRateGiven_ = true;
    return *this;
}

// The code is stored as passed. The attribute overload obtains it from the specialRegulations
// table through codeOf.
ReceiptItemBuilder& ReceiptItemBuilder::setSpecialRegulation(int32_t code) {
    specialRegulation_ = code;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setSellerId(std::string_view id) {
    if (!lengthIn(id, 1, 50) || !allCharsInRanges(id, "0-9a-zA-Z"))
        fail(-507, "Seller Id is not valid");
    sellerId_ = id;
    // build() wants the seller id and its type together: one without the other makes the item
    // incomplete.
    sellerIdGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setSellerIdType(int32_t code) {
    sellerIdType_ = code;
    sellerIdTypeGiven_ = true;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setItemCode(std::string_view code) {
    itemCode_ = code;
    return *this;
}

ReceiptItemBuilder& ReceiptItemBuilder::setUnit(std::string_view unit) {
    unit_ = unit;
    return *this;
}

// An attribute tests false only when it is absent. One that is present with an empty value still
// goes through the conversion and the setter's checks, as in the overloads below.
ReceiptItemBuilder& ReceiptItemBuilder::setQuantity(const pugi::xml_attribute& a) {
    return a ? setQuantity(attributeDouble(a)) : *this;
}
ReceiptItemBuilder& ReceiptItemBuilder::setPrice(const pugi::xml_attribute& a) {
    return a ? setPrice(attributeDouble(a)) : *this;
}
ReceiptItemBuilder& ReceiptItemBuilder::setVoucherNumber(const pugi::xml_attribute& a) {
    return a ? setVoucherNumber(std::string_view(a.value())) : *this;
}
ReceiptItemBuilder& ReceiptItemBuilder::setSellerId(const pugi::xml_attribute& a) {
    return a ? setSellerId(std::string_view(a.value())) : *this;
}
// The order rules of the typed setter apply here as well: for a VP item the voucher number
// attribute has to be read before this one.
ReceiptItemBuilder& ReceiptItemBuilder::setItemType(const pugi::xml_attribute& a) {
    return a ? setItemType(codeOf(itemTypes, a.value(), "ItemType")) : *this;
}
ReceiptItemBuilder& ReceiptItemBuilder::setVatRateIndex(const pugi::xml_attribute& a,
                                                        const CodeTable& vatRateTexts) {
    return a ? setVatRateIndex(codeOf(vatRateTexts, a.value(), "VatRate")) : *this;
}
ReceiptItemBuilder& ReceiptItemBuilder::setSpecialRegulation(const pugi::xml_attribute& a) {
    return a ? setSpecialRegulation(codeOf(specialRegulations, a.value(), "SpecialRegulation")) : *this;
}
ReceiptItemBuilder& ReceiptItemBuilder::setSellerIdType(const pugi::xml_attribute& a) {
    return a ? setSellerIdType(codeOf(sellerIdTypes, a.value(), "SellerIdType")) : *this;
}

// A missing property does not throw, it only leaves isComplete() false, so the caller has to look
// at it. The flag is worked out anew on each call, and the builder can be used further afterwards.
ReceiptItem ReceiptItemBuilder::build() {
    complete_ = nameGiven_ && typeGiven_ && quantityGiven_ && vatRateGiven_ && priceGiven_;
    if (sellerIdGiven_ != sellerIdTypeGiven_) complete_ = false;
    if ((itemType_ == V || itemType_ == O) && referenceReceiptId_.empty())
        fail(-117, "Opravná a Vrátená položka musí obsahovať ReferenceReceiptId");
    // The cast copies only the ReceiptItem part; the "given" flags stay behind in the builder.
    return static_cast<const ReceiptItem&>(*this);
}

// ---------------------------------------------------------------- record

std::string filterCustomerId(std::string_view text) {
    std::string out;
    // Works byte by byte: "SK 12/3" becomes "SK123", and a multi-byte UTF-8 letter vanishes whole,
    // since none of its bytes is in these ranges.
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out;
}

void ReceiptData::reset() {
    // Starting from a fresh record resets new members by itself; a member that must survive has to
    // be copied here.
    ReceiptData fresh;
    fresh.vatFields_ = vatFields_;
    fresh.sendingCount_ = sendingCount_;
    *this = std::move(fresh);
}

// The result is all or nothing: the text's values are copied only after all six parts have been
// read and range-checked. "2025-01-15" ends where the 'T' is expected, so the whole result is the
// clock's current local time, not that day.
std::tm ReceiptData::createDateText(const Clock& clock) const {
    std::tm tm = localTime(std::chrono::system_clock::to_time_t(clock.now()));
    // "%Y-%m-%dT%H:%M:%S"; anything after the seconds is ignored.
    const std::string& s = createDate_;
    int fields[6] = {};
    // The last entry is never compared, because nothing is required after the seconds.
    const char seps[6] = {'-', '-', 'T', ':', ':', '\0'};
    std::size_t pos = 0;
    for (int f = 0; f < 6; ++f) {
        std::size_t start = pos;
        int value = 0;
        // The year takes up to four digits and the other parts up to two, so "2025-1-5T7:05:09" is
        // read as well. The limit also keeps value from overflowing.
        while (pos < s.size() && pos - start < (f == 0 ? 4u : 2u) && s[pos] >= '0' && s[pos] <= '9')
            value = value * 10 + (s[pos++] - '0');
        if (pos == start) return tm;
        fields[f] = value;
        if (f < 5) {
            if (pos >= s.size() || s[pos] != seps[f]) return tm;
            ++pos;
        }
    }
    // Only digits were read, so hours, minutes and seconds need no lower bound. Second 60 admits a
    // leap second, and the day is not checked against the month's length.
    if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 ||
        fields[4] > 59 || fields[5] > 60)
        return tm;
    // std::tm counts years from 1900 and months from 0: March 2025 is stored as 125 and 2.
    tm.tm_year = fields[0] - 1900;
    tm.tm_mon = fields[1] - 1;
    tm.tm_mday = fields[2];
    tm.tm_hour = fields[3];
    tm.tm_min = fields[4];
    tm.tm_sec = fields[5];
    return tm;
}

bool ReceiptData::addItems(TextCursor& in) {
    EscItemReader reader(readEscItemText(in));
    // The item is built before the list is touched, so a refusal, such as -117 from build(), adds
    // nothing.
    items_.push_back(reader.item().build());
    return true;
}

// ---------------------------------------------------------------- builder

ReceiptDataBuilder& ReceiptDataBuilder::setReceiptType(int32_t type) {
    // Once a paragon number is set, PD turns into PPD and UF into PUF. If the record already is
    // PPD or PUF, a different type is stored exactly as given.
    const int32_t current = data_.receiptType_;
    if ((current != PPD && current != PUF) || type == current) {
        if (paragon_ && type == PD) type = PPD;
        if (paragon_ && type == UF) type = PUF;
    }
    data_.receiptType_ = type;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setReceiptNumber(uint32_t number) {
    if (number == 0) fail(-507, "Receipt number is not valid");
    data_.receiptNumber_ = number;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setParagonNumber(uint32_t number) {
    if (number == 0) fail(-124, "Paragon number is not valid");
    data_.paragonNumber_ = number;
    // Type and paragon number may come in either order: a PD or UF already stored is switched
    // here, and one that arrives later is switched in setReceiptType() because of this flag.
    paragon_ = true;
    if (data_.receiptType_ == PD) setReceiptType(PPD);
    else if (data_.receiptType_ == UF) setReceiptType(PUF);
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setCustomerIdType(int32_t code) {
    data_.customerIdType_ = code;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setCustomerId(std::string_view id) {
    if (!lengthIn(id, 1, 50)) fail(-507, "CustomerId is not valid");
    data_.customerId_ = id;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setIssueDate(std::string_view date) {
    // Only the characters are checked, not the date format.
    if (!isXmlText(date)) fail(-507, "Hodnota IssueDate nie je podla wsdl šablóny");
    data_.issueDate_ = date;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setCreateDate(std::string_view date) {
    if (!isXmlText(date)) fail(-507, "Hodnota CreateDate nie je podla wsdl šablóny");
    data_.createDate_ = date;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setInvoiceNumber(std::string_view number) {
    if (!lengthIn(number, 1, 50)) fail(-507, "Invoice number is not valid");
    // Any item blocks the invoice number, even a rounding item, so the number has to be set first;
    // addItem() guards the other direction.
    if (!data_.items_.empty()) fail(-507, "Nemôže byť faktúra a položky v jednom doklade");
    data_.invoiceNumber_ = number;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setText(std::string_view email) {
    data_.text_ = email;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setLastText(std::string_view transactionId) {
    data_.lastText_ = transactionId;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setAmount(double amount) {
    if (outsideAmountRange(amount)) fail(-507, "Total amount is not valid");
    // The sign follows the type known at this moment: 5 becomes -5 for VY, and -5 becomes 5 for
    // VK. A type set later does not correct a stored amount.
    if (data_.receiptType_ == VY) data_.amount_ = -std::fabs(amount);
    else if (data_.receiptType_ == VK) data_.amount_ = std::fabs(amount);
    else data_.amount_ = amount;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::addPayment(int index, double amount) {
    // An out-of-range digit or a value that is no number would corrupt the totals.
    if (index < 0 || index >= static_cast<int>(data_.payments_.size()) || !std::isfinite(amount))
        fail(-507, "Payment is not valid");
    double& slot = data_.payments_[static_cast<std::size_t>(index)];
    // Payments to one slot add up, with the sign fixed by the type: 10 and then 5 give 15 for VK
    // and -15 for VY. As with setAmount(), the type must be known first.
    if (data_.receiptType_ == VK) slot += std::fabs(amount);
    else if (data_.receiptType_ == VY) slot -= std::fabs(amount);
    else slot += amount;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setInvoiceAmount(double amount) {
    if (outsideAmountRange(amount)) fail(-507, "Total amount is not valid");
    data_.invoiceAmount_ = amount;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::addItem(const ReceiptItem& item) {
    // With an invoice number the list may hold a single item, and that must be the rounding item.
    if (!data_.invoiceNumber_.empty() && (!data_.items_.empty() || item.itemType() != RoundingItem))
        fail(-507, "Nemôže byť faktúra a položky v jednom doklade");
    // Checked before adding, so the 500th item is accepted and the 501st refused. Rounding items
    // count too.
    if (data_.items_.size() >= 500) fail(-507, "Maximálny počet položiek nesmie presahovať 500");
    data_.items_.push_back(item);
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setOkp(std::string_view okp) {
    // A text of any other length is ignored without an error, and the earlier value stays.
    if (okp.size() == 44) data_.okp_ = okp;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setSendingCount(int32_t count) {
    data_.sendingCount_ = count;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setVatField(VatField field, double value) {
    // The enumerators run from 0 to 12 and so stay within the thirteen slots.
    data_.vatFields_[static_cast<std::size_t>(field)] = value;
    return *this;
}

ReceiptDataBuilder& ReceiptDataBuilder::setReceiptType(const pugi::xml_attribute& a) {
    return a ? setReceiptType(codeOf(receiptTypes, a.value(), "ReceiptType")) : *this;
}
// as_uint() gives 0 for text that is not a number, which the typed setter then refuses.
ReceiptDataBuilder& ReceiptDataBuilder::setReceiptNumber(const pugi::xml_attribute& a) {
    return a ? setReceiptNumber(a.as_uint()) : *this;
}
ReceiptDataBuilder& ReceiptDataBuilder::setParagonNumber(const pugi::xml_attribute& a) {
    return a ? setParagonNumber(a.as_uint()) : *this;
}
// Separators are filtered out before the length check; if no letter or digit is left, the empty id
// is refused with -507.
ReceiptDataBuilder& ReceiptDataBuilder::setCustomerId(const pugi::xml_attribute& a) {
    return a ? setCustomerId(filterCustomerId(a.value())) : *this;
}
ReceiptDataBuilder& ReceiptDataBuilder::setCustomerIdType(const pugi::xml_attribute& a) {
    return a ? setCustomerIdType(codeOf(customerIdTypes, a.value(), "CustomerIdType")) : *this;
}
ReceiptDataBuilder& ReceiptDataBuilder::setInvoiceNumber(const pugi::xml_attribute& a) {
    return a ? setInvoiceNumber(std::string_view(a.value())) : *this;
}
// ReceiptType has to be read before this attribute, since the typed setter picks the sign by type.
ReceiptDataBuilder& ReceiptDataBuilder::setAmount(const pugi::xml_attribute& a) {
    return a ? setAmount(attributeDouble(a)) : *this;
}
ReceiptDataBuilder& ReceiptDataBuilder::setIssueDate(const pugi::xml_attribute& a) {
    return a ? setIssueDate(std::string_view(a.value())) : *this;
}
ReceiptDataBuilder& ReceiptDataBuilder::setCreateDate(const pugi::xml_attribute& a) {
    return a ? setCreateDate(std::string_view(a.value())) : *this;
}
// An absent attribute leaves the slot as it was, which is 0 in a new record.
ReceiptDataBuilder& ReceiptDataBuilder::setVatField(VatField field, const pugi::xml_attribute& a) {
    return a ? setVatField(field, attributeDouble(a)) : *this;
}
ReceiptDataBuilder& ReceiptDataBuilder::setSendingCount(const pugi::xml_attribute& a) {
    return a ? setSendingCount(a.as_int()) : *this;
}

}  // namespace EKasa
