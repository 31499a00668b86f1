/*
 * Takes a bill through signing, sending and storage in the CHDU. registerBill fills the bill's
 * request and response, and exchangeRecord turns them and the result into a record whose command,
 * number and time identify it in the CHDU. storeExchangeOrKeep writes that record directly at
 * first and goes through settleExchange on retries, which reads back before it writes. A record
 * given up is handed to the outbox unless the caller names an entry for it, and storeExchange
 * turns that outcome into an exception.
 */
#include "model/Registration.h"

#include "devices/ChduHandler.h"
#include "ekasa/Bill.h"
#include "ekasa/BillId.h"
#include "ekasa/Client.h"
#include "ekasa/Envelope.h"
#include "ekasa/XmlStorage.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/Log.h"
#include "foundation/OpenSSLv2.h"
#include "foundation/UserInterface.h"

#include <algorithm>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;

void logError(int16_t code, const std::string& text) { LogLocator::get()->log(code, text); }

std::string ansi(const char* utf8) { return utf8ToCp1250(utf8); }

// A null result makes registerBill skip its file steps, so a storage failure caught here does not
// stop the registration.
std::unique_ptr<EKasa::XmlStorage> openStorage(const be::Bill& bill) {
    try {
        if (bill.isLocation()) return EKasa::XmlStorage::useLocationFiles();
        return EKasa::XmlStorage::useReceiptFiles(bill.receiptData ? bill.receiptData->receiptNumber() : 0);
    } catch (const EKasa::XmlStorageException& e) {
        logError(e.code(), e.what());
        return nullptr;
    }
}

// Works on a copy because mktime normalises the struct it is given. The -1 lets mktime work out
// daylight saving time itself, whatever the flag held before.
std::time_t localSeconds(std::tm t) {
    t.tm_isdst = -1;
    return std::mktime(&t);
}

}  // namespace

EKasa::RegistrationResult registerBill(be::Bill& bill, EKasa::Client& client, const Pkcs12Identity* certificate,
                                       const std::string& address, bool storeXml,
                                       const std::function<void()>& beforeSend) {
    std::unique_ptr<EKasa::XmlStorage> storage = storeXml ? openStorage(bill) : nullptr;
    // The certificate is checked only in this branch, so a resend may pass null.
    if (!bill.request) {
        // A resent bill keeps the request it was signed with.
        if (!certificate) throw FmException(kUnknownFailure, "Envelope signature failed");
        try {
            if (bill.isLocation()) {
                if (!bill.location) throw FmException(kUnknownFailure, "The location bill holds no location");
                bill.request = client.registerLocation(*bill.location, *certificate);
            } else {
                if (!bill.receiptData) throw FmException(kUnknownFailure, "The bill holds no receipt");
                bill.request = client.registerReceipt(*bill.receiptData, *certificate);
            }
        } catch (const OpenSSLException& e) {
            logError(registration::kSignatureFailed, e.what());
            throw FmException(kUnknownFailure, "Envelope signature failed");
        }
    }
    // Filed before sending, so the signed request is kept even when send raises. beforeSend comes
    // last before the network step, and an exception from it prevents the sending.
    if (storage) storage->saveRequest(bill.request->document);
    if (beforeSend) beforeSend();
    try {
        // When send raises, the bill still holds its request, so a later call sends that same
        // signed document instead of signing a new one.
        bill.response = client.send(*bill.request, address);
    } catch (const EKasa::XmlStorageException& e) {
        logError(e.code(), e.what());
        throw FmException(registration::kNoXmlAccess, "No access to xml request file");
    } catch (const EKasa::UnknownResponseException& e) {
        logError(e.code(), std::string(e.what()) + e.response);
        throw FmException(kUnknownFailure, "Unknown ekasa response");
    }
    if (storage) storage->saveResponse(bill.response->document);
    EKasa::RegistrationResult result = bill.registrationResult();
    if (storage) storage->log(result);
    return result;
}

