#include "db/ReceiptDatabase.h"

#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/FileReplace.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "foundation/TimeUtil.h"
#include "foundation/UserInterface.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSchemaScript =
    "CREATE TABLE IF NOT EXISTS DailySummary(id INTEGER PRIMARY KEY NOT NULL,"
    "date DATE NOT NULL DEFAULT (datetime('now','localtime')));"
    "CREATE TABLE IF NOT EXISTS Receipt(id INTEGER PRIMARY KEY NOT NULL,chduId TEXT DEFAULT NULL,"
    "summaryId INTEGER NOT NULL DEFAULT 0,date DATE NOT NULL DEFAULT (datetime('now','localtime')),number INT,"
    "uniqueNumber TEXT,uid TEXT DEFAULT NULL,okp TEXT DEFAULT NULL,transactionId TEXT DEFAULT NULL,"
    "amount REAL NOT NULL DEFAULT 0,type CHAR,isParagon BOOL,errCode INT DEFAULT -999,"
    "bva REAL NOT NULL DEFAULT 0,rva REAL NOT NULL DEFAULT 0,tfa REAL NOT NULL DEFAULT 0,"
    "tbb REAL NOT NULL DEFAULT 0,tbr REAL NOT NULL DEFAULT 0,vatb REAL NOT NULL DEFAULT 0,"
    "vatr REAL NOT NULL DEFAULT 0,rnd REAL NOT NULL DEFAULT 0,rndNeg REAL NOT NULL DEFAULT 0,"
    "vat3 REAL NOT NULL DEFAULT 0,va3 REAL NOT NULL DEFAULT 0,tb3 REAL NOT NULL DEFAULT 0,"
    "vat1o REAL NOT NULL DEFAULT 0,va1o REAL NOT NULL DEFAULT 0,tb1o REAL NOT NULL DEFAULT 0,"
    "vat2o REAL NOT NULL DEFAULT 0,va2o REAL NOT NULL DEFAULT 0,tb2o REAL NOT NULL DEFAULT 0,"
    "vat3o REAL NOT NULL DEFAULT 0,va3o REAL NOT NULL DEFAULT 0,tb3o REAL NOT NULL DEFAULT 0,"
    "voNeg REAL NOT NULL DEFAULT 0,vo REAL NOT NULL DEFAULT 0,tip REAL NOT NULL DEFAULT 0,"
    "dateReg DATE DEFAULT NULL,mailAddr TEXT,FOREIGN KEY(summaryId) REFERENCES DailySummary(id));"
    "CREATE TABLE IF NOT EXISTS Tender(receiptId INT NOT NULL,tag BYTE NOT NULL,value REAL NOT NULL,"
    "FOREIGN KEY(receiptId) REFERENCES Receipt(id));"
    "CREATE TABLE IF NOT EXISTS SpecialReg(id INTEGER PRIMARY KEY NOT NULL,name TEXT NOT NULL DEFAULT 'EMPTY',"
    "UNIQUE(id,name));"
    "CREATE TABLE IF NOT EXISTS NegativeType(id INTEGER PRIMARY KEY NOT NULL,name TEXT NOT NULL DEFAULT 'EMPTY',"
    "UNIQUE(id,name));"
    "CREATE TABLE IF NOT EXISTS Item(id INTEGER PRIMARY KEY NOT NULL,receiptId INTEGER NOT NULL DEFAULT 0,"
    "negativeTypeId INT,specialRegId INT,name TEXT,amount REAL NOT NULL,quantity REAL,vat SHORT NOT NULL,"
    "mj TEXT,escSeq CHAR(4),repair INTEGER NOT NULL DEFAULT 0,FOREIGN KEY(receiptId) REFERENCES Receipt(id),"
    "FOREIGN KEY(negativeTypeId) REFERENCES NegativeType(id),FOREIGN KEY(specialRegId) REFERENCES SpecialReg(id));"
    "CREATE TABLE IF NOT EXISTS MonthNumbers(month TEXT PRIMARY KEY NOT NULL,last INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS MonthChduMarks(month TEXT PRIMARY KEY NOT NULL,seen TEXT NOT NULL DEFAULT '',"
    "next TEXT NOT NULL DEFAULT '');";

