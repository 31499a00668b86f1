#pragma once
// The texts of the boxes that tell the cashier at the start what the till will do when
// its start-up went wrong. They are Slovak whatever the language files say (a file's
// name aside): the settings that would name another language may be the very thing
// that could not be read. The reasons in English stay in the log, which the texts name.
#include <QString>

class AppConfig;

namespace orvik::zk7300::gui {

// startApp.bat is there but was not run (it could not be trusted or read).
QString startScriptRefusedText();

// config.ini is there but could not be read: the program goes on with the defaults
// `config` holds. Says that, that the accounts stay locked and nothing is saved over the
// file, and where bills are taken with those settings (the input file, or the TCP port).
QString configUnreadableText(const AppConfig& config);

}  // namespace orvik::zk7300::gui
