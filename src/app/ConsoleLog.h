#pragma once
// The windowless program's log: every entry goes to errorLog.txt as the file log
// writes it and, as the same line in UTF-8, to the console (stderr).
#include "foundation/Log.h"

#include <mutex>
#include <string>

class ConsoleLog final : public Log {
public:
    explicit ConsoleLog(const std::string& path) : file_(path) {}
    void log(int16_t code, const std::string& text) override;

    // While one lives on a thread, that thread's entries are dropped: a retry whose
    // failure was already reported once does not repeat it every time. What the
    // thread logs inside a LogNews scope (foundation/Log.h) still goes out.
    class Hush {
    public:
        Hush();
        ~Hush();
        Hush(const Hush&) = delete;
        Hush& operator=(const Hush&) = delete;
    };

private:
    FileLog file_;
    std::mutex console_;
};
