#include "foundation/TrustedPrograms.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace trust {

namespace {

bool ownedByUsOrRoot(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

}  // namespace

std::string folderDistrust(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "the folder " + folder + " cannot be examined: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is no folder";
    if (!ownedByUsOrRoot(st)) return "the folder " + folder + " belongs to another user";
    // In a sticky folder (/tmp) others may add entries but not rename or remove ours.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "other users may write into the folder " + folder;
    return {};
}

std::string pathDistrust(const std::string& folder, bool judgeFolder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path given = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ec).lexically_normal();
    if (ec) return "the folder " + folder + " cannot be examined: " + ec.message();
    // The path is walked as the kernel resolves it: every folder passed on the way is
    // judged, the one that holds a link too, and a link only of this user or root is
    // followed. Another account's link could be pointed elsewhere after the check, even
    // in a sticky folder where the kernel does not guard links (fs.protected_symlinks 0).
    std::vector<fs::path> rest;  // what is left to walk, the next name last
    auto push = [&rest](const fs::path& p) {
        std::vector<fs::path> names;
        for (const fs::path& name : p.relative_path()) names.push_back(name);
        rest.insert(rest.end(), names.rbegin(), names.rend());
    };
    push(given);
    fs::path at = "/";
    if (std::string why = folderDistrust(at.string()); !why.empty()) return why;
    int links = 0;
    while (!rest.empty()) {
        const fs::path name = rest.back();
        rest.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            at = at.parent_path();  // `at` holds no link: its parent is the real one
            continue;
        }
        const fs::path next = at / name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0)
            return "the folder " + folder + " cannot be examined: " + next.string() + ": " + std::strerror(errno);
        if (S_ISLNK(st.st_mode)) {
            if (!ownedByUsOrRoot(st)) return "the link " + next.string() + " belongs to another user";
            if (++links > 40) return "the folder " + folder + " cannot be examined: too many links";
            const fs::path target = fs::read_symlink(next, ec);
            if (ec) return "the folder " + folder + " cannot be examined: " + next.string() + ": " + ec.message();
            if (target.is_absolute()) at = "/";
            push(target);
            continue;
        }
        at = next;
        if (!judgeFolder && rest.empty()) return S_ISDIR(st.st_mode) ? std::string() : at.string() + " is no folder";
        if (std::string why = folderDistrust(at.string()); !why.empty()) return why;
    }
    return {};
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
