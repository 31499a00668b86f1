/*
 * Drives a printer line by exchanging request frames with the printer's CHDU. printReceipt() sends
 * nothing: it fills the summary of the last receipt, which readDeviceInfo() hands back while it
 * holds data and otherwise rebuilds from the CHDU's records. connect() reads the state and opens
 * the secure session only when that is ready; initialize() needs the same session before it sends
 * its bytes. Stored documents are looked up by bill id, then returned as text or printed again
 * under a banner.
 */
#include "devices/Fiscal6300.h"

#include "config/Configuration.h"
#include "devices/ChduHandler.h"
#include "devices/Printer.h"
#include "devices/StoredRequest.h"
#include "ekasa/RegistrationResult.h"
#include "ekasa/ReceiptTotals.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/TimeUtil.h"
#include "foundation/Utils.h"

#include <cstdio>
#include <ctime>

namespace orvik::zk7300::dal {

namespace {

constexpr uint16_t kNoRecord = 0x454E;  // "EN": the CHDU holds no such record
const std::string kNak("\x15", 1);

// The type value is the index, so the order of the table matters; a value outside 0 to 6 gives an
// empty text.
std::string receiptTypeCode(int type) {
    static const char* codes[] = {"PD", "UF", "ND", "VY", "VK", "PPD", "PUF"};
    return type >= 0 && type < 7 ? codes[type] : "";
}

// strftime returns 0 when the result does not fit, which gives an empty text; the formats used
// here need 10 and 5 characters.
std::string formatTm(const std::tm& t, const char* format) {
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, format, &t);
    return std::string(buf, n);
}

// Five is the least width, not a limit: 42 gives "00042" and 123456 keeps its six digits.
std::string fiveDigits(uint32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05u", n);
    return buf;
}

// The adjustment counts only when the receipt's own rounding is exactly zero.
double roundingOf(const EKasa::ReceiptData& r) { return r.rounding() != 0 ? r.rounding() : r.roundingAdjustment(); }

// The id's number and broken-down time name the record, so the same number under another minute
// asks for another record.
CHDU::Frame documentFrame(const char* command, bool read, const EKasa::BillId& id, std::string data = {}) {
    auto r = CHDU::makeRequest(std::move(data));
    if (read)
        r->setRead();
    else
        r->setWrite();
    r->setNumber(static_cast<uint32_t>(id.number)).setCommand(command).setDateTime(id.brokenDown);
    return r->build();
}

// Receipt data into the record: type, numbers, amounts, date and time. `asPrinted`:
// the record of a receipt just processed (rounding added to level 2 and taken off an
// invoice payment); otherwise rebuilt from the CHDU.
void fillFromReceipt(be::FullInfo& info, const EKasa::ReceiptData& r, bool vatPayer, bool asPrinted) {
    // The tax settings are those of the present configuration, also for a receipt rebuilt from the
    // CHDU.
    const auto tax = EKasa::taxSettings(*ConfigLocator::get());
    const auto& clock = ClockLocator::get();
    info.billType = receiptTypeCode(r.receiptType());
    const double rounding = roundingOf(r);
    switch (r.receiptType()) {
        case EKasa::PD:
        case EKasa::ND:
        case EKasa::PPD: {
            auto totals = EKasa::ReceiptData::computeTotals(r.items(), vatPayer, tax, clock);
            for (int i = 0; i < 7; ++i) {
                info.vatRate[static_cast<std::size_t>(i)] = tax.vatRates[static_cast<std::size_t>(i)];
                info.amount[static_cast<std::size_t>(i)] = totals.taxBase(i) + totals.vatAmount(i);
                info.tax[static_cast<std::size_t>(i)] = totals.vatAmount(i);
            }
            // Replaces what the loop put into level 2, leaving the VAT amount out: a base of 10.00
            // with rounding 0.02 gives 10.02 as printed and 10.00 when rebuilt.
            info.amount[2] = totals.taxBase(2) + (asPrinted ? rounding : 0.0);
            info.vo = totals.depositTotal() + totals.returnedDepositTotal();
            info.round = rounding;
            if (!asPrinted) info.reserved = 0;
            break;
        }
        case EKasa::UF:
        case EKasa::PUF:
            // As printed, an amount of 50.05 with rounding 0.05 is told as 50.00, and the 0.05
            // goes to the rounding and to level 2.
            info.invoiceAmount = r.amount(true, tax, clock) - (asPrinted ? rounding : 0.0);
            if (asPrinted) info.round = info.amount[2] = rounding;
            break;
        case EKasa::VY:
        case EKasa::VK:
            // A rebuilt record keeps the default amount here.
            if (asPrinted) info.cashMovementAmount = r.amount();
            break;
        default:
            break;
    }
    std::tm created = r.createDateText(clock);
    info.date = formatTm(created, "%d.%m.%Y");
    info.time = formatTm(created, "%H:%M");
    info.billMonthNumber = fiveDigits(r.receiptNumber());
}

}  // namespace

