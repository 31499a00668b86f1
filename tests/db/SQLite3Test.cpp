// The SQLite wrapper: result sets by column name, statements with counted
// placeholders and typed binding, transactions and the date formatters.
#include "DbTestSupport.h"

#include <gmock/gmock.h>

using namespace dbtest;
using ::testing::HasSubstr;

namespace {

// Fixture that gives a case its own database file with table t. Column a has no declared type, so
// a bound value keeps its storage class and quote(a) shows how it was bound; b is TEXT, so a
// number stored there turns into text.
class Wrapper : public ::testing::Test {
protected:
    Wrapper() : db((dir / "w.db").string().c_str(), "CREATE TABLE t(a, b TEXT);") {}
    // Reads the current row of a fresh result, which is its first. The query must name its column
    // v, because the lookup goes by name.
    std::string one(const std::string& sql) { return db.query(sql).getText("v"); }

    // Must stay declared before db: members are built in this order and db's path is taken from
    // dir, while destruction runs the other way round, so the connection closes first.
    testsupport::TempDir dir;
    SQLite3Database db;
};

TEST_F(Wrapper, NullSqlText) {
    // The unary plus turns both lambdas into plain function pointers of one type, without which
    // the braced list could not be deduced.
    for (auto call : {+[](SQLite3Database& d) { d.exec(static_cast<const char*>(nullptr)); },
                      +[](SQLite3Database& d) { d.query(static_cast<const char*>(nullptr)); }}) {
        try {
            call(db);
            FAIL();
        } catch (const SQLite3Error& e) {
            EXPECT_STREQ(e.what(), "No sql parameter");
        }
    }
}

// A new result set already stands on its first row, so values are read before next() is called.
// Over three rows next() answers true, true, false; after that there is no current row and further
// calls stay false.
TEST_F(Wrapper, CursorWalk) {
    SQLite3ResultSet empty = db.query("SELECT * FROM t");
    EXPECT_FALSE(empty.hasRow());
    EXPECT_EQ(empty.rowCount(), 0u);
    EXPECT_FALSE(empty.next());

    db.exec("INSERT INTO t VALUES(1,'x'),(2,NULL),(3,'z')");
    // The alias gives two columns named b. Were the last one taken, getText("b") on the first row
    // would give "1" instead of "x".
    SQLite3ResultSet rs = db.query("SELECT a, b, a AS b FROM t ORDER BY a");
    ASSERT_TRUE(rs.hasRow());
    EXPECT_EQ(rs.getInt("a"), 1);
    EXPECT_EQ(rs.getText("b"), "x");  // of two columns "b" the first counts
    EXPECT_TRUE(rs.next());
    EXPECT_EQ(rs.getText("b"), "");  // NULL
    EXPECT_EQ(rs.getInt("b"), 0);
    EXPECT_TRUE(rs.next());
    EXPECT_FALSE(rs.next());
    EXPECT_FALSE(rs.hasRow());
    EXPECT_FALSE(rs.next());
    EXPECT_THROW(rs.getInt("a"), ColumnNotFound);  // no current row
}

// Names are compared exactly, although SQLite itself ignores case in column names. The message
// must repeat the name unchanged, including the trailing blank of "CNT ".
TEST_F(Wrapper, ColumnNotFoundNamesTheColumnAsAsked) {
    db.exec("INSERT INTO t VALUES(1,'x')");
    SQLite3ResultSet rs = db.query("SELECT COUNT(a) AS CNT FROM t");
    EXPECT_EQ(rs.getInt("CNT"), 1);
    // Read twice on purpose: a getter must leave the row in place.
    EXPECT_EQ(rs.getInt("CNT"), 1);
    for (const char* name : {"cnt", "CNT "}) {
        try {
            rs.getInt(name);
            FAIL();
        } catch (const ColumnNotFound& e) {
            EXPECT_EQ(std::string(e.what()), std::string("There is no column by name: '") + name + "' in current resultset");
        }
    }
}

// parseInt skips leading white space, takes one sign and then decimal digits up to the first other
// character. So "1e3" stops at the e and gives 1, "0x1A" gives 0, and "010" is ten, not octal. A
// number outside the int range gives 0 rather than the nearest limit.
TEST(ResultSet, IntegerReading) {
    struct C {
        const char* text;
        int value;
    };
    // The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // an int and the minus applies after it.
    const C cases[] = {{"42", 42},   {"  42", 42}, {"\t5\r\n", 5}, {"+7", 7},   {"-7", -7},   {"12abc", 12},
                       {"3.9", 3},   {"-2.5", -2}, {"1e3", 1},     {"010", 10}, {"0x1A", 0},  {"1,234", 1},
                       {"abc", 0},   {"", 0},      {"-", 0},       {"- 5", 0},  {"2147483647", 2147483647},
                       {"-2147483648", -2147483647 - 1}, {"2147483648", 0}, {"-2147483649", 0},
                       {"99999999999999999999999", 0}};
    for (const C& c : cases) EXPECT_EQ(SQLite3ResultSet::parseInt(c.text), c.value) << '"' << c.text << '"';
}

// getText returns the first line of a value, cut before the "\n" but with a "\r" kept, and does
// not trim blanks; value returns the stored text whole. A value that starts with a line break
// therefore reads as empty.
TEST(ResultSet, TextReadingAndMove) {
    SQLite3ResultSet rs;
    rs.appendRow({{"v", "abc\r\ndef"}, {"w", "\nabc"}, {"s", "  x  "}});
    EXPECT_EQ(rs.getText("v"), "abc\r");
    EXPECT_EQ(rs.getText("w"), "");
    EXPECT_EQ(rs.getText("s"), "  x  ");
    EXPECT_EQ(rs.value("v"), "abc\r\ndef");

    SQLite3ResultSet other;
    other.appendRow({{"n", "1"}});
    other.appendRow({{"n", "2"}});
    // Moves off the first row so that copy and move must carry the position along: a copy that
    // started over would read 1, not 2.
    other.next();
    SQLite3ResultSet copy(other);
    EXPECT_EQ(copy.getInt("n"), 2);
    rs = std::move(other);
    EXPECT_EQ(rs.rowCount(), 2u);
    EXPECT_EQ(rs.getInt("n"), 2);
    EXPECT_FALSE(other.hasRow());  // NOLINT(bugprone-use-after-move)
    // Moving a result set onto itself must keep both rows; an assignment that cleared its target
    // first would lose them.
    auto& self = rs;
    rs = std::move(self);
    EXPECT_EQ(rs.rowCount(), 2u);
}

TEST_F(Wrapper, PlaceholderCountingAndBinding) {
    // A "?" inside a literal counts too.
    const std::string sql = "INSERT INTO t VALUES('?', ?)";
    // The text holds two question marks but one real parameter. One value is stopped by the
    // wrapper's own count, which expects two.
    try {
        db.prepare(sql, 1);
        FAIL();
    } catch (const SQLite3Error& e) {
        EXPECT_STREQ(e.what(), "Count of arguments does not equal count of questionmarks");
    }
    // Two values satisfy the count, but SQLite knows a single parameter and refuses index 2. With
    // such a literal in the text neither number of values works.
    try {
        db.prepare(sql, 1, 2);
        FAIL();
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("column index out of range"));
    }
    // A text that does not compile reports SQLite's error, not the count.
    try {
        // One placeholder against two values would also fail the count, so this message shows that
        // compiling comes first.
        db.prepare("INSERT INTO nowhere VALUES(?)", 1, 2);
        FAIL();
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("no such table: nowhere"));
    }
    // Without values the placeholders stay NULL.
    db.prepare("INSERT INTO t VALUES(?, ?)").execute();
    // quote() writes NULL as a word. Read directly, NULL and empty text would both come back as
    // "".
    EXPECT_EQ(db.query("SELECT quote(a) AS v FROM t").getText("v"), "NULL");
}

