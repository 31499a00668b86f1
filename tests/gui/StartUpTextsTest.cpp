// The boxes of a start that went wrong speak Slovak (file names aside), whatever the
// language files or the defaults say, and an unreadable config.ini's box tells what the
// program does with its defaults: where it takes bills, not only that the accounts are
// locked.
#include "config/Configuration.h"
#include "gui/common/StartUpTexts.h"

#include <QString>

#include <gtest/gtest.h>

namespace {

namespace gui = orvik::zk7300::gui;

// Words of the English reasons and texts these boxes once carried.
const char* const kEnglish[] = {"was not run", "could not", "other users", "accounts", "it is ", "defaults",
                                "regular file", "locked"};

void expectSlovak(const QString& text) {
    for (const char* word : kEnglish)
        EXPECT_FALSE(text.contains(QLatin1String(word), Qt::CaseInsensitive)) << word << " in " << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("errorLog.txt"))) << "the reason's place is named";
}

TEST(StartUpTexts, TheRefusedStartScriptsBoxIsSlovak) {
    const QString text = gui::startScriptRefusedText();
    EXPECT_TRUE(text.startsWith(QString::fromUtf8("Skript startApp.bat sa nespustil"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("Program beží ďalej"))) << text.toStdString();
    expectSlovak(text);
}

TEST(StartUpTexts, TheUnreadableConfigsBoxSaysTheDefaultsGoOnAndWhereBillsAreTaken) {
    struct Row {
        const char* name;
        int32_t listenerType;
        const char* said;     // where the bills come from
        const char* notSaid;  // a channel that does not take them
    };
    const Row rows[] = {
        // The defaults: the input file only; a POS selling over TCP is refused.
        {"input file", 0, "iba zo vstupného súboru /data/blocek.txt; cez TCP server ich neprijíma", "na porte"},
        {"TCP server", 1, "iba cez TCP server na porte 12000", "vstupného súboru"},
        {"none", -1, "neprijíma: spôsob ich prijímania nie je nastavený", "vstupného súboru"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppConfig config;
        config.listenerType = row.listenerType;
        config.paths.inputPath = "/data/blocek.txt";
        config.tcpListener.setPort(12000);
        const QString text = gui::configUnreadableText(config);
        EXPECT_TRUE(text.contains(QString::fromUtf8("config.ini existuje, ale nedá sa prečítať"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8("beží ďalej s predvolenými nastaveniami"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8("účty používateľov sú zamknuté"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.said))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8(row.notSaid))) << text.toStdString();
        expectSlovak(text);
    }
}

}  // namespace