std::string copyBanner() {
    std::string dashes(40, '-');
    return dashes + "\r\n              KOPIA DOKLADU             \r\n" + dashes + "\r\n";
}

// The returned text is empty in every case; the result is the summary in info. A bill with any
// escape flag set is a command and leaves the previous summary in place.
std::string Fiscal6300::printReceipt(const be::Bill& bill) {
    if (bill.escSequences.anyFlag()) return {};
    info = be::DefaultFullInfo();
    const EKasa::RegistrationResult reg = bill.registrationResult();
    // The summary was reset above, so a failed registration leaves only the error code and the
    // "NONE" marks, with nothing of the receipt before it.
    if (!reg.isValid()) {
        info.errCode = static_cast<int16_t>(reg.errorCode());
        info.uid = "NONE";
        info.okp = "NONE";
        return {};
    }
    info.errCode = 1;
    const bool location = bill.isLocation();
    if (location) {
        info.uid = be::kLocationUid;
    } else {
        info.uid = reg.hasEkasaError() ? reg.idText() : "OFFLINE";
        info.okp = bill.okp();
    }
    info.billNumber = location ? "00000000000" : bill.receiptNumberText();
    if (bill.receiptData) fillFromReceipt(info, *bill.receiptData, bill.paragonMark(), true);
    return {};
}

// State '0' is ready and any other is busy. The flags pointer may be null, and what it points to
// is left unchanged when no valid record was read.
int Fiscal6300::queryState(short* flags) {
    CHDU::Info record = printer->getChdu().readInfo(true);
    if (!record.isValid()) {
        status = FiscalStatus::NoCommunication;
        return status;
    }
    bool ready = record.state == '0';
    if (flags) *flags = static_cast<short>(ready ? 0x0001 : 0x1001);
    status = ready ? FiscalStatus::Ready : FiscalStatus::Busy;
    return status;
}

// An open channel is reused; open() is called only when there is none.
bool Fiscal6300::sessionOpen() {
    auto& channel = printer->getChdu().secureChannel();
    return channel.isOpen() || channel.open();
}

// A state other than ready is returned as it is, without trying the session.
int Fiscal6300::connect() {
    if (queryState(nullptr) != FiscalStatus::Ready) return status;
    status = sessionOpen() ? FiscalStatus::Ready : FiscalStatus::SecureChannel;
    return status;
}

void Fiscal6300::initialize() {
    if (!sessionOpen()) {
        status = FiscalStatus::SecureChannel;
        return;
    }
    // The init bytes are configured as hex text; without a configuration the request still goes
    // out, carrying only the CR.
    PrinterConfig* config = printer->getConfig();
    auto r = CHDU::makeRequest("\r" + parseHexBytes(config ? config->init : std::string()));
    r->setWrite().setNumber(0).setCommand("BT");
    printer->getChdu().exchange(r->build(), 1);
}

