/*
 * Drives the web information window against an HTTPS server on the loopback address, with
 * certificates made for the run. A call to showWebInfo() first checks the page away from the GUI
 * thread; the answer comes back through the event loop, and a good one starts the load, whose
 * outcome decides whether the window comes up. The tests therefore pump events in two steps, ask()
 * for the answer and waitLoaded() for the page. Further tests destroy a window during its check
 * and cover how the page addresses are built from a base.
 */
#include "GuiFakes.h"

#include "foundation/HttpsPeer.h"
#include "gui/cashier/CashierWindows.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/WebInfoWindow.h"
#include "gui/main/WebPages.h"
#include "support/RefusedPort.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>

using namespace orvik::zk7300;
using namespace testsupport;
using gui::TextBrowserWebView;
using gui::WebInfoWindow;
using gui::WebPages;

namespace {

// Pumps the event loop until done() or 20 s (a sanitized TLS handshake on a loaded machine).
bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        // The deadline is looked at only after done() has said no, so a condition met during the
        // last round still counts as success.
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The certificates and the folder are made once for the suite, while the server, the window and
// the counters are new for each test.
class WebInfoWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new ServerPki(makeServerPki());
        dir_ = new TempDir();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test hands its path to WebPages.
        std::ofstream(*dir_ / "ca.pem") << certificatePem(pki_->ca.get());
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete pki_;
    }

    void SetUp() override {
        peer = std::make_unique<HttpsPeer>(pki_->server.get(), pki_->serverKey.get());
        auto& s = peer->server();
        s.Get("/info", [this](const httplib::Request& req, httplib::Response& res) {
            // httplib routes HEAD requests to Get handlers too. Counting by method keeps the
            // availability check out of the number, which then means real page loads.
            if (req.method == "GET") ++pageGets;
            res.set_content("<html><body><h1>Novinky</h1><a href=\"https://127.0.0.1/x\">viac</a></body></html>",
                            "text/html; charset=utf-8");
        });
        s.Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
            // A chunked answer carries no Content-Length. This one ends at once with an empty
            // body, which is the "no length" case below.
            res.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
                sink.done();
                return true;
            });
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/info"); });
        s.Get("/broken", [](const httplib::Request& req, httplib::Response& res) {
            // Answers the check, fails the load.
            if (req.method == "HEAD") {
                res.set_content("x", "text/html");
            } else {
                res.status = 500;
                res.set_content("down", "text/plain");
            }
        });
        // All routes are registered before the server starts to take requests.
        peer->start();
        pages = WebPages((*dir_ / "ca.pem").string());
        // The view gets its page through pages.fetch(), and a link it hands on lands in `opened`
        // instead of starting a browser.
        auto view = std::make_unique<TextBrowserWebView>(
            mt, [this](const std::string& url) { return pages.fetch(url); },
            [this](const std::string& url) { opened.push_back(url); });
        window = std::make_unique<WebInfoWindow>(mt, std::move(view),
                                                 [this](const std::string& url) { return pages.available(url); });
        // Long enough that a slow load cannot outlast it; the tests shorten it when due.
        window->setCloseDelay(60000);
    }
    void TearDown() override {
        // The window goes before the server it talks to, and also before `opened`, which the
        // view's link callback writes to and which as a later member would otherwise be destroyed
        // first.
        window.reset();
        peer.reset();
    }

    // showWebInfo and its queued answer.
    std::optional<bool> ask(const std::string& path) {
        window->setUrl(peer->url(path));
        std::optional<bool> answer;
        window->showWebInfo([&](bool shown) { answer = shown; });
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // timeout the result is empty and equals neither true nor false, so the caller's
        // comparison fails as well.
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        return answer;
    }
    // The cast holds because SetUp() gave the window a view of exactly this type.
    TextBrowserWebView& view() { return static_cast<TextBrowserWebView&>(window->view()); }
    void waitLoaded() { ASSERT_TRUE(pumpUntil([&] { return !view().loading(); })); }

    static ServerPki* pki_;
    static TempDir* dir_;
    std::unique_ptr<HttpsPeer> peer;
    WebPages pages;
    QtMainThread mt;
    std::unique_ptr<WebInfoWindow> window;
    std::vector<std::string> opened;
    // Atomic, since the handler counts on a server thread while the test reads on the GUI thread.
    std::atomic<int> pageGets{0};
};

ServerPki* WebInfoWindowTest::pki_ = nullptr;
TempDir* WebInfoWindowTest::dir_ = nullptr;


