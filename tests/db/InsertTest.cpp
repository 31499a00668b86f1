// Receipt insert: every column, tender rules, item classification, and the
// failures that must leave no row of the receipt behind.
#include "DbTestSupport.h"
#include "foundation/Clock.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

using namespace dbtest;
using ::testing::HasSubstr;

namespace {

// 2024-03-07 21:05:09 in Bratislava (CET, UTC+1).
constexpr time_t kEvening = 1709841909;
// Lives as long as the program, because the database options hold only a pointer to it.
const ManualClock kEveningClock{std::chrono::system_clock::from_time_t(kEvening)};

// Opens the same file twice: db is the code under test, raw an independent connection that sees
// only what db has committed. Checks made through raw therefore also prove that the insert was
// finished.
class Insert : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        ReceiptDatabase::Options o;
        o.clock = &kEveningClock;
        // Short, so that the test with a locked database fails quickly instead of waiting.
        o.busyTimeoutMs = 50;
        // db comes first because opening it creates the tables that raw then queries.
        db = std::make_unique<ReceiptDatabase>(dbPath(), o);
        ASSERT_TRUE(db->isConnected());
        raw = std::make_unique<RawDb>(dbPath());
    }
    void TearDown() override {
        // Both connections are closed while the recording log and user interface are still
        // installed; the base class removes those afterwards.
        raw.reset();
        db.reset();
        DbTest::TearDown();
    }
    void insert(const ReceiptRecord& r, bool vatPayer = true, const std::string& txId = "",
                const char* chduId = "CHDU0000000001") {
        // The rates are the same for every insert made through this helper. They reappear in the
        // receipt's rate columns, so changing one here changes the row expected in
        // EveryColumnRoundTrips.
        db->insertReceipt(chduId, vatPayer, r, 23, 19, 5, 10, 0, 0, txId);
    }
    long long rowsOf(const char* table) { return raw->count(std::string("SELECT COUNT(*) FROM ") + table); }

    std::unique_ptr<ReceiptDatabase> db;
    std::unique_ptr<RawDb> raw;
};

ReceiptItemRow item(const char* code, double amount = 1.0) {
    ReceiptItemRow it;
    // Copies at most four characters: a full code gets no terminator, and a shorter one is filled
    // up with zero bytes.
    std::strncpy(it.escSeq, code, 4);
    it.amount = amount;
    it.vat = 23;
    it.name = "Ro\x9eok";  // CP1250 bytes stay as they are
    it.mj = "ks";
    it.quantity = 2.5;
    return it;
}

TEST_F(Insert, EveryColumnRoundTrips) {
    ReceiptRecord r;
    r.uid = "O-E1B2-3C4D";
    // Quotes, a semicolon and a comment mark would break the statement if the value were pasted
    // into the SQL text; they come back unchanged.
    r.okp = "OKP'\";--";
    r.uniqueNumber = "2403070042";
    r.number = 42;
    r.type = 'b';
    r.amount = -12.5;
    r.isParagon = true;
    r.errCode = -3;
    r.mailAddr = "a@b.sk";
    // The thirteen figures all differ, so two swapped columns would show. The first, 1.1, is
    // expected in bva, the second, 1.2, in rva and the third, 1.3, in tfa.
    r.vat = {1.1, 1.2, 1.3, 1.4, 1.5, 2.1, 2.2, 3.1, 3.2, 4.1, 4.2, 5.1, 5.2};
    r.rnd = 0.02;
    r.rndNeg = -0.01;
    r.vo = 6.1;
    r.voNeg = -6.2;
    r.tip = 0.5;
    r.items.push_back(item("1NNN", 3.25));
    insert(r, true, "TX-9");
    // summaryId 0 marks a receipt not yet covered by a daily close. With a uid present, dateReg
    // gets the same time as date.
    EXPECT_EQ(raw->rows("SELECT chduId,summaryId,date,number,uniqueNumber,uid,okp,transactionId,amount,type,"
                        "isParagon,errCode,mailAddr,dateReg FROM Receipt"),
              (std::vector<std::string>{"CHDU0000000001|0|2024-03-07 21:05:09|42|2403070042|O-E1B2-3C4D|OKP'\";--|"
                                        "TX-9|-12.5|b|1|-3|a@b.sk|2024-03-07 21:05:09"}));
    EXPECT_EQ(raw->rows("SELECT tfa,vatb,bva,tbb,vatr,rva,tbr,vat3,va3,tb3,vat1o,va1o,tb1o,vat2o,va2o,tb2o,vat3o,"
                        "va3o,tb3o,tip,vo,voNeg,rnd,rndNeg FROM Receipt"),
              (std::vector<std::string>{"1.3|23.0|1.1|1.4|19.0|1.2|1.5|5.0|2.1|2.2|10.0|3.1|3.2|0.0|4.1|4.2|0.0|5.1|"
                                        "5.2|0.5|6.1|-6.2|0.02|-0.01"}));
    EXPECT_EQ(raw->rows("SELECT receiptId,escSeq,amount,vat,name,mj,quantity,repair,negativeTypeId,specialRegId "
                        "FROM Item"),
              (std::vector<std::string>{"1|1NNN|3.25|23|Ro\x9eok|ks|2.5|0|<null>|<null>"}));
}

