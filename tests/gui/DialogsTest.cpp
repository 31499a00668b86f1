// The boxes the cashier answers: their standard buttons speak the language of the
// texts around them, with the shipped files and with the English defaults.
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace gui = orvik::zk7300::gui;
namespace fs = std::filesystem;

struct Captions {
    const char* language;  // "none": no language file, the English defaults
    const char* yes;
    const char* no;
    const char* cancel;
};

// The captions of the buttons of the next modal box, which is then closed.
QStringList captionsOfNextBox(const std::function<void()>& show) {
    QStringList captions;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* b : box->buttons()) captions << b->text();
        box->reject();
    });
    show();
    captions.sort();
    return captions;
}

TEST(Dialogs, StandardButtonsTakeTheLanguageFilesCaptions) {
    const Captions rows[] = {
        {"Slovak", "Áno", "Nie", "Zrušiť"},
        {"English", "Yes", "No", "Cancel"},
        {"none", "Yes", "No", "Cancel"},
    };
    testsupport::TempDir folder;
    for (const char* file : {"Slovak.lang", "English.lang"})
        fs::copy_file(fs::path(ORVIK_SOURCE_DIR) / "lang" / file, folder.path() / file);
    setApplicationDirectory(folder.path().string());
    gui::QtDialogs dialogs;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.language);
        Lang::setLanguage(row.language);
        QStringList expected{QString::fromUtf8(row.yes), QString::fromUtf8(row.no), QString::fromUtf8(row.cancel)};
        expected.sort();
        EXPECT_EQ(captionsOfNextBox([&] { dialogs.askYesNoCancel("Uzávierka", "Vykonať dennú uzávierku?"); }), expected);

        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        gui::translateStandardButtons(box);
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(row.cancel));
        EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("OK"));
    }
    Lang::setLanguage("none");
}

}  // namespace
