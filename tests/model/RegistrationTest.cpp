// The storage of an eKasa exchange in the CHDU: the frames' command, number and time
// for each outcome, both frames or the request only, and a refused store: the user is
// asked, each retry closes the secure session and waits longer, the retries end
// (windowless answer or hard cap), and a given-up exchange waits in the outbox.
#include "FakeChdu.h"
#include "config/Configuration.h"
#include "devices/support/StoredXml.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "ekasa/Identifiers.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/UserInterface.h"
#include "intake/IntakeTestSupport.h"
#include "model/registration/ChduExchangeStore.h"
#include "model/registration/Registration.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace orvik::zk7300;
using namespace orvik::zk7300::bll;
using modeltest::FakeChdu;

namespace {

const std::string kCreate = "2025-01-01T10:05:00";

std::string locationRequest() {
    std::string text = chdutest::locationXml();
    text.replace(text.find("<ekasa:LocationData>"), 20, "<ekasa:LocationData CreateDate=\"" + kCreate + "\">");
    return text;
}

std::string registeredAnswer(const std::string& processDate, bool location) {
    const std::string kind = location ? "Location" : "Receipt";
    return "<S:Envelope xmlns:S=\"http://www.w3.org/2003/05/soap-envelope\"><S:Body><ns2:Register" + kind +
           "Response xmlns:ns2=\"urn:x\"><ns2:Header ProcessDate=\"" + processDate +
           "\" Uuid=\"u-1\" RequestUuid=\"r-1\"/><ns2:" + kind + "Data Id=\"O-1\"/></ns2:Register" + kind +
           "Response></S:Body></S:Envelope>";
}

std::string refusedAnswer(int code) {
    return "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault "
           "xmlns:ek=\"urn:x\" ek:EkasaErrorCode=\"" + std::to_string(code) +
           "\"><env:Reason><env:Text xml:lang=\"sk\">zamietnuta</env:Text></env:Reason></env:Fault></env:Body>"
           "</env:Envelope>";
}

std::shared_ptr<EKasa::Envelope> answerEnvelope(const std::string& text, bool location) {
    std::shared_ptr<EKasa::Envelope> e =
        EKasa::Envelope::create(location ? EKasa::Envelope::LocationResponse : EKasa::Envelope::ReceiptResponse);
    EXPECT_TRUE(e->document.load_string(text.c_str())) << text;
    e->head()->read();
    e->body()->read();
    return e;
}

// A bill as the receipt path holds it after the registration.
be::Bill billWith(bool location, const std::string& answer, const std::string& uniqueNumber = {}) {
    be::Bill bill;
    if (location) {
        bill.location = std::make_unique<EKasa::Other>("Stanok");
        bill.request = std::make_shared<EKasa::Envelope>(locationRequest().c_str());
    } else {
        bill.request = std::make_shared<EKasa::Envelope>(chdutest::requestXml().c_str());
        bill.receiptData = std::make_unique<EKasa::ReceiptData>(EKasa::ReceiptData());
        bill.receiptData->setReceiptNumber(17);
    }
    if (!answer.empty()) bill.response = answerEnvelope(answer, location);
    bill.number = uniqueNumber;
    return bill;
}

struct Scenario {
    const char* what;
    bool location;
    std::string answer;
    bool resend = false;
    bool errorReceipt = false;
    int16_t locationNumber = -1;
    // expected
    std::string command;
    uint32_t number;
    std::string time;
    int frames;
    bool errorReceiptAsked;
};

class ExchangeFrames : public ::testing::Test {
protected:
    ExchangeFrames() {
        ConfigLocator::reset();
        // Answers of the test service carry no certificate.
        ConfigLocator::update([](AppConfig& c) { c.eet.test = true; });
    }
    ~ExchangeFrames() override { ConfigLocator::reset(); }
};

}  // namespace

