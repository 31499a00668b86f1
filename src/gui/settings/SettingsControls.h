#pragma once
// Controls of the settings window that Qt lacks: the on/off switch of the pages, and
// the labelled edit (an edit with its caption in a label above it).
#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

class QLabel;

namespace orvik::zk7300::gui {

// A checkable on/off switch drawn as a rounded track with a knob.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An edit with its caption label; the edit carries the control's name, the caption
// is the label's text.
class LabeledEdit final : public QWidget {
    Q_OBJECT
public:
    explicit LabeledEdit(const QString& name, QWidget* parent = nullptr);
    QLineEdit* edit() const { return edit_; }
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
    QLineEdit* edit_;
};

}  // namespace orvik::zk7300::gui
