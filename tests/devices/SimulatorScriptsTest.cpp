// The simulator's scripted faults and records as the e2e scenarios drive them: NAKs of
// one command, the error receipt with its stored data and its resolution, the record of
// printed slips, the printer's own resend request, and the same through the control
// port as a line protocol.
#include "devices/ChduHandler.h"
#include "devices/support/Links.h"
#include "devsim/DevSim.h"
#include "devsim/SimControl.h"
#include "LineControl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace CHDU;
using orvik::zk7300::dal::PrinterChdu;

namespace {

// The date is fixed at 2025-01-31 12:30:00, since tm_year counts from 1900 and tm_mon from 0. The
// tests can therefore predict a record's id from the number alone: 20250131, 123000 and the number
// in four digits, so number 1 gives 202501311230000001.
Frame frame(const char* cmd, bool read, int number, std::string data = {}) {
    auto r = makeRequest(std::move(data));
    std::tm t{};
    t.tm_year = 125;
    t.tm_mon = 0;
    t.tm_mday = 31;
    t.tm_hour = 12;
    t.tm_min = 30;
    if (read) r->setRead(); else r->setWrite();
    r->setNumber(static_cast<uint32_t>(number)).setCommand(cmd).setDateTime(t);
    return r->build();
}

// The order of the members matters: chdu holds plain pointers to the link, the settings and the
// clock, and the link holds one to the clock. Destruction runs backwards, so each user goes before
// what it points to.
struct Scripts : ::testing::Test {
    devsim::Simulator sim{devsim::Line::Chdu, 1000};
    chdutest::StepClock clock{20};
    MemoryHandlerSettings settings;
    std::unique_ptr<chdutest::FdLink> link;
    std::unique_ptr<PrinterChdu> chdu;

    void SetUp() override {
        // The simulator has to listen first, as its port is needed for the connection.
        int port = sim.listenTcp();
        link = std::make_unique<chdutest::FdLink>(chdutest::FdLink::connectTcp(port), 1, chdutest::kLinkReadMs, &clock);
        chdu = std::make_unique<PrinterChdu>(link.get(), &settings, &clock);
    }
};

// One command line through a control port; the answer without its closing ".".
std::string ask(int port, const std::string& line) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "no connection";
    }
    std::string out = line + "\n";
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    std::string got;
    // An answer may come in several pieces, so reading goes on until the closing dot and newline.
    // Thirty seconds without data, a closed connection or an error ends it early with what has
    // come so far.
    while (got.size() < 2 || got.compare(got.size() - 2, 2, ".\n") != 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // Takes off the newline before the dot, the dot and its newline: the five characters of
    // "OK\n.\n" become "OK".
    return got.size() >= 3 ? got.substr(0, got.size() - 3) : got;
}

}  // namespace

TEST_F(Scripts, NaksOfOneCommandAndTheSlipsPrinted) {
    devsim::nakCommand(sim, "BT", 2, "EN");
    // Other commands pass while BT is refused.
    EXPECT_TRUE(chdu->exchange(frame("XO", false, 1, "request"), 0).isAck());
    // Three exchanges are enough to use up two refusals and still get a slip printed. Their
    // results are left unchecked; the counter and the printed record below decide.
    for (int i = 0; i < 3; ++i) chdu->exchange(frame("BT", false, 1, "slip-1"), 0);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x15 escape.
    EXPECT_NE(sim.transcript().toHost().find("\x15" "EN"), std::string::npos);
    int left = -1;
    sim.with([&](devsim::SimState& st) { left = st.faults.commandNaks["BT"].first; });
    EXPECT_EQ(left, 0) << "both scripted refusals were used";
    for (const char* cmd : {"BP", "BN", "BO"}) EXPECT_TRUE(chdu->exchange(frame(cmd, false, 2, cmd), 0).isAck()) << cmd;
    auto printed = devsim::slips(sim);
    // At least one BT and then BP, BN and BO. The later slips are counted from the end, so the
    // test does not depend on how many BT slips came before them. The XO sent first leaves no
    // slip, as the first entry is a BT.
    ASSERT_GE(printed.size(), 4u);
    EXPECT_EQ(printed[0].command, "BT");
    EXPECT_EQ(printed[0].data, "slip-1");
    EXPECT_EQ(printed[0].id, "202501311230000001");
    EXPECT_EQ(printed.back().command, "BO");
    EXPECT_EQ(printed[printed.size() - 3].command, "BP");
}

TEST_F(Scripts, ErrorReceiptIsReadBackAndResolvedByItsRecord) {
    const std::string id = "202501311230000007";
    devsim::presetErrorReceipt(sim, id, "<?xml version=\"1.0\"?><stored/>");
    Info info = chdu->readInfo(true);
    EXPECT_TRUE(info.hasLastErrorReceipt());
    // The stored entry begins with the 18-character id, so only that part is compared.
    EXPECT_EQ(info.lastErrorReceipt.substr(0, 18), id);
    EXPECT_EQ(chdu->readErrorReceipt(id), "<?xml version=\"1.0\"?><stored/>");
    // Number 7 with the fixed date gives exactly the preset id ending in 0007. That ties this
    // record to the error receipt, which the next readInfo no longer reports.
    EXPECT_TRUE(chdu->exchange(frame("Xw", false, 7, "request"), 0).isAck());
    EXPECT_FALSE(chdu->readInfo(true).hasLastErrorReceipt());
}

TEST_F(Scripts, CapacityProcessDateAndResendRequest) {
    devsim::setFreeCapacity(sim, 1000);
    devsim::setProcessDate(sim, "20991231");
    EXPECT_EQ(chdu->readFreeCapacity(), 1000u);
    EXPECT_EQ(chdu->readInfo(true).freeCapacity, 1000u);
    devsim::requestResend(sim);
    // Read straight from the link, past the driver, because the printer sends these bytes without
    // being asked. The expected string needs its explicit length of 6, as it contains a zero byte.
    auto bytes = link->readAvailable(6);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\x1B" "IB\0\r\n", 6));
}

TEST(SimulatorControlPort, LineProtocol) {
    devsim::Simulator sim;
    // Created after the simulator its handler refers to, so it is destroyed before it.
    peercontrol::LineControl control([&sim](const std::string& line) { return devsim::answer(sim, line); });
    const int port = control.listen();
    EXPECT_EQ(ask(port, "nak XO 1 E5"), "OK");
    EXPECT_EQ(ask(port, "capacity 77"), "OK");
    EXPECT_EQ(ask(port, "frobnicate"), "ERR unknown command: frobnicate");
    // Only the ERR prefix is fixed, not the wording. The refused value must leave the capacity at
    // 77, which is checked next.
    EXPECT_EQ(ask(port, "capacity many").rfind("ERR ", 0), 0u);
    sim.with([](devsim::SimState& s) {
        EXPECT_EQ(s.chdu.freeCapacity, 77u);
        EXPECT_EQ(s.faults.commandNaks["XO"], (std::pair<int, std::string>{1, "E5"}));
        s.chdu.slips.push_back({"BT", "202501311230000001", "A\r\n"});
    });
    // Slip data travels as hex, so its own line ends cannot break up the line protocol: A, CR, LF
    // becomes 410d0a.
    EXPECT_EQ(ask(port, "slips"), "OK\nBT 202501311230000001 410d0a");
    EXPECT_EQ(ask(port, "clearfaults"), "OK");
    EXPECT_EQ(peercontrol::fromHex(peercontrol::toHex(std::string("\0\xff", 2))), std::string("\0\xff", 2));
}