TEST_F(ExchangeFrames, CommandNumberAndTimeOfEachOutcome) {
    const std::string later = "2025-01-01T10:05:30";
    const std::string offline = EKasa::faultText(200, "Connection refused");
    const Scenario scenarios[] = {
        // An online receipt's record is named by its own CreateDate, never by the
        // service's later processing time (not even on the next day).
        {"receipt registered, processed later", false, registeredAnswer(later, false), false, false, -1, "XO", 17,
         "20250101100500", 2, true},
        {"receipt registered, processed on the next day", false, registeredAnswer("2025-01-02T00:03:00", false), false,
         false, -1, "XO", 17, "20250101100500", 2, true},
        {"receipt registered, processed at creation", false, registeredAnswer(kCreate, false), false, false, -1, "XO",
         17, "20250101100500", 2, true},
        {"receipt registered, processed earlier", false, registeredAnswer("2025-01-01T10:04:00", false), false, false,
         -1, "XO", 17, "20250101100500", 2, true},
        {"receipt registered while the CHDU holds an error receipt", false, registeredAnswer(later, false), false,
         true, -1, "Xw", 17, "20250101100500", 2, true},
        {"receipt registered on a resend", false, registeredAnswer(later, false), true, true, -1, "XW", 42,
         "20241230235900", 2, false},
        {"location registered", true, registeredAnswer(later, true), false, false, -1, "XL", 1, "20250101100500", 2,
         true},
        {"location registered while the CHDU holds an error receipt", true, registeredAnswer(later, true), false, true,
         -1, "Xw", 131071, "20250101100500", 2, true},
        {"receipt offline", false, offline, false, false, -1, "XN", 17, "20250101100500", 1, false},
        {"location offline, no number: the second", true, offline, false, false, -1, "XN", 131071 + 37,
         "20250101100500", 1, false},
        {"location offline, number 3", true, offline, false, false, 3, "XN", 131074, "20250101100500", 1, false},
        {"receipt refused with an answer", false, refusedAnswer(-106), false, false, -1, "XE", 17, "20250101100500", 2,
         false},
        {"receipt refused without an answer", false, "", false, false, -1, "XE", 17, "20250101100500", 1, false},
        {"location refused, no number", true, refusedAnswer(-106), false, false, -1, "XE", 131070, "20250101100500", 2,
         false},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.what);
        be::Bill bill = billWith(s.location, s.answer, s.resend ? "202412302359000042" : "");
        const EKasa::RegistrationResult result = bill.registrationResult();
        bool asked = false;
        ExchangeRecord record = exchangeRecord(
            bill, result, s.resend, s.locationNumber,
            [&] {
                asked = true;
                return s.errorReceipt;
            },
            37);
        EXPECT_EQ(asked, s.errorReceiptAsked);
        FakeChdu chdu;
        ASSERT_TRUE(sendExchange(chdu, record));
        ASSERT_EQ(static_cast<int>(chdu.frames.size()), s.frames);
        for (std::size_t i = 0; i < chdu.frames.size(); ++i) {
            const auto& f = chdu.frames[i];
            EXPECT_EQ(f.command, s.command);
            EXPECT_EQ(f.number, s.number);
            EXPECT_EQ(f.time, s.time);
            EXPECT_EQ(f.data, i == 0 ? bill.request->toString() : bill.response->toString());
        }
    }
}

TEST_F(ExchangeFrames, ARefusedRequestFrameSendsNoAnswerFrame) {
    be::Bill bill = billWith(false, registeredAnswer(kCreate, false));
    ExchangeRecord record = exchangeRecord(bill, bill.registrationResult(), false, -1, {}, 0);
    FakeChdu chdu;
    chdu.refusals = {true};
    EXPECT_FALSE(sendExchange(chdu, record));
    EXPECT_EQ(chdu.frames.size(), 1u);
    chdu.frames.clear();
    chdu.refusals = {false, true};
    EXPECT_FALSE(sendExchange(chdu, record)) << "the answer frame's refusal counts";
    EXPECT_EQ(chdu.frames.size(), 2u);
}

// ---- refused stores ------------------------------------------------------------------

