#pragma once
// The value readers of the bill text (code page 1250): the text field that ends at
// "^k" and the number. Both leave the cursor at a defined position so that the
// caller's scan goes on behind the value; both throw FmException.
#include "ekasa/TextCursor.h"

#include <string>
#include <string_view>

namespace EKasa {

// The field text up to the first "^k" on the rest of the current line, with control
// characters removed and every character outside the allowed set replaced by "?".
// The cursor is left at the start of the field plus the length of the returned text
// (at the "^k" when the line held no control character before it).
// No "^k" on the line: -1003.
std::string readTextField(TextCursor& in);

// The next number: skips to a digit (or a "-" right before one), stopping at CR or
// LF; collects digits, "-" and the first "." or ","; the byte that ends the number is
// taken. The text ending first: -1003; nothing readable as a number: -502.
double readNumber(TextCursor& in);

// Non-overlapping occurrences of `pattern` in `text`, searched from the left.
int countOccurrences(std::string_view text, std::string_view pattern);

// A byte the text fields keep as it is.
bool isTextFieldChar(unsigned char c) noexcept;

}  // namespace EKasa
