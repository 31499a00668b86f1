#pragma once
// What every libcurl user here shares: the one global initialisation, trust in a
// configured CA bundle besides the system's CAs with the OpenSSL backend
// (CURLOPT_CAINFO alone would replace them), that trust parsed once for all requests,
// and the share that keeps a connection open across the easy handles of one client.
#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>

// curl_global_init, once per process, before the first handle.
void curlGlobalInit();

// Trust for one TLS transfer (HTTPS, SMTP) without decoding the CA files again on every request:
// the system CA file and directory curl would load, plus the bundle at *path (may be
// empty), parsed once into a store shared by later transfers and parsed anew when
// any of these files changes (size, time or inode). Certificates and host names
// are still verified on every transfer; a bundle that cannot be read fails the
// transfer with CURLE_SSL_CACERT_BADFILE. path must outlive the transfer.
void curlUseSharedTrust(CURL* curl, const std::string* path);

// What that trust rests on (the stamps of the system CA file and directory and of the
// bundle at path): equal texts mean none of the files changed. A connection verified
// under one text is not used again under another.
std::string curlTrustStamp(const std::string& path);

// Open connections and TLS sessions kept between transfers made by separate easy
// handles (CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION): a request on a new
// handle set to this share goes on a connection an earlier one left open. An easy
// handle is never used for a second request, since libcurl 7.88 keeps a freed header of
// the transfer before on a reused handle and may join the next answer's first header
// line onto it. The share may pass from thread to thread; libcurl takes its locks.
// Every handle set to it is cleaned up before it is; its end closes its connections.
class CurlConnectionShare {
public:
    CurlConnectionShare();
    ~CurlConnectionShare();
    CurlConnectionShare(const CurlConnectionShare&) = delete;
    CurlConnectionShare& operator=(const CurlConnectionShare&) = delete;

    // Null when libcurl could not make the share: transfers then keep no connection.
    CURLSH* get() const noexcept { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlock(CURL*, curl_lock_data data, void* self);

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};
