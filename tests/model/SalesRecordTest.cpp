// The sales record of a bill (type, number, amount sign, rounding, VAT of a non-payer,
// tenders, totals), the pending file's format (every byte kept, damage refused), and
// the recorder that keeps a sale the database refused and inserts it, in order, before
// the next one or at start, telling the operator once.
#include "ekasa/Bill.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"
#include "model/registration/SalesRecord.h"
#include "summaries/SummaryService.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

using namespace orvik::zk7300;
using namespace orvik::zk7300::bll;

namespace {

// Wraps the items in a minimal bill text whose total and single payment carry the same amount. The
// result can be null or lack receipt data, so callers check it before use where the input varies.
// The number is set after loading and can be replaced by the caller.
std::unique_ptr<be::Bill> bill(const std::string& kind, const std::string& items, const std::string& total) {
    auto b = be::loadBill("\x1b" + kind + "^t\r\n" + items + "\x1bk " + total + "\r\n\x1bP1 " + total + "\r\n\x1b" "e",
                          true);
    b->number = "25010100042";
    return b;
}

// The escape is split from the text because 1 is a hex digit and would otherwise be taken into
// "\x1b". The digit after the escape is the VAT mark that tells the milk, bread and tax-free items
// apart.
const std::string kMilk = "^DMlieko^k^Q2^k^Mks^k\x1b" "1NNN 2.40\r\n";
const std::string kBread = "^DChlieb^k^Q1^k\x1b" "2NNN 1.10\r\n";
const std::string kWater = "^DMlieko^k^Q2^k^Mks^k\x1b" "3NNN 2.40\r\n";  // tax-free

}  // namespace

TEST(MakeReceiptRecord, CondensesTheBill) {
    ManualClock clock;
    struct Case {
        const char* name;
        std::string kind, items, total, number;
        bool vatPayer;
        char type;
        double amount;
        int32_t recordNumber;
    };
    // The record number is what follows the first six characters of the unique number: 25010100042
    // gives 42. The last case rules out taking just the final five digits, which would turn
    // 250101100000 into 0 instead of 100000.
    const Case cases[] = {
        {"PD of a VAT payer", "b", kMilk + kBread, "3.50", "25010100042", true, 'b', 3.5, 42},
        {"PD of a seller without IC DPH", "b", kWater, "2.40", "25010100042", false, 'b', 2.4, 42},
        {"short unique number gives 1", "b", kMilk, "2.40", "2501", true, 'b', 2.4, 1},
        {"a month past 99999 receipts", "b", kMilk, "2.40", "250101100000", true, 'b', 2.4, 100000},
    };
    for (const auto& c : cases) {
        auto b = bill(c.kind, c.items, c.total);
        ASSERT_TRUE(b && b->receiptData) << c.name;
        // Number and payer flag are set on the loaded bill, and the flag is repeated in the inputs
        // below, so both sources agree within a case.
        b->number = c.number;
        b->vatPayer = c.vatPayer;
        ReceiptRecordInputs in;
        in.uid = "O-1";
        in.vatPayer = c.vatPayer;
        // The expected item rates match the position of the VAT mark in this list: mark 1 goes
        // with 23, and mark 3 with 0.
        in.vatRates = {23, 19, 0, 5, 0, 0, 0};
        in.tax.vatRates = {23, 19, 0, 5, 0, 0, 0};
        // The tenders come from these inputs and not from the payment line of the bill, which is
        // why two are expected although each bill has one.
        in.tenders = {{1, 3.5f}, {3, 1.0f}};
        in.errCode = 1;
        auto r = makeReceiptRecord(*b, in, clock);
        EXPECT_EQ(r.type, c.type) << c.name;
        EXPECT_EQ(r.uniqueNumber, c.number) << c.name;
        EXPECT_EQ(r.number, c.recordNumber) << c.name;
        EXPECT_DOUBLE_EQ(r.amount, c.amount) << c.name;
        EXPECT_EQ(r.uid, "O-1") << c.name;
        EXPECT_EQ(r.okp, "err") << c.name << ": a bill without a request";
        EXPECT_EQ(r.tip, 0) << c.name;
        ASSERT_EQ(r.tenders.size(), 2u) << c.name;
        EXPECT_EQ(r.tenders[1].tag, 3) << c.name;
        ASSERT_FALSE(r.items.empty()) << c.name;
        // The comparison as a string needs a zero byte after the four characters of the mark.
        EXPECT_EQ(std::string(r.items[0].escSeq), c.vatPayer ? "1NNN" : "3NNN") << c.name;
        EXPECT_EQ(r.items[0].name, "Mlieko") << c.name;
        EXPECT_EQ(r.items[0].mj, "ks") << c.name;
        EXPECT_DOUBLE_EQ(r.items[0].quantity, 2) << c.name;
        EXPECT_EQ(r.items[0].vat, c.vatPayer ? 23 : 0) << c.name;
        if (c.vatPayer) {
            EXPECT_GT(r.vat.bva, 0) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(r.vat.tfa, 2.4) << c.name << ": without the flag everything is tax-free";
        }
    }
}

