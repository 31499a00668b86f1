// The bill result and the device status byte for byte: the default record, the VAT
// base rule, deposits and withdrawals, invoice payments, the GPS type, the serial
// number groups, null members, and device texts that must not break the document.
#include "foundation/FmException.h"
#include "model/answers/JsonAnswers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <stdexcept>

using namespace orvik::zk7300;
using bll::billResultJson;
using bll::DeviceStatusValues;
using bll::deviceStatusJson;

namespace {

const bll::VatRateSlots kRates{20, 10, 0, 5, 0, 0, 0};

be::FullInfo defaults() {
    be::FullInfo info = be::DefaultFullInfo(0);
    info.date = "03.02.2026";
    info.time = "09:05";
    return info;
}

std::string vats(const std::vector<std::string>& amounts) {
    // amounts: seven "amount/tax/base" triples
    std::string out = "[";
    for (size_t i = 0; i < 7; ++i) {
        std::string a = amounts.empty() ? "0.00/0.00/0.00" : amounts[i];
        auto s1 = a.find('/'), s2 = a.rfind('/');
        if (i) out += ",";
        out += "{\"amount\":\"" + a.substr(0, s1) + "\",\"tax\":\"" + a.substr(s1 + 1, s2 - s1 - 1) +
               "\",\"vatBase\":\"" + a.substr(s2 + 1) + "\",\"vatRate\":" + std::to_string(kRates[i]) + "}";
    }
    return out + "]";
}

}  // namespace