void Fiscal6300::openDrawer(int kind, const std::string& sequence) {
    // Kinds 0 to 3 take the table's bytes and ignore the given sequence. The exception for other
    // kinds comes before anything is sent.
    std::string bytes;
    if (kind == 4 && !sequence.empty())
        bytes = sequence;
    else if (kind >= 0 && kind < 4)
        bytes = std::string(drawerSequences[static_cast<size_t>(kind)]);
    else
        throw FmException(FiscalError::NoDrawerSequence,
                          kind == 4 ? std::string("Drawer kind 4 needs the sequence PRINTER:SEQ drawer, which is empty")
                                    : "Drawer kind " + std::to_string(kind) + " has no drawer sequence");
    // The drawer's pulse goes through the CHDU's print path: a refusal (or no answer)
    // is a drawer that did not open, never a silent success.
    CHDU::printOrFail(printer->getChdu(), bytes, utf8ToCp1250("zásuvka sa neotvorila"));
}

// The force argument is not used: a summary with data is returned from memory. Otherwise the last
// receipt's text is sought with XO, then in the offline list or the error receipt, and last around
// its recorded minute. The flag in the result tells whether the CHDU gave a usable answer, not
// whether a receipt was found.
DeviceInfo Fiscal6300::readDeviceInfo(bool) {
    info.deviceKind = deviceLine();
    if (info.hasData()) return {info, true, info.toText()};
    bool ok = false;
    auto& chdu = printer->getChdu();
    CHDU::Info record = chdu.readInfo(true);
    std::string lr = record.lastReceipt;
    // Six date digits followed by five or six digits of the number.
    if (record.isValid() && (lr.size() == 11 || lr.size() == 12)) {
        EKasa::BillId id = EKasa::BillId::fromReceiptNumber(lr);
        // The receipt's own number (YYMMDD and at least five digits), as its bill
        // gave it, whichever form the CHDU writes it in.
        std::string number = lr.substr(0, 6) + fiveDigits(static_cast<uint32_t>(id.number));
        // A last receipt the service refused was never made: the month's last one
        // that was is told in its place (none: the defaults).
        if (id.number != 0 && madeReceipt_) {
            if (std::optional<std::string> made = madeReceipt_(number)) {
                // A text of any other length, the empty one included, turns into eleven zeros and
                // so ends in the branch for number 0.
                lr = made->size() == 11 || made->size() == 12 ? *made : std::string("00000000000");
                id = EKasa::BillId::fromReceiptNumber(lr);
                number = lr.substr(0, 6) + fiveDigits(static_cast<uint32_t>(id.number));
            }
        }
        if (id.number == 0) {
            info = be::DefaultFullInfo();
            ok = true;
        } else {
            std::string stored;
            // The id comes from the receipt number, which holds the day but no minute.
            CHDU::Response xo = chdu.exchange(documentFrame("XO", true, id), 1);
            if (xo.isAck()) {
                stored = xo.data();
                ok = true;
            } else if (xo.errorCode() == kNoRecord) {
                auto offline = chdu.readFullOfflineList();
                // The error receipt is tried only when the offline list is empty; a list without a
                // match leaves the text empty.
                if (offline.empty() && record.hasLastErrorReceipt()) {
                    stored = chdu.readErrorReceipt(record.lastErrorReceipt);
                } else {
                    // A record name is YYYYMMDDhhmm and the number in six digits; the
                    // last receipt's number is compared whole, whether the CHDU writes
                    // it with five digits or six.
                    for (const auto& entry : offline) {
                        std::string d = keepNumberChars(entry);
                        // Entry YYYYMMDDhhmm000042 matches last receipt YYMMDD00042: its
                        // characters 2 to 7 equal the first six, and 000042 reads as 42. The '-'
                        // test comes before stoul, which would accept a minus sign.
                        if (d.size() == 18 && d.compare(2, 6, lr, 0, 6) == 0 &&
                            d.find('-', 12) == std::string::npos && std::stoul(d.substr(12)) == static_cast<unsigned long>(id.number)) {
                            stored = chdu.readOfflineReceipt(entry);
                            break;
                        }
                    }
                }
            }
            // Only "no such record" starts this search; after a link fault or another refusal it
            // would just repeat requests.
            if (stored.empty() && !xo.isAck() && xo.errorCode() == kNoRecord) stored = readOnlineRecord(number, id, lr);
            // Three cases end here with the defaults: an acknowledged but empty record keeps ok
            // true, "no such record" is told as an offline receipt with its number, and any other
            // error leaves ok false.
            if (stored.empty()) {
                info = be::DefaultFullInfo();
                if (xo.errorCode() == kNoRecord && !xo.isAck()) {
                    info.billMonthNumber = fiveDigits(static_cast<uint32_t>(id.number));
                    info.billNumber = number;
                    info.uid = "OFFLINE";
                    ok = true;
                }
            } else {
                ok = true;
                be::Bill bill = extractReceipt(stored, lr);
                be::FullInfo built = be::DefaultFullInfo();
                // A text without a receipt number still counts as read and gives the default
                // record.
                if (!bill.receiptNumberText().empty()) {
                    if (bill.receiptData) {
                        built.billNumber = number;
                        built.okp = bill.receiptData->okp();
                        fillFromReceipt(built, *bill.receiptData, true, false);
                    }
                    static const std::string mark = "ReceiptData Id=\"";
                    auto at = stored.find(mark);
                    if (at == std::string::npos) {
                        built.uid = "NONE";
                    } else {
                        at += mark.size();
                        auto close = stored.find("\"/>", at);
                        // Without the closing characters the rest of the text is taken as the id.
                        built.uid = stored.substr(at, close == std::string::npos ? std::string::npos : close - at);
                    }
                }
                info = built;
            }
        }
    }
    // Set again because info may have been replaced as a whole above.
    info.deviceKind = deviceLine();
    return {info, ok, info.toText()};
}