// Removes payments and items of no receipt, and receipts outside a daily close
// whose number begins with "20", all together or not at all. The payments and
// items of those receipts are found through the receipt ids (an index lookup),
// not by testing every payment and item row.
constexpr const char* kCleanupScript =
    "BEGIN IMMEDIATE TRANSACTION;\r\n"
    "DELETE FROM Tender WHERE Tender.receiptId < (SELECT  MIN(Receipt.id) AS minRid FROM Receipt);\r\n"
    "DELETE FROM Item WHERE Item.receiptId < (SELECT  MIN(Receipt.id) AS minRid FROM Receipt);\r\n"
    "DELETE FROM Tender WHERE Tender.receiptId IN (SELECT Receipt.id FROM Receipt WHERE "
    "Receipt.summaryId = 0 AND Receipt.uniqueNumber like '20%');\r\n"
    "DELETE FROM Item WHERE Item.receiptId IN (SELECT Receipt.id FROM Receipt WHERE "
    "Receipt.summaryId = 0 AND Receipt.uniqueNumber like '20%');\r\n"
    "DELETE FROM Receipt WHERE Receipt.summaryId = 0  AND Receipt.uniqueNumber like '20%';\r\n"
    "COMMIT TRANSACTION;\r\n";

struct ColumnDef {
    const char* table;
    const char* column;
    const char* type;
};

constexpr ColumnDef kVersion1Columns[] = {
    {"Receipt", "transactionId", "TEXT"},
    {"Receipt", "okp", "TEXT"},
    {"Item", "name", "TEXT"},
    {"Item", "quantity", "REAL"},
    {"Item", "mj", "TEXT"},
    {"Receipt", "uid", "TEXT"},
    {"Receipt", "errCode", "INT DEFAULT 1"},
    {"Receipt", "uniqueNumber", "TEXT DEFAULT ''"},
    {"Receipt", "chduId", "TEXT DEFAULT NULL"},
    {"Receipt", "rnd", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "bva", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "rva", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "tfa", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "tbb", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "tbr", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "vatb", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "vatr", "REAL NOT NULL DEFAULT 0"},
    {"Receipt", "dateReg", "DATE DEFAULT NULL"},
    {"Receipt", "mailAddr", "TEXT DEFAULT NULL"},
};

constexpr const char* kReal0 = "REAL NOT NULL DEFAULT 0";
constexpr ColumnDef kVersion2Columns[] = {
    {"Item", "repair", "INT NOT NULL DEFAULT 0"},
    {"Receipt", "rndNeg", kReal0},
    {"Receipt", "vat3", kReal0},
    {"Receipt", "va3", kReal0},
    {"Receipt", "tb3", kReal0},
    {"Receipt", "vat1o", kReal0},
    {"Receipt", "va1o", kReal0},
    {"Receipt", "tb1o", kReal0},
    {"Receipt", "vat2o", kReal0},
    {"Receipt", "va2o", kReal0},
    {"Receipt", "tb2o", kReal0},
    {"Receipt", "vat3o", kReal0},
    {"Receipt", "va3o", kReal0},
    {"Receipt", "tb3o", kReal0},
    {"Receipt", "vo", kReal0},
    {"Receipt", "voNeg", kReal0},
    {"Receipt", "tip", kReal0},
};

constexpr const char* kVersion1Data[] = {
    "UPDATE Receipt SET dateReg = date, transactionId = uniqueNumber where tbb = 0 AND tbr = 0 AND tfa = 0 AND "
    "uid != '' AND errCode = 1",
    "UPDATE Receipt SET vatr = (SELECT vat FROM Item WHERE (escSeq like '2%' OR escSeq like '5%') AND "
    "Item.receiptId = Receipt.id GROUP BY receiptId, vat) WHERE EXISTS (SELECT receiptId, escSeq FROM Item WHERE "
    "Receipt.type = 'b' AND receiptId = Receipt.id AND (escSeq like '2%' OR escSeq like '5%'))",
    "UPDATE Receipt SET vatb = (SELECT vat FROM Item WHERE (escSeq like '1%' OR escSeq like '4%') AND "
    "Item.receiptId = Receipt.id GROUP BY receiptId, vat) WHERE EXISTS (SELECT receiptId, vat FROM Item WHERE "
    "Receipt.type = 'b' AND Item.receiptId = Receipt.id AND (escSeq like '1%' OR escSeq like '4%'))",
    "UPDATE Receipt SET (tbb, bva)=(SELECT sum(amount) - ROUND(sum(amount)*Receipt.vatb/(100+Receipt.vatb),2) , "
    "ROUND(sum(amount)*Receipt.vatb/(100+Receipt.vatb),2) FROM Item WHERE Item.vat = Receipt.vatb AND "
    "Item.receiptId = Receipt.id GROUP BY receiptId, vat) WHERE EXISTS (SELECT receiptId, vat FROM Item WHERE "
    "Receipt.type = 'b' AND receiptId = Receipt.id AND Receipt.tbb = 0 AND Item.vat = Receipt.vatb  AND "
    "Item.vat != 0)",
    "UPDATE Receipt SET (tbr, rva)=(SELECT sum(amount) - ROUND(sum(amount)*Receipt.vatr/(100+Receipt.vatr),2) , "
    "ROUND(sum(amount)*Receipt.vatr/(100+Receipt.vatr),2) FROM Item WHERE Item.vat = Receipt.vatr AND "
    "Item.receiptId = Receipt.id GROUP BY receiptId, vat) WHERE EXISTS (SELECT receiptId, vat FROM Item WHERE "
    "Receipt.type = 'b' AND receiptId = Receipt.id AND Receipt.tbr = 0 AND Item.vat = Receipt.vatr AND "
    "Item.vat != 0)",
    "UPDATE Receipt SET tfa = (SELECT sum(amount) FROM Item WHERE Item.vat = 0 AND Item.receiptId = Receipt.id "
    "GROUP BY receiptId, vat) WHERE EXISTS (SELECT receiptId, vat FROM Item WHERE Receipt.type = 'b' AND "
    "receiptId = Receipt.id   AND Receipt.tfa = 0 AND Item.vat = 0 AND escSeq != '3NNC' AND escSeq != '6ANC')",
};

