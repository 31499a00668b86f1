/*
 * Keeps the current settings as an immutable snapshot behind an atomic pointer. Readers hold the
 * snapshot they got, while update copies it, changes the copy and publishes that.
 */
#include "qr/QrSettings.h"

#include "qr/PavrixIni.h"

#include <atomic>
#include <mutex>

namespace qr {

namespace {

struct Slot {
    std::mutex writers;  // one update at a time; readers never wait
    std::atomic<std::shared_ptr<const QrSettings>> current{std::make_shared<const QrSettings>()};
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

std::shared_ptr<const QrSettings> QrSettingsLocator::get() { return slot().current.load(std::memory_order_acquire); }

std::shared_ptr<const QrSettings> QrSettingsLocator::update(const std::function<void(QrSettings&)>& change) {
    Slot& s = slot();
    // The mutex is not recursive, so change must not call update, load or reset. If it throws,
    // nothing is published.
    std::lock_guard lock(s.writers);
    auto next = std::make_shared<QrSettings>(*s.current.load(std::memory_order_acquire));
    change(*next);
    std::shared_ptr<const QrSettings> published = std::move(next);
    s.current.store(published, std::memory_order_release);
    return published;
}

bool QrSettingsLocator::load(const std::string& path) {
    bool ok = false;
    // The copy is published whatever loadQrConfig returns.
    update([&](QrSettings& s) { ok = loadQrConfig(path, s); });
    return ok;
}

bool QrSettingsLocator::save(const std::string& path) { return saveQrConfig(path, *get()); }

void QrSettingsLocator::reset() {
    Slot& s = slot();
    // Waits for a running update, which would otherwise store its copy over the defaults.
    std::lock_guard lock(s.writers);
    s.current.store(std::make_shared<const QrSettings>(), std::memory_order_release);
}

}  // namespace qr
