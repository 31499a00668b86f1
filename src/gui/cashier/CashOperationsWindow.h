#pragma once
// The cash operations window: a cash deposit, a cash withdrawal, an invoice payment or
// an invoice cancellation, spread over the configured tenders. Every amount is tested
// as it is typed (the user's decimal separator, at most two decimals, no sign), the
// amount still to pay is shown as it changes, and print has BillTextBuilder write the
// document and hands it to the model's bill path. The window closes only when the
// model took the document; a refusal of the model, or tenders that do not match the
// amount, are told and the inputs stay. Main thread.
#include <QDialog>

#include <memory>
#include <vector>

class Clock;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class CashOperationsWindow;
}

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace orvik::zk7300::gui {

class CashOperationsWindow final : public QDialog {
    Q_OBJECT
public:
    enum OperationKind { Deposit = 0, Withdrawal = 1, InvoicePayment = 2, InvoiceCancellation = 3 };

    explicit CashOperationsWindow(const Clock& clock, QWidget* parent = nullptr);
    ~CashOperationsWindow() override;

    // Not owned; set once by the start-up loader.
    void setModel(bll::ModelPort* model) { model_ = model; }

    // Prepares the window for the kind (the tray command then shows it).
    void prepare(int kind);

    // Handlers (main thread).
    void formShow();
    void editAmountChange();
    void editValueChange();
    void comboPlatidlaChange();
    void buttonPrintClick();

    int kind() const { return kind_; }
    // The amount per tender position (ten once shown).
    const std::vector<double>& amounts() const { return amounts_; }

    QLabel* labelAmount() const;
    QLineEdit* editAmount() const;
    QLineEdit* editDescription() const;
    QComboBox* comboUser() const;
    QGroupBox* gboxIssue() const;
    QLineEdit* editPaymentType() const;
    QLineEdit* editIssueNum() const;
    QComboBox* comboPlatidla() const;
    QLineEdit* editValue() const;
    QLabel* labelAmountLeft() const;
    QLabel* labelLeft() const;
    QPushButton* buttonPrint() const;

public slots:
    // Prepares the window for the kind and shows it modally (the tray commands).
    void showOperation(int kind);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The text of the field if it is an amount; otherwise the field gets its last
    // accepted text back with the caret one place back, and false.
    bool checkAmountText(QLineEdit* field, const QString& lastAccepted);
    double amountOf(const QString& text) const;
    // The remaining amount as shown (two decimals).
    double remaining() const;
    void updateRemaining();
    void showMessage(const QString& text);

    const Clock& clock_;
    bll::ModelPort* model_ = nullptr;
    int kind_ = Deposit;
    std::vector<double> amounts_;
    QString lastAmount_ = QStringLiteral("0");
    QString lastValue_ = QStringLiteral("0");
    int designHeight_ = 0;

    std::unique_ptr<Ui::CashOperationsWindow> ui_;
};

}  // namespace orvik::zk7300::gui
