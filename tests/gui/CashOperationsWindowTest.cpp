/*
 * Operates the cash operations window through its fields and buttons and checks what the cashier
 * sees and what the model is handed. Amounts typed per means of payment reduce the remaining
 * amount, and that remainder decides whether printing is allowed. Printed documents land in the
 * scripted model and are compared with the text a builder makes from the same configuration and
 * clock; message boxes are recorded by the scripted dialogs. Users, tenders and the model have to
 * be set before the window is prepared, and prepared before it is shown. Configuration and
 * application palette are global, so they are put back after use.
 */
#include "GuiFakes.h"
#include "WidgetInput.h"

#include "config/Configuration.h"
#include "foundation/Clock.h"
#include "foundation/CodePage.h"
#include "gui/cashier/CashOperationsWindow.h"
#include "gui/common/ReadableColour.h"
#include "model/bills/BillTextBuilder.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace guitest;
using gui::CashOperationsWindow;

namespace {

// Gives each test a fresh window on a scripted model. The window is declared last, so it is
// destroyed before the clock, model and dialogs it works with.
class CashOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigLocator::reset();
        // Two users get a name, and the user list is later expected to hold exactly these two.
        ConfigLocator::update([](AppConfig& c) {
            c.users[0].name = "Jana";
            c.users[1].name = "Peter";
        });
        // Ten slots with three names: the tender list still shows ten entries, so an index in it
        // is also the index in amounts().
        model.tenders = {"Hotovost", "Karta", "Stravne", "", "", "", "", "", "", ""};
        window.setModel(&model);
    }
    void TearDown() override {
        window.hide();
        ConfigLocator::reset();
    }

    // The kind is set before showing, since caption, title and invoice group depend on it.
    void open(int kind) {
        window.prepare(kind);
        window.show();
    }
    // The tender is selected first because a typed value is stored under the selected one. In the
    // other order the value would go to the tender chosen before.
    void payTender(int index, const QString& value) {
        window.comboPlatidla()->setCurrentIndex(index);
        window.editValue()->setText(value);
    }
    // Tests compare only the hue of this colour, so a darker or lighter red or green still passes.
    QColor leftColour() const { return window.labelLeft()->palette().color(QPalette::WindowText); }
    QString lastBox() const { return dialogs.boxes.empty() ? QString() : dialogs.boxes.back().text; }
    // Uses the window's own configuration and clock, so anything the document takes from them
    // agrees in both texts.
    bll::BillTextBuilder builder() { return bll::BillTextBuilder(ConfigLocator::get(), clock); }

    ManualClock clock;
    ScriptedModel model{{}};
    ScriptedDialogs dialogs;
    CashOperationsWindow window{clock};
};

