/*
 * Shows one web page in an engine built at the first navigation and kept for later ones. navigate
 * records the address as the allowed origin and loads it; OriginPage then judges the navigation
 * requests that follow against that origin. Load results and script errors go out through the
 * IWebView callbacks, which are looked up when the event happens and may be unset.
 */
#ifdef ORVIK_WEBENGINE
#include "gui/main/WebEngineView.h"

#include "foundation/Log.h"
#include "gui/common/HandlerGuard.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace orvik::zk7300::gui {

namespace {

bool isWebScheme(const QUrl& url) {
    return url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http");
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

class OriginPage final : public QWebEnginePage {
public:
    OriginPage(QWebEngineProfile* profile, QObject* parent, WebEngineWebView::UrlOpener openUrl)
        : QWebEnginePage(profile, parent), openUrl_(std::move(openUrl)) {}

    // Set by navigate before the load, because acceptNavigationRequest compares against it; the
    // empty URL it starts with matches no web address.
    QUrl origin;
    std::function<void()> scriptError;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (sameOrigin(url, origin)) return true;
        // A link clicked in the main frame is handed to the opener and still refused here, so the
        // view stays on its page. Redirects and frames that lead elsewhere are refused without
        // opening anything.
        if (isMainFrame && type == NavigationTypeLinkClicked && isWebScheme(url) && openUrl_)
            guarded("linkClicked", [&] { openUrl_(url.toString().toStdString()); });
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString&, int, const QString&) override {
        if (level == ErrorMessageLevel && scriptError) scriptError();
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    WebEngineWebView::UrlOpener openUrl_;
};

}  // namespace

WebEngineWebView::WebEngineWebView(UrlOpener openUrl, QWidget* parent)
    : openUrl_(std::move(openUrl)), frame_(new QWidget(parent)) {
    auto* layout = new QVBoxLayout(frame_);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Deleting the view also deletes the page, which is its child. Both pointers are null when nothing
// was ever navigated, and view_ is null too if the frame went first; deleting null does nothing.
WebEngineWebView::~WebEngineWebView() {
    // The page goes before its profile.
    delete view_.data();
    delete profile_.data();
}

QWidget* WebEngineWebView::widget() { return frame_; }

void WebEngineWebView::makeEngine() {
    // A profile without a storage name keeps nothing on disk.
    profile_ = new QWebEngineProfile();
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    view_ = new QWebEngineView(frame_);
    auto* page = new OriginPage(profile_, view_, openUrl_);
    page->scriptError = [this] {
        if (onScriptError) onScriptError();
    };
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    view_->setPage(page);
    frame_->layout()->addWidget(view_);
    // With view_ as the context object, the connection ends when the view is destroyed.
    QObject::connect(page, &QWebEnginePage::loadFinished, view_, [this, page](bool ok) {
        if (!ok) {
            if (onNavigateError) onNavigateError();
            return;
        }
        if (onDocumentComplete) onDocumentComplete(page->url().toString().toStdString());
    });
}

void WebEngineWebView::navigate(const std::string& url) {
    if (::geteuid() == 0) {
        LogLocator::get()->log(0, "The web information page is not shown: the web view does not run as root");
        // The error is reported from the event loop, after navigate has returned. WebInfoWindow
        // calls showMinimized right after navigate, so a direct report would hide the window first
        // and leave it shown.
        QTimer::singleShot(0, frame_, [this] {
            if (onNavigateError) onNavigateError();
        });
        return;
    }
    if (!view_) makeEngine();
    const QUrl address(QString::fromStdString(url));
    static_cast<OriginPage*>(view_->page())->origin = address;
    view_->load(address);
}

}  // namespace orvik::zk7300::gui
#endif
