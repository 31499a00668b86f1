#pragma once
// A test's look into a database the program wrote, opened read-only (the program may
// still be running: a busy database is waited for).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One row; a NULL column is nullopt.
using DbRow = std::vector<std::optional<std::string>>;

struct DbRows {
    std::vector<DbRow> rows;
    std::string error;  // why the database could not be read; empty when it was
};

// The rows of `sql` on the database at `path`. A missing file reads as no rows and
// the error "no database".
DbRows readDatabase(const std::filesystem::path& path, const std::string& sql);

// A column's text, empty for NULL or a missing column.
std::string columnText(const DbRow& row, size_t column);

}  // namespace testsupport
