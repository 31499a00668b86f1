// Opening of the receipt database: creation, clean-up, seeding and conversion
// of old files, and what the opening reports when a step fails.
#include "DbTestSupport.h"

#include "foundation/CodePage.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dbtest;
using ::testing::HasSubstr;

namespace {

// The order matters: new_file compares it as it stands with the columns of a freshly made file.
// Converted files are compared through lowered(), because columns added later sit at the end
// there.
const std::vector<std::string> kReceiptColumns = {
    "id",    "chduId", "summaryId", "date",  "number", "uniqueNumber", "uid",   "okp",  "transactionId", "amount",
    "type",  "isParagon", "errCode", "bva",  "rva",    "tfa",          "tbb",   "tbr",  "vatb",          "vatr",
    "rnd",   "rndNeg", "vat3",      "va3",   "tb3",    "vat1o",        "va1o",  "tb1o", "vat2o",         "va2o",
    "tb2o",  "vat3o",  "va3o",      "tb3o",  "voNeg",  "vo",           "tip",   "dateReg", "mailAddr"};
// Compared through lowered() in both places, so the order written here is not checked.
const std::vector<std::string> kItemColumns = {"id",  "receiptId", "negativeTypeId", "specialRegId", "name", "amount",
                                               "quantity", "vat", "mj", "escSeq", "repair"};

// Column names as SQLite matches them (letter case ignored).
std::vector<std::string> lowered(std::vector<std::string> names) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (auto& n : names)
        std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Sorting makes the comparison independent of column order, yet duplicates stay in the list: a
    // column added twice under different letter case still fails the equality.
    std::sort(names.begin(), names.end());
    return names;
}

// Each entry is "id|name", the form in which rows() joins the columns of a row. The bytes are
// CP1250, as stored in the file. "Z\xBE" and "ava" are separate literals because a hex escape
// takes in every hex digit that follows, and the "a" would become part of it.
const std::vector<std::string> kNegativeTypeSeedCp1250 = {
    "1|Vr\xE1tenie tovaru", "2|Z\xBE" "ava", "3|Odpo\xE8\xEDtan\xE1 z\xE1loha", "4|V\xFDmenn\xFD poukaz",
    "5|Vratn\xE9 obaly",    "6|Round",       "7|Oprava predaja"};
const std::vector<std::string> kSpecialRegSeed = {"1|OOD", "2|PDP", "3|CK", "4|PT", "5|UD", "6|ZP", "7|RND", "8|TIP"};

// One file to open and the state expected afterwards. The rows of kFixtureCases are filled by
// position, so a new field has to go in at the same place in every row.
struct FixtureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold
    // letters, digits and underscores.
    const char* label;
    const char* sqlFile;      // null: no file before the opening
    bool schemaFirst;         // the current schema script runs before the fixture SQL
    // 2 for files up to the current layout. A file stamped 3 keeps its 3: the opening does not
    // lower a newer version, though it logs one entry for it.
    int version;              // user_version after the opening
    int logEntries;           // entries with code -1019
    // Runs last, on a separate connection, for what is particular to the case; may be empty.
    std::function<void(RawDb&)> check;
};

// GoogleTest finds this by argument-dependent lookup and shows the label in its output. Without it
// the parameter would be printed as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.label; }

