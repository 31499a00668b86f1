#pragma once
// The web information page in Qt WebEngine (build option ORVIK_WEBENGINE, off by
// default): the page's own scripts and resources, but nothing kept between runs (no
// HTTP cache, no stored cookies), no bridge from the page into the program, no access
// to local files, no pop-up windows, and navigation kept to the page's origin (a link
// elsewhere opens in the system browser, http(s) only). Chromium's sandbox does not
// run as root, so there the view loads nothing (the window stays hidden).
#ifdef ORVIK_WEBENGINE
#include "gui/main/WebInfoWindow.h"

#include <QPointer>

#include <functional>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace orvik::zk7300::gui {

class WebEngineWebView final : public IWebView {
public:
    using UrlOpener = std::function<void(const std::string& url)>;

    explicit WebEngineWebView(UrlOpener openUrl, QWidget* parent = nullptr);
    ~WebEngineWebView() override;

    QWidget* widget() override;
    void navigate(const std::string& url) override;

private:
    // The engine is made at the first navigation, never as root.
    void makeEngine();

    UrlOpener openUrl_;
    QPointer<QWidget> frame_;
    QPointer<QWebEngineProfile> profile_;
    QPointer<QWebEngineView> view_;
};

}  // namespace orvik::zk7300::gui
#endif
