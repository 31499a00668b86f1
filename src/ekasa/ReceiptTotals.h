#pragma once
// VAT amounts and tax bases of a receipt by VAT level, computed from its items, and
// the item codes' classification that the receipt-level rules use.
#include "ekasa/ReceiptData.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace EKasa {

class ReceiptTotals {
public:
    const std::vector<ReceiptItem>& items() const noexcept { return *items_; }
    double total() const noexcept { return total_; }
    double depositTotal() const noexcept { return depositTotal_; }
    double returnedDepositTotal() const noexcept { return returnedDepositTotal_; }
    double vatAmount(int level) const { return vatAmount_.at(static_cast<std::size_t>(level)); }
    double taxBase(int level) const { return taxBase_.at(static_cast<std::size_t>(level)); }
    double taxFreeAmount() const noexcept { return taxBase_[2]; }
    bool vatPayer() const noexcept { return vatPayer_; }

    bool hasBasicRateItems() const noexcept;    // a VAT payer with an item at level 0
    bool hasReducedRateItems() const noexcept;  // a VAT payer with an item at level 1
    bool hasTaxFreeItems() const noexcept;      // not a VAT payer, or an item at level 2

private:
    friend class ReceiptData;
    explicit ReceiptTotals(const std::vector<ReceiptItem>& items) : items_(&items) {}

    const std::vector<ReceiptItem>* items_;
    double total_ = 0;
    double depositTotal_ = 0;
    double returnedDepositTotal_ = 0;
    std::array<double, 7> vatAmount_{};
    std::array<double, 7> taxBase_{};
    bool vatPayer_ = false;
};

// The VAT contained in a gross amount at a whole-percent rate, rounded half away
// from zero to cents (computed exactly on cents).
double vatFromGross(double gross, int16_t rate);
int64_t vatFromGrossCents(int64_t grossCents, int rate);

// Item-code classifiers (four-character codes of the bill's item lines).
bool isCorrectionCode(std::string_view code);
std::optional<int> depositReturnLevel(std::string_view code);  // deducted advance payments "C"
std::optional<int> voucherLevel(std::string_view code);        // vouchers "D"
std::optional<int> discountLevel(std::string_view code);       // discounts "B"
bool isReturnCode(std::string_view code);                      // returned goods "A"

}  // namespace EKasa
