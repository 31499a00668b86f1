/*
 * Fills the location window's edit fields, clicks its save button and checks which bill string
 * reaches a scripted model and which box the cashier sees. Each table row pairs field texts with
 * either one expected bill or none, and with the box text. The other tests go the opposite way,
 * into the fields: typed coordinate keys, a position source, and a location handed over by a
 * worker thread through the main-thread dispatcher. One dispatcher, dialog recorder, model and
 * window are shared by the fixture, and a test with a worker has to pump the dispatcher while it
 * joins, unless the stop has already begun.
 */
#include "GuiFakes.h"

#include "ekasa/Location.h"
#include "foundation/CodePage.h"
#include "gui/cashier/LocationWindow.h"
#include "gui/common/QtMainThread.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace orvik::zk7300;
using namespace guitest;
using gui::LocationWindow;

namespace {

class LocationWindowTest : public ::testing::Test {
protected:
    // The window is handed a plain pointer, so the fixture keeps the ownership and a test can take
    // the model away again with nullptr.
    void SetUp() override { window.setModel(&model); }

    // The dispatcher stands first because the window takes a reference to it. Members are
    // destroyed in reverse order, so the window goes before the model, the dialogs and the
    // dispatcher.
    QtMainThread mt;
    ScriptedDialogs dialogs;
    ScriptedModel model{{}};
    LocationWindow window{mt};
};

// --- the location chosen from the fields ------------------------------------------------

struct Fields {
    // x is the longitude and y the latitude: the rows below have 200 refused in x and -90,5
    // refused in y.
    QString x, y, city, street, house, psc, prn, other;
};

struct LocationRow {
    const char* name;
    Fields fields;
    std::string bill;  // the location bill the model takes (CP1250); empty: none
    QString box;       // the box shown; empty: none
};

class LocationRows : public LocationWindowTest, public ::testing::WithParamInterface<LocationRow> {};

TEST_P(LocationRows, RegistersTheKindThatWinsOrTellsWhy) {
    const Fields& f = GetParam().fields;
    window.editPosX()->setText(f.x);
    window.editPosY()->setText(f.y);
    window.editCity()->setText(f.city);
    window.editStreet()->setText(f.street);
    window.editHouseNumber()->setText(f.house);
    window.editPsc()->setText(f.psc);
    window.editPrn()->setText(f.prn);
    window.editOther()->setText(f.other);
    window.btnSave()->click();
    if (GetParam().bill.empty()) {
        EXPECT_TRUE(model.locationBills.empty());
        // A refusal leaves the button enabled, so the cashier can correct the field and click
        // again.
        EXPECT_TRUE(window.btnSave()->isEnabled());
    } else {
        // ASSERT rather than EXPECT: with no bill recorded, the index on the next line would read
        // past the end of the vector.
        ASSERT_EQ(model.locationBills.size(), 1u);
        EXPECT_EQ(model.locationBills[0], GetParam().bill);
        EXPECT_FALSE(window.btnSave()->isEnabled());
    }
    if (GetParam().box.isEmpty()) {
        EXPECT_TRUE(dialogs.boxes.empty());
    } else {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, GetParam().box);
    }
}

// A location the model took is told: the registration itself runs with the bill.
const QString kTaken = QString::fromUtf8("Lokalizácia bola prijatá na registráciu.");
const QString kCity = QString::fromUtf8("Žilina");
const QString kStreet = QString::fromUtf8("Hlavná");
// The two lines that every accepted address row shares. A row appends its optional lines in a
// fixed order: house number ^AB, postal code ^AP, then registration number ^AN.
const std::string kCityBill = "^AM" + utf8ToCp1250("Žilina") + "^k\r\n^AS" + utf8ToCp1250("Hlavná") + "^k\r\n";