TEST_F(Insert, DefaultsOfOptionalValues) {
    ReceiptRecord r = sampleRecord("2501010001", 0, 0);
    r.uid.clear();
    insert(r, true, "", nullptr);
    // No uid: dateReg is an empty text; no transaction id: the unique number; no CHDU: NULL.
    EXPECT_EQ(raw->rows("SELECT chduId,dateReg,transactionId,summaryId FROM Receipt"),
              (std::vector<std::string>{"<null>||2501010001|0"}));
    EXPECT_EQ(rowsOf("Tender"), 0);
    EXPECT_EQ(rowsOf("Item"), 0);
    // A receipt counts as open by its summaryId alone, even without items or tenders.
    EXPECT_TRUE(db->hasOpenReceipts());
}

TEST_F(Insert, TenderRules) {
    struct T {
        uint16_t tag;
        float value;
        const char* stored;  // null: no row
    };
    // Only an exact zero is left out: 0.004 is not zero, so it gets a row although it rounds to
    // 0.0. Tag 0 is stored as 1. Values are rounded to two places with halves going away from
    // zero, so 2.675 becomes 2.68 and -1.005 becomes -1.01.
    const T cases[] = {
        {1, 0.0f, nullptr}, {2, 0.004f, "2|0.0"},  {0, 5.0f, "1|5.0"},      {7, 12.345f, "7|12.35"},
        {3, 2.675f, "3|2.68"}, {4, -1.005f, "4|-1.01"}, {65535, 1.0f, "65535|1.0"},
    };
    ReceiptRecord r = sampleRecord("2501010002", 0, 0);
    std::vector<std::string> expected;
    for (const T& t : cases) {
        r.tenders.push_back({t.tag, t.value});
        // The leading 1 is the receipt's id, since this is the first receipt in a new database.
        if (t.stored) expected.push_back(std::string("1|") + t.stored);
    }
    insert(r);
    EXPECT_EQ(raw->rows("SELECT receiptId,tag,value FROM Tender ORDER BY rowid"), expected);
}

