/*
 * Wraps SQLite's C interface in a connection, a prepared statement, a result set held in memory
 * and a transaction guard. SQL goes either as plain text through the connection, or through a
 * statement whose values are bound first and which is then run whole or stepped row by row. Result
 * codes are kept in lastResult_, and failures to open, run, bind or step become SQLite3Error.
 * Statements and guards work on a connection they do not own, so it has to outlive them.
 */
#include "db/SQLite3.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

// ---- errors ---------------------------------------------------------------

SQLite3Error::SQLite3Error(const std::string& message) : FmException(kDatabaseErrorCode, message) {}
SQLite3Error::SQLite3Error(const char* message) : FmException(kDatabaseErrorCode, message ? message : "") {}
SQLite3Error::~SQLite3Error() = default;

// It is an SQLite3Error too, so a handler for the busy case has to stand before the general one.
TransactionInProgressError::TransactionInProgressError(const char* message) : SQLite3Error(message) {}
TransactionInProgressError::~TransactionInProgressError() = default;

// Raised by value() for a missing column and also when no row is current.
ColumnNotFound::ColumnNotFound(const std::string& name)
    : SQLite3Error("There is no column by name: '" + name + "' in current resultset") {}
ColumnNotFound::~ColumnNotFound() = default;

// ---- result set -------------------------------------------------------------

SQLite3ResultSet::SQLite3ResultSet(SQLite3ResultSet&& other) noexcept
    : rows_(std::move(other.rows_)), cursor_(other.cursor_) {
    // Leaves the source an empty set at position 0, so next() on it returns false.
    other.rows_.clear();
    other.cursor_ = 0;
}

SQLite3ResultSet& SQLite3ResultSet::operator=(SQLite3ResultSet&& other) noexcept {
    // Without this test, a self-move would clear the set's own rows.
    if (this != &other) {
        rows_ = std::move(other.rows_);
        cursor_ = other.cursor_;
        other.rows_.clear();
        other.cursor_ = 0;
    }
    return *this;
}

// The first row is current before any call, so a loop reads first and then advances. With two rows
// the cursor goes 0, 1 (true), 2 (false) and stays at 2; an empty set gives false at once.
bool SQLite3ResultSet::next() noexcept {
    if (cursor_ < rows_.size()) ++cursor_;
    return cursor_ < rows_.size();
}

void SQLite3ResultSet::appendRow(Row row) {
    rows_.push_back(std::move(row));
    cursor_ = 0;
}

// The reference points into the stored row and lasts only as long as that row does.
const std::string& SQLite3ResultSet::value(const std::string& column) const {
    if (!hasRow()) throw ColumnNotFound(column);
    const Row& row = rows_[cursor_];
    auto it = row.find(column);
    if (it == row.end()) throw ColumnNotFound(column);
    return it->second;
}

// Skips leading white space, takes one sign and reads digits up to the first other character: "
// -42abc" gives -42. No digits or a value outside int gives 0, which the caller cannot tell from a
// stored 0.
int SQLite3ResultSet::parseInt(std::string_view s) noexcept {
    size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    long long v = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        any = true;
        v = v * 10 + (s[i] - '0');
        // Checking after each digit keeps v far from overflowing. The limit is one above INT_MAX
        // so that 2147483648 passes for "-2147483648"; without the minus sign the range check
        // below turns it into 0.
        if (v > static_cast<long long>(INT_MAX) + 1) return 0;  // out of range
        ++i;
    }
    if (!any) return 0;
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) return 0;
    return static_cast<int>(v);
}

int SQLite3ResultSet::getInt(const std::string& column) const { return parseInt(value(column)); }

// Returns only the first line: "a\nb" gives "a". Without a line feed, find yields npos and substr
// takes the whole text.
std::string SQLite3ResultSet::getText(const std::string& column) const {
    const std::string& v = value(column);
    return v.substr(0, v.find('\n'));
}

// ---- connection -------------------------------------------------------------

namespace {

int ignoreRows(void*, int, char**, char**) { return 0; }

// Called by sqlite3_exec once per row. NULL becomes an empty string, and values arrive as C
// strings, so text ends at its first zero byte, unlike in SQLite3Statement::rows().
int collectRow(void* user, int count, char** values, char** names) {
    if (count <= 0) return 0;
    auto* set = static_cast<SQLite3ResultSet*>(user);
    SQLite3ResultSet::Row row;
    for (int i = 0; i < count; ++i) {
        std::string name = names && names[i] ? names[i] : "";
        std::string value = values && values[i] ? values[i] : "";
        row.emplace(std::move(name), std::move(value));  // the first of equal names stays
    }
    try {
        set->appendRow(std::move(row));
    } catch (...) {
        return 1;  // out of memory: SQLite aborts the query
    }
    return 0;
}

// Copies SQLite's message before freeing it; sqlite3_free accepts null, the usual case after
// success.
std::string takeMessage(char* msg) {
    std::string s = msg ? msg : "";
    sqlite3_free(msg);
    return s;
}

}  // namespace

