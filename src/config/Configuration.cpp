/*
 * Keeps the program's settings as immutable snapshots behind one shared pointer, and builds
 * printer and listener settings from them. Readers copy the current pointer and may hold it as
 * long as they like; a change copies the snapshot, alters the copy and swaps it in, so a reader
 * does not see a half-made change. Loading goes through that same path, while saving hands the
 * storage a callback that fetches the snapshot current at that moment. Without a storage, loading
 * and saving return false.
 */
#include "config/Configuration.h"

#include "foundation/CodePage.h"

#include <mutex>

bool IConfigStorage::saveCurrent(const std::function<std::shared_ptr<const AppConfig>()>& current) {
    auto snapshot = current();
    return snapshot && save(*snapshot);
}

// A storage that does not override this ignores the key list and writes the whole snapshot.
bool IConfigStorage::saveKeys(const std::function<std::shared_ptr<const AppConfig>()>& current,
                              const std::vector<IniKey>&) {
    return saveCurrent(current);
}

namespace configkeys {

std::vector<IniKey> storeKeyPin() { return {{"PRINTER", "chduStoreKey"}}; }
std::vector<IniKey> customerReported() { return {{"RDM", "customerReported"}}; }
std::vector<IniKey> vatRates() {
    std::vector<IniKey> keys;
    for (size_t i = 1; i <= 7; ++i) keys.push_back({"CONFIG", "DPH" + std::to_string(i)});
    for (size_t i = 1; i <= 3; ++i) keys.push_back({"CONFIG", "DPH_NEW" + std::to_string(i)});
    return keys;
}
std::vector<IniKey> printerTestMode() { return {{"PRINTER", "test"}}; }
std::vector<IniKey> eetPassword() { return {{"EET", "password"}}; }
std::vector<IniKey> userPassword(size_t user) { return {{"USER" + std::to_string(user), "pass"}}; }

}  // namespace configkeys

bool AppConfig::load() {
    if (!storage) return false;
    auto keep = storage;  // load may not drop the storage it runs in
    return keep->load(*this);
}

bool AppConfig::save() const {
    if (!storage) return false;
    auto keep = storage;
    return keep->save(*this);
}

// Types other than 0 and 1 give nullptr, so the caller must test the result.
std::unique_ptr<PrinterConfig> AppConfig::printerConfig() const {
    if (printerType == 0) {
        auto c = std::make_unique<ComPrinterConfig>();
        c->assign(printer);
        c->handshake = comHandshake;
        c->timeouts = comTimeouts;
        c->portName = comPort;
        c->baud = baud;
        c->usb = comUsb;
        return c;
    }
    if (printerType == 1) {
        auto c = std::make_unique<TcpPrinterConfig>();
        c->assign(printer);
        c->host = tcpHost;
        c->port = static_cast<int32_t>(tcpPort);
        c->connectTimeout = static_cast<int32_t>(tcpConTime);
        c->readTimeout = static_cast<int32_t>(tcpReadTime);
        return c;
    }
    return nullptr;
}

std::unique_ptr<ListenerConfig> AppConfig::listenerConfig() const {
    std::unique_ptr<ListenerConfig> c;
    if (listenerType == 0)
        c = std::make_unique<TimerListenerConfig>(timerListener);
    else if (listenerType == 1)
        c = std::make_unique<TcpListenerConfig>(tcpListener);
    else
        return nullptr;
    c->deas = deas;
    return c;
}

std::map<char, std::string> AppConfig::tenderNames() const {
    std::map<char, std::string> names;
    for (size_t i = 0; i < tenders.size(); ++i) {
        std::string name = ansiToCp852(tenders[i]);
        // CP852 uses one byte per character, so cutting after the conversion keeps 20 whole
        // characters.
        if (name.size() > 20) name.resize(20);
        // The key is the tender's position as a character: index 0 gives '1', index 2 gives '3'.
        names.emplace(static_cast<char>('1' + i), std::move(name));
    }
    return names;
}

namespace {

// The current snapshot behind a lock held only to copy or swap the pointer. (The
// standard library's atomic shared_ptr of GCC 12 lets a reader's copy race with the
// next store.)
struct Slot {
    std::mutex m;
    // Starts as a default configuration, so there is a snapshot to read and copy before anything
    // is loaded.
    std::shared_ptr<const AppConfig> current = std::make_shared<const AppConfig>();
    std::mutex writers;  // serialises copy-change-publish

    std::shared_ptr<const AppConfig> load() {
        std::lock_guard lock(m);
        return current;
    }
    // Publishes the snapshot; the one it replaces is released outside the lock.
    void publish(std::shared_ptr<const AppConfig> next) {
        {
            std::lock_guard lock(m);
            current.swap(next);
        }
    }
};

Slot& slot() {
    static Slot s;
    return s;
}

}  // namespace

std::shared_ptr<const AppConfig> ConfigLocator::get(std::shared_ptr<IConfigStorage> storage) {
    if (storage) return update([&](AppConfig& c) { c.storage = std::move(storage); });
    return slot().load();
}

std::shared_ptr<const AppConfig> ConfigLocator::update(const std::function<void(AppConfig&)>& change) {
    Slot& s = slot();
    // Held from the copy to the publish: two changes at once could otherwise start from the same
    // snapshot, and the later would drop the earlier. The change must not call update, load or
    // reset itself, as the mutex is not recursive; a plain get() is possible and shows the old
    // snapshot. If the change throws, nothing is published.
    std::lock_guard lock(s.writers);
    auto next = std::make_shared<AppConfig>(*s.load());
    change(*next);
    std::shared_ptr<const AppConfig> published = std::move(next);
    s.publish(published);
    return published;
}

bool ConfigLocator::load() {
    bool ok = false;
    // The storage reads into the private copy with the writers lock held; the copy is published
    // whatever ok says.
    update([&](AppConfig& c) { ok = c.load(); });
    return ok;
}

bool ConfigLocator::save() {
    auto storage = get()->storage;
    if (!storage) return false;
    return storage->saveCurrent([] { return get(); });
}

bool ConfigLocator::saveKeys(const std::vector<IniKey>& keys) {
    auto storage = get()->storage;
    if (!storage) return false;
    return storage->saveKeys([] { return get(); }, keys);
}

void ConfigLocator::reset() {
    Slot& s = slot();
    // Waits for a change under way, which could otherwise publish its older copy over the
    // defaults.
    std::lock_guard lock(s.writers);
    s.publish(std::make_shared<const AppConfig>());
}
