/*
 * Sends one message by running the script of the program folder as a child process and judging it
 * by the status file it leaves, not by its exit code. An old status file goes first, because it
 * would otherwise be read as the answer of the new run; then the client starts and the file is
 * polled for. The child is reaped apart from that wait, so a slow client does not hold up the
 * caller after the wait has ended. The folder and the script that a run needs are made beforehand
 * by prepareMailDelivery.
 */
#include "delivery/ExternalMailClient.h"

#include "delivery/Email.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/OwnEntry.h"
#include "foundation/TrustedPrograms.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace orvik::zk7300::dal {

namespace fs = std::filesystem;

namespace {

// The failure texts keep the two prefixes the client's failures always had.
[[noreturn]] void failStart(const std::string& what) {
    // Only the prefix is converted here; the other part is appended as it is, so callers convert
    // their own accented texts.
    throw FmException(kEmailErrorCode, utf8ToCp1250("Chyba pri odosielaní emailu :\n") + what);
}
[[noreturn]] void failStatus(const std::string& what) {
    throw FmException(kEmailErrorCode, utf8ToCp1250("Chyba pri odosielaní emailu: ") + what);
}

// A started client is reaped: at once when it has ended, else by a thread that
// waits for it, so no finished client stays behind as a zombie.
class ChildReaper {
public:
    explicit ChildReaper(pid_t pid) : pid_(pid) {}
    ~ChildReaper() {
        if (poll()) return;
        // The detached thread may outlive this object, so it captures a copy of the pid and not
        // the object.
        pid_t pid = pid_;
        try {
            std::thread([pid] {
                int st = 0;
                while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (...) {
            // No thread to be had: the child stays unreaped until the program ends.
        }
    }
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Does not block. Once the child is reaped its number is not asked for again, since the system
    // may give it to a new child. ECHILD means there is nothing left to wait for and counts as
    // reaped.
    bool poll() {
        if (reaped_) return true;
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
        return reaped_;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Rounds 0 to 24 each try a removal and sleep 200 ms, about 5 s in all. A removal is confirmed
// only by the next round's check, so a successful one costs a sleep too. symlink_status looks at
// the entry itself, so a link that leads nowhere is also found and removed.
void removeStaleStatus(const fs::path& status, Clock& clock) {
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(status, ec))) return;
        if (attempt == 25) failStatus(utf8ToCp1250("email.sts sa nedá zmazať"));
        fs::remove(status, ec);
        clock.sleepFor(std::chrono::milliseconds(200));
    }
}

pid_t startClient(const fs::path& client, const ExternalMailJob& job) {
    // The client gets the SMTP password: only a script no other user can have put
    // there or changed, run from the descriptor that was checked.
    if (!fs::exists(fs::symlink_status(client))) failStart("sendEmail.bat neexistuje");
    const trust::TrustedFile checked(client.string());
    if (!checked.trusted()) failStart(utf8ToCp1250("sendEmail.bat sa nespustí: ") + checked.why());
    if (!checked.executable()) failStart("sendEmail.bat neexistuje");
    std::vector<std::string> env;
    // A variable of this name in the program's own environment is left out of the copy, so the
    // client sees one value, that of the job.
    const std::string prefix = std::string(kPasswordVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).rfind(prefix, 0) != 0) env.emplace_back(*e);
    env.push_back(prefix + job.password);

    // No console and no inherited descriptors: the client gets /dev/null for its
    // standard streams and nothing else of ours.
    const pid_t pid = trust::startTrustedScript(checked,
                                                {job.host, std::to_string(job.port), "eZT7300WIN", job.to, job.user,
                                                 std::string(), job.attachment, job.documentNumber},
                                                &env, true);
    if (pid < 0) failStart("sendEmail.bat neexistuje");
    return pid;
}

// Written by the mail client, which runs as this user: read as the program's own file.
std::optional<std::string> readStatusFile(const fs::path& status) {
    constexpr std::size_t kMaxStatusBytes = 1u << 20;
    return readOwnFile(status.string(), kMaxStatusBytes);
}

}  // namespace

// Text after the number is ignored: " +7 x" gives 7, and "0" followed by a line "26" gives 0.
int32_t readMailStatus(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view rest = text.substr(i);
    // from_chars accepts a minus sign but no plus sign, so one plus is skipped by hand.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || ptr == rest.data()) return -200;
    return value;
}

void runExternalMailClient(const fs::path& programFolder, const ExternalMailJob& job, Clock& clock) {
    const fs::path status = programFolder / kMailFolder / kMailStatusFile;
    const fs::path client = programFolder / kExternalClientFile;

    removeStaleStatus(status, clock);
    // The reaper owns the pid from here on, so the child is also reaped when failStatus throws
    // below.
    ChildReaper reaper(startClient(client, job));

    std::optional<std::string> text;
    // Each round sleeps before it reads, so even a fast client costs 500 ms. The end of the child
    // does not end the wait; a status file that can be read does.
    for (int attempt = 0; attempt < 20 && !text; ++attempt) {
        clock.sleepFor(std::chrono::milliseconds(500));
        reaper.poll();
        text = readStatusFile(status);
    }
    if (!text) failStatus("email.sts nevytvoreny");
    int32_t code = readMailStatus(*text);
    if (code != 0) failStatus("sendEmail.bat errCode: " + std::to_string(code));
}

namespace {

// Written out as it stands, and only where no client exists, so a change to this text does not
// reach folders that already have one. The third argument is not used: the SMTP user name is the
// sender. curl's --ssl-reqd makes the sending fail when the server offers no TLS, and quote()
// escapes backslashes and quotation marks because the login stands in a quoted string of the curl
// configuration.
const char* const kDefaultClient = R"SH(#!/bin/sh
# External mail client of the receipt manager; the program starts it with
#   smtp_srv smtp_port from to smtp_name smtp_psw file_name [dokl_number]
# where smtp_psw is always empty: the password is in the environment (SMTP_PSW).
# It appends its exit status to mail/email.sts beside it; 0 means sent.
# Replace the curl call below to use another mail program.
here=$(cd "$(dirname "$0")" && pwd)
status="$here/mail/email.sts"
if [ "$#" -lt 7 ]; then echo 1 >> "$status"; exit 1; fi
smtp_srv=$1; smtp_port=$2; to=$4; smtp_name=$5; file_name=$7; dokl_number=$8
cfg=$(mktemp) || { echo 2 >> "$status"; exit 2; }
trap 'rm -f "$cfg"' EXIT
# curl reads the login from a private file, so the password stays off command lines.
quote() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
printf 'user = "%s:%s"\n' "$(quote "$smtp_name")" "$(quote "$SMTP_PSW")" > "$cfg"
curl --silent --show-error --ssl-reqd --config "$cfg" --url "smtp://$smtp_srv:$smtp_port" \
  --mail-from "$smtp_name" --mail-rcpt "$to" -H "Subject: Doklad $dokl_number" \
  -F "=Doklad $dokl_number" -F "=@$file_name;type=application/pdf;encoder=base64"
rc=$?
echo "$rc" >> "$status"
exit "$rc"
)SH";

}  // namespace

bool prepareMailDelivery(const fs::path& programFolder) {
    std::error_code ec;
    fs::create_directories(programFolder / kMailFolder, ec);
    // create_directories returns false for a folder that already exists, so the folder itself is
    // asked for instead.
    bool ok = fs::is_directory(programFolder / kMailFolder, ec);
    const fs::path client = programFolder / kExternalClientFile;
    if (fs::exists(fs::symlink_status(client, ec))) return ok;
    // O_EXCL makes the call fail if the name has appeared since the check above, so an existing
    // file is not overwritten. Mode 0700 includes the execute permission that startClient asks
    // for.
    int fd = ::open(client.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) return false;
    std::string_view text(kDefaultClient);
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync stands left of the && so that it runs after a failed write too.
    written = (::fsync(fd) == 0) && written;
    ::close(fd);
    return ok && written;
}

}  // namespace orvik::zk7300::dal
