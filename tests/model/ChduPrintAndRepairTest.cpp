// What the CHDU stores for a receipt, on a scripted CHDU: the print frame's command,
// number and time by outcome and test mode, the retry question (yes, no, and the cap
// that ends a policy that never says no, with its growing pause), the error-receipt
// repair (empty data, no XML, registered at once, refused the same twice) and the
// registration again with its adjustments and its bound.
#include "config/Configuration.h"
#include "config/Constants.h"
#include "devices/ChduFrame.h"
#include "devices/ChduHandler.h"
#include "devices/support/StoredXml.h"
#include "ekasa/Bill.h"
#include "ekasa/Envelope.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "model/registration/ChduPrintAndRepair.h"
#include "support/ScopedClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <stdexcept>

using namespace orvik::zk7300;
using namespace orvik::zk7300::bll;

namespace {

// A CHDU that records every frame and answers ACK unless a NAK is queued.
class FakeChdu final : public CHDU::IHandler {
public:
    // One recorded frame, split back into the parts the tests compare. The time is kept as raw
    // bytes because it may contain zero bytes, which a string compare by length still covers.
    struct Sent {
        std::string command;
        std::string data;
        uint32_t number;
        std::string bcdTime;  // the seven BCD bytes
    };
    std::vector<Sent> frames;
    std::vector<std::string> printData;
    // One answer is used up per exchange, whatever the frame's command is, so print frames and Xw
    // frames draw from the same queue. The print set-up goes through storePrintData and takes no
    // answer.
    std::deque<bool> acks;  // answers of the next exchanges; ACK once empty
    std::string errorReceipt;
    CHDU::Info info;

    CHDU::Response exchange(const CHDU::Frame& frame, short) override {
        const std::string h = frame.header();
        // The positions follow the frame header: the two-character command starts at offset 3 and
        // the seven time bytes come right after it, at offset 5.
        frames.push_back({h.substr(3, 2), frame.data(), frame.number(), h.substr(5, 7)});
        bool ack = true;
        if (!acks.empty()) {
            ack = acks.front();
            acks.pop_front();
        }
        return ack ? CHDU::Response(CHDU::kAck, 0, 0) : CHDU::Response(CHDU::kNak, 'E', 'N');
    }
    // Recorded apart from the frames and accepted unconditionally, so a queued NAK hits the print
    // frame and not the set-up before it.
    bool storePrintData(std::string data) override {
        printData.push_back(data);
        return true;
    }
    std::string readErrorReceipt(const std::string&) override { return errorReceipt; }
    // Returned by reference: the repair clears lastErrorReceipt in this object, and the tests read
    // the effect from info.
    CHDU::Info& cachedInfo() override { return info; }

    std::string readCertificate() override { return {}; }
    std::string readAuthData() override { return {}; }
    std::string readIdentification() override { return {}; }
    std::string readState() override { return {}; }
    std::string readChduId() override { return {}; }
    std::string readInfoText() override { return {}; }
    std::string readModel() override { return {}; }
    std::string readReceiptHeader() override { return {}; }
    std::vector<std::string> readOfflineList(const EKasa::BillFilter&, bool) override { return {}; }
    std::vector<std::string> readFullOfflineList() override { return {}; }
    std::string readOfflineReceipt(const std::string&) override { return {}; }
    CHDU::Info readInfo(bool) override { return info; }
    CHDU::Info readInfoAt(const std::tm&) override { return info; }
    CHDU::Response writeCertificate(std::vector<unsigned char>) override { return {}; }
    CHDU::Response writeAuthData(const std::string&) override { return {}; }
    CHDU::Response writeIdentification(const std::string&) override { return {}; }
    CHDU::Response writeReceiptHeader(const std::string&) override { return {}; }
    short stateCode() override { return 0; }
    int& cachedOfflineCount() override { return offline; }
    uint64_t readFreeCapacity() override { return 0; }
    // A reference has to be returned and this double has no channel to refer to, so a call ends
    // the test with an exception.
    CHDU::SecureChannel& secureChannel() override { throw std::logic_error("no secure channel here"); }
    CHDU::Response readResponse() override { return {}; }
    bool chduChanged() override { return false; }
    void closeOfflineReceipt(const std::string&) override {}
    void storeOfflineAnswer(const std::string&, const std::string&) override {}
    std::string sign(const std::string&) override { return {}; }

private:
    int offline = 0;
};

// Builds the expected time field. The year takes two bytes, century first: 2025 becomes 20 and 25,
// then month, day, hour, minute and second follow, seven bytes in all. Appending byte by byte
// keeps the zero bytes of a full hour.
std::string bcd(int year, int month, int day, int hour, int minute, int second) {
    std::string s;
    for (int v : {year / 100, year % 100, month, day, hour, minute, second}) s += static_cast<char>(CHDU::toBcd(v));
    return s;
}

std::unique_ptr<be::Bill> receiptBill(uint32_t number) {
    // The literals are split after some escapes because a hex escape takes every hex digit that
    // follows: 1b followed by b, 2 or e would be read as one longer number. Before k and P no
    // split is needed.
    auto bill = be::loadBill("\x1b" "b^t\r\n^DMlieko^k^Q1^k\x1b" "2NNN 1.00\r\n\x1bk 1.00\r\n\x1bP1 1.00\r\n\x1b" "e", true);
    bill->receiptData->setReceiptNumber(number);
    return bill;
}

std::tm localTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so January 2025 is stored as 125 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value leaves it to the C library to decide whether summer time applies, should
    // the time be converted.
    t.tm_isdst = -1;
    return t;
}

