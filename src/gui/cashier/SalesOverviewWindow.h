#pragma once
// The sales overview window: the cashier chooses a period (a range of dates, a range
// of receipt numbers or a calendar month), the window turns it into an Interval and
// has the model print the summary over it; one receipt is copied by its number. The
// window checks only the form of what was typed; the model's errors are shown in a
// box and the inputs stay. The handlers run on the main thread; every model call that
// talks to the printer or the CHDU (the prints and the reading of the last receipt's
// number at a showing) runs on the window's DeviceJob, one at a time, and its end
// comes back on the main thread.
#include "gui/common/DeviceJob.h"
#include "summaries/Interval.h"

#include <QDialog>

#include <functional>
#include <memory>

class Clock;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace Ui {
class SalesOverviewWindow;
}

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace orvik::zk7300::gui {

class OptionalDateEdit;

class SalesOverviewWindow final : public QDialog {
    Q_OBJECT
public:
    // Items of cbFilter.
    enum Filter { ByDates = 0, ByNumbers = 1, ByMonth = 2 };

    SalesOverviewWindow(MainThread& mainThread, const Clock& clock, QWidget* parent = nullptr);
    ~SalesOverviewWindow() override;

    // Not owned; set once by the start-up loader.
    void setModel(bll::ModelPort* model) { model_ = model; }

    // The range of the chosen period; std::invalid_argument with the text shown to
    // the cashier when the inputs do not make one.
    Interval buildInterval() const;

    // Handlers (main thread).
    void cbFilterChange();
    void btnPrintClick();
    void btnPrintCopyClick();
    void formShow();

    QComboBox* cbFilter() const;
    OptionalDateEdit* calendarFrom() const { return calendarFrom_; }
    OptionalDateEdit* calendarTo() const { return calendarTo_; }
    QLineEdit* editNumberFrom() const;
    QLineEdit* editNumberTo() const;
    QLineEdit* editCopyNum() const;
    QPushButton* btnPrint() const;
    QPushButton* btnPrintCopy() const;
    // Whether a print or a reading runs on the device (tests wait for its end).
    bool deviceBusy() const { return device_.busy(); }

public slots:
    // Opens the window modally (the tray command).
    void openModal();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The item the combo's text names; -1 for text that names none.
    int selectedFilter() const;
    void showMessage(const QString& text);
    void showRefusal(const QString& text);
    // A print on the device; a failure is told in a box (main thread).
    void printOnDevice(const char* where, std::function<void(bll::ModelPort&)> print);
    // The number fields filled from the last receipt's number (main thread).
    void showLastReceipt();
    // The CHDU's last receipt number; empty when the device has none to give (worker).
    static QString chduLastReceipt(bll::ModelPort& model);
    QString lastReceiptNumber_;  // the last receipt number read on a show

    const Clock& clock_;
    bll::ModelPort* model_ = nullptr;
    std::unique_ptr<Ui::SalesOverviewWindow> ui_;
    // The date pickers that may stay empty; placed into the form's filter rows.
    OptionalDateEdit* calendarFrom_ = nullptr;
    OptionalDateEdit* calendarTo_ = nullptr;
    // Last: destroyed first, it waits for a running job before the form goes.
    DeviceJob device_;
};

}  // namespace orvik::zk7300::gui
