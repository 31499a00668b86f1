// The path to the data folder: the program opens its files there by name, so a link or
// a folder on the way that another account could turn or swap after the start stops
// the start, with the reason, before anything is written. Another account is "nobody"
// (a link given to it needs root; those rows skip without).
#include "E2eFixture.h"

#include <functional>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

constexpr uid_t kOtherAccount = 65534;  // nobody

TEST(DataFolderPath, AFolderAnotherAccountCouldTurnOrSwapIsRefusedAtTheStart) {
    struct Row {
        const char* name;
        // Makes the way to `data` and returns the path the program is started on.
        std::function<std::filesystem::path(const std::filesystem::path& dir, const std::filesystem::path& data)> way;
        const char* told;  // after "is not reached safely: "
        bool needsRoot;
    };
    const Row rows[] = {
        {"named through another account's link",
         [](const std::filesystem::path& dir, const std::filesystem::path& data) {
             std::filesystem::create_directory_symlink(data, dir / "shop");
             (void)::lchown((dir / "shop").c_str(), kOtherAccount, kOtherAccount);
             return dir / "shop";
         },
         "the link {dir}/shop belongs to another user", true},
        {"named through another account's link in a sticky folder, as /tmp",
         [](const std::filesystem::path& dir, const std::filesystem::path& data) {
             std::filesystem::create_directory(dir / "shared");
             ::chmod((dir / "shared").c_str(), 01777);
             std::filesystem::create_directory_symlink(data, dir / "shared" / "shop");
             (void)::lchown((dir / "shared" / "shop").c_str(), kOtherAccount, kOtherAccount);
             return dir / "shared" / "shop";
         },
         "the link {dir}/shared/shop belongs to another user", true},
        {"inside a folder others may write into",
         [](const std::filesystem::path& dir, const std::filesystem::path& data) {
             std::filesystem::create_directory(dir / "open");
             ::chmod((dir / "open").c_str(), 0777);
             std::filesystem::rename(data, dir / "open" / "data");
             return dir / "open" / "data";
         },
         "other users may write into the folder {dir}/open", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;  // only root can give a link away
        testsupport::TempDir dir;
        const std::filesystem::path data = dir / "data";
        std::filesystem::create_directory(data);
        ::chmod(data.c_str(), 0700);
        const std::filesystem::path named = row.way(dir.path(), data);
        const std::filesystem::path real = std::filesystem::canonical(named);

        Process program({kBin + "ekasa", "--data", named.string()}, dir / "program.out");
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitExit(60s), std::optional<int>(1)) << readText(dir / "program.out");
        std::string told = row.told;
        told.replace(told.find("{dir}"), 5, dir.path().string());
        EXPECT_NE(readText(dir / "program.out").find("is not reached safely: " + told), std::string::npos)
            << readText(dir / "program.out");
        // Nothing made or written in the folder: no lock, no log, no settings, no results.
        EXPECT_TRUE(std::filesystem::is_empty(real)) << real;
    }
}

}  // namespace
