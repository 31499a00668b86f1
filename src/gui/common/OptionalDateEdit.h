#pragma once
// A date edit that can also hold no date: a clear button beside it empties it, and
// the empty state shows no text. The calendar pop-up begins its weeks on Monday.
#include <QDate>
#include <QWidget>

class QDateEdit;
class QToolButton;

namespace orvik::zk7300::gui {

class OptionalDateEdit final : public QWidget {
    Q_OBJECT
public:
    explicit OptionalDateEdit(const QString& hint, QWidget* parent = nullptr);

    bool hasDate() const;
    // An invalid date when empty.
    QDate date() const;
    void setDate(const QDate& date);
    void clear();

    QDateEdit* edit() const { return edit_; }
    QToolButton* clearButton() const { return clear_; }

private:
    QDateEdit* edit_;
    QToolButton* clear_;
};

}  // namespace orvik::zk7300::gui
