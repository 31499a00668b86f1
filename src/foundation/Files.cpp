#include "foundation/Files.h"
#include "foundation/OwnEntry.h"
#include "foundation/FileReplace.h"
#include "foundation/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex gDirMutex;
std::string gDirOverride;  // guarded by gDirMutex

// Absolute, lexically normal, no trailing "/" (except for the root itself).
std::string normalFolder(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(dir), ec);
    if (ec) p = fs::path(dir);
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string executableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        fs::path cwd = fs::current_path(ec);
        return ec ? std::string(".") : normalFolder(cwd.string());
    }
    return normalFolder(exe.parent_path().string());
}

}  // namespace

std::string applicationDirectory() {
    {
        std::lock_guard<std::mutex> lock(gDirMutex);
        if (!gDirOverride.empty()) return gDirOverride;
    }
    const char* env = std::getenv("EKASA_DATA_DIR");
    if (env && *env) return normalFolder(env);
    static const std::string exeFolder = executableFolder();
    return exeFolder;
}

void setApplicationDirectory(const std::string& dir) {
    std::string value = dir.empty() ? std::string() : normalFolder(dir);
    std::lock_guard<std::mutex> lock(gDirMutex);
    gDirOverride = std::move(value);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool ensureDirectory(const std::string& path) { return isDirectory(path) || createDirectory(path); }

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listFiles(const std::string& folder, std::string_view suffix, std::string_view prefix) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (!name.starts_with(prefix)) continue;
        if (!suffix.empty() && !name.ends_with(suffix)) continue;
        names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

std::string extractFileName(std::string_view path) {
    auto p = path.rfind('/');
    return p == std::string_view::npos ? std::string() : std::string(path.substr(p + 1));
}

std::string extractDirectory(std::string_view path) {
    std::string whole(path);
    if (isDirectory(whole)) return whole;
    auto p = path.rfind('/');
    return p == std::string_view::npos ? whole : std::string(path.substr(0, p));
}

namespace {

// One thread, started at the first descriptor handed to it, closes descriptors in the
// order given. It lives as long as the process (made once, never destroyed), so a
// file written during the shut-down still finds it; what is queued at the exit is
// closed by the exit itself.
class BackgroundCloser {
public:
    void add(int fd) {
        {
            std::lock_guard<std::mutex> l(m_);
            // A queue that does not drain (the disk is stuck) is not let grow: the
            // caller then closes its own descriptor.
            if (queue_.size() < kMaxQueued && started()) {
                queue_.push_back(fd);
                fd = -1;
            }
        }
        if (fd >= 0)
            ::close(fd);
        else
            changed_.notify_one();
    }

private:
    static constexpr std::size_t kMaxQueued = 256;
    // Under m_.
    bool started() {
        if (running_) return true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        running_ = true;
        return true;
    }
    [[noreturn]] void run() {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            changed_.wait(l, [&] { return !queue_.empty(); });
            std::vector<int> batch;
            batch.swap(queue_);
            l.unlock();
            for (int fd : batch) ::close(fd);
            l.lock();
        }
    }
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<int> queue_;  // guarded by m_
    bool running_ = false;    // guarded by m_
};

// Holds the entry `path` relative to `at` (openToHold's rule).
int holdAt(int at, const std::string& path) { return ::openat(at, path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

// `path` relative to the folder `at` (AT_FDCWD: an ordinary path); the temporary file
// beside it, relative to the same folder.
bool replaceThroughTemporary(int at, const std::string& path, std::string_view bytes, std::optional<unsigned> mode,
                             bool durable, std::optional<gid_t> group = std::nullopt) {
    static std::atomic<unsigned> counter{0};
    if (path.empty()) return false;
    fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Hidden and with a foreign suffix, so folder listings of readers pass it by.
        std::string name(1, '.');
        name.append(target.filename().string()).append(".tmp").append(std::to_string(::getpid()));
        name.append(1, '_').append(std::to_string(counter.fetch_add(1)));
        temp = (folder / name).string();
        fd = ::openat(at, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode ? static_cast<mode_t>(*mode & 07777) : 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    // The file being replaced is held open over the rename, so that its storage is
    // freed when the background closer lets it go, not in the rename.
    const int previous = holdAt(at, path);
    bool ok = true;
    struct stat st {};
    // The group is given before its bits are: the file is its owner's alone until then.
    // A group this process cannot give (it is no member) gets nothing to read.
    if (group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) mode = *mode & 0700;
    if (mode) {
        ok = ::fchmod(fd, static_cast<mode_t>(*mode & 07777)) == 0;
    } else if (previous >= 0 && ::fstat(previous, &st) == 0 && S_ISREG(st.st_mode)) {
        // The owner's bits only: a file an earlier version left readable by others is
        // not made so again by its replacement. Only a file's: what a link there leads
        // to is not looked at.
        ok = ::fchmod(fd, st.st_mode & 0700) == 0;
    }
    ok = ok && writeAllAt(fd, bytes, 0) && (!durable || ::fsync(fd) == 0);
    if (::close(fd) != 0) ok = false;
    // renameat names both files to the kernel's tracing as paths of the call (a
    // fault injected for the target file reaches it); the same rename as rename(2).
    if (ok && ::renameat(at, temp.c_str(), at, path.c_str()) != 0) ok = false;
    if (!ok) {
        const int error = errno;  // the failure, not the clean-up's
        if (previous >= 0) ::close(previous);
        ::unlinkat(at, temp.c_str(), 0);
        errno = error;
        return false;
    }
    closeInBackground(previous);
    if (!durable) return true;
    // The rename itself must reach the disk, or a crash may bring the old file back.
    return syncFolder(folder);
}

}  // namespace

bool writeAllAt(int fd, std::string_view bytes, off_t at) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    ::close(fd);
    return synced;
}

// An O_PATH descriptor of the entry itself, never of what a link there leads to: it
// keeps the storage as any open descriptor does, yet opens nothing (no pipe is woken,
// no file of another's choosing is read).
int openToHold(const std::string& path) { return holdAt(AT_FDCWD, path); }

void closeInBackground(int fd) {
    if (fd < 0) return;
    static BackgroundCloser* const closer = new BackgroundCloser;
    closer->add(fd);
}

namespace {

// The mode it had when the file or folder of this user at the path was narrowed
// (logged when `logged`); nothing when it was private already, is missing, is not of the
// kind asked or belongs to another user.
std::optional<unsigned> narrowOwn(const std::string& path, bool folder, bool logged) {
    // A file is reached through an O_PATH descriptor: closing an ordinary descriptor of a
    // file drops every POSIX lock this process holds on it, and SQLite holds such locks
    // on an open database and its -shm (losing them lets another connection of this
    // process reset the shared memory under the first one's mapping). The mode is then
    // changed through the descriptor's /proc link, which names the file it was opened on.
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY : O_PATH) |
                                            O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<unsigned> was;
    const mode_t narrow = folder ? 0700 : 0600;
    auto narrowIt = [&] {
        if (folder) return ::fchmod(fd, narrow) == 0;
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        return ::chmod(link.c_str(), narrow) == 0;
    };
    if (::fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0 && narrowIt())
        was = static_cast<unsigned>(st.st_mode & 07777);
    ::close(fd);
    if (was && logged) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", *was);
        if (Log* log = LogLocator::get())
            log->log(0, folder ? "The folder " + path + " could be used by other users (mode " + mode +
                                     "); it is now its owner's alone (0700)"
                               : extractFileName(path) + " could be read by other users (mode " + mode +
                                     "); it is now readable by its owner only (0600)");
    }
    return was;
}

}  // namespace

