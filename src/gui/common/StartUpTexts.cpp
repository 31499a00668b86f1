/*
 * Builds the two Slovak start-up box texts from UTF-8 literals, with no language-file lookup, so
 * neither depends on settings that failed to load. The functions only return the text; showing it
 * is left to the caller. The second one puts a sentence chosen by the listener type between two
 * fixed parts.
 */
#include "gui/common/StartUpTexts.h"

#include "config/Configuration.h"
#include "gui/common/TextBridge.h"

namespace orvik::zk7300::gui {

QString startScriptRefusedText() {
    return QString::fromUtf8(
        "Skript startApp.bat sa nespustil: program ho nemôže bezpečne prečítať (môže ho meniť iný "
        "používateľ počítača, nie je to obyčajný súbor alebo sa nedá otvoriť). Príčina je zapísaná "
        "v súbore errorLog.txt.\n\nProgram beží ďalej bez toho, čo skript robí pri štarte.");
}

QString configUnreadableText(const AppConfig& config) {
    QString bills;
    switch (config.listenerType) {
        case 0:
            // The path is a CP1250 byte string, hence fromAnsi. It is filled in before the parts
            // are joined, so a percent sign in it is not taken for a placeholder.
            bills = QString::fromUtf8("Doklady z pokladničného programu prijíma iba zo vstupného súboru %1; "
                                      "cez TCP server ich neprijíma (pokladničný program, ktorý ich posiela "
                                      "cez TCP, sa nepripojí).")
                        .arg(fromAnsi(config.paths.inputPath));
            break;
        case 1:
            // With listenerType 1 and port 5000 the sentence ends "na porte 5000."
            bills = QString::fromUtf8("Doklady z pokladničného programu prijíma iba cez TCP server na porte %1.")
                        .arg(config.tcpListener.port());
            break;
        // Any value other than 0 or 1 lands here, so the middle part is never empty.
        default:
            bills = QString::fromUtf8("Doklady z pokladničného programu neprijíma: spôsob ich prijímania nie je "
                                      "nastavený.");
            break;
    }
    return QString::fromUtf8(
               "Súbor config.ini existuje, ale nedá sa prečítať. Príčina je zapísaná v súbore errorLog.txt.\n\n"
               "Program beží ďalej s predvolenými nastaveniami: účty používateľov sú zamknuté a nastavenia sa "
               "do config.ini neuložia.\n\n") +
           bills +
           QString::fromUtf8("\n\nOpravte config.ini (napríklad jeho vlastníka alebo práva) a program spustite znova.");
}

}  // namespace orvik::zk7300::gui
