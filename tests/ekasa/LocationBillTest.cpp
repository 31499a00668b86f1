// The location bill text, byte for byte, and read back by the bill reader.
#include "ekasa/Bill.h"
#include "ekasa/LocationBill.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace EKasa;

namespace {

// Builds an address owned by the caller. Town and street are always set; an empty string for one
// of the other three means its setter is not called, so that the bill has no line for it.
std::unique_ptr<Address> address(const char* municipality, const char* street, const char* building,
                                 const char* postal, const char* registration) {
    auto a = std::make_unique<Address>();
    a->setMunicipality(municipality);
    a->setStreetName(street);
    if (*building) a->setBuildingNumber(building);
    if (*postal) a->setPostalCode(postal);
    if (*registration) a->setPropertyRegistrationNumber(registration);
    return a;
}

}  // namespace

TEST(LocationBill, TextByKind) {
    // make is a function because the rows are copied out of an initializer list, and a unique_ptr
    // member could not be copied.
    struct Row {
        const char* what;
        std::function<std::unique_ptr<Location>()> make;
        std::string text;
    };
    // A bill opens with ESC G and closes with ESC e, and each value sits between a caret tag and
    // ^k on its own line. The closing literal is split because e is a hex digit and would
    // otherwise join the \x1b escape. Coordinates have ten decimals, address lines keep the order
    // AM, AS, AB, AP, AN, and the country of a physical address is not written.
    const std::vector<Row> rows = {
        {"GPS with ten decimals", [] { return std::make_unique<Gps>(48.1486, 17.1077); },
         "\x1bG\r\n^GX48.1486000000^k\r\n^GY17.1077000000^k\r\n\x1b" "e"},
        {"negative GPS axis", [] { return std::make_unique<Gps>(-0.5, 0); },
         "\x1bG\r\n^GX-0.5000000000^k\r\n^GY0.0000000000^k\r\n\x1b" "e"},
        {"address without the optional fields", [] { return address("Bratislava", "Hlavna", "", "", ""); },
         "\x1bG\r\n^AMBratislava^k\r\n^ASHlavna^k\r\n\x1b" "e"},
        {"full address in its order", [] { return address("Nitra", "Dlha", "12A", "94901", "4455"); },
         "\x1bG\r\n^AMNitra^k\r\n^ASDlha^k\r\n^AB12A^k\r\n^AP94901^k\r\n^AN4455^k\r\n\x1b" "e"},
        {"a physical address counts as an address",
         [] {
             auto a = std::make_unique<PhysicalAddress>();
             a->setMunicipality("Trnava");
             a->setStreetName("Nova");
             a->setCountry("SK");
             return a;
         },
         "\x1bG\r\n^AMTrnava^k\r\n^ASNova^k\r\n\x1b" "e"},
        {"free text", [] { return std::make_unique<Other>("Trh"); }, "\x1bG\r\n^OTrh^k\r\n\x1b" "e"},
        {"letters in the bill's code page", [] { return std::make_unique<Other>("Stánok č. 5"); },
         "\x1bG\r\n^OSt\xe1nok \xe8. 5^k\r\n\x1b" "e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The temporary location lives until the end of the full expression, so the reference is
        // valid during the call.
        EXPECT_EQ(locationBillText(*row.make()), row.text);
    }
}

TEST(LocationBill, ReadsBackAsTheSameLocation) {
    using orvik::zk7300::be::Bill;
    using orvik::zk7300::be::loadBill;
    {
        Gps gps(48.1486, 17.1077);
        auto bill = loadBill(locationBillText(gps), true);
        ASSERT_EQ(bill->kind(), Bill::locationRegistration);
        // The bill owns the location, so read is usable only while bill lives. The cast gives null
        // for another kind, and the ASSERT stops before it is dereferenced.
        auto* read = dynamic_cast<Gps*>(bill->location.get());
        ASSERT_NE(read, nullptr);
        // These axes have four decimals and fit into the ten that are written; a value with more
        // would come back rounded.
        EXPECT_DOUBLE_EQ(read->AxisX, 48.1486);
        EXPECT_DOUBLE_EQ(read->AxisY, 17.1077);
    }
    {
        // All five fields are filled, so a tag read into the wrong field shows up as a wrong
        // value.
        auto a = address("Banská Bystrica", "Námestie SNP", "3", "97401", "1234");
        auto bill = loadBill(locationBillText(*a), true);
        auto* read = dynamic_cast<Address*>(bill->location.get());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->municipality(), "Banská Bystrica");
        EXPECT_EQ(read->streetName(), "Námestie SNP");
        EXPECT_EQ(read->buildingNumber(), "3");
        EXPECT_EQ(read->postalCode(), "97401");
        EXPECT_EQ(read->propertyRegistrationNumber(), "1234");
    }
    {
        Other other("Stánok pri ceste");
        auto bill = loadBill(locationBillText(other), true);
        auto* read = dynamic_cast<Other*>(bill->location.get());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text(), "Stánok pri ceste") << "UTF-8 in the location, CP1250 in the bill, UTF-8 again";
    }
}
