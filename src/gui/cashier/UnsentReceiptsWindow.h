#pragma once
// The unsent-receipts window: the receipts still kept offline, listed from the model.
// Opened to print (a filter panel by dates and times or by receipt numbers; the
// action prints the filtered receipts and closes) or to send (no filter; the action
// sends every offline receipt on a worker while the progress window counts, and the
// list is reloaded when the sending ends).
//
// The sending runs on the window's OwnedWorker. Its end comes back as "finished" on the
// main thread after the join, where an error the body caught is reported once. From
// the start until that join the send, "Filter" and refresh commands are disabled, so
// no second sending starts and no reload runs beside the worker. The listing, the
// print and the check whether sending is possible talk to the CHDU: they run on the
// window's DeviceJob under the busy cursor, their result shown on the main thread (a
// list asked for while one is read is read again after it; a print asked for meanwhile
// is told to wait). The program's stop joins both through stopWorker (pumping).
#include "ekasa/BillId.h"
#include "foundation/MainThread.h"
#include "gui/common/DeviceJob.h"
#include "gui/common/OwnedWorker.h"

#include <QDialog>

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;
class QWidget;

namespace Ui {
class UnsentReceiptsWindow;
}

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace orvik::zk7300::gui {

class UnsentReceiptsWindow final : public QDialog {
    Q_OBJECT
public:
    explicit UnsentReceiptsWindow(MainThread& mainThread, QWidget* parent = nullptr);
    ~UnsentReceiptsWindow() override;

    // The model the window asks (not owned; any thread, once, by the loader).
    void setModel(bll::ModelPort* model) { model_ = model; }

    // The two ways to open it (main thread): modal, shown when not yet visible.
    void showToPrint();
    void showToSend();

    // The main window shows a device information record: sending and printing may
    // be asked for from then on (main thread).
    void deviceInfoShown();
    // The program's stop (main thread): a running worker is joined pumping; the
    // progress has been cancelled before.
    void stopWorker();

    // The filter the controls describe; the numbers are swapped when From > To.
    EKasa::BillFilter readFilter();
    // The controls back to the opening range (wide: everything; else 2025-01-01 to
    // now), the number boxes emptied, the filter read.
    void resetFilter(bool wide);
    // The list asked from the model afresh (printer type 1) or hidden (other types),
    // shown when the device has answered.
    void loadBills();
    const EKasa::BillFilter& filter() const { return filter_; }
    bool sending() const { return busy_; }
    // Whether the device is being listed, printed from or checked (tests wait for it).
    bool deviceBusy() const { return device_.busy(); }

    // The handlers (main thread).
    void btnSendClick();
    void btnSendAllClick();
    void refreshClick();

    // The controls, for the tests.
    QWidget* panelFilter() const;
    QDateEdit* dateFrom() const;
    QDateEdit* dateTo() const;
    QTimeEdit* timeFrom() const;
    QTimeEdit* timeTo() const;
    QLineEdit* editNumFrom() const;
    QLineEdit* editNumTo() const;
    QPushButton* btnSend() const;
    QPushButton* btnSendAll() const;
    QListWidget* listView() const;
    QLabel* printerCaption() const;
    QAction* refreshAction() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The model's lines for the filter, or nothing when the list is hidden (type 2).
    struct Listing {
        bool visible = false;
        std::vector<std::string> lines;
    };
    Listing listBills(const EKasa::BillFilter& filter);
    void openFor(bool printing);
    void showBills(const Listing& listing);
    void dateFromChange();
    void startSending();
    void sendingFinished();
    void updateCommands();
    void reportError(std::exception_ptr error);

    MainThread& mt_;
    std::atomic<bll::ModelPort*> model_{nullptr};
    EKasa::BillFilter filter_;
    std::exception_ptr sendError_;
    bool busy_ = false;          // a sending started and not yet joined (main thread)
    bool stopping_ = false;      // the stop joins the worker; "finished" leaves it alone
    bool deviceKnown_ = false;   // a device information record was shown
    bool listAgain_ = false;     // a list asked for while one was being read

    std::unique_ptr<Ui::UnsentReceiptsWindow> ui_;
    // The sending; the destructor joins it while the window is whole.
    OwnedWorker worker_;
    // The listing, the print and the sending check; joined first.
    DeviceJob device_;
};

}  // namespace orvik::zk7300::gui
