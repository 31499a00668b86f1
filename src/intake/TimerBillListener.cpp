#include "intake/TimerBillListener.h"


#include "intake/BillLimits.h"
#include "intake/DeasBillLoader.h"
#include "intake/InputFile.h"
#include "ekasa/Bill.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/MainThread.h"
#include "foundation/OwnEntry.h"
#include "foundation/TrustedPrograms.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvik::zk7300::dal {

namespace {

constexpr int16_t kTerminateCode = -1103;
constexpr int16_t kInputFileCode = -1240;

const std::string& terminateText() {
    static const std::string text = utf8ToCp1250("Aplikácia ukončená z dôvodu terminate súboru");
    return text;
}

// From the last dot of the file name, dot included; empty without one.
std::string extensionOf(const std::string& name) {
    std::string file = extractFileName(name);
    if (file.empty() && name.find('/') == std::string::npos) file = name;
    size_t dot = file.rfind('.');
    return dot == std::string::npos ? std::string() : file.substr(dot);
}

void logFailure(const char* where) noexcept {
    try {
        throw;
    } catch (const FmException& e) {
        LogLocator::get()->log(static_cast<int16_t>(e.code()), std::string(where) + e.what());
    } catch (const std::exception& e) {
        LogLocator::get()->log(-999, std::string(where) + e.what());
    } catch (...) {
        LogLocator::get()->log(-999, std::string(where) + "unknown exception");
    }
}

// The bill of an input file whose lock another held past the wait: handed over so that
// the POS is told (the model refuses the bill with its result written) instead of
// waiting on. The file is neither read nor taken away; it is recorded as spent, so the
// bill it holds is not taken later, once the lock is let go, after the POS was told.
class LockedBillLoader : public IBillLoader {
public:
    LockedBillLoader(std::string path, std::string refusal, std::shared_ptr<SpentInputFiles> spent)
        : path_(std::move(path)), refusal_(std::move(refusal)), spent_(std::move(spent)) {}
    std::unique_ptr<be::Bill> load(bool, const EKasa::EscScanSettings&) const override {
        if (const auto stamp = InputFileStamp::ofPath(path_); stamp && spent_) spent_->add(path_, *stamp);
        throw FmException(kInputFileCode, refusal_);
    }
    std::string text() const override { return {}; }
    bool hasText() const override { return true; }

private:
    std::string path_;
    std::string refusal_;
    std::shared_ptr<SpentInputFiles> spent_;
};

}  // namespace

TimerBillListener::TimerBillListener(const std::string& inputPath, int interval, std::string prefix, bool deas,
                                     ListenerServices services)
    : prefix_(std::move(prefix)),
      inputPath_(inputPath),
      deas_(deas),
      interval_(std::max(interval, 1)),
      services_(services) {
    if (ConfigLocator::get()->billDelete && findBill()) {
        // A bill left over from before the start is not processed; it is deleted only
        // where no other account can turn the way to it, in the folder reached.
        const trust::ReachedFolder folder = FileBillLoader::reachInputFolder(inputPath_);
        if (folder.reached())
            ::unlinkat(folder.fd(), std::filesystem::path(inputPath_).filename().c_str(), 0);
    }
    // The timer runs from start() on: a tick before the owner has bound its
    // callbacks would do nothing anyway, and binding while ticks already read the
    // callbacks on the main thread would race.
    timer_ = services_.main().createTimer([this] { onTimer(); });
}

TimerBillListener::~TimerBillListener() { timer_.reset(); }

std::unique_ptr<IBillLoader> TimerBillListener::createLoader() {
    std::string path;
    if (pendingFiles_.empty()) {
        path = inputPath_;
    } else {
        path = pendingFiles_.front();
        pendingFiles_.pop_front();
    }
    std::unique_ptr<IBillLoader> loader;
    if (!lockRefusal_.empty() && path == lockRefusal_) {
        loader = std::make_unique<LockedBillLoader>(path, "Input file: " + path + " " + lockHeldText_ + " for " +
                                                              std::to_string(kLockRefuseAfter.count()) +
                                                              " s: its bill is not taken; write it again once the "
                                                              "lock is let go",
                                                    spent_);
        lockRefusal_.clear();
        lockWait_.reset();
        return loader;
    }
    if (deas_)
        loader = deasFactory_ ? deasFactory_(path) : std::make_unique<DeasBillLoader>(path);
    else
        loader = std::make_unique<FileBillLoader>(path);
    if (auto* file = dynamic_cast<FileBillLoader*>(loader.get())) file->setSpentFiles(spent_);
    return loader;
}

