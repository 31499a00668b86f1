#pragma once
// How the windows reach the program's web pages: a HEAD check that a page answers
// (with a length, as a page that is really there does) and a fetch of its text,
// both through the project's HTTP client (TLS 1.2, the server always verified) with a
// 5 s time-out. Both block: callers run them beside the main thread.
#include "foundation/HttpClient.h"

#include <string>

namespace orvik::zk7300::gui {

class WebPages {
public:
    // caBundle: further trusted CA certificates (PEM file), empty for none.
    explicit WebPages(std::string caBundle = {}) : caBundle_(std::move(caBundle)) {}

    // True when a HEAD request to the address completes and gives a length; an empty
    // address or any failure counts as unavailable.
    bool available(const std::string& url) const;
    // A GET of the page, redirects followed, with the address that answered.
    HttpAnswer fetch(const std::string& url) const;

private:
    void prepare(HttpClient& client) const;

    std::string caBundle_;
};

}  // namespace orvik::zk7300::gui
