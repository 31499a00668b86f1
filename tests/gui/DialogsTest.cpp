// The boxes the cashier answers: their standard buttons speak the language of the
// texts around them, with the shipped files and with the English defaults.
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "foundation/Languages.h"
#include "gui/common/Dialogs.h"
#include "gui/common/FileChooser.h"
#include "gui/common/QtMainThread.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>

#include <sys/time.h>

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

// Refusals told in quick succession from a worker while the cashier closes the oldest
// box each time a second one shows (a box arriving while another closes): every
// refusal gets a box of its own, shown over the other windows, inside the screen,
// modal to nothing, none standing exactly on another; a closed box goes away.
TEST(Dialogs, BoxesOpenedInQuickSuccessionAreEachShownAndNoneIsLost) {
    QtMainThread mt;
    gui::QtDialogs dialogs;
    constexpr int kTold = 8;
    const auto textOf = [](int i) { return QString::fromUtf8("Doklad %1 nebol spracovaný").arg(i); };
    QSet<QString> seen;
    int closed = 0;
    const auto look = [&] {
        for (QMessageBox* box : dialogs.openBoxes()) seen.insert(box->text());
        auto open = dialogs.openBoxes();
        if (open.size() >= 2 && closed < kTold / 2) {
            open.front()->button(QMessageBox::Ok)->click();
            ++closed;
        }
    };
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, look);
    watch.start(0);
    std::atomic<int> told{0};
    std::thread teller([&] {
        for (int i = 0; i < kTold; ++i) {
            mt.invokeBlocking([&, i] { dialogs.openError(QStringLiteral("QK7300WS Error"), textOf(i)); });
            ++told;
        }
    });
    mt.joinPumping(teller);
    watch.stop();
    look();
    EXPECT_EQ(told.load(), kTold);
    for (int i = 0; i < kTold; ++i) EXPECT_TRUE(seen.contains(textOf(i))) << "box " << i << " never showed";
    const auto open = dialogs.openBoxes();
    EXPECT_EQ(static_cast<int>(open.size()), kTold - closed);
    QSet<QString> places;
    for (QMessageBox* box : open) {
        SCOPED_TRACE(box->text().toStdString());
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal()) << "the other windows and the tray's menu stay usable";
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        const QRect screen = box->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(box->geometry())) << "inside the screen " << screen.x() << "," << screen.y() << " "
                                                      << screen.width() << "x" << screen.height() << ": " << box->x()
                                                      << "," << box->y() << " " << box->width() << "x" << box->height();
        places.insert(QStringLiteral("%1,%2").arg(box->x()).arg(box->y()));
    }
    EXPECT_EQ(places.size(), static_cast<qsizetype>(open.size())) << "no box hides another";
    QPointer<QMessageBox> last = open.back();
    for (QMessageBox* box : open) box->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialogs.openBoxes().empty());
    EXPECT_TRUE(last.isNull()) << "a closed box is deleted";
}

// A box opened while a modal window is up (a cashier's dialog) is not blocked behind
// that window: it is the one the cashier answers; once that window closes, the box
// stays and is modal to nothing.
TEST(Dialogs, ABoxOpenedOverAModalWindowCanBeAnsweredAndIsFreedWhenTheWindowCloses) {
    gui::QtDialogs dialogs;
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&modal));
    dialogs.openError(QStringLiteral("QK7300WS Error"), QStringLiteral("Doklad nebol spracovaný"));
    ASSERT_EQ(dialogs.openBoxes().size(), 1u);
    QPointer<QMessageBox> box = dialogs.openBoxes().front();
    EXPECT_EQ(QApplication::activeModalWidget(), box.data()) << "the box is over the modal window";
    modal.hide();
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << "still over the other windows";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    box->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}

