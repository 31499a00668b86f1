#pragma once
// The sales overview window: the cashier chooses a period (a range of dates, a range
// of receipt numbers or a calendar month), the window turns it into an Interval and
// has the model print the summary over it; one receipt is copied by its number. The
// window checks only the form of what was typed; the model's errors are shown in a
// box and the inputs stay. Main thread; the model is called synchronously.
#include "summaries/Interval.h"

#include <QDialog>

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

    explicit SalesOverviewWindow(const Clock& clock, QWidget* parent = nullptr);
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
    // The CHDU's last receipt number; empty when the device has none to give.
    QString chduLastReceipt() const;
    QString lastReceiptNumber_;  // the last receipt number read on a show

    const Clock& clock_;
    bll::ModelPort* model_ = nullptr;
    std::unique_ptr<Ui::SalesOverviewWindow> ui_;
    // The date pickers that may stay empty; placed into the form's filter rows.
    OptionalDateEdit* calendarFrom_ = nullptr;
    OptionalDateEdit* calendarTo_ = nullptr;
};

}  // namespace orvik::zk7300::gui
