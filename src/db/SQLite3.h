#pragma once
// A thin object layer over SQLite 3: a connection that runs an initialisation
// script, one-shot SQL, queries whose rows come back as text by column name,
// prepared statements with counted "?" placeholders and typed binding, and a
// transaction guard. Every failure SQLite reports becomes SQLite3Error, which is
// the program-wide FmException with the database's code, so the model's handlers
// show and log it like any other error.
#include "foundation/FmException.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Code of every database failure, in the log and in the exception.
constexpr int16_t kDatabaseErrorCode = -1019;

class SQLite3Error : public FmException {
public:
    explicit SQLite3Error(const std::string& message);
    explicit SQLite3Error(const char* message);
    SQLite3Error(const SQLite3Error&) = default;
    ~SQLite3Error() override;
};

// BEGIN refused because another connection holds the database (SQLITE_BUSY).
class TransactionInProgressError : public SQLite3Error {
public:
    explicit TransactionInProgressError(const char* message);
    ~TransactionInProgressError() override;
};

// A result row has no column of the asked name.
class ColumnNotFound : public SQLite3Error {
public:
    explicit ColumnNotFound(const std::string& name);
    ~ColumnNotFound() override;
};

// All rows of one query, as SQLite renders them to text (NULL is the empty text),
// with a cursor on the current row.
class SQLite3ResultSet {
public:
    using Row = std::unordered_map<std::string, std::string>;

    SQLite3ResultSet() = default;
    SQLite3ResultSet(const SQLite3ResultSet&) = default;
    SQLite3ResultSet& operator=(const SQLite3ResultSet&) = default;
    SQLite3ResultSet(SQLite3ResultSet&& other) noexcept;
    SQLite3ResultSet& operator=(SQLite3ResultSet&& other) noexcept;

    bool hasRow() const noexcept { return cursor_ < rows_.size(); }
    // Moves on one row unless already past the last; true while on a row.
    bool next() noexcept;
    unsigned rowCount() const noexcept { return static_cast<unsigned>(rows_.size()); }

    // The named column of the current row. A number is read as decimal digits
    // after optional white space and sign; anything else, or a value outside the
    // int range, reads as 0. Text is the value up to its first line feed.
    // A missing column raises ColumnNotFound; so does reading without a current row.
    int getInt(const std::string& column) const;
    std::string getText(const std::string& column) const;
    // The raw value text of a column (all lines), for readers of further types.
    const std::string& value(const std::string& column) const;

    // Row building, used by SQLite3Database::query. Of two columns with one name
    // the first stays.
    void appendRow(Row row);

    // Conversion rule of getInt, exposed for the readers of other modules.
    static int parseInt(std::string_view text) noexcept;

private:
    std::vector<Row> rows_;
    size_t cursor_ = 0;
};

class SQLite3Statement;

// One open connection. Not copyable; the owner serialises its use.
class SQLite3Database {
public:
    // Opens (and creates) the file through the default VFS with normal file
    // locking, following no link anywhere in its name, sets the busy timeout at once, then runs the script when one is
    // given. Any failure raises SQLite3Error "Database can't be initialized:
    // \nResult: <code>\t<message>" and leaves nothing open.
    SQLite3Database(const char* path, const char* script, int busyTimeoutMs = 0);
    ~SQLite3Database();
    SQLite3Database(const SQLite3Database&) = delete;
    SQLite3Database& operator=(const SQLite3Database&) = delete;

    void exec(const char* sql);
    void exec(const std::string& sql) { exec(sql.c_str()); }
    SQLite3ResultSet query(const char* sql);
    SQLite3ResultSet query(const std::string& sql) { return query(sql.c_str()); }

    template <class... Values>
    SQLite3Statement prepare(const std::string& sql, const Values&... values);

    int64_t lastInsertRowId() const noexcept;
    bool inTransaction() const noexcept;
    // BEGIN IMMEDIATE: the write lock is taken (waiting up to the busy timeout)
    // before the first statement, so a transaction never fails half way for a lock.
    void beginTransaction();
    void endTransaction();
    void rollbackTransaction();
    int flushCache() noexcept;
    bool isOpen() const noexcept { return open_; }

    int lastResult() const noexcept { return lastResult_; }
    const std::string& errorMessage() const noexcept { return errorMessage_; }
    sqlite3* handle() const noexcept { return handle_; }

private:
    sqlite3* handle_ = nullptr;
    std::string errorMessage_;
    int lastResult_ = 0;
    bool open_ = false;
};

