// The tray's external programs start only under the trust rule, from the file checked.
#include "gui/common/ExternalProgram.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace orvik::zk7300;
namespace fs = std::filesystem;

namespace {

// Polls every 10 ms, at most 500 times, so it gives up after about 5 s; a file already there is
// found without sleeping.
bool appears(const fs::path& p) {
    for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Looks again because the loop may also have ended by its count.
    return fs::exists(p);
}

TEST(ExternalProgram, OnlyAProgramNoOtherAccountCanChangeIsStarted) {
    testsupport::TempDir dir;
    const fs::path program = dir / "kasa-tool";
    const fs::path ran = dir / "ran";
    // The script leaves a file behind when it runs, so the test can tell a real run from a mere
    // report of one.
    testsupport::writeFile(program, "#!/bin/sh\ntouch " + ran.string() + "\n");
    struct Row {
        const char* name;
        mode_t mode;
        mode_t folderMode;
        bool started;
    };
    // Each refused row loosens one mode only, the file's or the folder's. The started row stays
    // last: its "ran" file remains in the shared folder and would fail a refused row after it.
    for (const Row& row : {Row{"writable by others", 0777, 0700, false}, Row{"in a folder others write", 0700, 0777, false},
                           Row{"the user's own", 0700, 0700, true}}) {
        SCOPED_TRACE(row.name);
        ::chmod(program.c_str(), row.mode);
        ::chmod(dir.path().c_str(), row.folderMode);
        const auto start = gui::startExternalProgram(program.string(), QStringLiteral("Program 1"));
        EXPECT_EQ(start.started, row.started) << start.message.toStdString();
        if (row.started) {
            EXPECT_TRUE(appears(ran));
        } else {
            EXPECT_TRUE(start.message.contains(QStringLiteral("not trusted")));
            EXPECT_FALSE(fs::exists(ran));
        }
    }
}

}  // namespace