std::string Fiscal6300::readOnlineRecord(const std::string& number, const EKasa::BillId& id,
                                         const std::string& lastReceipt) {
    if (!receiptTimes_) return {};
    const std::optional<std::tm> made = receiptTimes_(number);
    if (!made) return {};
    auto& chdu = printer->getChdu();
    std::string found;
    // Asks for the same number under the given minute, with both commands in turn. An acknowledged
    // answer without data is no hit, and found is filled only on a hit.
    auto look = [&](const std::tm& minute) {
        EKasa::BillId named = id;
        named.brokenDown = minute;
        for (const char* command : {"XO", "Xw"}) {
            CHDU::Response r = chdu.exchange(documentFrame(command, true, named), 1);
            if (r.isAck() && !r.data().empty()) {
                found = r.data();
                return true;
            }
        }
        return false;
    };
    // The record is named by the request's CreateDate, which lies before the sale was
    // recorded (by the registration and the store, across midnight too): the recorded
    // minute and the ones before it first. Then, for a record an earlier version named
    // by the service's later processing time, the minutes after it and, the receipt
    // being the CHDU's last one, the rest of its day.
    std::tm start = *made;
    // Records are named by the minute, so the seconds are cleared before stepping.
    start.tm_sec = 0;
    // Both ends are included: a limit of 2 would ask for minutes 0, -1 and -2, with up to two
    // requests each.
    for (int minutes = 0; minutes >= -CHDU::kOnlineRecordMinutesLater; --minutes)
        if (look(minutesLater(start, minutes))) return found;
    CHDU::lookForOnlineRecord(*made, 1, [&] { return CHDU::dayOfReceiptNumber(lastReceipt); }, look);
    return found;
}

// BN is asked only when BO has no such record; another refusal or a link fault is returned from
// the first request, so that callers can tell them apart.
CHDU::Response Fiscal6300::readDocument(const EKasa::BillId& id) {
    auto& chdu = printer->getChdu();
    CHDU::Response r = chdu.exchange(documentFrame("BO", true, id), 1);
    if (!r.isAck() && r.errorCode() == kNoRecord) r = chdu.exchange(documentFrame("BN", true, id), 1);
    return r;
}

