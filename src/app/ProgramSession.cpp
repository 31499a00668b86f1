#include "app/ProgramSession.h"

#include "app/ProgramFolder.h"
#include "app/StopSignals.h"
#include "db/ReceiptDatabase.h"
#include "foundation/Clock.h"
#include "foundation/TimeUtil.h"
#include "foundation/CodePage.h"
#include "foundation/Log.h"
#include "app/ProgramNotes.h"
#include "model/registration/ReceiptNumbering.h"
#include "foundation/Version.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <vector>

namespace orvik::zk7300::app {

ProgramSession::ProgramSession(std::string folder, const SessionOptions& options)
    : folder_(std::move(folder)), log_((std::filesystem::path(folder_) / "errorLog.txt").string()) {
    LogLocator::set(&log_);
    // The folders, the mail client and the firmware script.
    prepareProgramFolder(folder_);
    if (options.runStartScript) startScriptRefusal_ = runStartScript(folder_);
    ClockLocator::set(&clock_);
    settingsLoaded_ = loadProgramSettings(folder_);
    LogLocator::get()->log(0, std::string(kProgramName) + " " + kProgramVersion + " " + options.kind +
                                  "; data folder " + pathToAnsi(folder_));
    if (options.monthLastReceipt > 0) noteMonthLastReceipt(options.monthLastReceipt);
}

void ProgramSession::noteMonthLastReceipt(uint32_t number) {
    // Where neither the CHDU nor the sales database can tell the month's last receipt
    // number, the operator's reading of it lets numbering go on after it (never
    // lowers a note the database holds). It stands for the month as the CHDU holds it
    // now, whatever its last record: the next receipt checks it against the CHDU's
    // printed copies, and a later receipt's copy refuses it.
    const std::tm now = localNow(clock_);
    char month[8];
    std::strftime(month, sizeof month, "%y%m", &now);
    try {
        ReceiptDatabase database(salesDatabasePath(folder_).string());
        bll::noteMonthLastReceipt(database, month, number);
        LogLocator::get()->log(0, "The last receipt number of 20" + std::string(month, 2) + "-" +
                                      std::string(month + 2, 2) + " is noted as " + std::to_string(number) +
                                      " (--month-last-receipt)");
    } catch (const std::exception& e) {
        const std::string text = std::string("--month-last-receipt was not noted: ") + e.what() +
                                 "; move Sales/sales.db (with its -wal and -shm) aside, keep it, and start again "
                                 "with --month-last-receipt";
        LogLocator::get()->log(-1285, text);
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

ProgramSession::~ProgramSession() {
    ClockLocator::set(nullptr);
    LogLocator::set(nullptr);
}

int programMain(int argc, char** argv, const std::function<int(const CommandLine&)>& run) {
    blockStopSignals();
    std::string error;
    auto commandLine = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!commandLine) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), usageText());
        return 64;
    }
    if (commandLine->help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    return run(*commandLine);
}

}  // namespace orvik::zk7300::app