namespace {

// Sleeps return at once; their lengths are kept.
class PauseClock final : public Clock {
public:
    SystemTime now() const override { return SystemTime{std::chrono::seconds{1796000000}}; }
    std::chrono::seconds utcOffset(SystemTime) const override { return std::chrono::hours{1}; }
    // Each reading of the time moves it on by `tick` (an exchange's wait for its link).
    SteadyTime steadyNow() const override {
        const SteadyTime now = at;
        at += tick;
        return now;
    }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt&) override {
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - at));
        at = deadline;
        return true;
    }
    std::vector<std::chrono::milliseconds> pauses;
    mutable SteadyTime at{};
    std::chrono::milliseconds tick{0};
};

class AnsweringUi final : public UserInterface {
public:
    void asyncNotify(const std::string&) override {}
    void notify(const std::string&) override {}
    bool ask(const std::string& q) override {
        questions.push_back(q);
        return answer(static_cast<int>(questions.size()));
    }
    void error(const FmException&) override {}
    bool start() override { return true; }
    void end() override {}
    std::function<bool(int)> answer = [](int) { return true; };
    std::vector<std::string> questions;
};

class StoreRetry : public ExchangeFrames {
protected:
    int store() {
        try {
            storeExchange(chdu, record, ui, clock, outbox, retries);
        } catch (const FmException& e) {
            return e.code();
        }
        return 0;
    }
    void SetUp() override { chdu.keepsRecords = true; }
    bool logged(const std::string& part) const {
        for (const auto& [code, text] : log.lines())
            if (text.find(part) != std::string::npos) return true;
        return false;
    }
    size_t writes() const {
        return static_cast<size_t>(
            std::count_if(chdu.frames.begin(), chdu.frames.end(), [](const auto& f) { return !f.read; }));
    }
    testsupport::TempDir dir;
    intaketest::RecordingLog log;
    be::Bill bill = billWith(false, registeredAnswer(kCreate, false));
    ExchangeRecord record = exchangeRecord(bill, bill.registrationResult(), false, -1, {}, 0);
    FakeChdu chdu;
    AnsweringUi ui;
    PauseClock clock;
    ExchangeOutbox outbox{dir / "ekasaOutbox"};
    StoreRetries retries;
};

}  // namespace

TEST_F(StoreRetry, YesRetriesUntilTheChduTakesIt) {
    chdu.writeRefusals = {true, true, false, false};  // refused, refused, then both frames
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(ui.questions, (std::vector<std::string>(2, storeRetryQuestion())));
    EXPECT_EQ(writes(), 4u);
    EXPECT_EQ(chdu.records["XO:17"], record.request + record.answer) << "stored once";
    EXPECT_EQ(clock.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                                     std::chrono::milliseconds(1000)}));
    EXPECT_TRUE(outbox.empty());
}

// A retry reads the record back first: the request frame taken before the answer
// frame was refused is not written a second time.
TEST_F(StoreRetry, ARetryWritesOnlyWhatTheChduLacks) {
    chdu.writeRefusals = {false, true, false};  // the request taken, its answer refused, then taken
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(writes(), 3u);
    EXPECT_EQ(chdu.records["XO:17"], record.request + record.answer);
}

// A printer that is gone: every attempt fails in the link (and waits for its
// time-out); the retries end by time, and the exchange waits in the outbox.
TEST_F(StoreRetry, LinkFailuresRetryThenKeepTheExchangeWithinTheTimeBound) {
    chdu.linkDown = true;
    clock.tick = std::chrono::seconds(15);
    retries.maxRetries = 100;
    bool lost = false;
    EXPECT_FALSE(storeExchangeOrKeep(chdu, record, ui, clock, outbox, retries, {}, &lost));
    EXPECT_TRUE(lost) << "the print is not tried on a lost link";
    EXPECT_GE(ui.questions.size(), 1u);
    EXPECT_LE(ui.questions.size(), 3u) << "ended by the time bound, not the count";
    EXPECT_LT(clock.at - Clock::SteadyTime{}, std::chrono::minutes(2));
    ASSERT_EQ(outbox.entries().size(), 1u);
    EXPECT_EQ(decodeExchange(testsupport::readFile(outbox.entries()[0])).request, record.request);
    EXPECT_TRUE(log.contains(-1265, "link down"));
}