void reportRegistration(const EKasa::RegistrationResult& result, bool offlineMessage, UserInterface& ui) {
    try {
        if (result.errorCode() == 0) return;
        // A valid result with a nonzero code is the offline case, the same test that leads to XN
        // in exchangeRecord.
        if (result.isValid()) {
            if (offlineMessage) ui.asyncNotify("Ekasa je offline");
            return;
        }
        std::string text = ansi("Chyba spracovania správy: ") + std::to_string(result.errorCode()) + "\r\n" +
                           utf8ToCp1250(result.errorText());
        ui.error(FmException(static_cast<int16_t>(result.errorCode()), text));
    } catch (const std::exception& e) {
        logError(kUnknownFailure, e.what());
    }
}

// The cases are tested in order: code 0 is registered (XW, Xw, XL or XO), a valid result with
// another code is offline (XN), and the rest is refused (XE). The time starts as the request's
// creation time, and only the registered branch changes it.
ExchangeRecord exchangeRecord(const be::Bill& bill, const EKasa::RegistrationResult& result, bool resend,
                              int16_t locationNumber, const std::function<bool()>& errorReceiptPending,
                              int localSecond) {
    ExchangeRecord r;
    r.request = bill.request ? bill.request->toString() : std::string();
    r.answer = bill.response ? bill.response->toString() : std::string();
    // The answer text is filled in whenever there is a response, but this flag alone decides
    // whether it is sent as a second frame.
    r.withAnswer = result.hasEkasaError() && bill.response != nullptr;
    const std::tm created = bill.request ? bill.request->createDate() : std::tm{};
    const bool location = bill.isLocation();
    const uint32_t receiptNumber = bill.receiptData ? bill.receiptData->receiptNumber() : 0;
    r.time = created;

    if (result.errorCode() == 0) {
        if (!location) {
            // Stored under the service's processing time when it is later.
            const std::tm& processed = result.data();
            // Created 10:00:00 and processed 10:00:02 gives 10:00:02; processed 09:59:58 leaves
            // 10:00:00.
            if (localSeconds(processed) > localSeconds(created)) r.time = processed;
        }
        if (resend) {
            // A resend is identified by the number and time held in the bill's receipt number
            // text, which replaces the processing time chosen above.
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
        // Location number 5 gives 131071 + 5 = 131076; with -1 and second 37 the result is 131108.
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

// The last reply of the exchange's frames.
CHDU::Response sendExchangeFrames(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    auto frame = [&](const std::string& xml) {
        auto request = CHDU::makeRequest(xml);
        request->setNumber(record.number).setWrite().setCommand(record.command.c_str()).setDateTime(record.time);
        return request->build();
    };
    CHDU::Response reply = chdu.exchange(frame(record.request), 2);
    // The second reply replaces the first, so a record whose request was taken but whose answer
    // was refused counts as failed. settleExchange can then complete it on a retry.
    if (reply.isAck() && record.withAnswer) reply = chdu.exchange(frame(record.answer), 2);
    return reply;
}

}  // namespace

bool sendExchange(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    return sendExchangeFrames(chdu, record).isAck();
}

std::string storeRetryQuestion() { return ansi("Chyba pri ukladaní dokladu do CHDU\r\nOpakovať pokus?"); }

namespace {

// Leaves the direction open: the caller must choose setRead or setWrite before building. Number,
// command and time match those of sendExchangeFrames, so a read addresses the same record.
std::unique_ptr<CHDU::Request> recordFrame(const ExchangeRecord& record, const std::string& xml) {
    auto request = CHDU::makeRequest(xml);
    request->setNumber(record.number).setCommand(record.command.c_str()).setDateTime(record.time);
    return request;
}

// Names the record in log lines, e.g. "XO 202403071405 12" for receipt 12 of 7 March 2024, 14:05.
std::string recordName(const ExchangeRecord& record) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", record.time.tm_year + 1900, record.time.tm_mon + 1,
                  record.time.tm_mday, record.time.tm_hour, record.time.tm_min);
    return record.command + " " + stamp + " " + std::to_string(record.number);
}

// An empty part counts as not held, since find would otherwise report a match in any text.
bool holds(const std::string& documents, const std::string& part) {
    return !part.empty() && documents.find(part) != std::string::npos;
}

}  // namespace

