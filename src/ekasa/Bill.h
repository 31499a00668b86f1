#pragma once
// One incoming bill as loaded: the text of the POS from its initialisation sequence
// up to ESC e, the classified initialisation sequence, the receipt record or the
// cash-register location read from the text, and what the model adds while it
// processes the bill (envelopes of the registration, receipt number, printed
// registration block, QR payment id, print range). The bill text is code page 1250;
// the eKasa records hold UTF-8.
#include "ekasa/EnvelopeFwd.h"
#include "ekasa/EscAttributesLoader.h"
#include "ekasa/EscSequences.h"
#include "ekasa/Location.h"
#include "ekasa/ReceiptData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvik::zk7300::be {

struct Bill {
    Bill() = default;
    Bill(Bill&&) noexcept = default;
    Bill& operator=(Bill&&) noexcept = default;
    Bill(const Bill&) = delete;
    Bill& operator=(const Bill&) = delete;
    ~Bill();

    enum Kind : int { command = 0, locationRegistration = 1, receipt = 2 };

    // 1 location registration, 0 a command (any class flag), else 2 a receipt.
    int kind() const noexcept;
    // The sequence is ESC G or a location was read.
    bool isLocation() const noexcept;
    bool hasEscSequences() const noexcept { return !escSequences.codes_.empty(); }
    // SendingCount of the location (location bills) or of the receipt; 0 without either.
    int32_t sendingCount() const noexcept;
    void setSendingCount(int32_t n) noexcept;
    // PKP and OKP of the stored receipt request; "err" without a receipt request.
    std::string pkp() const;
    std::string okp() const;
    // The registration evaluated from the stored answer envelope; not verified
    // without one. The evaluation's exceptions pass through.
    EKasa::RegistrationResult registrationResult() const;
    // The document number ("YYMMDD" + serial) given by insertFormatResets; empty
    // until then.
    const std::string& receiptNumberText() const noexcept { return number; }
    // The seller's VAT status as marked by appendFormatReset ("^P" true, "^N" false).
    bool paragonMark() const noexcept { return vatPayer; }
    // Stored only when to >= from.
    void setPrintRange(int32_t from, int32_t to) noexcept;

    // --- edits of the text while the receipt is processed ---------------------------
    // Marks the seller's VAT status ("^P" payer, "^N" not) right after the sequence
    // of a PD, UF, VY or VK receipt.
    void appendFormatReset(bool payer);
    // Puts the receipt number behind the sequence (and its VAT mark) and keeps it; a
    // 12-digit number goes with constants::longReceiptNumberMark in front of it, so
    // the print data tells where it ends.
    void insertFormatResets(const std::string& receiptNumber);
    // Turns the receipt into an invalid document: its type letter becomes N and the
    // bill has no sequence any more.
    void insertFormatReset();
    // Replaces the customer e-mail field "^e...^k" by "^t".
    void stripEndMarkers();
    // Sets the receipt's amount and writes it behind ESC k; before the first such
    // line, a rounding adjustment adds a line of `roundingTenderName` (CP1250, the
    // tender name of index 8) and the adjustment.
    void writeTotal(double total, std::string_view roundingTenderName);

    bool totalWritten = false;
    std::unique_ptr<EKasa::ReceiptData> receiptData;
    std::unique_ptr<EKasa::Location> location;
    // Shared so that the bill needs no more of the envelope than its name.
    std::shared_ptr<EKasa::Envelope> response;
    std::shared_ptr<EKasa::Envelope> request;
    std::string text;
    std::string registrationBlock;
    std::string qrPaymentId;
    bool dateGapFlag = false;
    bool vatPayer = false;
    bool vatPayerMarked = false;
    int32_t printFrom = 0;
    int32_t printTo = 0;
    std::string number;
    EscSequences escSequences;
};

// Turns a bill text into a Bill: refuses ESC # (-553), finds and classifies the
// initialisation sequence (-1001 when there is none), reads the location (ESC G) or
// the receipt attributes (no class flag) when `withAttributes` is set, and keeps the
// text from the first ESC up to and including the first ESC e. The readers see the
// text up to its very end.
std::unique_ptr<Bill> loadBill(std::string rawText, bool withAttributes, const EKasa::EscScanSettings& settings = {});

}  // namespace orvik::zk7300::be
