/*
 * Drives a CoinCounterWindow through its fields, keys and print button, against a scripted model
 * and scripted message boxes. Counts go in through fields addressed by their value in cents, so
 * 500 is the 5 euro field. A print runs from printClick, or Enter on the button, to the model's
 * billTexts, where it is compared with a document that BillTextBuilder makes from the same
 * configuration and clock. The configuration is shared state, so the fixture resets it before and
 * after a test.
 */
#include "GuiFakes.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "gui/cashier/CoinCounterWindow.h"
#include "gui/common/ReadableColour.h"
#include "model/bills/BillTextBuilder.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace guitest;
using gui::CoinCounterWindow;

namespace {

class CoinCounterTest : public ::testing::Test {
protected:
    // The model is set before the window is shown, so a test can print at once. Showing also
    // empties the fields, which gives a known start.
    void SetUp() override {
        ConfigLocator::reset();
        window.setModel(&model);
        window.show();
    }
    void TearDown() override { ConfigLocator::reset(); }

    // setText replaces the whole text and skips validators, so a count too large for an int can
    // reach printClick. It emits textChanged but not textEdited, so the total has to follow the
    // former.
    void type(int cents, const char* text) { window.field(cents)->setText(QString::fromLatin1(text)); }
    // Since the program's own builder makes the expected text, equality proves which counts the
    // window handed over, not how the lines look. Tests that care about the layout search for
    // single lines as well.
    std::string expectedDocument(const std::map<int, int>& banknotes, const std::map<int, int>& coins) {
        bll::BillTextBuilder b(ConfigLocator::get(), clock);
        b.coinCountText(banknotes, coins);
        return b.str();
    }
    // sendEvent delivers the key press before it returns, and to the given widget whether or not
    // that widget has the focus.
    void press(QWidget* target, int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }

    ManualClock clock;
    ScriptedModel model{{}};
    ScriptedDialogs dialogs;
    // Declared last, so it is destroyed first, while the clock and the model it was given still
    // exist.
    CoinCounterWindow window{clock};
};

TEST_F(CoinCounterTest, TotalFollowsTheFieldsInTheUsersNumberFormat) {
    EXPECT_EQ(window.countFields().size(), 15u);
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("0,00"));
    EXPECT_EQ(window.focusWidget(), window.field(100));
    // 3 x 5 EUR and 4 x 20 cents make 15,80. A typed 0 adds nothing, emptying the 5 EUR field
    // leaves 0,80, and 3 x 500 EUR then gives 1500,80 with no group separator.
    type(500, "3");
    type(20, "4");
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("15,80"));
    type(1, "0");
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("15,80"));
    type(500, "");
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("0,80"));
    type(50000, "3");
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("1500,80"));

    // A default-constructed QLocale copies the current default, which is put back below so that
    // later tests see the same number format.
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    // The 4 x 20 cents are still entered, so the total is 15.80 again, now with the C locale's
    // point. The label is checked after new input, not right after the locale changes.
    type(50000, "");
    type(500, "3");
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("15.80"));
    QLocale::setDefault(saved);
}

TEST_F(CoinCounterTest, ShowingEmptiesEveryField) {
    type(200, "7");
    window.hide();
    window.show();
    for (QLineEdit* e : window.countFields()) EXPECT_TRUE(e->text().isEmpty());
    EXPECT_EQ(window.labelAmount()->text(), QStringLiteral("0,00"));
}

