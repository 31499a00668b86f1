#pragma once
// The program log and its locator. Every subsystem writes numbered error lines
// through LogLocator::get()->log(code, text).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class Log {
public:
    virtual void log(int16_t code, const std::string& text) = 0;

protected:
    ~Log() = default;
};

class NullLog final : public Log {
public:
    void log(int16_t, const std::string&) override {}
    static NullLog& instance();
};

// The logs do not grow without bound (a peer that sends garbage must not fill the
// disk): a log file that would pass its limit with what is about to be added is
// renamed to "<name>.1", replacing the older copy, and a new file begins. A log thus
// takes at most twice its limit. When the rename fails (a folder holds the older
// copy's name) the log is cut to nothing instead, so it stays within its limit; the
// reason is returned the first time a log of that path fails so in this process
// (for one line telling it), otherwise empty. A log that is not the program's own
// file (foundation/OwnEntry.h) is neither renamed nor cut.
inline constexpr std::uint64_t kLogFileLimit = std::uint64_t{4} << 20;  // 4 MiB
std::string rotateLogWhenFull(const std::string& path, std::uint64_t adding, std::uint64_t limit = kLogFileLimit);
// The same for the log `name` in a folder reached before (its descriptor; `folder`
// names it in the texts): renamed and cut relative to that folder.
std::string rotateLogWhenFullIn(int folderFd, const std::string& folder, const std::string& name, std::uint64_t adding,
                                std::uint64_t limit = kLogFileLimit);

// One line per call: "YYYY.MM.DD HH:MM:SS :\tErrNo: <code>\t<text>\r\n" in the local
// time of the program clock (ClockLocator). A text beyond kLogTextLimit bytes is cut.
// The file is opened for each line and the whole line goes out in one write on an
// append descriptor, so lines from several threads (or processes) never interleave.
// The file rotates at kLogFileLimit (rotateLogWhenFull; a failed rotation is told
// once in the log). A log file that is not the program's own (a link, another
// user's, a second name of another file) loses the line: nothing is written through
// it.
class FileLog final : public Log {
public:
    explicit FileLog(const std::string& path);
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    void log(int16_t code, const std::string& text) override;
    const std::string& path() const { return path_; }

    static constexpr std::size_t kLogTextLimit = 64 * 1024;

    // The exact bytes of one line, for a given Unix time.
    static std::string formatLine(long long unixTime, int16_t code, const std::string& text);

private:
    std::string path_;
};

class LogLocator {
public:
    // Does not take ownership; nullptr installs the null log.
    static void set(Log* log) noexcept;
    // Never null.
    static Log* get() noexcept;

private:
    static std::atomic<Log*> slot_;
};
