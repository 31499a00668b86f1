#pragma once
// The fields of the settings window's pages not yet made from Designer forms (VAT,
// receipt texts, QR payment and display): every control that shows a setting of
// config.ini or pavrix.ini, built into the cards the window creates, under the object
// name that the window's code, the fill and the save use to find it
// (SettingsWindow::control<T>("name")). Types follow the control's name: edit*/Edit*
// QLineEdit (digits-only fields carry a QIntValidator), sw*/switch* ToggleSwitch,
// combo*/Combo*/CB_*/cbb* QComboBox (also the radio groups rgroupPriority and
// rgPayments), memo* QPlainTextEdit, CheckBox* QCheckBox, NumberBox* and roundTendre
// QSpinBox, the two date pickers QDateEdit, listViewTcpServer a QTreeWidget (column 0
// the caption "Áno"/"Nie", column 1 the address, the check box in column 0),
// CheckListBoxPict a QListWidget of ten checkable items.
//
// Adding to a page. Each card (and each group box and tab this unit makes, e.g.
// gbEmail, GroupBoxRound, gbBank, gbAuthSrv, gbNopSrv, tsDisplay .. tsFormDisplay,
// panelDph) has a form of caption/field rows and, under it, a row of buttons. A page
// unit that adds buttons or further fields finds the card by name and appends:
//
//     QWidget* card = window.control<QWidget>("cardSerial");
//     auto* test = new QPushButton(text, card);
//     test->setObjectName("btnTestSerial");
//     pageButtonRow(card)->addWidget(test);
//     pageForm(card)->addRow(caption, field);
//
// Both are created on first use and stay above the card's closing stretch, the form
// over the buttons. Call them after buildSettingsPages (the window's constructor runs
// it before anything else sees the window).
#include <QString>

class QBoxLayout;
class QFormLayout;
class QWidget;

namespace orvik::zk7300::gui {

// Builds the page fields into the cards of the window (main thread, once).
void buildSettingsPages(QWidget& window);

// The caption/field rows of a card, group box or tab; created on first use.
QFormLayout* pageForm(QWidget* card);

// The button row at the bottom of a card, group box or tab; created on first use.
QBoxLayout* pageButtonRow(QWidget* card);

}  // namespace orvik::zk7300::gui