// Plain indexes for the open-receipt check, the registration update and the
// summaries; files with them stay readable by every older program.
struct ExtraIndex {
    ColumnDef column;  // the column it needs (type unused)
    const char* sql;
};
constexpr ExtraIndex kExtraIndexes[] = {
    {{"Receipt", "summaryId", ""}, "CREATE INDEX IF NOT EXISTS idx_receipt_summaryId ON Receipt (summaryId)"},
    {{"Receipt", "uniqueNumber", ""}, "CREATE INDEX IF NOT EXISTS idx_receipt_uniqueNumber ON Receipt (uniqueNumber)"},
    {{"Tender", "receiptId", ""}, "CREATE INDEX IF NOT EXISTS idx_tender_receiptId ON Tender (receiptId)"},
    {{"Receipt", "date", ""}, "CREATE INDEX IF NOT EXISTS idx_receipt_date ON Receipt (date)"},
    {{"Receipt", "transactionId", ""}, "CREATE INDEX IF NOT EXISTS idx_receipt_transactionId ON Receipt (transactionId)"},
};

struct SeedRow {
    int id;
    const char* utf8Name;
};

constexpr SeedRow kNegativeTypeSeed[] = {
    {1, "Vrátenie tovaru"}, {2, "Zľava"}, {3, "Odpočítaná záloha"}, {4, "Výmenný poukaz"},
    {5, "Vratné obaly"},    {6, "Round"}, {7, "Oprava predaja"},
};

constexpr SeedRow kSpecialRegSeed[] = {
    {1, "OOD"}, {2, "PDP"}, {3, "CK"}, {4, "PT"}, {5, "UD"}, {6, "ZP"}, {7, "RND"}, {8, "TIP"},
};

constexpr const char* kInsertReceipt =
    "INSERT INTO Receipt(chduId,     number,     uniqueNumber,     type,      amount,      isParagon,     uid,     "
    "okp,     errCode , date,           tfa, vatb,           bva,           tbb, vatr,           rva,           "
    "tbr, vat3,           va3,           tb3, vat1o,           va1o,           tb1o, vat2o,           va2o,           "
    "tb2o, vat3o,           va3o,           tb3o,     tip,     vo,     voNeg,      rnd,      rndNeg, dateReg,   "
    "mailAddr, transactionId) VALUES(?,        ?,                ?,        ?,           ?,              ?,       ?,  "
    "     ?,            ?,    ?,             ?,    ?,             ?,             ?,     ?,            ?,             "
    "?,    ?,             ?,             ?,     ?,              ?,              ?,     ?,              ?,            "
    "  ?,     ?,              ?,              ?,       ?,      ?,         ?,        ?,           ?,       ?,        "
    "  ?, ?)";
constexpr const char* kInsertTender = "INSERT INTO Tender(receiptId,tag,value) VALUES(?,?,?)";
constexpr const char* kInsertItem =
    "INSERT INTO Item(receiptId,escSeq,amount,vat,name,mj,quantity,repair)VALUES(?,?,?,?,?,?,?,?)";
constexpr const char* kSetNegativeType = "UPDATE Item SET negativeTypeId = ? WHERE id = ?";
constexpr const char* kSetSpecialReg = "UPDATE Item SET specialRegId = ? WHERE id = ?";

constexpr int16_t kSaleCorrectionType = 7;

void logFailure(const std::string& text) { LogLocator::get()->log(kDatabaseErrorCode, text); }

// The opening's warnings reach the operator without holding up the thread that
// opens the database (often a bill worker).
void warnUser(const std::string& text) { UiLocator::get()->asyncNotify(text); }

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A column addition that failed, with the whole text shown to the user.
class ColumnAddFailure : public SQLite3Error {
public:
    using SQLite3Error::SQLite3Error;
};

