#pragma once
// The cashier's dialogs of the windowed program, made once at start: the sales
// overview, the cash operations window, the coin counter, the information window and
// the web information window. The tray commands open them through the slots of each
// window (openModal, showOperation) and the main window's web step calls
// showWebInfo. The model is handed over once by the start-up loader.
#include "gui/cashier/CashOperationsWindow.h"
#include "gui/cashier/CoinCounterWindow.h"
#include "gui/main/InfoWindow.h"
#include "gui/cashier/SalesOverviewWindow.h"
#include "gui/main/WebInfoWindow.h"
#include "gui/main/WebPages.h"

#include <memory>
#include <string>
#include <vector>

class Clock;

namespace orvik::zk7300::gui {

// The addresses of the maker's pages: the program's constants, unless
// ORVIK_WEB_PAGES_BASE names another https host (a loopback peer in test runs),
// which then replaces the constants' own; a base that is not https is ignored.
struct WebAddresses {
    std::string infoPage;
    std::string versionsPage;
    static WebAddresses fromEnvironment();
    static WebAddresses withBase(const std::string& base);
};

class CashierWindows {
public:
    // caBundle: further trusted CA certificates for the page checks, empty for none.
    CashierWindows(MainThread& mainThread, const Clock& clock, std::string programFolder, WebAddresses addresses,
                   std::string caBundle = {});

    // From any thread: the windows take the model on the main thread.
    void setModel(bll::ModelPort* model);

    SalesOverviewWindow& salesOverview() { return salesOverview_; }
    CashOperationsWindow& cashOperations() { return cashOperations_; }
    CoinCounterWindow& coinCounter() { return coinCounter_; }
    InfoWindow& info() { return info_; }
    WebInfoWindow& webInfo() { return *webInfo_; }
    // The windows a running progress or bill locks with the main window: the coin
    // counter, the information window, the cash operations and the sales overview
    // (its reports and copies use the device), in that order.
    std::vector<QWidget*> lockedWhileBusy() { return {&coinCounter_, &info_, &cashOperations_, &salesOverview_}; }

private:
    MainThread& mainThread_;
    WebPages pages_;
    SalesOverviewWindow salesOverview_;
    CashOperationsWindow cashOperations_;
    CoinCounterWindow coinCounter_;
    InfoWindow info_;
    std::unique_ptr<WebInfoWindow> webInfo_;
};

}  // namespace orvik::zk7300::gui
