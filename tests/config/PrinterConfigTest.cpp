/*
 * Pins down how printer configurations are compared, assigned and cloned over a serial or a TCP
 * link, and how the TCP listener keeps its peers. The comparisons differ in scope: sameConnection
 * looks at where the printer is reached, sameOptions at selected common options plus the link, and
 * equals also notices a changed baud rate. Two small factories fill in the link fields and leave
 * the common options at their defaults, so a test changes just the field it is about.
 */
#include "config/PrinterConfig.h"

#include <gtest/gtest.h>

namespace {
ComPrinterConfig com(const std::string& port, int32_t baud) {
    ComPrinterConfig c;
    c.portName = port;
    c.baud = baud;
    return c;
}
TcpPrinterConfig tcp(const std::string& host, int32_t port) {
    TcpPrinterConfig c;
    c.host = host;
    c.port = port;
    c.connectTimeout = 5000;
    c.readTimeout = 5000;
    return c;
}
}  // namespace

TEST(PrinterConfig, SameOptionsLooksAtCommonOptionsThenLink) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(TcpPrinterConfig&);
        bool same;
    };
    const Case cases[] = {
        {"drawerType ignored", [](TcpPrinterConfig& c) { c.drawerType = 3; }, true},
        {"canCloseMessage ignored", [](TcpPrinterConfig& c) { c.canCloseMessage = true; }, true},
        {"sequence ignored", [](TcpPrinterConfig& c) { c.init = "0x1B"; }, true},
        {"epson", [](TcpPrinterConfig& c) { c.epson = false; }, false},
        {"qrGraphic", [](TcpPrinterConfig& c) { c.qrGraphic = true; }, false},
        {"test", [](TcpPrinterConfig& c) { c.test = true; }, false},
        {"infoTimeout", [](TcpPrinterConfig& c) { c.infoTimeout = 7000; }, false},
        {"releaseSocket", [](TcpPrinterConfig& c) { c.releaseSocket = true; }, false},
        {"host", [](TcpPrinterConfig& c) { c.host = "10.0.0.2"; }, false},
        {"readTimeout", [](TcpPrinterConfig& c) { c.readTimeout = 1; }, false},
    };
    for (const auto& c : cases) {
        // b is copied from the finished a, so the row's change is the sole difference. A row
        // expecting false must therefore set a value other than the starting one: epson = false
        // proves something only because the default is true.
        TcpPrinterConfig a = tcp("10.0.0.1", 9100), b = a;
        c.change(b);
        EXPECT_EQ(a.sameOptions(b), c.same) << c.name;
    }
}

TEST(PrinterConfig, LinkChangeBetweenComAndTcpIsNeverEqual) {
    ComPrinterConfig c = com("COM3", 9600);
    TcpPrinterConfig t = tcp("h", 1);
    EXPECT_FALSE(c.equals(t));
    EXPECT_FALSE(t.equals(c));
    EXPECT_FALSE(c.sameOptions(t));
    // The plain base object has no link of its own to compare, so equal common options suffice
    // here, while the derived types above insist on their own kind.
    EXPECT_TRUE(PrinterConfig().equals(t));
}

TEST(PrinterConfig, SameConnection) {
    // The baud rate is not part of the connection but does count for equals. Port names are
    // compared with case, so COM3 and com3 are different connections.
    ComPrinterConfig a = com("COM3", 9600), b = com("COM3", 115200), lower = com("com3", 9600);
    EXPECT_TRUE(a.sameConnection(&b));
    EXPECT_FALSE(a.equals(b));
    EXPECT_FALSE(a.sameConnection(&lower));
    EXPECT_FALSE(a.sameConnection(nullptr));
    TcpPrinterConfig t = tcp("h", 1), t2 = tcp("h", 1), t3 = tcp("h", 2);
    EXPECT_FALSE(a.sameConnection(&t));
    EXPECT_FALSE(t.sameConnection(&a));
    EXPECT_TRUE(t.sameConnection(&t2));
    EXPECT_FALSE(t.sameConnection(&t3));
    EXPECT_FALSE(t.sameConnection(nullptr));
    // A base object without a link shares a connection with nobody.
    EXPECT_FALSE(PrinterConfig().sameConnection(&t));
}

TEST(PrinterConfig, AssignKeepsCanCloseMessageCopyTakesIt) {
    PrinterConfig src;
    src.canCloseMessage = true;
    src.releaseSocket = true;
    src.drawerType = 2;
    src.cut = "0x1D";
    TcpPrinterConfig dst;
    // The target keeps its own false although the source holds true; the other options are taken
    // over.
    dst.assign(src);
    EXPECT_FALSE(dst.canCloseMessage);
    EXPECT_TRUE(dst.releaseSocket);
    EXPECT_EQ(dst.drawerType, 2);
    EXPECT_EQ(dst.cut, "0x1D");
    PrinterConfig copy(src);
    EXPECT_TRUE(copy.canCloseMessage);
}

TEST(PrinterConfig, CloneKeepsDynamicType) {
    TcpPrinterConfig t = tcp("h", 7);
    auto c = t.clone();
    ASSERT_NE(dynamic_cast<TcpPrinterConfig*>(c.get()), nullptr);
    EXPECT_NE(c.get(), &t);
    EXPECT_TRUE(c->equals(t));
    // The original is a temporary that dies at the end of this statement, so the clone must own
    // everything it needs.
    auto s = com("COM1", 1).clone();
    EXPECT_NE(dynamic_cast<ComPrinterConfig*>(s.get()), nullptr);
}

TEST(TcpListenerConfig, PeersKeepFirstFlagAndByteOrder) {
    TcpListenerConfig l;
    EXPECT_EQ(l.host(), "127.0.0.1");
    EXPECT_EQ(l.port(), 12000);
    EXPECT_EQ(l.disconnectTime(), 300);
    EXPECT_FALSE(l.filtering());
    l.addPeer("10.0.0.5", true);
    // A repeated address neither adds an entry nor overwrites the flag, so the peer stays true.
    l.addPeer("10.0.0.5", false);
    l.addPeer("10.0.0.10", false);
    auto peers = l.peersCopy();
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers.begin()->first, "10.0.0.10");
    EXPECT_TRUE(peers.at("10.0.0.5"));
    // peers() gives access to the live list, so clearing it shows in the next copy.
    l.peers().clear();
    EXPECT_TRUE(l.peersCopy().empty());
}