bool isPositiveClass(char c) { return c == '1' || c == '2' || c == '3' || c == 'G'; }
bool isNegativeClass(char c) { return c == '4' || c == '5' || c == '6' || c == 'H'; }

// Rounded to cents the way the stored values always were: the product by 100 in
// single precision, halves away from zero.
double roundCents(float value) {
    volatile float scaled = value * 100.0f;
    return static_cast<double>(std::round(static_cast<float>(scaled))) / 100.0;
}

char codeAt(std::string_view code, size_t i) { return i < code.size() ? code[i] : '\0'; }

}  // namespace

const char* receiptSchemaScript() noexcept { return kSchemaScript; }

int16_t specialRegIdOf(std::string_view escSeq) noexcept {
    switch (codeAt(escSeq, 3)) {
        case 'P': return 2;
        case 'K': return 3;
        case 'T': return 4;
        case 'U': return 5;
        case 'Z': return 6;
        case 'C': return 7;
        default: return 1;
    }
}

int16_t negativeTypeIdOf(std::string_view escSeq) noexcept {
    if (codeAt(escSeq, 0) == '8') return 5;
    switch (codeAt(escSeq, 1)) {
        case 'A': return codeAt(escSeq, 3) == 'C' ? 6 : 1;
        case 'B': return 2;
        case 'C': return 3;
        case 'D': return 4;
        default: return 0;
    }
}

namespace {

// The sales (with the customers' details) are the user's alone: the database is
// narrowed before SQLite opens it, since SQLite gives a new -wal and -shm the mode of
// the database; those an earlier run left are narrowed too. Not logged: the data
// folder's own narrowing is, and it already keeps others out of everything inside.
void narrowDatabaseFiles(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) narrowToOwner(path + suffix, false);
}

// Why the database or one of the files SQLite keeps beside it is not this user's own
// (foundation/OwnEntry.h); empty when none is. SQLite would use a -wal or -shm another
// account made, through which that account could read and change the sales.
std::string foreignDatabaseFile(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::string reason = foreignEntryReason(path + suffix, OwnKind::file);
        if (!reason.empty()) return reason;
    }
    return {};
}

}  // namespace

std::filesystem::path salesDatabasePath(const std::filesystem::path& programFolder) {
    std::filesystem::path folder = programFolder / "Sales";
    std::error_code ec;
    std::filesystem::create_directories(programFolder, ec);
    std::string why;
    if (!makeOwnFolder(folder.string(), &why)) {
        // A folder that is there but not this user's own is named; one that cannot be
        // made keeps the old words.
        if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
            throw FmException(-1104, "The sales database is not opened: " + why);
        throw FmException(-1104, "No access granted for db file");
    }
    narrowFolderToOwner(folder.string(), false);
    // A database file that is not this user's own is the opening's to refuse: the
    // database then stays closed (-1019), the printer and the rest of the program go on.
    // SQLite is told to follow no link (SQLITE_OPEN_NOFOLLOW), which it applies to
    // every part of the name: the folders above are named as they really are.
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    return (ec ? folder : real) / "sales.db";
}

std::string renewDatabaseFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : path + ": " + std::strerror(errno);
    const std::filesystem::path target(path);
    // Made new here (never through a link); VACUUM INTO fills an empty file.
    std::string copy;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        copy = (target.parent_path() / ("." + target.filename().string() + ".new" + std::to_string(::getpid()) + "_" +
                                        std::to_string(attempt)))
                   .string();
        fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return copy + ": " + std::strerror(errno);
    }
    if (fd < 0) return copy + ": " + std::strerror(EEXIST);
    ::close(fd);
    std::string why;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        why = path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
    } else {
        sqlite3_busy_timeout(db, 10000);
        // The -wal emptied into the database first: once the copy takes the name, an old
        // -wal must hold nothing that SQLite could lay over the copy's pages.
        int logFrames = 0;
        int copied = 0;
        sqlite3_stmt* vacuum = nullptr;
        if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &copied) != SQLITE_OK)
            why = path + " is in use by another process (" + sqlite3_errmsg(db) + ")";
        else if (sqlite3_prepare_v2(db, "VACUUM INTO ?1", -1, &vacuum, nullptr) != SQLITE_OK ||
                 sqlite3_bind_text(vacuum, 1, copy.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
                 sqlite3_step(vacuum) != SQLITE_DONE)
            why = path + " could not be copied: " + sqlite3_errmsg(db);
        sqlite3_finalize(vacuum);
    }
    sqlite3_close(db);
    std::error_code ec;
    const std::filesystem::path wal = path + "-wal";
    if (why.empty() && std::filesystem::exists(wal, ec) && std::filesystem::file_size(wal, ec) != 0)
        why = path + " is in use by another process (its -wal is not empty)";
    if (why.empty()) {
        const int written = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const bool synced = written >= 0 && ::fsync(written) == 0;
        if (written >= 0) ::close(written);
        if (!synced || ::rename(copy.c_str(), path.c_str()) != 0) why = path + ": " + std::strerror(errno);
    }
    if (!why.empty()) {
        ::unlink(copy.c_str());
        return why;
    }
    (void)syncFolder(target.parent_path().string());
    // Empty or missing: the copy holds everything; a -shm is made anew with the next opening.
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
    return {};
}