TEST_F(Insert, ItemClassification) {
    struct C {
        const char* code;
        bool vatPayer;
        const char* stored;
        int repair;
        const char* negative;
        const char* special;
    };
    // A VAT payer's code is stored as given, while a non-payer's first character becomes 3 or 6
    // and special is 1. An O in third place sets repair, and a payer's C in fourth place gives
    // special 7. The same code can be classed differently: 8ANN has no negative type for a payer,
    // but for a non-payer it is stored as 6ANN with type 5.
    const C cases[] = {
        {"1NNN", true, "1NNN", 0, "<null>", "<null>"}, {"1NON", true, "1NON", 1, "7", "<null>"},
        {"4BNN", true, "4BNN", 0, "2", "<null>"},      {"4AON", true, "4AON", 1, "1", "<null>"},
        {"3NNC", true, "3NNC", 0, "<null>", "7"},      {"6ANC", true, "6ANC", 0, "6", "7"},
        {"8ANN", true, "8ANN", 0, "<null>", "<null>"}, {"1NNN", false, "3NNN", 0, "<null>", "1"},
        {"2NNR", false, "3NNN", 0, "<null>", "1"},     {"GNON", false, "3NON", 1, "7", "1"},
        {"4BNN", false, "6BNN", 0, "2", "1"},          {"8ANN", false, "6ANN", 0, "5", "1"},
        {"7NNN", false, "6NNN", 0, "<null>", "1"},     {"HENN", true, "HENN", 0, "<null>", "<null>"},
    };
    int n = 0;
    for (const C& c : cases) {
        // n counts up from 10, so every case gets its own ten-digit number, from 2501010010 on.
        ReceiptRecord r = sampleRecord("25010100" + std::to_string(10 + n++), 0, 0);
        r.items.push_back(item(c.code));
        insert(r, c.vatPayer);
        std::string expected = std::string(c.stored) + "|" + std::to_string(c.repair) + "|" + c.negative + "|" + c.special;
        // The table fills up from case to case; the highest id is the item just inserted.
        EXPECT_EQ(raw->rows("SELECT escSeq,repair,negativeTypeId,specialRegId FROM Item ORDER BY id DESC LIMIT 1"),
                  std::vector<std::string>{expected})
            << c.code << (c.vatPayer ? " payer" : " non-payer");
    }
}

TEST_F(Insert, ShortCodeIsStoredAsFourCharacters) {
    ReceiptRecord r = sampleRecord("2501010003", 0, 0);
    r.items.push_back(item("1N"));
    insert(r);
    // hex makes the padding visible: 31 and 4E are "1" and "N", followed by two zero bytes.
    EXPECT_EQ(raw->scalar("SELECT hex(escSeq) FROM Item"), "314E0000");
}

// ---- failures ----------------------------------------------------------------------------------

struct Fault {
    // One way to make an insert fail. inject prepares the connection or spoils the record just
    // before the insert, heal takes the fault away again, and message is a part of the error text
    // expected. The label also becomes the test's name, so it may hold only letters, digits and
    // underscores.
    const char* label;
    std::function<void(sqlite3*, ReceiptRecord&)> inject;
    std::function<void(sqlite3*)> heal;
    const char* message;
};

// Commit hook: a nonzero result makes SQLite turn the commit into a rollback. The flag is cleared
// on the first call, so only one commit is refused.
int failCommit(void* armed) {
    auto* flag = static_cast<bool*>(armed);
    bool fail = *flag;
    *flag = false;
    return fail ? 1 : 0;
}

// Has static lifetime because the hook keeps its address after the injecting lambda has returned.
bool gCommitArmed = false;

