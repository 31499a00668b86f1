#pragma once
// The e-mail sender: SMTP through libcurl, or the external client of the program
// folder when the settings name one (read at every call, like the From address).
//
// Connection rules: EHLO "ZT7300WIN"; with SSL, STARTTLS is required (no implicit
// TLS; a port of 25 or 465 becomes 587) with TLS 1.2 or later and the server's
// certificate and name verified against the system CAs plus the optional CA bundle
// of the settings. Without SSL nothing is encrypted, so a password is then never
// sent: such a send fails and the connection test says false. Authentication:
// without "auth", LOGIN when the server offers it, else none; with "auth", the first
// of LOGIN, CRAM-MD5, PLAIN and DIGEST-MD5 that the server offers. The connect
// time-out is the setting; the whole exchange is cut after a further total
// time-out, so a stalled server cannot hold the bill.
#include "config/Configuration.h"
#include "delivery/Email.h"
#include "foundation/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace orvik::zk7300::dal {

// What the server announces in its EHLO answer lines ("250-AUTH LOGIN PLAIN"): whether
// it asks for a login, and the mechanisms, upper-cased. Only what the server sends is
// looked at; nothing we send is kept.
struct SmtpServerOffer {
    bool authAnnounced = false;
    std::set<std::string> mechanisms;
};
// Adds what the lines of the text announce (the server's lines as they come, CR LF or
// LF ended); other lines are passed over.
void readServerLines(SmtpServerOffer& offer, std::string_view text);

class SmtpEmail final : public IEmail {
public:
    struct Options {
        // Added to the connect time-out to bound the whole exchange.
        std::chrono::milliseconds totalTimeout{60000};
        // Where sendEmail.bat and mail/email.sts are; empty: the program folder.
        std::filesystem::path programFolder;
        // Waits of the external client; null: the program-wide clock.
        Clock* clock = nullptr;
    };

    explicit SmtpEmail(const EmailSettings& settings);
    SmtpEmail(const EmailSettings& settings, Options options);

    bool send(const EmailMessage& message) override;
    bool isConfigured() override;
    bool testConnection() override;

    // The port the sender connects to (and hands the external client).
    uint16_t port() const noexcept;

private:
    struct Outcome;
    Outcome exchange(const std::string* message, const std::string& mailFrom, const std::string& rcpt,
                     const char* mechanism) const;
    Outcome authenticatedExchange(const std::string* message, const std::string& mailFrom,
                                  const std::string& rcpt) const;
    bool wouldSendPasswordInClear() const noexcept;
    bool sendExternal(const EmailMessage& message);
    std::filesystem::path programFolder() const;

    EmailSettings settings_;
    Options options_;
};

}  // namespace orvik::zk7300::dal
