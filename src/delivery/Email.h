#pragma once
// The e-mail sender of the PDF receipts, as the model holds it: an interface made
// from the EMAIL settings, so the model runs and is tested without a mail server.
// NullEmail is its form while no sender is built (nothing configured, nothing sent).
#include <memory>
#include <string>
#include <vector>

struct EmailSettings;

namespace orvik::zk7300::dal {

struct EmailMessage {
    std::u16string recipient;
    std::u16string subject;
    std::u16string reference;
    std::u16string body;
    std::vector<std::u16string> attachments;  // file paths
};

class IEmail {
public:
    virtual ~IEmail() = default;
    // SMTP host, port, user name and password are all set.
    virtual bool isConfigured() const = 0;
    // FmException -1005 on failure; false only for an external-client message
    // without attachment.
    virtual bool send(const EmailMessage& message) = 0;
    virtual bool testConnection() = 0;
};

class NullEmail final : public IEmail {
public:
    bool isConfigured() const override { return false; }
    bool send(const EmailMessage&) override { return false; }
    bool testConnection() override { return false; }
};

}  // namespace orvik::zk7300::dal
