#pragma once
// A window's talk with the printer or the CHDU, beside the main thread: a printer that
// does not answer may take its connect and read times, and every window must stay
// alive meanwhile. One job at a time runs on the window's own worker under the busy
// cursor; its end comes back on the main thread as `done`, or as `failed` with what
// the body threw. A job asked for while one runs is not started (a double click does
// its work once). The owner's destruction waits for a running body and puts the
// cursor back.
#include "gui/common/OwnedWorker.h"

#include <QString>

#include <exception>
#include <functional>

namespace orvik::zk7300::gui {

class DeviceJob {
public:
    explicit DeviceJob(MainThread& mainThread);
    ~DeviceJob();
    DeviceJob(const DeviceJob&) = delete;
    DeviceJob& operator=(const DeviceJob&) = delete;

    // Main thread. False (nothing started) while a job runs. `failed` gets the body's
    // exception; without it the failure is logged.
    bool start(std::function<void()> body, std::function<void()> done = {},
               std::function<void(std::exception_ptr)> failed = {});
    // What a command asked for while the device still works on the one before is told.
    static QString busyText();
    // Whether a job runs or its end has not been handed back yet (main thread).
    bool busy() const { return busy_; }
    // Main thread: waits for a running body (serving the main thread); its end is
    // then not handed back.
    void join();

private:
    OwnedWorker worker_;
    bool busy_ = false;
};

}  // namespace orvik::zk7300::gui