// A box left open when the cashier then opens an application-modal window (the
// settings, the sales overview): that window does not block the box, which is answered
// while the window stays up, by a click on its OK or by activating it and Return, and
// it steps out of the window's way instead of covering its middle.
TEST(Dialogs, ABoxOpenedBeforeAModalWindowIsAnsweredWhileThatWindowIsUpAndDoesNotCoverIt) {
    struct Way {
        const char* name;
        std::function<void(QMessageBox&)> answer;
    };
    const Way ways[] = {
        {"a click on OK",
         [](QMessageBox& box) {
             QAbstractButton* ok = box.button(QMessageBox::Ok);
             QTest::mouseClick(box.windowHandle(), Qt::LeftButton, {}, ok->mapTo(&box, ok->rect().center()));
         }},
        {"activated and Return",
         [](QMessageBox& box) {
             box.activateWindow();
             QTest::keyClick(box.windowHandle(), Qt::Key_Return);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ManualClock clock;
        gui::QtDialogs dialogs;
        dialogs.setClock(clock);
        dialogs.openError(QStringLiteral("QK7300WS Error"), QString::fromUtf8("Doklad nebol spracovaný"));
        ASSERT_EQ(dialogs.openBoxes().size(), 1u);
        QPointer<QMessageBox> box = dialogs.openBoxes().front();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
        // The window opens where the box stands.
        QDialog modal;
        modal.setWindowModality(Qt::ApplicationModal);
        const QRect screen = box->screen()->availableGeometry();
        modal.setGeometry(QRect(QPoint(), QSize(screen.width() / 4, screen.height() / 2)).translated(
            box->geometry().center() - QPoint(screen.width() / 8, screen.height() / 4)));
        modal.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&modal));
        QCoreApplication::processEvents();
        ASSERT_FALSE(box.isNull());
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->frameGeometry().intersects(modal.frameGeometry()))
            << "the box " << box->x() << "," << box->y() << " " << box->width() << "x" << box->height()
            << " covers the window " << modal.x() << "," << modal.y() << " " << modal.width() << "x" << modal.height();
        EXPECT_TRUE(screen.contains(box->frameGeometry())) << "still inside the screen";
        clock.advance(gui::QtDialogs::kKeyGuard);  // the cashier has seen it
        way.answer(*box);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()) << "the box was answered while the modal window was up";
        EXPECT_TRUE(modal.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), &modal);
        modal.hide();
    }
}

// A refusal's box opens over the field the cashier is typing into and takes the focus:
// the keys of its first second (digits, Return, Space, Escape) neither close nor answer
// it, and the box shows which keys came to it; once that second has passed, Return
// answers it as before.
TEST(Dialogs, TheKeysOfAnOpenedBoxsFirstSecondNeitherCloseNorAnswerItAndItShowsThem) {
    struct Row {
        const char* name;
        std::vector<Qt::Key> keys;
        const char* shown;
    };
    const Row rows[] = {
        {"digits and Return", {Qt::Key_3, Qt::Key_4, Qt::Key_Return}, "„34 Enter“"},
        {"Enter on the keypad", {Qt::Key_5, Qt::Key_0, Qt::Key_0, Qt::Key_Enter}, "„500 Enter“"},
        {"Space", {Qt::Key_Space}, "„medzerník“"},
        {"Escape", {Qt::Key_Escape}, "„Esc“"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock clock;
        gui::QtDialogs dialogs;
        dialogs.setClock(clock);
        dialogs.openError(QStringLiteral("QK7300WS Error"), QString::fromUtf8("Doklad nebol spracovaný"));
        ASSERT_EQ(dialogs.openBoxes().size(), 1u);
        QPointer<QMessageBox> box = dialogs.openBoxes().front();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
        box->activateWindow();
        for (Qt::Key key : row.keys) QTest::keyClick(box->windowHandle(), key);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(box.isNull()) << "closed by keys typed before it could be read";
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->informativeText().contains(QString::fromUtf8(row.shown))) << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().contains(QString::fromUtf8("nie do poľa")));
        // Still within its first second.
        clock.advance(gui::QtDialogs::kKeyGuard - std::chrono::milliseconds(1));
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(box.isNull()) << "closed within its first second";

        clock.advance(std::chrono::milliseconds(1));
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(box.isNull()) << "Return answers it once its first second has passed";
    }
}

