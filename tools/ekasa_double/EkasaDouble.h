#pragma once
// A local stand-in for the eKasa registration service. It listens on HTTPS at
// 127.0.0.1, checks every request independently of the product code (UTF-8,
// well-formed XML, envelope layout and fixed Ids, DigestValue and SignatureValue
// over libxml2's exclusive canonicalisation, the certificate's cash-register code,
// header attributes, PKP and OKP) and answers in the mode the test queued.
// It keeps a client's connection between requests, as a web service does, counts the
// connections it accepted, can close the open ones between requests, and can end a
// request's connection instead of answering. Answers go out without waiting for the
// client's acknowledgement of their first part (TCP_NODELAY), so a client on a kept
// connection sees the service's own time.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_st SSL;

namespace httplib {
class SSLServer;
}

namespace ekasadouble {

enum class Mode {
    Success,           // service certificate, header with ProcessDate/Uuid/RequestUuid, data Id
    Fault,             // HTTP 400 with a SOAP fault carrying ek:EkasaErrorCode
    ServerErrorHtml,   // an HTML error page with a 5xx status
    NotXml,            // status 200, a body that is not XML
    NoId,              // success without the data element's Id
    WrongCertificate,  // success signed by a certificate of another organisation
    NoCertificate,     // success without a SOAP header
    Delay,             // success, but only once released or after delayMs (past the client's time-out)
    // No answer: the connection ends after the request came.
    CloseAfterRequest,  // the request registered, then the connection closed cleanly (close_notify, FIN)
    ResetAfterRequest,  // the request registered, then the connection reset (RST)
    CutStatusLine,      // the request registered, the answer's status line begun, then the connection closed
    ClosedIdle,         // the connection closed as the request came, which is never taken (a service
                        // closing an idle connection just as the client sends on it)
};

struct Answer {
    Answer(Mode mode = Mode::Success, int faultCode = -106, std::string faultText = "Chyba pri spracovaní",
           int httpStatus = 503, std::string page = {})
        : mode(mode), faultCode(faultCode), faultText(std::move(faultText)), httpStatus(httpStatus),
          page(std::move(page)) {}

    Mode mode;
    int faultCode;
    std::string faultText;
    int httpStatus;    // ServerErrorHtml
    std::string page;  // ServerErrorHtml: the body (NULs allowed); a proxy page when empty
    int delayMs = 30000;  // Delay: the longest wait for release
    int processDateAheadS = 0;  // Success: the service's clock that far ahead of the host's (its ProcessDate)
};

// One request as the double saw it.
struct Checked {
    std::string kind;                 // "receipt", "location" or "" when unreadable
    std::vector<std::string> errors;  // empty: every check passed
    std::map<std::string, std::string> header;  // ekasa:Header attributes
    std::map<std::string, std::string> data;    // ReceiptData / LocationData attributes
    std::vector<std::map<std::string, std::string>> items;
    std::string locationElement;  // local name below ekasa:Location
    std::map<std::string, std::string> locationFields;
    std::string locationText;
    std::string pkp;
    std::string okp;
    std::string certificateOu;
    std::string body;  // the request as received
    std::string answerId;
};

struct Settings {
    X509* tlsCertificate = nullptr;  // server certificate for 127.0.0.1
    EVP_PKEY* tlsKey = nullptr;
    std::string serviceCertificate;  // Base64 DER: CN e-Kasa, C SK, O Financne riaditelstvo SR
    std::string otherCertificate;    // Base64 DER: CN e-Kasa, C SK, another O
    int port = 0;                    // 0: any free port
};

class EkasaDouble {
public:
    explicit EkasaDouble(Settings settings);
    ~EkasaDouble();
    EkasaDouble(const EkasaDouble&) = delete;
    EkasaDouble& operator=(const EkasaDouble&) = delete;

    void start();
    // Stops listening; the address then refuses connections.
    void stop();
    // https://127.0.0.1:<port>/mdu/soap/services/v2
    std::string url() const;

    // Answers of the next requests in order; Success once the queue is empty.
    void queue(Answer answer);
    void queue(Mode mode) { queue(Answer{mode}); }
    // Status of OPTIONS answers (200 until changed).
    void setOptionsStatus(int status);
    // Lets delayed answers go.
    void release();
    // Down: the address refuses connections (the listener closed); up: it listens again
    // on the same port.
    void setDown(bool down);
    // Forgets the answers still queued.
    void clearQueue();
    // On: a request carrying a SendingCount the double has seen before for the same
    // receipt or location (registered, refused or unanswered) is refused, as a service
    // that takes each sending once would. Off (the default): only the step from the
    // count before is checked.
    void setRefuseSeenCounts(bool on);
    // On: the SendingCount of a request the double refused is not remembered, so the
    // next sending is judged against the last count that passed (a service that keeps
    // only what it accepted). Off (the default): every count is remembered.
    void setForgetRefusedCounts(bool on);

    std::vector<Checked> requests() const;
    Checked last() const;
    // OPTIONS requests answered (the client's date probes).
    int probes() const;
    // TLS connections accepted since the start.
    int connections() const { return connections_.load(); }
    // Microseconds spent answering requests (checks and answers, not the TLS work).
    long long busyMicros() const { return busyMicros_.load(); }
    // Closes every connection now open (an idle one at once, a busy one once its answer
    // is out) without telling the client, as a service that drops idle connections does.
    void hangUp();

    // The checks alone, on a request text, with the double's memory of Uuids and
    // sending counts (usable without a server).
    Checked check(const std::string& body);

private:
    // The answer to a request; the mode that ends its connection without one, else Success.
    Mode handlePost(const std::string& body, int& status, std::string& contentType, std::string& answer);
    // Notes the socket of a request's connection, for hangUp.
    void noteConnection(int fd);
    static void countHandshake(const SSL* ssl, int where, int ret);

    Settings settings_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex m_;
    std::condition_variable released_;
    bool isReleased_ = false;
    std::deque<Answer> answers_;
    int optionsStatus_ = 200;
    int probes_ = 0;
    std::vector<Checked> requests_;
    std::set<std::string> uuids_;
    std::map<std::string, int> sendingCounts_;  // by PKP (receipts) or by location data
    std::map<std::string, std::set<int>> seenCounts_;  // every count seen, by the same key
    bool refuseSeenCounts_ = false;
    bool forgetRefusedCounts_ = false;
    int nextId_ = 1;
    std::set<int> openSockets_;  // sockets that carried requests (may have closed since)
    std::atomic<int> connections_{0};
    std::atomic<long long> busyMicros_{0};
};

// libxml2's Exclusive C14N 1.0 of the first element with that local name in the
// document text; empty when the text does not parse or has no such element.
std::string exclusiveCanonicalForm(const std::string& document, const std::string& localName);

// SHA-1 SwIds of the software combinations the service accepts.
std::set<std::string> acceptedSwIds();

}  // namespace ekasadouble