// A value that cannot be bound must fail the statement, wherever it stands among
// the values; it used to be stored as NULL when a later value bound fine.
TEST_F(Wrapper, AnyFailedBindFailsTheStatement) {
    // Lowers the longest string this connection accepts to 8 bytes, so binding 64 characters
    // fails. SQL text has a limit of its own, so the longer statements still compile.
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 8);
    const std::string tooLong(64, 'x');
    EXPECT_THROW(db.prepare("INSERT INTO t VALUES(?, ?)", tooLong, std::string("ok")), SQLite3Error);
    EXPECT_THROW(db.prepare("INSERT INTO t VALUES(?, ?)", std::string("ok"), tooLong), SQLite3Error);
    // Neither refused statement may have left a row behind. The pair of short values below then
    // shows that the connection still works.
    EXPECT_EQ(db.query("SELECT count(*) AS v FROM t").getText("v"), "0");
    db.prepare("INSERT INTO t VALUES(?, ?)", std::string("a"), std::string("b")).execute();
    EXPECT_EQ(db.query("SELECT count(*) AS v FROM t").getText("v"), "1");
}

// Each line binds a pair of types, runs the insert and resets the statement; without the reset the
// next bind would be refused. quote() then reveals the stored type, for instance NULL against ''.
TEST_F(Wrapper, TypedValues) {
    SQLite3Statement st = db.prepare("INSERT INTO t VALUES(?, ?)");
    st.bind(true, static_cast<const char*>(nullptr)).execute().reset();
    st.bind(int16_t{-1}, std::string()).execute().reset();
    // 65535 must not wrap to -1, and a char is stored as text, not as its number 99.
    st.bind(uint16_t{65535}, 'c').execute().reset();
    // 1 << 40 is 1099511627776, which needs more than 32 bits. The explicit length 3 keeps the
    // zero byte inside the text.
    st.bind(int64_t{1} << 40, std::string("a\0b", 3)).execute().reset();
    st.bind(2.5, "plain").execute().reset();
    std::vector<std::string> got;
    SQLite3ResultSet rs = db.query("SELECT quote(a) || ' ' || quote(b) AS v FROM t ORDER BY rowid");
    // A do loop, because the first row is current before next() is called; a plain while loop
    // would skip it.
    do got.push_back(rs.getText("v"));
    while (rs.next());
    EXPECT_EQ(got, (std::vector<std::string>{"1 NULL", "-1 ''", "65535 'c'", "1099511627776 'a'", "2.5 'plain'"}));
    // quote() stops at the zero byte and shows 'a'. Cast to a blob, the length counts bytes, so 3
    // proves that the whole text was stored.
    EXPECT_EQ(db.query("SELECT length(CAST(b AS BLOB)) AS v FROM t WHERE a = 1099511627776").getInt("v"), 3);
}

