#pragma once
// The bank-confirmation step as the QR module sees it: the operator stands in for
// the bank and either confirms a pending payment (the module then sends the bank's
// notification itself) or rejects it. The windows install the real window, which
// hands itself to the main thread and waits there; without windows every payment
// that asks is rejected. The module offers the step only against the test service.
#include <string>

namespace qr {

struct BankConfirmationAnswer {
    bool confirmed = false;
    double amount = 0;          // the amount to confirm (the operator may change it)
    std::string transactionId;  // the identifier to confirm (the operator may change it)
};

class IBankConfirmation {
public:
    virtual ~IBankConfirmation() = default;
    // When the window is already shown: brings it to the front and answers true.
    virtual bool bringToFrontIfShown() = 0;
    // Shows the window with the pending payment and waits for the operator. Called on
    // the flow's thread (the bill worker, or the main thread for the menu item).
    virtual BankConfirmationAnswer ask(const std::string& transactionId, double amount) = 0;
};

// Without windows: nothing is ever shown and every payment is rejected.
class RejectingBankConfirmation final : public IBankConfirmation {
public:
    bool bringToFrontIfShown() override { return false; }
    BankConfirmationAnswer ask(const std::string&, double) override { return {}; }
};

}  // namespace qr
