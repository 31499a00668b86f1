// Bill inserts, daily closes and registration updates on several threads share
// the one connection: no receipt may take another's row id.
#include "DbTestSupport.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace dbtest;

namespace {

class Threads : public DbTest {};

// "25" and n padded to eight digits: 7 gives "2500000007". The length of ten matters, as the item
// check below compares the first ten characters of a name.
std::string billNumber(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "25%08d", n);
    return buf;
}

// The bill thread sets the pace; the other two repeat their work until it raises done.
TEST_F(Threads, InsertsClosesAndRegistrationsKeepRowsApart) {
    ReceiptDatabase db(dbPath());
    ASSERT_TRUE(db.isConnected());
    constexpr int kBills = 120;
    std::atomic<int> inserted{0};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};

    std::thread bills([&] {
        for (int n = 0; n < kBills; ++n) {
            try {
                // Three items and two tenders a receipt, which the totals below multiply by
                // kBills.
                db.insertReceipt("CHDU", n % 2 == 0, sampleRecord(billNumber(n), 3, 2), 23, 19, 5, 0, 0, 0, "");
                inserted.store(n + 1);
            } catch (...) {
                // Counted, because an exception that leaves a thread function ends the program.
                ++failures;
            }
        }
        done = true;
    });
    std::thread closes([&] {
        while (!done) {
            try {
                // Insert, row id and update run inside one call. The last row id belongs to the
                // connection, so another thread's insert in between would put a foreign id into
                // summaryId.
                db.withConnection([](SQLite3Database& c) {
                    SQLite3Transaction tx(c, true);
                    c.prepare("INSERT INTO DailySummary (date) VALUES(?)", std::string("2025-01-01 22:00:00"))
                        .execute();
                    const int64_t id = c.lastInsertRowId();
                    c.prepare("UPDATE Receipt SET summaryId = ? WHERE summaryId == 0", id).execute();
                    tx.commit();
                });
            } catch (...) {
                ++failures;
            }
        }
    });
    std::thread registrations([&] {
        int n = 0;
        while (!done) {
            try {
                // Picks among bills already written; the check for 0 also avoids a division by
                // zero. With upto 3 the numbers run 0, 1, 2, 0.
                const int upto = inserted.load();
                if (upto > 0) db.updateRegistration(billNumber(n++ % upto), "U-late");
                (void)db.hasOpenReceipts();
            } catch (...) {
                ++failures;
            }
        }
    });
    bills.join();
    closes.join();
    registrations.join();
    EXPECT_EQ(failures.load(), 0);

    RawDb raw(dbPath());
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt"), kBills);
    // Each item and tender belongs to the receipt it was written with.
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Item i JOIN Receipt r ON r.id = i.receiptId "
                        "WHERE substr(i.name, 1, 10) = r.uniqueNumber"),
              kBills * 3);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Tender t JOIN Receipt r ON r.id = t.receiptId"), kBills * 2);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt WHERE summaryId != 0 AND summaryId NOT IN "
                        "(SELECT id FROM DailySummary)"),
              0);
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
}

}  // namespace
