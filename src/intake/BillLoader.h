#pragma once
// Sources of one bill. A channel wraps what the POS sent (the received bytes, the
// input file) in a loader and hands it to the model, which asks it for the bill text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "ekasa/EscAttributesLoader.h"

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

// The POS's input file. The constructor takes the file only when it is complete:
// an exclusive non-blocking flock succeeds (a POS that holds flock while writing is
// never read half-written), it holds at least two bytes, and its size and
// modification time are unchanged across the file delay. The file then stays open
// and locked until finish() or destruction, so the POS cannot take it back while
// its bill is processed. Nothing here throws for file-system problems: a file that
// cannot be taken leaves the loader without text.
class FileBillLoader : public BufferBillLoader {
public:
    // Waits the configured file delay (GENERAL fileDelay) on the program clock.
    explicit FileBillLoader(const std::string& path);
    FileBillLoader(const std::string& path, std::chrono::milliseconds fileDelay, Clock& clock);
    ~FileBillLoader() override;
    FileBillLoader(const FileBillLoader&) = delete;
    FileBillLoader& operator=(const FileBillLoader&) = delete;

    const std::string& path() const { return path_; }
    // Closes (and so unlocks) the file once.
    void closeFile();
    // At finish, keep the file under its ".err" name instead of deleting it.
    void setRenameToError(bool flag) { renameToError_ = flag; }
    bool renameToError() const { return renameToError_; }

    // Ends the input file after its bill: closes it; then, when the file can be
    // locked exclusively, renames it to ".err" (renameToError) or leaves an empty
    // file in place (unless deleteEmpty); otherwise deletes it. With retryDelete
    // the deletion is repeated every 50 ms while a file with the modification time
    // seen at the start is still there (a newer bill of the same name is left
    // alone) and true is returned; without it one deletion is tried and its success
    // returned. False, with nothing done, when the file was never opened; false,
    // with the file left in place, when it cannot be renamed to its error name; and
    // false when the folder refuses the deletion for good (no endless retry).
    bool finish(bool retryDelete, bool deleteEmpty);

private:
    void read(std::chrono::milliseconds fileDelay, Clock& clock);

    std::string path_;
    bool closed_ = false;
    bool renameToError_ = false;
    bool opened_ = false;  // the constructor took the file
    int fd_ = -1;
    Clock* clock_;
};