class OpeningFixtures : public DbTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(OpeningFixtures, OpensToExpectedState) {
    const FixtureCase& c = GetParam();
    // With a null sqlFile nothing is built, so the constructor below has to create the database
    // itself.
    if (c.sqlFile) {
        std::string sql = c.schemaFirst ? std::string(receiptSchemaScript()) : std::string();
        buildDatabase(dbPath(), sql + fixtureSql(c.sqlFile));
    }
    {
        // The constructor does the creation, conversion and clean-up. The block closes this
        // connection before RawDb looks at the result, so the checks see what reached the file.
        ReceiptDatabase db(dbPath());
        EXPECT_TRUE(db.isConnected());
    }
    RawDb raw(dbPath());
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    // user_version is stored in the database header, so a second connection reads the stamp the
    // opening left.
    EXPECT_EQ(raw.count("PRAGMA user_version"), c.version);
    // WAL mode is recorded in the file, so a connection that did not ask for it reports it too.
    EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
    // Every column of the current layout is there, each once.
    std::vector<std::string> receipt = lowered(raw.columns("Receipt"));
    std::vector<std::string> item = lowered(raw.columns("Item"));
    EXPECT_EQ(receipt, lowered(kReceiptColumns));
    EXPECT_EQ(item, lowered(kItemColumns));
    // Index names are unique within a schema, so a count of 1 means present and 0 means the
    // opening did not make it. This covers converted files as well as new ones.
    for (const char* index : {"idx_receipt", "idx_receipt_summaryId", "idx_receipt_uniqueNumber", "idx_tender_receiptId",
                              "idx_receipt_date", "idx_receipt_transactionId"})
        EXPECT_EQ(raw.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='") + index +
                            "'"),
                  1)
            << index;
    // None of these files may lead to a message for the user, not even future_version, whose
    // trouble goes to the log alone.
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_FALSE(ui.blocking);
    auto entries = log.entries();
    // Besides the failures, only the clean-up's count of removed receipts.
    std::erase_if(entries, [](const auto& e) { return e.code == 0 && e.text.find("clean-up removed") != std::string::npos; });
    // Checked after the clean-up lines are taken out, so cleanup_rows can expect 0 although its
    // opening logs how many receipts it removed.
    EXPECT_EQ(static_cast<int>(entries.size()), c.logEntries);
    for (const auto& e : entries) EXPECT_EQ(e.code, -1019);
    if (c.check) c.check(raw);
}