// The exchange already in the outbox as its write-ahead entry is not kept twice.
TEST_F(StoreRetry, AWriteAheadEntryIsNotKeptAgain) {
    const auto entry = outbox.keep(record);
    chdu.writeRefusals = std::deque<bool>(10, true);
    ui.answer = [](int) { return false; };
    EXPECT_FALSE(storeExchangeOrKeep(chdu, record, ui, clock, outbox, retries, entry));
    EXPECT_EQ(outbox.entries(), std::vector<std::filesystem::path>{entry});
}

TEST_F(StoreRetry, NoKeepsTheExchangeInTheOutbox) {
    chdu.writeRefusals = {true, true};
    ui.answer = [](int n) { return n < 2; };  // the windowless policy: yes, then no
    EXPECT_EQ(store(), -1015);
    EXPECT_EQ(ui.questions.size(), 2u);
    auto kept = outbox.entries();
    ASSERT_EQ(kept.size(), 1u);
    std::string text = testsupport::readFile(kept[0]);
    ExchangeRecord back = decodeExchange(text);
    EXPECT_EQ(back.command, "XO");
    EXPECT_EQ(back.number, 17u);
    EXPECT_EQ(back.request, bill.request->toString());
    EXPECT_EQ(back.answer, bill.response->toString());
    EXPECT_TRUE(back.withAnswer);
    EXPECT_TRUE(log.contains(-1015, "outbox"));

    // The next store of the outbox sends exactly those frames.
    FakeChdu later;
    EXPECT_EQ(outbox.flush([&](const ExchangeRecord& r) { return sendExchange(later, r); }), 0u);
    ASSERT_EQ(later.frames.size(), 2u);
    EXPECT_EQ(later.frames[0].command, "XO");
    EXPECT_EQ(later.frames[0].time, "20250101100500");
    EXPECT_EQ(later.frames[1].data, bill.response->toString());
    EXPECT_TRUE(outbox.empty());
}

TEST_F(StoreRetry, AnOperatorWhoAlwaysSaysYesMeetsTheCap) {
    chdu.writeRefusals = std::deque<bool>(100, true);
    retries.maxRetries = 6;
    retries.longestPause = std::chrono::milliseconds(3000);
    EXPECT_EQ(store(), -1015);
    EXPECT_EQ(ui.questions.size(), 6u);
    EXPECT_EQ(writes(), 7u);
    using ms = std::chrono::milliseconds;
    EXPECT_EQ(clock.pauses, (std::vector<ms>{ms(500), ms(1000), ms(2000), ms(3000), ms(3000), ms(3000)}));
    EXPECT_EQ(outbox.entries().size(), 1u);
}

TEST_F(StoreRetry, RealClockPausesEndTheLoop) {
    chdu.writeRefusals = std::deque<bool>(10, true);
    retries.maxRetries = 2;
    retries.firstPause = std::chrono::milliseconds(1);
    SystemClock real;
    try {
        storeExchange(chdu, record, ui, real, outbox, retries);
        ADD_FAILURE() << "a refused store passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1015);
    }
    EXPECT_EQ(ui.questions.size(), 2u);
}

// ---- the outbox's way out -------------------------------------------------------------