// ---- opening ------------------------------------------------------------------------

struct ReceiptDatabase::Opening {
    SQLite3Database& db;
    bool fileIsNew;
    std::vector<std::string> receiptColumns;
    std::vector<std::string> itemColumns;

    void run() {
        db.exec("CREATE INDEX IF NOT EXISTS idx_receipt ON Item (receiptId, vat, escSeq)");
        setPragmas();
        readColumns("Receipt", receiptColumns);
        readColumns("Item", itemColumns);
        cleanUp();
        SQLite3ResultSet special = db.query("SELECT * FROM SpecialReg");
        if (special.rowCount() == 0) {
            seed();
            if (!fileIsNew) convert();
        } else {
            keepSeedComplete();
            convert();
        }
        // An index whose column is still missing (a conversion failed) comes with
        // the next opening.
        for (const ExtraIndex& index : kExtraIndexes) {
            if (std::string_view(index.column.table) != "Tender" && !hasColumn(index.column)) continue;
            try {
                db.exec(index.sql);
            } catch (const SQLite3Error& e) {
                logFailure(e.what());
            }
        }
    }

    void setPragmas() {
        SQLite3ResultSet mode = db.query("PRAGMA journal_mode = wal");
        std::string active = mode.hasRow() ? mode.getText("journal_mode") : std::string();
        if (!asciiEqualNoCase(active, "wal")) logFailure("WAL journal is not active (journal_mode " + active + ")");
        db.exec("PRAGMA synchronous = FULL");
        db.exec("PRAGMA foreign_keys = OFF");
    }

    void readColumns(const std::string& table, std::vector<std::string>& out) {
        SQLite3ResultSet rs = db.query("PRAGMA table_xinfo(" + table + ")");
        while (rs.hasRow()) {
            out.push_back(rs.getText("name"));
            rs.next();
        }
    }

    void cleanUp() {
        try {
            db.exec(kCleanupScript);
            // The receipt DELETE is the script's last change (COMMIT changes no row),
            // so the connection's change count is the number of receipts it removed.
            const sqlite3_int64 removed = sqlite3_changes64(db.handle());
            if (removed > 0)
                LogLocator::get()->log(0, "Receipt database clean-up removed " + std::to_string(removed) +
                                              " open receipt(s) numbered 20... with their payments and items");
        } catch (...) {
            // The rows stay as they were; the opening goes on whatever happens here.
            if (db.inTransaction()) {
                try {
                    db.rollbackTransaction();
                } catch (const std::runtime_error& e) {
                    logFailure(e.what());
                }
            }
        }
    }

    void seed() {
        SQLite3Transaction tx(db, false);
        SQLite3Statement st = db.prepare("INSERT OR IGNORE INTO NegativeType VALUES(?,?)");
        for (const SeedRow& row : kNegativeTypeSeed) st.bind(row.id, utf8ToCp1250(row.utf8Name)).execute().reset();
        st = db.prepare("INSERT OR IGNORE INTO SpecialReg VALUES(?,?)");
        for (const SeedRow& row : kSpecialRegSeed) st.bind(row.id, std::string(row.utf8Name)).execute().reset();
        st = SQLite3Statement();
        if (fileIsNew) db.exec("PRAGMA user_version = 2");
        tx.commit();
    }

    void keepSeedComplete() {
        struct Check {
            const char* query;
            const char* insert;
        };
        static constexpr Check checks[] = {
            {"SELECT * FROM SpecialReg WHERE name == 'RND'", "INSERT OR IGNORE INTO SpecialReg VALUES(7,'RND')"},
            {"SELECT * FROM SpecialReg WHERE name == 'TIP'", "INSERT OR IGNORE INTO SpecialReg VALUES(8,'TIP')"},
            {"SELECT * FROM NegativeType WHERE id == 6", "INSERT OR IGNORE INTO NegativeType VALUES(6,'Round')"},
            {"SELECT * FROM NegativeType WHERE id == 7",
             "INSERT OR IGNORE INTO NegativeType VALUES(7,'Oprava predaja')"},
        };
        for (const Check& c : checks)
            if (db.query(c.query).rowCount() == 0) db.query(c.insert);
    }