TEST(BillResultJson, WritesTheDeviceInformationByteForByte) {
    struct Case {
        const char* name;
        std::function<void(be::FullInfo&)> change;
        std::string qrId;
        std::string expected;
    };
    const std::string zeroVats = vats({});
    const std::vector<Case> cases = {
        {"the default record", [](be::FullInfo&) {}, "",
         "{\"VO\":\"0.00\",\"billAmount\":\"0.00\",\"billMonthNumber\":0,\"billNumber\":0,\"billType\":\"NONE\","
         "\"date\":\"2026-02-03\",\"errCode\":1,\"invoiceAmount\":\"0.00\",\"okp\":\"NONE\",\"qrId\":\"\","
         "\"round\":\"0.00\",\"time\":\"09:05\",\"uid\":\"NONE\",\"vats\":" +
             zeroVats + "}"},
        {"a receipt: the base is gross less VAT only where the rate is not 0",
         [](be::FullInfo& i) {
             i.billNumber = "26020300042";
             i.billMonthNumber = "00017";
             i.uid = "O-1234";
             i.okp = "a/b\"c";
             i.billType = "PD";
             i.amount = {12, 0, 12, 0, 0, 0, 0};
             i.tax = {2, 0, 2, 0, 0, 0, 0};
             i.vo = 0.15;
             i.round = -0.02;
             i.errCode = -1015;
         },
         "QR-7",
         "{\"VO\":\"0.15\",\"billAmount\":\"24.00\",\"billMonthNumber\":17,\"billNumber\":26020300042,"
         "\"billType\":\"PD\",\"date\":\"2026-02-03\",\"errCode\":-1015,\"invoiceAmount\":\"0.00\","
         "\"okp\":\"a\\/b\\\"c\",\"qrId\":\"QR-7\",\"round\":\"-0.02\",\"time\":\"09:05\",\"uid\":\"O-1234\",\"vats\":" +
             vats({"12.00/2.00/10.00", "0.00/0.00/0.00", "12.00/2.00/0.00", "0.00/0.00/0.00", "0.00/0.00/0.00",
                   "0.00/0.00/0.00", "0.00/0.00/0.00"}) +
             "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        be::FullInfo info = defaults();
        c.change(info);
        std::string json = billResultJson(info, kRates, c.qrId);
        EXPECT_EQ(json, c.expected);
    }
}

// A registered receipt whose exchange waits in the outbox: the POS reads the same
// document with one more member, in its name order; a stored one has no such member.
TEST(BillResultJson, ChduStoreStillPendingIsOneMoreMember) {
    be::FullInfo info = defaults();
    info.uid = "O-7";
    EXPECT_EQ(billResultJson(info, kRates, "").find("chduStored"), std::string::npos);
    info.chduStored = false;
    const std::string json = billResultJson(info, kRates, "");
    EXPECT_NE(json.find("\"billType\":\"NONE\",\"chduStored\":false,\"date\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"errCode\":1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"uid\":\"O-7\""), std::string::npos) << json;
}

TEST(BillResultJson, AmountRulesByReceiptKind) {
    struct Case {
        const char* name;
        std::function<void(be::FullInfo&)> change;
        std::vector<std::string> members;
    };
    const std::vector<Case> cases = {
        {"a withdrawal reports its amount whatever the slots hold",
         [](be::FullInfo& i) {
             i.billType = "VY";
             i.cashMovementAmount = 50;
             i.amount[0] = 3;
         },
         {"\"billAmount\":\"50.00\""}},
        {"an invoice payment: with its rounding, no bill amount",
         [](be::FullInfo& i) {
             i.invoiceAmount = 30;
             i.round = 0.02;
             i.amount[0] = 30;
         },
         {"\"billAmount\":\"0.00\"", "\"invoiceAmount\":\"30.02\""}},
        {"GPS wins over the receipt type",
         [](be::FullInfo& i) {
             i.uid = "GPS";
             i.billType = "UF";
         },
         {"\"billType\":\"GPS\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        be::FullInfo info = defaults();
        c.change(info);
        std::string json = billResultJson(info, kRates, "");
        for (const auto& member : c.members) EXPECT_NE(json.find(member), std::string::npos) << json;
    }
}

// A receipt registered and stored but not printed says so in one member; a printed
// one's document has no such member.
TEST(BillResultJson, AnUnprintedReceiptCarriesPrintedFalse) {
    be::FullInfo info = defaults();
    info.okp = "OKP-1";
    const std::string unprinted = billResultJson(info, kRates, "", false);
    EXPECT_NE(unprinted.find("\"okp\":\"OKP-1\",\"printed\":false,\"qrId\":"), std::string::npos) << unprinted;
    EXPECT_EQ(billResultJson(info, kRates, "").find("printed"), std::string::npos);
}

TEST(BillResultJson, RefusesNumbersAndDatesItCannotRead) {
    be::FullInfo info = defaults();
    info.billMonthNumber = "12x";
    try {
        billResultJson(info, kRates, "");
        ADD_FAILURE() << "a month number with a letter passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -999);
    }
    info = defaults();
    info.date = "03.0";
    EXPECT_THROW(billResultJson(info, kRates, ""), FmException);
    info.date = "03.02.";
    EXPECT_NE(billResultJson(info, kRates, "").find("\"date\":\"-02-03\""), std::string::npos) << "shortened";
    info = defaults();
    info.billNumber = "12ab";
    EXPECT_NE(billResultJson(info, kRates, "").find("\"billNumber\":12,"), std::string::npos) << "leading digits";
}

TEST(BillResultJson, AmountsKeepTheDecimalPointUnderAnyLocale) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = before ? before : "C";
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "sk_SK.UTF-8");
    EXPECT_EQ(bll::formatDouble(1234.5, "%0.2f"), "1234.50");
    EXPECT_EQ(bll::formatDouble(-0.004, "%0.2f"), "-0.00");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) GTEST_LOG_(INFO) << "no comma locale installed; checked under the C locale only";
}

