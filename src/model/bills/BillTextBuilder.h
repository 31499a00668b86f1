#pragma once
// The cash register's own documents as bills in the print-data format of the older
// printer line: cash deposit and withdrawal, invoice payment and its cancellation,
// and the coin and banknote count. The windows build the text here and hand it to
// the model's bill entry, so each document runs through the bill worker like a bill
// of the POS. Each operation replaces the text built before; str() reads it. Amounts
// are written with a decimal point whatever the locale; the texts are in the bill's
// page (CP1250), the configured footer in the printer's.
#include "foundation/Clock.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class AppConfig;

namespace orvik::zk7300::bll {

// An invoice payment as the cash-operation window fills it.
struct InvoicePayment {
    std::vector<float> payments;  // per configured tender, in their order; only the first ten count
    std::string descriptionLine;  // the additional information and CR LF, or empty
    std::string issuedByLine;     // "Vyhotovil:" the user and CR LF, or empty
    std::string invoiceNumber;
    float amount = 0;
    std::string customer;
    bool cancellation = false;
};

class BillTextBuilder {
public:
    // The footer of the coin count comes from `config`, its time from `clock`.
    BillTextBuilder(std::shared_ptr<const AppConfig> config, const Clock& clock);

    void depositText(const std::vector<float>& payments, const std::string& descriptionLine,
                     const std::string& issuedByLine);
    void withdrawalText(const std::vector<float>& payments, const std::string& descriptionLine,
                        const std::string& issuedByLine);
    void cashOperationText(const std::vector<float>& payments, const std::string& descriptionLine,
                           const std::string& issuedByLine, bool withdrawal);
    void invoicePaymentText(const InvoicePayment& payment);
    // Banknotes by value in whole euros, coins by value in cents, each to its count.
    void coinCountText(const std::map<int, int>& banknotes, const std::map<int, int>& coins);

    std::string str() const { return out_.str(); }

private:
    void restart();

    std::stringstream out_;
    std::shared_ptr<const AppConfig> config_;
    const Clock& clock_;
};

}  // namespace orvik::zk7300::bll
