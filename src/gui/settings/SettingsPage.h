#pragma once
// A card of the settings window: a widget made from its own form
// (Settings<Card>Page.ui), with the rows that fill it from the settings and store it
// back, and the handlers of its buttons. The window builds its pages, places each in
// its card and attaches them once all exist (a handler may reach another page through
// the window); SettingsBindings runs their rows at the first show and at the save.
// Main thread.
#include "gui/settings/SettingsRows.h"

#include <QWidget>

#include <vector>

namespace orvik::zk7300::gui {

struct SettingsPageServices;
class SettingsWindow;

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr) : QWidget(parent) {}

    // The rows of the page's config.ini and pavrix.ini settings, in their fill order.
    virtual std::vector<ConfigRow> configRows(const SettingsPageServices&) const { return {}; }
    virtual std::vector<QrRow> qrRows(const SettingsPageServices&) const { return {}; }

    // The window the page lives in and what it uses outside it (both outlive the page);
    // then the page's handlers are connected. Once, by the window.
    void attach(SettingsWindow& window, const SettingsPageServices& services) {
        window_ = &window;
        services_ = &services;
        connectHandlers();
    }

protected:
    virtual void connectHandlers() {}
    bool attached() const { return window_ != nullptr; }
    SettingsWindow& window() const { return *window_; }
    const SettingsPageServices& services() const { return *services_; }

private:
    SettingsWindow* window_ = nullptr;
    const SettingsPageServices* services_ = nullptr;
};

}  // namespace orvik::zk7300::gui
