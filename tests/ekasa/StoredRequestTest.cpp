// Stored eKasa requests read back: receipts and locations built and signed by the
// client load back from their text and from their request file into equal records;
// damaged and hostile files are refused with the system's own errors.
#include "EkasaFixtures.h"
#include "EkasaTestUtil.h"
#include "config/Configuration.h"
#include "ekasa/Client.h"
#include "ekasa/EnvelopeFwd.h"
#include "ekasa/Identifiers.h"
#include "ekasa/Identity.h"
#include "ekasa/Location.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/XmlAttributesLoader.h"
#include "ekasa/XmlLocationLoader.h"
#include "ekasa/XmlStorage.h"
#include "foundation/Certificates.h"
#include "foundation/Clock.h"
#include "foundation/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace EKasa;
using ekasatest::failureOf;
using ekasatest::fixtures;

namespace {

constexpr const char* kCreateDate = "2025-03-10T10:15:00+01:00";

ReceiptItem item(const std::string& name, int32_t type, double quantity, double price, int32_t level,
                 const std::function<void(ReceiptItemBuilder&)>& more = {}) {
    ReceiptItemBuilder b;
    b.setName(name).setItemType(type).setQuantity(quantity).setPrice(price).setVatRateIndex(level);
    if (more) more(b);
    return b.build();
}

struct ReceiptCase {
    const char* what;
    std::function<void(ReceiptDataBuilder&)> fill;
};

const ReceiptCase receiptCases[] = {
    {"PD with goods, a return and a seller",
     [](ReceiptDataBuilder& b) {
         b.setReceiptType(PD).setReceiptNumber(7);
         b.addItem(item("Rožok", K, 2, 3.5, 0));
         b.addItem(item("Mlieko \"plnotučné\" & <čerstvé>", K, 1.25, 1.2, 1,
                        [](ReceiptItemBuilder& i) { i.setSellerId("2020123456").setSellerIdType(1); }));
         b.addItem(item("Vrátený rožok", V, 1, -1.75, 0,
                        [](ReceiptItemBuilder& i) { i.setReferenceReceiptId("O-0123456789ABCDEF0123456789ABCDEF"); }));
         b.setAmount(2.95);
     }},
    {"PPD resent twice",
     [](ReceiptDataBuilder& b) {
         b.setReceiptType(PD).setReceiptNumber(123456).setParagonNumber(12);
         b.setIssueDate("2025-03-09T18:40:00+01:00");
         b.addItem(item("Káva", K, 3, 4.5, 0));
         b.setAmount(4.5).setSendingCount(3);
     }},
    {"UF", [](ReceiptDataBuilder& b) { b.setReceiptType(UF).setReceiptNumber(8).setInvoiceNumber("FA2025/001").setInvoiceAmount(120.5).setAmount(120.5); }},
    {"VK", [](ReceiptDataBuilder& b) { b.setReceiptType(VK).setReceiptNumber(9).setAmount(50); }},
    {"VY", [](ReceiptDataBuilder& b) { b.setReceiptType(VY).setReceiptNumber(10).setAmount(20).setSendingCount(2); }},
};

void expectSameItems(const std::vector<ReceiptItem>& loaded, const std::vector<ReceiptItem>& sent) {
    ASSERT_EQ(loaded.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(loaded[i].name(), sent[i].name());
        EXPECT_EQ(loaded[i].itemType(), sent[i].itemType());
        EXPECT_DOUBLE_EQ(loaded[i].quantity(), sent[i].quantity());
        EXPECT_DOUBLE_EQ(loaded[i].price(), sent[i].price());
        EXPECT_EQ(loaded[i].vatRateIndex(), sent[i].vatRateIndex());
        EXPECT_EQ(loaded[i].sellerId(), sent[i].sellerId());
        EXPECT_EQ(loaded[i].sellerIdType(), sent[i].sellerIdType());
        EXPECT_EQ(loaded[i].referenceReceiptId(), sent[i].referenceReceiptId());
        EXPECT_EQ(loaded[i].specialRegulation(), sent[i].specialRegulation());
        EXPECT_TRUE(loaded[i].isComplete());
    }
}

class StoredRequest : public ::testing::Test {
protected:
    void SetUp() override {
        setApplicationDirectory(dir.path().string());
        ClockLocator::set(&clock);
        ekasatest::installExchangeSettings("1.3.4");
        Auth auth(ekasatest::authenticationXml(fixtures().p12Modern).c_str(), ekasatest::identityXml().c_str(),
                  ekasatest::kP12Password);
        client.setIdentity(auth.identity());
        certificate = openPkcs12(auth.readAuthData());
    }
    void TearDown() override {
        ClockLocator::set(nullptr);
        setApplicationDirectory("");
        ConfigLocator::reset();
    }