TEST(MakeReceiptRecord, CashWithdrawalIsNegativeAndRoundingGoesByItsSign) {
    ManualClock clock;
    ReceiptRecordInputs in;
    auto vy = bill("V", "", "12.50");
    ASSERT_TRUE(vy && vy->receiptData);
    // The sign depends on the receipt type: 12.50 paid out of the drawer is recorded as -12.5.
    if (vy->receiptData->receiptType() == EKasa::VY) {
        auto r = makeReceiptRecord(*vy, in, clock);
        EXPECT_DOUBLE_EQ(r.amount, -12.5);
    }
    auto pd = bill("b", kWater, "2.40");
    // The adjustment lands in one of two fields and the other must be zero: -0.02 goes to rndNeg,
    // 0.03 to rnd. The same bill is used twice, so the second record must show nothing of the
    // first value.
    pd->receiptData->setRoundingAdjustment(-0.02);
    auto r = makeReceiptRecord(*pd, in, clock);
    EXPECT_DOUBLE_EQ(r.rnd, 0);
    EXPECT_DOUBLE_EQ(r.rndNeg, -0.02);
    pd->receiptData->setRoundingAdjustment(0.03);
    r = makeReceiptRecord(*pd, in, clock);
    EXPECT_DOUBLE_EQ(r.rnd, 0.03);
    EXPECT_DOUBLE_EQ(r.rndNeg, 0);
}

namespace {

// Builds a sale whose values are hard to store as text: 0.1 + 0.2 and -1/3 have no short decimal
// form, so an encoder that drops digits fails the exact comparisons. The receipt date and the OKP
// are left unset, which the tests on duplicates and on the earlier format rely on.
PendingSale sale(const std::string& unique, const std::string& name = "Mlieko") {
    PendingSale s;
    s.chduId = "a0a1a2";
    s.vatPayer = true;
    s.vatRates = {23, 19, 0, 5, 0, 0};
    s.transactionId = "";
    s.record.uniqueNumber = unique;
    s.record.uid = "O-1";
    s.record.type = 'b';
    s.record.amount = 0.1 + 0.2;
    s.record.vat.bva = -1.0 / 3;
    s.record.rndNeg = -0.02;
    s.record.tenders = {{1, 2.5f}, {9, 0.1f}};
    ReceiptItemRow item;
    // Copies the four characters without a terminator, so the zero after them has to come from the
    // row's initial contents.
    std::memcpy(item.escSeq, "1NNN", 4);
    item.name = name;
    item.amount = 2.4;
    item.vat = 19;
    item.quantity = 1.5;
    s.record.items = {item};
    return s;
}

}  // namespace

