/*
 * Runs one body at a time on a worker and brings its outcome back to the caller's callbacks. The
 * flag busy_ pairs each override cursor set with one restore, whether the job ends by its callback
 * or by join().
 */
#include "gui/common/DeviceJob.h"

#include "foundation/Log.h"
#include "gui/common/HandlerGuard.h"

#include <QApplication>

#include <memory>

namespace orvik::zk7300::gui {

QString DeviceJob::busyText() {
    return QString::fromUtf8("Tlačiareň ešte vykonáva predchádzajúci príkaz. Skúste to znova, keď skončí.");
}

DeviceJob::DeviceJob(MainThread& mainThread) : worker_(mainThread) {}

DeviceJob::~DeviceJob() { join(); }

bool DeviceJob::start(std::function<void()> body, std::function<void()> done,
                      std::function<void(std::exception_ptr)> failed) {
    if (busy_) return false;
    // Shared by both lambdas: a copy captured by value would leave the end callback with its own,
    // still null pointer.
    auto error = std::make_shared<std::exception_ptr>();
    const bool started = worker_.start(
        [body = std::move(body), error] {
            try {
                body();
            } catch (...) {
                *error = std::current_exception();
            }
        },
        [this, error, done = std::move(done), failed = std::move(failed)] {
            if (!busy_) return;  // joined meanwhile
            // Cleared before the callbacks run, so busy() is already false inside them and the
            // check in start() does not refuse a follow-up job.
            busy_ = false;
            QApplication::restoreOverrideCursor();
            guarded("DeviceJob", [&] {
                if (!*error) {
                    if (done) done();
                    return;
                }
                if (failed) {
                    failed(*error);
                    return;
                }
                std::rethrow_exception(*error);
            });
        });
    if (!started) return false;
    busy_ = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

void DeviceJob::join() {
    // Marked first: the join serves the main thread, where the job's end may already
    // wait, and it must not reach an owner that is going.
    const bool wasBusy = busy_;
    busy_ = false;
    worker_.join();
    // Qt stacks override cursors: a second join, as from the destructor, must not pop one set
    // elsewhere.
    if (wasBusy) QApplication::restoreOverrideCursor();
}

}  // namespace orvik::zk7300::gui
