#include "foundation/HttpClient.h"

#include "foundation/CodePage.h"
#include "foundation/CurlSupport.h"
#include "foundation/TimeUtil.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A request body handed to libcurl piece by piece. It cannot be rewound: libcurl, which
// would send a request once more on a new connection when a kept one died before the
// answer began, then ends the transfer with CURLE_SEND_FAIL_REWIND instead, so a request
// goes out once.
struct OutgoingBody {
    std::string_view bytes;
    size_t sent = 0;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<OutgoingBody*>(user);
    const size_t n = std::min(size * count, body->bytes.size() - body->sent);
    std::memcpy(buffer, body->bytes.data() + body->sent, n);
    body->sent += n;
    return n;
}

int refuseRewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

struct CurlFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
struct SlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };

std::u16string bodyAsUtf16(std::string_view body) {
    if (isValidUtf8(body)) return utf8ToUtf16(body);
    // Not UTF-8: each byte stands for itself, so narrowing gives it back.
    std::u16string out;
    out.reserve(body.size());
    for (unsigned char c : body) out.push_back(c);
    return out;
}

std::string bodyAsAnsi(std::string_view body) {
    if (isValidUtf8(body)) return utf8ToCp1250(body);
    return std::string(body);
}

bool isSuccess(long status) { return status >= 200 && status < 300; }

// The scheme, host and port of an address: what a kept connection is good for.
std::string originOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

struct HttpClient::Exchange {
    bool answered = false;  // an HTTP answer arrived (any status)
    long status = 0;
    std::string body;
    std::string error;
    int64_t contentLength = -1;
    std::string effectiveUrl;
};

HttpClient::HttpClient(bool soap)
    : contentType_(soap ? "application/soap+xml" : "application/json") {
    curlGlobalInit();
}

HttpClient::~HttpClient() { dropConnection(); }

void HttpClient::dropConnection() noexcept {
    kept_.reset();
    keptFor_.clear();
    keptTrust_.clear();
}

void HttpClient::setTimeout(int32_t milliseconds) {
    readTimeoutMs_ = milliseconds;
    connectTimeoutMs_ = milliseconds;
    dropConnection();
}

void HttpClient::setTimeouts(int32_t connectMilliseconds, int32_t readMilliseconds) {
    connectTimeoutMs_ = connectMilliseconds;
    readTimeoutMs_ = readMilliseconds;
    dropConnection();
}

void HttpClient::setClientCertificate(std::string certPem, std::string keyPem) {
    clientCertPem_ = std::move(certPem);
    clientKeyPem_ = std::move(keyPem);
    dropConnection();
}

void HttpClient::setCaBundle(const std::string& path) {
    // A connection verified against other trust is not used again.
    caBundle_ = path;
    dropConnection();
}

HttpAnswer HttpClient::send(const std::string& url, const std::string* body) {
    Exchange ex = perform(body ? "POST" : "GET", url, body, body == nullptr);
    HttpAnswer a;
    a.answered = ex.answered;
    a.status = static_cast<int32_t>(ex.status);
    a.body = std::move(ex.body);
    a.error = std::move(ex.error);
    a.effectiveUrl = std::move(ex.effectiveUrl);
    return a;
}

HttpHeadAnswer HttpClient::head(const std::string& url) {
    Exchange ex = perform("HEAD", url, nullptr, true);
    HttpHeadAnswer a;
    a.answered = ex.answered;
    a.status = static_cast<int32_t>(ex.status);
    a.contentLength = ex.answered ? ex.contentLength : -1;
    a.effectiveUrl = std::move(ex.effectiveUrl);
    a.error = std::move(ex.error);
    return a;
}