TEST(PendingSalesFile, KeepsEveryByteAndRefusesDamage) {
    // The name holds a zero byte, a newline and "12:", which looks like a length prefix. A reader
    // must therefore go by the stored lengths and not search for separators. The explicit size of
    // 8 is needed, since the constructor would otherwise stop at the zero byte.
    const PendingSale a = sale("25010100001", std::string("N\0:\n12:\xe1", 8));
    const PendingSale b = sale("25010100002");
    // The file is a plain concatenation of records, which is what makes appending a sale possible
    // without rewriting the earlier ones.
    const std::string bytes = encodePendingSale(a) + encodePendingSale(b);
    auto back = decodePendingSales(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].record.items[0].name, a.record.items[0].name);
    EXPECT_EQ(back[0].record.amount, a.record.amount) << "doubles round-trip exactly";
    EXPECT_EQ(back[0].record.vat.bva, a.record.vat.bva);
    EXPECT_EQ(back[0].record.tenders[1].value, 0.1f);
    EXPECT_EQ(std::string(back[1].record.items[0].escSeq), "1NNN");
    EXPECT_EQ(back[1].record.uniqueNumber, "25010100002");
    EXPECT_EQ(back[1].vatRates, b.vatRates);

    // The other three inputs are a non-digit where a length belongs, a length far beyond the data,
    // and a correctly framed record whose contents are not a sale. All of them must fail with the
    // same code.
    const std::string damaged[] = {
        bytes.substr(0, bytes.size() - 5),  // a torn last record
        "x" + bytes,
        "99999999999:abc",
        encodePendingSale(a) + "3:abc\n",
    };
    for (const auto& d : damaged) {
        // The output vector receives the sales read before the damage even though the call throws,
        // so a caller can save them. In none of these inputs does more than one whole sale come
        // before the damage.
        std::vector<PendingSale> complete;
        try {
            decodePendingSales(d, &complete);
            ADD_FAILURE() << "accepted";
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), -1019);
        }
        EXPECT_LE(complete.size(), 1u);
    }
    std::vector<PendingSale> complete;
    EXPECT_THROW(decodePendingSales(bytes.substr(0, bytes.size() - 5), &complete), FmException);
    EXPECT_EQ(complete.size(), 1u) << "the sale before a torn tail is kept";
}

namespace {

// Stands in for the database. Each failure counter is used up one call at a time, so a test can
// say exactly how many attempts are refused before the service recovers.
class FlakyService final : public ISummaryService {
public:
    int failures = 0;  // the next inserts that fail
    std::vector<std::string> inserted;
    void insertReceipt(const char*, bool, const ReceiptRecord& record, int, int, int, int, int, int,
                       const std::string&) override {
        // The refusal comes before anything is stored, so a failed insert leaves no trace in
        // inserted or rows.
        if (failures > 0) {
            --failures;
            throw SQLite3Error("database is locked");
        }
        inserted.push_back(record.uniqueNumber);
        rows.push_back(record);
    }
    void updateRegistration(const std::string& number, const std::string& uid) override {
        if (registrationFailures > 0) {
            --registrationFailures;
            throw SQLite3Error("database is locked");
        }
        registrations.push_back(number + " " + uid);
    }
    int registrationFailures = 0;
    std::vector<std::string> registrations;
    bool hasOpenReceipts() override { return false; }
    // A usable OKP decides alone, whatever the number. With an empty OKP or "err" the unique
    // number is compared instead.
    bool hasReceipt(const std::string& uniqueNumber, const std::string& okp) override {
        for (const auto& r : rows)
            if (okp.empty() || okp == "err" ? r.uniqueNumber == uniqueNumber : r.okp == okp) return true;
        return false;
    }
    std::vector<ReceiptRecord> rows;
};

// The file and the database belong to the fixture and not to a recorder, so calling make() again
// acts as a program restart.
struct Recorder : ::testing::Test {
    testsupport::TempDir dir;
    FlakyService db;
    std::vector<std::string> notices;
    std::filesystem::path file = dir / SalesRecorder::kFileName;
    SalesRecorder make() {
        // The shared pointer has an empty owner and points at the fixture's db, so releasing it
        // deletes nothing. The fixture must outlive the recorder.
        return SalesRecorder(file, [this] { return std::shared_ptr<ISummaryService>(std::shared_ptr<void>(), &db); },
                             [this](const std::string& t) { notices.push_back(t); });
    }
};

}  // namespace

