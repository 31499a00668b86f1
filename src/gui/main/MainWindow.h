#pragma once
// The main window: the program's user interface (the model's notices, questions,
// errors and the start and end of every bill), the tray icon with its state, the
// processing clock, the device information panel, the start-up loader with the
// welcome panel, and the way out (close command, minimise to the tray, the stop).
//
// A bill or a progress locks the registered windows through a WindowLock, which keeps
// the cashier's focus and typed keys (see WindowLock.h) instead of disabling them.
//
// Threads: the UserInterface operations, infoCallback and enableForms may be called
// from any thread; their visible steps run on the main thread through the
// dispatcher's blocking invoke. Once the stop has begun (the dispatcher shut down)
// they no longer wait: notices and errors go to the log, ask answers no, start true,
// infoCallback drops the record. The tray state is an atomic, never read back from
// the icon. The model lives in a ModelSlot: made by the loader, destroyed by the stop.
#include "app/ModelSlot.h"
#include "app/StartUpLoader.h"
#include "config/BusinessEntities.h"
#include "foundation/FmException.h"
#include "foundation/MainThread.h"
#include "foundation/UserInterface.h"
#include "gui/common/DeviceJob.h"
#include "gui/common/OwnedWorker.h"
#include "gui/main/WindowLock.h"
#include "gui/tray/TrayState.h"

#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class StoppableClock;
class QAction;
class QSystemTrayIcon;

namespace Ui {
class MainWindow;
}

namespace orvik::zk7300::gui {

class Dialogs;
class ProgressWindow;

class MainWindow final : public QWidget, public UserInterface {
    Q_OBJECT
public:
    using ModelFactory = std::function<std::unique_ptr<bll::ModelPort>(bll::ModelPort::InfoCallback)>;
    struct Services {
        MainThread* mainThread = nullptr;
        ProgressWindow* progress = nullptr;  // may be null
        ModelFactory makeModel;
        std::string programFolder;
        // Steady milliseconds for the processing clock (default: the steady clock).
        std::function<int64_t()> elapsedSource;
        // Closes the customer display (the QR data module); may be empty.
        std::function<void()> closeDisplay;
        // Asks the program to stop with the exit status (default: the dispatcher's quit).
        std::function<void(int)> requestStop;
        // Whether a tray host exists (default: QSystemTrayIcon::isSystemTrayAvailable).
        std::optional<bool> trayAvailable;
        // Told at the end of loading whether the model was made ready; may be empty.
        std::function<void(bool ready)> loaded;
    };

