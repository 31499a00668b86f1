#include "model/registration/ChduExchangeStore.h"

#include "devices/ChduHandler.h"
#include "ekasa/Bill.h"
#include "ekasa/BillId.h"
#include "ekasa/Envelope.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/TimeUtil.h"
#include "foundation/UserInterface.h"
#include "model/registration/Registration.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

}  // namespace

ExchangeRecord exchangeRecord(const be::Bill& bill, const EKasa::RegistrationResult& result, bool resend,
                              int16_t locationNumber, const std::function<bool()>& errorReceiptPending,
                              int localSecond) {
    ExchangeRecord r;
    r.request = bill.request ? bill.request->toString() : std::string();
    r.answer = bill.response ? bill.response->toString() : std::string();
    r.withAnswer = result.hasEkasaError() && bill.response != nullptr;
    const std::tm created = bill.request ? bill.request->createDate() : std::tm{};
    const bool location = bill.isLocation();
    const uint32_t receiptNumber = bill.receiptData ? bill.receiptData->receiptNumber() : 0;
    r.time = created;

    // Every record is named by the request's own CreateDate, the service's processing
    // time never: the CHDU then names a receipt by the date its number carries, so no
    // CHDU day holds two records of one number across a month's end and the device
    // read finds the receipt by the program's own number.
    if (result.errorCode() == 0) {
        if (resend) {
            const EKasa::BillId id(bill.receiptNumberText());
            r.command = "XW";
            r.number = static_cast<uint32_t>(id.number);
            r.time = id.brokenDown;
        } else if (errorReceiptPending && errorReceiptPending()) {
            r.command = "Xw";
            r.number = location ? registration::kLocationBase : receiptNumber;
        } else {
            r.command = location ? "XL" : "XO";
            r.number = location ? 1 : receiptNumber;
        }
    } else if (result.isValid()) {
        r.command = "XN";
        const int add = locationNumber == -1 ? localSecond : locationNumber;
        r.number = location ? static_cast<uint32_t>(static_cast<int64_t>(registration::kLocationBase) + add) : receiptNumber;
    } else {
        r.command = "XE";
        r.number = location ? static_cast<uint32_t>(static_cast<int64_t>(registration::kLocationBase) + locationNumber)
                            : receiptNumber;
    }
    return r;
}

namespace {

// One write frame of an exchange. Whatever the answer, the CHDU's information read
// before may be out of date now (its last receipt is the one just written when the
// CHDU took it): the next reading asks the CHDU, so no receipt is numbered from the
// state before a stored exchange.
CHDU::Response writeExchangeFrame(CHDU::IHandler& chdu, const ExchangeRecord& record, const std::string& xml) {
    auto request = CHDU::makeRequest(xml);
    request->setNumber(record.number).setWrite().setCommand(record.command.c_str()).setDateTime(record.time);
    chdu.cachedInfo() = CHDU::Info();
    CHDU::Response reply = chdu.exchange(request->build(), 2);
    chdu.cachedInfo() = CHDU::Info();
    return reply;
}

// The last reply of the exchange's frames.
CHDU::Response sendExchangeFrames(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    CHDU::Response reply = writeExchangeFrame(chdu, record, record.request);
    if (reply.isAck() && record.withAnswer) reply = writeExchangeFrame(chdu, record, record.answer);
    return reply;
}

}  // namespace

bool sendExchange(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    return sendExchangeFrames(chdu, record).isAck();
}

std::string storeRetryQuestion() { return ansi("Chyba pri ukladaní dokladu do CHDU\r\nOpakovať pokus?"); }

namespace {

std::unique_ptr<CHDU::Request> recordFrame(const ExchangeRecord& record, const std::string& xml) {
    auto request = CHDU::makeRequest(xml);
    request->setNumber(record.number).setCommand(record.command.c_str()).setDateTime(record.time);
    return request;
}

std::string recordName(const ExchangeRecord& record) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", record.time.tm_year + 1900, record.time.tm_mon + 1,
                  record.time.tm_mday, record.time.tm_hour, record.time.tm_min);
    return record.command + " " + stamp + " " + std::to_string(record.number);
}

bool holds(const std::string& documents, const std::string& part) {
    return !part.empty() && documents.find(part) != std::string::npos;
}

}  // namespace

namespace {

[[noreturn]] void linkFault(const CHDU::Response& reply) {
    throw FmException(CHDU::ErrorCode::LinkFailure,
                      "The CHDU did not answer (" + std::string(reply.code()[0] == CHDU::kNak ? "NAK " : "") +
                          std::string(1, static_cast<char>(reply.code()[1])) +
                          std::string(1, static_cast<char>(reply.code()[2])) + ")");
}

}  // namespace

