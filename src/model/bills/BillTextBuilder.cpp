/*
 * Writes the register's own documents into one shared string stream. Each public operation
 * restarts the stream, writes a start command, the rows, a total and the end command, and leaves
 * the text for str(). Deposits and withdrawals share cashOperationText and differ in start command
 * and sign.
 */
#include "model/bills/BillTextBuilder.h"

#include "config/Configuration.h"
#include "foundation/CodePage.h"
#include "foundation/TimeUtil.h"
#include "model/ConfigText.h"

#include <ctime>
#include <iomanip>
#include <locale>

namespace orvik::zk7300::bll {

namespace {

const std::string kSeparator = std::string(40, '-') + "\r\n";
const std::string kDepositStart = "\x1BV^t";
const std::string kWithdrawalStart = "\x1Bv^t";
// Split because the following 'B' is a hex digit; the literals with "0", "9" and "e" are split for
// the same reason.
const std::string kInvoiceStart = "\x1B" "B^t";
const std::string kInvoicePaymentItem = "\x1B" "0NNN";
const std::string kInvoiceCancellationItem = "\x1B" "9ANN";
const std::string kPaymentLine = "\x1BP";
const std::string kTotalLine = "\x1Bk ";
const std::string kBillEnd = "\x1B" "e";
const std::string kCoinCountStart = "\x1Bn\r\n";
constexpr std::size_t kPaymentMeans = 10;

}  // namespace

// Only a reference to the clock is kept, so it must outlive the builder.
BillTextBuilder::BillTextBuilder(std::shared_ptr<const AppConfig> config, const Clock& clock)
    : out_(std::ios::in | std::ios::out), config_(std::move(config)), clock_(clock) {
    // Under another global locale the stream could write a decimal comma or group thousands, which
    // would alter the amounts in the commands.
    out_.imbue(std::locale::classic());
}

void BillTextBuilder::restart() {
    out_.str({});
    // clear() resets only the error state. Number format and precision survive from the previous
    // document, so each operation sets them before its first decimal amount.
    out_.clear();
}

void BillTextBuilder::depositText(const std::vector<float>& payments, const std::string& descriptionLine,
                                  const std::string& issuedByLine) {
    cashOperationText(payments, descriptionLine, issuedByLine, false);
}

void BillTextBuilder::withdrawalText(const std::vector<float>& payments, const std::string& descriptionLine,
                                     const std::string& issuedByLine) {
    cashOperationText(payments, descriptionLine, issuedByLine, true);
}

void BillTextBuilder::cashOperationText(const std::vector<float>& payments, const std::string& descriptionLine,
                                        const std::string& issuedByLine, bool withdrawal) {
    restart();
    const float sign = withdrawal ? -1.0f : 1.0f;
    out_ << (withdrawal ? kWithdrawalStart : kDepositStart);
    float total = 0;
    for (std::size_t i = 0; i < payments.size() && i < kPaymentMeans; ++i) {
        // Unused tenders are skipped but keep their number: payments of 0 and 20 give a single
        // line for tender 2, "20.00", or "-20.00" in a withdrawal.
        if (payments[i] == 0) continue;
        const float amount = payments[i] * sign;
        out_ << kPaymentLine << i + 1 << ' ' << std::fixed << std::setprecision(2) << amount << " EUR\r\n";
        total += amount;
    }
    out_ << kTotalLine << std::fixed << std::setprecision(2) << total << "\r\n";
    out_ << issuedByLine << descriptionLine << kBillEnd;
}

void BillTextBuilder::invoicePaymentText(const InvoicePayment& r) {
    restart();
    const float sign = r.cancellation ? -1.0f : 1.0f;
    const float amount = r.amount * sign;
    out_ << kInvoiceStart;
    // setw holds for one item only: the five-byte item code gets 24 spaces in front. fixed and the
    // precision stay set, and the total and payment lines below rely on that.
    out_ << " ^I" << r.invoiceNumber << "^k\r\n"
         << std::setw(29) << (r.cancellation ? kInvoiceCancellationItem : kInvoicePaymentItem) << std::fixed
         << std::setprecision(2) << std::setw(8) << amount << " EUR\r\n";
    // The total comes from r.amount, not from adding up the payments, so the caller has to supply
    // matching figures.
    out_ << kTotalLine << std::setw(8) << amount << "\r\n";
    for (std::size_t i = 0; i < r.payments.size() && i < kPaymentMeans; ++i) {
        if (r.payments[i] == 0) continue;
        out_ << kPaymentLine << i + 1 << ' ' << std::setw(8) << r.payments[i] * sign << " EUR\r\n";
    }
    // Only the label is converted; the customer's name goes in as it is and must already be in
    // CP1250.
    if (!r.customer.empty()) out_ << utf8ToCp1250("Odberateľ: ") << r.customer << "\r\n";
    out_ << r.issuedByLine << r.descriptionLine << kBillEnd;
}

void BillTextBuilder::coinCountText(const std::map<int, int>& banknotes, const std::map<int, int>& coins) {
    restart();
    const std::tm now = localNow(clock_);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S\r\n", &now);
    // The 8 letters, 13 spaces and 19 characters of the time fill the 40 columns of the separator.
    out_ << kCoinCountStart << kSeparator << "MINCOVKA" << std::string(13, ' ') << stamp << kSeparator;
    float total = 0;
    for (const auto& [value, count] : banknotes) {
        // Zero and negative counts give no row and add nothing to the total.
        if (count <= 0) continue;
        // In 64 bits: a count near the 32-bit limit times a banknote's value does not fit.
        const long long amount = static_cast<long long>(value) * count;
        // The widths add up to the same 40 columns, and a coin row has equally long captions so
        // that both kinds line up.
        out_ << std::setw(6) << value << " EUR  x  " << std::setw(7) << count << " ks = " << std::setw(8)
             << amount << " EUR\r\n";
        total += static_cast<float>(amount);
    }
    for (const auto& [value, count] : coins) {
        if (count <= 0) continue;
        // Converting the value first does the product in floating point, so it cannot overflow an
        // int. Seven coins of 50 cents give 3.50.
        const double amount = static_cast<double>(value) * count * 0.01;
        out_ << std::setw(6) << value << " CENT x  " << std::setw(7) << count << " ks = " << std::fixed
             << std::setprecision(2) << std::setw(8) << amount << " EUR\r\n";
        total += static_cast<float>(amount);
    }
    out_ << kSeparator << "Celkom" << std::string(22, ' ') << std::fixed << std::setprecision(2) << std::setw(8)
         << total << " EUR\r\n"
         << kSeparator;
    // Without a configuration the footer is empty. The end command must come last, after whatever
    // the footer expands to.
    out_ << expandHexEscapes(config_ ? config_->footer : std::string()) << kBillEnd;
}

}  // namespace orvik::zk7300::bll