    testsupport::TempDir dir;
    ManualClock clock{ekasatest::localInstant(2025, 3, 10, 11, 30)};
    Client client;
    std::unique_ptr<Pkcs12Identity> certificate;
};

TEST_F(StoredRequest, ReceiptsLoadBackFromTextAndFile) {
    for (const ReceiptCase& c : receiptCases) {
        SCOPED_TRACE(c.what);
        ReceiptDataBuilder b;
        b.setCreateDate(kCreateDate);
        c.fill(b);
        const ReceiptData sent = completeReceipt(b);
        auto request = client.registerReceipt(sent, *certificate);
        auto storage = XmlStorage::useReceiptFiles(sent.receiptNumber());
        storage->saveRequest(request->document);

        // The loader reads at a later moment: the stored dates must win.
        clock.advance(std::chrono::hours(30));
        auto fromText = XmlAttributesLoader::fromText(request->toString())->load();
        auto fromFile = XmlAttributesLoader::fromFile(storage->requestPath())->load();
        for (const ReceiptData* loaded : {fromText.get(), fromFile.get()}) {
            EXPECT_EQ(loaded->receiptType(), sent.receiptType());
            EXPECT_EQ(loaded->receiptNumber(), sent.receiptNumber());
            EXPECT_EQ(loaded->paragonNumber(), sent.paragonNumber());
            EXPECT_EQ(loaded->invoiceNumber(), sent.invoiceNumber());
            EXPECT_DOUBLE_EQ(loaded->amount(), sent.amount());
            EXPECT_EQ(loaded->createDate(), kCreateDate);
            EXPECT_EQ(loaded->issueDate(), sent.issueDate());
            EXPECT_EQ(loaded->sendingCount(), sent.sendingCount());
            EXPECT_EQ(loaded->okp().size(), 44u);
            EXPECT_EQ(loaded->okp(), validationCodeText(*request, "OKP"));
            // A UF request carries no items; every other type carries what was sent.
            expectSameItems(loaded->items(), sent.items());
        }
    }
}

TEST_F(StoredRequest, LocationsLoadBackFromTextAndFile) {
    Address address;
    address.setStreetName("Štúrova & <nová>");
    address.setMunicipality("Nové Zámky");
    address.setBuildingNumber("12/A");
    address.setPostalCode("94001");
    address.setPropertyRegistrationNumber("4455");
    address.sendingCount() = 2;
    Gps gps(48.1486, 17.1077);
    Other other("Stánok pri \"Dóme\" č. 5");
    other.sendingCount() = 4;
    const Location* locations[] = {&address, &gps, &other};
    for (const Location* sent : locations) {
        SCOPED_TRACE(sent->elementName());
        auto request = client.registerLocation(*sent, *certificate);
        auto storage = XmlStorage::useLocationFiles();
        storage->saveRequest(request->document);
        auto fromText = XmlLocationLoader::fromText(request->toString())->load();
        auto fromFile = XmlLocationLoader::fromFile(storage->requestPath())->load();
        for (const Location* loaded : {fromText.get(), fromFile.get()}) {
            EXPECT_EQ(loaded->elementName(), sent->elementName());
            EXPECT_EQ(loaded->fields(), sent->fields());
            EXPECT_EQ(loaded->sendingCount(), sent->sendingCount());
            if (auto* o = dynamic_cast<const Other*>(sent)) {
                ASSERT_NE(dynamic_cast<const Other*>(loaded), nullptr);
                EXPECT_EQ(dynamic_cast<const Other*>(loaded)->text(), o->text());
            }
        }
        // load makes a new location every time.
        auto loader = XmlLocationLoader::fromText(request->toString());
        EXPECT_NE(loader->load().get(), loader->load().get());
    }
}

// ---- hand-written stored receipts -------------------------------------------------

std::string receiptXml(const std::string& data, const std::string& header = "<ekasa:Header SendingCount=\"3\"/>",
                       const std::string& okp = "") {
    return "<?xml version=\"1.0\"?><soap-env:Envelope xmlns:soap-env=\"s\"><soap-env:Header/><soap-env:Body>"
           "<ekasa:RegisterReceiptRequest xmlns:ekasa=\"e\">" + header + data +
           "<ekasa:ValidationCode>" + okp + "</ekasa:ValidationCode></ekasa:RegisterReceiptRequest>"
           "</soap-env:Body></soap-env:Envelope>";
}

const std::string kPd = "ReceiptType=\"PD\" ReceiptNumber=\"5\" Amount=\"1.00\" CreateDate=\"2025-03-01T08:00:00+01:00\"";
const std::string kItem = "ItemType=\"K\" Quantity=\"1.0000\" Price=\"1.00\" VatRate=\"23.00\"";
const std::string kOkp44 = "0123abcd-0123abcd-0123abcd-0123abcd-0123abcd";

TEST_F(StoredRequest, StoredReceiptRules) {
    struct Row {
        const char* what;
        std::string xml;
        std::function<void(const ReceiptData&)> check;
    };
    const Row rows[] = {
        {"no attributes, no items, no header", receiptXml("<ekasa:ReceiptData/>", ""),
         [](const ReceiptData& r) {
             EXPECT_EQ(r.receiptType(), NoReceiptType);
             EXPECT_EQ(r.sendingCount(), 1);
             EXPECT_TRUE(r.items().empty());
         }},
        {"header without the ekasa prefix", receiptXml("<ekasa:ReceiptData/>", "<Header SendingCount=\"5\"/>"),
         [](const ReceiptData& r) { EXPECT_EQ(r.sendingCount(), 1); }},
        {"header with SendingCount", receiptXml("<ekasa:ReceiptData/>"),
         [](const ReceiptData& r) { EXPECT_EQ(r.sendingCount(), 3); }},
        {"data element without prefix", "<x><ReceiptData " + kPd + "><Items><Item Name=\"A\" " + kItem + "/></Items></ReceiptData></x>",
         [](const ReceiptData& r) {
             EXPECT_EQ(r.receiptType(), PD);
             ASSERT_EQ(r.items().size(), 1u);
         }},
        {"data element with another prefix", "<x><abc:ReceiptData xmlns:abc=\"a\" " + kPd + "><abc:Items><abc:Item Name=\"A\" " + kItem + "/></abc:Items></abc:ReceiptData></x>",
         [](const ReceiptData& r) { EXPECT_EQ(r.receiptNumber(), 5u); }},
        {"empty ReferenceReceiptId is left out",
         receiptXml("<ekasa:ReceiptData " + kPd + "><ekasa:Items><ekasa:Item Name=\"A\" ReferenceReceiptId=\"\" " + kItem + "/></ekasa:Items></ekasa:ReceiptData>"),
         [](const ReceiptData& r) {
             ASSERT_EQ(r.items().size(), 1u);
             EXPECT_EQ(r.items()[0].referenceReceiptId(), "");
         }},
        {"OKP of 44 characters", receiptXml("<ekasa:ReceiptData/>", "", "<ekasa:OKP>" + kOkp44 + "</ekasa:OKP>"),
         [](const ReceiptData& r) { EXPECT_EQ(r.okp(), kOkp44); }},
        {"OKP of 43 characters", receiptXml("<ekasa:ReceiptData/>", "", "<ekasa:OKP>" + kOkp44.substr(1) + "</ekasa:OKP>"),
         [](const ReceiptData& r) { EXPECT_EQ(r.okp(), ""); }},
        {"paragon number turns UF into PUF",
         receiptXml("<ekasa:ReceiptData ReceiptType=\"UF\" ParagonNumber=\"4\" InvoiceNumber=\"F1\" Amount=\"9.00\"/>"),
         [](const ReceiptData& r) { EXPECT_EQ(r.receiptType(), PUF); }},
        {"VY amount is negative whatever its sign", receiptXml("<ekasa:ReceiptData ReceiptType=\"VY\" Amount=\"20.00\"/>"),
         [](const ReceiptData& r) { EXPECT_DOUBLE_EQ(r.amount(), -20.0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            auto loaded = XmlAttributesLoader::fromText(row.xml)->load();
            row.check(*loaded);
        } catch (const FmException& e) {
            ADD_FAILURE() << e.code() << " " << e.what();
        }
    }
}

TEST_F(StoredRequest, DamagedReceiptsAreRefused) {
    using ekasatest::cp;
    struct Row {
        const char* what;
        std::function<void()> load;
        int code;
        std::string message;  // "" = not compared
    };
    const std::string missing = (dir / "XML" / "none.xml").string();
    const Row rows[] = {
        {"not XML", [] { XmlAttributesLoader::fromText("<a><b></a>"); }, -1118, ""},
        {"empty text", [] { XmlAttributesLoader::fromText(""); }, -1118, "Xml parsing failed: No document element found"},
        {"missing file", [&] { XmlAttributesLoader::fromFile(missing); }, -1118, "Xml parsing failed: File was not found"},
        {"folder instead of file", [&] { XmlAttributesLoader::fromFile(dir.path().string()); }, -1118, ""},
        {"no ReceiptData", [] { XmlAttributesLoader::fromText("<a><LocationData/></a>"); }, -1122,
         "Xml node not found: ReceiptData"},
        {"item without Name",
         [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData " + kPd + "><ekasa:Items><ekasa:Item " + kItem + "/></ekasa:Items></ekasa:ReceiptData>"))->load(); },
         -507, "Item name is not valid"},
        {"unknown receipt type", [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData ReceiptType=\"XX\"/>"))->load(); },
         -507, cp("Hodnota ReceiptType nie je podla wsdl šablóny")},
        {"unknown VAT rate",
         [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData " + kPd + "><ekasa:Items><ekasa:Item Name=\"A\" ItemType=\"K\" Quantity=\"1\" Price=\"1\" VatRate=\"7.00\"/></ekasa:Items></ekasa:ReceiptData>"))->load(); },
         -507, cp("Hodnota VatRate nie je podla wsdl šablóny")},
        {"PD without items", [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData " + kPd + "/>"))->load(); }, -116, ""},
        {"amount out of range", [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData ReceiptType=\"VK\" Amount=\"1e300\"/>"))->load(); },
         -507, "Total amount is not valid"},
        {"paragon number 0", [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData ReceiptType=\"PD\" ParagonNumber=\"0\"/>"))->load(); },
         -124, ""},
        {"invoice with items",
         [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData ReceiptType=\"UF\" InvoiceNumber=\"F\"><ekasa:Items><ekasa:Item Name=\"A\" " + kItem + "/></ekasa:Items></ekasa:ReceiptData>"))->load(); },
         -507, ""},
        {"returned item without a reference",
         [] { XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData " + kPd + "><ekasa:Items><ekasa:Item Name=\"A\" ItemType=\"V\" Quantity=\"1\" Price=\"-1\" VatRate=\"23.00\"/></ekasa:Items></ekasa:ReceiptData>"))->load(); },
         -117, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto [code, message] = failureOf(row.load);
        EXPECT_EQ(code, row.code) << message;
        if (!row.message.empty()) {
            EXPECT_EQ(message, row.message);
        }
    }

    auto loader = XmlAttributesLoader::fromText(receiptXml("<ekasa:ReceiptData/>"));
    try {
        loader->rewind();
        FAIL() << "rewound";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "operation not supported");
    }
}

