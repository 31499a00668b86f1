// Receipts taken up again from the eKasa exchange stored with them in the CHDU.
#include "devices/StoredRequest.h"
#include "devices/support/StoredXml.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300::dal;
using namespace chdutest;

namespace {

StoredReceipt extract(const std::string& stored) {
    static const EKasa::TaxSettings tax;
    return extractReceipt(stored, "250101000017", tax, ClockLocator::get());
}

}  // namespace

TEST(ExtractReceipt, RequestsAndAnswers) {
    const std::string r1 = requestXml(1), r2 = requestXml(2), a1 = answerXml("O-1"), a2 = answerXml("O-2");
    struct { std::string name, stored, request, answer; int sendingCount; } cases[] = {
        {"one request, one answer", r1 + a1, r1, a1, 1},
        {"three attempts, one answer", r1 + r2 + requestXml(3) + a1, r1, a1, 3},
        {"requests only", r1 + r2, r1, "", 2},
        {"two answers: the later one", r1 + a1 + a2, r1, a2, 1},
        {"text before the first document", "\x01\x02junk" + r1 + a1, r1, a1, 1},
    };
    for (auto& c : cases) {
        StoredReceipt b = extract(c.stored);
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_EQ(b.requestXml, c.request) << c.name;
        EXPECT_EQ(b.answerXml, c.answer) << c.name;
        EXPECT_EQ(b.answerRead, !c.answer.empty()) << c.name;
        EXPECT_EQ(b.sendingCount, c.sendingCount) << c.name;
        ASSERT_TRUE(b.receiptData) << c.name;
        EXPECT_EQ(b.receiptData->receiptNumber(), 17u);
        EXPECT_EQ(b.okp, "OKP-17");
        EXPECT_EQ(b.receiptNumberText, "250101000017");
    }
}

TEST(ExtractReceipt, UnusableRecordsGiveTheEmptyResult) {
    const std::string r = requestXml();
    const std::string cases[] = {
        "",
        "no xml here",
        answerXml(),                                  // no request
        r.substr(0, r.size() - 30) + answerXml(),     // request cut off
        requestXml(1, "XX") + answerXml(),            // receipt data the model refuses
        "<?xml version=\"1.0\"?><a Id=\"id-TheBodyId\"/>",  // neither a receipt nor a location
    };
    for (auto& stored : cases) {
        StoredReceipt b = extract(stored);
        EXPECT_TRUE(b.empty()) << stored.substr(0, 40);
        EXPECT_FALSE(b.receiptData);
    }
}

TEST(ExtractReceipt, CutAnswerLeavesItUnreadAndLocations) {
    std::string a = answerXml();
    StoredReceipt b = extract(requestXml() + a.substr(0, a.size() - 20));
    ASSERT_FALSE(b.empty());
    EXPECT_FALSE(b.answerRead);
    EXPECT_TRUE(b.receiptData);

    StoredReceipt l = extract(locationXml() + locationXml());
    ASSERT_FALSE(l.empty());
    EXPECT_TRUE(l.location);
    EXPECT_FALSE(l.receiptData);
    EXPECT_EQ(l.sendingCount, 3);
}

TEST(ExtractReceipt, ParserErrorText) {
    XmlParserException empty("");
    EXPECT_EQ(empty.code(), -1118);
    EXPECT_STREQ(empty.what(), "Xml parsing failed: ");
    EXPECT_STREQ(XmlParserException("bad").what(), "Xml parsing failed: bad");
    EXPECT_FALSE(empty.isDeviceError());
}