// A prepared statement. Movable, never copied. Texts are bound as copies, so a
// value may go away as soon as it has been bound.
class SQLite3Statement {
public:
    SQLite3Statement() = default;
    SQLite3Statement(sqlite3* connection, const std::string& sql);
    template <class... Values>
    SQLite3Statement(sqlite3* connection, const std::string& sql, const Values&... values)
        : SQLite3Statement(connection, sql) {
        if constexpr (sizeof...(Values) > 0) bind(values...);
    }
    SQLite3Statement(SQLite3Statement&& other) noexcept;
    SQLite3Statement& operator=(SQLite3Statement&& other) noexcept;
    SQLite3Statement(const SQLite3Statement&) = delete;
    SQLite3Statement& operator=(const SQLite3Statement&) = delete;
    ~SQLite3Statement();

    // Binds the values to placeholders 1..N; N must equal the count of '?' in
    // the SQL text ("Count of arguments does not equal count of questionmarks").
    template <class... Values>
    SQLite3Statement& bind(const Values&... values) {
        static_assert(sizeof...(Values) > 0);
        checkCount(static_cast<int>(sizeof...(Values)));
        int index = 1;
        bindError_ = 0;
        (bindValue(values, index++), ...);
        checkBinds();
        return *this;
    }

    // Steps until done; rows are dropped.
    SQLite3Statement& execute();
    // Binds the texts to placeholders 1..N, for SQL whose parameter list is made at
    // run time; N must equal the count of '?' as with bind().
    SQLite3Statement& bindTexts(const std::vector<std::string>& values);
    // Steps until done and keeps every row as SQLite3Database::query does (values as
    // SQLite renders them to text, NULL as the empty text).
    SQLite3ResultSet rows();
    // Row by row without the text copies of rows(), for long results: true while on
    // a row, false when done; a failure raises SQLite3Error. The column readers take
    // 0-based positions of the current row (NULL reads as 0 or the empty text).
    bool step();
    bool isNull(int column) const noexcept;
    int64_t columnInt64(int column) const noexcept;
    double columnDouble(int column) const noexcept;
    std::string_view columnText(int column) const noexcept;
    // Clears the bindings and rewinds, for the next row.
    SQLite3Statement& reset() noexcept;

    void bindValue(int32_t v, int index) noexcept;
    void bindValue(int16_t v, int index) noexcept;
    void bindValue(uint16_t v, int index) noexcept;
    void bindValue(bool v, int index) noexcept;
    void bindValue(int64_t v, int index) noexcept;
    void bindValue(double v, int index) noexcept;
    void bindValue(char v, int index) noexcept;
    void bindValue(const std::string& v, int index) noexcept;
    // A null pointer binds SQL NULL.
    void bindValue(const char* v, int index) noexcept;

    int placeholderCount() const noexcept { return placeholderCount_; }
    int lastResult() const noexcept { return lastResult_; }
    sqlite3_stmt* handle() const noexcept { return handle_; }

private:
    void checkCount(int n) const;
    // Every bind of the call is checked, not just the last one: a value that did not
    // bind would otherwise be stored as NULL without a word.
    void checkBinds() const;
    void note(int rc) noexcept;
    void finalize() noexcept;

    sqlite3* connection_ = nullptr;
    sqlite3_stmt* handle_ = nullptr;
    int lastResult_ = 0;
    int bindError_ = 0;
    int placeholderCount_ = 0;
};

template <class... Values>
SQLite3Statement SQLite3Database::prepare(const std::string& sql, const Values&... values) {
    return SQLite3Statement(handle_, sql, values...);
}

// Scope guard of one write transaction. The work is kept only by commit(); a
// scope left without it (an exception on the way) is rolled back, so nothing
// is ever half written. A commit that fails raises, after rolling back, and the
// connection is usable again either way.
class SQLite3Transaction {
public:
    // With endOpen set, a transaction still open on the connection is ended
    // (committed) first.
    SQLite3Transaction(SQLite3Database& db, bool endOpen);
    ~SQLite3Transaction();
    SQLite3Transaction(const SQLite3Transaction&) = delete;
    SQLite3Transaction& operator=(const SQLite3Transaction&) = delete;

    void commit();

private:
    SQLite3Database& db_;
    bool done_ = false;
};

// "%Y-%m-%d" and "%Y-%m" of a local time; "%Y-%m-%d %H:%M:%S" for time stamps.
std::string formatDate(const std::tm* t);
std::string formatMonth(const std::tm* t);
std::string formatDateTime(const std::tm* t);