// ASSERT_EQ returns only from this helper, so the calling test carries on after a failure that has
// been recorded here.
void execRaw(sqlite3* h, const char* sql) { ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

// The first fault relies on SQLite storing a NaN as NULL, which the column then refuses. It spoils
// the third item, so the record needs at least three, and two good items stand before it.
const Fault kFaults[] = {
    {"invalid_value_on_third_item",
     [](sqlite3*, ReceiptRecord& r) { r.items[2].amount = std::numeric_limits<double>::quiet_NaN(); },
     [](sqlite3*) {}, "NOT NULL constraint failed: Item.amount"},
    {"disk_full",
     [](sqlite3* h, ReceiptRecord& r) {
         // The present page count becomes the limit, so the file cannot grow at all. The 3000-byte
         // item names then need more pages than are free, and the insert runs out of room.
         sqlite3_stmt* st = nullptr;
         sqlite3_prepare_v2(h, "PRAGMA page_count", -1, &st, nullptr);
         sqlite3_step(st);
         std::string sql = "PRAGMA max_page_count = " + std::to_string(sqlite3_column_int(st, 0));
         sqlite3_finalize(st);
         execRaw(h, sql.c_str());
         for (auto& it : r.items) it.name.assign(3000, 'x');
     },
     [](sqlite3* h) { execRaw(h, "PRAGMA max_page_count = 1073741823"); }, "database or disk is full"},
    {"failing_commit",
     [](sqlite3* h, ReceiptRecord&) {
         gCommitArmed = true;
         sqlite3_commit_hook(h, failCommit, &gCommitArmed);
     },
     [](sqlite3* h) { sqlite3_commit_hook(h, nullptr, nullptr); }, "constraint failed"},
    {"read_only",
     [](sqlite3* h, ReceiptRecord&) { execRaw(h, "PRAGMA query_only = 1"); },
     [](sqlite3* h) { execRaw(h, "PRAGMA query_only = 0"); }, "readonly"},
    {"statement_fails_after_receipt_row",
     [](sqlite3* h, ReceiptRecord&) {
         // A temporary trigger exists only on this connection, so raw never meets it. Tag 2 is the
         // sample's second tender, so the first one is already in when it fires. ABORT undoes just
         // the failing statement and leaves the transaction open, so removing the earlier rows is
         // up to the insert's own rollback.
         execRaw(h, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.Tender WHEN NEW.tag = 2 "
                    "BEGIN SELECT RAISE(ABORT, 'injected tender failure'); END");
     },
     [](sqlite3* h) { execRaw(h, "DROP TRIGGER temp.refuse"); }, "injected tender failure"},
};

// GoogleTest finds this by name and prints the label instead of the raw bytes of the struct.
void PrintTo(const Fault& f, std::ostream* os) { *os << f.label; }

class InsertFaults : public Insert, public ::testing::WithParamInterface<Fault> {};

TEST_P(InsertFaults, LeaveNoRowsRaiseAndNextInsertSucceeds) {
    const Fault& f = GetParam();
    // A good receipt goes in before the fault, so the counts below show both that it survives and
    // that nothing is added to it.
    insert(sampleRecord("2501010100"));
    ReceiptRecord bad = sampleRecord("2501010101");
    db->withConnection([&](SQLite3Database& c) { f.inject(c.handle(), bad); });
    try {
        insert(bad);
        FAIL() << "no exception";
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(f.message));
        // Every fault surfaces with the same code; only the message tells them apart.
        EXPECT_EQ(e.code(), -1019);
    }
    db->withConnection([&](SQLite3Database& c) {
        // Checked before healing, so it is the failed insert itself that must have ended its
        // transaction.
        EXPECT_FALSE(c.inTransaction());
        f.heal(c.handle());
    });
    // The counts of the first receipt alone: one row, two tenders and five items. The next good
    // insert doubles them to 4 and 10.
    EXPECT_EQ(rowsOf("Receipt"), 1);
    EXPECT_EQ(rowsOf("Tender"), 2);
    EXPECT_EQ(rowsOf("Item"), 5);
    insert(sampleRecord("2501010102"));
    EXPECT_EQ(raw->rows("SELECT uniqueNumber FROM Receipt ORDER BY id"),
              (std::vector<std::string>{"2501010100", "2501010102"}));
    EXPECT_EQ(rowsOf("Tender"), 4);
    EXPECT_EQ(rowsOf("Item"), 10);
    EXPECT_EQ(raw->scalar("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Faults, InsertFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Insert, LockedDatabaseRaisesAfterBusyTimeoutAndLosesNothing) {
    // Takes the write lock at once, so db can neither insert nor update until the commit below.
    // Its attempts give up after the 50 ms set in SetUp.
    raw->exec("BEGIN IMMEDIATE");
    raw->exec("INSERT INTO DailySummary(date) VALUES('2025-01-01')");
    // A blocked insert has its own exception type; the blocked update is expected as the general
    // SQLite3Error.
    EXPECT_THROW(insert(sampleRecord("2501010200")), TransactionInProgressError);
    EXPECT_THROW(db->updateRegistration("2501010200", "U"), SQLite3Error);
    raw->exec("COMMIT");
    insert(sampleRecord("2501010201"));
    EXPECT_EQ(raw->rows("SELECT uniqueNumber FROM Receipt"), (std::vector<std::string>{"2501010201"}));
    EXPECT_EQ(rowsOf("DailySummary"), 1);
}

TEST_F(Insert, TransactionLeftOpenOnConnectionIsEndedFirst) {
    db->withConnection([](SQLite3Database& c) {
        c.beginTransaction();
        c.exec("INSERT INTO DailySummary(date) VALUES('2025-01-01')");
    });
    insert(sampleRecord("2501010300"));
    // raw sees the row of the transaction that was left open, so the insert committed that work
    // rather than discarding it.
    EXPECT_EQ(rowsOf("DailySummary"), 1);
    EXPECT_EQ(rowsOf("Receipt"), 1);
}

// ---- registration update and open-receipt check -----------------------------------------------------

TEST_F(Insert, OpenReceiptsUntilDailyClose) {
    EXPECT_FALSE(db->hasOpenReceipts());
    insert(sampleRecord("2501010400"));
    EXPECT_TRUE(db->hasOpenReceipts());
    db->withConnection([](SQLite3Database& c) {
        SQLite3Transaction tx(c, true);
        c.prepare("INSERT INTO DailySummary (date) VALUES(?)", std::string("2025-01-01 22:00:00")).execute();
        int64_t id = c.lastInsertRowId();
        // Giving the open receipts the id of the new summary is what closes them: their summaryId
        // is no longer 0.
        c.prepare("UPDATE Receipt SET summaryId = ? WHERE summaryId == 0", id).execute();
        tx.commit();
    });
    EXPECT_FALSE(db->hasOpenReceipts());
}

// A sale inserted late (it waited in the pending file) carries its receipt's time;
// the lookup by unique number and OKP finds exactly that sale, whatever its uid
// became after a later sending.
TEST_F(Insert, AReceiptTimeGivenIsStoredAndTheSaleIsFoundByNumberAndOkp) {
    ReceiptRecord r = sampleRecord("2501310007", 0, 0);
    // The given time wins over the fixture's clock, which stands in March 2024, and it fills
    // dateReg as well.
    r.date = "2025-01-31 23:59:58";
    insert(r);
    EXPECT_EQ(raw->rows("SELECT date,dateReg FROM Receipt"),
              (std::vector<std::string>{"2025-01-31 23:59:58|2025-01-31 23:59:58"}));
    EXPECT_TRUE(db->hasReceipt("2501310007", r.okp));
    EXPECT_FALSE(db->hasReceipt("2501310007", "OKP-other"));
    EXPECT_TRUE(db->hasReceipt("2601310007", r.okp)) << "the OKP names the receipt, however its number was rebuilt";
    // The text is compared as data; pasted into the SQL, its OR would match every row.
    EXPECT_FALSE(db->hasReceipt("2501310007", "OKP' OR '1'='1"));
    EXPECT_TRUE(db->hasReceipt("2501310007", "err")) << "without an OKP, the unique number";
    EXPECT_FALSE(db->hasReceipt("2501310008", "err"));
    // The time of the receipt, by its unique number (the latest sale of that number).
    EXPECT_EQ(db->receiptTime("2501310007"), std::optional<std::string>("2025-01-31 23:59:58"));
    EXPECT_EQ(db->receiptTime("2501310008"), std::nullopt);
    // dateReg is now stamped by the fixture's clock with 2024-03-07 21:05:09 and so differs from
    // the receipt's own time in date.
    db->updateRegistration("2501310007", "O-resent");
    EXPECT_TRUE(db->hasReceipt("2501310007", r.okp));
    // Registered by a later sending: it was recorded offline, so the CHDU holds no
    // online record of it to look for by its time.
    EXPECT_EQ(db->receiptTime("2501310007"), std::nullopt);
    ReceiptRecord offline = sampleRecord("2501310009", 0, 0);
    // An empty uid stands for a receipt that was not registered when it was sold.
    offline.uid.clear();
    insert(offline);
    EXPECT_EQ(db->receiptTime("2501310009"), std::nullopt) << "recorded offline";
}

// The month's highest receipt number, as the numbering counts on from it: every digit
// after the date (100000 is above 99999), only that month's rows, 0 for a month without.
TEST_F(Insert, TheMonthsLastReceiptNumberReadsEveryDigitOfThatMonthOnly) {
    EXPECT_EQ(db->lastReceiptNumber("2612"), 0u) << "an empty database";
    // The first six digits are the date and the rest is the number: 261216100000 gives 100000,
    // which a comparison as text would rank below 99999. A later day with a lower number,
    // 26121700042, must not win, and neither the bare month nor a number ending in a letter may
    // disturb the result.
    for (const char* number : {"26121699999", "261216100000", "26121700042", "26113099998", "270101100007", "2612",
                               "2612179999x"})
        insert(sampleRecord(number, 0, 0));
    struct Row {
        const char* month;
        uint32_t expected;
    };
    for (const Row& r : {Row{"2612", 100000}, Row{"2611", 99998}, Row{"2701", 100007}, Row{"2610", 0}}) {
        SCOPED_TRACE(r.month);
        EXPECT_EQ(db->lastReceiptNumber(r.month), r.expected);
    }
}

// The note of the numbers given in a month: nothing for a month without one (the
// numbering then does not take the month as known), made by the first number, raised
// by a higher one and never lowered, month by month, and kept across an opening.
TEST_F(Insert, TheNoteOfTheNumbersGivenIsRaisedNeverLoweredMonthByMonth) {
    EXPECT_EQ(db->notedLastNumber("2612"), std::nullopt);
    struct Step {
        const char* month;
        uint32_t given;
        uint32_t noted;  // the month's note afterwards
    };
    // The steps build on each other: 3 comes after 5 to show that the note is not lowered, and
    // 2701 in between must leave 2612 alone.
    const Step steps[] = {
        {"2612", 0, 0},  // a month known to hold none yet
        {"2612", 5, 5},
        {"2612", 3, 5},
        {"2701", 1, 1},
        {"2612", 100002, 100002},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.month) + " " + std::to_string(st.given));
        db->noteNumberGiven(st.month, st.given);
        EXPECT_EQ(db->notedLastNumber(st.month), std::optional<uint32_t>(st.noted));
    }
    EXPECT_EQ(db->notedLastNumber("2611"), std::nullopt);
    // Closed before the file is opened again, so the values below can come only from the file.
    db.reset();
    ReceiptDatabase again(dbPath());
    EXPECT_EQ(again.notedLastNumber("2612"), std::optional<uint32_t>(100002u));
    EXPECT_EQ(again.notedLastNumber("2701"), std::optional<uint32_t>(1u));
}

