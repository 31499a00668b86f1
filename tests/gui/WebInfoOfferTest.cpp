/*
 * Checks when the web page is offered again and when that day is stored. Each test drives a real
 * WebInfoWindow whose view finishes at once and whose page check returns a flag set by the test,
 * under a fixed clock. An offer starts the check, settle() pumps events until it has ended, and
 * then the configuration in memory and the counters of the storage fake are compared.
 * ConfigLocator is shared by the whole process, so the fixture resets it before and after each
 * test.
 */
#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "gui/common/QtMainThread.h"
#include "gui/main/WebInfoOffer.h"
#include "gui/main/WebInfoWindow.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvik::zk7300;
using gui::WebInfoOffer;
using gui::WebInfoWindow;

namespace {

// 2026-07-14 09:30 in Bratislava: day 46217 since 30 December 1899.
constexpr int64_t kNow = 1784014200;
// Unix day 20648 (1784014200 / 86400, rounded down) plus 25569, the days from 30 December 1899 to
// 1 January 1970.
constexpr int32_t kToday = 46217;

class CountingStorage final : public IConfigStorage {
public:
    bool save(const AppConfig& c) override {
        ++saves;
        savedDate = c.webInfoDate;
        return true;
    }
    bool load(AppConfig&) override { return true; }
    std::atomic<int> saves{0};
    std::atomic<int32_t> savedDate{0};
};

// A view that completes every navigation at once, under the address asked for.
class InstantView final : public gui::IWebView {
public:
    QWidget* widget() override { return &label_; }
    // Calls back inside navigate(), so no load is still open once the queued answer has been
    // handled.
    void navigate(const std::string& url) override {
        ++navigations;
        if (onDocumentComplete) onDocumentComplete(url);
    }
    int navigations = 0;

private:
    QLabel label_;
};

class WebInfoOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigLocator::reset();
        ConfigLocator::get(storage);
        auto v = std::make_unique<InstantView>();
        // The window takes the view over; this pointer is kept for counting and is valid until
        // TearDown() drops the window.
        view = v.get();
        window = std::make_unique<WebInfoWindow>(mt, std::move(v),
                                                 [this](const std::string&) { return pageAnswers.load(); });
    }
    void TearDown() override {
        window.reset();
        ConfigLocator::reset();
    }
    void setStoredDay(int32_t day) {
        ConfigLocator::update([day](AppConfig& c) { c.webInfoDate = day; });
    }
    // The answer and its save arrive in the same queued call that ends the check.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (window->checking() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(window->checking());
    }

    ManualClock clock{Clock::SystemTime{std::chrono::seconds{kNow}}};
    std::shared_ptr<CountingStorage> storage = std::make_shared<CountingStorage>();
    std::atomic<bool> pageAnswers{true};
    std::atomic<bool> stopping{false};
    InstantView* view = nullptr;
    QtMainThread mt;
    std::unique_ptr<WebInfoWindow> window;
};

TEST_F(WebInfoOfferTest, ThePageComesAtMostEverySecondDayAndASuccessSavesTheDay) {
    struct Row {
        const char* name;
        int32_t stored;
        bool offered;
    };
    // The stored number is the day after the showing, and the page is due when that number lies
    // before today. Shown on 46215 it stored 46216, which is before 46217, so it is offered; shown
    // on 46216 it stored 46217, so it is not.
    const Row rows[] = {{"never shown", 0, true},
                        {"shown the day before yesterday", kToday - 1, true},
                        {"shown yesterday", kToday, false},
                        {"shown today", kToday + 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setStoredDay(row.stored);
        // Read after setStoredDay(), so the difference counts what the offer itself saves.
        const int saves = storage->saves.load();
        WebInfoOffer offer(*window, clock, "https://127.0.0.1/info", [this] { return stopping.load(); });
        EXPECT_EQ(offer.offer(), row.offered);
        settle();
        if (row.offered) {
            EXPECT_EQ(ConfigLocator::get()->webInfoDate, kToday + 1);
            EXPECT_EQ(storage->saves.load(), saves + 1);
            EXPECT_EQ(storage->savedDate.load(), kToday + 1);
        } else {
            EXPECT_EQ(ConfigLocator::get()->webInfoDate, row.stored);
            EXPECT_EQ(storage->saves.load(), saves);
        }
    }
    // Loaded once in the run, however often it was offered.
    EXPECT_EQ(view->navigations, 1);
}

TEST_F(WebInfoOfferTest, APageNotShownOrAStopBegunSavesNothing) {
    WebInfoOffer offer(*window, clock, "https://127.0.0.1/info", [this] { return stopping.load(); });
    pageAnswers = false;
    // True although the page does not answer: the result tells that a check was started, not that
    // the page came up.
    EXPECT_TRUE(offer.offer());
    settle();
    EXPECT_EQ(storage->saves.load(), 0);
    EXPECT_EQ(ConfigLocator::get()->webInfoDate, kToday + 1) << "kept in memory for the next save";

    setStoredDay(0);
    pageAnswers = true;
    stopping = true;
    EXPECT_TRUE(offer.offer());
    settle();
    EXPECT_EQ(storage->saves.load(), 0);
}

}  // namespace