// Goes through the four kinds on one window, so it also shows that nothing of one kind is left
// when the next opens.
TEST_F(CashOperationsTest, EachKindHasItsCaptionAndInvoiceGroup) {
    struct Row {
        int kind;
        const char* caption;
        bool invoice;
        const char* title;  // the payment and the storno must not look alike
    };
    const Row rows[] = {{0, "Hodnota vkladu", false, "Hotovostné operácie"},
                        {1, "Hodnota výberu", false, "Hotovostné operácie"},
                        {2, "Hodnota faktúry s DPH", true, "Hotovostné operácie - Úhrada faktúry"},
                        {3, "Hodnota faktúry s DPH", true, "Hotovostné operácie - Storno faktúry"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        open(row.kind);
        EXPECT_EQ(window.labelAmount()->text(), QString::fromUtf8(row.caption));
        EXPECT_EQ(window.gboxIssue()->isVisible(), row.invoice);
        EXPECT_EQ(window.windowTitle(), QString::fromUtf8(row.title));
        // The title's ending must be the group's caption, so the two cannot drift apart when one
        // is reworded.
        if (row.invoice) {
            EXPECT_TRUE(window.windowTitle().endsWith(window.gboxIssue()->title()));
        }
        ASSERT_EQ(window.comboUser()->count(), 2);
        EXPECT_EQ(window.comboUser()->itemText(1), QStringLiteral("Peter"));
        // No user is chosen beforehand, while the first tender is.
        EXPECT_EQ(window.comboUser()->currentIndex(), -1);
        EXPECT_EQ(window.comboPlatidla()->count(), 10);
        EXPECT_EQ(window.comboPlatidla()->currentIndex(), 0);
        EXPECT_EQ(window.amounts(), std::vector<double>(10, 0.0));
        EXPECT_EQ(window.editValue()->text(), QStringLiteral("0"));
        EXPECT_TRUE(window.editAmount()->text().isEmpty());
        window.hide();
    }
}

// The window is sized for what it shows: the means of payment filled in when it opens
// count the first time as well, so an invoice's window is as wide (and its caption as
// readable) when it is opened first as when it is opened again.
TEST_F(CashOperationsTest, TheFirstOpeningIsAsWideAsTheNext) {
    // The long name makes the list wide enough to matter; with short names both openings could
    // agree even if the list were filled too late.
    model.tenders = {"Hotovost", "Platobna karta pre firmy a zivnostnikov", "", "", "", "", "", "", "", ""};
    int widths[2] = {0, 0};
    for (int& width : widths) {
        open(CashOperationsWindow::InvoicePayment);
        width = window.width();
        window.hide();
    }
    EXPECT_EQ(widths[0], widths[1]);
    // Equal widths alone could both be too narrow, so the width is also held against what the
    // tender list needs.
    EXPECT_GE(widths[0], window.comboPlatidla()->sizeHint().width());
}

TEST_F(CashOperationsTest, AmountTextIsTestedAsItIsTyped) {
    open(CashOperationsWindow::Deposit);
    // The typed dot comes out as the decimal comma.
    typeKeys(window.editAmount(), QStringLiteral("12.5"));
    EXPECT_EQ(window.editAmount()->text(), QStringLiteral("12,5"));
    struct Row {
        const char* typed;
        const char* shown;
    };
    // The rows build on each other: "4" completes 12,54, then a third decimal and a sign at the
    // end are refused and the text stays.
    const Row rows[] = {{"4", "12,54"}, {"7", "12,54"}, {"-", "12,54"}, {"+", "12,54"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // The caret is set to the end each time, so a row does not depend on where the one before
        // left it.
        window.editAmount()->setCursorPosition(static_cast<int>(window.editAmount()->text().size()));
        typeKeys(window.editAmount(), QString::fromLatin1(row.typed));
        EXPECT_EQ(window.editAmount()->text(), QString::fromUtf8(row.shown));
    }
    // The caret is put one place back from where the refused character went.
    EXPECT_EQ(window.editAmount()->cursorPosition(), 5);
    // At the front the same rule gives 0: the refused minus went in at 0, the caret stood at 1 and
    // goes back one. A leading sign is refused too, so an amount cannot be typed as negative.
    window.editAmount()->setCursorPosition(0);
    typeKeys(window.editAmount(), QStringLiteral("-"));
    EXPECT_EQ(window.editAmount()->text(), QStringLiteral("12,54"));
    EXPECT_EQ(window.editAmount()->cursorPosition(), 0);
    EXPECT_EQ(window.labelLeft()->text(), QStringLiteral("12,54"));
}

TEST_F(CashOperationsTest, EnterInTheAmountPaysItInTheSelectedTender) {
    open(CashOperationsWindow::Deposit);
    typeKeys(window.editAmount(), QStringLiteral("30"));
    // Nothing is paid yet, so the whole 30 remains, in red. Enter copies it to the selected
    // tender, 30 - 30 leaves 0,00 and the colour turns green.
    EXPECT_EQ(window.labelLeft()->text(), QStringLiteral("30,00"));
    EXPECT_EQ(leftColour().hue(), QColor(Qt::red).hue());
    press(window.editAmount(), Qt::Key_Return);
    EXPECT_EQ(window.editValue()->text(), QStringLiteral("30"));
    EXPECT_EQ(window.amounts()[0], 30.0);
    EXPECT_EQ(window.labelLeft()->text(), QStringLiteral("0,00"));
    EXPECT_EQ(leftColour().hue(), QColor(Qt::green).hue());
    EXPECT_EQ(window.focusWidget(), window.buttonPrint());

    // An invoice goes on to its number instead.
    window.hide();
    // Reopened as an invoice, Enter must stop at the invoice number, which printing requires.
    open(CashOperationsWindow::InvoicePayment);
    typeKeys(window.editAmount(), QStringLiteral("10"));
    press(window.editAmount(), Qt::Key_Return);
    EXPECT_EQ(window.focusWidget(), window.editIssueNum());
}

TEST_F(CashOperationsTest, EnterAndEnterAgainPrints) {
    open(CashOperationsWindow::Deposit);
    window.activateWindow();
    // The focus checks need the window to be active, so the test stops here if the system does not
    // activate it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    typeKeys(window.editAmount(), QStringLiteral("30"));
    press(window.editAmount(), Qt::Key_Return);
    ASSERT_EQ(window.focusWidget(), window.buttonPrint());
    // The move counts as one by keyboard: the style marks the focused button, so the
    // cashier sees what the next Enter does.
    EXPECT_TRUE(window.testAttribute(Qt::WA_KeyboardFocusChange));
    // The key is sent to the button directly; it is the focus check above that shows a real second
    // Enter would arrive there.
    press(window.buttonPrint(), Qt::Key_Return);
    EXPECT_EQ(model.billTexts.size(), 1u);
}

// Choosing another cash operation while the window is open brings it forward as it
// is: a typed deposit must not turn into an invoice payment inside the running window.
TEST_F(CashOperationsTest, ChosenAgainWhileOpenTheWindowKeepsItsKindAndAmounts) {
    int kindInside = -1;
    QString amountInside;
    // Queued before the window opens, because showOperation returns only when the window is
    // closed; the timer fires while it is open. The inner showOperation has to return at once for
    // the lines after it to run.
    QTimer::singleShot(0, [&] {
        window.editAmount()->setText(QStringLiteral("30"));
        window.showOperation(CashOperationsWindow::InvoicePayment);
        // Read while the window is open and checked after it has closed.
        kindInside = window.kind();
        amountInside = window.editAmount()->text();
        // Ends the outer showOperation, which would otherwise go on waiting.
        window.reject();
    });
    window.showOperation(CashOperationsWindow::Deposit);
    EXPECT_EQ(kindInside, CashOperationsWindow::Deposit);
    EXPECT_EQ(amountInside, QStringLiteral("30"));
    EXPECT_FALSE(window.gboxIssue()->isVisible());
}

// The remaining amount stands on white: its text reads there on a dark desktop too,
// before anything is typed and in red and green.
TEST_F(CashOperationsTest, TheRemainingAmountReadsOnItsWhiteOnADarkPalette) {
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    // A window of its own, built after the dark palette is set; the fixture's window was built
    // before it.
    CashOperationsWindow fresh{clock};
    fresh.setModel(&model);
    fresh.prepare(CashOperationsWindow::Deposit);
    fresh.show();
    // Reads the label's palette anew on each call, as its text colour changes with the remaining
    // amount.
    auto contrast = [&] {
        const QPalette p = fresh.labelLeft()->palette();
        return gui::contrastRatio(p.color(QPalette::WindowText), p.color(QPalette::Window));
    };
    EXPECT_GE(contrast(), 4.5) << "at the first opening";
    // With 30 to pay and nothing paid the label is red; the value set below settles it and turns
    // it green.
    fresh.editAmount()->setText(QStringLiteral("30"));
    EXPECT_GE(contrast(), 4.5) << "red";
    fresh.editValue()->setText(QStringLiteral("30"));
    EXPECT_GE(contrast(), 4.5) << "green";
    fresh.hide();
    // The palette belongs to the whole application and would darken the tests that follow. The
    // checks above are not ASSERTs, so a failed one still gets here.
    QApplication::setPalette(QPalette());
}

TEST_F(CashOperationsTest, SelectingATenderShowsItsStoredAmount) {
    open(CashOperationsWindow::Deposit);
    window.editAmount()->setText(QStringLiteral("30"));
    // 12,4 and 17,6 add up to 30, so nothing remains. Going back to the first tender must show its
    // own amount as it was typed and must not overwrite it with the second one's.
    payTender(0, QStringLiteral("12,4"));
    payTender(1, QStringLiteral("17,6"));
    window.comboPlatidla()->setCurrentIndex(0);
    EXPECT_EQ(window.editValue()->text(), QStringLiteral("12,4"));
    EXPECT_EQ(window.labelLeft()->text(), QStringLiteral("0,00"));
    // Shown again without prepare: the stored amounts are cleared by the reopening itself.
    window.hide();
    window.show();
    EXPECT_EQ(window.amounts(), std::vector<double>(10, 0.0));
}

TEST_F(CashOperationsTest, DepositAndWithdrawalHandOverTheirDocumentAndClose) {
    for (int kind : {CashOperationsWindow::Deposit, CashOperationsWindow::Withdrawal}) {
        SCOPED_TRACE(kind);
        // Cleared for each kind, so the count of one document holds for the second as well.
        model.billTexts.clear();
        open(kind);
        window.editAmount()->setText(QStringLiteral("30"));
        payTender(0, QStringLiteral("20"));
        payTender(1, QStringLiteral("10"));
        window.editDescription()->setText(QStringLiteral("Ranný vklad"));
        // The name is put in as text and not picked from the list; it still makes the line
        // "Vyhotovil: Jana".
        window.comboUser()->setEditText(QStringLiteral("Jana"));
        window.buttonPrintClick();
        ASSERT_EQ(model.billTexts.size(), 1u);
        auto b = builder();
        // One entry per tender slot, the unused ones zero: 20 in the first and 10 in the second,
        // which together make the 30 entered above.
        std::vector<float> payments{20, 10, 0, 0, 0, 0, 0, 0, 0, 0};
        // The window adds the line end to the note, so the expected text carries it too.
        const std::string note = utf8ToCp1250("Ranný vklad\r\n");
        if (kind == CashOperationsWindow::Deposit)
            b.depositText(payments, note, "Vyhotovil: Jana\r\n");
        else
            b.withdrawalText(payments, note, "Vyhotovil: Jana\r\n");
        EXPECT_EQ(model.billTexts[0], b.str());
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    // Without a user and a note neither line is written.
    model.billTexts.clear();
    open(CashOperationsWindow::Deposit);
    window.editAmount()->setText(QStringLiteral("5"));
    window.editValue()->setText(QStringLiteral("5"));
    window.buttonPrintClick();
    ASSERT_EQ(model.billTexts.size(), 1u);
    // Checked apart from the whole text, so a leftover user line is named by its own failure.
    EXPECT_EQ(model.billTexts[0].find("Vyhotovil"), std::string::npos);
    auto b = builder();
    b.depositText({5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", "");
    EXPECT_EQ(model.billTexts[0], b.str());
}

TEST_F(CashOperationsTest, InvoicesCarryNumberCustomerAndCancellation) {
    for (int kind : {CashOperationsWindow::InvoicePayment, CashOperationsWindow::InvoiceCancellation}) {
        SCOPED_TRACE(kind);
        model.billTexts.clear();
        open(kind);
        // The amount is written "99,90" and the tender "99,9": they are compared as numbers, so
        // nothing remains and the document prints.
        window.editAmount()->setText(QStringLiteral("99,90"));
        window.editValue()->setText(QStringLiteral("99,9"));
        window.editPaymentType()->setText(QStringLiteral("Odberateľ s.r.o."));
        window.editIssueNum()->setText(QStringLiteral("FA2026/17"));
        window.buttonPrintClick();
        ASSERT_EQ(model.billTexts.size(), 1u);
        bll::InvoicePayment expected;
        expected.payments = {99.9f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        expected.invoiceNumber = "FA2026/17";
        expected.amount = 99.9f;
        expected.customer = utf8ToCp1250("Odberateľ s.r.o.");
        // Payment and cancellation go through the same builder call and differ only in this flag.
        expected.cancellation = kind == CashOperationsWindow::InvoiceCancellation;
        auto b = builder();
        b.invoicePaymentText(expected);
        EXPECT_EQ(model.billTexts[0], b.str());
        // Looks for the customer's line itself, because the comparison above would also pass if
        // both texts lacked it.
        EXPECT_NE(model.billTexts[0].find(utf8ToCp1250("Odberateľ: Odberateľ s.r.o.")), std::string::npos);
        EXPECT_FALSE(window.isVisible());
    }
}

// Each row gives one input the print button must refuse, with the box it shows. A refusal hands
// nothing to the model, keeps the window open with its amount and leaves the button enabled for
// another try.
TEST_F(CashOperationsTest, RefusalsKeepTheWindowAndItsInputs) {
    struct Row {
        const char* name;
        int kind;
        const char* amount;
        const char* value;
        const char* issue;
        const char* message;  // empty: no box
    };
    // The remainder is the amount less what is paid: 30 and 20 leave 10, 30 and 40 leave -10. An
    // empty invoice amount with a value of 0 leaves nothing, so the empty field needs its own
    // check. When amount and value are both empty, the amount is the one named.
    const Row rows[] = {
        {"deposit short", 0, "30", "20", "", "Zostáva uhradiť sa musí rovnať 0 !"},
        {"withdrawal over", 1, "30", "40", "", "Zostáva uhradiť sa musí rovnať 0 !"},
        {"invoice short", 2, "30", "20", "F1", "Zostáva uhradiť sa musí rovnať alebo byť menšie ako 0 !"},
        // Tenders above the invoice ("Vrátiť") are refused, the window stays usable.
        {"invoice over", 2, "30", "40", "F1", "Zostáva uhradiť sa musí rovnať 0 !"},
        {"cancellation over", 3, "30", "40", "F1", "Zostáva uhradiť sa musí rovnať 0 !"},
        {"no invoice number", 2, "30", "30", "", "Musíte vyplniť hodnotu"},
        {"empty invoice amount", 3, "", "0", "F1", "Pole „Hodnota faktúry s DPH“ je prázdne."},
        // Enter, Enter on an empty amount is told, not passed over in silence.
        {"empty tender value", 0, "30", "", "", "Pole „Hodnota platidla“ je prázdne."},
        {"empty amount and value", 0, "", "", "", "Pole „Hodnota vkladu“ je prázdne."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Boxes of the row before would otherwise count in this one.
        dialogs.boxes.clear();
        open(row.kind);
        window.editAmount()->setText(QString::fromUtf8(row.amount));
        window.editValue()->setText(QString::fromUtf8(row.value));
        window.editIssueNum()->setText(QString::fromUtf8(row.issue));
        window.buttonPrintClick();
        EXPECT_TRUE(model.billTexts.empty());
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.buttonPrint()->isEnabled());
        EXPECT_EQ(window.editAmount()->text(), QString::fromUtf8(row.amount));
        if (*row.message == 0) {
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_EQ(window.focusWidget(), window.editValue());
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(lastBox(), QString::fromUtf8(row.message));
        }
        // Closed so that the next row opens afresh with its own kind.
        window.hide();
    }
    // An overpaid invoice shows 30 - 40 as -10,00 under the caption for money to return, in green,
    // although printing it is refused as in the rows above.
    open(CashOperationsWindow::InvoicePayment);
    window.editAmount()->setText(QStringLiteral("30"));
    window.editValue()->setText(QStringLiteral("40"));
    EXPECT_EQ(window.labelAmountLeft()->text(), QStringLiteral("Vrátiť"));
    EXPECT_EQ(window.labelLeft()->text(), QStringLiteral("-10,00"));
    EXPECT_EQ(leftColour().hue(), QColor(Qt::green).hue());
}

// Enter, Enter with nothing typed says which field is empty and leaves the focus there.
TEST_F(CashOperationsTest, EnterEnterOnAnEmptyAmountIsTold) {
    open(CashOperationsWindow::Deposit);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.editAmount()->clear();
    // Enter moves on to the print button even with an empty amount; the refusal comes only with
    // the second Enter, which then puts the focus back into the empty field.
    press(window.editAmount(), Qt::Key_Return);
    ASSERT_EQ(window.focusWidget(), window.buttonPrint());
    press(window.buttonPrint(), Qt::Key_Return);
    EXPECT_TRUE(model.billTexts.empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(lastBox(), QString::fromUtf8("Pole „Hodnota vkladu“ je prázdne."));
    EXPECT_EQ(window.focusWidget(), window.editAmount());
}

// A reopened window starts with nothing remaining: "0" in the colour of a settled
// amount and the caption "Zostáva uhradiť", whatever the last operation left.
TEST_F(CashOperationsTest, AReopenedWindowShowsNoRedZero) {
    open(CashOperationsWindow::InvoicePayment);
    window.editAmount()->setText(QStringLiteral("30"));
    // Makes sure the first opening really left red behind, or the check after reopening would
    // prove nothing.
    EXPECT_EQ(leftColour().hue(), QColor(Qt::red).hue());
    window.reject();
    open(CashOperationsWindow::InvoicePayment);
    // Plain "0" and not "0,00": the label has its starting text, as no amount has been entered
    // yet.
    EXPECT_EQ(window.labelLeft()->text(), QStringLiteral("0"));
    EXPECT_NE(leftColour().hue(), QColor(Qt::red).hue());
    EXPECT_EQ(window.labelAmountLeft()->text(), QString::fromUtf8("Zostáva uhradiť"));
}

TEST_F(CashOperationsTest, ADocumentTheModelDidNotTakeIsToldAndTheWindowStays) {
    // The scripted model records a document even when it does not take it, so the refused try
    // counts 1 and the repeated one 2.
    model.billTaken = false;
    open(CashOperationsWindow::Deposit);
    window.editAmount()->setText(QStringLiteral("30"));
    window.editValue()->setText(QStringLiteral("30"));
    window.buttonPrintClick();
    EXPECT_EQ(model.billTexts.size(), 1u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    // Only the beginning is compared, which leaves the rest of the message free to change.
    EXPECT_TRUE(lastBox().startsWith(QStringLiteral("Doklad nebol prijatý")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.editAmount()->text(), QStringLiteral("30"));
    // Once the model takes it, the same inputs print and the window closes.
    model.billTaken = true;
    window.buttonPrintClick();
    EXPECT_EQ(model.billTexts.size(), 2u);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(CashOperationsTest, EscapeClosesFromAnyControl) {
    open(CashOperationsWindow::InvoicePayment);
    // The key goes to the tender list and not to the window, since a control with the focus gets
    // it first.
    press(window.comboPlatidla(), Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
