// The program's connection to the eKasa service across receipts: receipts in a row
// share one kept connection (the date probe and the registration of each, and the
// next receipts'), and a service that drops the connection between receipts costs no
// receipt: the next one goes on a new connection.
#include "E2eFixture.h"
#include "PosSession.h"

namespace e2e {

namespace {

class ServiceConnection : public EndToEnd {
protected:
    // Sends one sale and waits until the service registered it and its result, with the
    // service's receipt Id, is the POS's; false (with a failure) otherwise.
    bool registerSale(PosSession& pos, size_t requestsBefore) {
        if (!pos.send(kCashSale)) {
            ADD_FAILURE() << "the POS could not send the sale";
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            const auto requests = serviceControl.requests();
            if (requests.size() > requestsBefore) {
                const auto& r = requests.back();
                EXPECT_EQ(requests.size(), requestsBefore + 1);
                EXPECT_EQ(r.verdict, "verified");
                while (readText(data / "info.json").find(r.answerId) == std::string::npos &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(20ms);
                const std::string info = readText(data / "info.json");
                EXPECT_NE(info.find(r.answerId), std::string::npos) << info << programLog();
                EXPECT_NE(info.find("\"errCode\":1,"), std::string::npos) << info;
                return r.answerId.rfind("O-", 0) == 0 && info.find(r.answerId) != std::string::npos;
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the sale never reached the service:\n" << programLog();
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
    }
};

}  // namespace

TEST_F(ServiceConnection, ReceiptsInARowShareAConnectionAndADroppedOneCostsNoReceipt) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());

    const int before = serviceControl.connections();
    ASSERT_GE(before, 0);
    const int probesBefore = serviceControl.probes();
    for (size_t i = 0; i < 8; ++i) ASSERT_TRUE(registerSale(pos, i)) << "receipt " << i + 1;
    EXPECT_EQ(serviceControl.probes() - probesBefore, 8) << "each receipt probed the service's clock first";
    // One connection; a second only when the service dropped an idle one (after 5 s
    // without a request, on a very slow machine).
    EXPECT_LE(serviceControl.connections() - before, 2) << "8 receipts, 16 requests";

    // The service drops the connection before each of the next receipts: each one is
    // registered all the same, on a new connection.
    for (size_t i = 8; i < 11; ++i) {
        const int open = serviceControl.connections();
        ASSERT_TRUE(serviceControl.hangUp());
        ASSERT_TRUE(registerSale(pos, i)) << "receipt " << i + 1 << " after the service hung up";
        EXPECT_GE(serviceControl.connections(), open + 1) << "receipt " << i + 1;
    }
    EXPECT_FALSE(errorOnceReady(programLog())) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(20s), std::optional<int>(0)) << programLog();
}

}  // namespace e2e
