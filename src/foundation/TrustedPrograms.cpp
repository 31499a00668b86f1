#include "foundation/TrustedPrograms.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace trust {

namespace {

bool ownedByUsOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

// The access list's entries (<linux/posix_acl_xattr.h>): a version, then {tag, perm, id}
// little-endian, 8 bytes each.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUser = 0x02, kAclGroup = 0x08, kAclMask = 0x10, kAclWrite = 0x02;

std::string modeBits(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool accessListLetsOthersWrite(std::string_view list, uid_t owner, gid_t group) {
    auto number = [&](std::size_t at, std::size_t size) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(list[at + i])) << (8 * i);
        return value;
    };
    if (list.size() < 4 || number(0, 4) != kAclVersion || (list.size() - 4) % 8 != 0) return false;
    bool maskWrites = true;  // without a mask the named entries count as they are
    bool namedWrites = false;
    for (std::size_t at = 4; at < list.size(); at += 8) {
        const std::uint32_t tag = number(at, 2), perm = number(at + 2, 2), id = number(at + 4, 4);
        if (tag == kAclMask) maskWrites = (perm & kAclWrite) != 0;
        else if ((perm & kAclWrite) && ((tag == kAclUser && id != owner) || (tag == kAclGroup && id != group)))
            namedWrites = true;
    }
    return namedWrites && maskWrites;
}

namespace {

// Whether the folder at `fd` (an O_PATH descriptor) has an access list that lets a user
// or a group other than its owner and its own group write into it.
bool folderAclLetsOthersWrite(int fd, const struct stat& st) {
    const std::string at = "/proc/self/fd/" + std::to_string(fd);
    char list[4096];
    const ssize_t size = ::getxattr(at.c_str(), "system.posix_acl_access", list, sizeof list);
    if (size < 0) return false;  // none, or a file system without access lists
    return accessListLetsOthersWrite(std::string_view(list, static_cast<std::size_t>(size)), st.st_uid, st.st_gid);
}

// Why a folder as `st` describes it may not be on a trusted way; empty when it may.
std::string folderStatusDistrust(const std::string& folder, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return folder + " is no folder";
    if (!ownedByUsOrRoot(st)) return "the folder " + folder + " belongs to another user";
    // In a sticky folder (/tmp) others may add entries but not rename or remove ours.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "other users may write into the folder " + folder;
    return {};
}

}  // namespace

std::string folderDistrust(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "the folder " + folder + " cannot be examined: " + std::strerror(errno);
    return folderStatusDistrust(folder, st);
}

ReachedFolder::ReachedFolder(const std::string& folder, FolderEnd end) { walk(folder, end); }