// Every "Nalistuj" opens this dialog: Qt's own, in the language file's words (Qt would
// say "Look in:", "Open", "Cancel"), in the folder of the field's path, with a named
// file preselected only when the filter lists it.
TEST(Dialogs, TheFileChooserSpeaksTheLanguageFileAndOpensInTheFieldsFolder) {
    testsupport::TempDir folder;
    fs::copy_file(fs::path(ORVIK_SOURCE_DIR) / "lang" / "Slovak.lang", folder.path() / "Slovak.lang");
    setApplicationDirectory(folder.path().string());
    Lang::setLanguage("Slovak");
    const fs::path output = folder.path() / "out";
    fs::create_directories(output);
    std::ofstream(output / "zurnal.txt") << "x";
    const QString outputFolder = QString::fromStdString(output.string());
    const QString journal = QString::fromStdString((output / "zurnal.txt").string());
    struct Row {
        const char* name;
        QString start;
        QString filter;
        QString folder;    // where the dialog opens
        QString selected;  // the file name it offers
    };
    const Row rows[] = {
        {"a folder", outputFolder, QStringLiteral("Súbory XML (*.xml)"), outputFolder, QString()},
        {"the journal under an XML filter", journal, QStringLiteral("Súbory XML (*.xml)"), outputFolder, QString()},
        {"the journal under a text filter", journal, QStringLiteral("Textové súbory (*.txt)"), outputFolder,
         QStringLiteral("zurnal.txt")},
        {"a gone folder", outputFolder + QStringLiteral("/gone/deeper/file.txt"), QStringLiteral("Textové súbory (*.txt)"),
         outputFolder, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto dialog = gui::makeFileDialog(nullptr, QStringLiteral("Vstupná cesta"), row.start, row.filter);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // It picks a file to read: nothing in the folder is renamed, deleted or added.
        EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
        auto* newFolder = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
        ASSERT_NE(newFolder, nullptr);
        EXPECT_FALSE(newFolder->isEnabled());
        // The right-click menu's "New Folder" follows the button when the menu opens.
        for (const char* action : {"qt_rename_action", "qt_delete_action"}) {
            auto* a = dialog->findChild<QAction*>(QLatin1String(action));
            ASSERT_NE(a, nullptr) << action;
            EXPECT_FALSE(a->isEnabled()) << action;
        }
        auto* files = qobject_cast<QFileSystemModel*>(dialog->proxyModel()->sourceModel());
        ASSERT_NE(files, nullptr);
        EXPECT_TRUE(files->isReadOnly());
        EXPECT_EQ(dialog->labelText(QFileDialog::LookIn), QString::fromUtf8("Hľadať v:"));
        EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QString::fromUtf8("Názov súboru:"));
        EXPECT_EQ(dialog->labelText(QFileDialog::FileType), QString::fromUtf8("Typ súborov:"));
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QString::fromUtf8("Otvoriť"));
        EXPECT_EQ(dialog->labelText(QFileDialog::Reject), QString::fromUtf8("Zrušiť"));
        QStringList columns;
        for (int c = 0; c < 4; ++c) columns << dialog->proxyModel()->headerData(c, Qt::Horizontal).toString();
        EXPECT_EQ(columns.join(QLatin1Char('|')), QString::fromUtf8("Názov|Veľkosť|Typ|Dátum zmeny"));
        EXPECT_EQ(dialog->directory().absolutePath(), row.folder);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), row.selected);
    }
    Lang::setLanguage("none");
}