RegistrationView result(RegistrationOutcome outcome, int code, std::tm processDate = {}) {
    RegistrationView r;
    r.outcome = outcome;
    r.code = code;
    // A refused result carries its code as its identifier text, for example "-106". Registered and
    // offline results both get "O-1".
    r.idText = outcome == RegistrationOutcome::Refused ? std::to_string(code) : "O-1";
    r.processDate = processDate;
    return r;
}

struct Fixture : ::testing::Test {
    // 2025-01-01 12:00 UTC is 13:00 in Bratislava: the bill's CreateDate.
    ManualClock clock;
    // Holds on to the clock declared above it, so the clock must stay declared first: members are
    // built in order and destroyed in reverse.
    testsupport::ScopedClock programClock{clock};
    FakeChdu chdu;
    RegistrationView current = result(RegistrationOutcome::Registered, 0);
    std::vector<std::string> questions;
    std::deque<bool> answers;  // the operator's answers; "no" once empty

    ReceiptRegistrationSteps steps() {
        ReceiptRegistrationSteps s;
        // Reads current when the step is called, not when the steps are built, so a test may still
        // change the result after it has made the object under test.
        s.currentResult = [this](const be::Bill&) { return current; };
        return s;
    }
    // The question callback records each question and takes one scripted answer. With none left it
    // says no, so a test that scripts too few answers ends its retries instead of looping.
    ChduPrintAndRepair store(ReceiptRegistrationSteps s) {
        return ChduPrintAndRepair(chdu, std::move(s), [this](const std::string& q) {
            questions.push_back(q);
            if (answers.empty()) return false;
            bool a = answers.front();
            answers.pop_front();
            return a;
        }, clock);
    }
    // Zero pauses let the retry tests run without waiting. The number of tries keeps its default
    // unless the test sets it.
    static PrintStoreSettings fast(bool testMode = false) {
        PrintStoreSettings s;
        s.testMode = testMode;
        s.firstPause = s.maxPause = std::chrono::milliseconds(0);
        return s;
    }
};

}  // namespace

