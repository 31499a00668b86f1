// A POS session of query commands after a receipt: the device status, the real-time
// status, the report of the receipt just sent, the day's sales summary and the bill
// result, each answered ACK, a 16-bit length and the JSON text.
#include "E2eFixture.h"
#include "PosSession.h"

#include <regex>

namespace e2e {

TEST_F(EndToEnd, APosAsksForStatusReportsAndTheBillResultAfterAReceipt) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    ASSERT_TRUE(pos.send("\x1B" "b^t\r\n"
                         "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                         "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                         "\x1B" "k 6.20\r\n"
                         "\x1B" "P1 6.20\r\n"
                         "\x1B" "e"));
    // The receipt's number, once the bill result for the POS carries it.
    std::smatch number;
    auto end = std::chrono::steady_clock::now() + 120s;
    std::string info;
    for (;;) {
        info = readText(data / "info.json");
        static const std::regex billNumber("\"billNumber\":([0-9]{11}),");
        if (info.find("\"errCode\":1,") != std::string::npos && std::regex_search(info, number, billNumber)) break;
        ASSERT_LT(std::chrono::steady_clock::now(), end) << info << programLog();
        std::this_thread::sleep_for(50ms);
    }
    const std::string receipt = number[1];
    pos.drain(500ms);

    ASSERT_TRUE(pos.send("\x1B!s\x1B" "e"));
    const std::string status = framedData(pos.framedAnswer(60s), "ESC ! s");
    EXPECT_EQ(status.rfind("{\"name\":\"CHDU7300\",\"printerReady\":true,", 0), 0u) << status;

    ASSERT_TRUE(pos.send("\x1B!p\x1B" "e"));
    const std::string realTime = framedData(pos.framedAnswer(60s), "ESC ! p");
    EXPECT_EQ(realTime.rfind("{\"name\": \"realTimeStatus\", \"printerBusy\": false,\"dayOpen\":true,\"dateTime:\":\"", 0),
              0u)
        << realTime;
    EXPECT_NE(realTime.find(",\"NvGraphicsMemory\":{\"NvMemTotal\":0,\"NvMemFree\":0,\"DownloadMemFree\":0}}"),
              std::string::npos)
        << realTime;

    ASSERT_TRUE(pos.send("\x1B!r" + receipt + "\r\n\x1B" "e"));
    const std::string report = framedData(pos.framedAnswer(60s), "ESC ! r");
    EXPECT_EQ(report.rfind("{\"VO\":\"0.00\",\"billAmount\":\"6.20\",", 0), 0u) << report;
    EXPECT_NE(report.find("\"billNumber\":" + receipt + ",\"billType\":\"PD\","), std::string::npos) << report;
    EXPECT_NE(report.find("\"name\":\"billReport\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"payments\":[{\"amount\":\"6.20\",\"type\":1}]"), std::string::npos) << report;
    EXPECT_NE(report.find("\"version\":\"1.0.0\"}"), std::string::npos) << report;

    ASSERT_TRUE(pos.send("\x1B!R\x1B" "e"));
    const std::string summary = framedData(pos.framedAnswer(60s), "ESC ! R");
    EXPECT_NE(summary.find("\"dailySales\":[{\"RND\":\"0.00\",\"amount\":\"6.20\",\"count\":1,\"receiptType\":\"b\"}]"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"name\":\"dailyReport\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"payments\":[{\"amount\":\"6.20\",\"type\":1}]"), std::string::npos) << summary;

    ASSERT_TRUE(pos.send("\x1B!I\x1B" "e"));
    const std::string result = framedData(pos.framedAnswer(60s), "ESC ! I");
    EXPECT_EQ(result, readText(data / "info.json"));
    EXPECT_NE(result.find("\"billNumber\":" + receipt), std::string::npos) << result;

    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

}  // namespace e2e
