#pragma once
// Reads the eKasa attributes of a receipt out of the POS bill text: the receipt type
// (ESC b B n v V), payments (ESC P1..P8), the total (ESC k), items (caret attributes
// and ESC item lines), the paragon (^P), the paid invoice (^I), the customer (^c),
// the customer's e-mail (^e) and the payment transaction (^n). ESC F ... ETX blocks
// are skipped. Every value goes through the checked builder and the completion.
#include "ekasa/AttributesLoader.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/TextCursor.h"

#include <memory>
#include <string>

class Clock;

namespace EKasa {


// What the scan reads from the settings and the world at the moment of the load.
struct EscScanSettings {
    // PRINTER test: the customer e-mail sequence is read over as ordinary text.
    bool printerTest = false;
    // The clock of CreateDate; the system clock when null.
    const ::Clock* clock = nullptr;
};

class EscAttributesLoader final : public AttributesLoader {
public:
    explicit EscAttributesLoader(const std::string& billText, EscScanSettings settings = {});

    // FmException: -1100 when the text was read to its end by an earlier load and not
    // rewound, -550 without ESC k, and the refusals of the sequences and the builder.
    std::unique_ptr<ReceiptData> load() override;
    void rewind() override;

    // The builder of the last load (null before the first one).
    const ReceiptDataBuilder* builder() const noexcept { return builder_.get(); }

private:
    void scan();
    void applyPayment();
    void applyTotal();
    void applyCaretSequence(char letter);
    void readItem();
    void applyParagon();
    void applyInvoice();
    void applyCustomer(char digit);
    void applyEmail();
    void applyTransactionId();

    std::unique_ptr<ReceiptDataBuilder> builder_;
    TextCursor in_;
    EscScanSettings settings_;
    bool paragonSeen_ = false;
    bool customerSeen_ = false;
    bool invoiceSeen_ = false;
    bool totalSeen_ = false;
};

}  // namespace EKasa
