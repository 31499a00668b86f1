/*
 * Turns a bill into a sales row and brings that row into the database, at once or later.
 * makeReceiptRecord computes the row; SalesRecorder inserts it through the summary service or,
 * when that fails, appends it to a pending file that is replayed in order before the next insert.
 * Registrations, pairs of receipt number and uid, wait in a second file in the same folder and are
 * applied after the pending sales. Both files consist of length-prefixed fields, written by field
 * and read by Reader, and the encoder and decoder of an entry must list its fields in the same
 * order.
 */
#include "model/registration/SalesRecord.h"

#include "db/SQLite3.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/ReceiptTotals.h"
#include "foundation/CodePage.h"
#include "foundation/FileReplace.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "summaries/SummaryService.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <iterator>

namespace orvik::zk7300::bll {

const char* const SalesRecorder::kFileName = "pendingSales.dat";
// Joined to the folder of the pending sales file, so the two files stay side by side wherever the
// recorder is pointed.
const char* const SalesRecorder::kRegistrationsFileName = "pendingRegistrations.dat";

namespace {

// Raised by Reader for a breach of the format; readPending catches it and keeps the entries read
// before it.
constexpr int16_t kDamaged = -1019;
constexpr int16_t kUnknownFailure = -999;

// ---- the record ------------------------------------------------------------------------

ReceiptItemRow itemRow(const EKasa::ReceiptItem& item, const ReceiptRecordInputs& inputs) {
    ReceiptItemRow row;
    // Copies at most four bytes and adds no terminator when the code has four or more, so the
    // field must be read with a bound, as encodePendingSale does with strnlen.
    std::strncpy(row.escSeq, item.itemCode().c_str(), 4);
    row.amount = item.price();
    const auto slot = static_cast<std::size_t>(item.vatRateIndex());
    // The row keeps the rate itself, not its index. A seller who pays no VAT gets 0, and so does
    // an index outside the rates; a negative index turns into a huge unsigned slot and fails the
    // same test.
    row.vat = inputs.vatPayer && slot < inputs.vatRates.size() ? static_cast<int16_t>(inputs.vatRates[slot]) : 0;
    row.name = item.name();
    row.mj = item.unit();
    row.quantity = item.quantity();
    return row;
}

// ---- the pending file's format -----------------------------------------------------------

void field(std::string& out, std::string_view bytes) {
    // A field is its byte count, a colon and the raw bytes: "abc" becomes 3:abc and an empty text
    // 0:. The count alone decides where the field ends, so names and addresses may hold colons or
    // line breaks without escaping.
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

// to_chars ignores the locale and, for floating point, writes the shortest text that reads back as
// the same value, so amounts come out of the pending file exactly as they went in.
template <class T>
std::string number(T value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// A cursor over the file's bytes. It holds a view and hands out views, so the bytes must outlive
// the reader and whatever next returned, unless the caller copies it.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool done() const { return rest_.empty(); }
    // Consumes the character only when it matches; at the end of the bytes it answers false.
    bool skip(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }
    std::string_view next() {
        auto colon = rest_.find(':');
        // A length needs one to nine digits before the colon, which keeps it below 1000000000.
        if (colon == std::string_view::npos || colon == 0 || colon > 9) damaged();
        std::size_t n = 0;
        auto r = std::from_chars(rest_.data(), rest_.data() + colon, n);
        // The number must fill the text up to the colon, and the field must fit in what is left.
        // For 5:abc the length is 5 but only 3 bytes follow the colon, so a field cut short is
        // refused instead of read past the end.
        if (r.ec != std::errc() || r.ptr != rest_.data() + colon || n > rest_.size() - colon - 1) damaged();
        std::string_view value = rest_.substr(colon + 1, n);
        rest_.remove_prefix(colon + 1 + n);
        return value;
    }
    template <class T>
    T read() {
        std::string_view text = next();
        T value{};
        auto r = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole field must be one number that fits T: an empty field, 12x or a value out of
        // range counts as damage.
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) damaged();
        return value;
    }
    [[noreturn]] static void damaged() { throw FmException(kDamaged, "Pending sales file is damaged"); }

private:
    std::string_view rest_;
};

// Reads one sale from the inside of its frame. Fields carry no names, so their meaning rests on
// matching the order in encodePendingSale; a new field needs a new tag, or entries already on disk
// would be read shifted.
PendingSale decodeOne(std::string_view bytes) {
    Reader in(bytes);
    PendingSale s;
    // sale1: written before the record kept its receipt's date.
    const std::string_view tag = in.next();
    if (tag != "sale1" && tag != "sale2") Reader::damaged();
    s.chduId = std::string(in.next());
    s.vatPayer = in.read<int>() != 0;
    for (auto& rate : s.vatRates) rate = in.read<int>();
    s.transactionId = std::string(in.next());
    auto& r = s.record;
    r.uid = std::string(in.next());
    r.okp = std::string(in.next());
    r.uniqueNumber = std::string(in.next());
    r.number = in.read<int32_t>();
    std::string_view type = in.next();
    // The encoder writes the type as exactly one byte, even when it is the zero character.
    if (type.size() != 1) Reader::damaged();
    r.type = type[0];
    r.amount = in.read<double>();
    r.isParagon = in.read<int>() != 0;
    r.errCode = in.read<int32_t>();
    r.mailAddr = std::string(in.next());
    // A sale1 entry has no such field, and reading one would swallow the first amount below as a
    // date.
    if (tag == "sale2") r.date = std::string(in.next());
    // Same sequence as the list in encodePendingSale. Swapping two names in one list only would
    // still decode, with the amounts in the wrong columns.
    for (double* v : {&r.vat.bva, &r.vat.rva, &r.vat.tfa, &r.vat.tbb, &r.vat.tbr, &r.vat.va3, &r.vat.tb3, &r.vat.va1o,
                      &r.vat.tb1o, &r.vat.va2o, &r.vat.tb2o, &r.vat.va3o, &r.vat.tb3o, &r.rnd, &r.rndNeg, &r.vo,
                      &r.voNeg, &r.tip})
        *v = in.read<double>();
    const auto tenders = in.read<uint32_t>();
    // An implausible count is refused before the loop starts; the item count below has its own,
    // higher limit.
    if (tenders > 1000) Reader::damaged();
    for (uint32_t i = 0; i < tenders; ++i) {
        ReceiptTender t;
        t.tag = in.read<uint16_t>();
        t.value = in.read<float>();
        r.tenders.push_back(t);
    }
    const auto items = in.read<uint32_t>();
    if (items > 100000) Reader::damaged();
    for (uint32_t i = 0; i < items; ++i) {
        ReceiptItemRow row;
        std::string_view code = in.next();
        // Four bytes is what the encoder writes at most, and this check is what bounds the memcpy
        // into escSeq.
        if (code.size() > 4) Reader::damaged();
        std::memcpy(row.escSeq, code.data(), code.size());
        row.amount = in.read<double>();
        row.vat = in.read<int16_t>();
        row.name = std::string(in.next());
        row.mj = std::string(in.next());
        row.quantity = in.read<double>();
        r.items.push_back(std::move(row));
    }
    // Bytes left over mean the entry does not have the expected fields, even if each one parsed.
    if (!in.done()) Reader::damaged();
    return s;
}

// True only when the bytes were written in full, flushed with fsync and the file closed without
// error. After a failure part of them may remain at the end of the file.
bool syncedAppend(const std::filesystem::path& file, const std::string& bytes) {
    // Asked before opening, because O_CREAT makes the file and the answer would then be yes in
    // either case.
    const bool created = !std::filesystem::exists(file);
    // Never through a link or into another account's file: the sales go only to a file
    // of the program's own.
    int fd = openOwnFile(file.string(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    // One write may take fewer bytes than asked for, so the loop goes on from where the last one
    // stopped.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    bool ok = ::fsync(fd) == 0;
    // close stands first in the condition so that it runs even when fsync has failed; the other
    // way round the descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (ok && created) {
        // The new name itself must survive a crash.
        syncFolder(file.parent_path().string());
    }
    return ok;
}

// The file's bytes; false (the reason in `why`) when it cannot be opened as the
// program's own (foundation/OwnEntry.h) or a read fails, so a file cut short by an I/O
// error is never taken for all it holds.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& why) {
    const int fd = openReadFile(path.string(), &why);
    if (fd < 0) {
        // The opener may leave the reason empty; errno is then read at once, before another call
        // can change it.
        if (why.empty()) why = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has lost nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// The entries of a pending file before any damage; a torn tail (a crash while
// appending) is logged and dropped.
// Nothing when the file cannot be read at all (an I/O error, not a file): it stays as
// it is, and nothing of it is taken as done.
template <class Entry, class Decode>
std::optional<std::vector<Entry>> readPending(const std::filesystem::path& path, Decode decode) {
    std::string bytes, why;
    if (!readWholeFile(path, bytes, why)) {
        LogLocator::get()->log(kUnknownFailure, std::string("Pending file cannot be read: ") + path.string() + ": " + why);
        // Distinct from an empty list, which means the file was read but held no whole entry.
        // Callers must not rewrite the file on this answer.
        return std::nullopt;
    }
    std::vector<Entry> entries;
    try {
        // The decoder fills the list even when it raises, so after the catch it holds the entries
        // that came before the damage.
        decode(bytes, &entries);
    } catch (const FmException& e) {
        LogLocator::get()->log(e.code(), std::string(e.what()) + ": " + path.string());
    }
    return entries;
}

// Keeps the entries from `from` on: the file goes when none is left, else it is
// written whole beside it and renamed over it.
// The removal and the rename reach the disk before this returns: a power loss must
// not bring back sales or registrations that are in the database already.
template <class Entry, class Encode>
bool keepFrom(const std::filesystem::path& path, const std::vector<Entry>& entries, std::size_t from, Encode encode) {
    std::error_code ec;
    // Nothing is left to keep. A file that is already gone is no error for remove, so that case
    // succeeds too.
    if (from >= entries.size()) {
        std::filesystem::remove(path, ec);
        return !ec && syncFolder(path.parent_path().string());
    }
    std::string bytes;
    for (std::size_t i = from; i < entries.size(); ++i) bytes += encode(entries[i]);
    const auto temp = std::filesystem::path(path.string() + ".tmp");
    // syncedAppend adds to an existing file, so a temporary file left by an interrupted run would
    // put its old entries in front of these.
    std::filesystem::remove(temp, ec);
    // The new content is on disk before the rename, so the real name points to either the old
    // whole file or the new one.
    if (!syncedAppend(temp, bytes)) return false;
    std::filesystem::rename(temp, path, ec);
    return !ec && syncFolder(path.parent_path().string());
}

}  // namespace

// Needs a bill with receipt data, which is dereferenced unchecked. Amounts come from the receipt
// data and its totals, while uid, error code, tenders and VAT settings come from the inputs.
ReceiptRecord makeReceiptRecord(const be::Bill& bill, const ReceiptRecordInputs& inputs, const Clock& clock) {
    const auto& data = *bill.receiptData;
    ReceiptRecord r;
    r.errCode = inputs.errCode;
    const std::string codes = bill.escSequences.codes();
    // The type is the second character of the bill's codes, or the zero character when there are
    // fewer than two.
    r.type = codes.size() >= 2 ? codes[1] : '\0';
    r.uniqueNumber = bill.receiptNumberText();
    // The counter after the date: 5 digits, or 6 in a month past 99999 receipts.
    const std::size_t size = r.uniqueNumber.size();
    // With 11 characters the cut is at 11 - 5 = 6 and leaves 5 digits, so an ending of 00042 gives
    // 42; with 12 it is also at 6 but leaves 6 digits, such as 100001. Shorter texts give 1. A
    // tail that does not start with a number makes stol raise.
    r.number = size >= 11 ? static_cast<int32_t>(std::stol(r.uniqueNumber.substr(size == 12 ? 6 : size - 5))) : 1;
    const double amount = data.amount(true, inputs.tax, clock);
    // fabs first, so a VY receipt is stored as a negative amount whichever sign the data gives:
    // 12.5 and -12.5 both become -12.5.
    r.amount = data.receiptType() == EKasa::VY ? -std::fabs(amount) : amount;
    r.isParagon = data.paragonNumber() != 0;
    r.mailAddr = data.text();
    // The receipt's own rounding wins; the adjustment is used only when that is 0. The value then
    // goes to one of two columns by sign: 0.02 to rnd, -0.02 to rndNeg with its sign kept.
    const double rounding = data.rounding() != 0 ? data.rounding() : data.roundingAdjustment();
    if (rounding >= 0)
        r.rnd = rounding;
    else
        r.rndNeg = rounding;
    r.items.reserve(data.items().size());
    for (const auto& item : data.items()) r.items.push_back(itemRow(item, inputs));
    for (const auto& [tag, value] : inputs.tenders) r.tenders.push_back({static_cast<uint16_t>(tag), value});
    r.uid = inputs.uid;
    r.okp = bill.okp();
    // The row carries the receipt's own time, so each day's and month's summaries count
    // the receipts made in it (one made at 23:59:59 and recorded after midnight too).
    r.date = receiptDateText(bill);
    // Totals are taken by slot number, and the pairing below is the only place that ties slots to
    // columns. Slots 0, 1 and 3 to 6 give a VAT amount and a base; slot 2 gives only its base,
    // kept in tfa.
    const auto totals = EKasa::ReceiptData::computeTotals(data.items(), bill.paragonMark(), inputs.tax, clock);
    r.vat.bva = totals.vatAmount(0);
    r.vat.tbb = totals.taxBase(0);
    r.vat.rva = totals.vatAmount(1);
    r.vat.tbr = totals.taxBase(1);
    r.vat.tfa = totals.taxBase(2);
    r.vat.va3 = totals.vatAmount(3);
    r.vat.tb3 = totals.taxBase(3);
    r.vat.va1o = totals.vatAmount(4);
    r.vat.tb1o = totals.taxBase(4);
    r.vat.va2o = totals.vatAmount(5);
    r.vat.tb2o = totals.taxBase(5);
    r.vat.va3o = totals.vatAmount(6);
    r.vat.tb3o = totals.taxBase(6);
    r.vo = totals.depositTotal();
    r.voNeg = totals.returnedDepositTotal();
    return r;
}

// Empty while the bill has no request, since the time is the request's creation time. record fills
// such a gap from the sale's receiptDate before it keeps the sale.
std::string receiptDateText(const be::Bill& bill) {
    if (!bill.request) return {};
    const std::tm created = bill.request->createDate();
    return formatDateTime(&created);
}

// Shows what the row was computed from, not the row itself: key=value pairs on one line, then the
// bill's text. Only the chduId and the transactionId are taken from the sale.
std::string describeSaleInputs(const be::Bill& bill, const ReceiptRecordInputs& inputs, const PendingSale& sale) {
    std::string out = "chduId=" + sale.chduId + " uniqueNumber=" + bill.receiptNumberText() + " uid=" + inputs.uid +
                      " okp=" + bill.okp() + " errCode=" + std::to_string(inputs.errCode) +
                      " vatPayer=" + (inputs.vatPayer ? "1" : "0") + " transactionId=" + sale.transactionId +
                      " date=" + receiptDateText(bill) + " vatRates=";
    for (std::size_t i = 0; i < inputs.vatRates.size(); ++i) out += (i ? "," : "") + std::to_string(inputs.vatRates[i]);
    out += " tenders=";
    for (const auto& [tag, value] : inputs.tenders) out += std::string(1, tag) + ":" + number(value) + ";";
    out += "\nbill:\n" + bill.text;
    return out;
}

// New entries are written as sale2 only, while decodeOne accepts sale1 as well. The order of the
// calls below is the file format.
std::string encodePendingSale(const PendingSale& s) {
    std::string out;
    const auto& r = s.record;
    field(out, "sale2");
    field(out, s.chduId);
    field(out, s.vatPayer ? "1" : "0");
    for (int rate : s.vatRates) field(out, number(rate));
    field(out, s.transactionId);
    field(out, r.uid);
    field(out, r.okp);
    field(out, r.uniqueNumber);
    field(out, number(r.number));
    field(out, std::string(1, r.type));
    field(out, number(r.amount));
    field(out, r.isParagon ? "1" : "0");
    field(out, number(r.errCode));
    field(out, r.mailAddr);
    field(out, r.date);
    for (double v : {r.vat.bva, r.vat.rva, r.vat.tfa, r.vat.tbb, r.vat.tbr, r.vat.va3, r.vat.tb3, r.vat.va1o,
                     r.vat.tb1o, r.vat.va2o, r.vat.tb2o, r.vat.va3o, r.vat.tb3o, r.rnd, r.rndNeg, r.vo, r.voNeg, r.tip})
        field(out, number(v));
    field(out, number(r.tenders.size()));
    for (const auto& t : r.tenders) {
        field(out, number(t.tag));
        field(out, number(t.value));
    }
    field(out, number(r.items.size()));
    for (const auto& i : r.items) {
        // strnlen stops at four bytes, as a full code has no terminator to stop at.
        field(out, std::string_view(i.escSeq, ::strnlen(i.escSeq, 4)));
        field(out, number(i.amount));
        field(out, number(i.vat));
        field(out, i.name);
        field(out, i.mj);
        field(out, number(i.quantity));
    }
    std::string framed;
    // The whole sale becomes one outer field, so a reader can tell from the length alone whether
    // it is complete. A body of 300 bytes takes 305: the 4 of 300: in front, the body and the
    // newline.
    field(framed, out);
    framed += '\n';
    return framed;
}

// On damage the sales read so far are handed over in `complete` and the exception goes on, so a
// caller that passes the pointer can use them after catching it.
std::vector<PendingSale> decodePendingSales(std::string_view bytes, std::vector<PendingSale>* complete) {
    std::vector<PendingSale> sales;
    Reader in(bytes);
    try {
        while (!in.done()) {
            sales.push_back(decodeOne(in.next()));
            // Each sale ends its line, so the file can be looked at.
            if (!in.skip('\n')) Reader::damaged();
        }
    } catch (const FmException&) {
        if (complete) *complete = sales;
        throw;
    }
    if (complete) *complete = sales;
    return sales;
}

// Two plain fields and a newline, with no tag and no outer frame: number 123 with uid ab becomes
// 3:1232:ab.
std::string encodePendingRegistration(const PendingRegistration& registration) {
    std::string out;
    field(out, registration.first);
    field(out, registration.second);
    out += '\n';
    return out;
}

std::vector<PendingRegistration> decodePendingRegistrations(std::string_view bytes,
                                                            std::vector<PendingRegistration>* complete) {
    std::vector<PendingRegistration> out;
    Reader in(bytes);
    try {
        while (!in.done()) {
            // Read in two statements because the order in which call arguments are evaluated is
            // not fixed, and the number must be read before the uid.
            std::string number(in.next());
            std::string uid(in.next());
            // Unlike a sale, a pair is added only after its newline has been seen.
            if (!in.skip('\n')) Reader::damaged();
            out.emplace_back(std::move(number), std::move(uid));
        }
    } catch (const FmException&) {
        if (complete) *complete = out;
        throw;
    }
    if (complete) *complete = out;
    return out;
}

// ---- the recorder ------------------------------------------------------------------------

SalesRecorder::SalesRecorder(std::filesystem::path pendingFile, std::function<std::shared_ptr<ISummaryService>()> service,
                             Notify notify)
    : file_(std::move(pendingFile)), service_(std::move(service)), notify_(std::move(notify)) {}

// True means the sale is in the database. False with `durable` true means it waits in the pending
// file; false with `durable` false means neither place holds it and the caller must keep it.
bool SalesRecorder::record(const PendingSale& sale, bool* durable) noexcept {
    std::string reason;
    if (durable) *durable = true;
    // Earlier sales go first. While one of them is stuck this sale is not tried at all but queued
    // behind them, which keeps the database in the order of the receipts.
    if (flushPending()) {
        try {
            service_()->insertReceipt(sale.chduId.c_str(), sale.vatPayer, sale.record, sale.vatRates[0],
                                     sale.vatRates[1], sale.vatRates[2], sale.vatRates[3], sale.vatRates[4],
                                     sale.vatRates[5], sale.transactionId);
            return true;
        } catch (const std::exception& e) {
            reason = e.what();
        }
    } else {
        reason = "earlier sales are still pending";
    }
    LogLocator::get()->log(kUnknownFailure, "Zapis predaja do db zlyhal\n" + reason);
    // Inserted later, the sale keeps the time of its receipt.
    PendingSale kept = sale;
    // receiptDate is not among the encoded fields, so the time must be in the record before the
    // sale is written out.
    if (kept.record.date.empty()) kept.record.date = kept.receiptDate;
    if (!append(kept)) {
        // Neither the database nor the pending file holds it: said as it is, every
        // time (the caller keeps what it needs to record it later).
        if (durable) *durable = false;
        LogLocator::get()->log(kUnknownFailure, "Pending sale could not be kept in " + file_.string());
        if (notify_)
            notify_(utf8ToCp1250("Zápis predaja zlyhal v databáze aj v súbore čakajúcich predajov; predaj ") +
                    sale.record.uniqueNumber +
                    utf8ToCp1250(" nie je zapísaný (skontrolujte miesto na disku).\r\n") + reason);
        return false;
    }
    tellOnce(reason);
    return false;
}

// True only when no sale and no registration is left waiting, which record and updateRegistration
// require before they touch the database directly.
bool SalesRecorder::flushPending() noexcept {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        if (!flushRegistrations()) return false;
        // The backlog is cleared, so the next failure is told to the user again.
        told_ = false;
        return true;
    }
    const auto read = readPending<PendingSale>(
        file_, [](std::string_view bytes, std::vector<PendingSale>* out) { decodePendingSales(bytes, out); });
    // With the waiting sales unknown, nothing newer may be inserted ahead of them.
    if (!read) return false;
    const std::vector<PendingSale>& sales = *read;
    std::size_t done = 0;
    // done counts the finished sales from the front; the continue below still advances it, while a
    // break leaves it at the sale that failed. If the second of three fails, done is 1 and the
    // file is rewritten with the second and third.
    for (; done < sales.size(); ++done) {
        const auto& s = sales[done];
        try {
            // A sale inserted before a crash or a failed rewrite of this file is
            // not inserted again.
            if (service_()->hasReceipt(s.record.uniqueNumber, s.record.okp)) {
                LogLocator::get()->log(kUnknownFailure, "Pending sale " + s.record.uniqueNumber + " (" + s.record.uid +
                                                            ") is recorded already; not inserted again");
                continue;
            }
            service_()->insertReceipt(s.chduId.c_str(), s.vatPayer, s.record, s.vatRates[0], s.vatRates[1],
                                     s.vatRates[2], s.vatRates[3], s.vatRates[4], s.vatRates[5], s.transactionId);
        } catch (const std::exception& e) {
            LogLocator::get()->log(kUnknownFailure, "Zapis predaja do db zlyhal\n" + std::string(e.what()));
            break;
        }
    }
    // keepFrom stands first so that it also runs after a partial pass and takes the finished sales
    // out of the file.
    if (!keepFrom(file_, sales, done, encodePendingSale) || done < sales.size()) return false;
    // A registration may be of a sale that was pending: applied after the sales.
    if (!flushRegistrations()) return false;
    told_ = false;
    return true;
}

// Applies the waiting pairs in file order and stops at the first failure. flushPending calls it
// only when no sale is pending, since a pair may refer to a sale that was still waiting.
bool SalesRecorder::flushRegistrations() noexcept {
    const auto path = file_.parent_path() / kRegistrationsFileName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    const auto read = readPending<PendingRegistration>(
        path, [](std::string_view bytes, std::vector<PendingRegistration>* out) {
            decodePendingRegistrations(bytes, out);
        });
    if (!read) return false;
    const std::vector<PendingRegistration>& pending = *read;
    std::size_t done = 0;
    for (; done < pending.size(); ++done) {
        try {
            service_()->updateRegistration(pending[done].first, pending[done].second);
        } catch (const std::exception& e) {
            LogLocator::get()->log(kUnknownFailure, "Registration of sale " + pending[done].first + " (" +
                                                        pending[done].second + ") failed: " + e.what());
            break;
        }
    }
    // The answer depends on what was applied, not on this rewrite. If the rewrite fails, the file
    // stays and the same pairs are passed to the service again on the next flush.
    keepFrom(path, pending, done, encodePendingRegistration);
    return done == pending.size();
}

// Follows the path of record: flush first, then update directly, else append the pair for later.
// False covers both a pair that was kept and one that could not be kept; the log tells them apart.
bool SalesRecorder::updateRegistration(const std::string& uniqueNumber, const std::string& uid) noexcept {
    std::string reason = "earlier sales are still pending";
    if (flushPending()) {
        try {
            service_()->updateRegistration(uniqueNumber, uid);
            return true;
        } catch (const std::exception& e) {
            reason = e.what();
        }
    }
    LogLocator::get()->log(kUnknownFailure, "Registration of sale " + uniqueNumber + " (" + uid +
                                                ") could not be recorded; kept for later: " + reason);
    if (!syncedAppend(file_.parent_path() / kRegistrationsFileName, encodePendingRegistration({uniqueNumber, uid})))
        LogLocator::get()->log(kUnknownFailure, "Pending registration " + uniqueNumber + " " + uid +
                                                    " could not be kept");
    tellOnce(reason);
    return false;
}

// Reads and decodes the whole file on each call, and an unreadable file counts as 0.
std::size_t SalesRecorder::pendingCount() const { return pendingSales().size(); }

std::vector<PendingSale> SalesRecorder::pendingSales() const {
    std::vector<PendingSale> sales;
    try {
        std::string bytes, why;
        if (!readWholeFile(file_, bytes, why)) return sales;
        // The list is filled through the pointer before the decoder raises, so the swallowed
        // exception costs only the damaged part. Nothing is logged here.
        decodePendingSales(bytes, &sales);
    } catch (const std::exception&) {
    }
    return sales;
}

// Three answers: no value when the file cannot be examined or read, an empty list when it does not
// exist, otherwise the pairs before any damage.
std::optional<std::vector<PendingRegistration>> SalesRecorder::pendingRegistrations() const {
    const auto path = file_.parent_path() / kRegistrationsFileName;
    std::error_code ec;
    const bool there = std::filesystem::exists(path, ec);
    // Tested before `there`, because exists also answers false when it fails, and an error must
    // not pass for an absent file.
    if (ec) {
        LogLocator::get()->log(kUnknownFailure, "Pending file cannot be read: " + path.string() + ": " + ec.message());
        return std::nullopt;
    }
    if (!there) return std::vector<PendingRegistration>{};
    return readPending<PendingRegistration>(path, [](std::string_view bytes, std::vector<PendingRegistration>* out) {
        decodePendingRegistrations(bytes, out);
    });
}

bool SalesRecorder::append(const PendingSale& sale) { return syncedAppend(file_, encodePendingSale(sale)); }

// Replaces the file with the given list, counted from its first entry; an empty list removes the
// file.
bool SalesRecorder::keepOnly(const std::vector<PendingSale>& rest) { return keepFrom(file_, rest, 0, encodePendingSale); }

void SalesRecorder::tellOnce(const std::string& reason) {
    if (told_ || !notify_) return;
    // Set before the call, so further failures stay quiet until flushPending has cleared the
    // backlog and resets it. Without a notifier the flag is left alone.
    told_ = true;
    notify_(utf8ToCp1250("Zápis predaja do databázy zlyhal; predaj je uložený a zapíše sa pri ďalšom doklade.\r\n") +
            reason);
}

}  // namespace orvik::zk7300::bll
