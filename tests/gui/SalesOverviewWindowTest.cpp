#include "GuiFakes.h"
#include "OnChduLine.h"

#include "devices/support/TestClock.h"
#include "devsim/SimControl.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "gui/common/DeviceJob.h"
#include "gui/common/OptionalDateEdit.h"
#include "gui/common/QtMainThread.h"
#include "gui/cashier/SalesOverviewWindow.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::SalesOverviewWindow;

namespace {

// 2026-07-14 09:30 in Bratislava (summer time): local midnight is 22:00 UTC before.
constexpr int64_t kNow = 1784014200;
constexpr int64_t kMidnight14July = 1783980000;
// Both number checks end their first line with CR LF.
const char* const kBadNumbers = "Zadané čísla dokladov nie sú platné\r\nZadajte čísla v tvare YYMMDD00001";

class SalesOverviewTest : public ::testing::Test {
protected:
    QtMainThread mt;
    ManualClock clock{Clock::SystemTime{std::chrono::seconds{kNow}}};
    ScriptedModel model{{}};
    ScriptedDialogs dialogs;
    SalesOverviewWindow window{mt, clock};

    void choose(int filter) { window.cbFilter()->setCurrentIndex(filter); }
    // The device work of a showing or a click ends on the main thread.
    void settle(SalesOverviewWindow& w) { ASSERT_TRUE(pumpUntil(mt, [&] { return !w.deviceBusy(); })); }
    void settle() { settle(window); }
    void showSettled(SalesOverviewWindow& w) {
        w.show();
        settle(w);
    }
    void printClick() {
        window.btnPrintClick();
        settle();
    }
    void copyClick() {
        window.btnPrintCopyClick();
        settle();
    }
    QString lastBox() const { return dialogs.boxes.empty() ? QString() : dialogs.boxes.back().text; }
};

TEST_F(SalesOverviewTest, FreshWindowShowsTheMonthWithOnlyTheStartDateAndTodaysFirstNumber) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Súhrnné prehľady"));
    EXPECT_EQ(window.cbFilter()->currentIndex(), SalesOverviewWindow::ByMonth);
    EXPECT_TRUE(window.calendarFrom()->isEnabled());
    EXPECT_FALSE(window.calendarTo()->isEnabled());
    EXPECT_FALSE(window.editNumberFrom()->isEnabled());
    EXPECT_FALSE(window.editNumberTo()->isEnabled());
    EXPECT_EQ(window.calendarFrom()->date(), QDate(2026, 7, 14));
    EXPECT_FALSE(window.calendarTo()->hasDate());
    EXPECT_EQ(window.editNumberFrom()->text(), QStringLiteral("26071400001"));
}

TEST_F(SalesOverviewTest, ShowingFillsTheNumberEditsWithTheDevicesReceiptNumber) {
    // Without a model the edits keep their texts.
    showSettled(window);
    EXPECT_EQ(window.editNumberFrom()->text(), QStringLiteral("26071400001"));
    window.hide();

    window.setModel(&model);
    ScriptedModel::Info info;
    info.billNumber = "26071400042";
    model.reads.push_back(info);
    showSettled(window);
    for (QLineEdit* e : {window.editCopyNum(), window.editNumberFrom(), window.editNumberTo()}) {
        EXPECT_EQ(e->text(), QStringLiteral("26071400042"));
        EXPECT_EQ(e->maxLength(), 11);
    }
    window.hide();
    ScriptedModel::Info noPrinter;
    noPrinter.billNumber = "00000000000";
    model.reads.push_back(noPrinter);
    showSettled(window);
    EXPECT_EQ(window.editNumberTo()->text(), QStringLiteral("00000000000"));
    window.hide();

    // A location registration is no receipt: its zero number leaves the last one.
    info.billNumber = "26071400043";
    model.reads.push_back(info);
    showSettled(window);
    window.hide();
    ScriptedModel::Info location;
    location.uid = "GPS";
    location.billNumber = "00000000000";
    model.reads.push_back(location);
    showSettled(window);
    for (QLineEdit* e : {window.editCopyNum(), window.editNumberFrom(), window.editNumberTo()})
        EXPECT_EQ(e->text(), QStringLiteral("26071400043"));
}

