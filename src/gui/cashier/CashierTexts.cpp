/*
 * Builds the dialogs' Slovak messages as QStrings, one of them fixed and one with the field's
 * label put in for %1.
 */
#include "gui/cashier/CashierTexts.h"

namespace orvik::zk7300::gui {

QString documentNotTakenText() {
    return QStringLiteral("Doklad nebol prijatý: pokladnica spracúva iný doklad alebo nie je pripravená.");
}

QString countTooLargeText(const QString& field) {
    return QStringLiteral("Počet v poli „%1“ nie je platný: zadajte celé číslo najviac 2147483647.").arg(field);
}

}  // namespace orvik::zk7300::gui
