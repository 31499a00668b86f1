// The report documents as the service receives them, and the refusal to sign.
#include "model/RdmClient.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

using namespace orvik::zk7300::bll;

namespace {

// Turns calendar values into those of std::tm, which counts years from 1900 and months from 0: 4
// March 2027 becomes 127, 2, 4. The time fields stay zero, hence the T00:00:00 in the texts.
std::tm date(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

}  // namespace

TEST(RdmClient, StatusMembersInNameOrderWithOldDatesAsNull) {
    DeviceStatus s;
    s.freeCapacity = 7;
    // The largest unsigned 32-bit value, which would come out as -1 if it were written as a signed
    // number.
    s.offlineReceiptsAmount = 4294967295u;
    // The last day that is still written as null; 1 January 2021, set further down, is the first
    // one written as a date.
    s.lastReceiptDate = date(2020, 12, 31);
    s.lastReceiptId = "R1";
    s.lastErrorReceiptId = "E/1";
    EXPECT_EQ(Json::toString(deviceStatusObject(s)),
              "{\"certExpiration\":null,\"freeCapacity\":7,\"lastErrorReceiptId\":\"E\\/1\",\"lastReceiptDate\":null,"
              "\"lastReceiptId\":\"R1\",\"offlineReceiptsAmount\":4294967295}");
    s.certExpiration = date(2027, 3, 4);
    s.lastReceiptDate = date(2021, 1, 1);
    const std::string text = Json::toString(deviceStatusObject(s));
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // beginning of the text.
    EXPECT_EQ(text.rfind("{\"certExpiration\":\"2027-03-04T00:00:00\"", 0), 0u) << text;
    EXPECT_NE(text.find("\"lastReceiptDate\":\"2021-01-01T00:00:00\""), std::string::npos) << text;
}

TEST(RdmClient, EnvelopeCarriesTheSignatureOfTheDataTextAndNeverGoesUnsigned) {
    std::string signedText;
    RdmClient client("https://127.0.0.1:9", "a0ff", [&](const std::string& text) {
        signedText = text;
        return std::string("\x01\x02\x03", 3);
    });
    Json::Object data;
    // Added in the wrong order on purpose: the signer must get the sorted text, the same one the
    // envelope carries as data.
    data.add("b", "2").add("a", "1");
    EXPECT_EQ(Json::toString(client.makeEnvelope(data)),
              "{\"data\":{\"a\":\"1\",\"b\":\"2\"},\"serialNumber\":\"a0ff\",\"signature\":\"AQID\"}");
    EXPECT_EQ(signedText, "{\"a\":\"1\",\"b\":\"2\"}");

    // An empty signature counts as a refusal to sign.
    RdmClient refusing("https://127.0.0.1:9", "a0ff", [](const std::string&) { return std::string(); });
    EXPECT_THROW(refusing.makeEnvelope(data), RdmError);
    EXPECT_THROW(refusing.postDeviceStatus(DeviceStatus{}), RdmError) << "refused before anything is posted";
    // A null signer makes an empty std::function, and calling that throws the standard exception
    // instead of RdmError.
    RdmClient noSigner("https://127.0.0.1:9", "a0ff", nullptr);
    EXPECT_THROW(noSigner.makeEnvelope(data), std::bad_function_call);
}

TEST(RdmClient, OperatingSystemTextComesFromTheSystem) {
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    const std::string text = operatingSystemText();
    EXPECT_NE(text.find(std::string(u.sysname) + " " + u.release), std::string::npos) << text;
}