// The month's mark of the CHDU's last record: none in a database an older version
// wrote (it gains the table at its opening, empty), replaced whole, month by month,
// and kept across an opening.
TEST_F(Insert, TheMonthsMarkOfTheChdusLastRecordIsReplacedWholeAndKept) {
    db.reset();
    // Dropped while db is closed, so the next opening meets a file without the table and has to
    // create it.
    raw->exec("DROP TABLE MonthChduMarks");
    db = std::make_unique<ReceiptDatabase>(dbPath());
    EXPECT_EQ(db->chduMark("2612"), std::nullopt);
    db->noteChduMark("2612", ChduMark{"26121700003", "26121700004"});
    // The second mark replaces both fields, so nothing of the first may remain in seen or next.
    db->noteChduMark("2612", ChduMark{"261217131070", "location 4 261217"});
    db->noteChduMark("2701", ChduMark{"", "vouched run"});
    db.reset();
    ReceiptDatabase again(dbPath());
    const auto december = again.chduMark("2612");
    ASSERT_TRUE(december);
    EXPECT_EQ(december->seen, "261217131070");
    EXPECT_EQ(december->next, "location 4 261217");
    ASSERT_TRUE(again.chduMark("2701"));
    EXPECT_EQ(again.chduMark("2701")->next, "vouched run");
    EXPECT_EQ(again.chduMark("2611"), std::nullopt);
}