SQLite3Database::SQLite3Database(const char* path, const char* script, int busyTimeoutMs) {
    // The default VFS keeps POSIX file locks, which WAL and several connections
    // (a configuration reload opens a second one) rely on.
    // A database reached through a link is not opened: it may be another account's.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    lastResult_ = sqlite3_open_v2(path ? path : "", &handle_, flags, nullptr);
    open_ = lastResult_ == SQLITE_OK;
    if (open_) {
        // With extended codes off, SQLite reports primary codes: SQLITE_BUSY_SNAPSHOT (517)
        // arrives as SQLITE_BUSY (5), which beginTransaction() compares against.
        sqlite3_extended_result_codes(handle_, 0);
        if (busyTimeoutMs > 0) sqlite3_busy_timeout(handle_, busyTimeoutMs);
    }
    if (script) {
        char* msg = nullptr;
        lastResult_ = sqlite3_exec(handle_, script, ignoreRows, nullptr, &msg);
        errorMessage_ = takeMessage(msg);
        if (lastResult_ != SQLITE_OK && errorMessage_.empty() && handle_) errorMessage_ = sqlite3_errmsg(handle_);
    } else if (!open_ && handle_) {
        errorMessage_ = sqlite3_errmsg(handle_);
    }
    if (lastResult_ != SQLITE_OK) {
        std::string text = "Database can't be initialized: \nResult: " + std::to_string(lastResult_) + "\t" +
                           errorMessage_;
        // The destructor does not run when the constructor throws, so the handle has to be closed
        // here.
        sqlite3_close(handle_);  // also frees the handle of a failed open
        handle_ = nullptr;
        open_ = false;
        throw SQLite3Error(text);
    }
}

// sqlite3_close refuses while prepared statements remain, so they have to be destroyed before the
// connection.
SQLite3Database::~SQLite3Database() {
    if (handle_) sqlite3_close(handle_);
}

// The text may hold several statements. SQLite stops at the first that fails, and outside a
// transaction the earlier ones stay in effect.
void SQLite3Database::exec(const char* sql) {
    if (!sql) throw SQLite3Error("No sql parameter");
    char* msg = nullptr;
    lastResult_ = sqlite3_exec(handle_, sql, ignoreRows, nullptr, &msg);
    errorMessage_ = takeMessage(msg);
    if (lastResult_ != SQLITE_OK) throw SQLite3Error(errorMessage_);
}

SQLite3ResultSet SQLite3Database::query(const char* sql) {
    if (!sql) throw SQLite3Error("No sql parameter");
    SQLite3ResultSet set;
    char* msg = nullptr;
    lastResult_ = sqlite3_exec(handle_, sql, collectRow, &set, &msg);
    errorMessage_ = takeMessage(msg);
    if (lastResult_ != SQLITE_OK) throw SQLite3Error(errorMessage_);
    return set;
}

int64_t SQLite3Database::lastInsertRowId() const noexcept {
    return open_ ? static_cast<int64_t>(sqlite3_last_insert_rowid(handle_)) : -1;
}

// Asks SQLite instead of keeping a flag, because some errors, such as a full disk, can make SQLite
// roll back by itself.
bool SQLite3Database::inTransaction() const noexcept { return handle_ && sqlite3_get_autocommit(handle_) == 0; }

// IMMEDIATE takes the write lock now, so a competing writer shows up here, after the busy timeout,
// and not halfway through the caller's writes. Inside an open transaction BEGIN fails with a plain
// SQLite3Error.
void SQLite3Database::beginTransaction() {
    char* msg = nullptr;
    lastResult_ = sqlite3_exec(handle_, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, &msg);
    errorMessage_ = takeMessage(msg);
    if (lastResult_ == SQLITE_BUSY) throw TransactionInProgressError(errorMessage_.c_str());
    if (lastResult_ != SQLITE_OK) throw SQLite3Error(errorMessage_);
}

void SQLite3Database::endTransaction() {
    char* msg = nullptr;
    lastResult_ = sqlite3_exec(handle_, "END TRANSACTION", nullptr, nullptr, &msg);
    errorMessage_ = takeMessage(msg);
    if (lastResult_ != SQLITE_OK) throw SQLite3Error(errorMessage_);
}

