// A receipt's number on the real model, the simulator's CHDU and the service double:
// after a location the service refused, with the program's record of the month gone,
// a sale is refused before registration (never given a number the service or the
// CHDU holds) until the record is back; a number costs a few CHDU reads; and over a
// month's end with the service's clock ahead each month counts its own receipts, no
// CHDU day holding two records of one number.
#include "ScriptedReceiptSteps.h"
#include "ServiceSimFixture.h"
#include "db/ReceiptDatabase.h"
#include "devices/Printer.h"
#include "ekasa/Location.h"
#include "foundation/TimeUtil.h"
#include "model/registration/ReceiptNumbering.h"
#include "model/registration/SalesRecord.h"
#include "support/ReadDatabase.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

class ReceiptNumberSources : public ServiceSimTest {
protected:
    std::unique_ptr<OrvikModel> start(Clock& at) {
        ModelServices services;
        services.clock = &at;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        // The test clock is not the double's: the clock check has its own test.
        model->wrapReceiptSteps = adjustedReceipt([](ReceiptStepScript& steps) { steps.checkSystemDate = [] {}; });
        model->locationSteps.checkBeforeRegistration = [m = model.get()] {
            m->checkChdu(true);
            m->checkCertificate();
        };
        model->setReady(true);
        return model;
    }
    // The error codes told since the count `from`.
    std::vector<int> codesSince(std::size_t from) {
        const auto all = ui.errorCodes();
        return std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }
    std::vector<std::string> saleNumbers() {
        std::vector<std::string> out;
        const auto read = testsupport::readDatabase(salesDatabasePath(dir.path()),
                                                    "SELECT uniqueNumber FROM Receipt ORDER BY id");
        for (const auto& r : read.rows) out.push_back(testsupport::columnText(r, 0));
        return out;
    }
    // The ReceiptNumber of every receipt the double saw.
    std::vector<std::string> registeredNumbers() {
        std::vector<std::string> out;
        for (const auto& r : service->requests())
            if (r.kind == "receipt") out.push_back(r.data.at("ReceiptNumber"));
        return out;
    }
    // The CHDU's receipt records (XO/XN/XE, below the location numbers) as "kind:YYYYMMDD:number".
    std::vector<std::string> receiptRecords() {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) {
            for (const auto& [key, data] : s.chdu.records)
                if (key.size() == 21 && (key.rfind("XO:", 0) == 0 || key.rfind("XE:", 0) == 0) &&
                    std::stoul(key.substr(15)) < 131070)
                    out.push_back(key.substr(0, 3) + key.substr(3, 8) + ":" + std::to_string(std::stoul(key.substr(15))));
        });
        std::sort(out.begin(), out.end());
        return out;
    }
    int frames() {
        int n = 0;
        sim.with([&](devsim::SimState& s) { n = s.frames; });
        return n;
    }
    // The database's files (its -wal and -shm too) under another name.
    static void moveDatabase(const std::filesystem::path& from, const std::filesystem::path& to) {
        for (const char* extra : {"", "-wal", "-shm"}) {
            std::error_code ec;
            std::filesystem::remove(to.string() + extra, ec);
            if (std::filesystem::exists(from.string() + extra))
                std::filesystem::rename(from.string() + extra, to.string() + extra);
        }
    }
    std::string chduLast() {
        std::string last;
        sim.with([&](devsim::SimState& s) { last = s.chdu.lastReceipt; });
        return last;
    }
    // A start whose first sale is refused before registration because the month's last
    // number is unknown: nothing registered, nothing stored.
    std::unique_ptr<OrvikModel> startWithTheSaleRefused() {
        const auto registered = registeredNumbers();
        const auto records = receiptRecords();
        auto model = start(clock);
        const std::size_t told = ui.errorCodes().size();
        runBill(*model, receiptBill());
        EXPECT_EQ(codesSince(told), std::vector<int>{bll::kLastNumberUnknown});
        EXPECT_EQ(registeredNumbers(), registered) << "nothing registered";
        EXPECT_EQ(receiptRecords(), records) << "nothing stored";
        return model;
    }
    void refusedLocation(OrvikModel& model) {
        service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -131, "Chyba pri spracovaní", 400});
        const int before = ui.ends;
        EKasa::Gps here(48.1486, 17.1077);
        ASSERT_TRUE(model.registerLocation(&here));
        ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return ui.ends > before && !model.isProcessing(); },
                                          std::chrono::seconds(120)));
    }
};

struct GoneCase {
    const char* what;
    std::size_t digits;
    bool unreadable;  // sales.db overwritten with bytes that are no database; else moved aside
};

