#pragma once
// The bank-confirmation step as the QR module sees it: the operator stands in for
// the bank and either confirms a pending payment (the module then sends the bank's
// notification itself) or rejects it. The windows install the real window, which
// hands itself to the main thread and waits there; without windows there is no one
// to ask and the module skips the step. The module offers the step only against the
// test service.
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
    // Whether there is a window to ask in at all.
    virtual bool available() const { return true; }
};

// Without windows: nothing is ever shown (not available); asked anyway, it rejects.
class RejectingBankConfirmation final : public IBankConfirmation {
public:
    bool available() const override { return false; }
    bool bringToFrontIfShown() override { return false; }
    BankConfirmationAnswer ask(const std::string&, double) override { return {}; }
};

}  // namespace qr