TEST_F(Insert, RegistrationUpdate) {
    ReceiptRecord r = sampleRecord("2501010500", 0, 0);
    r.uid.clear();
    insert(r);
    // The database accepts the same unique number again, and the update below has to reach both
    // rows.
    insert(r);  // the same unique number twice
    ReceiptRecord other = sampleRecord("2501010501", 0, 0);
    insert(other);

    db->updateRegistration("2501010500", "O-'x\";DROP TABLE Receipt;--");
    EXPECT_EQ(raw->rows("SELECT uid,dateReg FROM Receipt WHERE uniqueNumber='2501010500'"),
              (std::vector<std::string>(2, "O-'x\";DROP TABLE Receipt;--|2024-03-07 21:05:09")));
    EXPECT_EQ(raw->scalar("SELECT uid FROM Receipt WHERE uniqueNumber='2501010501'"), "O-2501010501");

    // No match by a leading zero, case or a trailing blank; nothing changes.
    for (const char* miss : {"02501010501", "2501010501 ", "X"}) db->updateRegistration(miss, "changed");
    EXPECT_EQ(raw->count("SELECT COUNT(*) FROM Receipt WHERE uid='changed'"), 0);

    // An existing uid is overwritten; an empty uid is an empty text.
    db->updateRegistration("2501010501", "");
    // quote tells an empty text, shown as '', from NULL.
    EXPECT_EQ(raw->scalar("SELECT quote(uid) FROM Receipt WHERE uniqueNumber='2501010501'"), "''");
}

