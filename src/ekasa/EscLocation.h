#pragma once
// The cash register's location in the text of a location bill: ^O and a free text,
// ^A and address fields (S street, B building number, P postal code, M municipality,
// N property registration number, each a text up to "^k"), or ^G with X and Y
// coordinates. The first of the three counts. Texts enter the location as UTF-8.
#include "ekasa/Location.h"
#include "ekasa/TextCursor.h"

#include <memory>

namespace EKasa {

// Reads from the start of the text; empty when the text holds no location sequence
// or the cursor has failed. FmException for a field the readers or setters refuse.
std::unique_ptr<Location> readEscLocation(TextCursor& in);

}  // namespace EKasa