// SQLite reports an error when no transaction is open, so callers test inTransaction() first.
void SQLite3Database::rollbackTransaction() {
    char* msg = nullptr;
    lastResult_ = sqlite3_exec(handle_, "ROLLBACK TRANSACTION", nullptr, nullptr, &msg);
    errorMessage_ = takeMessage(msg);
    if (lastResult_ != SQLITE_OK) throw SQLite3Error(errorMessage_);
}

int SQLite3Database::flushCache() noexcept { return handle_ ? sqlite3_db_cacheflush(handle_) : SQLITE_MISUSE; }

// ---- statement ----------------------------------------------------------------

SQLite3Statement::SQLite3Statement(sqlite3* connection, const std::string& sql) : connection_(connection) {
    // Counts every question mark in the text, so the SQL may use the character only as a plain
    // placeholder, not inside a literal.
    placeholderCount_ = static_cast<int>(std::count(sql.begin(), sql.end(), '?'));
    lastResult_ = sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()), 0, &handle_, nullptr);
    if (lastResult_ != SQLITE_OK) {
        finalize();
        throw SQLite3Error(sqlite3_errmsg(connection_));
    }
}

SQLite3Statement::SQLite3Statement(SQLite3Statement&& other) noexcept
    : connection_(other.connection_),
      handle_(other.handle_),
      lastResult_(other.lastResult_),
      placeholderCount_(other.placeholderCount_) {
    other.connection_ = nullptr;
    other.handle_ = nullptr;
}

SQLite3Statement& SQLite3Statement::operator=(SQLite3Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far has to go first; overwriting its handle would leak it and keep
        // the connection from closing.
        finalize();
        connection_ = other.connection_;
        handle_ = other.handle_;
        lastResult_ = other.lastResult_;
        placeholderCount_ = other.placeholderCount_;
        other.connection_ = nullptr;
        other.handle_ = nullptr;
    }
    return *this;
}

SQLite3Statement::~SQLite3Statement() { finalize(); }

void SQLite3Statement::finalize() noexcept {
    if (handle_) {
        lastResult_ = sqlite3_finalize(handle_);
        handle_ = nullptr;
    }
}

// SQLite reads an unbound parameter as NULL, so two values for three placeholders would otherwise
// store a NULL silently.
void SQLite3Statement::checkCount(int n) const {
    if (n != placeholderCount_) throw SQLite3Error("Count of arguments does not equal count of questionmarks");
}

// Keeps the first failure of a series of binds, while lastResult_ follows the latest; checkBinds()
// then reports once.
void SQLite3Statement::note(int rc) noexcept {
    lastResult_ = rc;
    if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
}

void SQLite3Statement::checkBinds() const {
    if (bindError_ != SQLITE_OK) throw SQLite3Error(std::string(sqlite3_errstr(bindError_)));
}

// Runs to the end and discards rows. The statement needs reset() before new values can be bound.
SQLite3Statement& SQLite3Statement::execute() {
    do {
        lastResult_ = sqlite3_step(handle_);
    } while (lastResult_ == SQLITE_ROW);
    if (lastResult_ != SQLITE_DONE) throw SQLite3Error(connection_ ? sqlite3_errmsg(connection_) : "no statement");
    return *this;
}

SQLite3Statement& SQLite3Statement::bindTexts(const std::vector<std::string>& values) {
    checkCount(static_cast<int>(values.size()));
    bindError_ = 0;
    // SQLite numbers parameters from 1 but result columns from 0.
    int index = 1;
    for (const std::string& v : values) bindValue(v, index++);
    checkBinds();
    return *this;
}

SQLite3ResultSet SQLite3Statement::rows() {
    SQLite3ResultSet set;
    const int columns = handle_ ? sqlite3_column_count(handle_) : 0;
    while ((lastResult_ = sqlite3_step(handle_)) == SQLITE_ROW) {
        SQLite3ResultSet::Row row;
        for (int i = 0; i < columns; ++i) {
            const char* name = sqlite3_column_name(handle_, i);
            // The text is fetched before its size, because fetching may convert the value and the
            // size must be that of the converted text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, i));
            const int size = sqlite3_column_bytes(handle_, i);
            row.emplace(name ? name : "", text ? std::string(text, static_cast<size_t>(size)) : std::string());
        }
        set.appendRow(std::move(row));
    }
    if (lastResult_ != SQLITE_DONE) throw SQLite3Error(connection_ ? sqlite3_errmsg(connection_) : "no statement");
    return set;
}

bool SQLite3Statement::step() {
    lastResult_ = sqlite3_step(handle_);
    if (lastResult_ == SQLITE_ROW) return true;
    if (lastResult_ != SQLITE_DONE) throw SQLite3Error(connection_ ? sqlite3_errmsg(connection_) : "no statement");
    return false;
}