TEST_F(Fixture, PrintFrameByOutcomeAndTestMode) {
    const std::string create = bcd(2025, 1, 1, 13, 0, 0);
    struct Case {
        const char* name;
        RegistrationView result;
        bool testMode;
        std::string command, time;
    };
    // Outcome and test mode together choose the command: registered gives BT, or BP in test mode;
    // offline gives BN, or BO in test mode. The time field is 13:00:00 in every row, even where
    // the processing date is a minute earlier or falls on the next day.
    const Case cases[] = {
        // Named by the receipt's own date, whatever the service's processing time.
        {"online, ProcessDate later", result(RegistrationOutcome::Registered, 0, localTm(2025, 1, 1, 13, 0, 5)), false,
         "BT", create},
        {"online, ProcessDate on the next day", result(RegistrationOutcome::Registered, 0, localTm(2025, 1, 2, 0, 7, 0)),
         false, "BT", create},
        {"online, ProcessDate equal", result(RegistrationOutcome::Registered, 0, localTm(2025, 1, 1, 13, 0, 0)), false,
         "BT", create},
        {"online, ProcessDate earlier", result(RegistrationOutcome::Registered, 0, localTm(2025, 1, 1, 12, 59, 0)),
         false, "BT", create},
        {"online, test mode", result(RegistrationOutcome::Registered, 0, localTm(2025, 1, 1, 13, 0, 5)), true, "BP",
         create},
        {"offline: CreateDate", result(RegistrationOutcome::Offline, -1, localTm(2025, 1, 1, 13, 0, 5)), false, "BN",
         create},
        {"offline, test mode", result(RegistrationOutcome::Offline, -1), true, "BO", create},
    };
    for (const auto& c : cases) {
        // All cases share one CHDU double, so what the previous case recorded has to go before
        // frames are counted again.
        chdu.frames.clear();
        chdu.printData.clear();
        current = c.result;
        auto bill = receiptBill(42);
        EXPECT_EQ(store(steps()).writeReceipt(*bill, "PRINT", fast(c.testMode)), PrintStorage::Printed) << c.name;
        ASSERT_EQ(chdu.printData, std::vector<std::string>{std::string("\r\x1b\x74\x12\x0d")}) << c.name;
        ASSERT_EQ(chdu.frames.size(), 1u) << c.name;
        EXPECT_EQ(chdu.frames[0].command, c.command) << c.name;
        EXPECT_EQ(chdu.frames[0].data, "PRINT") << c.name;
        EXPECT_EQ(chdu.frames[0].number, 42u) << c.name;
        EXPECT_EQ(chdu.frames[0].bcdTime, c.time) << c.name;
    }
}

// The refusal is decided before anything is sent: even the print set-up, which otherwise precedes
// each try, must be absent.
TEST_F(Fixture, RefusedReceiptCausesNoChduTraffic) {
    current = result(RegistrationOutcome::Refused, -106);
    auto bill = receiptBill(1);
    EXPECT_EQ(store(steps()).writeReceipt(*bill, "PRINT", fast()), PrintStorage::NotForPrint);
    EXPECT_TRUE(chdu.frames.empty());
    EXPECT_TRUE(chdu.printData.empty());
}

TEST_F(Fixture, RefusedPrintStorageAsksAndRetriesFromTheSetUp) {
    struct Case {
        const char* name;
        std::deque<bool> acks, answers;
        PrintStorage expected;
        size_t frames, questions;
    };
    // Each NAK leads to one question. In the last row the third NAK still asks, but its yes starts
    // no fourth try because maxTries is 3: three frames and three questions, with seven scripted
    // NAKs left over.
    const Case cases[] = {
        {"refused once, yes", {false, true}, {true}, PrintStorage::Printed, 2, 1},
        {"refused, no: left unprinted", {false}, {false}, PrintStorage::NotPrinted, 1, 1},
        {"always refused, always yes: the cap ends it", std::deque<bool>(10, false), std::deque<bool>(10, true),
         PrintStorage::NotPrinted, 3, 3},
    };
    for (const auto& c : cases) {
        chdu.frames.clear();
        chdu.printData.clear();
        questions.clear();
        chdu.acks = c.acks;
        answers = c.answers;
        auto settings = fast();
        settings.maxTries = 3;
        auto bill = receiptBill(7);
        EXPECT_EQ(store(steps()).writeReceipt(*bill, "PRINT", settings), c.expected) << c.name;
        EXPECT_EQ(chdu.frames.size(), c.frames) << c.name;
        EXPECT_EQ(chdu.printData.size(), c.frames) << c.name << ": the set-up goes before every try";
        // An assertion that stops the test, since the next line reads the first question and would
        // be out of bounds on an empty list.
        ASSERT_EQ(questions.size(), c.questions) << c.name;
        // The source literal is UTF-8 while the question reaches the operator in code page 1250,
        // so the expected text is converted before comparing.
        EXPECT_EQ(questions[0], utf8ToCp1250("Chyba pri ukladaní doklad do CHDU\r\nOpakovať pokus?"));
    }
}