void ReachedFolder::walk(const std::string& folder, FolderEnd end) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Not normalised: "a/L/.." is the parent of what the link L leads to, as the kernel
    // resolves it, never "a" (a link on the way is walked, not dropped with its "..").
    const fs::path given = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ec);
    auto fail = [&](std::string why, int error) {
        why_ = std::move(why);
        error_ = error;
    };
    if (ec) return fail("the folder " + folder + " cannot be examined: " + ec.message(), ec.value());
    // The way is walked as the kernel would resolve it, but by this walk alone: every
    // folder passed is judged on the descriptor it was opened as, the one that holds a
    // link too, and a link only of this user or root is followed (read through its own
    // descriptor). Another account's link could be pointed elsewhere after the check,
    // even in a sticky folder where the kernel does not guard links
    // (fs.protected_symlinks 0).
    std::vector<fs::path> rest;  // what is left to walk, the next name last
    auto push = [&rest](const fs::path& p) {
        std::vector<fs::path> names;
        for (const fs::path& name : p.relative_path()) names.push_back(name);
        rest.insert(rest.end(), names.rbegin(), names.rend());
    };
    auto openRoot = [] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); };
    push(given);
    fs::path at = "/";
    int current = openRoot();
    struct stat st {};  // of `current`, the folder holding the next name
    if (current < 0 || ::fstat(current, &st) != 0) {
        if (current >= 0) ::close(current);
        return fail("the folder / cannot be examined: " + std::string(std::strerror(errno)), errno);
    }
    auto refuse = [&](std::string why, int error) {
        ::close(current);
        fail(std::move(why), error);
    };
    if (std::string why = folderStatusDistrust(at.string(), st); !why.empty() && !(rest.empty() && end != FolderEnd::judged))
        return refuse(std::move(why), 0);
    int links = 0;
    while (!rest.empty()) {
        const fs::path name = rest.back();
        rest.pop_back();
        if (name.empty() || name == ".") continue;
        // The last name of the way ("a/b/" and "a/b/." end at b).
        const bool last = std::all_of(rest.begin(), rest.end(), [](const fs::path& n) { return n.empty() || n == "."; });
        if (name == "..") {
            // `at` holds no link: its parent is the real one, judged on the way here.
            const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (parent < 0 || ::fstat(parent, &st) != 0) {
                if (parent >= 0) ::close(parent);
                return refuse("the folder " + folder + " cannot be examined: " + at.string() + "/..: " +
                                  std::strerror(errno), errno);
            }
            ::close(current);
            current = parent;
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / name;
        const int opened = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat found {};
        if (opened < 0 || ::fstat(opened, &found) != 0) {
            const int error = errno;
            if (opened >= 0) ::close(opened);
            return refuse("the folder " + folder + " cannot be examined: " + next.string() + ": " +
                              std::strerror(error), error);
        }
        if (S_ISLNK(found.st_mode)) {
            std::string why;
            char target[PATH_MAX + 1];
            ssize_t length = -1;
            if (end == FolderEnd::shared && last)
                why = next.string() + " is a link: name the folder it leads to";
            else if (!ownedByUsOrRoot(found))
                why = "the link " + next.string() + " belongs to another user";
            else if (++links > 40)
                why = "the folder " + folder + " cannot be examined: too many links";
            else if ((length = ::readlinkat(opened, "", target, PATH_MAX)) < 0)
                why = "the folder " + folder + " cannot be examined: " + next.string() + ": " + std::strerror(errno);
            ::close(opened);
            if (!why.empty()) return refuse(std::move(why), 0);
            const fs::path to(std::string(target, static_cast<size_t>(length)));
            if (to.is_absolute()) {
                ::close(current);
                current = openRoot();
                at = "/";
                if (current < 0 || ::fstat(current, &st) != 0) {
                    if (current >= 0) ::close(current);
                    current = -1;
                    return fail("the folder / cannot be examined: " + std::string(std::strerror(errno)), errno);
                }
            }
            push(to);
            continue;
        }
        std::string why;
        if (!last || end == FolderEnd::judged)
            why = folderStatusDistrust(next.string(), found);
        else if (!S_ISDIR(found.st_mode))
            why = next.string() + " is no folder";
        else if (end == FolderEnd::shared && (found.st_mode & S_IWOTH))
            // Sticky or not: anyone could put a false result or a folder under a name the
            // program writes, or take the name before it.
            why = "others than its group may write into the folder " + next.string() + " (mode " +
                  modeBits(found.st_mode) + "): take that right from others (chmod o-w " + next.string() +
                  ") or name a folder only its owner and its group may write into";
        else if (end == FolderEnd::shared && (found.st_mode & S_IWGRP) && folderAclLetsOthersWrite(opened, found))
            why = "others than its group may write into the folder " + next.string() +
                  " through its access list: take that right from them (setfacl) or name a folder only its owner "
                  "and its group may write into";
        else if (end == FolderEnd::shared && !ownedByUsOrRoot(found) && (st.st_mode & (S_IWGRP | S_IWOTH)))
            why = "the folder " + next.string() + " belongs to another user (uid " + std::to_string(found.st_uid) +
                  ") and lies in a folder others may write into: its owner could put something else in its place";
        if (!why.empty()) {
            ::close(opened);
            return refuse(std::move(why), 0);
        }
        ::close(current);
        current = opened;
        st = found;
        at = next;
    }
    fd_ = current;
    st_ = st;
}

