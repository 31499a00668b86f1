#pragma once
// The input file when DEAS input is switched on: read and locked exactly like the
// plain input file, but its text is the DEAS export converted into a bill text of the
// system's own format.
#include "intake/BillLoader.h"
#include "intake/Deas.h"

#include <functional>

class DeasBillLoader final : public FileBillLoader {
public:
    // The VAT rates in force when the text is asked for (the configured ones by default).
    using RatesSource = std::function<Deas::VatRates()>;

    explicit DeasBillLoader(const std::string& path, RatesSource rates = {});
    DeasBillLoader(const std::string& path, std::chrono::milliseconds fileDelay, Clock& clock, RatesSource rates = {});

    // The converted bill text; converted anew on every call, Deas::Error passes to the
    // caller. hasText() still looks at the raw export.
    std::string text() const override;
    // The DEAS export as read from the file, unconverted: what the error record of a
    // bill whose export cannot be converted shows.
    std::string rawText() const override;

private:
    Deas::VatRates rates() const;
    RatesSource rates_;
};
