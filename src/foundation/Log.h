#pragma once
// The program log and its locator. Every subsystem writes numbered error lines
// through LogLocator::get()->log(code, text).
#include <atomic>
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

// One line per call: "YYYY.MM.DD HH:MM:SS :\tErrNo: <code>\t<text>\r\n" in the local
// time of the program clock (ClockLocator).
// The file is opened for each line and the whole line goes out in one write on an
// append descriptor, so lines from several threads (or processes) never interleave.
class FileLog final : public Log {
public:
    explicit FileLog(const std::string& path);
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    void log(int16_t code, const std::string& text) override;
    const std::string& path() const { return path_; }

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
