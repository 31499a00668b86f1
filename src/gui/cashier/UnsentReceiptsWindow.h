#pragma once
// The unsent-receipts window: the receipts still kept offline, listed from the model.
// Opened to print (a filter panel by dates and times or by receipt numbers; the
// action prints the filtered receipts and closes) or to send (no filter; the action
// sends every offline receipt on a worker while the progress window counts, and the
// list is reloaded when the sending ends).
//
// The sending worker is owned here. Its end comes back as a queued "finished" on the
// main thread, where it is joined and an error it caught is reported once. From the
// start until that join the send, "Filter" and refresh commands are disabled, so a
// second thread is never started onto a joinable one and no reload runs beside the
// worker. The program's stop joins the worker through stopWorker (pumping).
#include "ekasa/BillId.h"
#include "foundation/MainThread.h"

#include <QDialog>

#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimeEdit;
class QWidget;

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
    // The list asked from the model afresh (printer type 1) or hidden (other types).
    void loadBills();
    const EKasa::BillFilter& filter() const { return filter_; }
    bool sending() const { return busy_; }

    // The handlers (main thread).
    void btnSendClick();
    void btnSendAllClick();
    void refreshClick();

    // The controls, for the tests.
    QWidget* panelFilter() const { return panelFilter_; }
    QDateEdit* dateFrom() const { return dateFrom_; }
    QDateEdit* dateTo() const { return dateTo_; }
    QTimeEdit* timeFrom() const { return timeFrom_; }
    QTimeEdit* timeTo() const { return timeTo_; }
    QLineEdit* editNumFrom() const { return editNumFrom_; }
    QLineEdit* editNumTo() const { return editNumTo_; }
    QPushButton* btnSend() const { return btnSend_; }
    QPushButton* btnSendAll() const { return btnSendAll_; }
    QListWidget* listView() const { return listView_; }
    QLabel* printerCaption() const { return panel2Caption_; }
    QAction* refreshAction() const { return refreshAction_; }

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
    std::thread worker_;
    std::exception_ptr sendError_;
    bool busy_ = false;          // a worker started and not yet joined (main thread)
    bool stopping_ = false;      // the stop joins the worker; "finished" leaves it alone
    bool deviceKnown_ = false;   // a device information record was shown

    QWidget* panelFilter_ = nullptr;
    QDateEdit* dateFrom_ = nullptr;
    QDateEdit* dateTo_ = nullptr;
    QTimeEdit* timeFrom_ = nullptr;
    QTimeEdit* timeTo_ = nullptr;
    QLineEdit* editNumFrom_ = nullptr;
    QLineEdit* editNumTo_ = nullptr;
    QPushButton* btnSend_ = nullptr;
    QPushButton* btnSendAll_ = nullptr;
    QListWidget* listView_ = nullptr;
    QLabel* panel2Caption_ = nullptr;
    QAction* refreshAction_ = nullptr;
};

}  // namespace orvik::zk7300::gui
