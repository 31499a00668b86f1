#include "model/BillWorker.h"

#include "foundation/Log.h"
#include "foundation/MainThread.h"

#include <exception>
#include <utility>

namespace orvik::zk7300::bll {

namespace {

constexpr int16_t kUnknownFailure = -999;

// A job of the owner's own, run in a bill's place: it has no bill text, so no client
// is answered for it.
class WorkerJob final : public IBillLoader {
public:
    explicit WorkerJob(std::function<void()> job) : job_(std::move(job)) {}
    std::string text() const override { return {}; }
    bool hasText() const override { return false; }
    void run() { job_(); }

private:
    std::function<void()> job_;
};

}  // namespace

BillWorker::BillWorker(Hooks hooks) : hooks_(std::move(hooks)) {}

BillWorker::~BillWorker() { stop(); }

void BillWorker::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void BillWorker::stop(MainThread* main) {
    ready_ = false;
    {
        std::lock_guard<std::mutex> l(mutex_);
        stop_ = true;
    }
    slotChanged_.notify_all();
    if (main && main->isMainThread())
        main->joinPumping(thread_);
    else if (thread_.joinable())
        thread_.join();
}

bool BillWorker::offer(std::unique_ptr<IBillLoader> bill, bool refuseWhenNotReady) {
    bool expected = true;
    const bool refused = !ready_.compare_exchange_strong(expected, false);
    if (refused && !refuseWhenNotReady) return false;
    return takeIntoSlot(std::move(bill), refused);
}

bool BillWorker::offerAnnounced(std::unique_ptr<IBillLoader> bill) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (stop_ || slot_) return false;
        ++accepted_;
        inBill_ = true;
        billDone_ = false;
        refuseSlot_ = false;
        slot_ = std::move(bill);
    }
    slotChanged_.notify_one();
    return true;
}

bool BillWorker::takeIntoSlot(std::unique_ptr<IBillLoader> bill, bool refused) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (stop_) return false;
        // Accepted while ready, the slot is free (the flag was taken with the
        // readiness); one to be refused never displaces or follows another.
        if (refused && (inBill_ || slot_)) return false;
        ++accepted_;
        inBill_ = true;
        billDone_ = false;
        refuseSlot_ = refused;
        slot_ = std::move(bill);
    }
    slotChanged_.notify_one();
    return true;
}

bool BillWorker::billWaiting() const {
    std::lock_guard<std::mutex> l(mutex_);
    return slot_ != nullptr;
}

bool BillWorker::queueJob(std::function<void()> job, bool announced) {
    auto work = std::make_unique<WorkerJob>(std::move(job));
    if (announced) return !isProcessing() && offerAnnounced(std::move(work));
    return offer(std::move(work));
}

bool BillWorker::isJob(const IBillLoader* loaded) { return dynamic_cast<const WorkerJob*>(loaded) != nullptr; }

bool BillWorker::runJob(IBillLoader& loaded) {
    auto* job = dynamic_cast<WorkerJob*>(&loaded);
    if (!job) return false;
    job->run();
    return true;
}

bool BillWorker::leaveForBillEnd(std::function<void()> action) {
    std::lock_guard<std::mutex> l(mutex_);
    if (!inBill_) return false;
    afterBill_ = std::move(action);
    return true;
}

void BillWorker::setReady(bool ready) {
    ++readinessChanges_;
    uint64_t acceptedBefore = 0;
    {
        std::lock_guard<std::mutex> l(mutex_);
        if (inBill_) {
            pendingReady_ = ready;
            return;
        }
        acceptedBefore = accepted_;
    }
    hooks_.applyReadiness(ready);
    if (ready) return;
    // A bill offered while the closing was being applied took the flag before it was
    // cleared: that bill began before the change took effect, so the change waits for
    // its end as one asked during it does (else its end would open what was closed).
    std::lock_guard<std::mutex> l(mutex_);
    if (inBill_ && accepted_ != acceptedBefore && !pendingReady_) pendingReady_ = false;
}

void BillWorker::readinessApplied(bool ready) {
    ++readinessChanges_;
    ready_ = ready;
}

void BillWorker::wake() {
    if (hooks_.wake) hooks_.wake();
}

void BillWorker::loop() {
    for (;;) {
        std::unique_ptr<IBillLoader> next;
        bool refused = false;
        {
            std::unique_lock<std::mutex> l(mutex_);
            slotChanged_.wait(l, [&] { return stop_ || slot_; });
            if (stop_) {
                // A bill accepted but not begun when the worker stops is dropped.
                if (slot_) {
                    slot_.reset();
                    inBill_ = false;
                }
                return;
            }
            next = std::move(slot_);
            refused = std::exchange(refuseSlot_, false);
        }
        // A wait for an announced bill to start looks again.
        wake();
        BillEnd end = hooks_.runBill(std::move(next), refused);
        std::function<void()> left = endBill(end.completed, refused);
        if (end.afterReadiness) end.afterReadiness();
        // Left while the bill ran: after it (or left for the end of the bill
        // accepted meanwhile, which took it over).
        if (left) left();
        wake();
    }
}

std::function<void()> BillWorker::endBill(bool completed, bool refused) {
    // The readiness asked meanwhile (or, after a completed bill, ready) takes effect
    // now; a failed bill without such a request stays not ready, a refused one closed
    // again. The bill counts as running until that readiness has taken effect, so
    // whoever sees it over also sees the readiness as the bill left it. A change asked
    // while it was being applied is applied after it, in turn; a bill accepted in the
    // meantime keeps the flag set. The readiness is applied outside the lock: closing
    // a channel may wait for the main thread, which may be asking one.
    std::optional<bool> readiness;
    {
        std::lock_guard<std::mutex> l(mutex_);
        readiness = std::exchange(pendingReady_, std::nullopt);
        if (!readiness && completed) readiness = true;
        if (!readiness && refused) readiness = false;
        billDone_ = completed;
    }
    for (;;) {
        if (readiness) {
            try {
                hooks_.applyReadiness(*readiness);
            } catch (const std::exception& e) {
                LogLocator::get()->log(kUnknownFailure, e.what());
            }
        }
        std::lock_guard<std::mutex> l(mutex_);
        if (slot_) return {};  // the next bill is accepted: the flag, any change asked and the action stay its own
        if (pendingReady_) {
            readiness = std::exchange(pendingReady_, std::nullopt);
            continue;
        }
        inBill_ = false;
        // In the same step as the bill's end: an action left after it sees no bill.
        return std::exchange(afterBill_, nullptr);
    }
}

BillWorker::ReadinessHold::ReadinessHold(BillWorker& worker) : worker_(worker), active_(false) {
    if (worker_.onWorker() || worker_.isProcessing()) return;
    if (worker_.beforeReadinessHold) worker_.beforeReadinessHold();
    bool expected = true;
    active_ = worker_.ready_.compare_exchange_strong(expected, false);
    if (!active_) return;
    worker_.setReady(false);
    mark_ = worker_.readinessChanges_.load();
}

void BillWorker::ReadinessHold::restore() {
    if (active_ && worker_.readinessChanges_.load() == mark_) worker_.setReady(true);
    active_ = false;
}

}  // namespace orvik::zk7300::bll
