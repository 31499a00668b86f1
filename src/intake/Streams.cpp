#include "intake/Streams.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/FileReplace.h"
#include "foundation/Log.h"
#include "foundation/OwnEntry.h"
#include "foundation/TrustedPrograms.h"
#include "intake/BillLimits.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvik::zk7300::dal {

namespace {

std::string quoted(const std::string& before, const std::string& path, const std::string& after) {
    return before + path + after;
}

// " (<why>)" when something is there under the name: then why names what is wrong
// with it; nothing for a missing file or folder.
std::string refusalReason(const std::string& path, const std::string& why) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? " (" + why + ")" : std::string();
}

// The folder a setting names, reached once and judged (foundation/TrustedPrograms.h)
// before each write there: nothing is written or deleted there when another account
// could turn its way. Throws `code` with `what`, the file's path and the refusal
// otherwise. A missing folder comes back not reached: nothing is then written there at
// all (never by name, where a link could appear meanwhile); missingFolder tells it.
trust::ReachedFolder reachSettingFolder(const std::string& setting, const std::string& folder,
                                        const std::string& path, int16_t code, const std::string& what) {
    trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
    std::string why = reached.reached() ? reached.nameLeadsHere(folder) : reached.why();
    if (!reached.reached() && reached.error() == ENOENT) return reached;
    if (!why.empty())
        throw FmException(code, what + path + "' is not accessible (" + trust::sharedFolderRefusal(setting, folder, why) + ")");
    return reached;
}

// " (...)" that tells a folder a setting names missing at a write.
std::string missingFolder(const std::string& setting, const std::string& folder) {
    return " (the folder " + folder + " that " + setting + " names does not exist: nothing is written there until it does)";
}

// The folder of a file a setting names (the journal).
std::string fileFolder(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Whether the folder reached is the data folder itself (where every file stays its
// owner's alone).
bool isDataFolder(const trust::ReachedFolder& folder) {
    struct stat data {};
    return ::stat(applicationDirectory().c_str(), &data) == 0 && data.st_dev == folder.status().st_dev &&
           data.st_ino == folder.status().st_ino;
}

}  // namespace

Streams::Error::Error(const std::string& message) : FmException(-1104, message) {}
Streams::Error::~Error() = default;

Clock& Streams::clock() const { return clock_ ? *clock_ : ClockLocator::get(); }

std::string Streams::reduceDoubleSlash(std::string path) {
    size_t at = path.find("//");
    if (at != std::string::npos && at != 0) path.erase(at, 1);
    return path;
}

void Streams::writeInfoFile(const std::string& name, std::string_view contents, int16_t code,
                            const std::string& what, std::chrono::milliseconds pause) const {
    const std::string folder = ConfigLocator::get()->paths.infoPath;
    const std::string path = reduceDoubleSlash(folder + "/" + name);
    // A passing failure (a full folder being cleared, a client holding the folder, a
    // folder being made again) gets a few seconds to clear. The folder is reached and
    // judged before each attempt, and the file is written relative to what was reached.
    // Rewritten after every bill and at every start: whole through a rename, not synced.
    // When no replacement can be made (a full disk has no room for the temporary
    // file), the file is written over in place: the POS must learn the result of a
    // receipt that is registered, even if it may then read the file half written.
    bool missing = false;
    auto write = [&] {
        const trust::ReachedFolder reached = reachSettingFolder("infoPath", folder, path, code, what);
        missing = !reached.reached();
        if (missing) return false;
        // A POS under its own account in the folder's group reads its results there:
        // the files are that group's to read, no one else's. In the data folder they
        // stay the owner's alone.
        std::optional<gid_t> group;
        if (!isDataFolder(reached)) group = reached.status().st_gid;
        if (replaceFileWholeIn(reached.fd(), name, contents, group)) return true;
        const int replaceError = errno;
        if (!writeFileInPlaceIn(reached.fd(), name, contents)) return false;
        LogLocator::get()->log(code, name + " could not be replaced (" + std::strerror(replaceError) +
                                         "); it was written over in place");
        return true;
    };
    bool written = write();
    for (int retry = 0; !written && retry < 50; ++retry) {
        clock().sleepFor(pause);
        written = write();
    }
    if (!written)
        throw FmException(code, what + path + "' is not accessible" + (missing ? missingFolder("infoPath", folder) : ""));
}

void Streams::writeInfoFull(std::string_view contents) const {
    writeInfoFile("info.txt", contents, -1105, "Error:infoFullStream() - Info file: '", std::chrono::milliseconds{100});
}

void Streams::writeInfo(std::string_view contents) const {
    writeInfoFile("info.txt", contents, -1106, "Error:infoStream() - Info file: '", std::chrono::milliseconds{100});
}

void Streams::writeInfoJson(std::string_view contents) const {
    writeInfoFile("info.json", contents, -1106, "Error:infoJsonStream() - file: '", std::chrono::milliseconds{50});
}

void Streams::writeChduJson(std::string_view contents) const {
    writeInfoFile("chduInfo.json", contents, -1106, "Error:chduJsonStream() - chdu JSON file: '",
                  std::chrono::milliseconds{50});
}

bool Streams::infoFileExists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(reduceDoubleSlash(ConfigLocator::get()->paths.infoPath + "/" + name), ec);
}