// The first opening after a location registration: the device's record is the
// location's, so the numbers come from the CHDU's last receipt; with no CHDU to ask the
// fields keep their texts instead of turning empty.
TEST_F(SalesOverviewTest, AFirstOpeningAfterALocationTakesTheChdusLastReceipt) {
    struct Row {
        const char* name;
        const char* chduLast;
        const char* copy;  // editCopyNum after the showing
        const char* from;  // editNumberFrom after the showing
    };
    const Row rows[] = {
        {"CHDU line", "26071400042", "26071400042", "26071400042"},
        {"no CHDU", "", "0", "26071400001"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SalesOverviewWindow fresh{mt, clock};
        ScriptedModel device{{}};
        device.chduRecord.lastReceipt = row.chduLast;
        ScriptedModel::Info location;
        location.uid = "GPS";
        location.billNumber = "00000000000";
        device.reads.push_back(location);
        fresh.setModel(&device);
        showSettled(fresh);
        EXPECT_EQ(fresh.editCopyNum()->text(), QString::fromUtf8(row.copy));
        EXPECT_FALSE(fresh.editNumberTo()->text().isEmpty());
        EXPECT_EQ(fresh.editNumberFrom()->text(), QString::fromUtf8(row.from));
        fresh.hide();
    }
}

// A double click on "Vytlač kópiu" prints one copy; two clicks print two.
TEST_F(SalesOverviewTest, ADoubleClickPrintsOneCopy) {
    window.setModel(&model);
    showSettled(window);
    window.editCopyNum()->setText(QStringLiteral("26071400003"));
    // What a double click delivers: press, release, double click, release.
    // The first copy may have ended before the second press.
    QTest::mouseClick(window.btnPrintCopy(), Qt::LeftButton);
    settle();
    QTest::mouseDClick(window.btnPrintCopy(), Qt::LeftButton);
    QTest::mouseRelease(window.btnPrintCopy(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model.copies.size(), 1u);
    QTest::mouseClick(window.btnPrintCopy(), Qt::LeftButton);
    settle();
    EXPECT_EQ(model.copies.size(), 2u);
}

TEST_F(SalesOverviewTest, EachFilterBuildsItsInterval) {
    window.setModel(&model);
    window.calendarFrom()->setDate(QDate(2026, 7, 14));

    // Month: flags 4, from at local midnight of the day (summer time).
    printClick();
    ASSERT_EQ(model.reports.size(), 1u);
    EXPECT_EQ(model.reports[0].flags, Interval::ByMonth);
    EXPECT_EQ(model.reports[0].from, kMidnight14July);

    // Range with an empty end: the end is now.
    choose(SalesOverviewWindow::ByDates);
    EXPECT_TRUE(window.calendarTo()->isEnabled());
    printClick();
    ASSERT_EQ(model.reports.size(), 2u);
    EXPECT_EQ(model.reports[1].flags, Interval::ByDates);
    EXPECT_EQ(model.reports[1].from, kMidnight14July);
    EXPECT_EQ(model.reports[1].to, kNow);

    // Range with an end before the start: passed as it is.
    window.calendarTo()->setDate(QDate(2026, 7, 13));
    printClick();
    ASSERT_EQ(model.reports.size(), 3u);
    EXPECT_EQ(model.reports[2].to, kMidnight14July - 86400);

    // Numbers: flags 2, the texts as typed, reversed order passed unchanged.
    choose(SalesOverviewWindow::ByNumbers);
    EXPECT_FALSE(window.calendarFrom()->isEnabled());
    EXPECT_TRUE(window.editNumberTo()->isEnabled());
    window.editNumberFrom()->setText(QStringLiteral("26071400009"));
    window.editNumberTo()->setText(QStringLiteral("26071400002"));
    printClick();
    ASSERT_EQ(model.reports.size(), 4u);
    EXPECT_EQ(model.reports[3].flags, Interval::ByNumbers);
    EXPECT_EQ(model.reports[3].numberFrom, "26071400009");
    EXPECT_EQ(model.reports[3].numberTo, "26071400002");
    EXPECT_EQ(model.reports[3].from, 0);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SalesOverviewTest, InputsThatMakeNoRangeAreToldAndNothingPrints) {
    window.setModel(&model);
    struct Row {
        const char* name;
        int filter;
        const char* from;
        const char* to;
        bool emptyStart;
        const char* message;
    };
    const Row rows[] = {
        {"zero number", SalesOverviewWindow::ByNumbers, "0", "26071400001", false, kBadNumbers},
        {"zero end number", SalesOverviewWindow::ByNumbers, "26071400001", "0", false, kBadNumbers},
        {"twelve digits", SalesOverviewWindow::ByNumbers, "260714000011", "26071400001", false, kBadNumbers},
        {"empty start of a range", SalesOverviewWindow::ByDates, "", "", true, "Začiatočný dátum je prázdny"},
        {"empty start of a month", SalesOverviewWindow::ByMonth, "", "", true, "Začiatočný dátum je prázdny"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.boxes.clear();
        choose(row.filter);
        window.editNumberFrom()->setText(QString::fromUtf8(row.from));
        window.editNumberTo()->setText(QString::fromUtf8(row.to));
        if (row.emptyStart)
            window.calendarFrom()->clear();
        else
            window.calendarFrom()->setDate(QDate(2026, 7, 1));
        printClick();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(lastBox(), QString::fromUtf8(row.message));
        EXPECT_TRUE(model.reports.empty());
    }
}

TEST_F(SalesOverviewTest, TextMatchingNoItemDisablesEveryInputAndPrintsAnEmptyRange) {
    window.setModel(&model);
    window.cbFilter()->setEditText(QStringLiteral("Podľa"));
    EXPECT_FALSE(window.calendarFrom()->isEnabled());
    EXPECT_FALSE(window.calendarTo()->isEnabled());
    EXPECT_FALSE(window.editNumberFrom()->isEnabled());
    EXPECT_FALSE(window.editNumberTo()->isEnabled());
    printClick();
    ASSERT_EQ(model.reports.size(), 1u);
    EXPECT_EQ(model.reports[0].flags, 0);
    EXPECT_EQ(model.reports[0].from, 0);
    EXPECT_EQ(model.reports[0].to, 0);
    EXPECT_TRUE(model.reports[0].numberFrom.empty());
    // Typing an item's name selects it again.
    window.cbFilter()->setEditText(QStringLiteral("Podľa Dátumu"));
    EXPECT_TRUE(window.calendarTo()->isEnabled());
}

TEST_F(SalesOverviewTest, CopyNeedsElevenDigitsAndAModel) {
    window.editCopyNum()->setText(QStringLiteral("2607140001"));
    copyClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox(), QString::fromUtf8("Zadané číslo dokladu nie je platné\r\nZadajte číslo v tvare YYMMDD00001"));

    // Without a model a valid number does nothing.
    window.editCopyNum()->setText(QStringLiteral("26071400003"));
    copyClick();
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    window.setModel(&model);
    copyClick();
    ASSERT_EQ(model.copies.size(), 1u);
    EXPECT_EQ(model.copies[0], "26071400003");
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(SalesOverviewTest, ModelFailuresAreShownWithTheirMessageAndTheInputsStay) {
    window.setModel(&model);
    model.printFailure = FmException(-1007, utf8ToCp1250("Printer not initialized on summary request – chyba"));
    choose(SalesOverviewWindow::ByNumbers);
    window.editNumberFrom()->setText(QStringLiteral("26071400001"));
    window.editNumberTo()->setText(QStringLiteral("26071400005"));
    printClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox(), QStringLiteral("Printer not initialized on summary request – chyba"));
    EXPECT_EQ(window.editNumberFrom()->text(), QStringLiteral("26071400001"));
    EXPECT_EQ(window.editNumberTo()->text(), QStringLiteral("26071400005"));

    window.editCopyNum()->setText(QStringLiteral("26071400003"));
    copyClick();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(lastBox(), QStringLiteral("Printer not initialized on summary request – chyba"));
}

// With the printer gone a print takes its connect and read times: it runs beside the
// main thread under the busy cursor, a second click meanwhile is told to wait, and the
// print's failure (the printer that cannot be reached) is told once it has ended.
TEST_F(SalesOverviewTest, WithThePrinterGoneAPrintLeavesTheMainThreadFreeAndTellsThePrinter) {
    struct Row {
        const char* name;
        const char* call;  // the model call that hangs on the gone printer
        QPushButton* (SalesOverviewWindow::*button)() const;
    };
    const Row rows[] = {
        {"report", "printReport", &SalesOverviewWindow::btnPrint},
        {"copy", "printCopy", &SalesOverviewWindow::btnPrintCopy},
    };
    const char* const unreachable = "Prehľad sa nevytlačil: tlačiareň nie je dostupná.";
    window.setModel(&model);
    showSettled(window);
    window.editCopyNum()->setText(QStringLiteral("26071400003"));
    model.printFailure = FmException(-1265, utf8ToCp1250(unreachable));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.boxes.clear();
        model.reports.clear();
        model.copies.clear();
        HeldDeviceCall held(model, row.call);
        const auto before = std::chrono::steady_clock::now();
        (window.*row.button)()->click();
        ASSERT_TRUE(mainThreadAnswers(mt, before));
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        (window.*row.button)()->click();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, gui::DeviceJob::busyText());

        held.release();
        settle();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[1].text, QString::fromUtf8(unreachable));
        EXPECT_EQ(model.reports.size() + model.copies.size(), 1u);
    }
}

