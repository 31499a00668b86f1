#pragma once
// The text of a location bill, as the location window hands a location to the bill
// path: the print-data lines of the older printer line that the bill reader
// (readEscLocation) reads back. ESC 'G' CR LF, then by kind (free text, address,
// GPS, in this order of precedence) one "^<tag><value>^k" CR LF line per field, then
// ESC 'e'. Values are held in UTF-8 and written in the bill's code page (CP1250),
// since the reader converts bill text from CP1250.
#include "ekasa/Location.h"

#include <string>

namespace EKasa {

std::string locationBillText(const Location& location);

}  // namespace EKasa