HttpClient::Exchange HttpClient::perform(const char* method, const std::string& url,
                                         const std::string* body, bool followRedirects) {
    Exchange ex;
    lastDate_ = -1;
    // The share carries the open connection and the TLS session; the transfer handle is
    // new for every request and ends with it.
    const std::string trust = curlTrustStamp(caBundle_);
    const std::string origin = originOf(url);
    if (keptFor_ != origin || keptTrust_ != trust) dropConnection();
    if (!kept_) kept_ = std::make_unique<CurlConnectionShare>();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        ex.error = "cannot create the HTTP transport";
        return ex;
    }
    CURL* h = curl.get();
    if (kept_->get()) curl_easy_setopt(h, CURLOPT_SHARE, kept_->get());
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, SlistFree> headers;
    auto addHeader = [&headers](const std::string& line) {
        curl_slist* l = curl_slist_append(headers.get(), line.c_str());
        if (l) {
            (void)headers.release();
            headers.reset(l);
        }
    };
    addHeader("Content-Type: " + contentType_);
    addHeader("Expect:");
    for (const std::string& line : extraHeaders_) addHeader(line);

    const long readMs = readTimeoutMs_ > 0 ? readTimeoutMs_ : 0;
    const long connectMs = connectTimeoutMs_ > 0 ? connectTimeoutMs_ : 0;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves HTTPS: from an https address only https is followed.
    const bool secure = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curlUseSharedTrust(h, &caBundle_);
    if (!clientCertPem_.empty() && !clientKeyPem_.empty()) {
        // Copied by the transport (CURL_BLOB_COPY), so no file ever holds the key.
        curl_blob cert{const_cast<char*>(clientCertPem_.data()), clientCertPem_.size(), CURL_BLOB_COPY};
        curl_blob key{const_cast<char*>(clientKeyPem_.data()), clientKeyPem_.size(), CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert);
        curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
        curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key);
    }
    if (connectMs > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    if (readMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, readMs + connectMs);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 15L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex.body);
    OutgoingBody outgoing;
    if (body) {
        outgoing.bytes = *body;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(h, CURLOPT_READDATA, &outgoing);
        curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, refuseRewind);
    } else if (std::string_view(method) == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (std::string_view(method) != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        if (rc == CURLE_SEND_FAIL_REWIND)
            // The connection died after the request went out and before its answer began:
            // the server may hold the request, so it is not sent again. Its answer is lost,
            // as when the time-out cuts it.
            ex.error = "The connection closed after the request was sent and before its answer; not sent again";
        else
            ex.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        ex.body.clear();
        // The kept connection ends here with the handle: the next request starts on a
        // new one.
        curl.reset();
        dropConnection();
        return ex;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
    ex.answered = ex.status > 0;
    curl_off_t length = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) ex.contentLength = length;
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) ex.effectiveUrl = effective;
    curl_header* date = nullptr;
    if (curl_easy_header(h, "Date", 0, CURLH_HEADER, -1, &date) == CURLHE_OK && date && date->value) {
        time_t t = curl_getdate(date->value, nullptr);
        if (t != -1) lastDate_ = t;
    }
    // The handle ends with its request (its options point at locals); the connection
    // stays in the share for the next one.
    curl.reset();
    keptFor_ = origin;
    keptTrust_ = trust;
    return ex;
}

HttpProbeResult HttpClient::options(const std::string& url) {
    HttpProbeResult result;
    Exchange ex = perform("OPTIONS", url, nullptr, true);
    if (ex.answered && isSuccess(ex.status)) {
        result.code = static_cast<int32_t>(ex.status);
        if (lastDate_ != -1) result.date = localTime(lastDate_);
    }
    return result;
}

HttpProbeResult HttpClient::options(std::u16string_view url) { return options(utf16ToUtf8(url)); }

HttpResult HttpClient::get(const std::string& url) {
    Exchange ex = perform("GET", url, nullptr, true);
    if (!ex.answered) return {400, "client error"};
    if (isSuccess(ex.status)) return {200, "Http error"};
    return {static_cast<int32_t>(ex.status), bodyAsAnsi(ex.body)};
}

HttpResult HttpClient::post(const std::string& url, const std::string& body) {
    // Never redirected: a POST that a server sends elsewhere is reported with the
    // redirect's own status, so the signed document goes to no other host.
    Exchange ex = perform("POST", url, &body, false);
    if (!ex.answered) return {200, ex.error};
    if (isSuccess(ex.status)) return {0, std::move(ex.body)};
    return postErrorResult(static_cast<int32_t>(ex.status), ex.body);
}

HttpResult HttpClient::post(const std::string& url, std::istream& body) {
    body.clear();
    body.seekg(0, std::ios::beg);
    std::string bytes((std::istreambuf_iterator<char>(body)), std::istreambuf_iterator<char>());
    return post(url, bytes);
}

HttpResult HttpClient::post(std::u16string_view url, std::istream& body) {
    return post(utf16ToUtf8(url), body);
}

std::string HttpClient::responseDate() const {
    if (lastDate_ == -1) return {};
    return formatLocalIsoWithOffset(lastDate_);
}

HttpResult postErrorResult(int32_t status, std::string_view body) {
    if (status == 499) return {499, stripTags(bodyAsUtf16(body))};
    if (status == 200) return {200, "EKasa je offline"};
    return {status, std::string(body)};
}

std::string stripTags(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == u'<') {
            size_t close = text.find(u'>', i + 1);
            if (close == std::u16string_view::npos) break;
            i = close + 1;
            continue;
        }
        out.push_back(static_cast<char>(text[i] & 0xFF));
        ++i;
    }
    return out;
}

std::string formatLocalIsoWithOffset(time_t t) {
    std::tm tm = localTime(t);
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                  (off % 3600) / 60);
    return buf;
}