TEST_F(StoredRequest, HostileFilesGiveOnlyTheSystemsErrors) {
    // Deep nesting around the data element, and attributes of many megabytes.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    deep += "<ekasa:ReceiptData ReceiptType=\"VK\" Amount=\"5\"/>";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    auto loaded = XmlAttributesLoader::fromText(deep)->load();
    EXPECT_EQ(loaded->receiptType(), VK);

    std::string deepItems = "<ReceiptData " + kPd + "><Items><Item Name=\"A\" " + kItem + ">";
    for (int i = 0; i < 200000; ++i) deepItems += "<b>";
    for (int i = 0; i < 200000; ++i) deepItems += "</b>";
    deepItems += "</Item></Items></ReceiptData>";
    EXPECT_EQ(XmlAttributesLoader::fromText(deepItems)->load()->items().size(), 1u);

    const std::string huge(8 << 20, '7');
    const std::string hugeXml[] = {
        receiptXml("<ekasa:ReceiptData " + kPd + "><ekasa:Items><ekasa:Item Name=\"" + huge + "\" " + kItem + "/></ekasa:Items></ekasa:ReceiptData>"),
        receiptXml("<ekasa:ReceiptData ReceiptType=\"VK\" Amount=\"" + huge + "\"/>"),
        receiptXml("<ekasa:ReceiptData ReceiptType=\"" + huge + "\"/>"),
    };
    for (const std::string& xml : hugeXml) {
        const auto [code, message] = failureOf([&] { XmlAttributesLoader::fromText(xml)->load(); });
        EXPECT_EQ(code, -507) << message.substr(0, 80);
    }
    // Long texts where the record takes any text load as they are.
    const auto stored = XmlAttributesLoader::fromText(
        receiptXml("<ekasa:ReceiptData ReceiptType=\"VK\" CreateDate=\"" + huge + "\"/>", "", "<ekasa:OKP>" + huge + "</ekasa:OKP>"))->load();
    EXPECT_EQ(stored->createDate().size(), huge.size());
    EXPECT_EQ(stored->okp(), "");

    std::string deepLocation;
    for (int i = 0; i < 200000; ++i) deepLocation += "<a>";
    deepLocation += "<LocationData><Gps AxisX=\"" + huge + "\"/></LocationData>";
    for (int i = 0; i < 200000; ++i) deepLocation += "</a>";
    EXPECT_EQ(failureOf([&] { XmlLocationLoader::fromText(deepLocation)->load(); }).first, 0);
}