namespace {

// Records each pause asked for and returns at once.
class PauseRecorder final : public Clock {
public:
    // This is 2025-01-01 12:00 UTC; with the one-hour offset below it gives 13:00 local time, the
    // same moment the fixture's clock stands for.
    SystemTime now() const override { return SystemTime{std::chrono::seconds{1735732800}}; }
    using Clock::utcOffset;
    // The using declaration above keeps the base class's other overloads visible, which this
    // override would otherwise hide.
    std::chrono::seconds utcOffset(SystemTime) const override { return std::chrono::hours{1}; }
    // Standing still at zero makes a deadline equal to the length of the pause, which is how
    // sleepUntil can record it by a plain subtraction.
    SteadyTime steadyNow() const override { return SteadyTime{}; }
    bool sleepUntil(SteadyTime deadline, SleepInterrupt&) override {
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyTime{}).count());
        return true;
    }
    std::vector<long long> pauses;
};

}  // namespace

// Three NAKs give three pauses: 200 ms, doubled to 400, then 800 cut down to the maximum of 500.
// The fourth frame is acknowledged. maxTries is not set here, so the default must allow at least
// four tries.
TEST_F(Fixture, RetriesPauseLongerEachTime) {
    chdu.acks = {false, false, false, true};
    answers = {true, true, true};
    PrintStoreSettings settings;
    settings.firstPause = std::chrono::milliseconds(200);
    settings.maxPause = std::chrono::milliseconds(500);
    auto bill = receiptBill(7);
    PauseRecorder pauses;
    ChduPrintAndRepair s(chdu, steps(), [](const std::string&) { return true; }, pauses);
    EXPECT_EQ(s.writeReceipt(*bill, "PRINT", settings), PrintStorage::Printed);
    EXPECT_EQ(pauses.pauses, (std::vector<long long>{200, 400, 500}));
    EXPECT_EQ(chdu.frames.size(), 4u);
}

TEST_F(Fixture, RetryPauseOnTheRealClock) {
    chdu.acks = {false, true};
    answers = {true};
    PrintStoreSettings settings;
    settings.firstPause = settings.maxPause = std::chrono::milliseconds(20);
    auto bill = receiptBill(7);
    ChduPrintAndRepair s(chdu, steps(), [](const std::string&) { return true; }, Clock::system());
    current = result(RegistrationOutcome::Registered, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.writeReceipt(*bill, "PRINT", settings), PrintStorage::Printed);
    // Only a lower bound is checked, because a busy machine may take longer. The steady clock is
    // used so that a change of the system time cannot distort the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20))
        << "the retry waited its pause on the real clock";
    EXPECT_EQ(chdu.frames.size(), 2u);
}

// The print text holds the eKasa section marker; the CHDU gets the section title in
// its place (of the same length: the offsets at the text's head stay true).
TEST_F(Fixture, TheSectionTitleReachesPaperInsteadOfTheMarker) {
    chdu.acks = {true};
    auto bill = receiptBill(7);
    ChduPrintAndRepair s(chdu, steps(), [](const std::string&) { return true; }, Clock::system());
    current = result(RegistrationOutcome::Registered, 0);
    const std::string marker(constants::ekasaSectionMarker);
    // The explicit length is needed because the first byte is zero: without it the string would
    // end there and be empty.
    const std::string head("\x00\x20\x00\x40", 4);
    // The marker stands in two places, before and after the UID line, so a replacement that stops
    // at the first one fails the comparison below.
    const std::string text = head + "--" + marker + "--\r\nUID: O-1\r\n--" + marker + "--\r\n";
    EXPECT_EQ(s.writeReceipt(*bill, text, {}), PrintStorage::Printed);
    ASSERT_EQ(chdu.frames.size(), 1u);
    const std::string title(constants::ekasaSectionTitle);
    EXPECT_EQ(chdu.frames[0].data,
              head + "--" + title + "--\r\nUID: O-1\r\n--" + title + "--\r\n");
}

// ---- registration again --------------------------------------------------------------

namespace {

// Adds a scripted service to the fixture. Each registration takes the next queued view, and
// counters record which of the other steps ran.
struct Resend : Fixture {
    std::deque<RegistrationView> registrations;  // what the service answers in turn
    std::vector<int> adjusted;
    std::vector<unsigned> attempts;
    int certificateChecks = 0, stored = 0;