ReachedFolder::~ReachedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

ReachedFolder::ReachedFolder(ReachedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), why_(std::move(other.why_)), st_(other.st_) {}

ReachedFolder& ReachedFolder::operator=(ReachedFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        why_ = std::move(other.why_);
        st_ = other.st_;
    }
    return *this;
}

std::string ReachedFolder::nameLeadsHere(const std::string& name) const {
    struct stat now {};
    if (fd_ < 0) return why_;
    if (::stat(name.c_str(), &now) != 0)
        return "the folder " + name + " cannot be examined: " + std::strerror(errno);
    if (now.st_dev != st_.st_dev || now.st_ino != st_.st_ino)
        return "the name " + name + " no longer leads to the folder that was checked";
    return {};
}

std::string pathDistrust(const std::string& folder, bool judgeFolder) {
    return ReachedFolder(folder, judgeFolder ? FolderEnd::judged : FolderEnd::leftToCaller).why();
}

std::string sharedFolderDistrust(const std::string& folder) {
    const ReachedFolder reached(folder, FolderEnd::shared);
    return reached.reached() ? reached.nameLeadsHere(folder) : reached.why();
}

std::string sharedFolderRefusal(const std::string& setting, const std::string& folder, const std::string& why) {
    return "The folder " + folder + " (" + setting + ") is not used: " + why +
           ". Nothing is written or deleted there until every folder on its way belongs to this user (uid " +
           std::to_string(::geteuid()) +
           ") or root and no one else may write into it (a sticky folder excepted), no link on the way belongs to "
           "another user, and the folder itself is no link (it may be shared with its group).";
}

TrustedFile::TrustedFile(const std::string& path, const std::vector<std::string>& folders) : path_(path) {
    std::vector<std::string> all = folders;
    const std::filesystem::path own = std::filesystem::path(path).parent_path();
    all.push_back(own.empty() ? std::string(".") : own.string());
    for (const std::string& folder : all)
        if (why_ = pathDistrust(folder); !why_.empty()) return;
    const int opened = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        why_ = errno == ELOOP ? path + " is a symbolic link" : path + ": " + std::strerror(errno);
        return;
    }
    // Above the standard streams and the descriptors a start hands over.
    fd_ = ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
    ::close(opened);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        why_ = path + ": " + std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why_ = path + " is no regular file";
    else if (!ownedByUsOrRoot(st))
        why_ = path + " belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why_ = "other users may change " + path;
    executable_ = trusted() && (st.st_mode & 0111) != 0;
    if (!trusted() && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TrustedFile::~TrustedFile() {
    if (fd_ >= 0) ::close(fd_);
}

int TrustedFile::inheritableCopy() const { return fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD, 10); }

std::vector<std::string> shellScriptArguments(int childFd, const std::string& scriptPath,
                                              const std::vector<std::string>& arguments) {
    // "." reads the script from the descriptor; the name after the command is $0.
    std::vector<std::string> argv{"-c", ". " + descriptorPath(childFd), scriptPath};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

pid_t startTrustedScript(const TrustedFile& script, const std::vector<std::string>& arguments,
                         const std::vector<std::string>* environment, bool quiet) {
    constexpr int kScriptFd = 3;
    if (script.fd() < 0) return -EBADF;
    std::vector<std::string> args{"/bin/sh"};
    for (auto& a : shellScriptArguments(kScriptFd, script.path(), arguments)) args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = environment ? *environment : std::vector<std::string>{};
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, script.fd(), kScriptFd);
    if (quiet) posix_spawn_file_actions_addclosefrom_np(&actions, kScriptFd + 1);
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -rc;
}

std::string descriptorPath(int childFd) { return "/dev/fd/" + std::to_string(childFd); }

}  // namespace trust
