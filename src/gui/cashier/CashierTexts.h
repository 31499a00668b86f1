#pragma once
// Texts the cashier dialogs share.
#include <QString>

namespace orvik::zk7300::gui {

// The model did not take a document (a bill runs or it is not ready).
QString documentNotTakenText();
// A count that is no whole number up to 2147483647, in the named field.
QString countTooLargeText(const QString& field);

}  // namespace orvik::zk7300::gui
