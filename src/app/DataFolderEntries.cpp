#include "app/DataFolderEntries.h"

#include "foundation/OwnEntry.h"

#include <filesystem>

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

}  // namespace

std::vector<std::string> foreignDataFolderEntries(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> reasons;
    auto look = [&](const fs::path& path, OwnKind kind) {
        std::string reason = foreignEntryReason(path.string(), kind);
        if (!reason.empty()) reasons.push_back(std::move(reason));
        return reason.empty();
    };
    for (const char* name : kFiles) look(fs::path(folder) / name, OwnKind::file);
    look(fs::path(folder) / kSocket, OwnKind::socket);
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
    return text + ". The program does not start until it is removed or made this user's own (mode 0600 or 0700)."
                  " A new mode keeps what another user wrote: remove what this program did not write, or check"
                  " its contents (sales waiting to be stored, the receipt's header and footer, the files in a"
                  " folder) before making it this user's own.";
}

}  // namespace orvik::zk7300::app
