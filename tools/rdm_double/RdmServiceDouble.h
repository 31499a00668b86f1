#pragma once
// A local stand-in for the device-management service: HTTPS on 127.0.0.1 with the
// three requests of the reports (GET /v1, POST /v1/device-status, POST
// /v1/device-customer under a base path). It records what arrived and answers as the
// test asks: a status per path, or a hang until released. Shares no code with src/.
#include <condition_variable>
#include <map>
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

namespace rdmdouble {

struct Seen {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
};

class RdmServiceDouble {
public:
    RdmServiceDouble(X509* tlsCertificate, EVP_PKEY* tlsKey);
    ~RdmServiceDouble();
    RdmServiceDouble(const RdmServiceDouble&) = delete;
    RdmServiceDouble& operator=(const RdmServiceDouble&) = delete;

    void start();
    void stop();
    // "https://127.0.0.1:<port>/api" (the apiUrl setting).
    std::string apiUrl() const;

    // The status answered on a path ("/api/v1/device-status"); 200 by default.
    void setStatus(const std::string& path, int status);
    // Requests on that path wait (at most a minute) until release or stop; "" none.
    void setHang(const std::string& path);
    void release();

    std::vector<Seen> seen() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex m_;
    std::condition_variable released_;
    std::string hang_;
    bool released_flag_ = false;
    std::map<std::string, int> statuses_;
    std::vector<Seen> seen_;
};

}  // namespace rdmdouble
