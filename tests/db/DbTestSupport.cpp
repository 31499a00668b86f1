/*
 * Gives the database tests their time zone, fixture loading, sample receipts and a direct SQLite
 * connection that bypasses the code under test. RawDb owns its handle from construction to
 * destruction, and its query helpers build on rows(), which turns a result into text so that a
 * test can compare whole rows with a literal. SQL that cannot be prepared or executed is reported
 * as an exception carrying SQLite's message and the statement.
 */
#include "DbTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {
// The tests expect the local time of Bratislava even when started by hand.
const bool kTzSet = [] {
    // The final 0 keeps a TZ that is already set. Being a static initialiser, this runs before
    // main and so before the first test.
    setenv("TZ", "Europe/Bratislava", 0);
    tzset();
    return true;
}();
}  // namespace

namespace dbtest {

std::string fixtureSql(const std::string& name) {
    std::ifstream in(std::string(DB_FIXTURE_DIR) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void buildDatabase(const std::string& path, const std::string& sql) {
    // The connection closes when the function returns, so the finished file can be opened by the
    // code under test.
    RawDb db(path);
    db.exec(sql);
}

RawDb::RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path);
    // Waits up to five seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        // The message is copied first, because the buffer belongs to SQLite and is freed before
        // the throw.
        std::string m = msg ? msg : "?";
        sqlite3_free(msg);
        throw std::runtime_error(m + " in: " + sql.substr(0, 200));
    }
}

std::vector<std::string> RawDb::rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i) row += '|';
            if (sqlite3_column_type(st, i) == SQLITE_NULL) {
                row += "<null>";
            } else {
                const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // The byte count is asked for after the text, so it describes the text form just
                // fetched. Appending by length keeps zero bytes inside a value.
                row.append(p, static_cast<size_t>(sqlite3_column_bytes(st, i)));
            }
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
}

std::string RawDb::scalar(const std::string& sql) {
    auto r = rows(sql);
    if (r.empty()) return "<none>";
    // A row "a|b" gives "a"; with a single column find returns npos and the whole text is kept.
    return r.front().substr(0, r.front().find('|'));
}

std::vector<std::string> RawDb::columns(const std::string& table) {
    std::vector<std::string> out;
    // table_xinfo also lists generated and hidden columns, which table_info leaves out.
    for (const std::string& r : rows("SELECT name FROM pragma_table_xinfo('" + table + "')")) out.push_back(r);
    return out;
}

ReceiptRecord sampleRecord(const std::string& uniqueNumber, int items, int tenders) {
    ReceiptRecord r;
    r.uid = "O-" + uniqueNumber;
    r.okp = "OKP-" + uniqueNumber;
    r.uniqueNumber = uniqueNumber;
    r.number = 1;
    r.type = 'b';
    r.amount = 10.0 * items;
    r.errCode = 1;
    // Tags count from 1 and values rise in steps of 5, so two tenders are 1 with 5.0 and 2 with
    // 10.0. They are not meant to add up to the amount, which is 50.0 for five items.
    for (int i = 0; i < tenders; ++i) r.tenders.push_back({static_cast<uint16_t>(i + 1), 5.0f * static_cast<float>(i + 1)});
    for (int i = 0; i < items; ++i) {
        ReceiptItemRow it;
        // Copies exactly the four code characters, without a terminating zero.
        std::memcpy(it.escSeq, "1NNN", 4);
        it.amount = 10.0;
        it.vat = 23;
        // The name carries the receipt's number and the item's index, as in 2501010100/0.
        it.name = uniqueNumber + "/" + std::to_string(i);
        it.mj = "ks";
        it.quantity = 1;
        r.items.push_back(it);
    }
    return r;
}

}  // namespace dbtest
