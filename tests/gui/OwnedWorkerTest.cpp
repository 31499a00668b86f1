// The one helper for a window's background work: the body on its own thread, the
// "finished" step on the main thread, and nothing of a window that is gone.
#include "gui/common/OwnedWorker.h"
#include "gui/common/QtMainThread.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using orvik::zk7300::gui::OwnedWorker;

using namespace std::chrono_literals;

TEST(OwnedWorker, FinishedRunsOnTheMainThreadAndOneBodyAtATime) {
    QtMainThread mt;
    OwnedWorker worker(mt);
    std::atomic<bool> release{false};
    std::thread::id finishedOn;
    ASSERT_TRUE(worker.start([&] {
        while (!release) std::this_thread::sleep_for(1ms);
    }, [&] { finishedOn = std::this_thread::get_id(); }));
    EXPECT_FALSE(worker.start([] {})) << "a second body while one runs";
    release = true;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (finishedOn == std::thread::id{} && std::chrono::steady_clock::now() < until) QApplication::processEvents();
    EXPECT_EQ(finishedOn, std::this_thread::get_id());
    EXPECT_FALSE(worker.running());
}

// The window goes while its body runs: the destruction waits for the body, and the
// step meant for the window never runs, also when the body throws.
TEST(OwnedWorker, AnOwnerGoneWhileTheBodyRunsGetsNoFinishedStep) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        QtMainThread mt;
        std::atomic<bool> entered{false}, finished{false}, bodyEnded{false};
        auto worker = std::make_unique<OwnedWorker>(mt);
        worker->start(
            [&] {
                entered = true;
                std::this_thread::sleep_for(50ms);
                bodyEnded = true;
                if (throws) throw 42;
            },
            [&] { finished = true; });
        while (!entered) std::this_thread::yield();
        worker.reset();
        EXPECT_TRUE(bodyEnded);
        QApplication::processEvents();
        EXPECT_FALSE(finished);
    }
}

}  // namespace