// ---- hand-written stored locations ------------------------------------------------

std::string locationXml(const std::string& data, const std::string& header = "") {
    return "<soap-env:Envelope xmlns:soap-env=\"s\"><soap-env:Body><ekasa:RegisterLocationRequest xmlns:ekasa=\"e\">" +
           header + "<ekasa:LocationData><ekasa:Location>" + data +
           "</ekasa:Location></ekasa:LocationData></ekasa:RegisterLocationRequest></soap-env:Body></soap-env:Envelope>";
}

TEST_F(StoredRequest, StoredLocationRules) {
    using ekasatest::cp;
    auto load = [](const std::string& xml) { return XmlLocationLoader::fromText(xml)->load(); };

    auto both = load(locationXml("<ekasa:Gps AxisX=\"1\" AxisY=\"2\"/><ekasa:PhysicalAddress StreetName=\"Hlavná\" Municipality=\"Nitra\"/>"));
    const auto* address = dynamic_cast<const Address*>(both.get());
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->streetName(), "Hlavná");
    EXPECT_EQ(address->buildingNumber(), "");
    EXPECT_EQ(address->sendingCount(), 1);

    auto loose = load(locationXml("<ekasa:PhysicalAddress StreetName=\"A\" Municipality=\"B\" PropertyRegistrationNumber=\"12/3-A\" Country=\"SK\"/>",
                                  "<ekasa:Header SendingCount=\"3\"/>"));
    EXPECT_EQ(dynamic_cast<const Address&>(*loose).propertyRegistrationNumber(), "12/3-A");
    EXPECT_EQ(loose->sendingCount(), 3);

    auto gps = load(locationXml("<ekasa:Gps AxisX=\"48.5\"/>", "<Header SendingCount=\"3\"/>"));
    ASSERT_NE(dynamic_cast<const Gps*>(gps.get()), nullptr);
    EXPECT_DOUBLE_EQ(dynamic_cast<const Gps&>(*gps).AxisX, 48.5);
    EXPECT_DOUBLE_EQ(dynamic_cast<const Gps&>(*gps).AxisY, -1);
    EXPECT_EQ(gps->sendingCount(), 1);

    struct Row {
        const char* what;
        std::string xml;
        int code;
        std::string message;
    };
    const Row refused[] = {
        {"no StreetName", locationXml("<ekasa:PhysicalAddress Municipality=\"Nitra\"/>"), -507,
         cp("Hodnota StreetName nie je podla wsdl šablóny")},
        {"empty Other", locationXml("<ekasa:Other/>"), -507, ""},
        {"no LocationData", "<a><ReceiptData/></a>", -1122, "Xml node not found: LocationData"},
        {"nothing inside LocationData", locationXml(""), -1122, ""},
        {"not XML", "<LocationData>", -1118, ""},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        const auto [code, message] = failureOf([&] { load(row.xml); });
        EXPECT_EQ(code, row.code) << message;
        if (!row.message.empty()) {
            EXPECT_EQ(message, row.message);
        }
    }
    EXPECT_EQ(failureOf([&] { XmlLocationLoader::fromFile((dir / "none.xml").string()); }).first, -1118);
}

}  // namespace