// No value means the read was not acknowledged; an acknowledged read without data gives an empty
// string instead.
std::optional<std::string> readBackExchange(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    auto frame = recordFrame(record, {});
    frame->setRead();
    CHDU::Response reply = chdu.exchange(frame->build(), 2);
    if (!reply.isAck()) return std::nullopt;
    return reply.data();
}

// Reads first, so a record that already arrived is not written twice. An FmException on the way
// gives Unreachable, which keeps a broken link apart from a CHDU that refuses.
ExchangeOutbox::Verdict settleExchange(CHDU::IHandler& chdu, const ExchangeRecord& record) {
    using Verdict = ExchangeOutbox::Verdict;
    try {
        std::optional<std::string> held = readBackExchange(chdu, record);
        if (!held || !holds(*held, record.request)) {
            if (sendExchange(chdu, record)) return Verdict::Stored;
            // A write without a final acknowledgement may still have left the request in the CHDU,
            // so only a second read decides on Refused.
            held = readBackExchange(chdu, record);
            if (!held || !holds(*held, record.request)) return Verdict::Refused;
        }
        if (record.withAnswer && !holds(*held, record.answer)) {
            // The request frame was taken, its answer not (the program stopped between
            // the two, or the CHDU refused the second).
            auto frame = recordFrame(record, record.answer);
            frame->setWrite();
            // A refused answer still ends as Stored, so storeExchangeOrKeep stops retrying and
            // reports success.
            if (!chdu.exchange(frame->build(), 2).isAck()) {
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

// Returns true once the record is stored and false when it is given up. linkLost is optional and
// written only in the second case.
bool storeExchangeOrKeep(CHDU::IHandler& chdu, const ExchangeRecord& record, UserInterface& ui, Clock& clock,
                         ExchangeOutbox& outbox, const StoreRetries& retries, const std::filesystem::path& entry,
                         bool* linkLost) {
    std::chrono::milliseconds pause = retries.firstPause;
    const auto start = clock.steadyNow();
    bool lost = false;
    for (int attempt = 0;; ++attempt) {
        const auto began = clock.steadyNow();
        // Reset for each attempt, so linkLost describes the last one and not an earlier failure.
        lost = false;
        try {
            // A retry reads the record back first: the frames of a refused attempt
            // may be in the CHDU already.
            if (attempt == 0) {
                const CHDU::Response reply = sendExchangeFrames(chdu, record);
                if (reply.isAck()) return true;
                // Not refused by the CHDU: nothing came back over the link (no answer,
                // or the handler's time-out).
                lost = reply.code()[0] != CHDU::kNak || reply.hasCode("ET");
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
        // With a bound of 60 s, 40 s gone since the start and an attempt that took 7 s, 40 + 3 * 7
        // = 61 rules out another try. Time spent waiting for the user and pausing counts too.
        const bool inTime = (now - start) + (now - began) * 3 < retries.within;
        // The question stands last so that the user is asked only when a Yes can still lead to a
        // retry. Attempts count from 0, so maxRetries = 8 allows nine in all.
        const bool retry = attempt < retries.maxRetries && inTime && ui.ask(storeRetryQuestion());
        if (!retry) break;
        try {
            // The next attempt should start on a fresh session; a failure to close the old one is
            // logged and does not prevent it.
            chdu.secureChannel().close();
        } catch (const std::exception& e) {
            logError(kUnknownFailure, e.what());
        }
        clock.sleepFor(pause);
        // With 500 ms and 8000 ms as limits the pauses run 500, 1000, 2000, 4000, 8000 and then
        // stay at 8000.
        pause = std::min(pause * 2, retries.longestPause);
    }
    if (linkLost) *linkLost = lost;
    try {
        // A caller that passes an entry gets no second copy in the outbox. If keep raises
        // FmException, that is logged and the result is still false.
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
    // No entry is passed, so the record is handed to the outbox before the exception leaves.
    if (!storeExchangeOrKeep(chdu, record, ui, clock, outbox, retries))
        throw FmException(registration::kStoreGivenUp, ansi("Nevyriešená chyba s CHDU, zastavujem komunikáciu"));
}

// Gives a receipt the same command, number and time as the offline branch of exchangeRecord, but
// needs no registration result. Without a request the time is all zero and the text empty.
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
