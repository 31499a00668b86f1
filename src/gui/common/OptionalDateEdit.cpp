/*
 * Wraps a QDateEdit, which cannot be empty by itself, by reserving its minimum date as the "no
 * date" value. Setting, clearing and reading all go through that one date.
 */
#include "gui/common/OptionalDateEdit.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QToolButton>

namespace orvik::zk7300::gui {

namespace {
// The edit's minimum stands for "no date" and shows as an empty text.
const QDate kEmpty(1900, 1, 1);
}  // namespace

OptionalDateEdit::OptionalDateEdit(const QString& hint, QWidget* parent)
    : QWidget(parent), edit_(new QDateEdit(this)), clear_(new QToolButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_, 1);
    layout->addWidget(clear_);
    edit_->setCalendarPopup(true);
    edit_->calendarWidget()->setFirstDayOfWeek(Qt::Monday);
    edit_->setMinimumDate(kEmpty);
    // Qt shows this text at the minimum date; it is a blank because an empty string would switch
    // the feature off.
    edit_->setSpecialValueText(QStringLiteral(" "));
    edit_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    edit_->setToolTip(hint);
    clear_->setText(QStringLiteral("×"));
    clear_->setToolTip(hint);
    connect(clear_, &QToolButton::clicked, this, &OptionalDateEdit::clear);
    // A new QDateEdit starts at a real date, so the field is emptied here.
    clear();
}

bool OptionalDateEdit::hasDate() const { return edit_->date() != kEmpty; }

QDate OptionalDateEdit::date() const { return hasDate() ? edit_->date() : QDate(); }

// The edit clamps to its minimum, so 31.12.1899 ends up as no date, just as 01.01.1900 does.
void OptionalDateEdit::setDate(const QDate& date) { edit_->setDate(date.isValid() ? date : kEmpty); }

void OptionalDateEdit::clear() { edit_->setDate(kEmpty); }

}  // namespace orvik::zk7300::gui
