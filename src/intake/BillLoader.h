#pragma once
// Sources of one bill. A channel wraps what the POS sent (the received bytes, the
// input file) in a loader and hands it to the model, which asks it for the bill text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ekasa/EscAttributesLoader.h"
#include "foundation/TrustedPrograms.h"
#include "intake/InputFile.h"

class Clock;
namespace orvik::zk7300::be {
struct Bill;
}

class IBillLoader {
public:
    virtual ~IBillLoader();
    // The bill read from text(): its initialisation sequence classified and, when
    // asked, its receipt attributes or location read (FmException on a bad bill).
    virtual std::unique_ptr<orvik::zk7300::be::Bill> load(bool withAttributes,
                                                          const EKasa::EscScanSettings& settings = {}) const;
    // The bill text, bytes as received.
    virtual std::string text() const = 0;
    // The bytes as the POS sent them, for the error record and the debug record: no
    // conversion, so it never fails. The same as text() unless a loader converts.
    virtual std::string rawText() const { return text(); }
    // True when the loader holds a bill text that is not empty; a loader without
    // text is dropped by the model.
    virtual bool hasText() const = 0;
};

// A bill held in memory: received over TCP, or a text the model builds itself.
class BufferBillLoader : public IBillLoader {
public:
    explicit BufferBillLoader(std::string text);
    // Copies exactly `length` bytes, NULs included.
    BufferBillLoader(const char* data, size_t length);

    std::string text() const override;
    bool hasText() const override;

protected:
    BufferBillLoader() = default;
    std::string buffer;
};

// The POS's input file. Its folder is reached and judged first (a folder inputPath
// names: trust::FolderEnd::shared), and the file is opened, and later renamed or
// deleted, relative to the folder reached, never by name after that check; a folder
// another account could turn hands over nothing (logged). The constructor takes the
// file only when it is complete:
// an exclusive non-blocking flock succeeds (a POS that holds flock while writing is
// never read half-written), it holds at least two bytes and at most a bill's cap,
// and the file held is unchanged (size and modification time) across the file delay
// and the read; by then the path may name a newer bill renamed into place. The file then stays open and locked until finish() or destruction,
// so the POS cannot take it back while its bill is processed. Nothing here throws
// for file-system problems: a file that cannot be taken leaves the loader without
// text.
class FileBillLoader : public BufferBillLoader {
public:
    // Waits the configured file delay (GENERAL fileDelay) on the program clock.
    explicit FileBillLoader(const std::string& path);
    FileBillLoader(const std::string& path, std::chrono::milliseconds fileDelay, Clock& clock);
    ~FileBillLoader() override;
    FileBillLoader(const FileBillLoader&) = delete;
    FileBillLoader& operator=(const FileBillLoader&) = delete;

    const std::string& path() const { return path_; }
    // The folder of the input file at `path`, reached and judged as a folder inputPath
    // names; not reached when it is missing or refused (then `why` holds the refusal,
    // naming the folder and what to change; empty for a missing folder).
    static trust::ReachedFolder reachInputFolder(const std::string& path, std::string* why = nullptr);
    // The file that was read; empty when none was taken.
    const std::optional<InputFileStamp>& stamp() const { return stamp_; }
    // Closes (and so unlocks) the file once.
    void closeFile();
    // At finish, keep the file under its ".err" name instead of deleting it.
    void setRenameToError(bool flag) { renameToError_ = flag; }
    bool renameToError() const { return renameToError_; }
    // Where finish() records a file it could not take away, so that the channel does
    // not hand the same bill over again.
    void setSpentFiles(std::shared_ptr<SpentInputFiles> spent) { spent_ = std::move(spent); }

    // Ends the input file after its bill, still under its lock, and only while the
    // path names the file that was read (a newer bill put in its place is never
    // touched): renames it to ".err" (renameToError, replacing an older one), leaves
    // it when it is empty now and deleteEmpty is off, or deletes it; then closes it.
    // A POS waiting on the lock gets it only once the file is gone, so it must check
    // that the path still names the file it locked. Results: false when the file was
    // never taken; false, with a log line and the file recorded as spent, when it
    // could not be deleted or renamed; true after a deletion or when an empty file is
    // left; after a rename, or when the path no longer names the file read, retryDelete.
    bool finish(bool retryDelete, bool deleteEmpty);

private:
    void read(std::chrono::milliseconds fileDelay, Clock& clock);
    enum class Removal { Done, Gone, Failed };
    // Takes the path away when it names the file read: deleted, or renamed to errName.
    Removal takeAway(const std::string* errName, std::string& failure);
    void recordSpent(const std::string& failure);

    std::string path_;
    std::string name_;             // the file's name in its folder
    trust::ReachedFolder folder_;  // the folder the file was read from
    bool closed_ = false;
    bool renameToError_ = false;
    bool opened_ = false;  // the constructor took the file
    int fd_ = -1;
    std::optional<InputFileStamp> stamp_;
    std::shared_ptr<SpentInputFiles> spent_;
};
