#include "app/DataFolderEntries.h"

#include "app/ConsoleLog.h"

#include "db/ReceiptDatabase.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/MyIni.h"
#include "foundation/OwnEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::zk7300::app {

namespace {

// The files the program writes directly in the data folder: the logs, the raw bills'
// record, the POS's status and result files, the device's records, the journal, the
// sales waiting to be stored and the receipt's header and footer.
constexpr const char* kFiles[] = {"errorLog.txt",     "debug.txt",  "debug_msg.txt",
                                  "info.json",        "info.txt",   "chduInfo.json",
                                  "Fm_sts.bin",       "fmerr.bin",  "zurnal.txt",
                                  "pendingSales.dat", "pendingRegistrations.dat", "offlineSendings.dat",
                                  "header",           "footer"};
// The folders it writes into.
constexpr const char* kFolders[] = {"Sales", "XML", "ekasaOutbox", "mail", "CERT", "CHDU7300_FW"};
// The message socket the program binds (its default name): a link or a file in its place
// would turn the window messages off for the run.
constexpr const char* kSocket = "QK7300W";
// The sales database and the files SQLite keeps beside it.
constexpr const char* kDatabaseFiles[] = {"sales.db", "sales.db-wal", "sales.db-shm", "sales.db-journal"};
// The outbox and the file a removed entry leaves there for the next one.
constexpr const char* kOutbox = "ekasaOutbox";
constexpr const char* kSpare = ".spare";
// Left by a start refused for entries others could use or had left: the next start
// that passes begins every entry anew, whatever was done to them in between.
constexpr const char* kRefusedMark = ".entriesRefused";

std::string groupName(gid_t gid) {
    const struct group* g = ::getgrgid(gid);
    return g ? std::string(g->gr_name) : std::to_string(gid);
}

// The user's own private group: the primary group of this account, of which no other
// account is a member, listed or by its own primary group.
bool privateGroup(gid_t gid) {
    const struct passwd* me = ::getpwuid(::geteuid());
    if (!me || me->pw_gid != gid) return false;
    const std::string myName = me->pw_name;
    const struct group* g = ::getgrgid(gid);
    if (!g) return false;
    for (char** member = g->gr_mem; *member; ++member)
        if (myName != *member) return false;
    bool alone = true;
    ::setpwent();
    while (const struct passwd* other = ::getpwent())
        if (other->pw_gid == gid && other->pw_uid != ::geteuid()) alone = false;
    ::endpwent();
    return alone;
}

// An entry of this user of the kind asked (a file with one name), that others cannot
// write and its group can: acceptable only while that group is the user's own.
bool ownAndGroupWritable(const struct stat& st, OwnKind kind) {
    const bool kindMatches = kind == OwnKind::file ? S_ISREG(st.st_mode) && st.st_nlink == 1 : S_ISDIR(st.st_mode);
    return kindMatches && st.st_uid == ::geteuid() && (st.st_mode & S_IWGRP) != 0 && (st.st_mode & S_IWOTH) == 0;
}

// Why the entry is not the program's own; empty when it is, or is missing, or only its
// own private group can write it (the narrowing after the check makes it private).
std::string entryReason(const std::filesystem::path& path, OwnKind kind) {
    std::string reason = foreignEntryReason(path.string(), kind);
    struct stat st {};
    if (reason.empty() || ::lstat(path.c_str(), &st) != 0 || !ownAndGroupWritable(st, kind)) return reason;
    if (privateGroup(st.st_gid)) return {};
    return path.string() + " can be written by the members of the group " + groupName(st.st_gid) + " (mode " +
           modeText(st.st_mode) + "): check that none of them put it there or changed it";
}

// The file of this user begun anew: its bytes copied into a new file of mode 0600 that
// takes its name. Empty when done; otherwise why not.
std::string renewOwnFile(const std::string& path, const struct stat& st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    struct stat opened {};
    std::string bytes;
    bool read = ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    char buffer[65536];
    while (read) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            read = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    const int error = errno;
    ::close(fd);
    if (!read) return path + ": " + std::strerror(error ? error : EAGAIN);
    if (!writeFileAtomic(path, bytes, 0600)) return path + ": " + std::strerror(errno);
    return {};
}

}  // namespace

std::string messageSocketName(const std::string& folder) {
    namespace fs = std::filesystem;
    const MyIni settings((fs::path(folder) / "config.ini").string());
    const std::string name = settings.getValue("MESSAGES", "idMessage", kSocket);
    // The channel takes only a name of one file in the folder (anything else it refuses).
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return kSocket;
    return name;
}

std::vector<std::string> foreignDataFolderEntries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> reasons;
    auto look = [&](const fs::path& path, OwnKind kind) {
        std::string reason = entryReason(path, kind);
        if (reason.empty()) return true;
        reasons.push_back(std::move(reason));
        return false;
    };
    for (const char* name : kFiles) look(fs::path(folder) / name, OwnKind::file);
    look(fs::path(folder) / messageSocketName(folder), OwnKind::socket);
    for (const char* name : kFolders) {
        // What lies inside a folder that is not the program's own is not looked at.
        if (look(fs::path(folder) / name, OwnKind::folder) && std::string_view(name) == "Sales")
            for (const char* file : kDatabaseFiles) look(fs::path(folder) / name / file, OwnKind::file);
    }
    return reasons;
}

