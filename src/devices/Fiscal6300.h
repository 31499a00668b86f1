#pragma once
// The fiscal driver of the 6300 printer line, whose receipts pass through the CHDU:
// it keeps the summary of the last receipt, opens the secure store session, reads the
// state from the CHDU, opens the drawer and reads stored documents back for copies.
#include "devices/ChduFrame.h"
#include "devices/Fiscal.h"
#include "ekasa/BillId.h"

#include <array>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::zk7300::dal {

// The drawer opening sequences by drawer kind 0 to 3 (kind 4 takes PRINTER:SEQ).
inline constexpr std::array<std::string_view, 4> drawerSequences = {
    std::string_view{"\x1Bp0\x14\x96", 5},
    std::string_view{"\x1Bp1\x14\x96", 5},
    std::string_view{"\x1B\x07\x14\x0A\x07", 5},
    std::string_view{"\x1A", 1},
};

// When the program made a receipt (local time), as it recorded it; nothing when it
// holds no record of that receipt number (YYMMDD and at least five digits) as one
// the service registered online, whose online record the CHDU would hold.
using ReceiptTimes = std::function<std::optional<std::tm>(const std::string& receiptNumber)>;

// The receipt the program knows was made in the place of the CHDU's last receipt
// (YYMMDD and at least five digits) when the program knows that one was refused: the
// month's last receipt it recorded, or an empty text when it recorded none that
// month. Nothing when the CHDU's last receipt is to be told as it is.
using MadeReceipt = std::function<std::optional<std::string>(const std::string& lastReceipt)>;

class Fiscal6300 : public IFiscal {
public:
    explicit Fiscal6300(IPrinter* printer) : IFiscal(printer) {}

    std::string printReceipt(const be::Bill& bill) override;
    void sendCommand(const std::string&) override {}
    int connect() override;
    // Kinds 0 to 3 from the fixed table, 4 the given sequence; FmException
    // FiscalError::NoDrawerSequence for 4 without a sequence and any other kind
    // (nothing sent).
    void openDrawer(int kind, const std::string& sequence) override;
    DeviceInfo readDeviceInfo(bool force) override;
    int queryState(short* flags) override;
    bool printLastCopy() override;
    int deviceLine() override { return 1; }
    std::string identificationText() override { return "20"; }
    void initialize() override;

    // Prints the stored document under the copy banner; true when the printer took it,
    // false when the CHDU refused the read or the print. FmException LinkFailure when
    // the read got no answer (printLastCopy: also when the CHDU's information did not).
    bool printReceiptCopy(const EKasa::BillId& id);
    // The document's text (two parts joined by its header, trailing NULs removed), or
    // NAK (0x15) when it cannot be read. FmException -1266 when the header's lengths
    // lie outside the data.
    std::string readChduDocument(const EKasa::BillId& id);
    // The raw data of the record read with "IU", or NAK.
    std::string readChduRecord(const EKasa::BillId& id);

    const be::FullInfo& lastReceipt() const { return info; }

    // The CHDU names a receipt's record by its minute, which the last-receipt number
    // does not carry: where no record answers under the receipt's day alone and no
    // offline record holds it, the online record (XO, or Xw beside an error receipt)
    // is looked for from the minute before the one the program recorded for the
    // receipt, over CHDU::kOnlineRecordMinutesLater more, then over the rest of the day
    // the last receipt names (CHDU::lookForOnlineRecord). Not set, or no time given for
    // the receipt (one the program did not record as registered online): no such search.
    void setReceiptTimes(ReceiptTimes times) { receiptTimes_ = std::move(times); }
    // A refused receipt is no receipt made: when the CHDU's last receipt is one the
    // program knows was refused, the device information tells the receipt this names
    // (its record looked for as the last receipt's would be), or none. Not set: the
    // CHDU's last receipt is told.
    void setMadeReceipt(MadeReceipt made) { madeReceipt_ = std::move(made); }

private:
    // The online record of the last receipt (`lastReceipt` as the CHDU names it) read
    // around its recorded time; empty when none holds it.
    std::string readOnlineRecord(const std::string& number, const EKasa::BillId& id, const std::string& lastReceipt);

    CHDU::Response readDocument(const EKasa::BillId& id);
    bool sessionOpen();

    be::FullInfo info;
    ReceiptTimes receiptTimes_;
    MadeReceipt madeReceipt_;
};

// The copy banner in front of a copied document.
std::string copyBanner();

}  // namespace orvik::zk7300::dal
