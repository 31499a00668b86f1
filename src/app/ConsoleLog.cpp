/*
 * Sends each entry to the file log, then to stderr, unless the calling thread is hushed outside a
 * LogNews scope.
 */
#include "app/ConsoleLog.h"

#include "foundation/CodePage.h"
#include "foundation/LogNews.h"

#include <cstdio>
#include <ctime>

namespace {
// A count, so an inner Hush ending leaves the outer one in force.
thread_local int hushed = 0;
}

ConsoleLog::Hush::Hush() { ++hushed; }
ConsoleLog::Hush::~Hush() { --hushed; }

void ConsoleLog::log(int16_t code, const std::string& text) {
    if (hushed > 0 && !LogNews::active()) return;
    file_.log(code, text);
    std::string line = utf16ToUtf8(cp1250ToUtf16(FileLog::formatLine(static_cast<long long>(::time(nullptr)), code, text)));
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.replace(line.size() - 2, 2, "\n");
    // Keeps concurrent lines whole on stderr.
    std::lock_guard<std::mutex> l(console_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