TEST_F(Recorder, RefusedSaleIsKeptAndInsertedFirstNextTime) {
    auto recorder = make();
    db.failures = 2;
    EXPECT_FALSE(recorder.record(sale("1")));
    // The first call used one failure and the retry of sale 1 uses the second. Sale 2 would now be
    // accepted, but it must not be tried, or it would get in ahead of sale 1.
    EXPECT_FALSE(recorder.record(sale("2")));  // the pending one fails again: both kept
    EXPECT_EQ(recorder.pendingCount(), 2u);
    EXPECT_EQ(notices.size(), 1u) << "told once";
    EXPECT_TRUE(db.inserted.empty());

    EXPECT_TRUE(recorder.record(sale("3")));
    EXPECT_EQ(db.inserted, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_FALSE(std::filesystem::exists(file));

    // The success above emptied the queue, which also re-arms the notice, so this failure raises
    // the count from 1 to 2.
    db.failures = 1;
    EXPECT_FALSE(recorder.record(sale("4")));
    EXPECT_EQ(notices.size(), 2u) << "a new failure after everything was in is told again";
}

TEST_F(Recorder, PendingSalesSurviveARestartAndATornTail) {
    {
        auto recorder = make();
        // Two failures are used: sale 1 on its own call and again when sale 2 arrives. The one
        // left over is cleared before the restart.
        db.failures = 3;
        recorder.record(sale("1"));
        recorder.record(sale("2"));
    }
    // A crash while appending left half a record.
    std::ofstream(file, std::ios::binary | std::ios::app) << encodePendingSale(sale("3")).substr(0, 20);
    db.failures = 0;
    auto restarted = make();
    // The torn record must not block the whole ones before it. Once those are in, the file goes
    // away together with the useless tail.
    EXPECT_TRUE(restarted.flushPending());
    EXPECT_EQ(db.inserted, (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Recorder, StopsAtTheFirstFailureAndKeepsTheRestInOrder) {
    auto recorder = make();
    // Each call fails once on sale 1, the head of the queue, so three failures keep all three
    // sales pending.
    db.failures = 3;
    for (const char* n : {"1", "2", "3"}) recorder.record(sale(n));
    db.failures = 0;
    // One goes in, then the database fails again.
    struct OnceThenFail final : ISummaryService {
        FlakyService& inner;
        explicit OnceThenFail(FlakyService& s) : inner(s) {}
        void insertReceipt(const char* a, bool b, const ReceiptRecord& r, int c, int d, int e, int f, int g, int h,
                           const std::string& t) override {
            // Nothing is inserted at first, so sale 1 passes. From then on the list is not empty
            // and each further insert throws.
            if (!inner.inserted.empty()) throw SQLite3Error("disk I/O error");
            inner.insertReceipt(a, b, r, c, d, e, f, g, h, t);
        }
        void updateRegistration(const std::string&, const std::string&) override {}
        bool hasOpenReceipts() override { return false; }
    } flaky(db);
    // This recorder works on the same file and has an empty notice callback, and the failing flush
    // must still return false. Sale 1 has to leave the pending sales, or the next recorder would
    // offer it again.
    SalesRecorder partial(file, [&] { return std::shared_ptr<ISummaryService>(std::shared_ptr<void>(), &flaky); }, {});
    EXPECT_FALSE(partial.flushPending());
    EXPECT_EQ(db.inserted, std::vector<std::string>{"1"});
    EXPECT_EQ(partial.pendingCount(), 2u);
    EXPECT_TRUE(make().flushPending());
    EXPECT_EQ(db.inserted, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Recorder, APendingSaleKeepsItsReceiptTimeAndIsInsertedOnce) {
    auto recorder = make();
    PendingSale late = sale("25013100007");
    late.receiptDate = "2025-01-31 23:59:58";
    // One failure puts the sale in the file, and the flush then inserts it with receiptDate copied
    // into the record's date.
    db.failures = 1;
    EXPECT_FALSE(recorder.record(late));
    EXPECT_TRUE(recorder.flushPending());
    ASSERT_EQ(db.rows.size(), 1u);
    EXPECT_EQ(db.rows[0].date, "2025-01-31 23:59:58") << "the receipt's day, not the day of the insert";

    // Inserted, then the program died before the pending file was rewritten (and
    // the sale's identifier changed since, as an offline receipt's does when it is
    // sent again: the same signed request, so the same OKP); and a sale of the same
    // number with another request (an older database's repeat).
    PendingSale resent = late;
    resent.record.uid = "O-resent";
    // Same number but a real OKP, so the lookup goes by OKP, finds no match in the stored row and
    // lets the sale in. The first two have no OKP, are found by number and are dropped.
    PendingSale other = sale("25013100007");
    other.record.uid = "O-2";
    other.record.okp = "OKP-of-another-request";
    // Opening without append replaces the file's contents, so it holds exactly these three sales.
    std::ofstream(file, std::ios::binary) << encodePendingSale(late) + encodePendingSale(resent) +
                                                 encodePendingSale(other);
    EXPECT_TRUE(make().flushPending());
    // The first entry comes from the earlier flush and the second is the sale with the other OKP.
    // Neither copy of the first sale adds an entry.
    EXPECT_EQ(db.inserted, (std::vector<std::string>{"25013100007", "25013100007"}));
    EXPECT_EQ(db.rows.back().uid, "O-2");
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PendingSalesFile, ReadsTheFormatWithoutTheReceiptDate) {
    PendingSale s = sale("25010100001");
    // The address gives a recognisable text to search for: the empty receipt date, encoded as
    // "0:", directly follows it.
    s.record.mailAddr = "m@x.sk";
    std::string inner = encodePendingSale(s);
    // Back to the earlier format: no date field, the older tag, the outer length two less.
    const auto colon = inner.find(':');
    // Takes what lies between the first colon and the final newline, so both the length prefix and
    // the line end are left out and added again below.
    std::string body = inner.substr(colon + 1, inner.size() - colon - 2);
    body.replace(body.find("5:sale2"), 7, "5:sale1");
    body.replace(body.find("6:m@x.sk0:"), 10, "6:m@x.sk");
    // The length has to be computed anew, because removing "0:" shortened the body and the old
    // prefix would make the record look torn.
    const std::string old = std::to_string(body.size()) + ":" + body + "\n";
    const auto back = decodePendingSales(old);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].record.uniqueNumber, "25010100001");
    EXPECT_EQ(back[0].record.mailAddr, "m@x.sk");
    EXPECT_TRUE(back[0].record.date.empty());
    EXPECT_EQ(back[0].record.items.size(), 1u);
}

// The late registration of an offline sale (its XW is stored already) that the
// database refuses is kept and applied with the pending sales, after them.
TEST_F(Recorder, ARefusedRegistrationIsKeptAndAppliedLater) {
    auto recorder = make();
    // One refusal is enough: the call returns false, the operator is told, and the registration
    // goes to a file of its own, separate from the pending sales.
    db.registrationFailures = 1;
    EXPECT_FALSE(recorder.updateRegistration("25013100007", "O-7"));
    EXPECT_TRUE(db.registrations.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / SalesRecorder::kRegistrationsFileName));
    EXPECT_EQ(notices.size(), 1u);

    // Survives a restart; applied before the next one.
    auto restarted = make();
    // The kept registration is read from the file and applied first, so the order stays O-7, then
    // O-8. The file is removed once nothing is left to apply.
    EXPECT_TRUE(restarted.updateRegistration("25013100008", "O-8"));
    EXPECT_EQ(db.registrations, (std::vector<std::string>{"25013100007 O-7", "25013100008 O-8"}));
    EXPECT_FALSE(std::filesystem::exists(dir / SalesRecorder::kRegistrationsFileName));
}