// Qt's own words of the chooser (its tooltips and right-click menu) are Qt's Slovak
// ones; where the language file has a word, the language file's stands.
TEST(Dialogs, TheFileChoosersOwnQtWordsAreSlovak) {
    testsupport::TempDir folder;
    fs::copy_file(fs::path(ORVIK_SOURCE_DIR) / "lang" / "Slovak.lang", folder.path() / "Slovak.lang");
    setApplicationDirectory(folder.path().string());
    Lang::setLanguage("Slovak");
    const auto dialog = gui::makeFileDialog(nullptr, QStringLiteral("Info cesta"), QDir::tempPath(), QStringLiteral("* (*)"));
    QCoreApplication::processEvents();
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "New Folder").toStdString(), "Nový priečinok");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Show &hidden files").toStdString(), "Zobraziť &skryté súbory");
    auto* newFolder = dialog->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
    ASSERT_NE(newFolder, nullptr);
    EXPECT_EQ(newFolder->toolTip().toStdString(), "Vytvoriť nový priečinok");
    // The language file's words still stand over Qt's ("&Otvoriť").
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept).toStdString(), "Otvoriť");
    Lang::setLanguage("none");
}

// The chooser's file list in the language file's words (Qt would say "Folder", "plain
// text document", "54 bytes", "14 Jul 2026"), and a side list without Qt's "Computer".
TEST(Dialogs, TheFileChoosersListSpeaksTheLanguageFile) {
    testsupport::TempDir folder;
    fs::copy_file(fs::path(ORVIK_SOURCE_DIR) / "lang" / "Slovak.lang", folder.path() / "Slovak.lang");
    setApplicationDirectory(folder.path().string());
    Lang::setLanguage("Slovak");
    const fs::path listed = folder.path() / "listed";
    fs::create_directories(listed / "archiv");
    std::ofstream(listed / "zurnal.txt") << std::string(54, 'x');
    std::ofstream(listed / "info.json") << std::string(2560, 'x');
    std::ofstream(listed / "README") << "x";
    // 2026-07-14 09:30:00 in Bratislava.
    const struct timeval times[2] = {{1784014200, 0}, {1784014200, 0}};
    for (const char* name : {"archiv", "zurnal.txt", "info.json", "README"})
        ASSERT_EQ(::utimes((listed / name).c_str(), times), 0) << name;

    const QString start = QString::fromStdString(listed.string());
    const auto dialog = gui::makeFileDialog(nullptr, QStringLiteral("Info cesta"), start, QStringLiteral("* (*)"));
    QAbstractProxyModel* list = dialog->proxyModel();
    auto* files = qobject_cast<QFileSystemModel*>(list->sourceModel());
    ASSERT_NE(files, nullptr);
    // The look-in list's root, Qt's "Computer", in the language file's word.
    EXPECT_EQ(files->myComputer().toString().toStdString(), "Počítač");
    // Installing that word's translator announced a language change: it must not have
    // put Qt's own button texts back.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept).toStdString(), "Otvoriť");
    EXPECT_EQ(dialog->labelText(QFileDialog::Reject).toStdString(), "Zrušiť");
    const QModelIndex root = list->mapFromSource(files->index(start));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->rowCount(root) == 4; }, 5000)) << list->rowCount(root);
    struct Row {
        const char* name;
        const char* size;
        const char* type;
    };
    const Row rows[] = {
        {"archiv", "", "Priečinok"},
        {"zurnal.txt", "54 B", "Súbor TXT"},
        {"info.json", "2.50 KiB", "Súbor JSON"},
        {"README", "1 B", "Súbor"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QModelIndex name = list->mapFromSource(files->index(start + QLatin1Char('/') + QLatin1String(row.name)));
        ASSERT_TRUE(name.isValid());
        auto text = [&](int column) {
            return list->data(name.siblingAtColumn(column), Qt::DisplayRole).toString().toStdString();
        };
        EXPECT_EQ(text(0), row.name);
        EXPECT_EQ(text(1), row.size);
        EXPECT_EQ(text(2), row.type);
        EXPECT_EQ(text(3), "14.07.2026 09:30:00");
    }
    EXPECT_EQ(dialog->sidebarUrls(), (QList<QUrl>{QUrl::fromLocalFile(QDir::homePath()), QUrl::fromLocalFile(start)}));
    Lang::setLanguage("none");
}

}  // namespace