TEST_F(CoinCounterTest, PrintHandsTheCountDocumentOverOnce) {
    type(500, "3");
    type(20, "4");
    type(1, "0");
    window.printClick();
    ASSERT_EQ(model.billTexts.size(), 1u);
    // Notes are keyed in euros and coins in cents. The typed 0 is handed over as {1, 0}, while
    // fields left empty are absent from both maps.
    EXPECT_EQ(model.billTexts[0], expectedDocument({{5, 3}}, {{1, 0}, {20, 4}}));
    EXPECT_NE(model.billTexts[0].find("     5 EUR  x        3 ks"), std::string::npos);
    EXPECT_NE(model.billTexts[0].find("    20 CENT x        4 ks"), std::string::npos);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(CoinCounterTest, OnlyEmptyFieldsPrintTheHeadingAndAZeroTotal) {
    window.printClick();
    ASSERT_EQ(model.billTexts.size(), 1u);
    const std::string& doc = model.billTexts[0];
    EXPECT_EQ(doc, expectedDocument({}, {}));
    EXPECT_NE(doc.find("MINCOVKA"), std::string::npos);
    // The document writes its total with a point, whereas the window's own label shows a comma
    // under the same locale.
    EXPECT_NE(doc.find("Celkom                          0.00 EUR"), std::string::npos);
    EXPECT_EQ(doc.find(" ks = "), std::string::npos);
}

TEST_F(CoinCounterTest, ACountTooLargeOrADocumentNotTakenKeepsTheWindowWithItsBox) {
    // One more than the largest 32-bit int. The window refuses it before the model sees a
    // document, names the field in the box and keeps the text for correction.
    type(1000, "2147483648");
    window.printClick();
    EXPECT_TRUE(model.billTexts.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("x 10 EUR"))) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(window.field(1000)->text(), QStringLiteral("2147483648"));
    EXPECT_TRUE(window.isVisible());

    // The largest int is accepted, so the second failure comes from the model: it records the
    // document but reports it as not taken.
    type(1000, "2147483647");
    model.billTaken = false;
    window.printClick();
    EXPECT_EQ(model.billTexts.size(), 1u);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(dialogs.boxes[1].text.startsWith(QStringLiteral("Doklad nebol prijatý")));
    EXPECT_EQ(window.field(1000)->text(), QStringLiteral("2147483647"));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(CoinCounterTest, EnterMovesOnAndEscapeCloses) {
    // A plain setFocus does not count as a keyboard move, so the attribute is still off here and
    // what follows can be put down to Enter.
    window.field(100)->setFocus();
    EXPECT_FALSE(window.testAttribute(Qt::WA_KeyboardFocusChange));
    press(window.field(100), Qt::Key_Return);
    EXPECT_EQ(window.focusWidget(), window.field(200));
    // A move by keyboard: the style marks the focused field, and on the way the "Tlač"
    // button the next Enter presses.
    EXPECT_TRUE(window.testAttribute(Qt::WA_KeyboardFocusChange));
    EXPECT_TRUE(window.field(100)->text().isEmpty());
    press(window.field(200), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

// The cent captions use the palette's link colour: pure blue would vanish on a dark
// grey window, so they are shaded until they read; the large notes' red likewise.
TEST_F(CoinCounterTest, TheCentAndLargeNoteCaptionsReadOnLightAndDarkPalettes) {
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Link, Qt::blue);
    for (const QPalette& palette : {QPalette(QColor(0xef, 0xef, 0xef)), dark}) {
        QApplication::setPalette(palette);
        // Built after the palette is set, because the fixture's window was made under the earlier
        // one.
        CoinCounterWindow fresh{clock};
        int captions = 0;
        for (QLabel* label : fresh.findChildren<QLabel*>()) {
            if (!label->text().endsWith(QStringLiteral(" Cent"))) continue;
            ++captions;
            const QPalette p = label->palette();
            EXPECT_GE(gui::contrastRatio(p.color(QPalette::WindowText), p.color(QPalette::Window)), 4.5)
                << label->text().toStdString();
        }
        // Without this the test would pass if no caption ended in " Cent" and the loop checked
        // nothing.
        EXPECT_GT(captions, 0);
        for (const char* name : {"Label3", "Label2", "Label15"}) {
            auto* label = fresh.findChild<QLabel*>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            const QColor text = label->palette().color(QPalette::WindowText);
            EXPECT_GE(gui::contrastRatio(text, label->palette().color(QPalette::Window)), 4.5) << name;
            // Shading may change how light the red is, but the hue has to stay.
            EXPECT_EQ(text.hue(), QColor(Qt::red).hue()) << name << " stays red";
        }
    }
    QApplication::setPalette(QPalette());
}

TEST_F(CoinCounterTest, EnterOnThePrintButtonPrints) {
    // The key goes to the button itself, so this covers the way from Enter to the print, which the
    // tests calling printClick bypass.
    window.field(100)->setText(QStringLiteral("2"));
    window.buttonPrint()->setFocus();
    press(window.buttonPrint(), Qt::Key_Return);
    EXPECT_EQ(model.billTexts.size(), 1u);
}

}  // namespace