    explicit MainWindow(Services services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- UserInterface (any thread) ----------------------------------------------
    void asyncNotify(const std::string& message) override;
    void notify(const std::string& message) override;
    bool ask(const std::string& question) override;
    void error(const FmException& e) override;
    bool start() override;
    void end() override;

    // The device information shown (any thread); returns when it is shown.
    void infoCallback(const be::FullInfo& info);
    // Unlocks or locks every registered window (WindowLock: focus and typed keys kept)
    // and enables or disables the tray menu's top-level items and the window's
    // shortcuts (any thread; returns when done).
    void enableForms(bool enabled);
    // A window enableForms locks (the main window itself is one; later windows register
    // themselves).
    void registerWindow(QWidget* window);
    const WindowLock& windowLock() const { return *windowLock_; }
    // Steps later windows add (each run on the main thread): after every device
    // information record is shown; at the end of every bill; in the stop, after the
    // progress was cancelled and before the model goes (a window joins its worker).
    void addInfoShownStep(std::function<void()> step) { infoShownSteps_.push_back(std::move(step)); }
    void addBillEndStep(std::function<void()> step) { billEndSteps_.push_back(std::move(step)); }
    void addStopStep(std::function<void()> step) { stopSteps_.push_back(std::move(step)); }
    // After every hiding of the window, once the close item is enabled; none once the
    // stop has begun (the web information page's offer).
    void addHideStep(std::function<void()> step) { hideSteps_.push_back(std::move(step)); }
    // The settings window's setControlsEnabled (device-dependent controls); may be empty.
    void setControlsEnabledTarget(std::function<void(bool)> target);
    // Told the printer kind after each display of the device information (the tray
    // items that follow it); may be empty.
    void setDisplayObserver(std::function<void(int deviceKind)> observer) { displayObserver_ = std::move(observer); }

    // --- start-up ------------------------------------------------------------------
    // The first activation: user interface and progress notifier installed, the
    // loader started. Later activations start nothing while a loader runs or a model
    // exists; after a failed construction they run the loader again.
    void formActivate();
    bool loaderRunning() const { return loaderRunning_.load(); }
    // Hooks the loader runs, in the order added, after the model is made (the other
    // windows' setModel, tests).
    void addHandOverStep(std::function<void(bll::ModelPort&)> step) { handOverSteps_.push_back(std::move(step)); }
    // The loader's authentication-data step for the CHDU line (on the loader thread).
    void setLoadAuthStep(std::function<void(bll::ModelPort&)> step) { loadAuthStep_ = std::move(step); }
    // The welcome panel's caption (any thread).
    void updateLoadCaption(const std::string& text);
    // Told every caption the welcome panel shows (main thread; for the log and tests).
    void setCaptionObserver(std::function<void(const QString&)> observer) { captionObserver_ = std::move(observer); }
    // Opens the maker's web page: a click on the welcome panel's address line; may be empty.
    void setMakerPageOpener(std::function<void()> open) { makerPageOpener_ = std::move(open); }

    // --- visibility and the way out -------------------------------------------------
    // The close command: the display closed, the confirmation when configured, the stop.
    void actionCloseExecute();
    // Minimise to the tray (or, without a tray host, minimise normally) with the balloon.
    void appEventsMinimize();
    void trayIconDblClick();
    // Begins the stop: closing flag, tray icon gone, the dispatcher asked to quit.
    void formCloseQuery(int status = 0);
    // The stop proper, after the event loop ended (main thread): see app/ProgramStop.h.
    void shutDown(StoppableClock* clock);
    bool closing() const { return closing_.load(); }
    // The main window's restore (a second start asked for it): shown and in front.
    void restoreFromTray();

    TrayState trayState() const { return trayState_.load(); }
    bll::ModelPort* model() const { return model_.get(); }
    QMenu* trayMenu() const { return trayMenu_; }
    QAction* closeAction() const { return closeAction_; }
    Ui::MainWindow& form() { return *ui_; }
    // The last balloon (title, text), for the log and the tests.
    std::pair<QString, QString> lastBalloon() const { return lastBalloon_; }

    // The re-read after a failed read of the device information (main thread): the
    // question, then the read on the re-read's DeviceJob under the busy cursor, its
    // result shown on the main thread; a re-read that fails the same way asks again.
    void retryInfoRead(const FmException& e);
    // Whether a re-read runs (tests wait for its end).
    bool rereading() const { return reread_.busy(); }
    // The reconnect notice and refresh after the "connect printer" command (any thread:
    // the device is read on the caller's, the window changes run on the main thread).
    void onPrinterConnected();
    // The connection captions refreshed from the settings (main thread).
    void updateConnectionCaption();
    // The settings window begins a save (main thread): the tray icon back to normal.
    void settingsSaveStarted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs on the main thread and waits; false once the stop has begun.
    bool onMain(const std::function<void()>& step);
    void errorStep(const FmException& e);
    bool askStep(const std::string& question);
    void displayInfo(const be::FullInfo& info);
    void fillReceiptFields(const be::FullInfo& info);
    void setTrayState(TrayState state);
    void showBalloon(const QString& title, const QString& text);
    void startTimer();
    void stopTimer();
    void startLoader();
    void onLoadDone(bool failed);
    Dialogs& dialogs();

    Services services_;
    MainThread& mt_;
    std::unique_ptr<Ui::MainWindow> ui_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QLabel* statusPanels_[3] = {};
    QMenu* trayMenu_ = nullptr;
    QAction* closeAction_ = nullptr;
    WindowLock* windowLock_ = nullptr;
    std::function<void(bool)> setControlsEnabled_;
    std::vector<std::function<void()>> infoShownSteps_;
    std::vector<std::function<void()>> billEndSteps_;
    std::vector<std::function<void()>> stopSteps_;
    std::vector<std::function<void()>> hideSteps_;
    std::vector<std::function<void(bll::ModelPort&)>> handOverSteps_;
    std::function<void(bll::ModelPort&)> loadAuthStep_;
    std::function<void(int)> displayObserver_;
    std::function<void(const QString&)> captionObserver_;
    std::function<void()> makerPageOpener_;
    std::pair<QString, QString> lastBalloon_;
    bool trayAvailable_ = false;

    std::atomic<TrayState> trayState_{TrayState::Error};
    std::atomic<bool> closing_{false};
    app::ModelSlot model_;
    OwnedWorker loader_{mt_};
    DeviceJob reread_{mt_};
    std::atomic<bool> loaderRunning_{false};
    std::atomic<bool> fatalSeen_{false};

    // The processing clock: a main-thread timer over a steady start.
    std::unique_ptr<MainThreadTimer> clockTimer_;
    int64_t clockStart_ = 0;
};

}  // namespace orvik::zk7300::gui