std::optional<unsigned> narrowToOwner(const std::string& path, bool logged) { return narrowOwn(path, false, logged); }

std::optional<unsigned> narrowFolderToOwner(const std::string& path, bool logged) {
    return narrowOwn(path, true, logged);
}

bool writeFileAtomic(const std::string& path, std::string_view bytes, std::optional<unsigned> mode) {
    return replaceThroughTemporary(AT_FDCWD, path, bytes, mode, true);
}

bool replaceFileWhole(const std::string& path, std::string_view bytes) {
    return replaceThroughTemporary(AT_FDCWD, path, bytes, std::nullopt, false);
}

bool replaceFileWholeForGroup(const std::string& path, std::string_view bytes, gid_t group) {
    return replaceThroughTemporary(AT_FDCWD, path, bytes, 0640u, false, group);
}

bool replaceFileWholeIn(int folderFd, const std::string& name, std::string_view bytes, std::optional<gid_t> group) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    return group ? replaceThroughTemporary(folderFd, name, bytes, 0640u, false, group)
                 : replaceThroughTemporary(folderFd, name, bytes, std::nullopt, false);
}

bool writeFileInPlace(const std::string& path, std::string_view bytes) {
    return writeFileInPlaceIn(AT_FDCWD, path, bytes);
}

bool writeFileInPlaceIn(int folderFd, const std::string& name, std::string_view bytes) {
    // Written over only when it is the program's own file: never through a link or a
    // second name of another file.
    const int fd = openOwnFileIn(folderFd, std::string(), name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) return false;
    bool ok = writeAllAt(fd, bytes, 0) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}