TEST(DeviceStatusJson, WritesTheChduRecordInItsFixedOrder) {
    DeviceStatusValues v;
    v.chdu.state = '0';
    v.chdu.serialNumber = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    v.chdu.capacity = 1048576;
    v.chdu.freeCapacity = 524288;
    v.chdu.chduVersion = "010203";
    v.chdu.model = "CHDU7300";
    v.chdu.lastReceipt = "240131000123";
    v.chdu.processorVersion = "uP-1.0";
    v.chdu.lastProcessDate.tm_year = 124;
    v.chdu.lastProcessDate.tm_mon = 0;
    v.chdu.lastProcessDate.tm_mday = 31;
    v.chdu.offlineCount = 3;
    v.chdu.lastErrorReceipt = std::string(22, '\0');
    v.cashCode = "88812345678900001";
    v.certificateDate = "2027-01-31";
    v.testMode = true;
    v.rates = kRates;
    const std::string vat =
        "\"vat\":[{\"vatId\":1,\"vatRate\":20},{\"vatId\":2,\"vatRate\":10},{\"vatId\":3,\"vatRate\":0},"
        "{\"vatId\":4,\"vatRate\":5},{\"vatId\":5,\"vatRate\":0},{\"vatId\":6,\"vatRate\":0},{\"vatId\":7,\"vatRate\":0}]";
    EXPECT_EQ(deviceStatusJson(v),
              "{\"name\":\"CHDU7300\",\"printerReady\":true,\"serialNumber\":\"01020304-05060708-090A0B0C-0D0E0F10\","
              "\"spaceTotal\":1048576,\"spaceFree\":524288,\"version\":\"010203\",\"type\":\"CHDU7300\","
              "\"ppekkVersion\":\"3.3.0\",\"lastReceipt\":\"240131000123\",\"lastProcDate\":\"2024-01-31\","
              "\"certifValid\":\"2027-01-31\",\"errorReceipt\":null,\"offlineCount\":3,\"procType\":\"uP-1.0\","
              "\"cashCode\":\"88812345678900001\",\"testMode\":true," +
                  vat + "}");

    // Without a printer: the empty record, no certificate, no failed receipt.
    DeviceStatusValues none;
    none.rates = kRates;
    EXPECT_EQ(deviceStatusJson(none),
              "{\"name\":\"CHDU7300\",\"printerReady\":false,\"serialNumber\":\"\",\"spaceTotal\":0,\"spaceFree\":0,"
              "\"version\":\"\",\"type\":\"\",\"ppekkVersion\":\"3.3.0\",\"lastReceipt\":\"\","
              "\"lastProcDate\":\"1900-01-00\",\"certifValid\":null,\"errorReceipt\":null,\"offlineCount\":0,"
              "\"procType\":\"\",\"cashCode\":\"\",\"testMode\":false," +
                  vat + "}");

    // Exchanges of registered receipts that wait for the CHDU, or were set aside, are
    // told after the offline count (only then: the document stays as it was otherwise).
    v.outboxWaiting = 2;
    v.outboxSetAside = 1;
    EXPECT_NE(deviceStatusJson(v).find("\"offlineCount\":3,\"outboxWaiting\":2,\"outboxSetAside\":1,\"procType\""),
              std::string::npos)
        << deviceStatusJson(v);
    v.outboxWaiting = 0;
    EXPECT_NE(deviceStatusJson(v).find("\"offlineCount\":3,\"outboxSetAside\":1,\"procType\""), std::string::npos)
        << deviceStatusJson(v);
}

TEST(DeviceStatusJson, DeviceTextsCannotBreakTheDocument) {
    DeviceStatusValues v;
    v.chdu.model = "CH\"DU";
    v.chdu.lastErrorReceipt = std::string("O-77\0\0\0", 7);
    std::string json = deviceStatusJson(v);
    EXPECT_NE(json.find("\"type\":\"CH\\\"DU\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"errorReceipt\":\"O-77\""), std::string::npos) << "the NUL padding is not the receipt";
    EXPECT_EQ(json.find('\0'), std::string::npos);
}

TEST(DeviceStatusJson, SerialNumberGroupsOfFourBytes) {
    EXPECT_EQ(bll::chduSerialText(""), "");
    EXPECT_EQ(bll::chduSerialText("\xab"), "AB");
    EXPECT_EQ(bll::chduSerialText(std::string("\x00\x01\x02\x03\xff", 5)), "00010203-FF");
}
