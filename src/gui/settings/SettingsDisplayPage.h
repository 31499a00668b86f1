#pragma once
// The customer display page ("DISPLEJ"): the PD500 display's port, texts, colours and
// pictures and the on-screen display window's place, on five tabs. The form holds the
// controls (SettingsDisplayPage.ui); the page adds what a form cannot say: the colour
// pickers' colours, the number ranges, check boxes of the picture list that stay
// readable on any palette, and a signal each time the window tab comes into view (its
// monitor list is filled then). Main thread.
#include "gui/settings/SettingsPage.h"

#include <memory>

#include <QSize>
#include <QStringList>

#include <vector>

namespace Ui {
class SettingsDisplayPage;
}

namespace orvik::zk7300::gui {

// The monitor list of the on-screen display tab: "i - W x H" per monitor.
QStringList monitorItems(const std::vector<QSize>& screens);

class SettingsDisplayPage final : public SettingsPage {
    Q_OBJECT
public:
    explicit SettingsDisplayPage(QWidget* parent = nullptr);
    ~SettingsDisplayPage() override;

    Ui::SettingsDisplayPage& form() const { return *ui_; }

    std::vector<QrRow> qrRows(const SettingsPageServices& services) const override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The display buttons, through the QR port at once.
    void setTexts() const;
    void showColours() const;
    void storeColours() const;
    void setPlayback() const;
    void fillMonitors() const;
    void choosePicture() const;

signals:
    // The WinDisplay tab was shown: chosen, or in view when the page was shown.
    void windowTabShown();

protected:
    void connectHandlers() override;

private:
    // The picture list's check boxes drawn in colours read well on the list's palette.
    void paintPictureChecks();

    std::unique_ptr<Ui::SettingsDisplayPage> ui_;
};

}  // namespace orvik::zk7300::gui