// ---- texts XML cannot carry --------------------------------------------------------

namespace {

// What XML 1.0 cannot carry, as a setter receives it (UTF-8), and as a stored request
// can hold it (a character reference or the raw bytes).
const std::string kNotXml[] = {std::string(1, '\0'), "\x01", "\x0B", "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF",
                               "\xED\xA0\x80" /* a lone surrogate */};
const char* const kNotXmlStored[] = {"&#1;", "&#x1F;", "\x01", "\x1F", "&#xFFFE;", "\xEF\xBF\xBF", "&#xD800;"};

}  // namespace

TEST_F(StoredRequest, EveryTextSetterRefusesWhatXmlCannotCarry) {
    using ekasatest::cp;
    struct Row {
        const char* what;
        std::function<void(const std::string&)> set;
        int code;
        std::string message;
    };
    const Row rows[] = {
        {"item name", [](const std::string& t) { ReceiptItemBuilder().setName(t); }, -507, "Item name is not valid"},
        {"voucher number", [](const std::string& t) { ReceiptItemBuilder().setVoucherNumber(t); }, -507,
         "Voucher number is not valid"},
        {"reference receipt", [](const std::string& t) { ReceiptItemBuilder().setReferenceReceiptId(t); }, -507,
         "Reference Reciept Id is not valid"},
        {"invoice number", [](const std::string& t) { ReceiptDataBuilder().setInvoiceNumber(t); }, -507,
         "Invoice number is not valid"},
        {"customer id", [](const std::string& t) { ReceiptDataBuilder().setCustomerId(t); }, -507,
         "CustomerId is not valid"},
        {"IssueDate", [](const std::string& t) { ReceiptDataBuilder().setIssueDate(t); }, -507,
         cp("Hodnota IssueDate nie je podla wsdl šablóny")},
        {"CreateDate", [](const std::string& t) { ReceiptDataBuilder().setCreateDate(t); }, -507,
         cp("Hodnota CreateDate nie je podla wsdl šablóny")},
        {"street", [](const std::string& t) { Address().setStreetName(t); }, -507,
         cp("Hodnota StreetName nie je podla wsdl šablóny")},
        {"building number", [](const std::string& t) { Address().setBuildingNumber(t); }, -507,
         cp("Hodnota BuldingNumber nie je podla wsdl šablóny")},
        {"other location", [](const std::string& t) { Other{t}; }, -507,
         cp("Lokalizačný Text nezodpovedá xml šablóne")},
        {"corporate body", [](const std::string& t) { Identity().setCorporateBodyFullName(t); }, -507,
         cp("Hodnota CorporateBodyFullName nie je podla wsdl šablóny")},
        {"organisation unit", [](const std::string& t) { Identity().organizationUnit().setName(t); }, -507,
         cp("Hodnota OrganizationunitName nie je podla wsdl šablóny")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // TAB, LF and CR are characters XML carries.
        EXPECT_EQ(failureOf([&] { row.set("1\t2\r\n3"); }).first, 0);
        for (const std::string& bad : kNotXml) {
            SCOPED_TRACE(testing::PrintToString(bad));
            const auto [code, message] = failureOf([&] { row.set("1" + bad + "2"); });
            EXPECT_EQ(code, row.code);
            EXPECT_EQ(message, row.message);
        }
    }
}

TEST_F(StoredRequest, StoredTextsXmlCannotCarryAreRefused) {
    using ekasatest::cp;
    struct Row {
        const char* what;
        std::function<std::string(const std::string&)> xml;  // the stored request around the text
        std::function<void(const std::string&)> load;
        int code;
        std::string message;
    };
    auto receipt = [](const std::string& xml) { XmlAttributesLoader::fromText(xml)->load(); };
    auto location = [](const std::string& xml) { XmlLocationLoader::fromText(xml)->load(); };
    auto pdItem = [](const std::string& attributes) {
        return receiptXml("<ekasa:ReceiptData " + kPd + "><ekasa:Items><ekasa:Item " + attributes +
                          "/></ekasa:Items></ekasa:ReceiptData>");
    };
    const Row rows[] = {
        {"item name", [&](const std::string& t) { return pdItem("Name=\"A" + t + "\" " + kItem); }, receipt, -507,
         "Item name is not valid"},
        {"voucher number",
         [&](const std::string& t) {
             // after goods that the voucher does not exceed
             return pdItem("Name=\"G\" " + kItem + "/><ekasa:Item Name=\"A\" ItemType=\"VP\" VoucherNumber=\"V" + t +
                           "\" Quantity=\"1\" Price=\"-1\" VatRate=\"23.00\"");
         },
         receipt, -507, "Voucher number is not valid"},
        {"reference receipt",
         [&](const std::string& t) {
             return pdItem("Name=\"A\" ItemType=\"V\" ReferenceReceiptId=\"O-1" + t +
                           "\" Quantity=\"1\" Price=\"-1\" VatRate=\"23.00\"");
         },
         receipt, -507, "Reference Reciept Id is not valid"},
        {"invoice number",
         [](const std::string& t) {
             return receiptXml("<ekasa:ReceiptData ReceiptType=\"UF\" InvoiceNumber=\"F" + t + "\" Amount=\"1\"/>");
         },
         receipt, -507, "Invoice number is not valid"},
        {"CreateDate",
         [](const std::string& t) {
             return receiptXml("<ekasa:ReceiptData ReceiptType=\"VK\" Amount=\"1\" CreateDate=\"2025" + t + "\"/>");
         },
         receipt, -507, cp("Hodnota CreateDate nie je podla wsdl šablóny")},
        {"IssueDate",
         [](const std::string& t) {
             return receiptXml("<ekasa:ReceiptData ReceiptType=\"VK\" Amount=\"1\" IssueDate=\"2025" + t + "\"/>");
         },
         receipt, -507, cp("Hodnota IssueDate nie je podla wsdl šablóny")},
        {"street",
         [](const std::string& t) {
             return locationXml("<ekasa:PhysicalAddress StreetName=\"S" + t + "\" Municipality=\"Nitra\"/>");
         },
         location, -507, cp("Hodnota StreetName nie je podla wsdl šablóny")},
        {"other location", [](const std::string& t) { return locationXml("<ekasa:Other>Stánok" + t + "</ekasa:Other>"); },
         location, -507, cp("Lokalizačný Text nezodpovedá xml šablóne")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(failureOf([&] { row.load(row.xml("&#9;")); }).first, 0);
        for (const char* bad : kNotXmlStored) {
            SCOPED_TRACE(testing::PrintToString(std::string(bad)));
            const auto [code, message] = failureOf([&] { row.load(row.xml(bad)); });
            EXPECT_EQ(code, row.code);
            EXPECT_EQ(message, row.message);
        }
    }
}