std::optional<std::string> readBackExchange(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    auto frame = recordFrame(record, {});
    frame->setRead();
    CHDU::Response reply = chdu.exchange(frame->build(), 2);
    if (reply.isLinkFault()) linkFault(reply);
    if (!reply.isAck()) return std::nullopt;
    return reply.data();
}

namespace {

// The day (its fields, at 00:00) the CHDU's last stored receipt was stored on, when that
// receipt is the one numbered `number`: the last receipt ("YYMMDD" and the counter) is
// named by its record's date. Nothing for another receipt or a text that is no number.
std::optional<std::tm> dayOfLastReceipt(CHDU::IHandler& chdu, uint32_t number) {
    const std::string last = chdu.readInfo(true).lastReceipt;
    const std::optional<std::tm> day = CHDU::dayOfReceiptNumber(last);
    if (!day) return std::nullopt;
    uint64_t counter = 0;
    std::from_chars(last.data() + 6, last.data() + last.size(), counter);
    if (counter != number) return std::nullopt;
    return day;
}

// The CHDU's record that holds the entry's request, under the entry's own command or,
// for a receipt, under any receipt kind of its number: a power loss may have cut the
// answer off the entry after the CHDU took the exchange (XO), and the entry then reads
// as its write-ahead record (XN). An online receipt's record is named by the service's
// processing time when that is later than the request's, which an entry without its
// answer no longer knows: it is looked for in the minutes after, and, when the CHDU's
// last receipt is this one (so the CHDU holds it, under a time further on), in every
// minute after the request's of the day that last receipt names. Nothing when no
// record holds the request.
std::optional<std::pair<ExchangeRecord, std::string>> heldRecord(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    using Held = std::optional<std::pair<ExchangeRecord, std::string>>;
    auto heldAs = [&](std::string_view kind, const std::tm& time) -> Held {
        ExchangeRecord named = record;
        named.command = std::string(kind);
        named.time = time;
        std::optional<std::string> held = readBackExchange(chdu, named);
        if (held && holds(*held, record.request)) return std::make_pair(std::move(named), std::move(*held));
        return std::nullopt;
    };
    if (Held found = heldAs(record.command, record.time)) return found;
    if (!isReceiptKind(record.command) || record.number >= registration::kLocationBase) return std::nullopt;
    for (const std::string_view kind : kReceiptKinds)
        if (record.command != kind)
            if (Held found = heldAs(kind, record.time)) return found;
    if (record.command != "XN") return std::nullopt;
    // This program names an online record by the request's own time, where the kinds
    // above found it. An earlier version named it by the service's processing time
    // when that was later: for an entry it left, an online record (XO, or Xw when the
    // CHDU held an error receipt) in the minutes after the request (two reads a
    // minute), and, while the CHDU's last receipt is this one, in every later minute of
    // the day it names: at most 2 x 1,440 reads, logged every hour of the day read.
    Held found;
    int minutesRead = 0;
    CHDU::lookForOnlineRecord(
        record.time, 1, [&] { return dayOfLastReceipt(chdu, record.number); },
        [&](const std::tm& minute) {
            if (++minutesRead == CHDU::kOnlineRecordMinutesLater + 1 || minute.tm_min == 0)
                logError(0, "Looking in the CHDU for the online record of " + recordName(record) + ": at " +
                                std::to_string(minute.tm_hour) + ":" + (minute.tm_min < 10 ? "0" : "") +
                                std::to_string(minute.tm_min) + ", " + std::to_string(minutesRead) +
                                " minutes read");
            for (const std::string_view online : {std::string_view("XO"), std::string_view("Xw")})
                if ((found = heldAs(online, minute))) return true;
            return false;
        });
    if (minutesRead > CHDU::kOnlineRecordMinutesLater)
        logError(0, "The CHDU's online record of " + recordName(record) + (found ? " found" : " not found") +
                        " after " + std::to_string(minutesRead) + " minutes read");
    return found;
}

}  // namespace

