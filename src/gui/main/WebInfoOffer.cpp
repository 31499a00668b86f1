#include "gui/main/WebInfoOffer.h"

#include "config/Configuration.h"
#include "foundation/TimeUtil.h"
#include "gui/main/WebInfoWindow.h"

#include <QDate>

namespace orvik::zk7300::gui {

namespace {

// The settings keep days as whole days since 30 December 1899.
int32_t dayNumberOf(const std::tm& local) {
    return static_cast<int32_t>(QDate(1899, 12, 30).daysTo(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)));
}

}  // namespace

WebInfoOffer::WebInfoOffer(WebInfoWindow& window, const Clock& clock, std::string url, std::function<bool()> stopping)
    : window_(window), clock_(clock), url_(std::move(url)), stopping_(std::move(stopping)) {}

bool WebInfoOffer::offer() {
    const int32_t today = dayNumberOf(localNow(clock_));
    if (today <= ConfigLocator::get()->webInfoDate) return false;
    ConfigLocator::update([today](AppConfig& c) { c.webInfoDate = today + 1; });
    window_.setUrl(url_);
    window_.showWebInfo([stopping = stopping_](bool shown) {
        // The one key this step changes, written alone, so the rest of config.ini stays
        // as it is on disk.
        if (shown && !(stopping && stopping())) ConfigLocator::saveKeys({{"GENERAL", "webInfoDate"}});
    });
    return true;
}

}  // namespace orvik::zk7300::gui
