#pragma once
// The external mail client: the program "sendEmail.bat" of the program folder sends
// the message itself and appends its result to "mail/email.sts" (0: sent).
//
// It is a POSIX shell script, run by /bin/sh from the descriptor on which it passed
// the trust rule (foundation/TrustedPrograms.h) with an argument vector, so nothing in
// an argument is read as a command and a swap after the check runs nothing else; one
// that fails the rule is not started. The SMTP password reaches it only
// through its environment (SMTP_PSW); its sixth argument, the password's place, is
// empty, so the password never shows in a process listing.
#include "foundation/Clock.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::zk7300::dal {

inline constexpr const char* kExternalClientFile = "sendEmail.bat";
inline constexpr const char* kMailFolder = "mail";
inline constexpr const char* kMailStatusFile = "email.sts";
inline constexpr const char* kPasswordVariable = "SMTP_PSW";

struct ExternalMailJob {
    std::string host;
    uint16_t port = 0;
    std::string to;
    std::string user;
    std::string password;
    std::string attachment;  // the first attachment's path
    std::string documentNumber;
};

// Runs the client for one message and returns when its status says sent. Raises
// FmException -1005 when it cannot be started, when no status file can be read
// within 20 x 500 ms, when the status is not 0, or when an old status file cannot
// be removed within 25 x 200 ms. All waits go through the clock.
void runExternalMailClient(const std::filesystem::path& programFolder, const ExternalMailJob& job, Clock& clock);

// The status a status file holds: its first decimal number after leading white
// space; -200 when it holds none (empty, white space only, not a number, or a
// number out of range).
int32_t readMailStatus(std::string_view fileText) noexcept;

// At start: makes the mail folder and writes the default client (a POSIX shell
// script that sends with curl) when they are missing. Never overwrites a client
// the site has put there. Returns false when either could not be made.
bool prepareMailDelivery(const std::filesystem::path& programFolder);

}  // namespace orvik::zk7300::dal