// Each case goes through the common checks of OpensToExpectedState first; the lambdas add what
// differs. The file versions run from none at all through 0, 1 and 2 to a later one, so each
// starting point of the conversion is covered.
const FixtureCase kFixtureCases[] = {
    {"new_file", nullptr, false, 2, 0,
     [](RawDb& raw) {
         EXPECT_EQ(raw.rows("SELECT id,name FROM NegativeType ORDER BY id"), kNegativeTypeSeedCp1250);
         EXPECT_EQ(raw.rows("SELECT id,name FROM SpecialReg ORDER BY id"), kSpecialRegSeed);
         EXPECT_EQ(raw.columns("Receipt"), kReceiptColumns);  // the order of a new file
     }},
    {"version0", "v0.sql", false, 2, 0,
     [](RawDb& raw) {
         // Older columns first, added ones at the end.
         EXPECT_EQ(raw.columns("Receipt")[6], "isParagon");
         // transactionId directly after isParagon shows that the old table was extended in place
         // by added columns and not rebuilt in the order of kReceiptColumns.
         EXPECT_EQ(raw.columns("Receipt")[7], "transactionId");
         // VAT columns filled from the items of the bill of type "b" only.
         EXPECT_EQ(raw.rows("SELECT vatb,vatr,tbb,bva,tbr,rva,tfa,errCode,uniqueNumber FROM Receipt ORDER BY id"),
                   (std::vector<std::string>{"20.0|10.0|10.0|2.0|10.0|1.0|5.0|1|", "0.0|0.0|0.0|0.0|0.0|0.0|0.0|1|"}));
         // The lookup rows the program relies on are completed; names already there stay.
         EXPECT_EQ(raw.rows("SELECT id,name FROM SpecialReg WHERE id>=7 ORDER BY id"),
                   (std::vector<std::string>{"7|RND", "8|TIP"}));
         EXPECT_EQ(raw.rows("SELECT id,name FROM NegativeType WHERE id>=6 ORDER BY id"),
                   (std::vector<std::string>{"6|Round", "7|Oprava predaja"}));
         EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Item"), 4);
     }},
    {"version1", "v1.sql", false, 2, 0,
     [](RawDb& raw) {
         // The data fill of the first conversion does not run again.
         EXPECT_EQ(raw.scalar("SELECT dateReg FROM Receipt WHERE id=1"), "<null>");
         // Seeding goes by id: id 6 is taken, so its differing name is kept, while the absent id 7
         // is added.
         EXPECT_EQ(raw.rows("SELECT id,name FROM NegativeType WHERE id>=6 ORDER BY id"),
                   (std::vector<std::string>{"6|other six", "7|Oprava predaja"}));
         EXPECT_EQ(raw.rows("SELECT id,name FROM SpecialReg WHERE id>=7 ORDER BY id"),
                   (std::vector<std::string>{"7|RND", "8|TIP"}));
         EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt"), 1);
     }},
    {"version2_missing_column", "v2_missing_tip.sql", false, 2, 0,
     [](RawDb& raw) { EXPECT_EQ(raw.columns("Receipt").back(), "tip"); }},
    {"future_version", "future.sql", false, 3, 1,
     [](RawDb& raw) { EXPECT_EQ(raw.count("SELECT COUNT(*) FROM SpecialReg"), 9); }},
    {"empty_special_reg_with_old_columns", "empty_specialreg.sql", false, 2, 0,
     [](RawDb& raw) {
         // Both lookup tables must end with exactly the rows of a new file, although this file
         // started from an old layout.
         EXPECT_EQ(raw.rows("SELECT id,name FROM NegativeType ORDER BY id"), kNegativeTypeSeedCp1250);
         EXPECT_EQ(raw.rows("SELECT id,name FROM SpecialReg ORDER BY id"), kSpecialRegSeed);
         // Here the filled values are rounded to two decimals: 20 percent of 2.92 is 0.584, stored
         // as 0.58.
         EXPECT_EQ(raw.rows("SELECT vatb,tbb,bva FROM Receipt"), (std::vector<std::string>{"20.0|2.92|0.58"}));
     }},
    {"case_mismatched_column", "case_mismatch.sql", false, 2, 0,
     [](RawDb& raw) {
         auto cols = raw.columns("Receipt");
         // std::count compares letter case, so this says the file's own spelling "UID" was kept.
         // That no "uid" was added beside it follows from the lowered() comparison in the test
         // body, where it would show up as a duplicate.
         EXPECT_EQ(std::count(cols.begin(), cols.end(), "UID"), 1);
     }},
    {"cleanup_rows", "cleanup_rows.sql", true, 2, 0,
     [](RawDb& raw) {
         // The fixture holds 3 receipts, 4 payments and 4 items. One receipt goes and two stay.
         EXPECT_EQ(raw.rows("SELECT id FROM Receipt ORDER BY id"), (std::vector<std::string>{"6", "7"}));
         // There is no DISTINCT, so exactly one payment for each remaining receipt is expected,
         // and none that points to a removed one.
         EXPECT_EQ(raw.rows("SELECT receiptId FROM Tender ORDER BY receiptId"), (std::vector<std::string>{"6", "7"}));
         EXPECT_EQ(raw.rows("SELECT receiptId FROM Item ORDER BY receiptId"), (std::vector<std::string>{"6", "7"}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, OpeningFixtures, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& info) { return std::string(info.param.label); });

class Opening : public DbTest {};

TEST_F(Opening, FileThatIsNoDatabaseIsLoggedOnceAndLeftAlone) {
    std::string junk;
    // 28 characters repeated 200 times give 5600 bytes, well over SQLite's 100-byte header, so
    // there is a complete header for it to reject.
    for (int i = 0; i < 200; ++i) junk += "This is no database at all. ";
    testsupport::writeFile(dbPath(), junk);
    ReceiptDatabase db(dbPath());
    EXPECT_FALSE(db.isConnected());
    auto entries = log.entries();
    // An ASSERT, because the lines below index entries[0]. The log is read before the operations
    // at the end of the test, so the single entry comes from the opening.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, -1019);
    // 26 is SQLITE_NOTADB, SQLite's result code for a file whose header is not that of a database.
    EXPECT_THAT(entries[0].text, HasSubstr("Database can't be initialized: \nResult: 26\t"));
    EXPECT_THAT(entries[0].text, HasSubstr("file is not a database"));
    EXPECT_TRUE(ui.messages().empty());
    // The refused file must stay byte for byte as it was: it is neither overwritten nor replaced
    // by a new database.
    EXPECT_EQ(testsupport::readFile(dbPath()), junk);
    // Every operation reports the missing connection instead of touching it.
    EXPECT_THROW(db.hasOpenReceipts(), SQLite3Error);
    EXPECT_THROW(db.updateRegistration("1", "2"), SQLite3Error);
    // The insert is expected to report the missing connection as an FmException, where the two
    // calls above throw SQLite3Error.
    EXPECT_THROW(db.insertReceipt(nullptr, true, sampleRecord("2501010001"), 23, 10, 0, 0, 0, 0, ""), FmException);
}

// A file that could not be made (no room, no folder) is opened at the next use once
// the cause is gone: the sales reach it without a restart.
TEST_F(Opening, AFileThatCouldNotBeOpenedIsOpenedAtTheNextUse) {
    // The folder is deliberately not created yet. SQLite makes a missing file but not a missing
    // folder, so the first opening has to fail.
    const auto folder = std::filesystem::path(dbPath()).parent_path() / "later";
    const std::string path = (folder / "sales.db").string();
    ReceiptDatabase db(path);
    EXPECT_FALSE(db.isConnected());
    // This use tries while the cause is still there and must throw. It must also leave the object
    // able to try again.
    EXPECT_THROW(db.hasOpenReceipts(), SQLite3Error);
    std::filesystem::create_directories(folder);
    // No reopening is asked for: the operation itself opens the file. That is why isConnected() is
    // checked after it and not before.
    EXPECT_FALSE(db.hasOpenReceipts());
    EXPECT_TRUE(db.isConnected());
    db.insertReceipt(nullptr, true, sampleRecord("2501010001"), 23, 10, 0, 0, 0, 0, "");
    EXPECT_TRUE(db.hasReceipt("2501010001", ""));
}

TEST_F(Opening, ConnectionSettings) {
    ReceiptDatabase db(dbPath());
    // synchronous, foreign_keys and busy_timeout belong to a connection and not to the file, so
    // they have to be read on the database's own connection; a RawDb would show its own values.
    db.withConnection([](SQLite3Database& c) {
        EXPECT_EQ(c.query("PRAGMA journal_mode").getText("journal_mode"), "wal");
        EXPECT_EQ(c.query("PRAGMA synchronous").getInt("synchronous"), 2);  // FULL
        // With enforcement off SQLite neither cascades nor refuses a DELETE, so payments and items
        // of a removed receipt must be deleted by statements of their own.
        EXPECT_EQ(c.query("PRAGMA foreign_keys").getInt("foreign_keys"), 0);
        // SQLite names the result column "timeout", not "busy_timeout". The value is in
        // milliseconds, so a locked database is waited for up to 10 seconds.
        EXPECT_EQ(c.query("PRAGMA busy_timeout").getInt("timeout"), 10000);
    });
}

TEST_F(Opening, JournalThatIsNotWalIsLogged) {
    // SQLite answers a request for WAL with the mode actually in force, here "memory". The opening
    // has to read that answer, since the request itself raises no error.
    ReceiptDatabase db(":memory:");  // an in-memory database keeps its journal in memory
    EXPECT_TRUE(db.isConnected());
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "WAL journal is not active (journal_mode memory)");
    // The missing WAL journal is logged but does not stop the database from being used.
    EXPECT_FALSE(db.hasOpenReceipts());
}

TEST_F(Opening, ReopeningCurrentFileChangesNothing) {
    { ReceiptDatabase db(dbPath()); }
    RawDb raw(dbPath());
    // The number starts with 25, not 20, so the clean-up of the second opening has no reason to
    // take this receipt.
    raw.exec("INSERT INTO Receipt(uniqueNumber) VALUES('2501010001')");
    // The joined CREATE statements serve as a snapshot of the layout: an added column, table or
    // index would change the text.
    std::string before = raw.scalar("SELECT group_concat(sql) FROM sqlite_master");
    { ReceiptDatabase db(dbPath()); }
    EXPECT_EQ(raw.scalar("SELECT group_concat(sql) FROM sqlite_master"), before);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt"), 1);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_TRUE(log.entries().empty());
}

// ---- failing steps, injected through SQLite's authorizer ------------------------------------

struct Deny {
    // One of SQLite's authorizer action codes, such as SQLITE_UPDATE. It decides what the two
    // arguments below stand for.
    int action;
    std::string arg1;
    std::string arg2;  // empty: any
};

// SQLite calls this while it compiles a statement. SQLITE_DENY makes the compilation fail with
// "not authorized", so the chosen step fails without any damage to the file. The user pointer is
// the rule list, which has to outlive the connection. Either argument may be null and is tested
// before it is compared.
int denyAuthorizer(void* user, int action, const char* a1, const char* a2, const char*, const char*) {
    auto* rules = static_cast<std::vector<Deny>*>(user);
    for (const Deny& d : *rules)
        if (d.action == action && a1 && d.arg1 == a1 && (d.arg2.empty() || (a2 && d.arg2 == a2))) return SQLITE_DENY;
    return SQLITE_OK;
}

// One step made to fail during a conversion, and what must be left in the file and shown to the
// user.
struct FailureCase {
    const char* label;
    // Must not be null, unlike in FixtureCase: each case converts an existing file.
    const char* sqlFile;
    std::vector<Deny> deny;
    int versionAfter;               // user_version after the failing opening
    const char* warningUtf8;        // start of the one warning shown (UTF-8), null for none
    // Looks at the file between the failing opening and the one that completes it; may be null.
    std::function<void(RawDb&)> check;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class OpeningFailures : public DbTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpeningFailures, GroupIsAtomicAndRetriedAtNextOpening) {
    const FailureCase& c = GetParam();
    buildDatabase(dbPath(), fixtureSql(c.sqlFile));
    // A copy that is not const, since the authorizer takes a plain void pointer. It is declared
    // outside the block so that it is still alive when the connection closes.
    std::vector<Deny> rules = c.deny;
    {
        ReceiptDatabase::Options o;
        // The authorizer is set on this one connection, before the conversion starts. The later
        // opening is made without these options and so meets no denial.
        o.afterOpen = [&rules](sqlite3* h) { sqlite3_set_authorizer(h, denyAuthorizer, &rules); };
        ReceiptDatabase db(dbPath(), o);
        // A failed conversion step does not close the database; the program goes on with the
        // layout it has.
        EXPECT_TRUE(db.isConnected());
    }
    {
        RawDb raw(dbPath());
        // The stamp must match the last group that was completed: 0 if the first group failed, 1
        // if the second did. The next opening picks up from there.
        EXPECT_EQ(raw.count("PRAGMA user_version"), c.versionAfter);
        if (c.check) c.check(raw);
    }
    auto shown = ui.messages();
    if (c.warningUtf8) {
        ASSERT_EQ(shown.size(), 1u);
        // rfind with position 0 tests whether the text starts with the prefix. The expected text
        // is written in UTF-8 here and converted, because the message is shown in CP1250.
        EXPECT_EQ(shown[0].rfind(utf8ToCp1250(c.warningUtf8), 0), 0u) << shown[0];
        EXPECT_THAT(shown[0], HasSubstr("\r\nnot authorized"));
    } else {
        EXPECT_TRUE(shown.empty());
    }
    EXPECT_FALSE(ui.blocking);
    // A failed step is reported by the warning and not by the log. The denied clean-up shows
    // neither.
    EXPECT_TRUE(log.entries().empty());

    // The next opening without the fault completes the layout.
    { ReceiptDatabase db(dbPath()); }
    RawDb raw(dbPath());
    // From either stamp one opening is enough: a file still at 0 goes through both conversions in
    // a row.
    EXPECT_EQ(raw.count("PRAGMA user_version"), 2);
    EXPECT_EQ(lowered(raw.columns("Receipt")), lowered(kReceiptColumns));
    EXPECT_EQ(lowered(raw.columns("Item")), lowered(kItemColumns));
}

// The cases fail a group at different points: at an added column, at a data statement, and at the
// version stamp that ends it. A stamp rule names its value, so denying "1" does not deny "2". The
// last case fails the clean-up instead, and there the conversion must still reach version 2.
const FailureCase kFailureCases[] = {
    {"column_addition", "v0.sql", {{SQLITE_ALTER_TABLE, "main", "Item"}}, 0,
     "Chyba pri pridávaní stĺpca name do tabuľky Item\r\n",
     [](RawDb& raw) {
         // The two Receipt columns added before the failure went back with it.
         auto cols = raw.columns("Receipt");
         EXPECT_EQ(std::count(cols.begin(), cols.end(), "transactionId"), 0);
     }},
    {"data_statement", "v0.sql", {{SQLITE_UPDATE, "Receipt", "vatr"}}, 0,
     "Chyba pri konverzie DTB Receipt(UPDATE) verzia 0 >> verzia 1\r\n",
     [](RawDb& raw) {
         // The denied statement only fills data, yet the columns of the same group must be gone
         // too: layout and data are committed together or not at all.
         auto cols = raw.columns("Receipt");
         EXPECT_EQ(std::count(cols.begin(), cols.end(), "dateReg"), 0);
     }},
    {"version1_stamp", "v0.sql", {{SQLITE_PRAGMA, "user_version", "1"}}, 0,
     "Chyba pri konverzie DTB Receipt(UPDATE) verzia 0 >> verzia 1\r\n", nullptr},
    {"version2_column", "v1.sql", {{SQLITE_ALTER_TABLE, "main", "Item"}}, 1,
     "Chyba pri pridávaní stĺpca repair do tabuľky Item\r\n",
     [](RawDb& raw) {
         // tip belongs to the same group as the denied repair column, so it must not be there
         // without it.
         auto cols = raw.columns("Receipt");
         EXPECT_EQ(std::count(cols.begin(), cols.end(), "tip"), 0);
     }},
    {"version2_stamp", "v1.sql", {{SQLITE_PRAGMA, "user_version", "2"}}, 1,
     "Chyba pri konverzie DTB Receipt(ALTER) verzia 1 >> verzia 2\r\n", nullptr},
    {"cleanup_does_not_skip_conversion", "v1.sql", {{SQLITE_DELETE, "Tender", ""}}, 2, nullptr,
     [](RawDb& raw) { EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt"), 1); }},
};

INSTANTIATE_TEST_SUITE_P(Faults, OpeningFailures, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The opening says how many open receipts its clean-up took away; an opening that
// removes none says nothing.
TEST_F(Opening, CleanupLogsHowManyOpenReceiptsItRemoved) {
    // cleanup_rows.sql brings one receipt that the clean-up takes. Receipt 8 added here, with
    // summaryId 0 and a number starting with 20, is the second, which gives the 2 in the expected
    // text.
    buildDatabase(dbPath(), std::string(receiptSchemaScript()) + fixtureSql("cleanup_rows.sql") +
                                "INSERT INTO Receipt(id,summaryId,uniqueNumber) VALUES(8,0,'2001010003');"
                                "INSERT INTO Tender VALUES(8,1,1);");
    { ReceiptDatabase db(dbPath()); }
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, 0);
    EXPECT_EQ(entries[0].text,
              "Receipt database clean-up removed 2 open receipt(s) numbered 20... with their payments and items");
    { ReceiptDatabase db(dbPath()); }
    // Still the one entry of the first opening: the second finds nothing to remove and adds no
    // line.
    EXPECT_EQ(log.entries().size(), 1u);
}

TEST_F(Opening, CleanupFailureRollsBackEveryRemoval) {
    buildDatabase(dbPath(), std::string(receiptSchemaScript()) + fixtureSql("cleanup_rows.sql"));
    // With the last statement denied, the payments and items are already deleted when the failure
    // comes, so the counts below show a real rollback. Without it 2 payments and 2 items would be
    // left instead of 4 and 4.
    std::vector<Deny> rules = {{SQLITE_DELETE, "Receipt", ""}};  // the last DELETE of the batch
    ReceiptDatabase::Options o;
    o.afterOpen = [&rules](sqlite3* h) { sqlite3_set_authorizer(h, denyAuthorizer, &rules); };
    { ReceiptDatabase db(dbPath(), o); }
    RawDb raw(dbPath());
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt"), 3);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Tender"), 4);
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Item"), 4);
    // The number of removed receipts must not be logged when the removal was undone.
    EXPECT_TRUE(log.entries().empty());
}

TEST(Classifiers, ByCodeCharacter) {
    struct C {
        const char* code;
        // Expected id in SpecialReg, see kSpecialRegSeed.
        int special;
        // Expected id in NegativeType, see kNegativeTypeSeedCp1250; 0 when the code is of no
        // negative type.
        int negative;
    };
    // The fourth character gives the special id: N 1, P 2, K 3, T 4, U 5, Z 6, C 7. The start
    // gives the negative id: 4A 1, 4B 2, 5C 3, 5D 4, 8 gives 5 and 6 gives 6. So "6ANC" is 7 and
    // 6. Codes too short to have a fourth character, "" and "4A", fall back to special id 1.
    const C cases[] = {
        {"1NNN", 1, 0}, {"3NNC", 7, 0}, {"6ANC", 7, 6}, {"4AON", 1, 1}, {"4BNN", 1, 2}, {"5CNN", 1, 3},
        {"5DNN", 1, 4}, {"8ANN", 1, 5}, {"8ZZC", 7, 5}, {"1ENP", 2, 0}, {"1NNK", 3, 0}, {"1NNT", 4, 0},
        {"1NNU", 5, 0}, {"1NNZ", 6, 0}, {"", 1, 0},     {"4A", 1, 1},
    };
    for (const C& c : cases) {
        EXPECT_EQ(specialRegIdOf(c.code), c.special) << c.code;
        EXPECT_EQ(negativeTypeIdOf(c.code), c.negative) << c.code;
    }
}

TEST(SalesPath, CreatesTheFolder) {
    testsupport::TempDir dir;
    auto p = salesDatabasePath(dir.path());
    EXPECT_EQ(p, dir.path() / "Sales" / "sales.db");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Sales"));
    // A plain file stands where the data folder should be, so no "Sales" folder can be made below
    // it.
    testsupport::writeFile(dir.path() / "file", "x");
    try {
        salesDatabasePath(dir.path() / "file");
        FAIL();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1104);
        EXPECT_STREQ(e.what(), "No access granted for db file");
    }
}

TEST(SalesPath, AnEarlierVersionsOpenFolderAndDatabaseAreNarrowedBeforeTheOpening) {
    // Left by an earlier version: a folder and a database others may read. SQLite
    // gives the -wal and -shm it makes the database's mode.
    testsupport::TempDir dir;
    const auto sales = dir.path() / "Sales";
    std::filesystem::create_directory(sales);
    ::chmod(sales.c_str(), 0755);
    {
        // Creates the database and closes it at once. Closing the last connection normally removes
        // -wal and -shm, so the ones checked below are made by the later opening.
        ReceiptDatabase first((sales / "sales.db").string());
    }
    ::chmod((sales / "sales.db").c_str(), 0644);
    // This call has to narrow the modes before SQLite opens the file, since -wal and -shm take
    // over the mode the database has at that moment.
    const auto path = salesDatabasePath(dir.path());
    ReceiptDatabase db(path.string());  // its opening writes: the -wal and -shm are made
    ASSERT_TRUE(db.isConnected());
    auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        // A file that cannot be examined counts as 0777, so a missing one fails the comparison
        // instead of passing unnoticed.
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0777u;
    };
    EXPECT_EQ(modeOf(sales), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // Checked while db is still open, because the -wal file may go away when the last connection
    // closes.
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
    EXPECT_EQ(modeOf(path.string() + "-wal"), 0600u);
    EXPECT_EQ(modeOf(path.string() + "-shm"), 0600u);
}

TEST_F(DbTest, AFolderOrDatabaseFileThatIsNotThisUsersOwnIsNotOpened) {
    // Left by another account while the data folder was open to its group: SQLite
    // would keep the sales in its folder, or use its -wal or -shm (through which it
    // reads and changes the sales). A folder gives no path; a file keeps the database
    // closed, as a database error (-1019), so that the printer is connected all the same.
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        // Prepares what the other account left. sales does not exist yet when this is called, so
        // each row makes it itself, as a folder or as a link; theirs is an existing file outside
        // the data folder.
        std::function<void(const fs::path& sales, const fs::path& theirs)> leave;
        const char* entry;  // under the data folder
        const char* told;
        // Giving a file to another user takes root rights; without them the row is passed over.
        bool needsRoot;
    };
    const Row rows[] = {
        {"Sales a link to their folder",
         [](const fs::path& sales, const fs::path& theirs) { fs::create_directory_symlink(theirs.parent_path() / "dir", sales); },
         "Sales", " is a link", false},
        {"sales.db a link",
         [](const fs::path& sales, const fs::path& theirs) {
             fs::create_directory(sales);
             fs::create_symlink(theirs, sales / "sales.db");
         },
         "Sales/sales.db", " is a link", false},
        {"-wal a second name of their file",
         [](const fs::path& sales, const fs::path& theirs) {
             fs::create_directory(sales);
             // A hard link is no symbolic link and shows no foreign owner here; what gives it away
             // is the link count of 2.
             fs::create_hard_link(theirs, sales / "sales.db-wal");
         },
         "Sales/sales.db-wal", " has 2 links (another name for the same file)", false},
        {"-shm of another user",
         [](const fs::path& sales, const fs::path&) {
             fs::create_directory(sales);
             testsupport::writeFile(sales / "sales.db-shm", "");
             (void)::chown((sales / "sales.db-shm").c_str(), 65534, 65534);
         },
         "Sales/sales.db-shm", " belongs to another user (uid 65534)", true},
        {"-journal of another user",
         [](const fs::path& sales, const fs::path&) {
             fs::create_directory(sales);
             testsupport::writeFile(sales / "sales.db-journal", "");
             (void)::chown((sales / "sales.db-journal").c_str(), 65534, 65534);
         },
         "Sales/sales.db-journal", " belongs to another user (uid 65534)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        testsupport::TempDir root;
        // The log gathers entries over all rows, so the first entry of this row is found at the
        // size the log had before.
        const size_t logged = log.entries().size();
        const fs::path theirs = root.path() / "theirs";
        fs::create_directory(root.path() / "dir");
        testsupport::writeFile(theirs, "theirs");
        const fs::path data = root.path() / "data";
        fs::create_directory(data);
        row.leave(data / "Sales", theirs);
        const std::string told = "The sales database is not opened: " + (data / row.entry).string() + row.told;
        // A bad folder is refused by salesDatabasePath with an exception. For a bad file the path
        // is still given, and it is ReceiptDatabase that stays closed and logs the reason.
        if (std::string_view(row.entry) == "Sales") {
            try {
                salesDatabasePath(data);
                // ADD_FAILURE and not FAIL, which would return from the test and leave the
                // remaining rows untried.
                ADD_FAILURE() << "a path given";
            } catch (const FmException& e) {
                EXPECT_EQ(e.code(), -1104);
                EXPECT_EQ(std::string(e.what()), told);
            }
        } else {
            ReceiptDatabase db(salesDatabasePath(data).string());
            EXPECT_FALSE(db.isConnected());
            const auto entries = log.entries();
            ASSERT_GT(entries.size(), logged);
            EXPECT_EQ(entries[logged].code, -1019);
            EXPECT_EQ(entries[logged].text, told);
        }
        // Opened by its name all the same, the database stays closed.
        {
            // The path is put together by hand, past salesDatabasePath, so the refusal must come
            // from ReceiptDatabase itself.
            ReceiptDatabase db((data / "Sales" / "sales.db").string());
            EXPECT_FALSE(db.isConnected());
        }
        // Neither the other account's file nor its folder may have been written to through the
        // links.
        EXPECT_EQ(testsupport::readFile(theirs), "theirs");
        EXPECT_TRUE(fs::is_empty(root.path() / "dir"));
    }
}

TEST_F(DbTest, ADatabaseBegunAnewKeepsItsSalesAndAnOldDescriptorReachesNoLaterOne) {
    // Opened by another account while the file was open to it: the descriptor it holds
    // must reach nothing the program writes after the start began the file anew.
    {
        ReceiptDatabase db(dbPath());
        db.insertReceipt(nullptr, true, sampleRecord("2501010001"), 23, 10, 0, 0, 0, 0, "");
    }
    ::chmod(dbPath().c_str(), 0644);
    // The descriptor stays bound to the file it opened, whatever the name refers to later or
    // whatever its mode becomes.
    const int held = ::open(dbPath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An empty result means success. Afterwards the name must refer to a different file with the
    // same content, which the checks below establish from both sides.
    EXPECT_EQ(renewDatabaseFile(dbPath()), "");
    struct stat st {};
    ASSERT_EQ(::stat(dbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        ReceiptDatabase db(dbPath());
        ASSERT_TRUE(db.isConnected());
        EXPECT_TRUE(db.hasReceipt("2501010001", ""));
        db.insertReceipt(nullptr, true, sampleRecord("2501019999"), 23, 10, 0, 0, 0, 0, "");
    }
    std::string reached;
    char buffer[65536];
    ssize_t n = 0;
    // pread takes its own offset, so the loop reads the held file from the start to its end in
    // pieces of up to 64 KiB.
    for (off_t at = 0; (n = ::pread(held, buffer, sizeof buffer, at)) > 0; at += n) reached.append(buffer, static_cast<size_t>(n));
    ::close(held);
    // The earlier sale must be found: it proves that the descriptor was really read, without which
    // the absence of the later number would say nothing.
    EXPECT_NE(reached.find("2501010001"), std::string::npos);
    EXPECT_EQ(reached.find("2501019999"), std::string::npos);
    RawDb raw(dbPath());
    EXPECT_EQ(raw.count("SELECT COUNT(*) FROM Receipt"), 2);
    // A file that does not exist is no error, and the call must not create one.
    EXPECT_EQ(renewDatabaseFile((dir / "missing.db").string()), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

}  // namespace
