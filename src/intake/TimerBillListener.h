#pragma once
// The input-file channel: a main-thread timer polls for the POS's input file (one
// fixed file, or in prefix mode every file of the folder whose name begins with the
// prefix and ends with the input file's extension) and hands each ready file over
// as a FileBillLoader. It also carries the terminate rule: a file "terminate" in the
// program folder ends the program, looked at only in ticks that found no bill.
//
// A file whose bill was handed over but which could not be taken away afterwards,
// and a file too large to be a bill, is reported once and not handed over again
// while the path names it unchanged (SpentInputFiles).
//
// A file whose lock another holds (whoever may open it can take it) is not taken while
// it is held; held past kLockTellAfter it is logged once with its holder's process and
// account, and held past kLockRefuseAfter its bill is handed over to be refused, so the
// POS is told (the result names the holder) and waits no longer; that file is then
// spent as above, and the POS writes the bill again to have it taken.
#include "intake/BillListener.h"
#include "intake/InputFile.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

class MainThreadTimer;

namespace orvik::zk7300::dal {

class TimerBillListener : public IBillListener {
public:
    static constexpr std::chrono::seconds kLockTellAfter{5};
    static constexpr std::chrono::seconds kLockRefuseAfter{20};

    using DeasLoaderFactory = std::function<std::unique_ptr<IBillLoader>(const std::string& path)>;

    // Starts polling at once; a tick before the callbacks are bound does nothing.
    TimerBillListener(const std::string& inputPath, int interval, std::string prefix, bool deas,
                      ListenerServices services = {});
    ~TimerBillListener() override;

    // The front of the queue, or the input file; a DEAS loader when deas is set.
    std::unique_ptr<IBillLoader> createLoader() override;
    void reply(const std::string& text) override;
    void start() override;
    void stop() override;
    // Polls on while the owner is not ready; a bill file that has been ready for
    // `refuseAfter` since a tick first saw it is handed over all the same, for the
    // owner to refuse with its result written (and the file finished), so that a POS
    // learns within a bounded time that its bill was not taken.
    void close(std::chrono::milliseconds refuseAfter) override;

    // Makes the loaders of DEAS exports (until set, DEAS files are read as they are).
    void setDeasLoaderFactory(DeasLoaderFactory factory) { deasFactory_ = std::move(factory); }

    // An input file is there (any thread): a bill waits until it is taken away.
    bool holdsBill() override;

    // The timer runs (between start and stop, and not after a hand-over).
    bool isRunning() const;

    // One timer event; public so that tests can tick without waiting for the timer.
    void onTimer();
    // A file the POS may be handed: it can be opened and locked, and holds more than
    // 1 byte and at most a bill's cap. It is read never through a link nor from a pipe,
    // a regular file with one link of this account, root or an account of the folder's
    // group (the POS's); why another is not taken goes to `why`, which stays empty for a
    // file that is only not ready yet.
    // Its folder is reached and judged first (FileBillLoader::reachInputFolder), and the
    // file opened relative to it. `locked`: set when another holds the file's lock.
    static bool isFileReady(const std::string& path, std::string* why = nullptr, bool* locked = nullptr);

private:
    bool findBill();
    bool nextReadyFile();
    // isFileReady, and not spent.
    bool isBillReady(const std::string& path);
    // Closed: the bill at the front has been ready for refuseAfter_ (counted from the
    // first tick that saw it).
    bool waitedLongEnough();
    // The file at `path` is locked by another: true once its lock has been held past
    // kLockRefuseAfter (its bill is then handed over to be refused); logs the holder once
    // past kLockTellAfter. Counted on the channel's clock from the first tick that saw it.
    bool lockedTooLong(const std::string& path, const InputFileStamp& stamp);

    std::deque<std::string> pendingFiles_;
    std::string prefix_;
    std::string inputPath_;
    bool deas_;
    std::chrono::milliseconds interval_;
    ListenerServices services_;
    DeasLoaderFactory deasFactory_;
    std::shared_ptr<SpentInputFiles> spent_ = std::make_shared<SpentInputFiles>();
    std::unique_ptr<MainThreadTimer> timer_;
    // close(): how long a ready bill waits before it is handed over to be refused, and
    // since when the bill at the front has been seen ready (main thread only).
    std::optional<std::chrono::milliseconds> refuseAfter_;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> waitingSince_;
    // Why the data folder's terminate file was last not taken (told once while it stays).
    std::string terminateRefused_;
    // The input file found locked by another, and since when (main thread only).
    struct LockWait {
        std::string path;
        dev_t device;
        ino_t inode;
        std::chrono::steady_clock::time_point since;
        bool told;
    };
    std::optional<LockWait> lockWait_;
    std::string lockRefusal_;   // the file whose bill is handed over to be refused
    std::string lockHeldText_;  // "is held locked by <holder>"
};

}  // namespace orvik::zk7300::dal
