#pragma once
// The SMTP peer of the e-mail tests (tools/smtp_peer, Python's aiosmtpd) started
// on 127.0.0.1 with an ephemeral port for the length of one test. With TLS it
// offers STARTTLS with a certificate made at test time.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace deliverytest {

struct SmtpPeerOptions {
    std::string certPem;  // empty: no STARTTLS
    std::string keyPem;
    std::string mechanisms = "LOGIN,PLAIN";
    std::string user;
    std::string password;
    bool requireAuth = false;
    std::string stall = "none";  // "greeting": never greets; "data": never answers DATA
};

class SmtpPeer {
public:
    explicit SmtpPeer(const SmtpPeerOptions& options = {});
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    int port() const { return port_; }
    // The folder of the n-th message taken (1-based).
    std::filesystem::path message(int n) const;
    int messageCount() const;
    std::string sessionsLog() const;
    // A file of a message's folder ("subject.txt", "envelope.txt", ...).
    std::string read(int n, const std::string& file) const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

// Output of a command run through the shell (paths quoted by the caller).
std::string runCommand(const std::string& command, int* status = nullptr);
std::string quoted(const std::filesystem::path& p);

}  // namespace deliverytest
