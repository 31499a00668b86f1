/*
 * Keeps one process-wide pointer for operator callbacks and one for progress callbacks, each
 * starting at a do-nothing object that also replaces null, so callers of get need no null check.
 */
#include "foundation/UserInterface.h"

namespace {
NullUserInterface gNullUi;
}

std::atomic<UserInterface*> UiLocator::slot_{&gNullUi};

// The release store pairs with the acquire load in get, so another thread sees the object fully
// built.
void UiLocator::set(UserInterface* ui) noexcept { slot_.store(ui ? ui : &gNullUi, std::memory_order_release); }

UserInterface* UiLocator::get() noexcept { return slot_.load(std::memory_order_acquire); }

namespace {
NullProgressNotifier gNullProgress;
}

std::atomic<ProgressNotifier*> ProgressNotifierLocator::slot_{&gNullProgress};

void ProgressNotifierLocator::set(ProgressNotifier* p) noexcept {
    slot_.store(p ? p : &gNullProgress, std::memory_order_release);
}

ProgressNotifier* ProgressNotifierLocator::get() noexcept { return slot_.load(std::memory_order_acquire); }
