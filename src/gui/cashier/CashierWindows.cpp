/*
 * Builds the cashier dialogs and works out which web addresses two of them use. The callbacks that
 * test or fetch a page each hold their own copy of pages_, which is declared before the windows
 * and so is ready when they are built. The addresses come in from the caller, while the model
 * arrives later through setModel.
 */
#include "gui/cashier/CashierWindows.h"

#include "config/Constants.h"
#include "gui/main/WebEngineView.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <cstdlib>

namespace orvik::zk7300::gui {

namespace {

void openInBrowser(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

// The address with its scheme and host replaced by the base ("https://127.0.0.1:8443").
std::string rebased(std::string_view address, const std::string& base) {
    // The search for the path starts three characters after the scheme's end, past "://", so its
    // slashes are not taken for the path. Without a scheme the whole text counts as the path;
    // without a path the result is the bare base.
    const size_t hostStart = address.find("://");
    const size_t pathStart = hostStart == std::string_view::npos ? 0 : address.find('/', hostStart + 3);
    const std::string path = pathStart == std::string_view::npos ? std::string() : std::string(address.substr(pathStart));
    // The path brings its own leading slash: a base ending in ":8443/" and the path "/a/b" give
    // ":8443/a/b", not a double slash.
    std::string b = base;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b + path;
}

}  // namespace

WebAddresses WebAddresses::withBase(const std::string& base) {
    // The pages are fetched and shown as the maker's: only over HTTPS.
    if (base.rfind("https://", 0) != 0) return {std::string(constants::productWebPage), std::string(constants::versionsWebPage)};
    return {rebased(constants::productWebPage, base), rebased(constants::versionsWebPage, base)};
}

WebAddresses WebAddresses::fromEnvironment() {
    // An unset variable yields a null pointer, which must not reach std::string; the empty text
    // then makes withBase return the constants.
    const char* base = std::getenv("ORVIK_WEB_PAGES_BASE");
    return withBase(base ? std::string(base) : std::string());
}

CashierWindows::CashierWindows(MainThread& mainThread, const Clock& clock, std::string programFolder,
                               WebAddresses addresses, std::string caBundle)
    : mainThread_(mainThread),
      pages_(std::move(caBundle)),
      salesOverview_(mainThread, clock),
      cashOperations_(clock),
      coinCounter_(clock),
      info_(mainThread, InfoWindow::Services{&clock, std::move(programFolder), addresses.versionsPage,
                                             [pages = pages_](const std::string& url) { return pages.available(url); },
                                             openInBrowser}) {
#ifdef ORVIK_WEBENGINE
    auto view = std::make_unique<WebEngineWebView>(openInBrowser);
#else
    auto view = std::make_unique<TextBrowserWebView>(
        mainThread, [pages = pages_](const std::string& url) { return pages.fetch(url); }, openInBrowser);
#endif
    webInfo_ = std::make_unique<WebInfoWindow>(mainThread, std::move(view),
                                               [pages = pages_](const std::string& url) { return pages.available(url); });
    webInfo_->setUrl(addresses.infoPage);
}

void CashierWindows::setModel(bll::ModelPort* model) {
    // The task keeps this and the bare model pointer, so both must still exist when it runs.
    mainThread_.post([this, model] {
        salesOverview_.setModel(model);
        cashOperations_.setModel(model);
        coinCounter_.setModel(model);
        info_.setModel(model);
    });
}

}  // namespace orvik::zk7300::gui