TEST_F(Wrapper, StatementLifecycle) {
    // Only the first statement of a text runs; the "?" of the second count.
    SQLite3Statement two = db.prepare("INSERT INTO t VALUES(1, 'a'); INSERT INTO t VALUES(?, ?)");
    // The count covers the whole text, so it is 2 although the statement that was compiled has no
    // parameter.
    EXPECT_EQ(two.placeholderCount(), 2);
    two.execute();
    EXPECT_EQ(one("SELECT COUNT(*) AS v FROM t"), "1");
    // Binding an executed statement that was not reset fails.
    SQLite3Statement st = db.prepare("INSERT INTO t VALUES(?, ?)");
    st.bind(1, 2).execute();
    EXPECT_THROW(st.bind(3, 4), SQLite3Error);
    st.reset();
    st.bind(3, 4).execute();
    // Move assignment finalizes the old handle; the moved-from statement is empty.
    SQLite3Statement other = db.prepare("SELECT 1");
    st = std::move(other);
    EXPECT_EQ(other.handle(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_NE(st.handle(), nullptr);
    // A failing step reports SQLite's message.
    db.exec("CREATE TABLE u(x UNIQUE)");
    db.exec("INSERT INTO u VALUES(1)");
    try {
        db.prepare("INSERT INTO u VALUES(?)", 1).execute();
        FAIL();
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("UNIQUE constraint failed: u.x"));
    }
    // Still the row id of the first insert into u: the refused insert leaves the value alone. The
    // inserts into t had already reached row id 3.
    EXPECT_EQ(db.lastInsertRowId(), 1);
}

// The guard opens a transaction when built and rolls it back when destroyed without a commit.
TEST_F(Wrapper, TransactionGuard) {
    {
        SQLite3Transaction tx(db, true);
        EXPECT_TRUE(db.inTransaction());
        db.exec("INSERT INTO t VALUES(1, 'kept')");
        tx.commit();
    }
    EXPECT_FALSE(db.inTransaction());
    try {
        SQLite3Transaction tx(db, true);
        db.exec("INSERT INTO t VALUES(2, 'lost')");
        // Fails before commit is reached, so unwinding destroys the guard and takes the row 'lost'
        // back. Had it survived, the group_concat below would give "kept,lost".
        db.exec("INSERT INTO nowhere VALUES(1)");
        tx.commit();
    } catch (const SQLite3Error&) {
    }
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(one("SELECT group_concat(b) AS v FROM t"), "kept");
    // Flag clear while a transaction is open: SQLite's refusal.
    db.beginTransaction();
    // Handlers are tried in order, so the busy error is named first and cannot pass for the
    // expected one.
    try {
        SQLite3Transaction tx(db, false);
        FAIL();
    } catch (const TransactionInProgressError&) {
        FAIL() << "not a busy answer";
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot start a transaction within a transaction"));
    }
    // Succeeds because the transaction opened above is still active: a guard whose constructor
    // throws has no destructor run, so it rolls nothing back.
    db.endTransaction();
    EXPECT_THROW(db.endTransaction(), SQLite3Error);  // no transaction is active
}

// The second connection holds the write lock. A plain BEGIN takes no lock and would succeed here,
// so the exception shows that beginTransaction asks for the lock at once. After the refusal no
// transaction may stay open, and the next try must work.
TEST_F(Wrapper, BusyBeginIsTransactionInProgress) {
    RawDb other((dir / "w.db").string());
    other.exec("BEGIN IMMEDIATE");
    EXPECT_THROW(db.beginTransaction(), TransactionInProgressError);
    EXPECT_FALSE(db.inTransaction());
    other.exec("COMMIT");
    db.beginTransaction();
    db.endTransaction();
}

TEST_F(Wrapper, FailedCommitRaisesAndLeavesConnectionUsable) {
    // A commit hook that returns non-zero makes SQLite turn the COMMIT into a rollback, so
    // commit() has to raise. The guard is then destroyed during unwinding with no transaction left
    // open.
    sqlite3_commit_hook(db.handle(), [](void*) { return 1; }, nullptr);
    try {
        SQLite3Transaction tx(db, true);
        db.exec("INSERT INTO t VALUES(1, 'x')");
        tx.commit();
        FAIL();
    } catch (const SQLite3Error&) {
    }
    // Without removing the hook the second commit below would fail too.
    sqlite3_commit_hook(db.handle(), nullptr, nullptr);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(one("SELECT COUNT(*) AS v FROM t"), "0");
    SQLite3Transaction tx(db, true);
    db.exec("INSERT INTO t VALUES(1, 'y')");
    tx.commit();
    EXPECT_EQ(one("SELECT COUNT(*) AS v FROM t"), "1");
}

TEST(Connection, OpenFailureLeavesNothingOpen) {
    testsupport::TempDir dir;
    try {
        // SQLite creates a missing file but not a missing folder, which gives result 14, cannot
        // open.
        SQLite3Database db((dir / "missing" / "x.db").string().c_str(), nullptr);
        FAIL();
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Database can't be initialized: \nResult: 14\t"));
    }
    try {
        // Here the file opens and the setup script fails. The tab in the expected text ends the
        // number, so "Result: 1" cannot match a 14.
        SQLite3Database db((dir / "y.db").string().c_str(), "CREATE TABLE x(;");
        FAIL();
    } catch (const SQLite3Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Result: 1\t"));
        EXPECT_THAT(e.what(), HasSubstr("syntax error"));
    }
}

TEST(DateFormat, LeadingZerosKept) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. The one-digit
    // fields show the padding.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(formatDate(&t), "2024-03-07");
    EXPECT_EQ(formatMonth(&t), "2024-03");
    EXPECT_EQ(formatDateTime(&t), "2024-03-07 09:05:03");
}

}  // namespace