    bool hasColumn(const ColumnDef& def) const {
        const auto& list = std::string_view(def.table) == "Item" ? itemColumns : receiptColumns;
        // SQLite's column names ignore letter case, so "UID" is the column "uid".
        for (const std::string& name : list)
            if (asciiEqualNoCase(name, def.column)) return true;
        return false;
    }

    void addColumnIfMissing(const ColumnDef& def) {
        if (hasColumn(def)) return;
        try {
            db.exec(std::string("ALTER TABLE ") + def.table + " ADD COLUMN " + def.column + " " + def.type);
            (std::string_view(def.table) == "Item" ? itemColumns : receiptColumns).push_back(def.column);
        } catch (const SQLite3Error& e) {
            throw ColumnAddFailure(utf8ToCp1250("Chyba pri pridávaní stĺpca ") + def.column +
                                   utf8ToCp1250(" do tabuľky ") + def.table + "\r\n" + e.what());
        }
    }

    // Each conversion is one transaction with its version stamp: a column that
    // cannot be added leaves the version where it was, and the next opening tries
    // again, so the file never claims a layout it does not have.
    void convert() {
        SQLite3ResultSet rs = db.query("PRAGMA user_version");
        if (!rs.hasRow()) return;
        int version = rs.getInt("user_version");
        if (version == 0 && convertTo1()) version = 1;
        if (version == 1)
            convertTo2();
        else if (version == kSchemaVersion)
            addMissingColumns();
        else if (version > kSchemaVersion)
            logFailure("Database version " + std::to_string(version) + " is newer than this program's " +
                       std::to_string(kSchemaVersion) + "; it is used as it is");
    }

    // Runs one conversion group in its own transaction. On failure the group is
    // rolled back, the column lists are as before, and the user is told why.
    template <class Body>
    bool runGroup(const char* failureUtf8, Body body) {
        const auto savedReceipt = receiptColumns;
        const auto savedItem = itemColumns;
        try {
            SQLite3Transaction tx(db, false);
            body();
            tx.commit();
            return true;
        } catch (const ColumnAddFailure& e) {
            warnUser(e.what());
        } catch (const SQLite3Error& e) {
            warnUser(utf8ToCp1250(failureUtf8) + e.what());
        }
        receiptColumns = savedReceipt;
        itemColumns = savedItem;
        return false;
    }

    bool convertTo1() {
        return runGroup("Chyba pri konverzie DTB Receipt(UPDATE) verzia 0 >> verzia 1\r\n", [&] {
            for (const ColumnDef& def : kVersion1Columns) addColumnIfMissing(def);
            for (const char* sql : kVersion1Data) db.exec(sql);
            db.exec("PRAGMA user_version = 1");
        });
    }

    void convertTo2() {
        runGroup("Chyba pri konverzie DTB Receipt(ALTER) verzia 1 >> verzia 2\r\n", [&] {
            for (const ColumnDef& def : kVersion1Columns) addColumnIfMissing(def);
            for (const ColumnDef& def : kVersion2Columns) addColumnIfMissing(def);
            db.exec("PRAGMA user_version = 2");
        });
    }

    // A file stamped 2 by an older program although a column could not be added
    // gets the column now.
    void addMissingColumns() {
        bool missing = false;
        for (const ColumnDef& def : kVersion1Columns) missing = missing || !hasColumn(def);
        for (const ColumnDef& def : kVersion2Columns) missing = missing || !hasColumn(def);
        if (!missing) return;
        runGroup("Chyba pri konverzie DTB Receipt(ALTER) verzia 1 >> verzia 2\r\n", [&] {
            for (const ColumnDef& def : kVersion1Columns) addColumnIfMissing(def);
            for (const ColumnDef& def : kVersion2Columns) addColumnIfMissing(def);
        });
    }
};

ReceiptDatabase::ReceiptDatabase(const std::string& path) : ReceiptDatabase(path, Options{}) {}

ReceiptDatabase::ReceiptDatabase(const std::string& path, Options options) : path_(path), options_(std::move(options)) {
    open();
}

void ReceiptDatabase::open() {
    const std::string& path = path_;
    std::error_code ec;
    bool fileIsNew = !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
    narrowDatabaseFiles(path);
    if (std::string reason = foreignDatabaseFile(path); !reason.empty()) {
        logFailure("The sales database is not opened: " + reason);
        return;
    }
    try {
        connection_ = std::make_unique<SQLite3Database>(path.c_str(), kSchemaScript, options_.busyTimeoutMs);
        if (options_.afterOpen) options_.afterOpen(connection_->handle());
        Opening opening{*connection_, fileIsNew, {}, {}};
        opening.run();
    } catch (const std::runtime_error& e) {
        // The program goes on with what the opening achieved; the log keeps the reason.
        logFailure(e.what());
    }
}

ReceiptDatabase::~ReceiptDatabase() = default;

