/*
 * Converts between CP1250 bytes and QString through UTF-16; the language-file lookups return
 * through the same conversion.
 */
#include "gui/common/TextBridge.h"

#include "foundation/CodePage.h"
#include "foundation/Languages.h"

namespace orvik::zk7300::gui {

QString fromAnsi(std::string_view cp1250) {
    std::u16string text = cp1250ToUtf16(cp1250);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toAnsi(const QString& text) {
    return utf16ToCp1250(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                             static_cast<size_t>(text.size())));
}

// The default text passes through fromAnsi too, so accented letters in it must be CP1250, not
// UTF-8.
QString tr8(const char* key, const char* defaultText) { return fromAnsi(Lang::translate(key, defaultText)); }

QString errorBoxText(int16_t code, std::string_view what) {
    const std::string text = Lang::errorText(code);
    // An empty lookup result selects the error's own text.
    return fromAnsi(text.empty() ? what : std::string_view(text));
}

}  // namespace orvik::zk7300::gui