// The showing asks the device for the last receipt beside the main thread: the window
// is there at once and its number fields take the receipt's number when the answer
// comes.
TEST_F(SalesOverviewTest, TheShowingReadsTheDeviceBesideTheMainThread) {
    window.setModel(&model);
    ScriptedModel::Info info;
    info.billNumber = "26071400042";
    model.reads.push_back(info);
    HeldDeviceCall held(model, "getPrinterInfo");
    const auto before = std::chrono::steady_clock::now();
    window.show();
    ASSERT_TRUE(mainThreadAnswers(mt, before));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.editNumberFrom()->text(), QStringLiteral("26071400001"));
    held.release();
    settle();
    EXPECT_EQ(window.editCopyNum()->text(), QStringLiteral("26071400042"));
    EXPECT_EQ(window.editNumberFrom()->text(), QStringLiteral("26071400042"));
}

TEST_F(SalesOverviewTest, TheClearButtonEmptiesADate) {
    window.calendarFrom()->clearButton()->click();
    EXPECT_FALSE(window.calendarFrom()->hasDate());
    EXPECT_FALSE(window.calendarFrom()->date().isValid());
    EXPECT_EQ(window.calendarFrom()->edit()->calendarWidget()->firstDayOfWeek(), Qt::Monday);
}

// The window over the model on the device simulator's CHDU line: what the CHDU does
// not print reaches the cashier in a box with the model's text, and nothing else
// stands for a printed copy or report.
class SalesOverviewOnDeviceTest : public OnChduLine {
protected:
    SalesOverviewOnDeviceTest() {
        window.setModel(model.get());
    }
    std::vector<std::string> printed() {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) { out = s.chdu.printed; });
        return out;
    }

    ScriptedDialogs dialogs;
    ManualClock clock{Clock::SystemTime{std::chrono::seconds{kNow}}};
    QtMainThread mt;
    SalesOverviewWindow window{mt, clock};
};

