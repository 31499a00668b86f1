/*
 * Gives each request its own client, set up by prepare() before anything is sent, so calls share
 * only the CA path.
 */
#include "gui/main/WebPages.h"

namespace orvik::zk7300::gui {

namespace {
constexpr int32_t kTimeoutMs = 5000;
}  // namespace

void WebPages::prepare(HttpClient& client) const {
    client.setTimeout(kTimeoutMs);
    client.setCaBundle(caBundle_);
}

bool WebPages::available(const std::string& url) const {
    if (url.empty()) return false;
    HttpClient client(false);
    prepare(client);
    const HttpHeadAnswer answer = client.head(url);
    // A length of 0 still counts as available; an answer without one does not.
    return answer.answered && answer.contentLength >= 0;
}

HttpAnswer WebPages::fetch(const std::string& url) const {
    HttpClient client(false);
    prepare(client);
    return client.send(url, nullptr);
}

}  // namespace orvik::zk7300::gui