void TimerBillListener::reply(const std::string&) {}

void TimerBillListener::start() {
    refuseAfter_.reset();
    waitingSince_.reset();
    timer_->start(interval_);
}

void TimerBillListener::stop() {
    refuseAfter_.reset();
    waitingSince_.reset();
    timer_->stop();
}

void TimerBillListener::close(std::chrono::milliseconds refuseAfter) {
    // Closed again while closed (each failed reconnection says so): a bill's wait goes on.
    if (!refuseAfter_) waitingSince_.reset();
    refuseAfter_ = refuseAfter;
    timer_->start(interval_);
}

bool TimerBillListener::waitedLongEnough() {
    const std::string& path = pendingFiles_.front();
    const auto now = services_.time().steadyNow();
    if (!waitingSince_ || waitingSince_->first != path) {
        waitingSince_.emplace(path, now);
        // Closed for want of a working device: the owner may try it within the wait.
        if (onBillWaiting) onBillWaiting();
    }
    return now - waitingSince_->second >= *refuseAfter_;
}

bool TimerBillListener::holdsBill() {
    auto waits = [&](const std::string& path) {
        return !spent_->holds(path) && InputFileStamp::ofPath(path).has_value();
    };
    if (prefix_.empty()) return waits(inputPath_);
    const std::string folder = extractDirectory(inputPath_);
    const std::string ext = extensionOf(inputPath_);
    for (const std::string& name : listFiles(folder, "", prefix_))
        if (name != "." && name != ".." && extensionOf(name) == ext && waits((std::filesystem::path(folder) / name).string()))
            return true;
    return false;
}

bool TimerBillListener::isRunning() const { return timer_->isActive(); }

void TimerBillListener::onTimer() {
    // Closed (the owner not ready): polling goes on, and only a bill that has waited
    // its time is handed over, to be refused.
    const std::optional<std::chrono::milliseconds> refusing = refuseAfter_;
    auto again = [&] {
        if (refusing)
            timer_->start(interval_);  // still closed, the bill's wait kept
        else
            start();
    };
    timer_->stop();
    try {
        if (onBill && findBill()) {
            if (refusing && !waitedLongEnough()) {
                again();
                return;
            }
            refuseAfter_.reset();
            waitingSince_.reset();
            std::unique_ptr<IBillLoader> loader = createLoader();
            // Taken or not (the owner not ready yet), the file stays until its bill is
            // processed: the owner starts or closes the channel again when its
            // readiness changes, and a file not taken is found again then.
            onBill(std::move(loader));
            return;
        }
    } catch (...) {
        // The model failed to take the bill: the channel keeps running, or no bill
        // would ever be taken again.
        logFailure("Input file: ");
        again();
        return;
    }

    const std::string terminatePath = (std::filesystem::path(applicationDirectory()) / "terminate").string();
    if (onError) {
        // Taken only as the program's own file: another account's pipe there would hold
        // the intake, and its link would lead anywhere.
        std::string refused;
        const int fd = openReadFile(terminatePath, &refused);
        if (fd < 0 && refused != terminateRefused_ && !refused.empty())
            LogLocator::get()->log(kInputFileCode, "The file " + pathToAnsi(terminatePath) + " is not taken as the "
                                                   "request to stop: " + refused + "; remove it");
        terminateRefused_ = refused;
        if (fd >= 0) {
            ::close(fd);
            std::remove(terminatePath.c_str());
            try {
                onError(FmException(kTerminateCode, terminateText()));
            } catch (...) {
                logFailure("Input file: ");
            }
        }
    }
    again();
}

