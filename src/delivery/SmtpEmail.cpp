/*
 * Sends a message with its attachments over SMTP through libcurl, or hands the job to an external
 * mail client when the configuration says so. send checks the addresses, builds the MIME text and
 * passes it to authenticatedExchange, which picks the login mechanism and calls exchange once or
 * twice; each exchange is a connection of its own. testConnection takes the same path with a null
 * message, so it proves the connection and login without mailing anything. Inside the exchanges
 * errors travel as an Outcome, and only send turns them into exceptions.
 */
#include "delivery/SmtpEmail.h"

#include "delivery/CustomerAddress.h"
#include "delivery/ExternalMailClient.h"
#include "delivery/MimeMessage.h"
#include "foundation/CodePage.h"
#include "foundation/CurlSupport.h"
#include "foundation/Files.h"
#include "foundation/FmException.h"
#include "foundation/OwnEntry.h"
#include "foundation/Random.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

namespace orvik::zk7300::dal {

namespace {

const char* const kEhloName = "ZT7300WIN";

// The prefix is converted to CP1250, but the reason is appended as it is, so Slovak texts must be
// converted by the caller.
[[noreturn]] void failSend(const std::string& what) {
    throw FmException(kEmailErrorCode, utf8ToCp1250("Chyba pri odosielaní emailu :\n") + what);
}

struct CurlFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
struct SlistFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
struct UrlFree { void operator()(CURLU* u) const { curl_url_cleanup(u); } };

// Read position in a message that the caller owns; the string must stay unchanged until the
// transfer ends.
struct Upload {
    const std::string* data;
    size_t pos = 0;
};

// Copies what fits and advances; returning 0 tells libcurl that the data has ended. A 40000-byte
// message read through a 16384-byte buffer goes out as 16384, 16384 and 7232 bytes.
size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    size_t n = std::min(size * count, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

// Receives libcurl's whole trace but uses only the server's reply lines; everything else, the sent
// login included, is dropped. The data has no terminating zero, hence the explicit length. libcurl
// expects 0 back.
int watchServer(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    if (type == CURLINFO_HEADER_IN) readServerLines(*static_cast<SmtpServerOffer*>(user), std::string_view(data, size));
    return 0;
}

// The receipt's document the program wrote: read as its own file (never through a
// link nor from a pipe, see foundation/OwnEntry.h).
std::string readAttachment(const std::string& path) {
    constexpr std::size_t kMaxAttachmentBytes = 64u << 20;
    std::string why;
    std::optional<std::string> bytes = readOwnFile(path, kMaxAttachmentBytes, &why);
    if (!bytes) failSend(utf8ToCp1250("príloha sa nedá čítať: ") + path + (why.empty() ? "" : " (" + why + ")"));
    // failSend does not return, so the value is present here.
    return std::move(*bytes);
}

std::string randomHex(size_t digits) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    RandomSource& random = RandomLocator::get();
    for (size_t i = 0; i < digits; ++i) out += hex[random.uniformInt(0, 15)];
    return out;
}

// "mail/blocek_1.pdf" gives "blocek_1.pdf"; a path without a slash is returned whole.
std::string fileNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Collects the login mechanisms from EHLO replies: "250-AUTH LOGIN PLAIN" adds LOGIN and PLAIN,
// and the older form "250-AUTH=LOGIN" adds LOGIN. Results are added to the offer and never
// cleared, so replies before and after STARTTLS accumulate.
void readServerLines(SmtpServerOffer& offer, std::string_view text) {
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Nine characters is the shortest useful line, "250-AUTH " with nothing after it. The
        // check also makes reading line[3] valid.
        if (line.size() < 9 || line.substr(0, 3) != "250" || (line[3] != '-' && line[3] != ' ')) continue;
        std::string rest(line.substr(4));
        // Upper case lets the names match the preference list exactly; the unsigned cast keeps
        // toupper defined for bytes above 127.
        for (char& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (rest.rfind("AUTH ", 0) != 0 && rest.rfind("AUTH=", 0) != 0) continue;
        offer.authAnnounced = true;
        size_t i = 5;
        while (i < rest.size()) {
            size_t end = rest.find(' ', i);
            if (end == std::string::npos) end = rest.size();
            // Repeated or trailing spaces give an empty piece, which is skipped.
            if (end > i) offer.mechanisms.insert(rest.substr(i, end - i));
            i = end + 1;
        }
    }
}

// The offer is filled in even when the exchange fails; authenticatedExchange depends on that to
// choose another mechanism.
struct SmtpEmail::Outcome {
    CURLcode code = CURLE_OK;
    std::string error;
    SmtpServerOffer offer;
};

SmtpEmail::SmtpEmail(const EmailSettings& settings) : SmtpEmail(settings, Options{}) {}

SmtpEmail::SmtpEmail(const EmailSettings& settings, Options options)
    : settings_(settings), options_(std::move(options)) {
    curlGlobalInit();
}

uint16_t SmtpEmail::port() const noexcept {
    // Only the low 16 bits count, so 65561 becomes 25. isConfigured applies the same mask, which
    // makes 65536 count as no port.
    auto port = static_cast<uint16_t>(settings_.port & 0xffffu);
    // STARTTLS has its own port; the ports of plain SMTP and of implicit TLS move there.
    if (settings_.SSL && (port == 25 || port == 465)) port = 587;
    return port;
}

bool SmtpEmail::isConfigured() {
    return !settings_.host.empty() && (settings_.port & 0xffffu) != 0 && !settings_.user.empty() &&
           !settings_.pass.empty();
}

// False without a user or a password, since there is then no password to expose. send and
// testConnection both ask this before they open a connection.
bool SmtpEmail::wouldSendPasswordInClear() const noexcept {
    return !settings_.SSL && !settings_.user.empty() && !settings_.pass.empty();
}

std::filesystem::path SmtpEmail::programFolder() const {
    return options_.programFolder.empty() ? std::filesystem::path(applicationDirectory()) : options_.programFolder;
}

// Runs one connection from start to end. A null message only tests the connection, and a null
// mechanism means no login. libcurl failures come back in the Outcome and are not thrown.
SmtpEmail::Outcome SmtpEmail::exchange(const std::string* message, const std::string& mailFrom,
                                       const std::string& rcpt, const char* mechanism) const {
    Outcome out;
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    const std::string portText = std::to_string(port());
    // The URL is set part by part, so the configured host is never parsed as part of a longer
    // text. libcurl uses the path of an SMTP URL as the name it gives in EHLO.
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, settings_.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, (std::string("/") + kEhloName).c_str(), 0) != CURLUE_OK) {
        out.code = CURLE_URL_MALFORMAT;
        out.error = "SMTP host \"" + settings_.host + "\" is not usable";
        return out;
    }

