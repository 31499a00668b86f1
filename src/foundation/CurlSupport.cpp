#include "foundation/CurlSupport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <mutex>
#include <memory>
#include <tuple>
#include <vector>

void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// What tells a changed file: none of it is read unless one of these moves.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const FileStamp& o) const {
        return std::tie(exists, device, inode, size, seconds, nanoseconds) ==
               std::tie(o.exists, o.device, o.inode, o.size, o.seconds, o.nanoseconds);
    }
};

FileStamp stampOf(const std::string& path) {
    FileStamp s;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.seconds = static_cast<long long>(st.st_mtim.tv_sec);
    s.nanoseconds = st.st_mtim.tv_nsec;
    return s;
}

struct StoreFree { void operator()(X509_STORE* s) const { X509_STORE_free(s); } };

struct SystemTrust {
    std::string file;       // curl's built-in CA file, empty for none
    std::string directory;  // curl's built-in CA directory, empty for none
};

const SystemTrust& systemTrust() {
    static const SystemTrust trust = [] {
        SystemTrust t;
        curlGlobalInit();
        if (CURL* probe = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) t.file = text;
            text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) t.directory = text;
            curl_easy_cleanup(probe);
        }
        return t;
    }();
    return trust;
}

struct CachedTrust {
    std::string bundle;
    FileStamp systemFile, systemDirectory, bundleFile;
    std::unique_ptr<X509_STORE, StoreFree> store;
};

std::mutex trustMutex;
std::vector<CachedTrust> trustCache;  // one per bundle path in use; guarded by trustMutex

// The store as curl itself would build it from its built-in CA file and directory,
// with the bundle added; null when the bundle cannot be read.
std::unique_ptr<X509_STORE, StoreFree> buildStore(const SystemTrust& system, const std::string& bundle) {
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store) return nullptr;
    // Any of them that cannot be read fails the transfer, as it does when curl loads them.
    const bool loaded =
        (system.file.empty() || X509_STORE_load_file(store.get(), system.file.c_str()) == 1) &&
        (system.directory.empty() || X509_STORE_load_path(store.get(), system.directory.c_str()) == 1) &&
        (bundle.empty() || X509_STORE_load_file(store.get(), bundle.c_str()) == 1);
    if (!loaded) {
        ERR_clear_error();
        return nullptr;
    }
    // The flags curl sets on the store it builds.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

CURLcode useSharedStore(CURL*, void* sslCtx, void* user) {
    const std::string& bundle = *static_cast<const std::string*>(user);
    const SystemTrust& system = systemTrust();
    const FileStamp systemFile = stampOf(system.file), systemDirectory = stampOf(system.directory),
                    bundleFile = stampOf(bundle);
    std::lock_guard<std::mutex> lock(trustMutex);
    CachedTrust* entry = nullptr;
    for (CachedTrust& c : trustCache)
        if (c.bundle == bundle) entry = &c;
    if (!entry || !entry->store || !(entry->systemFile == systemFile) || !(entry->systemDirectory == systemDirectory) ||
        !(entry->bundleFile == bundleFile)) {
        auto store = buildStore(system, bundle);
        if (!store) return CURLE_SSL_CACERT_BADFILE;
        if (!entry) entry = &trustCache.emplace_back();
        entry->bundle = bundle;
        entry->systemFile = systemFile;
        entry->systemDirectory = systemDirectory;
        entry->bundleFile = bundleFile;
        entry->store = std::move(store);
    }
    // The context takes its own reference: a store replaced later lives on until
    // every transfer that uses it has ended.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslCtx), entry->store.get());
    return CURLE_OK;
}

}  // namespace

std::string curlTrustStamp(const std::string& path) {
    const SystemTrust& system = systemTrust();
    std::string text;
    for (const std::string* file : {&system.file, &system.directory, &path}) {
        const FileStamp s = stampOf(*file);
        text += s.exists ? std::to_string(s.device) + ':' + std::to_string(s.inode) + ':' + std::to_string(s.size) +
                               ':' + std::to_string(s.seconds) + '.' + std::to_string(s.nanoseconds)
                         : std::string("-");
        text += '|';
    }
    return text;
}

void curlUseSharedTrust(CURL* curl, const std::string* path) {
    systemTrust();  // curl's built-in paths are probed here, outside any transfer's callback
    // curl loads no CA file of its own; the shared store replaces its empty one.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useSharedStore);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, path);
}

CurlConnectionShare::CurlConnectionShare() {
    curlGlobalInit();
    share_ = curl_share_init();
    if (!share_) return;
    const bool ready = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlConnectionShare::lock) == CURLSHE_OK &&
                       curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlConnectionShare::unlock) == CURLSHE_OK &&
                       curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                       curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                       curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ready) {
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
}

CurlConnectionShare::~CurlConnectionShare() {
    if (share_) curl_share_cleanup(share_);
}

void CurlConnectionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    auto* share = static_cast<CurlConnectionShare*>(self);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) share->locks_[static_cast<size_t>(data)].lock();
}

void CurlConnectionShare::unlock(CURL*, curl_lock_data data, void* self) {
    auto* share = static_cast<CurlConnectionShare*>(self);
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) share->locks_[static_cast<size_t>(data)].unlock();
}
