#pragma once
// The one crossing between the system's byte strings and Qt's QString: the model's
// texts (messages, captions, log lines) are in the ANSI page, CP1250, converted by
// foundation's own tables; nothing here depends on a codec or the process locale.
#include <QString>

#include <cstdint>

#include <string>
#include <string_view>

namespace orvik::zk7300::gui {

QString fromAnsi(std::string_view cp1250);
std::string toAnsi(const QString& text);

// The text of a language-file key (the default text when the language has none),
// ready for a widget.
QString tr8(const char* key, const char* defaultText);

// What an error box says of an error: the language file's text of its code, else the
// error's own text (CP1250).
QString errorBoxText(int16_t code, std::string_view what);

}  // namespace orvik::zk7300::gui