// The bill literals are split before the closing "e" because a hex escape takes every hex digit
// after it, so "\x1be" would be read as one character. Coordinates are accepted with a comma or a
// point and leave with a point and ten decimals: "17,1" becomes 17.1000000000. The kinds are tried
// in the order GPS, address, free text, and GPS needs both axes: x alone falls through to the
// address.
INSTANTIATE_TEST_SUITE_P(
    Rows, LocationRows,
    ::testing::Values(
        LocationRow{"GpsBeatsTheAddress", {"17,1", "48,2", kCity, kStreet, "5", "", "", "x"},
                    "\x1bG\r\n^GX17.1000000000^k\r\n^GY48.2000000000^k\r\n\x1b" "e", kTaken},
        LocationRow{"GpsWithAPoint", {"-0.5", "48", "", "", "", "", "", ""},
                    "\x1bG\r\n^GX-0.5000000000^k\r\n^GY48.0000000000^k\r\n\x1b" "e", kTaken},
        LocationRow{"OnlyXGivesTheAddress", {"17,1", "", kCity, kStreet, "", "", "", "x"},
                    "\x1bG\r\n" + kCityBill + "\x1b" "e", kTaken},
        LocationRow{"AddressBeatsFreeText", {"", "", kCity, kStreet, "12/A", "01001", "123", "x"},
                    "\x1bG\r\n" + kCityBill + "^AB12/A^k\r\n^AP01001^k\r\n^AN123^k\r\n\x1b" "e", kTaken},
        LocationRow{"HouseNumberWithoutPostalCodeAndPrn", {"", "", kCity, kStreet, "7", "", "", ""},
                    "\x1bG\r\n" + kCityBill + "^AB7^k\r\n\x1b" "e", kTaken},
        LocationRow{"FreeText", {"", "", "", kStreet, "", "", "", QString::fromUtf8("Stánok pri fontáne")},
                    "\x1bG\r\n^O" + utf8ToCp1250("Stánok pri fontáne") + "^k\r\n\x1b" "e", kTaken},
        // A character the register's page lacks travels as "?".
        LocationRow{"FreeTextOutsideThePage", {"", "", "", "", "", "", "", QString::fromUtf8("Kiosk €€ 東")},
                    "\x1bG\r\n^OKiosk \x80\x80 ?^k\r\n\x1b" "e", kTaken},
        LocationRow{"NothingFilled", {}, "", QString::fromUtf8("Nie su vyplnené potrebné údaje")},
        LocationRow{"CityLong", {"", "", QString(101, QChar('m')), kStreet, "", "", "", ""}, "",
                    QString::fromUtf8("Hodnota Municipality nie je podla wsdl šablóny")},
        LocationRow{"StreetLong", {"", "", kCity, QString(101, QChar('s')), "", "", "", ""}, "",
                    QString::fromUtf8("Hodnota StreetName nie je podla wsdl šablóny")},
        LocationRow{"PostalCodeOfFourDigits", {"", "", kCity, kStreet, "", "8110", "", ""}, "",
                    QString::fromUtf8("Hodnota PostalCode nie je podla wsdl šablóny")},
        LocationRow{"PrnWithALetter", {"", "", kCity, kStreet, "", "", "12a", ""}, "",
                    QString::fromUtf8("Hodnota PropertyRegistrationNumber nie je podla wsdl šablóny")},
        LocationRow{"HouseNumberOf21", {"", "", kCity, kStreet, QString(21, QChar('9')), "", "", ""}, "",
                    QString::fromUtf8("Hodnota BuldingNumber nie je podla wsdl šablóny")},
        // The house number is set last: with a bad postal code too, that one is told.
        LocationRow{"HouseNumberIsSetLast", {"", "", kCity, kStreet, QString(21, QChar('9')), "8110", "", ""}, "",
                    QString::fromUtf8("Hodnota PostalCode nie je podla wsdl šablóny")},
        LocationRow{"FreeTextOf256", {"", "", "", "", "", "", "", QString(256, QChar('o'))}, "",
                    QString::fromUtf8("Lokalizačný Text nezodpovedá xml šablóne")},
        // A misread GPS would register 0,0 with eKasa: refused.
        LocationRow{"GpsNotANumber", {"abc", "48,2", kCity, kStreet, "", "", "", ""}, "",
                    QString::fromUtf8("Nesprávne GPS súradnice")},
        LocationRow{"GpsLongitudeOutOfRange", {"200", "48,2", "", "", "", "", "", ""}, "",
                    QString::fromUtf8("Nesprávne GPS súradnice")},
        LocationRow{"GpsLatitudeOutOfRange", {"17", "-90,5", "", "", "", "", "", ""}, "",
                    QString::fromUtf8("Nesprávne GPS súradnice")},
        LocationRow{"GpsWithAQuote", {"17'", "48", "", "", "", "", "", ""}, "",
                    QString::fromUtf8("Nesprávne GPS súradnice")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocationWindowTest, ALocationTheModelDoesNotTakeIsToldAndTheButtonStays) {
    model.acceptLocation = false;
    window.editOther()->setText("Sklad");
    window.btnSave()->click();
    // The scripted model records the bill even when it refuses it, so a count of one shows that
    // the click got as far as the model.
    EXPECT_EQ(model.locationBills.size(), 1u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Lokalizácia nebola prijatá: pokladnica spracúva iný doklad "
                                                        "alebo nie je pripravená."));
    EXPECT_TRUE(window.btnSave()->isEnabled());
}

TEST_F(LocationWindowTest, ATakenLocationDisablesRegisteringUntilTheBillEnds) {
    window.editOther()->setText("Sklad");
    window.btnSave()->click();
    EXPECT_FALSE(window.btnSave()->isEnabled());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, kTaken);
    EXPECT_EQ(dialogs.boxes[0].icon, gui::Dialogs::Icon::Information);
    // The button comes back with the end of the bill, not with the closing of the box: the box was
    // answered before the check above found it disabled.
    window.billEnded();
    EXPECT_TRUE(window.btnSave()->isEnabled());
}