    ReceiptRegistrationSteps scripted() {
        auto s = steps();
        // The answer also becomes current, so currentResult and the returned view agree after a
        // registration. The queue must hold an answer for each expected attempt, as taking the
        // front of an empty deque is undefined.
        s.registerReceipt = [this](be::Bill&) {
            current = registrations.front();
            registrations.pop_front();
            return current;
        };
        s.adjustStoredRequest = [this](be::Bill&, int code) { adjusted.push_back(code); };
        s.checkCertificate = [this] { ++certificateChecks; };
        s.storeEkasaExchange = [this](be::Bill&) { ++stored; };
        // Left without effect, so the bill stays as the test built it and the outcome depends on
        // the scripted views alone.
        s.reloadFromRequest = [](be::Bill&) {};
        return s;
    }
};

}  // namespace

TEST_F(Resend, EndsOnSuccessOrOnTheSameAnswerTwice) {
    using O = RegistrationOutcome;
    struct Case {
        const char* name;
        bool requireOnline;
        RegistrationView previous;
        std::deque<RegistrationView> answers;
        bool registered;
        std::vector<int> adjusted;
        std::vector<unsigned> attempts;
    };
    // The previous result counts as the first of the two equal answers: after -106, one more -106
    // ends the run. With -103 before it, -132 is new and is adjusted for, and only the second -132
    // ends it. A run that ends refused reports one attempt number more than it made registrations,
    // {0, 1} for one; a successful run ends on the number of the attempt that succeeded.
    const Case cases[] = {
        {"already registered: no registration", true, result(O::Registered, 0), {}, true, {}, {}},
        {"offline counts without requireOnline", false, result(O::Offline, -1), {}, true, {}, {}},
        {"offline does not count for the repair", true, result(O::Offline, -1), {result(O::Registered, 0)}, true, {},
         {0}},
        {"refused -104 then registered: fresh number", true, result(O::Refused, -104), {result(O::Registered, 0)}, true,
         {-104}, {0}},
        {"same code twice", true, result(O::Refused, -106), {result(O::Refused, -106)}, false, {-106}, {0, 1}},
        {"changing answers then the same", true, result(O::Refused, -103),
         {result(O::Refused, -132), result(O::Refused, -132)}, false, {-103, -132}, {0, 1, 2}},
        {"a code without adjustment", true, result(O::Refused, -111), {result(O::Registered, 0)}, true, {}, {0}},
    };
    for (const auto& c : cases) {
        registrations = c.answers;
        adjusted.clear();
        attempts.clear();
        auto bill = receiptBill(3);
        int done = 0;
        bool ok = store(scripted()).resendStoredReceipt(*bill, c.requireOnline, c.previous, [&] { ++done; },
                                                         [&](unsigned a) { attempts.push_back(a); });
        EXPECT_EQ(ok, c.registered) << c.name;
        // The completion callback runs once for a registered receipt, including one that needed no
        // registration, and not at all after a refusal.
        EXPECT_EQ(done, c.registered ? 1 : 0) << c.name;
        EXPECT_EQ(adjusted, c.adjusted) << c.name;
        EXPECT_EQ(attempts, c.attempts) << c.name;
        // An answer left over would mean that fewer registrations were made than the case expects.
        EXPECT_TRUE(registrations.empty()) << c.name;
    }
}

TEST_F(Resend, AnswersThatKeepChangingAreBounded) {
    // The codes alternate, starting with -106 after a previous -111, so no two neighbouring
    // answers are equal and only the attempt limit can end the run.
    for (int i = 0; i < 100; ++i) registrations.push_back(result(RegistrationOutcome::Refused, i % 2 ? -111 : -106));
    auto bill = receiptBill(3);
    ResendLimits limits;
    limits.maxAttempts = 5;
    // Both callbacks are passed empty here, so the resend has to work without them.
    EXPECT_FALSE(store(scripted()).resendStoredReceipt(*bill, true, result(RegistrationOutcome::Refused, -111), {},
                                                        {}, limits));
    // Five of the hundred answers are used, leaving 95, and the certificate was checked once for
    // each of those registrations.
    EXPECT_EQ(100u - registrations.size(), 5u);
    EXPECT_EQ(certificateChecks, 5);
}

// ---- error receipt ---------------------------------------------------------------------

