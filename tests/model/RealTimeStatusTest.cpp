// The real-time status the POS reads: byte-exact for the state without any device
// answer and for example status bytes, each flag from its bit, the memory fields,
// and the time text with its offset.
#include "model/answers/RealTimeStatus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using orvik::zk7300::bll::realTimeStatusJson;
using orvik::zk7300::bll::statusDateTime;
using orvik::zk7300::bll::statusField;

namespace {

const std::string kTime = "2026-12-13T05:30:00+01:00";

// The values are cast one by one, so zero bytes stay inside the string, where a plain literal
// would end at the first of them. The tail is the memory text that follows the status bytes.
std::string bytes(std::initializer_list<int> list, const std::string& tail = {}) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s + tail;
}

}  // namespace

// Byte 0 is '1', which reads as busy, and 0x1A has bit 3 set, so the printer is offline. Bytes 2
// to 4 are all zero, which reads as a time-out. A zero byte 5 still gives true for slipSelect and
// both paper sensors, because these three flags are true while their bits are clear.
TEST(RealTimeStatus, WithoutAnyDeviceStatus) {
    // The short status text of a printer that gave no status.
    const std::string none = bytes({'1', 0x1A, 0, 0, 0, 0}, "T:0;F:0;D:0;");
    // The whole text is compared, so the spacing, the order of the fields and odd keys such as
    // dateTime: and waitForRecowery are part of what the POS reads, and changing one of them
    // breaks this test.
    EXPECT_EQ(realTimeStatusJson(none, false, kTime),
              "{\"name\": \"realTimeStatus\", \"printerBusy\": true,\"dayOpen\":false,"
              "\"dateTime:\":\"2026-12-13T05:30:00+01:00\",\"readTimeout\":true,"
              "\"printerStatus\":{\"drawerPin\":0,\"online\":false,\"waitForRecowery\":false,\"paperFeed\":false},"
              "\"offlineStatus\":{\"coverOpen\":false,\"paperFeed\":false,\"paperEnd\":false,\"error\":false},"
              "\"errorStatus\":{\"recoverable\":false,\"autocutter\":false,\"unrecoverable\":false,"
              "\"autorecoverable\":false},"
              "\"sensorStatus\":{\"paperNearEnd\":false,\"paperError\":false},"
              "\"slipPrinterStatus\":{\"slipExists\":false,\"slipSelect\":true,\"waitforPaperInsert\":false,"
              "\"topSensorPaperPresent\":true,\"bofSensorPaperPresent\":true},"
              "\"NvGraphicsMemory\":{\"NvMemTotal\":0,\"NvMemFree\":0,\"DownloadMemFree\":0}}");
}

// Compared with 0x12, the value 0x36 adds bits 2 and 5, and 0x5A adds bits 3 and 6. So 0x36 in
// byte 2 gives coverOpen and paperEnd, while 0x5A in byte 3 gives autocutter and autorecoverable.
TEST(RealTimeStatus, ExampleStatusBytesByteForByte) {
    // Ready and online; cover open and paper end; autocutter and auto-recoverable
    // errors; paper near its end and a paper error; a slip printer with its paper.
    const std::string s = bytes({'0', 0x12, 0x36, 0x5A, 0x36, 0x12}, "T:512;F:256;D:128;");
    // dayOpen follows the second argument, true here and false in the test above, whatever the
    // status bytes say.
    EXPECT_EQ(realTimeStatusJson(s, true, kTime),
              "{\"name\": \"realTimeStatus\", \"printerBusy\": false,\"dayOpen\":true,"
              "\"dateTime:\":\"2026-12-13T05:30:00+01:00\",\"readTimeout\":false,"
              "\"printerStatus\":{\"drawerPin\":0,\"online\":true,\"waitForRecowery\":false,\"paperFeed\":false},"
              "\"offlineStatus\":{\"coverOpen\":true,\"paperFeed\":false,\"paperEnd\":true,\"error\":false},"
              "\"errorStatus\":{\"recoverable\":false,\"autocutter\":true,\"unrecoverable\":false,"
              "\"autorecoverable\":true},"
              "\"sensorStatus\":{\"paperNearEnd\":true,\"paperError\":true},"
              "\"slipPrinterStatus\":{\"slipExists\":true,\"slipSelect\":true,\"waitforPaperInsert\":false,"
              "\"topSensorPaperPresent\":true,\"bofSensorPaperPresent\":true},"
              "\"NvGraphicsMemory\":{\"NvMemTotal\":512,\"NvMemFree\":256,\"DownloadMemFree\":128}}");
}