TEST_F(SalesOverviewOnDeviceTest, WhatTheChduDoesNotPrintIsToldInABox) {
    ASSERT_EQ(model->printerType(), 1);
    struct Row {
        const char* name;
        std::function<void()> click;
        QString box;
    };
    const Row rows[] = {
        {"a copy of a receipt the CHDU does not hold",
         [&] {
             window.editCopyNum()->setText(QStringLiteral("26071400042"));
             window.btnPrintCopyClick();
             ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !window.deviceBusy(); }, 60000ms));
         },
         QString::fromUtf8("Kópiu dokladu sa nepodarilo vytlačiť z CHDU")},
        {"a report the CHDU refuses to print",
         [&] {
             devsim::nakCommand(sim, "BT", 100);
             window.btnPrintClick();
             ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !window.deviceBusy(); }, 60000ms));
             sim.with([](devsim::SimState& s) { s.faults.commandNaks.clear(); });
         },
         QString::fromUtf8("CHDU neprijalo tlač: prehľad")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.boxes.clear();
        const size_t before = printed().size();
        row.click();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, row.box);
        EXPECT_EQ(printed().size(), before);
    }
}

// With the device simulator gone the prints wait out the link's times beside the main
// thread, and the box tells the printer that cannot be reached.
TEST_F(SalesOverviewOnDeviceTest, WithThePrinterGoneAPrintTellsThePrinterCannotBeReached) {
    ASSERT_EQ(model->printerType(), 1);
    sim.stop();
    struct Row {
        const char* name;
        std::function<void()> click;
    };
    const Row rows[] = {
        {"copy",
         [&] {
             window.editCopyNum()->setText(QStringLiteral("26071400042"));
             window.btnPrintCopyClick();
         }},
        {"report", [&] { window.btnPrintClick(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.boxes.clear();
        row.click();
        bool answered = false;
        QTimer::singleShot(0, [&] { answered = true; });
        ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return answered; }, 1000ms)) << "the main thread did not answer";
        ASSERT_TRUE(guitest::pumpUntil(mt, [&] { return !window.deviceBusy(); }, 60000ms));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromUtf8("tlačiareň nie je dostupná")))
            << dialogs.boxes[0].text.toStdString();
    }
}

}  // namespace
