#pragma once
// The fields of the settings window's pages that are not Designer forms yet: every
// control of the bill channel, connection, identity and expert cards that shows a
// setting of config.ini, built into the cards the window creates, under the object name
// that the window's code, the fill and the save use to find it
// (SettingsWindow::control<T>("name")). Types follow the control's name: edit*
// QLineEdit (digits-only fields carry a QIntValidator), sw* ToggleSwitch, combo*/CB_*
// QComboBox (also the radio group rgroupPriority), memo* QPlainTextEdit,
// listViewTcpServer a QTreeWidget (column 0 the caption "Áno"/"Nie", column 1 the
// address, the check box in column 0). The receipt, VAT, QR and display cards hold page
// classes of their own (SettingsVatPage, SettingsEZT6300Page, ...), placed by the window.
//
// Adding to a page. Each of these cards has a form of caption/field rows and, under it,
// a row of buttons. A page unit that adds buttons or further fields finds the card by
// name and appends:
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