// An exchange waiting in the outbox, stored by settleExchange: the record is read
// back first and again after a refusal; it counts as stored only when the CHDU holds
// the same request, and only what the CHDU lacks is written. Only the CHDU's own
// refusal counts as one: a time-out or a damaged frame is a link that did not
// answer (nothing counted towards setting the entry aside).
TEST_F(StoreRetry, SettlingAnEntryReadsTheRecordBack) {
    using Verdict = ExchangeOutbox::Verdict;
    struct Case {
        const char* name;
        std::string held;  // the CHDU's record before ("" none)
        std::deque<bool> writeRefusals;
        int readMisses;
        bool linkDown;
        Verdict verdict;
        std::string after;  // the record afterwards
        size_t writes;
        const char* logged;
        const char* refusalCode = "EW";  // how a refused write is answered
        int readFaults = 0;              // reads answered with the handler's time-out
    };
    const std::string req = record.request, ans = record.answer;
    const Case cases[] = {
        {"NotThereAndTaken", "", {}, 0, false, Verdict::Stored, req + ans, 2, ""},
        {"AlreadyWhole", req + ans, {}, 0, false, Verdict::Stored, req + ans, 0, "holds the eKasa exchange XO"},
        {"RequestWithoutAnswerGetsTheAnswer", req, {}, 0, false, Verdict::Stored, req + ans, 1, ""},
        {"RequestWithoutAnswerThatTheChduRefusesStaysAsProof", req, {true}, 0, false, Verdict::Stored, req, 1,
         "holds the request without its answer"},
        {"RefusedAndNotThere", "", {true}, 0, false, Verdict::Refused, "", 1, ""},
        {"ADifferentRequestUnderTheNumberIsNoProof", "<other/>", {true}, 0, false, Verdict::Refused, "<other/>", 1, ""},
        {"RefusedButTheRecordHoldsIt", req + ans, {true}, 1, false, Verdict::Stored, req + ans, 1, ""},
        {"LinkDown", "", {}, 0, true, Verdict::Unreachable, "", 0, "could not reach the CHDU"},
        {"AWriteTimedOutIsNoRefusal", "", {true}, 0, false, Verdict::Unreachable, "", 1, "did not answer (NAK ET)",
         "ET"},
        {"ADamagedFrameIsNoRefusal", "", {true}, 0, false, Verdict::Unreachable, "", 1, "did not answer (NAK ER)",
         "ER"},
        {"AReadTimedOutIsNoRefusal", "", {}, 0, false, Verdict::Unreachable, "", 0, "could not reach the CHDU", "EW",
         1},
        {"TheAnswerFrameTimedOutIsNoProof", req, {true}, 0, false, Verdict::Unreachable, req, 1,
         "did not answer (NAK ET)", "ET"},
    };
    for (const auto& c : cases) {
        FakeChdu device;
        device.keepsRecords = true;
        if (!c.held.empty()) device.records["XO:17"] = c.held;
        device.writeRefusals = c.writeRefusals;
        device.readMisses = c.readMisses;
        device.linkDown = c.linkDown;
        device.refusalCode = c.refusalCode;
        device.readFaults = c.readFaults;
        EXPECT_EQ(settleExchange(device, record), c.verdict) << c.name;
        const auto it = device.records.find("XO:17");
        EXPECT_EQ(it == device.records.end() ? std::string() : it->second, c.after) << c.name;
        EXPECT_EQ(std::count_if(device.frames.begin(), device.frames.end(), [](const auto& f) { return !f.read; }),
                  static_cast<long>(c.writes))
            << c.name;
        if (*c.logged) {
            EXPECT_TRUE(logged(c.logged)) << c.name;
        }
    }
}

// A power loss cut the answer off an entry whose exchange the CHDU took: the entry
// reads as its write-ahead record (XN, the request only), while the CHDU holds the
// receipt as XO. It is one receipt: found under its number, nothing is written (no XN
// beside the XO). Every write of an exchange leaves the CHDU's information to be read
// afresh, so the next receipt is numbered after what was just stored.
TEST_F(StoreRetry, AnEntryIsFoundUnderAnyKindOfItsNumberAndAWriteDropsTheCachedInformation) {
    FakeChdu device;
    device.keepsRecords = true;
    device.records["XO:17"] = record.request + record.answer;
    ExchangeRecord cut = record;
    cut.command = "XN";
    cut.withAnswer = false;
    cut.answer.clear();
    EXPECT_EQ(settleExchange(device, cut), ExchangeOutbox::Verdict::Stored);
    EXPECT_EQ(std::count_if(device.frames.begin(), device.frames.end(), [](const auto& f) { return !f.read; }), 0);
    EXPECT_EQ(device.records.count("XN:17"), 0u);
    EXPECT_TRUE(logged("as XO"));

    // Another request under the number is no proof: the entry's own kind is written.
    FakeChdu other;
    other.keepsRecords = true;
    other.records["XO:17"] = "<another/>";
    other.info.lastReceipt = "25010100016";
    other.info.model = "M";
    EXPECT_EQ(settleExchange(other, cut), ExchangeOutbox::Verdict::Stored);
    EXPECT_EQ(other.records.at("XN:17"), cut.request);
    EXPECT_TRUE(other.cachedInfo().lastReceipt.empty()) << "the information read before the write is dropped";
}