ExchangeOutbox::Verdict settleExchange(CHDU::IHandler& chdu, const ExchangeRecord& record, ExchangeRecord* stored) {
    using Verdict = ExchangeOutbox::Verdict;
    if (stored) *stored = record;
    try {
        auto held = heldRecord(chdu, record);
        if (!held) {
            const CHDU::Response reply = sendExchangeFrames(chdu, record);
            if (reply.isAck()) return Verdict::Stored;
            // Only the CHDU's own refusal counts towards setting the entry aside.
            if (reply.isLinkFault()) linkFault(reply);
            std::optional<std::string> again = readBackExchange(chdu, record);
            if (!again || !holds(*again, record.request)) return Verdict::Refused;
            held = std::make_pair(record, *again);
        }
        const ExchangeRecord& kept = held->first;
        if (kept.command != record.command) {
            logError(0, "The CHDU holds the eKasa exchange " + recordName(record) + " as " + recordName(kept) +
                            "; it is not written again");
            if (stored && !record.withAnswer) {
                // An entry without its answer, as the CHDU holds it: with the answer the
                // CHDU took (the documents after the request), so an online receipt is
                // told and recorded by the service's id.
                stored->command = kept.command;
                stored->time = kept.time;
                const std::string& documents = held->second;
                stored->answer = documents.substr(documents.find(record.request) + record.request.size());
                stored->withAnswer = !stored->answer.empty();
            }
        }
        if (record.withAnswer && kept.command == record.command && !holds(held->second, record.answer)) {
            // The request frame was taken, its answer not (the program stopped between
            // the two, or the CHDU refused the second).
            const CHDU::Response reply = writeExchangeFrame(chdu, record, record.answer);
            if (reply.isLinkFault()) linkFault(reply);
            if (!reply.isAck()) {
                logError(registration::kStoreGivenUp, "The CHDU record " + recordName(record) +
                                                          " holds the request without its answer and refuses the "
                                                          "answer; the request stays there as the proof");
                return Verdict::Stored;
            }
        }
        logError(0, "The CHDU holds the eKasa exchange " + recordName(record));
        return Verdict::Stored;
    } catch (const FmException& e) {
        logError(e.code(), "The eKasa exchange " + recordName(record) + " could not reach the CHDU: " + e.what());
        return Verdict::Unreachable;
    }
}

bool storeExchangeOrKeep(CHDU::IHandler& chdu, const ExchangeRecord& record, UserInterface& ui, Clock& clock,
                         ExchangeOutbox& outbox, const StoreRetries& retries, const std::filesystem::path& entry,
                         bool* linkLost) {
    std::chrono::milliseconds pause = retries.firstPause;
    const auto start = clock.steadyNow();
    bool lost = false;
    for (int attempt = 0;; ++attempt) {
        const auto began = clock.steadyNow();
        lost = false;
        try {
            // A retry reads the record back first: the frames of a refused attempt
            // may be in the CHDU already.
            if (attempt == 0) {
                const CHDU::Response reply = sendExchangeFrames(chdu, record);
                if (reply.isAck()) return true;
                // Not refused by the CHDU: nothing came back over the link.
                lost = reply.isLinkFault();
            } else {
                const auto verdict = settleExchange(chdu, record);
                if (verdict == ExchangeOutbox::Verdict::Stored) return true;
                lost = verdict == ExchangeOutbox::Verdict::Unreachable;
            }
        } catch (const FmException& e) {
            lost = true;
            logError(e.code(), std::string("Storing the eKasa exchange failed: ") + e.what());
        }
        // A retry (read back, write, read back) must end within the bound: one that
        // waits for a link's time-out as this attempt did does not start late.
        const auto now = clock.steadyNow();
        const bool inTime = (now - start) + (now - began) * 3 < retries.within;
        const bool retry = attempt < retries.maxRetries && inTime && ui.ask(storeRetryQuestion());
        if (!retry) break;
        try {
            chdu.secureChannel().close();
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
        }
        clock.sleepFor(pause);
        pause = std::min(pause * 2, retries.longestPause);
    }
    if (linkLost) *linkLost = lost;
    try {
        if (entry.empty()) outbox.keep(record);
        logError(registration::kStoreGivenUp, "The eKasa exchange (" + record.command + " " +
                                                   std::to_string(record.number) +
                                                   ") waits in the outbox to be stored in the CHDU");
    } catch (const FmException& e) {
        logError(e.code(), e.what());
    }
    return false;
}

void storeExchange(CHDU::IHandler& chdu, const ExchangeRecord& record, UserInterface& ui, Clock& clock,
                   ExchangeOutbox& outbox, const StoreRetries& retries) {
    if (!storeExchangeOrKeep(chdu, record, ui, clock, outbox, retries))
        throw FmException(registration::kStoreGivenUp, ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu"));
}

ExchangeRecord offlineExchangeRecord(const be::Bill& bill) {
    ExchangeRecord r;
    r.command = "XN";
    r.number = bill.receiptData ? bill.receiptData->receiptNumber() : 0;
    r.time = bill.request ? bill.request->createDate() : std::tm{};
    r.request = bill.request ? bill.request->toString() : std::string();
    r.withAnswer = false;
    return r;
}

}  // namespace orvik::zk7300::bll
