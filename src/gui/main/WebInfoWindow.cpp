#include "gui/main/WebInfoWindow.h"

#include "gui/common/HandlerGuard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextBrowser>
#include <QVBoxLayout>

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

bool isSuccess(int32_t status) { return status >= 200 && status < 300; }

}  // namespace

TextBrowserWebView::TextBrowserWebView(Fetch fetch, UrlOpener openUrl, QWidget* parent)
    : fetch_(std::move(fetch)), openUrl_(std::move(openUrl)), browser_(new OfflineBrowser(parent)) {
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    QObject::connect(browser_, &QTextBrowser::anchorClicked, browser_, [this](const QUrl& link) {
        guarded("anchorClicked", [&] {
            if (openUrl_ && (link.scheme() == QStringLiteral("https") || link.scheme() == QStringLiteral("http")))
                openUrl_(link.toString().toStdString());
        });
    });
}

TextBrowserWebView::~TextBrowserWebView() {
    if (fetcher_.joinable()) fetcher_.join();
}

QWidget* TextBrowserWebView::widget() { return browser_; }

void TextBrowserWebView::navigate(const std::string& url) {
    if (loading_) return;
    if (fetcher_.joinable()) fetcher_.join();
    loading_ = true;
    QPointer<QTextBrowser> target = browser_;
    fetcher_ = std::thread([this, url, target, fetch = fetch_] {
        HttpAnswer answer;
        try {
            answer = fetch(url);
        } catch (const std::exception& e) {
            answer.error = e.what();
        }
        QMetaObject::invokeMethod(qApp, [this, target, answer] {
            // The view and its browser live as long as each other; the fetcher is
            // joined before either goes.
            if (target.isNull()) return;
            loading_ = false;
            if (!answer.answered || !isSuccess(answer.status)) {
                if (onNavigateError) onNavigateError();
                return;
            }
            target->setHtml(QString::fromUtf8(answer.body));
            if (onDocumentComplete) onDocumentComplete(answer.effectiveUrl);
        }, Qt::QueuedConnection);
    });
}

WebInfoWindow::WebInfoWindow(std::unique_ptr<IWebView> view, PageCheck pageCheck, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint),
      view_(std::move(view)),
      pageCheck_(std::move(pageCheck)),
      bitBtnClose_(new QPushButton(QStringLiteral("Zatvor Informačné okno"), this)) {
    setWindowTitle(QStringLiteral("Informácie"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(10);
    bitBtnClose_->setFont(font);
    bitBtnClose_->setStyleSheet(QStringLiteral("color: teal"));
    bitBtnClose_->setFixedHeight(62 - 10);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(bitBtnClose_);
    view_->widget()->setParent(this);
    layout->addWidget(view_->widget(), 1);

    timerButtonClose_.setSingleShot(false);
    timerButtonClose_.setInterval(kCloseDelayMs);
    connect(&timerButtonClose_, &QTimer::timeout, this, [this] {
        bitBtnClose_->setEnabled(true);
        timerButtonClose_.stop();
    });
    connect(bitBtnClose_, &QPushButton::clicked, this, [this] { close(); });
    view_->onDocumentComplete = [this](const std::string& url) { guarded("DocumentComplete", [&] { documentComplete(url); }); };
    view_->onNavigateError = [this] { hide(); };
    view_->onScriptError = [this] { close(); };

    // Docked at the left edge of the screen, as high as the screen.
    bitBtnClose_->setEnabled(true);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setGeometry(area.left(), area.top(), kWidth, area.height());
    }
}

WebInfoWindow::~WebInfoWindow() {
    if (checker_.joinable()) checker_.join();
}

void WebInfoWindow::showWebInfo(std::function<void(bool shown)> answer) {
    if (checking_) {
        // One check at a time; the caller asks again later.
        if (answer) answer(false);
        return;
    }
    if (checker_.joinable()) checker_.join();
    checking_ = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    checker_ = std::thread([self = QPointer<WebInfoWindow>(this), check = pageCheck_, url = url_, answer] {
        bool available = false;
        try {
            available = !url.empty() && check && check(url);
        } catch (...) {
            available = false;
        }
        QMetaObject::invokeMethod(qApp, [self, available, answer] {
            if (self.isNull()) return;
            self->pageAnswered(available, answer);
        }, Qt::QueuedConnection);
    });
}

void WebInfoWindow::pageAnswered(bool available, const std::function<void(bool)>& answer) {
    QApplication::restoreOverrideCursor();
    checking_ = false;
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
    if (event->spontaneous()) return;
    repaint();
    bitBtnClose_->setEnabled(false);
    timerButtonClose_.start();
    loadPending_ = false;
}

void WebInfoWindow::documentComplete(const std::string& url) {
    if (url != url_) {
        hide();
        setWindowState(Qt::WindowMinimized);
        return;
    }
    setWindowState(Qt::WindowNoState);
    show();
}

}  // namespace orvik::zk7300::gui
