#pragma once
// HTTP(S) client of the eKasa transport and the device-status probe. Every answer
// and every transport failure comes back as a code with a text; nothing the
// transport raises reaches the caller.
//
// TLS: exactly TLS 1.2; the server certificate and host name are always verified
// against the system CA store plus an optional CA bundle file (setCaBundle).
// Redirects are followed for GET and OPTIONS, never for POST.
//
// Connections: the client keeps the open connection and the TLS session from one
// request to the next, so requests to the same address go on one connection. Each
// request has a transfer handle of its own, which finds that connection in a share the
// client holds (CurlConnectionShare): no handle carries anything of an earlier answer
// into the next one. A connection the server closed meanwhile is noticed by the
// transport and replaced by a new one; a request to another host or port, any change of
// the settings below or of the trusted CA files, and a request that failed in
// transport start afresh. Used by
// one thread at a time (a caller shared between threads guards it).
//
// A POST goes out once: when the kept connection dies after the request was sent and
// before its answer began, libcurl would send it again on a new connection by itself;
// its body cannot be rewound, so the request ends unanswered instead, like one cut by
// the time-out (the server may hold it). A request without a body (the OPTIONS probe,
// GET, HEAD) carries nothing a server keeps, and libcurl may still repeat it.
#include <cstdint>
#include <ctime>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CurlConnectionShare;

using HttpResult = std::pair<int32_t, std::string>;

struct HttpProbeResult {
    int32_t code = 0;
    std::string text;  // always empty
    std::tm date{};    // local time of the answer's Date; all zero when unknown
};

// One exchange as it happened, for callers that judge the status themselves.
struct HttpAnswer {
    bool answered = false;  // an HTTP answer arrived (any status)
    int32_t status = 0;
    std::string body;       // as received
    std::string error;      // the transport's message when nothing was answered
    std::string effectiveUrl;  // the address that answered, after redirects
};

// A HEAD request's answer: whether a page answers, and with what.
struct HttpHeadAnswer {
    bool answered = false;
    int32_t status = 0;
    int64_t contentLength = -1;  // -1 when the answer gives no length
    std::string effectiveUrl;    // the address that answered, after redirects
    std::string error;           // the transport's message when nothing was answered
};

class HttpClient {
public:
    // soap: requests carry "application/soap+xml", else "application/json".
    explicit HttpClient(bool soap);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // OPTIONS probe: the status of a successful answer and its Date; code 0 and an
    // all-zero date when no successful answer came.
    HttpProbeResult options(const std::string& url);
    HttpProbeResult options(std::u16string_view url);

    // 2xx: (200, "Http error"); HTTP error status: (status, body in the ANSI page);
    // no answer: (400, "client error").
    HttpResult get(const std::string& url);

    // 2xx: (0, body as UTF-8); status 499: (499, body without its tags); other
    // HTTP error status: (status, body); no answer (refused, time-out, TLS, the
    // connection closed after the request went out): (200, the failure's message).
    HttpResult post(const std::string& url, std::istream& body);
    HttpResult post(std::u16string_view url, std::istream& body);
    HttpResult post(const std::string& url, const std::string& body);

    // Closes the kept connection: the next request opens a new one.
    void dropConnection() noexcept;

    // Both the connect and the read time-out, in milliseconds. The whole exchange
    // is cut after connect + read time-out.
    void setTimeout(int32_t milliseconds);
    int32_t readTimeout() const noexcept { return readTimeoutMs_; }
    // 0 until setTimeout: the transport's own default.
    int32_t connectTimeout() const noexcept { return connectTimeoutMs_; }

    // Separate connect and read time-outs in milliseconds (0: the transport's default).
    void setTimeouts(int32_t connectMilliseconds, int32_t readMilliseconds);

    // A client certificate and its private key, both PEM texts held in memory (no
    // key file); empty texts for none. The key is a secret and is never logged.
    void setClientCertificate(std::string certPem, std::string keyPem);

    // Request headers sent with every later request ("Name: value").
    void setExtraHeaders(std::vector<std::string> headers) {
        extraHeaders_ = std::move(headers);
        dropConnection();
    }

    // A GET (body null) or POST with the answer as it came; redirects only for GET.
    HttpAnswer send(const std::string& url, const std::string* body);
    // HEAD, redirects followed: the status, the content length and the address that
    // answered.
    HttpHeadAnswer head(const std::string& url);

    // A PEM file of further trusted CA certificates (beside the system store);
    // empty for none.
    void setCaBundle(const std::string& path);

    // Date of the most recent answer as local time "yyyy-mm-ddThh:mm:ss+hh:mm";
    // empty when that answer carried no Date or no answer has come yet.
    std::string responseDate() const;

private:
    struct Exchange;
    Exchange perform(const char* method, const std::string& url, const std::string* body,
                     bool followRedirects);

    std::string contentType_;
    std::unique_ptr<CurlConnectionShare> kept_;  // the kept connection, or null
    std::string keptFor_;   // the scheme, host and port its last request went to
    std::string keptTrust_;  // the trust its connection was verified under (curlTrustStamp)
    int32_t readTimeoutMs_ = 2000;
    int32_t connectTimeoutMs_ = 0;
    std::string caBundle_;
    std::string clientCertPem_;
    std::string clientKeyPem_;
    std::vector<std::string> extraHeaders_;
    time_t lastDate_ = -1;
};

// Drops everything from each "<" to the next ">" (to the end when none follows)
// and narrows every other character to its low eight bits.
std::string stripTags(std::u16string_view text);

// The post result of an answer with an HTTP error status.
HttpResult postErrorResult(int32_t status, std::string_view body);

// A date-time as "yyyy-mm-ddThh:mm:ss" followed by the local UTC offset that
// applies at it ("+01:00", "-05:00").
std::string formatLocalIsoWithOffset(time_t t);
