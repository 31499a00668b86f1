#pragma once
// The bill worker: one long-lived thread that runs one bill at a time from a one-slot
// queue, and the readiness protocol around it. It knows nothing of what a bill holds:
// its owner hands it a way to run a bill and a way to apply readiness, so the thread,
// the slot and the readiness are read and tested here alone.
//
// A bill is offered only while ready and clears the ready flag itself (one exchange),
// so the slot is free whenever a bill is accepted and the offering thread never waits
// for the worker. A bill announced by a client goes straight into the slot when the
// slot is free, whatever the readiness. A readiness change asked while a bill runs is
// kept and applied at that bill's end; a completed bill without one makes the owner
// ready, a refused one leaves it closed. The owner's own jobs run in a bill's place,
// and an action may be left for the end of the bill that runs.
//
// Locks: `mutex_` guards the slot, the stop, the readiness kept for the bill's end and
// the action left for it, and every write of `inBill_`; nothing else is taken under it
// and no hook is called under it. `inBill_`, `ready_`, `billDone_` and
// `readinessChanges_` are atomics so the main thread reads them without waiting.
#include "intake/BillLoader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class MainThread;

namespace orvik::zk7300::bll {

class BillWorker {
public:
    // What running one bill gives back: whether it ran to its end without a failure,
    // and what is left to do once the readiness of its end has taken effect (on the
    // worker, before a next bill starts).
    struct BillEnd {
        bool completed = false;
        std::function<void()> afterReadiness;
    };
    struct Hooks {
        // Runs one bill (or one of the owner's jobs: see isJob) on the worker thread.
        // `refused`: it was accepted while not ready, to be refused with its result.
        // Must not throw.
        std::function<BillEnd(std::unique_ptr<IBillLoader> bill, bool refused)> runBill;
        // Makes the owner ready or not now (opening or closing its channel); the
        // owner tells the flag it ends with through readinessApplied. May throw: at a
        // bill's end the failure is logged and the bill ends all the same.
        std::function<void(bool ready)> applyReadiness;
        // The bill state changed (a bill left the slot, a bill ended): a wait that
        // pumps the main thread looks again. Optional.
        std::function<void()> wake;
    };

    explicit BillWorker(Hooks hooks);
    // Stops as stop() does (without pumping).
    ~BillWorker();
    BillWorker(const BillWorker&) = delete;
    BillWorker& operator=(const BillWorker&) = delete;

    // Starts the thread; bills are taken from then on.
    void start();
    // No bill is taken any more and the flag is cleared; a bill accepted but not
    // begun is dropped; the running one ends first. On the main thread `main` keeps
    // serving its queue meanwhile (the running bill may need it).
    void stop(MainThread* main = nullptr);

    // --- bills -------------------------------------------------------------------
    // Offered while ready: accepted (the flag cleared); false otherwise. Not ready,
    // with `refuseWhenNotReady` the bill is accepted all the same to be refused,
    // unless a bill runs or waits.
    bool offer(std::unique_ptr<IBillLoader> bill, bool refuseWhenNotReady = false);
    // A bill a client announced: into the slot whenever it is free, whatever the
    // readiness; false while another bill waits there or after the stop.
    bool offerAnnounced(std::unique_ptr<IBillLoader> bill);
    // An announced bill (or job) waits in the slot, not yet begun.
    bool billWaiting() const;
    // True from a bill's acceptance until its end's readiness has taken effect.
    bool isProcessing() const { return inBill_.load(); }
    // The last accepted bill ran to its end without a failure.
    bool lastBillCompleted() const { return billDone_.load(); }
    bool onWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

    // --- jobs of the owner's own, in a bill's place ----------------------------------
    // Queued as a bill is: offered while ready, or with `announced` (a model that is
    // never "ready", served through announced bills) into a free slot while no bill
    // runs. The job handles its own failures.
    bool queueJob(std::function<void()> job, bool announced);
    // The loader is one of the owner's jobs (it has no bill text and answers nobody).
    static bool isJob(const IBillLoader* loaded);
    // Runs the job the loader holds; false (nothing run) for a bill.
    static bool runJob(IBillLoader& loaded);
    // While a bill runs (or waits), `action` is left for the end of the bill: run on
    // the worker after its readiness took effect, or, when another bill is accepted
    // meanwhile, after that one. One action is kept; false (nothing left) when no
    // bill runs, and the caller may offer again. The end takes it in the same locked
    // step that ends the bill, so it is either left in time or sees no bill.
    bool leaveForBillEnd(std::function<void()> action);

    // --- readiness ---------------------------------------------------------------------
    bool isReady() const { return ready_.load(); }
    // Asked readiness: applied now, or while a bill runs kept for its end (the last
    // asked wins). A closing during which a bill was accepted (it took the flag before
    // the closing cleared it) is kept for that bill's end as well.
    void setReady(bool ready);
    // The owner's applyReadiness tells the flag it set (whatever was asked: the owner
    // may stay closed for reasons of its own).
    void readinessApplied(bool ready);

    // Keeps a ready owner closed to bills while work is done off the worker, then
    // makes it ready again unless somebody else changed the readiness meanwhile
    // (their change stands). On the worker, while a bill runs, or when the owner is
    // not ready anyway, nothing is touched: the bill's end, or whoever closed it,
    // decides. The hold takes the ready flag as an offered bill does (one exchange),
    // so no bill is accepted between the look and the hold.
    class ReadinessHold {
    public:
        explicit ReadinessHold(BillWorker& worker);
        ReadinessHold(const ReadinessHold&) = delete;
        ReadinessHold& operator=(const ReadinessHold&) = delete;
        // Called when the work ended normally; after a failure the caller's failure
        // handling decides.
        void restore();

    private:
        BillWorker& worker_;
        bool active_;
        uint64_t mark_ = 0;
    };
    // Run where a hold looks at the readiness, just before it takes it; a test offers
    // a bill there.
    std::function<void()> beforeReadinessHold;

private:
    void loop();
    // A bill's end: the readiness kept (or the one its end implies) applied, then the
    // bill over unless the next one is accepted meanwhile. Returns the action left.
    std::function<void()> endBill(bool completed, bool refused);
    bool takeIntoSlot(std::unique_ptr<IBillLoader> bill, bool refused);
    void wake();

    const Hooks hooks_;
    std::thread thread_;  // started by start(), joined by stop()

    mutable std::mutex mutex_;  // guards the members down to afterBill_, and writes of inBill_
    std::condition_variable slotChanged_;
    std::unique_ptr<IBillLoader> slot_;
    bool refuseSlot_ = false;  // the bill in the slot came while not ready: refused
    bool stop_ = false;
    std::optional<bool> pendingReady_;  // asked while the bill ran: applied at its end
    std::function<void()> afterBill_;   // left for the bill's end
    uint64_t accepted_ = 0;             // bills accepted so far

    // Written under mutex_ (acceptance, the end, the stop), read anywhere.
    std::atomic<bool> inBill_{false};
    // The ready flag: taken by an offer or a hold with one exchange, set by the owner
    // through readinessApplied.
    std::atomic<bool> ready_{false};
    // Cleared by an acceptance, set at the bill's end (worker).
    std::atomic<bool> billDone_{false};
    // Every readiness change asked or applied: a hold restores only when none came.
    std::atomic<uint64_t> readinessChanges_{0};
};

}  // namespace orvik::zk7300::bll
