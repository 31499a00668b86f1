/*
 * Turns a module's request for a message box, given as caption, text and MB_ flags, into a box of
 * the Dialogs service and the pressed button back into an ID code. The sink registers itself with
 * MessageBoxLocator, so show can be called from whatever thread a module runs on. The flags are
 * translated on the calling thread; just the box itself is handed to the main thread.
 */
#include "gui/common/DialogsMessageBoxSink.h"

#include "foundation/Log.h"
#include "gui/common/Dialogs.h"
#include "gui/common/TextBridge.h"
#include "qr/QrHelpers.h"

namespace orvik::zk7300::gui {

namespace {

Dialogs::Box boxOf(const std::string& caption, const std::string& text, uint32_t flags) {
    Dialogs::Box box;
    box.caption = fromAnsi(caption);
    box.text = fromAnsi(text);
    // The second hex digit picks the icon and the lowest one the buttons, so MB_YESNO with
    // MB_ICONQUESTION gives a question box with Yes and No. Higher bits are not read: the first
    // button of a set is its default.
    switch (flags & 0xF0) {
    case qr::MB_ICONERROR: box.icon = Dialogs::Icon::Error; break;
    case qr::MB_ICONQUESTION: box.icon = Dialogs::Icon::Question; break;
    case qr::MB_ICONWARNING: box.icon = Dialogs::Icon::Warning; break;
    default: box.icon = Dialogs::Icon::Information; break;
    }
    switch (flags & 0xF) {
    case qr::MB_OKCANCEL:
        box.buttons = {Dialogs::Button::Ok, Dialogs::Button::Cancel};
        box.defaultButton = Dialogs::Button::Ok;
        break;
    case qr::MB_YESNO:
        box.buttons = {Dialogs::Button::Yes, Dialogs::Button::No};
        box.defaultButton = Dialogs::Button::Yes;
        break;
    case qr::MB_YESNOCANCEL:
        box.buttons = {Dialogs::Button::Yes, Dialogs::Button::No, Dialogs::Button::Cancel};
        box.defaultButton = Dialogs::Button::Yes;
        break;
    // An unlisted button set also falls back to OK alone, which makes show leave it open instead
    // of waiting.
    default: box.buttons = {Dialogs::Button::Ok}; break;
    }
    return box;
}

int32_t answerOf(Dialogs::Button button) {
    switch (button) {
    case Dialogs::Button::Ok: return qr::IDOK;
    case Dialogs::Button::Yes: return qr::IDYES;
    case Dialogs::Button::No: return qr::IDNO;
    case Dialogs::Button::Cancel: return qr::IDCANCEL;
    }
    return qr::IDCANCEL;
}

}  // namespace

DialogsMessageBoxSink::DialogsMessageBoxSink(MainThread& mainThread) : mainThread_(mainThread) {
    MessageBoxLocator::set(this);
}

DialogsMessageBoxSink::~DialogsMessageBoxSink() {
    // A sink installed later stays in place when this one goes.
    if (MessageBoxLocator::get() == this) MessageBoxLocator::set(nullptr);
}

int32_t DialogsMessageBoxSink::show(const std::string& caption, const std::string& text, uint32_t flags) {
    const Dialogs::Box box = boxOf(caption, text, flags);
    try {
        // A box with OK alone only tells: it is left open and its caller (a bill's
        // payment, a worker) goes on; a box that asks waits for the answer.
        if (box.buttons.size() == 1) {
            // The lambda borrows the local box, which works because the call blocks until the main
            // thread has run it.
            mainThread_.invokeBlocking([&] { Dialogs::get().open(box); });
            return qr::IDOK;
        }
        Dialogs::Button pressed = Dialogs::Button::Cancel;
        mainThread_.invokeBlocking([&] { pressed = Dialogs::get().show(box); });
        return answerOf(pressed);
    } catch (const MainThreadShutdown&) {
        LogLocator::get()->log(0, "Message box while stopping: " + (caption.empty() ? text : caption + ": " + text));
        // Yes/No and Yes/No/Cancel both answer IDNO here, not IDCANCEL.
        if ((flags & 0xF) == qr::MB_OK) return qr::IDOK;
        return (flags & 0xF) == qr::MB_OKCANCEL ? qr::IDCANCEL : qr::IDNO;
    }
}

}  // namespace orvik::zk7300::gui