class RecordGone : public ReceiptNumberSources, public ::testing::WithParamInterface<GoneCase> {};

}  // namespace

// Sales 1 to 3, a location the service refuses (the CHDU names it as its last
// receipt), a stop; the program's record of the month moved aside or unreadable: the
// next sale is refused before registration with what the operator can do, nothing
// sent or stored; with the record put back (or the month's last number noted) the
// sale takes the month's next number.
TEST_P(RecordGone, ASaleAfterARefusedLocationWithoutTheProgramsRecordIsRefusedUntilItIsBack) {
    const GoneCase& c = GetParam();
    sim.with([&](devsim::SimState& s) { s.chdu.receiptDigits = c.digits; });
    auto model = start(clock);
    for (int i = 0; i < 3; ++i) runBill(*model, receiptBill());
    refusedLocation(*model);
    const std::string location = chduLast();
    ASSERT_EQ(location.substr(6), c.digits == 6 ? "131070" : "31070") << "the CHDU names the location";
    model.reset();

    const std::filesystem::path db = salesDatabasePath(dir.path());
    const std::filesystem::path aside = dir.path() / "sales-aside";
    moveDatabase(db, aside);
    if (c.unreadable) std::ofstream(db, std::ios::binary | std::ios::trunc) << std::string(4096, '\x5A');
    model = startWithTheSaleRefused();
    EXPECT_EQ(chduLast(), location);

    // The way out: the sales database put back.
    model.reset();
    moveDatabase(aside, db);
    model = start(clock);
    const std::size_t told = ui.errorCodes().size();
    runBill(*model, receiptBill());
    EXPECT_TRUE(codesSince(told).empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_EQ(registeredNumbers(), (std::vector<std::string>{"1", "2", "3", "4"}));
    const auto sales = saleNumbers();
    ASSERT_EQ(sales.size(), 4u);
    EXPECT_EQ(sales.back().substr(6), "00004");
}

INSTANTIATE_TEST_SUITE_P(Numbering, RecordGone,
                         ::testing::Values(GoneCase{"six digits, moved aside", 6, false},
                                           GoneCase{"five digits, unreadable", 5, true}),
                         [](const auto& info) { return info.param.digits == 6 ? "MovedAside6" : "Unreadable5"; });

// A number costs a few CHDU reads whatever the CHDU's last receipt is: a five-digit
// one that may stand for a location record (31070 to 63838) is placed by the
// program's note while it is current with the CHDU (after a location it marked, by one
// printed copy looked for), and without a record of the month by the printed copies
// on the month's days, its own first: a few reads a day.
TEST_F(ReceiptNumberSources, ANumberCostsAFewChduReads) {
    struct Row {
        const char* what;
        std::string counter;            // the CHDU's last receipt on the day, five digits
        std::optional<uint32_t> noted;  // the program's note of the month
        std::string markNext;           // what the note's mark says may follow the receipt before
        std::string expected;           // the counter given; empty: refused
    };
    const Row rows[] = {
        {"a refused receipt the program noted", "31075", 31075, "31075", "31076"},
        {"a refused location after the receipt the program noted", "31070", 31074, "location 31074", "31075"},
        {"no record: a counter no copy places", "00002", std::nullopt, "", ""},
        {"no record: a location or a receipt", "31075", std::nullopt, "", ""},
    };
    sim.with([](devsim::SimState& s) { s.chdu.receiptDigits = 5; });
    auto model = start(clock);
    const std::string today = bll::makeUniqueNumber("", localNow(clock), {}).date;
    const int daysSoFar = localNow(clock).tm_mday;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        {
            ReceiptDatabase db(salesDatabasePath(dir.path()).string());
            db.withConnection([](SQLite3Database& d) { d.exec("DELETE FROM MonthNumbers; DELETE FROM MonthChduMarks"); });
            if (r.noted) {
                db.noteNumberGiven(today.substr(0, 4), *r.noted);
                const std::string next = r.markNext.size() == 5 ? today + r.markNext : r.markNext + " " + today;
                db.noteChduMark(today.substr(0, 4), ChduMark{today + "31074", next});
            }
        }
        model->createSummaryService();
        const int before = frames();
        std::string given;
        try {
            dal::PrinterGuard guard(model->currentPrinter());
            given = std::to_string(model->makeUniqueNumber(today + r.counter).counter);
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), bll::kLastNumberUnknown) << e.what();
        }
        EXPECT_EQ(given, r.expected);
        EXPECT_LE(frames() - before, r.noted ? 4 : 4 * daysSoFar) << "a few reads (a day)";
    }
}

