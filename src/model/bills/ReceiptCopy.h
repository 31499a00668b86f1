#pragma once
// Copies of printed receipts: the copy of the last receipt printed once more, and the
// text of a receipt for the receipt journal (GENERAL billCopy). The two printer lines
// keep their receipts differently: the CHDU line reads the stored document back from
// the CHDU (code page 852, padded with NUL bytes), the 7300 line asks the printer,
// which answers the text of its last receipt itself. The conversion of a stored
// document is a pure step of its own, so its byte rules are tested by a table.
#include "foundation/FmException.h"

#include <string>

namespace EKasa {
class BillId;
}

namespace orvik::zk7300::dal {
class IPrinter;
}

namespace orvik::zk7300::bll {

// The error of a copy the device does not hold.
inline constexpr int16_t kNoPrintedCopy = -1120;

// What a copy that did not print is told as when the printer cannot be reached (UTF-8).
inline constexpr const char* kCopyNotPrinted = "Kópia dokladu sa nevytlačila";

// A stored CHDU document as the journal takes it: the NUL padding at its end removed
// (NULs inside the text stay; a text of NULs only becomes empty), then converted from
// code page 852 to the ANSI page (CP1250).
std::string journalTextOfChduDocument(std::string document);

// The journal text of the receipt with that number (YYMMDD and the serial). The CHDU
// line reads the stored document; the 7300 line sends its query ESC 'Q' ESC 'e' and
// returns the answer unchanged, whatever the number. Runs under the caller's use of
// the printer; failures of the device propagate, and a document the CHDU cannot give
// is kNoPrintedCopy (the driver's NAK never reaches the journal as a text).
std::string receiptCopyText(dal::IPrinter& printer, const std::string& receiptNumber);

// The last receipt printed once more, under a use of the printer of its own.
// FmException -1007 "Printer not initialized" without a printer (nothing touched);
// kNoPrintedCopy "Tlačená kópia dokladu neexistuje v CHDU" when the device holds no
// copy to print.
void printLastReceiptCopy(dal::IPrinter* printer);

// The error of a copy of a stored receipt that did not print: the CHDU gave no such
// receipt or did not take the copy to print.
FmException copyNotPrinted();

// A copy of the stored receipt printed from the CHDU (the CHDU line), under the
// caller's use of the printer. FmException -1007 "Printer not initialized" when the
// printer has no driver of the CHDU line; copyNotPrinted() when the copy did not print.
void printStoredCopy(dal::IPrinter& printer, const EKasa::BillId& receipt);

}  // namespace orvik::zk7300::bll