    // Declared after the URL object so that it is destroyed first: libcurl refers to that object
    // for as long as the handle uses it.
    std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
    if (!handle) {
        out.code = CURLE_FAILED_INIT;
        out.error = "no SMTP client";
        return out;
    }
    CURL* h = handle.get();
    // Starts empty, so that after a failure an empty buffer means libcurl left no detail and the
    // general text of the code is used.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_CURLU, url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // With SSL on, TLS is required: a server that does not offer STARTTLS makes the exchange fail
    // instead of continuing in clear text.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(settings_.SSL ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    const std::string caBundle = settings_.caBundle;
    curlUseSharedTrust(h, &caBundle);
    // A timeout of zero or less falls back to 5000 ms. With that and a totalTimeout count of 30500
    // the whole exchange may take 35500 ms, and the response limit, which is in whole seconds, is
    // rounded up to 36 so that it is not shorter than the total.
    const long connectMs = settings_.timeout > 0 ? static_cast<long>(settings_.timeout) : 5000L;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    const long totalMs = connectMs + static_cast<long>(options_.totalTimeout.count());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
    // Also bounds the wait for the answer to QUIT when a stalled exchange is closed.
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, (totalMs + 999) / 1000);
    // libcurl calls the debug function only in verbose mode; once one is set, the trace no longer
    // goes to stderr.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, watchServer);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &out.offer);

    std::string loginOptions;
    if (mechanism) {
        curl_easy_setopt(h, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.pass.c_str());
        // Restricts libcurl to this one mechanism, where it would otherwise choose from the
        // server's list itself.
        loginOptions = std::string("AUTH=") + mechanism;
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, loginOptions.c_str());
    }

    Upload upload{message};
    std::unique_ptr<curl_slist, SlistFree> recipients;
    const std::string from = "<" + mailFrom + ">";
    if (message) {
        // libcurl does not copy this list, so it has to live until the transfer is over.
        recipients.reset(curl_slist_append(nullptr, ("<" + rcpt + ">").c_str()));
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        // Knowing the size lets libcurl announce it in MAIL FROM to servers that support SIZE, so
        // an oversized message can be refused before it is uploaded.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message->size()));
    } else {
        // Connect, greet, STARTTLS and authenticate, then stop.
        curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    }

    out.code = curl_easy_perform(h);
    if (out.code != CURLE_OK) out.error = errorText[0] ? errorText : curl_easy_strerror(out.code);
    return out;
}

