#pragma once
// Shared helpers of the database tests: recording log and user interface,
// fixture files built from SQL text, and a raw second connection for checks.
#include "db/ReceiptDatabase.h"
#include "foundation/Log.h"
#include "foundation/UserInterface.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

namespace dbtest {

class RecordingLog final : public Log {
public:
    struct Entry {
        int code;
        std::string text;
    };
    void log(int16_t code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back({code, text});
    }
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

class RecordingUi final : public UserInterface {
public:
    void asyncNotify(const std::string& m) override { record(m); }
    void notify(const std::string& m) override {
        record(m);
        blocking = true;
    }
    bool ask(const std::string&) override {
        blocking = true;
        return true;
    }
    void error(const FmException&) override {}
    bool start() override { return true; }
    void end() override {}
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    bool blocking = false;

private:
    void record(const std::string& m) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(m);
    }
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Installs a recording log and user interface for the length of a test.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogLocator::set(&log);
        UiLocator::set(&ui);
    }
    void TearDown() override {
        LogLocator::set(nullptr);
        UiLocator::set(nullptr);
    }
    std::string dbPath() const { return (dir / "sales.db").string(); }

    testsupport::TempDir dir;
    RecordingLog log;
    RecordingUi ui;
};

// SQL text of a fixture file in tests/db/fixtures.
std::string fixtureSql(const std::string& name);
// Builds a database file from SQL text with a plain connection (rollback journal).
void buildDatabase(const std::string& path, const std::string& sql);

// A plain connection for looking at a file from outside the code under test.
class RawDb {
public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;
    void exec(const std::string& sql);
    // First column of the first row as text; "<null>" for NULL, "<none>" without row.
    std::string scalar(const std::string& sql);
    long long count(const std::string& sql) { return std::stoll(scalar(sql)); }
    // Every row, columns joined by '|', NULL as "<null>".
    std::vector<std::string> rows(const std::string& sql);
    std::vector<std::string> columns(const std::string& table);
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

ReceiptRecord sampleRecord(const std::string& uniqueNumber, int items = 5, int tenders = 2);

}  // namespace dbtest