SQLite3Database& ReceiptDatabase::connected() {
    // A file that could not be opened (a full disk when it was made) is tried again
    // at each use, so that the sales reach it once the cause is gone, without a restart.
    if (!connection_) open();
    if (!connection_) throw SQLite3Error("Receipt database is not open");
    return *connection_;
}

std::string ReceiptDatabase::nowText() const {
    std::tm tm = localNow(options_.clock ? *options_.clock : ClockLocator::get());
    return formatDateTime(&tm);
}

// ---- writes and queries -------------------------------------------------------------

void ReceiptDatabase::insertReceipt(const char* chduId, bool vatPayer, const ReceiptRecord& r, int vatb, int vatr,
                                    int vat3, int vat1o, int vat2o, int vat3o, const std::string& transactionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3Database& db = connected();
    SQLite3Transaction tx(db, true);
    const std::string date = r.date.empty() ? nowText() : r.date;
    const std::string dateReg = r.uid.empty() ? std::string() : date;
    const std::string txId = transactionId.empty() ? r.uniqueNumber : transactionId;
    const ReceiptVatBlock& v = r.vat;
    {
        SQLite3Statement st = db.prepare(kInsertReceipt, chduId, r.number, r.uniqueNumber, r.type, r.amount,
                                         r.isParagon, r.uid, r.okp, r.errCode, date, v.tfa, vatb, v.bva, v.tbb, vatr,
                                         v.rva, v.tbr, vat3, v.va3, v.tb3, vat1o, v.va1o, v.tb1o, vat2o, v.va2o,
                                         v.tb2o, vat3o, v.va3o, v.tb3o, r.tip, r.vo, r.voNeg, r.rnd, r.rndNeg, dateReg,
                                         r.mailAddr, txId);
        st.execute();
        const int64_t receiptId = db.lastInsertRowId();

        st = db.prepare(kInsertTender);
        for (const ReceiptTender& t : r.tenders) {
            if (t.value == 0.0f) continue;
            const int32_t tag = t.tag == 0 ? 1 : t.tag;
            const double value = roundCents(t.value);
            st.bind(receiptId, tag, value).execute().reset();
        }

        st = db.prepare(kInsertItem);
        for (const ReceiptItemRow& item : r.items) {
            const std::string_view code(item.escSeq, 4);
            std::string stored(code);
            if (!vatPayer) {
                stored[0] = isPositiveClass(code[0]) ? '3' : '6';
                if (code[3] == 'R') stored[3] = 'N';
            }
            const bool repair = code[2] == 'O';
            st.bind(receiptId, stored, item.amount, item.vat, item.name, item.mj, item.quantity, repair)
                .execute()
                .reset();
            const int64_t itemId = db.lastInsertRowId();
            const char first = stored[0];
            if (isNegativeClass(first)) {
                const int16_t kind = negativeTypeIdOf(code);
                if (kind != 0) db.prepare(kSetNegativeType, kind, itemId).execute();
            } else if (stored[2] == 'O' && isPositiveClass(first)) {
                db.prepare(kSetNegativeType, kSaleCorrectionType, itemId).execute();
            }
            if (first == '3' || first == '6') db.prepare(kSetSpecialReg, specialRegIdOf(code), itemId).execute();
        }
        db.flushCache();
    }
    tx.commit();
    keepRecorded(r.uniqueNumber);
}

void ReceiptDatabase::keepRecorded(const std::string& uniqueNumber) {
    if (uniqueNumber.size() != 11 && uniqueNumber.size() != 12) return;
    auto kept = monthLast_.find(uniqueNumber.substr(0, 4));
    if (kept == monthLast_.end()) return;
    uint32_t number = 0;
    const char* end = uniqueNumber.data() + uniqueNumber.size();
    auto [stop, error] = std::from_chars(uniqueNumber.data() + 6, end, number);
    if (error == std::errc() && stop == end) kept->second = std::max(kept->second, number);
}

bool ReceiptDatabase::hasOpenReceipts() {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3Database& db = connected();
    // One matching row is enough to answer; the index on summaryId finds it at once.
    SQLite3ResultSet rs = db.query("SELECT COUNT(*) AS CNT FROM (SELECT 1 FROM Receipt WHERE summaryId = 0 LIMIT 1)");
    int count = rs.hasRow() ? rs.getInt("CNT") : 0;
    return count != 0;
}

bool ReceiptDatabase::hasReceipt(const std::string& uniqueNumber, const std::string& okp) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3Database& db = connected();
    // The OKP is a digest of the signed receipt (its number and time among what is
    // signed): it names one receipt whatever its unique number was rebuilt from.
    // Without one (an OKP of "err"), only the unique number can tell.
    const bool byNumber = okp.empty() || okp == "err";
    SQLite3ResultSet rs =
        byNumber ? db.prepare("SELECT COUNT(*) AS CNT FROM (SELECT 1 FROM Receipt WHERE uniqueNumber = ? LIMIT 1)",
                              uniqueNumber)
                       .rows()
                 : db.prepare("SELECT COUNT(*) AS CNT FROM (SELECT 1 FROM Receipt WHERE okp = ? LIMIT 1)", okp).rows();
    return rs.hasRow() && rs.getInt("CNT") != 0;
}