// Sales on a month's last day with the service's clock 7 minutes ahead (its
// processing time in the next month): the registered one is stored and printed under
// its own date, the device read after a restart names it by its own number across
// midnight, a refused one follows, and the next month's first receipt is 1, stored
// under a day and number no other record holds.
TEST_F(ReceiptNumberSources, OverAMonthsEndWithTheServiceAheadEachMonthCountsItsOwnReceipts) {
    using namespace std::chrono;
    chdutest::ScaledClock monthsEnd(20, Clock::SystemTime{seconds{1798757820}});  // 2026-12-31 23:57 local
    // The program's clock, the receipts' CreateDate included.
    ClockLocator::set(&monthsEnd);
    struct Restore {
        ~Restore() { ClockLocator::set(nullptr); }
    } restore;
    auto ahead = [&] {
        ekasadouble::Answer a;
        a.processDateAheadS = static_cast<int>(
            duration_cast<seconds>(monthsEnd.now() - system_clock::now()).count() + 7 * 60);
        service->queue(a);
    };
    auto model = start(monthsEnd);
    ahead();
    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_EQ(chduLast().substr(0, 6), "261231") << "named by its own date";

    // A restart with the POS's result file gone: the device read names the receipt.
    model.reset();
    std::filesystem::remove(dir / "info.json");
    model = start(monthsEnd);
    const std::string info = testsupport::readFile(dir / "info.json");
    EXPECT_NE(info.find("\"billNumber\":26123100001,"), std::string::npos) << info;
    EXPECT_EQ(info.find("OFFLINE"), std::string::npos) << info;

    service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, -106, "Chyba pri spracovaní", 400});
    runBill(*model, receiptBill());
    ASSERT_EQ(localNow(monthsEnd).tm_mon, 11) << "the month's last sales ran before midnight";
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return localNow(monthsEnd).tm_mon == 0; }, seconds(60)));
    ahead();
    const std::size_t told = ui.errorCodes().size();
    runBill(*model, receiptBill());
    EXPECT_TRUE(codesSince(told).empty()) << ::testing::PrintToString(ui.errorCodes());

    EXPECT_EQ(saleNumbers(), (std::vector<std::string>{"26123100001", "27010100001"}));
    EXPECT_EQ(registeredNumbers(), (std::vector<std::string>{"1", "2", "1"}));
    EXPECT_EQ(receiptRecords(),
              (std::vector<std::string>{"XE:20261231:2", "XO:20261231:1", "XO:20270101:1"}));
    // Every printed receipt under a day and number of its own.
    std::set<std::string> named;
    sim.with([&](devsim::SimState& s) {
        for (const auto& slip : s.chdu.slips)
            if (std::stoul(slip.id.substr(12)) != 0) {
                EXPECT_TRUE(named.insert(slip.id.substr(0, 8) + ":" + slip.id.substr(12)).second) << slip.id;
            }
    });
    EXPECT_EQ(named, (std::set<std::string>{"20261231:000001", "20270101:000001"}));
}

namespace {

class CopyPutBack : public ReceiptNumberSources, public ::testing::WithParamInterface<std::size_t> {
protected:
    // The database's files as they are now, to be put back later (as a backup is).
    void copyDatabase(const std::filesystem::path& to) {
        const std::filesystem::path db = salesDatabasePath(dir.path());
        for (const char* extra : {"", "-wal", "-shm"}) {
            std::error_code ec;
            std::filesystem::remove(to.string() + extra, ec);
            if (std::filesystem::exists(db.string() + extra))
                std::filesystem::copy_file(db.string() + extra, to.string() + extra);
        }
    }
    void noteLastNumber(uint32_t number) {
        ReceiptDatabase db(salesDatabasePath(dir.path()).string());
        char month[8];
        // The month of the receipts' CreateDate, as the program's clock gives it.
        const std::tm now = localNow(ClockLocator::get());
        std::strftime(month, sizeof month, "%y%m", &now);
        bll::noteMonthLastReceipt(db, month, number);
    }
};

}  // namespace

