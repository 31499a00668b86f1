// Receipts taken up again from the eKasa exchange stored with them in the CHDU.
#include "devices/StoredRequest.h"
#include "devices/support/StoredXml.h"

#include "config/Configuration.h"
#include "ekasa/Envelope.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orvik::zk7300;
using namespace orvik::zk7300::dal;
using namespace chdutest;

namespace {

struct ExtractReceipt : ::testing::Test {
    void SetUp() override {
        // The configuration is shared by the whole process. It is reset before each test, so that
        // nothing set earlier shows through, and again afterwards, so that these rates do not
        // reach other tests.
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 0, 0, 0}; });
    }
    void TearDown() override { ConfigLocator::reset(); }

    static be::Bill extract(const std::string& stored) { return extractReceipt(stored, "250101000017"); }
};

// The Id of the answer's ReceiptData element; empty for an answer that was not read.
std::string answerId(const be::Bill& b) {
    // The caller must have checked that there is a response. An answer left unread has no
    // XmlResponse body, so the cast gives null and the id is empty.
    auto* body = dynamic_cast<EKasa::XmlResponse*>(b.response->body());
    return body ? body->dataNode.attribute("Id").value() : "";
}

}  // namespace

TEST_F(ExtractReceipt, RequestsAndAnswers) {
    const std::string r1 = requestXml(1), r2 = requestXml(2), a1 = answerXml("O-1"), a2 = answerXml("O-2");
    // The request's own SendingCount tells which request document was taken.
    struct { std::string name, stored, answerId; int sendingCount; } cases[] = {
        {"one request, one answer", r1 + a1, "O-1", 1},
        {"three attempts, one answer", r1 + r2 + requestXml(3) + a1, "O-1", 3},
        {"requests only", r1 + r2, "", 2},
        {"two answers: the later one", r1 + a1 + a2, "O-2", 1},
        {"text before the first document", "\x01\x02junk" + r1 + a1, "O-1", 1},
    };
    // A filled receiptNumberText marks a record that could be used, and the ASSERT checks come
    // before each pointer is followed. A record with requests but no answer is still usable: its
    // request and receipt data are there and only the response is null.
    for (auto& c : cases) {
        be::Bill b = extract(c.stored);
        ASSERT_FALSE(b.receiptNumberText().empty()) << c.name;
        ASSERT_TRUE(b.request) << c.name;
        EXPECT_EQ(b.request->responseKind(), EKasa::Envelope::ReceiptResponse) << c.name;
        ASSERT_EQ(static_cast<bool>(b.response), !c.answerId.empty()) << c.name;
        if (b.response) {
            EXPECT_EQ(b.response->responseKind(), EKasa::Envelope::ReceiptResponse) << c.name;
            EXPECT_EQ(answerId(b), c.answerId) << c.name;
        }
        EXPECT_EQ(b.sendingCount(), c.sendingCount) << c.name;
        ASSERT_TRUE(b.receiptData) << c.name;
        EXPECT_EQ(b.receiptData->receiptNumber(), 17u);
        EXPECT_EQ(b.receiptData->okp(), chdutest::kOkp);
        EXPECT_EQ(b.okp(), chdutest::kOkp) << "read from the request envelope";
        EXPECT_EQ(b.receiptNumberText(), "250101000017");
        EXPECT_FALSE(b.isLocation());
    }
}

TEST_F(ExtractReceipt, UnusableRecordsGiveTheEmptyBill) {
    const std::string r = requestXml();
    // Everything depends on the request: without a whole, acceptable one, even a complete answer
    // behind it does not rescue the record. The bill must then be empty throughout, with no
    // half-filled request or response left in it.
    const std::string cases[] = {
        "",
        "no xml here",
        answerXml(),                                  // no request
        r.substr(0, r.size() - 30) + answerXml(),     // request cut off
        requestXml(1, "XX") + answerXml(),            // receipt data the model refuses
        "<?xml version=\"1.0\"?><a Id=\"id-TheBodyId\"/>",  // neither a receipt nor a location
    };
    for (auto& stored : cases) {
        be::Bill b = extract(stored);
        EXPECT_TRUE(b.receiptNumberText().empty()) << stored.substr(0, 40);
        EXPECT_FALSE(b.receiptData);
        EXPECT_FALSE(b.request);
        EXPECT_FALSE(b.response);
    }
}

TEST_F(ExtractReceipt, CutAnswerLeavesItUnreadAndLocations) {
    std::string a = answerXml();
    // Here the answer is cut instead of the request, and the bill stays usable. The response
    // object exists and knows its kind, but it holds no data, so answerId gives an empty string.
    be::Bill b = extract(requestXml() + a.substr(0, a.size() - 20));
    ASSERT_FALSE(b.receiptNumberText().empty());
    ASSERT_TRUE(b.response) << "an answer envelope of the request's kind";
    EXPECT_EQ(b.response->responseKind(), EKasa::Envelope::ReceiptResponse);
    EXPECT_EQ(answerId(b), "") << "left unread";
    EXPECT_TRUE(b.receiptData);

    // Each locationXml document carries SendingCount 2. Two of them in one record give 3, one more
    // for the second document, and no receipt data beside the location.
    be::Bill l = extract(locationXml() + locationXml());
    ASSERT_FALSE(l.receiptNumberText().empty());
    EXPECT_TRUE(l.isLocation());
    ASSERT_TRUE(l.location);
    EXPECT_EQ(l.request->responseKind(), EKasa::Envelope::LocationResponse);
    EXPECT_FALSE(l.receiptData);
    EXPECT_EQ(l.sendingCount(), 3);

    // A damaged count at its largest value does not wrap round with further attempts.
    std::string big = locationXml();
    // The 16 characters replaced are exactly SendingCount="2". Should locationXml stop containing
    // them, find gives npos and replace throws, so the test cannot pass on an unchanged document.
    big.replace(big.find("SendingCount=\"2\""), 16, "SendingCount=\"2147483647\"");
    // Three documents mean two further attempts on top of 2147483647, the largest int32_t.
    // Counting on would overflow, so the count has to stay there.
    be::Bill m = extract(big + big + big);
    ASSERT_TRUE(m.location);
    EXPECT_EQ(m.sendingCount(), std::numeric_limits<int32_t>::max());
}

TEST(XmlParserError, Text) {
    EKasa::XmlParserException empty("");
    // An empty detail still gives the full prefix with its trailing space. The exception has its
    // own code and does not count as a device error.
    EXPECT_EQ(empty.code(), -1118);
    EXPECT_STREQ(empty.what(), "Xml parsing failed: ");
    EXPECT_STREQ(EKasa::XmlParserException("bad").what(), "Xml parsing failed: bad");
    EXPECT_FALSE(empty.isDeviceError());
}
