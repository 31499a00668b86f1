// A bill's record of its times: only the waits this thread made while the bill ran
// count, each on its own peer; a wait on another thread is not the bill's; and the
// record has the shape the latency benchmark reads. An exchange's own CPU work is told
// from its wait.
#include "foundation/Clock.h"
#include "foundation/PeerWaits.h"
#include "model/bills/BillTimes.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using namespace std::chrono_literals;

TEST(BillTimes, CountsTheWaitsOfTheBillOnItsThreadOnTheirOwnPeers) {
    peerwaits::add(peerwaits::Peer::device, 40ms);  // before the bill: not its own
    const BillTimes times = BillTimes::begin();
    peerwaits::add(peerwaits::Peer::device, 3ms);
    peerwaits::add(peerwaits::Peer::service, 5ms);
    {
        peerwaits::Timer waiting(peerwaits::Peer::service);
        std::this_thread::sleep_for(2ms);
    }
    Clock::system().sleepFor(1ms);  // a pause of the program's clock
    std::thread([] { peerwaits::add(peerwaits::Peer::device, 50ms); }).join();
    {
        // An exchange that waits 20 ms and works about 20 ms on this thread's CPU.
        peerwaits::ExchangeTimer exchange(peerwaits::Peer::service);
        std::this_thread::sleep_for(20ms);
        const auto busyFrom = peerwaits::threadCpuTime();
        while (peerwaits::threadCpuTime() - busyFrom < 20ms) {
        }
    }
    const std::string record = times.record();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(record, m,
                                 std::regex("bill ([0-9]+) us, device 3000 us, eKasa ([0-9]+) us, pauses ([0-9]+) us, "
                                            "eKasa client work ([0-9]+) us\n")))
        << record;
    EXPECT_GE(std::stol(m[2]), 7000 + 20000);
    EXPECT_GE(std::stol(m[3]), 1000);
    EXPECT_GE(std::stol(m[4]), 20000) << "the exchange's CPU time is client work";
    EXPECT_LT(std::stol(m[4]), 40000) << "its sleep is not";
    EXPECT_GE(std::stol(m[1]), 3000 + 40000);
}