// An entry the CHDU keeps refusing is set aside after the bounded refusals (counted
// across flushes, as across starts): it is kept on disk and no longer blocks the
// entries behind it; a link that is down counts nothing.
TEST_F(StoreRetry, AnEntryRefusedAgainAndAgainIsSetAside) {
    ExchangeRecord second = record;
    second.number = 18;
    outbox.keep(record);
    outbox.keep(second);
    using Verdict = ExchangeOutbox::Verdict;
    std::vector<uint32_t> stored;
    auto refuseFirst = [&](const ExchangeRecord& r, const std::filesystem::path&) {
        if (r.number == 17) return Verdict::Refused;
        stored.push_back(r.number);
        return Verdict::Stored;
    };
    const int bound = registration::kOutboxRefusals;
    for (int i = 1; i < bound; ++i) {
        EXPECT_EQ(outbox.flush([](const ExchangeRecord&, const std::filesystem::path&) { return Verdict::Unreachable; },
                               bound)
                      .left,
                  2u);
        const auto r = outbox.flush(refuseFirst, bound);
        EXPECT_EQ(r.left, 2u) << "refusal " << i << ": the order holds";
        EXPECT_TRUE(r.setAsideNow.empty());
    }
    EXPECT_TRUE(stored.empty());
    const auto last = outbox.flush(refuseFirst, bound);
    ASSERT_EQ(last.setAsideNow.size(), 1u);
    EXPECT_EQ(last.left, 0u);
    EXPECT_EQ(stored, std::vector<uint32_t>{18});
    EXPECT_TRUE(outbox.empty());
    ASSERT_EQ(outbox.setAside().size(), 1u);
    EXPECT_EQ(decodeExchange(testsupport::readFile(outbox.setAside()[0])).number, 17u) << "kept whole";
    EXPECT_TRUE(log.contains(-1280, "set aside"));
}

namespace {

class ReportingUi final : public UserInterface {
public:
    void asyncNotify(const std::string& m) override { notices.push_back(m); }
    void notify(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void error(const FmException& e) override { errors.emplace_back(e.code(), e.what()); }
    bool start() override { return true; }
    void end() override {}
    std::vector<std::string> notices;
    std::vector<std::pair<int, std::string>> errors;
};

}  // namespace

TEST_F(ExchangeFrames, WhatTheUserIsToldOfEachOutcome) {
    struct Case {
        const char* what;
        std::string answer;
        bool offlineMessage;
        std::vector<std::string> notices;
        std::vector<std::pair<int, std::string>> errors;
    } cases[] = {
        {"registered", registeredAnswer(kCreate, false), true, {}, {}},
        {"offline, notice off", EKasa::faultText(200, "Connection refused"), false, {}, {}},
        {"offline, notice on", EKasa::faultText(200, "Connection refused"), true, {"Ekasa je offline"}, {}},
        {"refused", refusedAnswer(-106), true, {},
         {{-106, utf8ToCp1250("Chyba spracovania správy: ") + "-106\r\nzamietnuta"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        be::Bill bill = billWith(false, c.answer);
        ReportingUi ui;
        reportRegistration(bill.registrationResult(), c.offlineMessage, ui);
        EXPECT_EQ(ui.notices, c.notices);
        EXPECT_EQ(ui.errors, c.errors);
    }
}