bool Fiscal6300::printLastCopy() {
    CHDU::Info record = printer->getChdu().readInfo(true);
    // No information read is a CHDU that did not answer, not one without a receipt.
    if (!record.isValid()) throw FmException(CHDU::ErrorCode::LinkFailure, "The CHDU's information was not read");
    return printReceiptCopy(EKasa::BillId::fromReceiptNumber(record.lastReceipt));
}

bool Fiscal6300::printReceiptCopy(const EKasa::BillId& id) {
    CHDU::Response r = readDocument(id);
    // Tested before isAck(), since a link fault would otherwise be reported as a refusal.
    if (r.isLinkFault()) throw FmException(CHDU::ErrorCode::LinkFailure, "The stored receipt was not read");
    if (!r.isAck()) return false;
    std::tm now = localNow(printer->clock());
    std::string data = r.data();
    // Four header bytes and at least one byte of text are needed; with less, nothing is printed.
    if (data.size() < 5) return false;
    // Two lengths, high byte first: 0x01 0x2C is 1 * 256 + 44 = 300. The cast keeps bytes from
    // 0x80 up from turning negative where char is signed.
    const std::size_t l1 = static_cast<uint8_t>(data[0]) * 256u + static_cast<uint8_t>(data[1]);
    const std::size_t l2 = static_cast<uint8_t>(data[2]) * 256u + static_cast<uint8_t>(data[3]);
    data.erase(0, 4);
    const std::size_t n = data.size();
    std::string copy = copyBanner();
    // Once the header is erased both values count from the start of the text. Zero, equal or too
    // large values mean a document in one piece, which is copied whole.
    if (l1 && l2 && l1 != l2 && n >= l1 && n >= l2) {
        copy += data.substr(0, l1);
        if (l2 < n) {
            // The second part starts at l2 and ends with the first NUL of a run of six: with l2 =
            // 320 and the run at 400, 81 bytes are copied. Without such a run only the first part
            // is printed.
            std::size_t run = data.find(std::string(6, '\0'), l2);
            if (run != std::string::npos) copy += data.substr(l2, run - l2 + 1);
        }
    } else {
        copy += data;
    }
    auto w = CHDU::makeRequest(copy);
    w->setWrite().setNumber(0).setCommand("BT").setDateTime(now);
    // The copy counts as printed only when the CHDU took it.
    return printer->getChdu().exchange(w->build(), 1).isAck();
}

// Any unacknowledged answer gives NAK, a link fault included, where printReceiptCopy() throws. A
// record of four bytes or fewer gives an empty text.
std::string Fiscal6300::readChduDocument(const EKasa::BillId& id) {
    CHDU::Response r = readDocument(id);
    if (!r.isAck()) return kNak;
    const std::string data = r.data();
    std::string result;
    if (data.size() > 4) {
        const std::size_t l1 = static_cast<uint8_t>(data[0]) * 256u + static_cast<uint8_t>(data[1]);
        const std::size_t l2 = static_cast<uint8_t>(data[2]) * 256u + static_cast<uint8_t>(data[3]);
        if (l1 && l2 && l1 != l2 && data.size() >= l1 && data.size() >= l2) {
            // The two parts must lie inside the data; a header that points past its end
            // is a damaged record, not a shorter document.
            if (4 + l1 > data.size() || 4 + l2 > data.size())
                throw FmException(CHDU::ErrorCode::BadDocument, "Stored document's parts lie outside its data");
            // The header is still in the data here, hence the added 4: lengths 60 and 80 in a
            // record of 204 bytes take bytes 4 to 63 and 84 to 203.
            result = data.substr(4, l1) + data.substr(4 + l2);
        } else {
            result = data.substr(4);
        }
        while (!result.empty() && result.back() == '\0') result.pop_back();
    }
    return result;
}

std::string Fiscal6300::readChduRecord(const EKasa::BillId& id) {
    CHDU::Response r = printer->getChdu().exchange(documentFrame("IU", true, id), 1);
    // A record that is empty or begins with NUL counts as unreadable; the test for empty must come
    // before the first byte is looked at.
    if (r.isAck() && !r.data().empty() && r.data()[0] != '\0') return r.data();
    return kNak;
}

}  // namespace orvik::zk7300::dal
