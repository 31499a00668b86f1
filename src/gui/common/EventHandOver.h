#pragma once
// An event posted from another thread travels to the main thread through Qt's event
// queue, whose lock ThreadSanitizer cannot see (Qt is not built with it). The two marks
// tell it of that hand-over: the poster marks the event posted, and whatever reads it on
// the main thread first (the dispatcher, or an application-wide event filter, which sees
// it before the dispatcher does) marks it taken. In other builds they are nothing.
#include <QEvent>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

inline void eventPosted([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<QEvent*>(e));
#endif
}

inline void eventTaken([[maybe_unused]] const QEvent* e) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<QEvent*>(e));
#endif
}
