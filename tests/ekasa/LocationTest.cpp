/*
 * Covers the three kinds of sale location, GPS, address and free text, in each form they are given
 * out: validity, XML element name, field list and printed text. Setters and constructors refuse a
 * bad single value at once, whereas isValid reports whether the finished location is complete.
 * Field values stay in UTF-8, but print writes CP1250, so printed texts are compared after
 * conversion. The last test checks that conversion itself.
 */
#include "EkasaTestUtil.h"
#include "ekasa/Cp1250.h"
#include "ekasa/Location.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace EKasa;
using ekasatest::cp;
using ekasatest::failureOf;

namespace {

// Uses a new stream for each call, because printing a GPS position leaves its fill character
// behind in the stream.
std::string printed(const Location& l) {
    std::ostringstream s;
    l.print(s);
    return s.str();
}

}  // namespace

TEST(Location, KindsValidityPrintAndFields) {
    // what names the row in failures, and make builds the location anew so that no row sees the
    // state of another.
    struct Row {
        const char* what;
        std::function<std::unique_ptr<Location>()> make;
        bool valid;
        const char* element;
        FieldList fields;
        std::string print;  // UTF-8; compared after conversion to CP1250
    };
    // Printed axes are padded with zeros to nine characters, and the padding goes before a minus
    // sign: -0.5 becomes 00000-0.5. The field list has six decimals instead. An axis of -1 counts
    // as missing and makes the position invalid, while -0.5 is accepted. For addresses, street and
    // town are listed even when empty and the optional fields only when set, but print shows a
    // label for each of them. A physical address also needs a country, which is printed but left
    // out of the field list.
    const Row rows[] = {
        {"GPS", [] { return std::make_unique<Gps>(48.1486, 17.1077); }, true, "ekasa:Gps",
         {{"AxisX", "48.148600"}, {"AxisY", "17.107700"}}, "GPS\r\nAxisX:\t0048.1486\r\nAxisY:\t0017.1077\r\n"},
        {"GPS 48.1", [] { return std::make_unique<Gps>(48.1, 0); }, true, "ekasa:Gps",
         {{"AxisX", "48.100000"}, {"AxisY", "0.000000"}}, "GPS\r\nAxisX:\t0000048.1\r\nAxisY:\t000000000\r\n"},
        {"GPS negative half", [] { return std::make_unique<Gps>(-0.5, 1); }, true, "ekasa:Gps",
         {{"AxisX", "-0.500000"}, {"AxisY", "1.000000"}}, "GPS\r\nAxisX:\t00000-0.5\r\nAxisY:\t000000001\r\n"},
        {"GPS missing coordinate", [] { return std::make_unique<Gps>(-1, 17); }, false, "ekasa:Gps",
         {{"AxisX", "-1.000000"}, {"AxisY", "17.000000"}}, "GPS\r\nAxisX:\t0000000-1\r\nAxisY:\t000000017\r\n"},
        {"address street and town",
         [] {
             auto a = std::make_unique<Address>();
             a->setStreetName("Hlavná");
             a->setMunicipality("Žilina");
             return a;
         },
         true, "ekasa:PhysicalAddress", {{"StreetName", "Hlavná"}, {"Municipality", "Žilina"}},
         "FYZICKÁ ADRESA\r\nMesto:\tŽilina\r\nUlica:\tHlavná\r\nPSČ:\t\r\nRegNum:\t\r\nČ.Budovy:\t\r\n"},
        {"full address",
         [] {
             auto a = std::make_unique<Address>();
             a->setStreetName("Hlavná");
             a->setMunicipality("Žilina");
             a->setPropertyRegistrationNumber("1234");
             a->setPostalCode("01001");
             a->setBuildingNumber("12/A");
             return a;
         },
         true, "ekasa:PhysicalAddress",
         {{"StreetName", "Hlavná"}, {"Municipality", "Žilina"}, {"BuildingNumber", "12/A"}, {"PostalCode", "01001"},
          {"PropertyRegistrationNumber", "1234"}},
         "FYZICKÁ ADRESA\r\nMesto:\tŽilina\r\nUlica:\tHlavná\r\nPSČ:\t01001\r\nRegNum:\t1234\r\nČ.Budovy:\t12/A\r\n"},
        {"address without town",
         [] {
             auto a = std::make_unique<Address>();
             a->setStreetName("Hlavná");
             return a;
         },
         false, "ekasa:PhysicalAddress", {{"StreetName", "Hlavná"}, {"Municipality", ""}},
         "FYZICKÁ ADRESA\r\nMesto:\t\r\nUlica:\tHlavná\r\nPSČ:\t\r\nRegNum:\t\r\nČ.Budovy:\t\r\n"},
        {"physical address with country",
         [] {
             auto a = std::make_unique<PhysicalAddress>();
             a->setStreetName("Hlavná");
             a->setMunicipality("Žilina");
             a->setCountry("Slovensko");
             return a;
         },
         true, "ekasa:PhysicalAddress", {{"StreetName", "Hlavná"}, {"Municipality", "Žilina"}},
         "FYZICKÁ ADRESA\r\nMesto:\tŽilina\r\nUlica:\tHlavná\r\nPSČ:\t\r\nRegNum:\t\r\nČ.Budovy:\t\r\nŠtát:\tSlovensko\r\n"},
        {"physical address without country",
         [] {
             auto a = std::make_unique<PhysicalAddress>();
             a->setStreetName("Hlavná");
             a->setMunicipality("Žilina");
             return a;
         },
         false, "ekasa:PhysicalAddress", {{"StreetName", "Hlavná"}, {"Municipality", "Žilina"}},
         "FYZICKÁ ADRESA\r\nMesto:\tŽilina\r\nUlica:\tHlavná\r\nPSČ:\t\r\nRegNum:\t\r\nČ.Budovy:\t\r\nŠtát:\t\r\n"},
        {"other", [] { return std::make_unique<Other>("Stánok pri jazere"); }, true, "ekasa:Other", {},
         "OSTATNÉ\r\nStánok pri jazere\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<Location> l = r.make();
        EXPECT_EQ(l->isValid(), r.valid);
        EXPECT_EQ(l->elementName(), r.element);
        EXPECT_EQ(l->fields(), r.fields);
        EXPECT_EQ(printed(*l), cp(r.print));
        // A new location starts at one sending, not zero.
        EXPECT_EQ(l->sendingCount(), 1);
    }
    // The fixed words and names go out in CP1250.
    Other o("č");
    // Compared as raw bytes, without cp, so an error in the conversion helper cannot hide one in
    // print.
    EXPECT_EQ(printed(o), "OSTATN\xc9\r\n\xe8\r\n");
}

TEST(Location, GpsLeavesTheStreamFormat) {
    std::ostringstream s;
    Gps(1, 2).print(s);
    EXPECT_EQ(s.precision(), 6);
    // A new stream pads with spaces; after print the fill stays '0', so later padded output on the
    // same stream gets zeros as well. The precision keeps its default of 6.
    EXPECT_EQ(s.fill(), '0');
}

TEST(Location, SettersRefuseWhatTheSchemaRefuses) {
    // Texts that are too long exceed the limit by one character where the limit is known from an
    // accepted case: free text of 255 passes and 256 does not. message is UTF-8 and converted
    // before the comparison.
    struct Row { const char* what; std::function<void()> action; const char* message; };
    const Row rows[] = {
        {"building number of 21", [] { Address().setBuildingNumber(std::string(21, '1')); },
         "Hodnota BuldingNumber nie je podla wsdl šablóny"},
        {"empty town", [] { Address().setMunicipality(""); }, "Hodnota Municipality nie je podla wsdl šablóny"},
        {"town of 101", [] { Address().setMunicipality(std::string(101, 'm')); },
         "Hodnota Municipality nie je podla wsdl šablóny"},
        {"postal code of four", [] { Address().setPostalCode("0100"); }, "Hodnota PostalCode nie je podla wsdl šablóny"},
        {"registration number with letter", [] { Address().setPropertyRegistrationNumber("12a"); },
         "Hodnota PropertyRegistrationNumber nie je podla wsdl šablóny"},
        {"loaded registration number of 101", [] { Address().loadPropertyRegistrationNumber(std::string(101, '1')); },
         "Hodnota PropertyRegistrationNumber nie je podla wsdl šablóny"},
        {"empty street", [] { Address().setStreetName(""); }, "Hodnota StreetName nie je podla wsdl šablóny"},
        {"country of 256", [] { PhysicalAddress().setCountry(std::string(256, 'c')); },
         "Hodnota Country nie je podla wsdl šablóny"},
        {"empty other", [] { Other(""); }, "Lokalizačný Text nezodpovedá xml šablóne"},
        {"other of 256", [] { Other(std::string(256, 'o')); }, "Lokalizačný Text nezodpovedá xml šablóne"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto [code, msg] = failureOf(r.action);
        // One code serves all refusals, so the message is what tells the fields apart.
        EXPECT_EQ(code, -507);
        EXPECT_EQ(msg, cp(r.message));
    }
    Address a;
    a.setPostalCode("01001");
    // Needs a good value in place first, to show below that the check runs before the assignment.
    EXPECT_THROW(a.setPostalCode("1"), FmException);
    EXPECT_EQ(a.postalCode(), "01001");  // a refused value leaves the location unchanged
    // The load variant takes letters that the setter refuses, so a stored number can be read back
    // as it is; its length is still limited, as the row with 101 characters shows.
    EXPECT_NO_THROW(a.loadPropertyRegistrationNumber("12a"));
    EXPECT_EQ(a.propertyRegistrationNumber(), "12a");
    EXPECT_NO_THROW(Other(std::string(255, 'o')));
    EXPECT_EQ(Other("x").text(), "x");
}

TEST(Location, SendingCountIsWritable) {
    Gps g(1, 1);
    // The non-const overload returns a reference, so a caller can raise the count in place; the
    // const one below only reads it.
    g.sendingCount() = 3;
    const Location& l = g;
    EXPECT_EQ(l.sendingCount(), 3);
}

TEST(Cp1250, ConversionAndRefusal) {
    // Ž takes two bytes in UTF-8 and one in CP1250, 0x8e.
    EXPECT_EQ(toCp1250("Žilina"), "\x8eilina");
    // A character that CP1250 lacks turns into a question mark without an error, so such text is
    // changed silently.
    EXPECT_EQ(toCp1250("€ ☺"), "\x80 ?");
    // The byte 0xff cannot occur in UTF-8. Broken input throws, unlike a valid character that
    // merely has no CP1250 equivalent.
    auto [code, msg] = failureOf([] { toCp1250("\xff"); });
    EXPECT_EQ(code, -1228);
}
