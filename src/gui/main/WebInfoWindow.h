#pragma once
// The web information window: the maker's information page docked at the left edge
// of the screen, 350 pixels wide and as high as the screen. The page is checked
// (HEAD) beside the main thread; when it answers, it is loaded once per run while the
// window stays minimized, and the window comes up in normal size only when the page
// has loaded under its own address. A page that fails to load, or completes under
// another address, leaves the window hidden. The close button is enabled only some
// time (20 s) after showing.
//
// The page is shown by an IWebView. The default one is a text browser that shows the
// page's HTML fetched with the program's HTTP client: no scripts, no remote
// resources, links opened in the system browser.
#include "gui/common/OwnedWorker.h"
#include "gui/main/WebPages.h"

#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QPushButton;

namespace Ui {
class WebInfoWindow;
}

namespace orvik::zk7300::gui {

// What the window needs of a browser: navigation and its three outcomes.
class IWebView {
public:
    virtual ~IWebView() = default;
    virtual QWidget* widget() = 0;
    virtual void navigate(const std::string& url) = 0;
    // Set by the window before the first navigation; each is called on the main thread.
    std::function<void(const std::string& url)> onDocumentComplete;
    std::function<void()> onNavigateError;
    std::function<void()> onScriptError;
};

// The default view: the page's HTML in a QTextBrowser, fetched beside the main thread.
class TextBrowserWebView final : public IWebView {
public:
    using Fetch = std::function<HttpAnswer(const std::string& url)>;
    using UrlOpener = std::function<void(const std::string& url)>;

    // The fetched page comes back through the main thread.
    TextBrowserWebView(MainThread& mainThread, Fetch fetch, UrlOpener openUrl, QWidget* parent = nullptr);
    ~TextBrowserWebView() override;

    QWidget* widget() override;
    void navigate(const std::string& url) override;
    QTextBrowser* browser() const { return browser_; }
    bool loading() const { return loading_; }

private:
    Fetch fetch_;
    UrlOpener openUrl_;
    QPointer<QTextBrowser> browser_;
    bool loading_ = false;
    bool closing_ = false;
    OwnedWorker fetcher_;
};

class WebInfoWindow final : public QWidget {
    Q_OBJECT
public:
    using PageCheck = std::function<bool(const std::string& url)>;

    // The page check's answer comes back through the main thread.
    WebInfoWindow(MainThread& mainThread, std::unique_ptr<IWebView> view, PageCheck pageCheck,
                  QWidget* parent = nullptr);
    ~WebInfoWindow() override;

    void setUrl(const std::string& url) { url_ = url; }
    // Checks beside the main thread that the page answers; then, on the main thread,
    // loads it (the first time of the run), shows the window minimized and answers
    // true; a page that does not answer gives false and nothing else happens.
    void showWebInfo(std::function<void(bool shown)> answer);

    // Tests shorten the close delay (20 s).
    void setCloseDelay(int milliseconds) { timerButtonClose_.setInterval(milliseconds); }
    bool loadPending() const { return loadPending_; }
    bool checking() const { return checking_; }
    QPushButton* closeButton() const;
    IWebView& view() { return *view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void documentComplete(const std::string& url);
    void pageAnswered(bool available, const std::function<void(bool)>& answer);

    std::unique_ptr<Ui::WebInfoWindow> ui_;
    std::unique_ptr<IWebView> view_;
    PageCheck pageCheck_;
    std::string url_;
    bool loadPending_ = true;
    bool checking_ = false;
    bool closing_ = false;  // the window goes: a late answer is dropped
    QTimer timerButtonClose_;
    OwnedWorker checker_;
};

}  // namespace orvik::zk7300::gui
