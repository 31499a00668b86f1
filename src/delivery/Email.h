#pragma once
// The e-mail sender as the model and the settings window see it: one message with
// file attachments to one address. Every failure the sender reports is an
// FmException with code -1005; it logs and shows nothing itself.
#include <cstdint>
#include <string>
#include <vector>

namespace orvik::zk7300::dal {

// Texts are UTF-8. The caller fills it and owns it for the length of the call.
struct EmailMessage {
    std::string to;              // the customer's address
    std::string subject;
    std::string documentNumber;  // only the external client receives it
    std::string body;            // plain text, CR LF line ends
    std::vector<std::string> attachments;  // full paths, in order
};

class IEmail {
public:
    virtual ~IEmail() = default;
    // True when the message was handed over. False only when the external client is
    // configured and there is no attachment; every other failure raises -1005.
    virtual bool send(const EmailMessage& message) = 0;
    // Host, port, user name and password are all set; no network access.
    virtual bool isConfigured() = 0;
    // The server accepts a connection and the login (true at once for the
    // external client).
    virtual bool testConnection() = 0;
};

// The sender while none is configured (tests, a model built without delivery):
// nothing is configured and nothing is sent.
class NullEmail final : public IEmail {
public:
    bool send(const EmailMessage&) override { return false; }
    bool isConfigured() override { return false; }
    bool testConnection() override { return false; }
};

// The code of every e-mail and mailed-receipt failure.
inline constexpr int16_t kEmailErrorCode = -1005;

}  // namespace orvik::zk7300::dal
