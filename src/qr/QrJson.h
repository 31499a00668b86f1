#pragma once
// The QR module's two JSON readers. QrJson flattens a whole text into a list of
// scalar items in document order and looks values up by member name, wherever in
// the document they stand; a lookup without parsing goes on after the previous one,
// so repeated names are read one after another. getJsonArrayValue reads one member
// of one element of a named top-level array.
//
// Amounts travel as JSON strings: a string also gives its value as a number, an
// integer gives its low 32 bits, and a number with a fraction or an exponent gives
// no item at all. Input is UTF-8; item texts are CP1250 bytes ("?" for characters
// the page lacks). The tokenizer is strict and iterative (no recursion), and every
// malformed text raises JsonError (an FmException).
#include "foundation/JsonReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qr {

struct JsonItem {
    std::string name;    // the member name in force when the value was read (CP1250)
    std::string text;    // the value as text (CP1250)
    double number = 0;   // a string read as a decimal number with "."; 0 otherwise
    int32_t integer = 0; // a JSON integer's low 32 bits
    bool flag = false;   // a JSON boolean
};

class QrJson {
public:
    // Replaces the items by those of the UTF-8 text and puts the cursor on the first.
    // Returns the number of items. Throws JsonError on malformed text (the items read
    // before the fault stay).
    int parseJson(std::string_view utf8);

    // The next item named key (exact), from the first item when parseFirst (the text
    // is parsed anew), otherwise from where the previous lookup left the cursor.
    // Throws JsonError when parseFirst and the text is malformed.
    std::optional<JsonItem> getJsonValue(std::string_view utf8, std::string_view key, bool parseFirst);

    const std::vector<JsonItem>& items() const noexcept { return items_; }

private:
    std::vector<JsonItem> items_;
    size_t cursor_ = 0;
    JsonItem working_;  // survives from one flattening to the next
};

// The text of member key in element index of the top-level array arrayName: a
// string's content (escapes as written), a number's or literal's JSON text; empty
// for anything unusable (malformed text, no such array, element or member). Never
// throws.
std::string getJsonArrayValue(std::string_view utf8, std::string_view arrayName, std::string_view key,
                              int index) noexcept;

}  // namespace qr