// A click without a model is silent: no box, and the button is not left disabled waiting for a
// bill that will not end.
TEST_F(LocationWindowTest, WithoutAModelNothingIsRegistered) {
    window.setModel(nullptr);
    window.btnSave()->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(window.btnSave()->isEnabled());
}

// --- typing a coordinate ------------------------------------------------------------------

TEST_F(LocationWindowTest, CoordinateKeysGiveTheLocaleSeparatorOnceAndSwallowLetters) {
    window.show();
    for (QLineEdit* edit : {window.editPosX(), window.editPosY()}) {
        // Traced by key: "1" stays, "." becomes ",", "5" stays, the typed "," is dropped as a
        // second separator, "x" is dropped, "-" and "%" pass.
        QTest::keyClicks(edit, "1.5,x-%");
        EXPECT_EQ(edit->text(), "1,5-%");  // the Slovak separator; the second one and the letter swallowed
        // The key filter must let editing keys through: Backspace takes off the "%" just typed.
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), "1,5-");
    }
    QTest::keyClicks(window.editCity(), "a.b");  // other fields take everything
    EXPECT_EQ(window.editCity()->text(), "a.b");
}

// --- the model's location from its bill worker -------------------------------------------

TEST_F(LocationWindowTest, ShowLocationFromAWorkerFillsTheFieldsBeforeItReturns) {
    // Leftovers of the other two kinds, so the test can see that showing an address clears the GPS
    // and free-text fields.
    window.editPosX()->setText("17");
    window.editOther()->setText("old");
    EKasa::Address address;
    address.setMunicipality("Považská Bystrica");
    address.setStreetName("Štúrova ⌂");  // a character CP1250 lacks
    address.setBuildingNumber("12");
    address.setPostalCode("01701");
    // Records only that the call came back. A plain bool is enough, as it is read after the worker
    // has been joined.
    bool filledOnReturn = false;
    std::thread worker([&] {
        window.showLocation(address);
        filledOnReturn = true;
    });
    // A plain join would deadlock: the worker waits for the main thread to fill the fields while
    // the main thread waits for the worker.
    mt.joinPumping(worker);
    ASSERT_TRUE(filledOnReturn);
    EXPECT_EQ(window.editCity()->text(), QString::fromUtf8("Považská Bystrica"));
    EXPECT_EQ(window.editStreet()->text(), QString::fromUtf8("Štúrova ?"));
    EXPECT_EQ(window.editHouseNumber()->text(), "12");
    EXPECT_EQ(window.editPsc()->text(), "01701");
    EXPECT_TRUE(window.editPrn()->text().isEmpty());
    EXPECT_TRUE(window.editPosX()->text().isEmpty());
    EXPECT_TRUE(window.editOther()->text().isEmpty());

    // Longitude first, then latitude. The fields show the short form "17,25", not the ten decimals
    // a position source gives.
    EKasa::Gps gps(17.25, 48.5);
    std::thread second([&] { window.showLocation(gps); });
    mt.joinPumping(second);
    EXPECT_EQ(window.editPosX()->text(), "17,25");
    EXPECT_EQ(window.editPosY()->text(), "48,5");
    EXPECT_TRUE(window.editCity()->text().isEmpty());

    EKasa::Other other("Trhovisko č. 4");
    window.showLocation(other);  // on the main thread it runs at once
    EXPECT_EQ(window.editOther()->text(), QString::fromUtf8("Trhovisko č. 4"));
    EXPECT_TRUE(window.editPosX()->text().isEmpty());
}

TEST_F(LocationWindowTest, ShowLocationAfterTheStopBeganDoesNotWait) {
    // The stop begins before the worker exists, so its call finds a dispatcher that no longer
    // takes work and has to drop it.
    mt.quit(0);
    EKasa::Other other("late");
    std::thread worker([&] { window.showLocation(other); });
    // Joined without pumping on purpose: a call that still waited for the main thread would hang
    // here.
    worker.join();
    EXPECT_TRUE(window.editOther()->text().isEmpty());
}

TEST_F(LocationWindowTest, EscapeClosesTheWindowFromAField) {
    // exec() blocks, so the key press is queued to run inside its event loop. With the window as
    // context, a timer still pending dies with it.
    QTimer::singleShot(0, &window, [this] {
        window.editCity()->setFocus();
        QTest::keyClick(window.editCity(), Qt::Key_Escape);
    });
    // 42 differs from Rejected, so a window that ignored Escape fails the check on the result.
    QTimer::singleShot(5000, &window, [this] { window.done(42); });  // the test fails, not hangs
    EXPECT_EQ(window.exec(), QDialog::Rejected);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(LocationWindowTest, APositionSourceFillsBothAxes) {
    // The source gives latitude before longitude, the reverse of the GPS constructor above, so the
    // first number belongs in the Y field.
    window.positionChanged(48.1486, 17.1077);
    EXPECT_EQ(window.editPosY()->text(), "48,1486000000");
    EXPECT_EQ(window.editPosX()->text(), "17,1077000000");
}

}  // namespace