std::optional<std::string> Streams::readInfoFile(const std::string& name, std::size_t limit) const {
    // The program's own file only (foundation/OwnEntry.h): a link, a pipe or another
    // account's file in a shared folder is not taken for the result it wrote. Read
    // relative to the folder reached and judged, as it is written.
    const trust::ReachedFolder folder(ConfigLocator::get()->paths.infoPath, trust::FolderEnd::shared);
    if (!folder.reached()) return std::nullopt;
    const int fd = openReadFileIn(folder.fd(), name);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> contents;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) <= limit) {
        std::string bytes(limit + 1, '\0');
        std::size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0 && got <= limit) {
                    bytes.resize(got);
                    contents = std::move(bytes);
                }
                break;
            }
            got += static_cast<std::size_t>(n);
            if (got == bytes.size()) break;  // grew past the limit while read
        }
    }
    ::close(fd);
    return contents;
}

void Streams::writeFmSts(std::string_view contents) const {
    const std::string& folder = ConfigLocator::get()->paths.infoPath;
    const std::string path = folder + "/Fm_sts.bin";
    const trust::ReachedFolder reached = reachSettingFolder("infoPath", folder, path, -1108, "FmSts file: '");
    if (!reached.reached())
        throw FmException(-1108, quoted("FmSts file: '", path, "' is not accessible") + missingFolder("infoPath", folder));
    if (!replaceFileWholeIn(reached.fd(), "Fm_sts.bin", contents))
        throw FmException(-1108, quoted("FmSts file: '", path, "' is not accessible"));
}

