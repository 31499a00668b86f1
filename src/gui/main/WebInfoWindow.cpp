/*
 * Checks a page on a worker, loads it through an IWebView and brings the window up when the load
 * succeeds. showWebInfo starts the check, pageAnswered takes the result on the main thread and
 * navigates while the window is minimized, and the view's callbacks then lead to documentComplete
 * or to hiding. The text browser view fetches on a worker of its own. Both classes hand results
 * over in a shared object and use closing_ to drop answers that arrive during destruction.
 */
#include "gui/main/WebInfoWindow.h"

#include "gui/common/HandlerGuard.h"
#include "ui_WebInfoWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTextBrowser>

namespace orvik::zk7300::gui {

namespace {

constexpr int kCloseDelayMs = 20000;
constexpr int kWidth = 350;

// A text browser that fetches nothing by itself: images, style sheets and other
// resources of the page stay out.
class OfflineBrowser final : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// 200 and 204 pass; 304 and 404 do not.
bool isSuccess(int32_t status) { return status >= 200 && status < 300; }

}  // namespace

TextBrowserWebView::TextBrowserWebView(MainThread& mainThread, Fetch fetch, UrlOpener openUrl, QWidget* parent)
    : fetch_(std::move(fetch)),
      openUrl_(std::move(openUrl)),
      browser_(new OfflineBrowser(parent)),
      fetcher_(mainThread) {
    // With link handling off, a click arrives only as anchorClicked, where schemes other than http
    // and https are ignored.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    QObject::connect(browser_, &QTextBrowser::anchorClicked, browser_, [this](const QUrl& link) {
        guarded("anchorClicked", [&] {
            if (openUrl_ && (link.scheme() == QStringLiteral("https") || link.scheme() == QStringLiteral("http")))
                openUrl_(link.toString().toStdString());
        });
    });
}

// The browser outlives the view (the window deletes it after the view), so a page
// that arrives while the view goes is dropped here, not in a window half gone.
TextBrowserWebView::~TextBrowserWebView() {
    closing_ = true;
    fetcher_.join();
}

QWidget* TextBrowserWebView::widget() { return browser_; }

void TextBrowserWebView::navigate(const std::string& url) {
    // A call made during a fetch is dropped, not queued; the fetch under way keeps its address.
    if (loading_) return;
    // Both steps own the answer: the worker fills it and the main thread reads it afterwards. The
    // worker step holds copies of the address and the fetch function, so it does not touch the
    // view.
    auto answer = std::make_shared<HttpAnswer>();
    const bool started = fetcher_.start(
        [url, answer, fetch = fetch_] {
            try {
                *answer = fetch(url);
            } catch (const std::exception& e) {
                answer->error = e.what();
            }
        },
        [this, answer] {
            if (closing_ || browser_.isNull()) return;
            // Cleared before the callbacks run, so a navigate made from one of them is not turned
            // away by the check at the top.
            loading_ = false;
            if (!answer->answered || !isSuccess(answer->status)) {
                if (onNavigateError) onNavigateError();
                return;
            }
            browser_->setHtml(QString::fromUtf8(answer->body));
            if (onDocumentComplete) onDocumentComplete(answer->effectiveUrl);
        });
    if (started) loading_ = true;
}

WebInfoWindow::WebInfoWindow(MainThread& mainThread, std::unique_ptr<IWebView> view, PageCheck pageCheck,
                             QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint),
      ui_(std::make_unique<Ui::WebInfoWindow>()),
      view_(std::move(view)),
      pageCheck_(std::move(pageCheck)),
      checker_(mainThread) {
    ui_->setupUi(this);
    // As a child of the window the widget is deleted with it, after the view object that view_
    // owns.
    view_->widget()->setParent(this);
    ui_->layoutWebInfo->addWidget(view_->widget(), 1);

    // The timer repeats, but its handler stops it, so the button is enabled once for each start in
    // showEvent.
    timerButtonClose_.setSingleShot(false);
    timerButtonClose_.setInterval(kCloseDelayMs);
    connect(&timerButtonClose_, &QTimer::timeout, this, [this] {
        ui_->BitBtnClose->setEnabled(true);
        timerButtonClose_.stop();
    });
    connect(ui_->BitBtnClose, &QPushButton::clicked, this, [this] { close(); });
    view_->onDocumentComplete = [this](const std::string& url) { guarded("DocumentComplete", [&] { documentComplete(url); }); };
    view_->onNavigateError = [this] { hide(); };
    view_->onScriptError = [this] { close(); };

    // Docked at the left edge of the screen, as high as the screen.
    ui_->BitBtnClose->setEnabled(true);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setGeometry(area.left(), area.top(), kWidth, area.height());
    }
}

WebInfoWindow::~WebInfoWindow() {
    // Set before the join, so an answer delivered during the wait finds the flag and returns.
    closing_ = true;
    checker_.join();
}

QPushButton* WebInfoWindow::closeButton() const { return ui_->BitBtnClose; }

void WebInfoWindow::showWebInfo(std::function<void(bool shown)> answer) {
    if (checking_) {
        // One check at a time; the caller asks again later.
        if (answer) answer(false);
        return;
    }
    auto available = std::make_shared<bool>(false);
    const bool started = checker_.start(
        [check = pageCheck_, url = url_, available] {
            // An empty address, a missing check and an exception all count as a page that is not
            // available.
            try {
                *available = !url.empty() && check && check(url);
            } catch (...) {
                *available = false;
            }
        },
        [this, available, answer] {
            if (closing_) return;
            pageAnswered(*available, answer);
        });
    if (!started) {
        if (answer) answer(false);
        return;
    }
    checking_ = true;
    // Override cursors stack and pageAnswered restores one, so this is reached only once a check
    // has started.
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void WebInfoWindow::pageAnswered(bool available, const std::function<void(bool)>& answer) {
    QApplication::restoreOverrideCursor();
    checking_ = false;
    // Only the first available page is loaded. Later checks skip this block and still answer true,
    // without showing the window again.
    if (available && loadPending_) {
        loadPending_ = false;
        raise();
        view_->navigate(url_);
        showMinimized();
    }
    if (answer) answer(available);
}

void WebInfoWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as the user restoring the minimized
    // window, and must not restart the countdown.
    if (event->spontaneous()) return;
    repaint();
    ui_->BitBtnClose->setEnabled(false);
    // The countdown begins with the minimized show in pageAnswered, not when the page appears: if
    // loading takes 5 s of the 20 s, the button stays disabled for about 15 s more.
    timerButtonClose_.start();
    loadPending_ = false;
}

void WebInfoWindow::documentComplete(const std::string& url) {
    // The addresses are compared as exact text, so a redirect or even an added trailing slash
    // counts as another page.
    if (url != url_) {
        hide();
        setWindowState(Qt::WindowMinimized);
        return;
    }
    // The minimized state is cleared first, since show alone would leave the window minimized.
    setWindowState(Qt::WindowNoState);
    show();
}

}  // namespace orvik::zk7300::gui