std::optional<std::string> ReceiptDatabase::receiptTime(const std::string& uniqueNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3ResultSet rs = connected()
                              .prepare("SELECT date, uid, dateReg FROM Receipt WHERE uniqueNumber = ? ORDER BY id DESC "
                                       "LIMIT 1",
                                       uniqueNumber)
                              .rows();
    if (!rs.hasRow()) return std::nullopt;
    // Registered as it was recorded: its uid came with it, and so its registration time
    // is its own (a later sending gives it a later one).
    const std::string date = rs.getText("date");
    if (rs.getText("uid").empty() || rs.getText("dateReg") != date) return std::nullopt;
    return date;
}

uint32_t ReceiptDatabase::lastReceiptNumber(const std::string& month) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3Database& db = connected();
    if (auto kept = monthLast_.find(month); kept != monthLast_.end()) return kept->second;
    // The month's unique numbers lie between "YYMM" and "YYMM:" (':' follows the
    // digits), a range the index on uniqueNumber reads; the counter is every digit
    // after the date, compared as a number (261216100000 follows 26121699999). Read
    // once a month; the receipts recorded afterwards raise the number kept.
    SQLite3ResultSet rs = db.prepare("SELECT MAX(CAST(substr(uniqueNumber, 7) AS INTEGER)) AS N FROM Receipt "
                                     "WHERE uniqueNumber >= ? AND uniqueNumber < ? AND length(uniqueNumber) "
                                     "IN (11, 12) AND substr(uniqueNumber, 7) NOT GLOB '*[^0-9]*'",
                                     month, month + ":")
                              .rows();
    const int last = rs.hasRow() ? rs.getInt("N") : 0;
    return monthLast_[month] = last > 0 ? static_cast<uint32_t>(last) : 0;
}

std::optional<std::string> ReceiptDatabase::lastRecordedReceipt(const std::string& month) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3ResultSet rs = connected()
                              .prepare("SELECT uniqueNumber FROM Receipt WHERE uniqueNumber >= ? AND uniqueNumber < ? "
                                       "AND length(uniqueNumber) IN (11, 12) AND substr(uniqueNumber, 7) NOT GLOB "
                                       "'*[^0-9]*' ORDER BY CAST(substr(uniqueNumber, 7) AS INTEGER) DESC, id DESC "
                                       "LIMIT 1",
                                       month, month + ":")
                              .rows();
    if (!rs.hasRow()) return std::nullopt;
    return rs.getText("uniqueNumber");
}

std::optional<uint32_t> ReceiptDatabase::notedLastNumber(const std::string& month) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3ResultSet rs = connected().prepare("SELECT last FROM MonthNumbers WHERE month = ?", month).rows();
    if (!rs.hasRow()) return std::nullopt;
    const int last = rs.getInt("last");
    return last > 0 ? static_cast<uint32_t>(last) : 0u;
}

void ReceiptDatabase::noteNumberGiven(const std::string& month, uint32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected()
        .prepare("INSERT INTO MonthNumbers(month, last) VALUES(?, ?) ON CONFLICT(month) DO UPDATE SET "
                 "last = max(last, excluded.last)",
                 month, static_cast<int64_t>(number))
        .execute();
}

std::optional<ChduMark> ReceiptDatabase::chduMark(const std::string& month) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3ResultSet rs = connected().prepare("SELECT seen, next FROM MonthChduMarks WHERE month = ?", month).rows();
    if (!rs.hasRow()) return std::nullopt;
    return ChduMark{rs.getText("seen"), rs.getText("next")};
}

void ReceiptDatabase::noteChduMark(const std::string& month, const ChduMark& mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected()
        .prepare("INSERT INTO MonthChduMarks(month, seen, next) VALUES(?, ?, ?) ON CONFLICT(month) DO UPDATE SET "
                 "seen = excluded.seen, next = excluded.next",
                 month, mark.seen, mark.next)
        .execute();
}

void ReceiptDatabase::updateRegistration(const std::string& uniqueNumber, const std::string& uid) {
    std::lock_guard<std::mutex> lock(mutex_);
    SQLite3Database& db = connected();
    const std::string dateReg = nowText();
    db.prepare("UPDATE Receipt SET uid = ?, dateReg = ? WHERE uniqueNumber = ?", uid, dateReg, uniqueNumber)
        .execute();
}