void Streams::writeError(std::string_view contents) const {
    const std::string path = ConfigLocator::get()->paths.infoPath + "/fmerr.bin";
    const std::string& folder = ConfigLocator::get()->paths.infoPath;
    // Written relative to the folder reached and judged, never by name after the check.
    const trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
    if (reached.reached() && reached.nameLeadsHere(folder).empty() &&
        replaceFileWholeIn(reached.fd(), "fmerr.bin", contents))
        return;
    // The program folder keeps the records of an information folder it cannot write.
    OwnFileStream out(applicationDirectory() + "/fmerr.bin", O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (out) out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (out) out.close();
    if (!out) throw FmException(-1109, quoted("Error file: '", path, "' is not accessible"));
}

namespace {
// Room for one record: in debug.txt the bill's bytes and the line that heads them; in
// debug_msg.txt one message line (a record bigger than the room still goes in whole).
constexpr std::uint64_t kDebugRecordRoom = kMaxBillBytes + 4096;
constexpr std::uint64_t kDebugMsgRecordRoom = 4096;

OwnFileStream openDebug(const std::string& name, std::uint64_t room, std::uint64_t limit) {
    const std::string& folder = ConfigLocator::get()->paths.debugPath;
    const std::string path = folder + "/" + name;
    // The folder is reached and judged first, and the file rotated and opened relative
    // to it, never by name after the check.
    const trust::ReachedFolder reached = reachSettingFolder("debugPath", folder, path, -1107, "Debug file: '");
    if (!reached.reached())
        throw FmException(-1107, "Debug file: '" + path + "' is not accessible" + missingFolder("debugPath", folder));
    // Each bill's bytes land here: the file rotates before the record that could
    // take it past its limit.
    const std::string rotationFailure = rotateLogWhenFullIn(reached.fd(), folder, name, room, limit);
    if (!rotationFailure.empty()) LogLocator::get()->log(-1104, rotationFailure);
    // Written only when it is the program's own file (made here when missing), never
    // through a link or a second name of another file.
    std::string why;
    OwnFileStream out(reached.fd(), folder, name, O_WRONLY | O_APPEND | O_CREAT, 0600, &why);
    if (!out) throw FmException(-1107, "Debug file: '" + path + "' is not accessible" + refusalReason(path, why));
    out << "\r\n";
    return out;
}
}  // namespace

OwnFileStream Streams::debugStream() const { return openDebug("debug.txt", kDebugRecordRoom, kLogFileLimit); }

OwnFileStream Streams::debugMsgStream() const { return openDebug("debug_msg.txt", kDebugMsgRecordRoom, kDebugMsgLimit); }

OwnFileStream Streams::outputStream() const {
    const std::string path = ConfigLocator::get()->paths.outPath;
    const std::string folder = fileFolder(path);
    const trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
    std::string why = reached.reached() ? reached.nameLeadsHere(folder) : reached.why();
    if (!reached.reached() && reached.error() == ENOENT) {
        LogLocator::get()->log(-1104, "Journal file: '" + path + "' is not accessible" + missingFolder("outPath", folder));
        return OwnFileStream(std::string(), O_WRONLY, 0600);
    }
    if (!why.empty()) {
        LogLocator::get()->log(-1104, "Journal file: '" + path + "' is not accessible (" +
                                          trust::sharedFolderRefusal("outPath", folder, why) + ")");
        return OwnFileStream(std::string(), O_WRONLY, 0600);
    }
    // Opened relative to the folder reached and judged, never by name after the check.
    OwnFileStream out(reached.fd(), folder, std::filesystem::path(path).filename().string(),
                      O_WRONLY | O_APPEND | O_CREAT, 0644, &why);
    if (!out) LogLocator::get()->log(-1104, "Journal file: '" + path + "' is not accessible" + refusalReason(path, why));
    return out;
}

void Streams::checkDirectories() const {
    auto config = ConfigLocator::get();
    const std::pair<const char*, const std::string*> settings[] = {{"outPath", &config->paths.outPath},
                                                                    {"infoPath", &config->paths.infoPath},
                                                                    {"debugPath", &config->paths.debugPath},
                                                                    {"inputPath", &config->paths.inputPath}};
    for (const auto& [name, setting] : settings) {
        std::string folder = *setting;
        if (!isDirectory(folder)) {
            size_t slash = folder.rfind('/');
            if (slash != std::string::npos) folder.erase(slash);
        }
        if (!isDirectory(folder)) throw Error("Directory '" + folder + "' does not exists");
        const trust::ReachedFolder reached(folder, trust::FolderEnd::shared);
        if (!reached.reached() && reached.error() == ENOENT) throw Error("Directory '" + folder + "' does not exists");
        if (const std::string why = reached.reached() ? reached.nameLeadsHere(folder) : reached.why(); !why.empty())
            throw Error(trust::sharedFolderRefusal(name, folder, why));
        // A fresh name made here (O_EXCL, never through a link), in the folder reached:
        // whatever another account left in a shared folder is neither written nor
        // removed.
        static std::atomic<unsigned> probes{0};
        std::string probe;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            probe = "actst.tstfm" + std::to_string(::getpid()) + "_" + std::to_string(probes.fetch_add(1));
            fd = ::openat(reached.fd(), probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) throw Error("Access to directory:" + folder + " not granted");
        ::close(fd);
        clock().sleepFor(std::chrono::milliseconds{25});
        if (::unlinkat(reached.fd(), probe.c_str(), 0) != 0) throw Error("Access to directory:" + folder + " not granted");
    }
}

}  // namespace orvik::zk7300::dal