bool TimerBillListener::isFileReady(const std::string& path, std::string* why, bool* locked) {
    if (locked) *locked = false;
    // Looked at in its folder as reached and judged, as the loader takes it.
    std::string refused;
    const trust::ReachedFolder folder = FileBillLoader::reachInputFolder(path, &refused);
    if (!folder.reached()) {
        if (why) *why = refused;
        return false;
    }
    const int fd = openReadFileIn(folder.fd(), std::filesystem::path(path).filename().string(), why, ReadFrom::pos);
    if (fd < 0) return false;
    struct stat st;
    bool ready = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 1 &&
                 static_cast<uint64_t>(st.st_size) <= kMaxBillBytes;
    // A writer holding flock is not done.
    if (ready && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ready = false;
        if (locked) *locked = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return ready;
}

bool TimerBillListener::isBillReady(const std::string& path) {
    if (spent_->holds(path)) return false;
    std::optional<InputFileStamp> stamp = InputFileStamp::ofPath(path);
    if (stamp && static_cast<uint64_t>(stamp->size) > kMaxBillBytes) {
        LogLocator::get()->log(kInputFileCode, "Input file: " + path + " holds " + std::to_string(stamp->size) +
                                                   " bytes, more than a bill may (" + std::to_string(kMaxBillBytes) +
                                                   "): not taken until it is removed or changed");
        spent_->add(path, *stamp);
        return false;
    }
    std::string why;
    bool locked = false;
    if (isFileReady(path, &why, &locked)) {
        if (lockWait_ && lockWait_->path == path) lockWait_.reset();
        return true;
    }
    if (locked && stamp) return lockedTooLong(path, *stamp);
    if (!why.empty() && stamp) {
        // Told once: not looked at again while the name holds it unchanged.
        LogLocator::get()->log(kInputFileCode, "Input file: " + path + " is not taken: " + why);
        spent_->add(path, *stamp);
    }
    return false;
}

bool TimerBillListener::lockedTooLong(const std::string& path, const InputFileStamp& stamp) {
    const auto now = services_.time().steadyNow();
    if (!lockWait_ || lockWait_->path != path || lockWait_->device != stamp.device || lockWait_->inode != stamp.inode)
        lockWait_ = LockWait{path, stamp.device, stamp.inode, now, false};
    const auto held = now - lockWait_->since;
    if (held >= kLockTellAfter && !lockWait_->told) {
        // Whoever may open the file (a member of the folder's group) can hold it: the
        // operator learns who.
        lockWait_->told = true;
        lockHeldText_ = "is held locked by " + flockHolderText(stamp.device, stamp.inode);
        LogLocator::get()->log(kInputFileCode, "Input file: " + path + " " + lockHeldText_ + " for more than " +
                                                   std::to_string(kLockTellAfter.count()) +
                                                   " s: its bill is not taken while the lock is held; after " +
                                                   std::to_string(kLockRefuseAfter.count()) +
                                                   " s it is refused and the POS told");
    }
    if (held < kLockRefuseAfter) return false;
    if (!lockWait_->told) lockHeldText_ = "is held locked by " + flockHolderText(stamp.device, stamp.inode);
    lockRefusal_ = path;
    return true;
}

bool TimerBillListener::findBill() {
    if (prefix_.empty()) {
        if (!isBillReady(inputPath_)) return false;
        // A bill that waits to be refused is found again at every tick: once queued.
        if (pendingFiles_.empty()) pendingFiles_.push_back(inputPath_);
        return true;
    }
    if (!pendingFiles_.empty() && nextReadyFile()) return true;

    const std::string folder = extractDirectory(inputPath_);
    std::vector<std::string> names = listFiles(folder, "", prefix_);
    if (names.empty()) return false;
    // Name order, so that bills written as pos1, pos2, ... go in that order whatever
    // order the file system lists them in.
    std::sort(names.begin(), names.end());
    const std::string ext = extensionOf(inputPath_);
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        if (extensionOf(name) == ext) pendingFiles_.push_back((std::filesystem::path(folder) / name).string());
    }
    return nextReadyFile();
}

bool TimerBillListener::nextReadyFile() {
    while (!pendingFiles_.empty()) {
        if (isBillReady(pendingFiles_.front())) return true;
        pendingFiles_.pop_front();
    }
    return false;
}

}  // namespace orvik::zk7300::dal
