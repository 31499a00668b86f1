#pragma once
// The coin and banknote counter: one field per euro banknote or coin and per cent
// coin takes the number of pieces, the total shows in large digits in the user's
// number format, and print hands the count document to the model's bill path. Nothing
// is stored: the fields are emptied at every showing. A count that is not a whole
// number the document can carry, or a document the model did not take, is told in a
// box and the window keeps its fields.
#include <QDialog>

#include <memory>
#include <vector>

class Clock;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class CoinCounterWindow;
}

namespace orvik::zk7300::bll {
class ModelPort;
}

namespace orvik::zk7300::gui {

class CoinCounterWindow final : public QDialog {
    Q_OBJECT
public:
    explicit CoinCounterWindow(const Clock& clock, QWidget* parent = nullptr);
    ~CoinCounterWindow() override;

    // Not owned; set once by the start-up loader.
    void setModel(bll::ModelPort* model) { model_ = model; }

    // The amount of every field in EUR.
    double total() const;

    // Handlers (main thread).
    void formShow();
    void countChange();
    void printClick();

    // The count fields: the nine euro fields (1 to 500 EUR), then the six cent fields.
    const std::vector<QLineEdit*>& countFields() const { return countFields_; }
    QLineEdit* field(int cents) const;
    QLabel* labelAmount() const;
    QPushButton* buttonPrint() const;

public slots:
    // Opens the window modally (the tray command).
    void openModal();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Clock& clock_;
    bll::ModelPort* model_ = nullptr;
    std::unique_ptr<Ui::CoinCounterWindow> ui_;
    std::vector<QLineEdit*> countFields_;
};

}  // namespace orvik::zk7300::gui
