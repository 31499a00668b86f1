/*
 * Runs one SQL statement on a read-only connection of its own and hands back the rows as text,
 * with any failure reported in the result instead of thrown. Rows read before a failing step stay
 * in the result beside the error, so callers should look at the error first.
 */
#include "support/ReadDatabase.h"

#include <sqlite3.h>

namespace testsupport {

DbRows readDatabase(const std::filesystem::path& path, const std::string& sql) {
    DbRows out;
    if (!std::filesystem::exists(path)) {
        out.error = "no database";
        return out;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.error = "cannot open " + path.string() + ": " + sqlite3_errmsg(db);
        // SQLite usually hands out a handle even when opening fails; it supplies the message and
        // still has to be closed.
        sqlite3_close(db);
        return out;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        out.error = sql + ": " + sqlite3_errmsg(db);
    } else {
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            DbRow row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    // The explicit length keeps zero bytes inside a value.
                    row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, c))));
                }
            }
            out.rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) out.error = sql + ": " + sqlite3_errmsg(db);
    }
    // After a failed prepare st is null, which sqlite3_finalize accepts.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

std::string columnText(const DbRow& row, size_t column) {
    return column < row.size() && row[column] ? *row[column] : std::string();
}

}  // namespace testsupport