std::string foreignEntriesRefusal(const std::vector<std::string>& reasons) {
    std::string text = "The data folder holds what another user may have put there: ";
    for (size_t i = 0; i < reasons.size(); ++i) text += (i ? "; " : "") + reasons[i];
    return text + ". The program does not start until it is removed or replaced by a copy of this user's own"
                  " (cp -p NAME NAME.new, check it, then mv NAME.new NAME; a folder: mkdir, move its files, rename"
                  "): a new mode is not enough, since a process that opened the file before keeps it open and"
                  " reaches what is written later, and it keeps what another user wrote. Remove what this program"
                  " did not write, and check the contents of the rest (sales waiting to be stored, the receipt's"
                  " header and footer, the files in a folder). The next start begins each entry anew.";
}

void recordEntriesRefusal(const std::string& folder) {
    const int fd = openOwnFile((std::filesystem::path(folder) / kRefusedMark).string(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) ::close(fd);
}

void narrowDataFolderEntries(const std::string& folder, bool renewAll) {
    namespace fs = std::filesystem;
    // An earlier start refused the folder's entries: whatever the operator did since
    // (a new mode keeps every descriptor opened before), each is begun anew.
    const fs::path refusedMark = fs::path(folder) / kRefusedMark;
    struct stat mark {};
    const bool refusedBefore = ::lstat(refusedMark.c_str(), &mark) == 0;
    renewAll = renewAll || refusedBefore;
    ConsoleLog log((fs::path(folder) / "errorLog.txt").string());
    auto told = [&](int16_t code, const std::string& text) { log.log(code, pathToAnsi(text)); };
    // Only the entries of this user, of their kind, that others cannot write are taken
    // (the check before refused every other one).
    auto own = [](const fs::path& path, OwnKind kind, struct stat& st) {
        return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & S_IWOTH) == 0 &&
               (kind == OwnKind::file ? S_ISREG(st.st_mode) && st.st_nlink == 1 : S_ISDIR(st.st_mode));
    };
    auto opened = [&](const fs::path& path, const struct stat& st, const char* narrow) {
        std::string text = path.string() + " could be used by other users (mode " + modeText(st.st_mode);
        if ((st.st_mode & S_IWGRP) != 0) text += ", writable by its group " + groupName(st.st_gid);
        return text + "); it is now its owner's alone (" + narrow + ")";
    };
    std::vector<std::string> renewed;
    for (const char* name : kFiles) {
        const fs::path path = fs::path(folder) / name;
        struct stat st {};
        if (!own(path, OwnKind::file, st) || (!renewAll && (st.st_mode & 077) == 0)) continue;
        // A new file, not only a narrower mode: whoever opened it while it was open
        // keeps a descriptor that reaches nothing written from now on.
        if (const std::string why = renewOwnFile(path.string(), st); !why.empty())
            told(-1104, "The file could not be begun anew for its owner alone: " + why);
        else if ((st.st_mode & 077) != 0)
            told(0, opened(path, st, "0600, a new file"));
        else
            renewed.push_back(name);
    }
    bool databaseOpen = renewAll, outboxOpen = renewAll;
    for (const char* name : kFolders) {
        const fs::path path = fs::path(folder) / name;
        struct stat st {};
        if (!own(path, OwnKind::folder, st) || (st.st_mode & 077) == 0) continue;
        if (std::string_view(name) == "Sales") databaseOpen = true;
        if (std::string_view(name) == kOutbox) outboxOpen = true;
        if (narrowFolderToOwner(path.string(), false)) told(0, opened(path, st, "0700"));
    }
    // The outbox's spare takes the next exchange in place: one others could open is
    // removed (the next entry is a new file), and so is one whose folder was open to
    // them. An entry others could read is begun anew before anything is joined to it.
    const fs::path outbox = fs::path(folder) / kOutbox;
    struct stat st {};
    if (own(outbox, OwnKind::folder, st)) {
        std::error_code ec;
        for (fs::directory_iterator it(outbox, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat file {};
            if (!own(it->path(), OwnKind::file, file)) continue;
            const bool spare = it->path().filename() == kSpare;
            if (spare && (outboxOpen || (file.st_mode & 077) != 0)) {
                if (::unlink(it->path().c_str()) == 0) renewed.push_back(std::string(kOutbox) + "/" + kSpare);
            } else if (!spare && (file.st_mode & 077) != 0) {
                if (const std::string why = renewOwnFile(it->path().string(), file); !why.empty())
                    told(-1104, "The file could not be begun anew for its owner alone: " + why);
                else
                    told(0, opened(it->path(), file, "0600, a new file"));
            }
        }
    }
    const fs::path sales = fs::path(folder) / "Sales";
    const bool salesOwn = own(sales, OwnKind::folder, st);
    for (const char* name : kDatabaseFiles) {
        if (!salesOwn) break;
        struct stat file {};
        if (own(sales / name, OwnKind::file, file) && (file.st_mode & 077) != 0) {
            databaseOpen = true;
            told(0, opened(sales / name, file, "0600"));
        }
    }
    bool databaseRenewed = true;
    if (databaseOpen && salesOwn) {
        const std::string database = (sales / "sales.db").string();
        for (const char* name : kDatabaseFiles) narrowToOwner((sales / name).string(), false);
        if (const std::string why = renewDatabaseFile(database); !why.empty()) {
            databaseRenewed = false;
            told(-1019, "The sales database could not be begun anew for its owner alone: " + why);
        } else if (fs::exists(fs::symlink_status(database))) {
            renewed.push_back("Sales/sales.db");
        }
    }
    // Kept until the database is begun anew: the next start tries again.
    if (refusedBefore && databaseRenewed) ::unlink(refusedMark.c_str());
    if (renewed.empty()) return;
    std::string names;
    for (const std::string& name : renewed) names += (names.empty() ? "" : ", ") + name;
    told(0, "Begun anew, so that nothing opened while the folder was open to others reaches what is written from "
            "now on: " + names);
}

}  // namespace orvik::zk7300::app
