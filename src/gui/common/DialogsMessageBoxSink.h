#pragma once
// The modules' message boxes (MessageBoxLocator) as boxes of the Dialogs service,
// with their captions and icons, shown on the main thread; a caller on another
// thread waits for the answer of a box that asks, while a box with OK alone is left
// open (answered OK at once). When the main thread no longer takes calls (the
// program is stopping) the box is logged and answered with its "no".
#include "foundation/MainThread.h"
#include "foundation/MessageBoxSink.h"

namespace orvik::zk7300::gui {

class DialogsMessageBoxSink final : public MessageBoxSink {
public:
    // Installs itself while it lives.
    explicit DialogsMessageBoxSink(MainThread& mainThread);
    ~DialogsMessageBoxSink() override;
    DialogsMessageBoxSink(const DialogsMessageBoxSink&) = delete;
    DialogsMessageBoxSink& operator=(const DialogsMessageBoxSink&) = delete;

    int32_t show(const std::string& caption, const std::string& text, uint32_t flags) override;

private:
    MainThread& mainThread_;
};

}  // namespace orvik::zk7300::gui