TEST_F(Insert, RegistrationTimeIsLocalTimeOfTheCall) {
    // 2024-07-01 09:03:04 in Bratislava (CEST, UTC+2).
    ManualClock clock{std::chrono::system_clock::from_time_t(1719817384)};
    ReceiptDatabase::Options o;
    o.clock = &clock;
    db.reset();
    ReceiptDatabase morning(dbPath(), o);
    ReceiptRecord r = sampleRecord("2501010600", 0, 0);
    morning.insertReceipt(nullptr, true, r, 0, 0, 0, 0, 0, 0, "");
    // Ninety minutes turn 09:03:04 into 10:33:04. Only dateReg may move, as date keeps the time of
    // the insert.
    clock.advance(std::chrono::minutes{90});
    morning.updateRegistration("2501010600", "U");
    EXPECT_EQ(raw->scalar("SELECT date||'/'||dateReg FROM Receipt"), "2024-07-01 09:03:04/2024-07-01 10:33:04");
}

// Without a clock of its own the database dates its rows by the program clock.
TEST_F(Insert, DatesComeFromTheProgramClockByDefault) {
    ManualClock clock{std::chrono::system_clock::from_time_t(1719817384)};  // 2024-07-01 09:03:04
    // Set before the database is created. The inner block ends the database's life before the
    // locator lets go of this local clock.
    ClockLocator::set(&clock);
    db.reset();
    {
        ReceiptDatabase plain(dbPath());
        plain.insertReceipt(nullptr, true, sampleRecord("2501010601", 0, 0), 0, 0, 0, 0, 0, 0, "");
        clock.advance(std::chrono::seconds{5});
        plain.updateRegistration("2501010601", "U");
    }
    ClockLocator::set(nullptr);
    EXPECT_EQ(raw->scalar("SELECT date||'/'||dateReg FROM Receipt"), "2024-07-01 09:03:04/2024-07-01 09:03:09");
}

}  // namespace