namespace {

struct Repair : Resend {
    // The configuration is shared by the whole program, so it is reset before and after each test
    // to keep these VAT rates out of others. The cached error receipt is filled in so that a test
    // can tell cleared from untouched.
    void SetUp() override {
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 0, 0, 0}; });
        chdu.info.lastErrorReceipt = kId;
    }
    void TearDown() override { ConfigLocator::reset(); }
    // Fourteen digits of date and time followed by the receipt number: 20250101130000 and 0017.
    // The Xw frames are expected to carry them as 13:00:00 and 17.
    static constexpr const char* kId = "202501011300000017";
};

}  // namespace

TEST_F(Repair, EmptyOrXmlLessStoredData) {
    chdu.errorReceipt = "";
    store(scripted()).repairErrorReceipt(kId);
    // With nothing stored there is nothing to overwrite, so not even the marker is written. This
    // also lets the second half count its frames from zero.
    EXPECT_TRUE(chdu.frames.empty());

    chdu.errorReceipt = "garbage without xml";
    store(scripted()).repairErrorReceipt(kId);
    ASSERT_EQ(chdu.frames.size(), 1u);
    EXPECT_EQ(chdu.frames[0].command, "Xw");
    EXPECT_EQ(chdu.frames[0].data, ChduPrintAndRepair::kNoXmlMarker);
    EXPECT_EQ(chdu.frames[0].number, 17u);
    EXPECT_EQ(chdu.frames[0].bcdTime, bcd(2025, 1, 1, 13, 0, 0));
    EXPECT_EQ(chdu.info.lastErrorReceipt, kId) << "the marker does not clear the cached error receipt";
}

TEST_F(Repair, RegisteredAgainWritesRequestAndAnswerAndClearsTheErrorReceipt) {
    chdu.errorReceipt = chdutest::requestXml(1) + chdutest::answerXml("O-1");
    current = result(RegistrationOutcome::Refused, -104);  // the stored answer
    registrations = {result(RegistrationOutcome::Registered, 0)};
    store(scripted()).repairErrorReceipt(kId);
    // The request goes first and the answer second, both as Xw. The cached error receipt is
    // cleared once both were acknowledged.
    ASSERT_EQ(chdu.frames.size(), 2u);
    EXPECT_EQ(chdu.frames[0].command, "Xw");
    EXPECT_NE(chdu.frames[0].data.find("id-TheBodyId"), std::string::npos);
    EXPECT_EQ(chdu.frames[1].command, "Xw");
    EXPECT_EQ(chdu.frames[1].number, 17u);
    EXPECT_TRUE(chdu.info.lastErrorReceipt.empty());
    EXPECT_EQ(adjusted, std::vector<int>{-104});
    EXPECT_EQ(stored, 0) << "the first attempt stores nothing";
}

TEST_F(Repair, StoredAnswerAlreadyRegisteredNeedsNoRegistration) {
    chdu.errorReceipt = chdutest::requestXml(1) + chdutest::answerXml("O-1");
    current = result(RegistrationOutcome::Registered, 0);
    // The first ACK is for the request. No registration is queued, since the stored answer already
    // counts as registered and only has to be written back. The NAK raises no exception; it just
    // keeps the cached identifier.
    chdu.acks = {true, false};  // the answer's Xw is refused: the error receipt stays
    store(scripted()).repairErrorReceipt(kId);
    EXPECT_EQ(chdu.frames.size(), 2u);
    EXPECT_EQ(chdu.info.lastErrorReceipt, kId);
}

TEST_F(Repair, SameRefusalTwiceLeavesTheErrorReceipt) {
    chdu.errorReceipt = chdutest::requestXml(1) + chdutest::answerXml("O-1");
    current = result(RegistrationOutcome::Refused, -106);
    registrations = {result(RegistrationOutcome::Refused, -106)};
    try {
        store(scripted()).repairErrorReceipt(kId);
        // Leaves the test function at once, so the checks after the try block run only when the
        // exception was thrown.
        FAIL() << "no exception";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1124);
        EXPECT_EQ(std::string(e.what()), utf8ToCp1250("CHDU obsahuje chybový bloček"));
    }
    // One registration was made and its refusal stored, unlike the repair that succeeds at its
    // first attempt, where the count stays 0.
    EXPECT_EQ(stored, 1) << "the refusal the service answered is stored";
    // Nothing is written back after a repeated refusal, so the CHDU still holds the error receipt
    // as it was.
    EXPECT_TRUE(chdu.frames.empty());
    EXPECT_EQ(chdu.info.lastErrorReceipt, kId);
}