// Sales 1 and 2, a stop, a copy of the sales database taken; sales 3 and 4 and a
// location the service refuses (the CHDU names it as its last record); the copy put
// back: the copy is behind the CHDU and counts as no record, so the next sale is
// refused before registration, never given 3 again. The operator's number below the
// truth is refused by receipt 4's printed copy; the true one lets the sale take 5.
TEST_P(CopyPutBack, AnOlderCopyOfTheRecordNeverGivesANumberTwice) {
    sim.with([&](devsim::SimState& s) { s.chdu.receiptDigits = GetParam(); });
    auto model = start(clock);
    runBill(*model, receiptBill());
    runBill(*model, receiptBill());
    model.reset();
    const std::filesystem::path copy = dir.path() / "sales-copy";
    copyDatabase(copy);
    model = start(clock);
    runBill(*model, receiptBill());
    runBill(*model, receiptBill());
    refusedLocation(*model);
    model.reset();
    moveDatabase(copy, salesDatabasePath(dir.path()));

    model = startWithTheSaleRefused();
    EXPECT_EQ(registeredNumbers(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(saleNumbers().size(), 2u) << "the copy's rows only";

    // The operator's number below the month's last: receipt 4's printed copy refuses it.
    model.reset();
    noteLastNumber(3);
    model = startWithTheSaleRefused();

    model.reset();
    noteLastNumber(4);
    model = start(clock);
    const std::size_t told = ui.errorCodes().size();
    runBill(*model, receiptBill());
    runBill(*model, receiptBill());
    EXPECT_TRUE(codesSince(told).empty()) << ::testing::PrintToString(ui.errorCodes());
    EXPECT_EQ(registeredNumbers(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    const auto sales = saleNumbers();
    ASSERT_EQ(sales.size(), 4u);
    EXPECT_EQ(std::stoul(sales[2].substr(6)), 5u);
    EXPECT_EQ(std::stoul(sales[3].substr(6)), 6u);
}

INSTANTIATE_TEST_SUITE_P(Numbering, CopyPutBack, ::testing::Values(std::size_t{5}, std::size_t{6}),
                         [](const auto& info) { return std::to_string(info.param) + "Digits"; });

// A bill read in the last moment before a month's end and numbered after it (the checks
// before the numbering take their time): the receipt keeps the one date it was read
// on. Its number, the service's CreateDate and ReceiptNumber, its CHDU records, its
// printed copy and its sales row all say December; the next sale is January's first.
TEST_F(ReceiptNumberSources, ABillReadBeforeMidnightAndNumberedAfterItKeepsItsDate) {
    using namespace std::chrono;
    auto model = start(clock);
    // The program's clock, which the bill's CreateDate is read from, a second before the
    // month's end.
    chdutest::ScaledClock monthsEnd(4, Clock::SystemTime{seconds{1798757999}});  // 2026-12-31 23:59:59 local
    ClockLocator::set(&monthsEnd);
    struct Restore {
        ~Restore() { ClockLocator::set(nullptr); }
    } restore;
    bool crossed = false;
    model->wrapReceiptSteps = adjustedReceipt([&](ReceiptStepScript& steps) {
        steps.checkSystemDate = [&] {
            // The service's date check takes until after midnight.
            crossed = localNow(monthsEnd).tm_mon == 11;
            while (localNow(monthsEnd).tm_mon == 11) std::this_thread::sleep_for(milliseconds(5));
        };
    });
    runBill(*model, receiptBill());
    ASSERT_TRUE(crossed) << "the bill was read before midnight";
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    runBill(*model, receiptBill());
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());

    EXPECT_EQ(saleNumbers(), (std::vector<std::string>{"26123100001", "27010100001"}));
    EXPECT_EQ(registeredNumbers(), (std::vector<std::string>{"1", "1"}));
    std::vector<std::string> created;
    for (const auto& r : service->requests())
        if (r.kind == "receipt") created.push_back(r.data.at("CreateDate").substr(0, 10));
    EXPECT_EQ(created, (std::vector<std::string>{"2026-12-31", "2027-01-01"}));
    EXPECT_EQ(receiptRecords(), (std::vector<std::string>{"XO:20261231:1", "XO:20270101:1"}));
    std::set<std::string> printed;
    sim.with([&](devsim::SimState& s) {
        for (const auto& slip : s.chdu.slips)
            if (std::stoul(slip.id.substr(12)) != 0) printed.insert(slip.id.substr(0, 8) + ":" + slip.id.substr(12));
    });
    EXPECT_EQ(printed, (std::set<std::string>{"20261231:000001", "20270101:000001"}));
    const auto rows = testsupport::readDatabase(salesDatabasePath(dir.path()), "SELECT date FROM Receipt ORDER BY id");
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(testsupport::columnText(rows.rows[0], 0).substr(0, 10), "2026-12-31") << "the receipt's own day";
    EXPECT_EQ(testsupport::columnText(rows.rows[1], 0).substr(0, 10), "2027-01-01");
}