TEST_F(WebInfoWindowTest, APageThatAnswersLoadsAndComesUpDockedLeftWithTheCloseButtonLate) {
    EXPECT_EQ(ask("/info"), true);
    EXPECT_FALSE(window->loadPending());
    EXPECT_TRUE(window->isVisible());
    // During the load the window is already shown but minimized; Qt counts a minimized window as
    // visible, so both checks hold.
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(window->closeButton()->isEnabled());
    waitLoaded();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(view().browser()->toPlainText().contains(QStringLiteral("Novinky")));
    EXPECT_EQ(window->width(), 350);
    EXPECT_EQ(window->x(), QGuiApplication::primaryScreen()->availableGeometry().left());
    EXPECT_EQ(window->height(), QGuiApplication::primaryScreen()->availableGeometry().height());
    // The close button comes after the delay, not with the page.
    EXPECT_FALSE(window->closeButton()->isEnabled());
    // The new delay has to act on the countdown already running: with the old 60 s still in force,
    // the 20 s wait below would fail.
    window->setCloseDelay(50);
    ASSERT_TRUE(pumpUntil([&] { return window->closeButton()->isEnabled(); }));
    window->closeButton()->click();
    EXPECT_FALSE(window->isVisible());

    // A second call in the run does not load again and still answers true.
    const int gets = pageGets.load();
    // The answer is about the page and not the window, which stays hidden after it was closed.
    EXPECT_EQ(ask("/info"), true);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(pageGets.load(), gets) << "checked with HEAD only";
}

TEST_F(WebInfoWindowTest, APageThatDoesNotAnswerWithALengthIsNotShown) {
    RefusedPort refused;
    struct Row {
        const char* name;
        std::string url;
    };
    // These rows call showWebInfo() directly because ask() puts the peer's address in front of
    // each path. All share one window: a failed check leaves the load pending, so the next row
    // starts from the same state.
    const Row rows[] = {{"no length", peer->url("/unsized")},
                        {"refused", refused.url("/info")},
                        {"no address", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        window->setUrl(row.url);
        std::optional<bool> answer;
        window->showWebInfo([&](bool shown) { answer = shown; });
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, false);
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(window->loadPending());
    }
}

TEST_F(WebInfoWindowTest, ARedirectToAnotherAddressLeavesTheWindowHidden) {
    // The check counts the redirected page as available, so the answer is true, but the load then
    // ends at /info and not at the address asked for.
    EXPECT_EQ(ask("/moved"), true);
    waitLoaded();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WebInfoWindowTest, APageThatFailsToLoadLeavesTheWindowHidden) {
    // HEAD gets a body length of 1 and passes the check, then GET gets status 500. The load is
    // used up all the same, as loadPending() shows at the end.
    EXPECT_EQ(ask("/broken"), true);
    waitLoaded();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->loadPending());
}

TEST_F(WebInfoWindowTest, LinksOpenInTheSystemBrowser) {
    EXPECT_EQ(ask("/info"), true);
    waitLoaded();
    // Emitting the browser's signal stands for a click. Of the two addresses the https one is
    // handed on, and the file one is dropped.
    emit view().browser()->anchorClicked(QUrl(QStringLiteral("https://127.0.0.1/x")));
    emit view().browser()->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://127.0.0.1/x");
}

// The window goes while its page check still runs: the late answer reaches neither
// the window nor the caller, and nothing is fetched.
TEST(WebInfoWindowGoing, ALateAnswerIsDropped) {
    // Everything the callbacks capture is declared outside the inner block, so it is still there
    // if they run after the window has gone.
    QtMainThread mt;
    std::promise<void> started;
    std::atomic<int> fetches{0};
    bool answered = false;
    {
        auto view = std::make_unique<TextBrowserWebView>(
            mt,
            [&](const std::string&) {
                ++fetches;
                return HttpAnswer{};
            },
            [](const std::string&) {});
        WebInfoWindow window(mt, std::move(view), [&](const std::string&) {
            started.set_value();
            // Keeps the check busy for 200 ms, so the window is destroyed in the middle of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        });
        window.setUrl("https://127.0.0.1:9/info");
        window.showWebInfo([&](bool) { answered = true; });
        // Waits without pumping events. The check has surely begun, and its answer cannot be
        // delivered before the block ends.
        started.get_future().wait();
    }
    // The condition is never met, so this pumps for the full 300 ms, longer than the 200 ms the
    // check sleeps; a late answer would arrive within it.
    guitest::pumpUntil(mt, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(answered);
    EXPECT_EQ(fetches.load(), 0);
    // The gone window leaves its busy cursor behind.
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}

}  // namespace

namespace {

TEST(WebAddressesTest, TheBaseReplacesSchemeAndHostOfBothPages) {
    const auto constants = gui::WebAddresses::withBase("");
    EXPECT_EQ(constants.infoPage, "https://www.orvik.sk/ekasa");
    EXPECT_EQ(constants.versionsPage, "https://www.orvik.sk/ekasa/verzie");
    // The base ends in a slash and the paths begin with one; the result has a single slash between
    // them.
    const auto loopback = gui::WebAddresses::withBase("https://127.0.0.1:8443/");
    EXPECT_EQ(loopback.infoPage, "https://127.0.0.1:8443/ekasa");
    EXPECT_EQ(loopback.versionsPage, "https://127.0.0.1:8443/ekasa/verzie");
    // Only https replaces the maker's pages.
    for (const char* plain : {"http://127.0.0.1:8080/", "ftp://127.0.0.1/", "127.0.0.1:8443"})
        EXPECT_EQ(gui::WebAddresses::withBase(plain).infoPage, "https://www.orvik.sk/ekasa") << plain;
}

}  // namespace
