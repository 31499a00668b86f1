#pragma once
// A local stand-in for the payment-notification service's two HTTPS APIs (the
// payment API and the bank API on one port): HTTPS on 127.0.0.1 that demands a
// client certificate issued by the test CA and answers as the test asks. It shares
// no code with src/: it records each request with the client certificate's common
// name, so the tests check what arrived on the wire.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace httplib {
class SSLServer;
}

namespace qrdouble {

enum class Mode {
    Success,      // the configured answer with status 200
    Empty,        // status 200 with an empty body
    ServerError,  // status 500
    NotJson,      // status 200, a body that is not JSON
    Delay,        // the configured answer, but only once released
};

struct Seen {
    std::string method;
    std::string path;
    std::string body;
    std::string requestId;  // X-Request-ID
    std::string date;       // Date
    std::string contentType;
    std::string clientCommonName;  // of the verified client certificate
};

struct Settings {
    X509* tlsCertificate = nullptr;  // server certificate for 127.0.0.1
    EVP_PKEY* tlsKey = nullptr;
    X509* clientCa = nullptr;        // the only issuer of accepted client certificates
};

class PaymentServiceDouble {
public:
    explicit PaymentServiceDouble(Settings settings);
    ~PaymentServiceDouble();
    PaymentServiceDouble(const PaymentServiceDouble&) = delete;
    PaymentServiceDouble& operator=(const PaymentServiceDouble&) = delete;

    void start();
    void stop();
    int port() const { return port_; }
    // "https://127.0.0.1:<port>/api/v1/" and "127.0.0.1:<port>".
    std::string apiBase() const;
    std::string bankHost() const;

    void setMode(Mode mode);
    // Body of the transaction-identifier and status answers.
    void setTransactionAnswer(std::string body);
    void setStatusAnswer(std::string body);
    // Lets delayed answers go.
    void release();

    std::vector<Seen> seen() const;

private:
    void answer(const std::string& body, int status, void* response);
    Settings settings_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex m_;
    std::condition_variable released_;
    bool isReleased_ = false;
    Mode mode_ = Mode::Success;
    std::string transactionAnswer_ = R"({"transaction_id":"a1b2","created_at":"2025-03-01T10:15:30Z"})";
    std::string statusAnswer_ = R"({"instance":"api-1","version":"2.4","build":"77"})";
    std::vector<Seen> seen_;
};

}  // namespace qrdouble
