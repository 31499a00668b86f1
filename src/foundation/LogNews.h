#pragma once
// A retry that already reported its failure may drop what it logs again on its thread
// (the windowless program's ConsoleLog::Hush). What a thread logs while a LogNews lives
// on it is never dropped so: it is news whoever runs it (an outbox entry settled by a
// reconnect tells what a start's settle tells).
class LogNews {
public:
    LogNews() noexcept;
    ~LogNews();
    LogNews(const LogNews&) = delete;
    LogNews& operator=(const LogNews&) = delete;
    // True while one lives on the calling thread.
    static bool active() noexcept;
};
