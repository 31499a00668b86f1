// The service organisation's contact shown when the signing certificate ends: taken
// only from the data folder's own service.org, never through a link or from a pipe
// (another account's pipe there would hold the start and its stop).
#include "intake/IntakeTestSupport.h"
#include "model/StartUpTexts.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each row places something different at service.org in a fresh folder, asks for the certificate
// warning on a second thread, and checks the text and the log together. A row with an empty
// refusal expects the contact in the text. The others expect it left out and the reason logged.
TEST(StartUpTexts, TheServiceContactIsReadOnlyFromTheProgramsOwnFile) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& at, const fs::path& elsewhere)> leave;
        const char* refused;  // logged; empty: shown
        bool needsRoot;
    };
    const Row rows[] = {
        {"own file", [](const fs::path& at, const fs::path&) { testsupport::writeFile(at, "Servis s.r.o."); }, "", false},
        {"link to a root-only file", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t, at); },
         "it is a link", false},
        {"pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
         "it is no regular file", false},
        {"another account's file",
         [](const fs::path& at, const fs::path&) {
             // The same text as in the first row, so only the owner can decide the refusal.
             testsupport::writeFile(at, "Servis s.r.o.");
             ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
         },
         "it belongs to another user (uid 65534)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Giving a file to another uid takes root, so other users pass over this row.
        if (row.needsRoot && ::geteuid() != 0) continue;
        testsupport::TempDir dir, other;
        intaketest::RecordingLog log;
        // The test's own user can read this file, so permissions alone would not keep its text out
        // if the link were followed.
        testsupport::writeFile(other / "secret", "root's own secret");
        ::chmod((other / "secret").c_str(), 0600);
        const fs::path at = dir / "service.org";
        // An ASSERT failing inside the lambda leaves only the lambda, and the row runs on.
        row.leave(at, other / "secret");
        auto text = std::async(std::launch::async, [&] { return orvik::zk7300::bll::certificateWarning(0, dir.path()); });
        if (text.wait_for(5s) != std::future_status::ready) {
            // O_NONBLOCK makes this open fail at once with -1 when the pipe has no reader, instead
            // of blocking the test too.
            const int writer = ::open(at.c_str(), O_WRONLY | O_NONBLOCK);
            text.wait();
            if (writer >= 0) ::close(writer);
            FAIL() << "the text waited on what lay at " << at;
        }
        const std::string shown = text.get();
        EXPECT_EQ(shown.find("root's own secret"), std::string::npos);
        EXPECT_EQ(shown.find("Servis s.r.o.") != std::string::npos, *row.refused == '\0') << shown;
        if (*row.refused) {
            EXPECT_TRUE(log.contains(-1104, at.string() + " is not shown: " + row.refused));
        }
    }
}