TEST(RealTimeStatus, FlagsFromTheirBits) {
    struct Case {
        const char* what;
        std::string status;
        std::vector<std::string> parts;  // each must occur in the answer
    };
    // In the time-out row bit 3 of byte 1 is clear, yet online must be false: the time-out
    // outranks the bit. Bytes that are missing count as zeros, as the one-byte status shows. The
    // closing brace behind paperFeed ties that part to printerStatus, because offlineStatus has a
    // paperFeed too, with another field after it. 0x13 differs from 0x12 only in bit 0, and that
    // is enough for no slip printer.
    const Case cases[] = {
        {"online: bit 3 of byte 1 clear", bytes({'0', 0x12, 0x12, 0x12, 0x12, 0}),
         {"\"readTimeout\":false", "\"online\":true"}},
        {"offline: bit 3 of byte 1 set", bytes({'0', 0x1A, 0x12, 0x12, 0x12, 0}),
         {"\"readTimeout\":false", "\"online\":false"}},
        {"bytes 2 to 4 zero: a read time-out, never online", bytes({'0', 0x12, 0, 0, 0, 0x12}),
         {"\"readTimeout\":true", "\"online\":false", "\"slipExists\":true"}},
        {"every bit of byte 1", bytes({'0', 0x7E, 0x12, 0, 0, 0}),
         {"\"drawerPin\":1", "\"online\":false", "\"waitForRecowery\":true", "\"paperFeed\":true},"}},
        {"byte 2: feed and error", bytes({'0', 0x12, 0x5A, 0, 0, 0}),
         {"\"offlineStatus\":{\"coverOpen\":false,\"paperFeed\":true,\"paperEnd\":false,\"error\":true}"}},
        {"byte 3: recoverable and unrecoverable", bytes({'0', 0x12, 0, 0x36, 0, 0}),
         {"\"errorStatus\":{\"recoverable\":true,\"autocutter\":false,\"unrecoverable\":true,"
          "\"autorecoverable\":false}"}},
        {"byte 4: either bit of a pair", bytes({'0', 0x12, 0, 0, 0x5A, 0}),
         {"\"sensorStatus\":{\"paperNearEnd\":true,\"paperError\":true}"}},
        {"byte 5: slip printer without paper", bytes({'0', 0x12, 0x12, 0, 0, 0x7E}),
         {"\"slipExists\":true,\"slipSelect\":false,\"waitforPaperInsert\":true,\"topSensorPaperPresent\":false,"
          "\"bofSensorPaperPresent\":false"}},
        {"byte 5 outside the pattern: no slip printer", bytes({'0', 0x12, 0x12, 0, 0, 0x13}),
         {"\"slipExists\":false"}},
        {"a CHDU's one state byte: not busy, nothing else arrived", "0",
         {"\"printerBusy\": false", "\"readTimeout\":true", "\"online\":false", "\"slipSelect\":true",
          "\"NvMemTotal\":0,\"NvMemFree\":0,\"DownloadMemFree\":0"}},
        {"an empty status: busy", "", {"\"printerBusy\": true", "\"readTimeout\":true"}},
        {"the last field of a name counts; the last one may lack its ';'",
         bytes({'0', 0x12, 0x12, 0, 0, 0}, "T:1;T:2048;F:-5;D:77"),
         {"\"NvMemTotal\":2048,\"NvMemFree\":-5,\"DownloadMemFree\":77}"}},
        {"memory fields that are no number cannot break the document",
         bytes({'0', 0x12, 0x12, 0, 0, 0}, "T:1,\"x\":true;F:;D:99999999999999999999;"),
         {"\"NvMemTotal\":0,\"NvMemFree\":0,\"DownloadMemFree\":0}}"}},
    };
    for (const Case& c : cases) {
        const std::string json = realTimeStatusJson(c.status, false, kTime);
        // Only the listed parts are looked for, so a row says nothing about the rest of its
        // answer; a failure prints the row's name and the whole text.
        for (const std::string& part : c.parts) EXPECT_NE(json.find(part), std::string::npos) << c.what << "\n" << json;
    }
}

// statusField returns raw text, not a number. A name that is absent gives "0", but a name with
// nothing behind it gives an empty string, which realTimeStatusJson then has to turn into 0.
TEST(RealTimeStatus, FieldsOfTheStatusText) {
    EXPECT_EQ(statusField("T:0;F:12;D:3;", "F:"), "12");
    EXPECT_EQ(statusField("T:0;F:12;D:3", "D:"), "3");
    EXPECT_EQ(statusField("T:0;", "F:"), "0");
    EXPECT_EQ(statusField("T:;", "T:"), "");
}

TEST(RealTimeStatus, TimeWithItsOffsetToTheSecond) {
    using namespace std::chrono;
    // 2026-12-13 04:30:00.123 UTC
    const Clock::SystemTime t = Clock::SystemTime{seconds{1797136200}} + milliseconds{123};
    // The offset is added to the UTC time and also written behind it, so 04:30 with one hour
    // becomes 05:30:00+01:00. The 123 milliseconds are cut off.
    EXPECT_EQ(statusDateTime(t, hours{1}), "2026-12-13T05:30:00+01:00");
    EXPECT_EQ(statusDateTime(t, hours{2}), "2026-12-13T06:30:00+02:00");
    // A zero offset is written as Z, not as +00:00.
    EXPECT_EQ(statusDateTime(t, seconds{0}), "2026-12-13T04:30:00Z");
    // The minus covers hours and minutes together: 04:30 less 5:30 is 23:00 of the day before, so
    // the date has to move as well.
    EXPECT_EQ(statusDateTime(t, -(hours{5} + minutes{30})), "2026-12-12T23:00:00-05:30");
}
