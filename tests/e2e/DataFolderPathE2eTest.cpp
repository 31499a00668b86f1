// The path to the data folder: the program opens its files there by name, so a link or
// a folder on the way that another account could turn or swap after the start stops
// the start, with the reason, before anything is written or changed. Another account is
// "nobody" (a link given to it needs root; those rows skip without).
#include "E2eFixture.h"
#include "support/SwappingAccount.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>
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
        // Left open by an earlier version: a refused start does not narrow it either.
        std::filesystem::create_directory(data);
        ::chmod(data.c_str(), 0755);
        const std::filesystem::path named = row.way(dir.path(), data);
        const std::filesystem::path real = std::filesystem::canonical(named);

        Process program({kBin + "ekasa", "--data", named.string()}, dir / "program.out");
        ASSERT_TRUE(program.started());
        EXPECT_EQ(program.waitExit(60s), std::optional<int>(1)) << readText(dir / "program.out");
        std::string told = row.told;
        told.replace(told.find("{dir}"), 5, dir.path().string());
        EXPECT_NE(readText(dir / "program.out").find("is not reached safely: " + told), std::string::npos)
            << readText(dir / "program.out");
        // Nothing made, written or changed in the folder: no lock, no log, no settings, no
        // results, its mode as it was.
        EXPECT_TRUE(std::filesystem::is_empty(real)) << real;
        struct stat st {};
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

TEST(DataFolderPath, ANameAnotherAccountSwapsDuringTheStartsNeverLetsOneChangeAFolder) {
    // The other account owns the name in a sticky folder only a group can write (which
    // the kernel's guard for links in sticky folders does not cover) and swaps its link
    // to this user's open folder with a folder of its own, over and over, while the
    // program is started on the name again and again: every start is refused, and the
    // folder the link leads to is neither narrowed nor written.
    if (::geteuid() != 0) GTEST_SKIP() << "a second OS account needs root to be taken on";
    testsupport::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::filesystem::path mine = dir / "mine";
    std::filesystem::create_directory(mine);
    ::chmod(mine.c_str(), 0755);
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, kOtherAccount), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01770), 0);
    const std::filesystem::path name = shared / "shop";
    std::optional<testsupport::SwappingAccount> other(std::in_place, kOtherAccount, name, mine);
    const bool swapping = other->swapping();
    std::vector<std::optional<int>> exits;
    // Each refused start lasts up to a second under the sanitizers: 30 starts or 8 seconds.
    const auto end = std::chrono::steady_clock::now() + 8s;
    for (int start = 0; swapping && start < 30 && std::chrono::steady_clock::now() < end; ++start) {
        Process program({kBin + "ekasa", "--data", name.string()}, dir / "program.out");
        exits.push_back(program.waitExit(60s));
        if (exits.back() != std::optional<int>(1)) break;
    }
    other.reset();
    ASSERT_TRUE(swapping) << "the child could not become the other account";
    for (const auto& exit : exits) EXPECT_EQ(exit, std::optional<int>(1)) << readText(dir / "program.out");
    struct stat st {};
    ASSERT_EQ(::stat(mine.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder the link led to was changed";
    EXPECT_TRUE(std::filesystem::is_empty(mine));
}

TEST(DataFolderPath, AMissingFolderIsNotMadeWhereAnotherAccountCouldTurnTheWay) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    const std::filesystem::path named = dir / "open" / "shop" / "data";
    Process program({kBin + "ekasa", "--data", named.string()}, dir / "program.out");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitExit(60s), std::optional<int>(1)) << readText(dir / "program.out");
    EXPECT_NE(readText(dir / "program.out")
                  .find("is not reached safely: other users may write into the folder " + (dir / "open").string()),
              std::string::npos)
        << readText(dir / "program.out");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "open"));
}

TEST(DataFolderPath, TheProgramsOwnFolderOpenToOthersIsNeverTheDataFolder) {
    // Installed beside other programs (as in /usr/local/bin) and started without a data
    // folder named: the folder keeps its mode and gets nothing of the program's.
    namespace fs = std::filesystem;
    testsupport::TempDir dir;
    const fs::path shared = dir / "bin";
    fs::create_directory(shared);
    fs::copy_file(kBin + "ekasa", shared / "ekasa");
    std::ofstream(shared / "other-program") << "#!/bin/sh\n";
    ::chmod((shared / "other-program").c_str(), 0755);
    ::chmod(shared.c_str(), 0755);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(shared)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = entries();

    Process program({(shared / "ekasa").string()}, dir / "program.out", {"EKASA_DATA_DIR="});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.waitExit(60s), std::optional<int>(1)) << readText(dir / "program.out");
    EXPECT_NE(readText(dir / "program.out")
                  .find("The program's folder " + shared.string() +
                        " can be used by other users (mode 0755); the program does not keep its data there. Name a "
                        "data folder of this user: --data DIR or EKASA_DATA_DIR."),
              std::string::npos)
        << readText(dir / "program.out");
    EXPECT_EQ(entries(), before);
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(DataFolderPath, AFolderWithSlovakLettersIsNamedInTheLogAsItIs) {
    testsupport::TempDir dir;
    const std::filesystem::path data = dir / "pokladňa č 1";
    std::filesystem::create_directory(data);
    ::chmod(data.c_str(), 0755);  // its narrowing names it too
    Process program({kBin + "ekasa", "--data", data.string()}, dir / "program.out");
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(waitText(dir / "program.out", "; data folder " + data.string() + "\n", 60s)) << readText(dir / "program.out");
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(60s), std::optional<int>(0)) << readText(dir / "program.out");
    EXPECT_NE(readText(dir / "program.out")
                  .find("The data folder " + data.string() +
                        " could be used by other users (mode 0755); it is now its owner's alone (0700)"),
              std::string::npos)
        << readText(dir / "program.out");
}

}  // namespace