// Tries LOGIN first and makes at most one more attempt. If the server announces only PLAIN and
// DIGEST-MD5, the second connection uses PLAIN, the earlier of the two in the preference list. The
// retry cannot deliver the message twice, because a login failure comes before MAIL FROM.
SmtpEmail::Outcome SmtpEmail::authenticatedExchange(const std::string* message, const std::string& mailFrom,
                                                    const std::string& rcpt) const {
    if (settings_.user.empty()) return exchange(message, mailFrom, rcpt, nullptr);
    static const std::array<const char*, 4> preference{"LOGIN", "CRAM-MD5", "PLAIN", "DIGEST-MD5"};
    Outcome first = exchange(message, mailFrom, rcpt, preference[0]);
    // A refusal before any login was tried: the server offers mechanisms, but not
    // LOGIN. (A refused login was tried with a mechanism the server offered.)
    if (first.code != CURLE_LOGIN_DENIED || !first.offer.authAnnounced ||
        first.offer.mechanisms.count(preference[0]))
        return first;
    // With auth switched off, a server that does not offer LOGIN gets one attempt without any
    // login.
    if (!settings_.auth) return exchange(message, mailFrom, rcpt, nullptr);
    for (size_t i = 1; i < preference.size(); ++i)
        if (first.offer.mechanisms.count(preference[i])) return exchange(message, mailFrom, rcpt, preference[i]);
    // No mechanism in common: the first refusal is returned, so its error text reaches the caller.
    return first;
}

bool SmtpEmail::send(const EmailMessage& message) {
    // The shared pointer keeps this configuration alive for the whole call, as configuredFrom
    // below is a reference into it.
    std::shared_ptr<const AppConfig> config = ConfigLocator::get();
    if (config->email.externClient) return sendExternal(message);

    if (!isAcceptableCustomerAddress(message.to)) failSend(utf8ToCp1250("neplatná adresa príjemcu"));
    const std::string& configuredFrom = config->email.fromAddress;
    MimeMessage mime;
    mime.from = configuredFrom.empty() ? settings_.user : configuredFrom;
    mime.to = message.to;
    mime.subject = message.subject;
    mime.body = message.body;
    for (const std::string& path : message.attachments) mime.attachments.push_back({fileNameOf(path), readAttachment(path)});
    Clock& clock = options_.clock ? *options_.clock : ClockLocator::get();
    mime.date = clock.now();
    // The offset is asked for the very moment used as the date, so the two agree across a daylight
    // saving change.
    mime.utcOffset = clock.utcOffset(mime.date);
    // The underscore is outside the base64 alphabet, so an encoded attachment cannot contain the
    // boundary.
    mime.boundary = "=_orvik_" + randomHex(24);
    auto at = mime.from.find('@');
    mime.messageId = randomHex(32) + "@" + (at == std::string::npos ? std::string("orvik") : mime.from.substr(at + 1));
    const std::string envelopeFrom = settings_.user.empty() ? mime.from : settings_.user;
    // The sender must be a plain address (a display form such as "Shop <a@b.sk>" is
    // not one): refused like every other send failure, before anything is built.
    for (const std::string* address : {static_cast<const std::string*>(&mime.from), &envelopeFrom})
        for (char c : *address)
            if (static_cast<unsigned char>(c) < 0x21 || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' ||
                static_cast<unsigned char>(c) > 0x7e)
                failSend(utf8ToCp1250("neplatná adresa odosielateľa"));
    std::string text = buildMimeMessage(mime);

    // Checked before the first connection, so a refused configuration causes no network traffic.
    if (wouldSendPasswordInClear())
        failSend(utf8ToCp1250("heslo sa posiela len cez TLS: zapnite SSL (STARTTLS)"));
    Outcome outcome = authenticatedExchange(&text, envelopeFrom, message.to);
    if (outcome.code != CURLE_OK) failSend(outcome.error);
    return true;
}

bool SmtpEmail::testConnection() {
    // The external client is not tried out here; its presence in the configuration counts as a
    // pass.
    if (ConfigLocator::get()->email.externClient) return true;
    if (wouldSendPasswordInClear()) return false;
    return authenticatedExchange(nullptr, std::string(), std::string()).code == CURLE_OK;
}

// Passes on only the first attachment, the recipient, the document number and the server login;
// the subject and body of the message are not used. Without an attachment it returns false and
// starts nothing, while a bad recipient address raises as in send.
bool SmtpEmail::sendExternal(const EmailMessage& message) {
    if (message.attachments.empty()) return false;
    if (!isAcceptableCustomerAddress(message.to)) failSend(utf8ToCp1250("neplatná adresa príjemcu"));
    ExternalMailJob job;
    job.host = settings_.host;
    job.port = port();
    job.to = message.to;
    job.user = settings_.user;
    job.password = settings_.pass;
    job.attachment = message.attachments.front();
    job.documentNumber = message.documentNumber;
    runExternalMailClient(programFolder(), job, options_.clock ? *options_.clock : ClockLocator::get());
    return true;
}

}  // namespace orvik::zk7300::dal
