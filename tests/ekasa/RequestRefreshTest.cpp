// A stored request set anew before it is sent again: which attributes each refusal
// code renews, that an attribute the request lacks stays absent, and that the next
// receipt number is asked only for the number refusals.
#include "ekasa/Envelope.h"
#include "ekasa/RequestRefresh.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace EKasa;

namespace {

constexpr const char* kOld = "2026-01-05T10:00:00+01:00";
constexpr const char* kNow = "2026-12-14T12:30:00+01:00";

// All dates start as kOld, so any that was renewed stands out. RequestDate is optional, to test
// that a refresh does not add it.
std::string storedRequest(bool withRequestDate) {
    std::string data = std::string("<ekasa:ReceiptData ReceiptNumber=\"41\" CreateDate=\"") + kOld + "\" IssueDate=\"" + kOld + "\"" +
                       (withRequestDate ? std::string(" RequestDate=\"") + kOld + "\"" : std::string()) + "/>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<ekasa:RegisterReceiptRequest xmlns:ekasa=\"http://financnasprava.sk/ekasa/schema/v2\">"
           "<ekasa:Header SendingCount=\"1\"/>" +
           data + "</ekasa:RegisterReceiptRequest></soap:Body></soap:Envelope>";
}

// Reads the parsed tree after the refresh, so the tests see what the envelope itself now holds.
std::map<std::string, std::string> dataAttributes(const Envelope& e) {
    std::map<std::string, std::string> out;
    for (auto a : e.body()->dataNode.attributes()) out[a.name()] = a.value();
    return out;
}

// Each flag says whether the refusal code must renew that attribute; a false flag demands the old
// value.
struct Case {
    int16_t code;
    bool create, issue, request, number;
};

// The codes that ask for a new number, -107, -105 and -104, also renew CreateDate but leave
// IssueDate alone. For -101, -111 and 0 nothing may change.
const Case cases[] = {
    {-132, true, true, true, false},   {-2, true, true, true, false},     {-110, true, false, false, false},
    {-109, true, false, false, false}, {-108, true, false, false, false}, {-107, true, false, false, true},
    {-105, true, false, false, true},  {-104, true, false, false, true},  {-106, false, true, false, false},
    {-103, false, true, false, false}, {-101, false, false, false, false}, {-111, false, false, false, false},
    {0, false, false, false, false},
};

}  // namespace

TEST(RequestRefresh, EachCodeRenewsItsAttributes) {
    for (const Case& c : cases) {
        for (bool withRequestDate : {true, false}) {
            SCOPED_TRACE("code " + std::to_string(c.code) + (withRequestDate ? " with" : " without") + " RequestDate");
            // The refresh changes the envelope in place, so each pass parses a new one.
            Envelope e(storedRequest(withRequestDate).c_str());
            int asked = 0;
            // Counting the calls shows that no number is drawn needlessly, which the attribute
            // alone could not reveal.
            refreshStoredRequest(e, c.code, kNow, [&] {
                ++asked;
                return 42u;
            });
            auto a = dataAttributes(e);
            EXPECT_EQ(a.at("CreateDate"), c.create ? kNow : kOld);
            EXPECT_EQ(a.at("IssueDate"), c.issue ? kNow : kOld);
            // at() throws on a missing key, so the absent case is checked through count().
            if (withRequestDate)
                EXPECT_EQ(a.at("RequestDate"), c.request ? kNow : kOld);
            else
                EXPECT_EQ(a.count("RequestDate"), 0u) << "an absent attribute stays absent";
            EXPECT_EQ(a.at("ReceiptNumber"), c.number ? "42" : "41");
            EXPECT_EQ(asked, c.number ? 1 : 0);
        }
    }
}

// Code -105 renews both the number and CreateDate, so the number must be fetched before any date
// is written. In the opposite order a failure would leave the stored request half renewed.
TEST(RequestRefresh, AFailingNumberSourcePassesThroughAndLeavesTheDatesAlone) {
    Envelope e(storedRequest(true).c_str());
    // The lambda only throws, so its return type must be spelled out; it would otherwise be
    // deduced as void and not fit a source of numbers.
    EXPECT_THROW(refreshStoredRequest(e, -105, kNow, []() -> uint32_t { throw FmException(-1006, "no CHDU"); }),
                 FmException);
    EXPECT_EQ(dataAttributes(e).at("CreateDate"), kOld);
}
