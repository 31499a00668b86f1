#pragma once
// The main window's web step when it hides: the maker's information page is offered
// when today is later than the day stored in GENERAL webInfoDate; the stored day then
// becomes tomorrow (so the page comes at most every second day), and that key is
// written to config.ini only when the page was shown, which arrives as a queued
// answer. Once the program's stop has begun, a late answer writes nothing.
#include <functional>
#include <string>

class Clock;

namespace orvik::zk7300::gui {

class WebInfoWindow;

class WebInfoOffer {
public:
    WebInfoOffer(WebInfoWindow& window, const Clock& clock, std::string url, std::function<bool()> stopping);

    // Main thread. True when the page was asked for (the day had come).
    bool offer();

private:
    WebInfoWindow& window_;
    const Clock& clock_;
    std::string url_;
    std::function<bool()> stopping_;
};

}  // namespace orvik::zk7300::gui