bool SQLite3Statement::isNull(int column) const noexcept {
    return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

// NULL reads as 0 here; isNull() tells the two apart.
int64_t SQLite3Statement::columnInt64(int column) const noexcept {
    return static_cast<int64_t>(sqlite3_column_int64(handle_, column));
}

double SQLite3Statement::columnDouble(int column) const noexcept { return sqlite3_column_double(handle_, column); }

// The view points into SQLite's memory and ends with the next step, reset or finalize; copy the
// text to keep it.
std::string_view SQLite3Statement::columnText(int column) const noexcept {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
    if (!text) return {};
    return {text, static_cast<size_t>(sqlite3_column_bytes(handle_, column))};
}

// Clears the bindings as well, so a value from the previous run cannot slip into the next.
// sqlite3_reset repeats the last step's error, which stays in lastResult_ and is not thrown.
SQLite3Statement& SQLite3Statement::reset() noexcept {
    lastResult_ = sqlite3_clear_bindings(handle_);
    lastResult_ = sqlite3_reset(handle_);
    return *this;
}

void SQLite3Statement::bindValue(int32_t v, int index) noexcept { note(sqlite3_bind_int(handle_, index, v)); }
void SQLite3Statement::bindValue(int16_t v, int index) noexcept { note(sqlite3_bind_int(handle_, index, v)); }
void SQLite3Statement::bindValue(uint16_t v, int index) noexcept { note(sqlite3_bind_int(handle_, index, v)); }
void SQLite3Statement::bindValue(bool v, int index) noexcept { note(sqlite3_bind_int(handle_, index, v ? 1 : 0)); }
void SQLite3Statement::bindValue(int64_t v, int index) noexcept {
    note(sqlite3_bind_int64(handle_, index, static_cast<sqlite3_int64>(v)));
}
void SQLite3Statement::bindValue(double v, int index) noexcept { note(sqlite3_bind_double(handle_, index, v)); }
void SQLite3Statement::bindValue(char v, int index) noexcept { note(sqlite3_bind_text(handle_, index, &v, 1, SQLITE_TRANSIENT)); }
void SQLite3Statement::bindValue(const std::string& v, int index) noexcept {
    // A length that does not fit SQLite's int would be read as "up to the first NUL".
    if (v.size() > static_cast<size_t>(INT_MAX)) {
        note(SQLITE_TOOBIG);
        return;
    }
    // The explicit length keeps embedded zero bytes. SQLite does not validate the bytes against
    // the declared encoding, so CP1250 text is stored unchanged.
    note(sqlite3_bind_text64(handle_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void SQLite3Statement::bindValue(const char* v, int index) noexcept {
    note(v ? sqlite3_bind_text(handle_, index, v, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(handle_, index));
}

// ---- transaction guard ----------------------------------------------------------

SQLite3Transaction::SQLite3Transaction(SQLite3Database& db, bool endOpen) : db_(db) {
    // Commits the transaction already open, so its work is kept and not undone by a later rollback
    // of this one.
    if (endOpen && db_.inTransaction()) db_.endTransaction();
    db_.beginTransaction();
}

void SQLite3Transaction::commit() {
    if (done_) return;
    // Set before the attempt, so neither a second commit() nor the destructor acts on this
    // transaction again.
    done_ = true;
    try {
        db_.endTransaction();
    } catch (...) {
        // A refused commit may leave the transaction open (a busy lock); roll it
        // back so the connection serves the next caller, and report the failure.
        if (db_.inTransaction()) {
            // A failing rollback is swallowed so that the rethrow below still carries the commit's
            // error.
            try {
                db_.rollbackTransaction();
            } catch (...) {
            }
        }
        throw;
    }
}

// Leaving the scope without commit() undoes the work. Errors are swallowed, since an exception
// escaping a destructor ends the program.
SQLite3Transaction::~SQLite3Transaction() {
    if (done_ || !db_.inTransaction()) return;
    try {
        db_.rollbackTransaction();
    } catch (...) {
    }
}

// ---- dates -------------------------------------------------------------------------

namespace {
// Null gives an empty string, and so does a result too long for the buffer, because strftime then
// returns 0.
std::string formatTm(const std::tm* t, const char* format) {
    if (!t) return {};
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, format, t);
    return std::string(buf, n);
}
}  // namespace

std::string formatDate(const std::tm* t) { return formatTm(t, "%Y-%m-%d"); }
std::string formatMonth(const std::tm* t) { return formatTm(t, "%Y-%m"); }
// Fixed-width fields from year to second, as in "2024-03-09 08:05:00", make text order equal time
// order for four-digit years.
std::string formatDateTime(const std::tm* t) { return formatTm(t, "%Y-%m-%d %H:%M:%S"); }
