#pragma once
// The on-screen customer display: a borderless window on top, on the monitor the
// QR settings choose, with a total (two lines) and, for a QR payment, the payment
// code between a caption above and below. It closes itself after the time it was
// given. It never takes the keyboard focus, so the POS in front keeps its keys.
// Made once at start and hidden; the QR module reaches it through
// WindowCustomerDisplay, which hands every step to the main thread and waits.
#include "foundation/MainThread.h"
#include "qr/CustomerDisplay.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QTimer;

namespace Ui {
class CustomerDisplayWindow;
}

namespace orvik::zk7300::gui {

class CustomerDisplayWindow final : public QWidget {
    Q_OBJECT
public:
    explicit CustomerDisplayWindow(QWidget* parent = nullptr);
    ~CustomerDisplayWindow() override;

    // Fills the window (hidden or not) without showing it. The QR code is drawn
    // first: a text that cannot be a QR code throws QrPictureError and changes
    // nothing. An empty QR text hides the code and keeps the captions above and below.
    void fill(const qr::CustomerDisplayContent& content);
    // Places the window by [DSPSCREEN], makes the code square, fits the lines' fonts,
    // shows it on top without activating it and starts the close timer.
    void present();
    // Fills and presents the window. A shown window takes the new content where it
    // stands: it is not hidden and shown again, because a window withdrawn and mapped
    // again at once leaves the window manager two requests in flight (it has to take
    // the window down, frame and all, and make it anew; the rules of X window
    // management ask a client to wait for the withdrawal before mapping again). A
    // content that cannot be drawn closes the window and throws QrPictureError.
    void showContent(const qr::CustomerDisplayContent& content);
    // Hides the window and stops the close timer.
    void closeDisplay();
    // Starts the close timer; a window filled with no time (0 or less) stays.
    void startCloseTimer();

    QTimer& closeTimer() { return *timerClose_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanels();
    void fitFont(QLabel& label);

    std::unique_ptr<Ui::CustomerDisplayWindow> ui_;
    QTimer* timerClose_;
    QPixmap qrPixmap_;
    int closeAfterMs_ = 7000;
};

// The module's seam on the window: every call runs on the main thread (inline there,
// else through one blocking invoke). Once the window is gone it does nothing.
class WindowCustomerDisplay final : public qr::ICustomerDisplay {
public:
    WindowCustomerDisplay(MainThread& mainThread, CustomerDisplayWindow& window)
        : mainThread_(mainThread), window_(&window) {}
    void show(const qr::CustomerDisplayContent& content) override;
    void close() override;
    void startCloseTimer() override;

private:
    MainThread& mainThread_;
    QPointer<CustomerDisplayWindow> window_;
};

}  // namespace orvik::zk7300::gui
