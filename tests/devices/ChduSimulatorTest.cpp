// The CHDU handler and its secure session against the device simulator, over TCP
// and over a pseudo-terminal.
#include "devices/ChduHandler.h"
#include "devices/support/Links.h"
#include "devsim/DevSim.h"

#include "foundation/FmException.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace CHDU;
using orvik::zk7300::dal::PrinterChdu;

namespace {

enum class Transport { Tcp, Pty };

// Eighteen digits: the date and time that receiptFrame() sets, then the number in six digits.
// idOf(2) is 202401311230000002, so both helpers must keep the same minute for the ids to match.
std::string idOf(int number) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "202401311230%06d", number);
    return buf;
}

// Builds a request dated 2024-01-31 12:30; tm counts years from 1900 and months from 0, hence 124
// and 0. Number 0 is used below for records that belong to no receipt.
Frame receiptFrame(const char* cmd, bool read, int number, std::string data = {}) {
    auto r = makeRequest(std::move(data));
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 0;
    t.tm_mday = 31;
    t.tm_hour = 12;
    t.tm_min = 30;
    if (read) r->setRead(); else r->setWrite();
    r->setNumber(static_cast<uint32_t>(number)).setCommand(cmd).setDateTime(t);
    return r->build();
}

// Runs one handler against one simulator. The handler holds bare pointers to the link, settings
// and clock, so it is declared after them and destroyed first. The settings outlive a reconnect,
// and with them the pinned store key.
struct Sim : ::testing::TestWithParam<Transport> {
    devsim::Simulator sim{devsim::Line::Chdu, 1000};
    chdutest::StepClock clock{20};
    MemoryHandlerSettings settings;
    std::unique_ptr<chdutest::FdLink> link;
    std::unique_ptr<PrinterChdu> chdu;
    int port = 0;
    std::string ptyPath;

    void SetUp() override { connect(1); }
    void connect(int type, int readTimeoutMs = chdutest::kLinkReadMs) {
        // The handler goes before the link it points to. The port or pty is opened once and
        // reused, so a second connect() reaches the same simulator with its records intact.
        chdu.reset();
        link.reset();
        if (GetParam() == Transport::Tcp && port == 0) port = sim.listenTcp();
        if (GetParam() == Transport::Pty && ptyPath.empty()) ptyPath = sim.openPty();
        int fd = GetParam() == Transport::Tcp ? chdutest::FdLink::connectTcp(port) : chdutest::FdLink::openPty(ptyPath);
        link = std::make_unique<chdutest::FdLink>(fd, type, readTimeoutMs, &clock);
        chdu = std::make_unique<PrinterChdu>(link.get(), &settings, &clock);
    }
    // Changes the faults inside sim.with(), the same way the tests reach the rest of the
    // simulator's state. Counted faults are used up as they strike, so a test arms them again
    // before each exchange that needs one.
    void faults(const std::function<void(devsim::Faults&)>& f) {
        sim.with([&](devsim::SimState& s) { f(s.faults); });
    }
    template <typename T>
    T model(const std::function<T(devsim::SimState&)>& f) {
        // The result is copied out inside the callback, so the checks work on a value of their own
        // and not on the simulator's live state.
        T out{};
        sim.with([&](devsim::SimState& s) { out = f(s); });
        return out;
    }
};

}  // namespace

TEST_P(Sim, InformationRecordAndPlainReads) {
    Info i = chdu->readInfo(false);
    ASSERT_TRUE(i.isValid());
    EXPECT_EQ(i.model, "CHDU7300");
    EXPECT_EQ(i.serialNumberText(), "a0a1a2a3b0b1b2b3c0c1c2c3d0d1d2d3");
    EXPECT_EQ(settings.chduVersion, "010203");
    EXPECT_EQ(chdu->readChduId(), "CHDU-SIM-0001");
    EXPECT_EQ(chdu->readFreeCapacity(), 524288u);
    EXPECT_EQ(chdu->stateCode(), 0);
    EXPECT_EQ(chdu->readInfoText(), "010203");
    EXPECT_EQ(model<int>([](auto& s) { return s.opens; }), 0) << "I commands never touch the session";
}

TEST_P(Sim, InfoAtEachRecordSize) {
    // Sizes on both sides of the two limits: 62 is too short to be valid, 97 is valid without a
    // processor version, and 98 carries just its first letter.
    for (std::size_t size : {62u, 97u, 98u, 113u}) {
        sim.with([&](devsim::SimState& s) { s.chdu.infoSize = size; });
        Info i = chdu->readInfo(true);
        EXPECT_EQ(i.isValid(), size >= 63) << size;
        EXPECT_EQ(i.processorVersion, size == 98 ? "u" : size == 113 ? "uP-1.0" : "") << size;
    }
}

// One session carries everything from the first write to the signatures, which the single open
// counted at the end confirms. The steps build on each other: the lists, the closed receipt and
// the counts all depend on the two receipts stored earlier.
TEST_P(Sim, FullSecureSession) {
    // With its tags the text is 20013 bytes, more than one chunk of 16384, so the write and the
    // later read both have to join chunks.
    std::string auth = "<auth>" + std::string(20000, 'a') + "</auth>";
    ASSERT_TRUE(chdu->writeAuthData(auth).isAck());
    EXPECT_EQ(model<std::string>([](auto& s) { return s.chdu.records["UA"]; }), auth);
    EXPECT_FALSE(settings.pin.empty()) << "the store's key is pinned at first use";
    // The initialisation sequence went to the printer after opening.
    auto printed = model<std::vector<std::string>>([](auto& s) { return s.chdu.printed; });
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0], std::string("\r\x1B\x74\x12\x0D", 5));
    EXPECT_EQ(chdu->readAuthData(), auth);
    EXPECT_TRUE(chdu->storePrintData("receipt text\r\n"));
    // Offline receipts: store two, list them, close one.
    ASSERT_TRUE(chdu->exchange(receiptFrame("XN", false, 1, "request-1"), 1).isAck());
    ASSERT_TRUE(chdu->exchange(receiptFrame("XN", false, 2, "request-2"), 1).isAck());
    EXPECT_EQ(chdu->cachedOfflineCount(), 1 + 1) << "the count follows the acknowledged XN writes";
    EXPECT_EQ(chdu->readInfo(true).lastReceipt, "240131000002") << "the last receipt stored";
    // The call returns a reference, and -1 marks the remembered count as unknown. After the full
    // list it is 2 again; after one receipt is closed and -1 is set once more, it comes back as 1.
    chdu->cachedOfflineCount() = -1;
    auto list = chdu->readFullOfflineList();
    EXPECT_EQ(list, (std::vector<std::string>{idOf(1), idOf(2)}));
    EXPECT_EQ(chdu->cachedOfflineCount(), 2);
    EXPECT_EQ(chdu->readOfflineReceipt(idOf(2)), "request-2");
    chdu->closeOfflineReceipt(idOf(1));
    chdu->cachedOfflineCount() = -1;
    EXPECT_EQ(chdu->cachedOfflineCount(), 1);
    EKasa::BillFilter second;
    // Equal bounds select a single receipt by the number at the end of its id, here idOf(2).
    second.setNumbers(2, 2);
    EXPECT_EQ(chdu->readOfflineList(second, false), std::vector<std::string>{idOf(2)});
    EXPECT_TRUE(chdu->readOfflineList(EKasa::BillFilter(), false).empty()) << "all-zero bounds keep no dated id";
    // An id the device does not hold gives an empty string, not an exception.
    EXPECT_EQ(chdu->readErrorReceipt(idOf(9)), "");
    // Sign with the store's key. The UC record holds the cash register's
    // authentication data (PKCS#12 in Base64), which has no say in the store's
    // signature; a store certificate given for the purpose verifies it.
    sim.with([&](devsim::SimState& s) { s.chdu.records["UC"] = "TUlJQ2F1dGhlbnRpY2F0aW9u"; });
    std::string sig = chdu->sign("device status");
    EXPECT_EQ(sig.size(), 256u);
    chdu->setSigningCertificate(sim.store().certificatePem());
    EXPECT_EQ(chdu->sign("device status").size(), 256u);
    // With an unusable certificate the signature cannot be verified, and sign() reports that by an
    // empty result. The two calls before, without a certificate and with the store's own, both
    // return 256 bytes.
    chdu->setSigningCertificate("not a certificate");
    EXPECT_EQ(chdu->sign("device status"), "");
    chdu->secureChannel().close();
    EXPECT_FALSE(chdu->secureChannel().isOpen());
    EXPECT_EQ(model<int>([](auto& s) { return s.opens; }), 1);
}

TEST_P(Sim, ChunkSizesAtTheirBounds) {
    // Sizes around one and two full chunks of 16384: 16385 leaves a single byte for the second
    // chunk, 32768 fills two exactly, and 40000 is two full chunks and 7232 bytes.
    for (std::size_t size : {0u, 1u, 16383u, 16384u, 16385u, 32768u, 40000u}) {
        std::string text(size, '\0');
        // As 31 is odd, each run of 256 bytes holds every byte value once (7, 38, 69 and so on),
        // so a NUL or control byte treated specially on the way would show.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 31 + 7);
        ASSERT_TRUE(chdu->writeIdentification(text).isAck() || size == 0) << size;
        if (size == 0) continue;  // a write frame without data is refused by the device
        std::string stored = model<std::string>([](auto& s) { return s.chdu.records["UI"]; });
        // Comparing inside EXPECT_TRUE keeps a failure message to the two lengths, where EXPECT_EQ
        // would print up to 40000 binary bytes.
        EXPECT_TRUE(stored == text) << size << " stored " << stored.size();
        std::string back = chdu->readIdentification();
        EXPECT_TRUE(back == text) << size << " read back " << back.size();
    }
    // The store sends chunks of exactly 16384 bytes: accepted.
    sim.with([](devsim::SimState& s) { s.storeChunk = 16384; s.chdu.records["UD"] = std::string(16384 * 2, 'q'); });
    auto r = chdu->exchange(receiptFrame("UD", true, 0), 0);
    ASSERT_TRUE(r.isAck());
    EXPECT_EQ(r.data().size(), 32768u);
}

TEST_P(Sim, OversizedIncomingChunkIsRefused) {
    sim.with([](devsim::SimState& s) { s.chdu.records["UT"] = "header"; });
    ASSERT_EQ(chdu->readReceiptHeader(), "header");
    faults([](auto& f) { f.oversizedChunk = 1; });
    Response r = chdu->exchange(receiptFrame("UT", true, 0), 0);
    EXPECT_FALSE(r.isAck()) << "120 ends the read, never a success";
    EXPECT_EQ(chdu->secureChannel().state(), SecureState::ChunkTooLong);
    EXPECT_EQ(chdu->readReceiptHeader(), "header") << "the next command reopens the session";
}

TEST_P(Sim, CrcMismatchInSecondChunk) {
    std::string big(20000, 'b');
    sim.with([&](devsim::SimState& s) { s.chdu.records["UD"] = big; });
    faults([](auto& f) { f.corruptChunk = 1; });
    // The last argument is the number of repeats allowed. With 0 the damaged read comes back as
    // the failure it is; with 1, below, the fault is already spent and the repeat delivers the
    // whole record.
    auto r = chdu->exchange(receiptFrame("UD", true, 0), 0);
    EXPECT_FALSE(r.isAck()) << "a damaged read is a failure";
    EXPECT_EQ(chdu->secureChannel().state(), SecureState::ChunkCrc);
    faults([](auto& f) { f.corruptChunk = 1; });
    r = chdu->exchange(receiptFrame("UD", true, 0), 1);
    ASSERT_TRUE(r.isAck()) << "repeated after the failed read";
    EXPECT_EQ(r.data(), big);
}

TEST_P(Sim, OpenThatFailsTwice) {
    faults([](auto& f) { f.rejectOpen = 2; });
    // Refused opens are counted more tightly than refused answers: with 2 allowed, the exchange
    // gives up after two opens, while two ER answers under the same limit still leave a third try.
    Response r = chdu->exchange(receiptFrame("XH", true, 0), 2);
    EXPECT_TRUE(r.hasCode("ET"));
    EXPECT_EQ(model<int>([](auto& s) { return s.opens; }), 2);
    EXPECT_EQ(model<int>([](auto& s) { return s.frames; }), 0) << "no header without a session";
    faults([](auto& f) { f.rejectOpen = 2; });
    // Reset so that the 3 expected below counts this exchange alone: two refused opens and the one
    // that succeeds.
    sim.with([](devsim::SimState& s) { s.opens = 0; });
    r = chdu->exchange(receiptFrame("XN", false, 5, "x"), 3);
    EXPECT_TRUE(r.isAck());
    EXPECT_EQ(model<int>([](auto& s) { return s.opens; }), 3);
}

TEST_P(Sim, WrongChallengeFailsTheOpen) {
    faults([](auto& f) { f.wrongChallenge = 1; });
    EXPECT_FALSE(chdu->secureChannel().open());
    EXPECT_EQ(chdu->secureChannel().state(), 3u) << "the store's code";
    // The fault was spent on the first open, and a failed open leaves nothing behind that has to
    // be reset before trying again.
    EXPECT_TRUE(chdu->secureChannel().open());
}

// The first open stores the key as the pin. Later opens compare against it, and a different key is
// refused without touching the pin. Only an empty pin lets a new key in, which is then pinned in
// turn.
TEST_P(Sim, ReplacedStoreKeyIsRefused) {
    ASSERT_TRUE(chdu->secureChannel().open());
    std::string pin = settings.pin;
    sim.store().replaceKey();
    chdu->secureChannel().close();
    EXPECT_FALSE(chdu->secureChannel().open());
    EXPECT_EQ(chdu->secureChannel().state(), SecureState::KeyRefused);
    EXPECT_NE(chdu->storeKeyMessage().find("chduStoreKey"), std::string::npos);
    EXPECT_EQ(settings.pin, pin);
    // The store waits for the key block that never comes: its read time-out (1 s here)
    // after the host's two-second pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    settings.pin.clear();  // the operator accepts the replaced device
    EXPECT_TRUE(chdu->secureChannel().open());
    EXPECT_NE(settings.pin, pin);
}

TEST_P(Sim, ErrorAnswersAndLinkFaults) {
    connect(1, 300);  // the answer delayed below is 1 s past this read time-out
    // Refusals on demand: ER is repeated, EN is not.
    faults([](auto& f) { f.naks = {"ER", "ER"}; });
    // Two refusals use up both repeats, and the third try is acknowledged.
    EXPECT_TRUE(chdu->exchange(receiptFrame("IR", true, 0), 2).isAck());
    faults([](auto& f) { f.naks = {"EN"}; });
    // Only one EN is queued, so a repeat would have been acknowledged; getting EN back shows that
    // none was made.
    EXPECT_TRUE(chdu->exchange(receiptFrame("IR", true, 0), 2).hasCode("EN"));
    // Silence and short answers become time-outs, repeated.
    faults([](auto& f) { f.silence = 1; });
    EXPECT_TRUE(chdu->exchange(receiptFrame("IR", true, 0), 1).isAck());
    faults([](auto& f) { f.shortAnswer = 1; });
    EXPECT_TRUE(chdu->exchange(receiptFrame("IR", true, 0), 1).isAck());
    // A delay past the read time-out: waited for once, and the link given up, since
    // the late answer would be read as the next frame's (this link is cleared of it).
    faults([](auto& f) { f.delayMs = 1300; f.delayCount = 1; });
    // Compared as a difference, so that links given up during the earlier faults do not count.
    const int abandoned = link->abandoned;
    EXPECT_TRUE(chdu->exchange(receiptFrame("IR", true, 0), 0).hasCode("ET"));
    EXPECT_EQ(link->abandoned, abandoned + 1);
    // The late answer, then the simulator's wait for the host's go (its read time-out).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // Has to follow the wait: before it, the late answer has not yet arrived and would still reach
    // the next exchange.
    link->drop();
    // Bad CRC and short data in plain reads are failures, then repeated.
    faults([](auto& f) { f.badCrc = 1; });
    EXPECT_FALSE(chdu->exchange(receiptFrame("IV", true, 0), 0).isAck());
    faults([](auto& f) { f.shortData = 1; });
    EXPECT_FALSE(chdu->exchange(receiptFrame("IV", true, 0), 0).isAck());
    faults([](auto& f) { f.badCrc = 1; });
    EXPECT_TRUE(chdu->exchange(receiptFrame("IV", true, 0), 1).isAck());
    // Answers in small segments, and stray bytes in front of a session answer.
    faults([](auto& f) { f.split = true; });
    EXPECT_TRUE(chdu->readInfo(true).isValid());
    EXPECT_EQ(chdu->readAuthData(), "");  // nothing stored yet: EN, through the session
    // Splitting is a switch, not a counter, and lasts until turned off here. The stray bytes then
    // precede the answer to close(), which must still end as Closed.
    faults([](auto& f) { f.split = false; f.stray = "zz"; });
    EXPECT_TRUE(chdu->secureChannel().isOpen());
    chdu->secureChannel().close();
    EXPECT_EQ(chdu->secureChannel().state(), SecureState::Closed);
}

TEST_P(Sim, HeaderChecksAndTranscript) {
    // Offset 2 is the direction, 3 and 4 the command, and 5 to 11 the date and time with two
    // decimal digits to a byte. Thus 0x13 is month 13 and 0x24 hour 24, while 0x5A is no decimal
    // number and gets ES instead of Es.
    struct { int offset; char value; const char* code; } cases[] = {
        {2, 'Q', "EW"}, {20, 0, "ER"}, {3, 'Q', "E2"}, {4, 'Q', "E3"}, {5, 0x19, "EY"},
        {7, 0x13, "EM"}, {8, 0x32, "ED"}, {9, 0x24, "Eh"}, {10, 0x60, "Em"}, {11, 0x60, "Es"}, {11, 0x5A, "ES"},
    };
    for (auto& c : cases) {
        Frame f = receiptFrame("IR", true, 0);
        std::string h = f.header();
        h[static_cast<std::size_t>(c.offset)] = c.value;
        // The CRC covers the first 20 bytes and is stored high byte first. It is recomputed after
        // each change, as otherwise every case would end in ER before its own field was checked.
        if (c.offset != 20) {
            uint16_t crc = crc16(h.substr(0, 20));
            h[20] = static_cast<char>(crc >> 8);
            h[21] = static_cast<char>(crc & 0xFF);
        } else {
            // For the CRC case itself, the low byte is altered as well: the 0 written at offset 20
            // could happen to be the right high byte, but this XOR can't leave the value
            // unchanged.
            h[21] = static_cast<char>(h[21] ^ 0x55);
        }
        // Written straight to the link, since exchange() would repeat an ER and hide the first
        // answer.
        link->write(h);
        Response r = chdu->readResponse();
        EXPECT_TRUE(r.hasCode(c.code)) << c.code << " got " << r.errorText();
    }
    sim.transcript().clear();
    Frame f = receiptFrame("IR", true, 0);
    ASSERT_TRUE(chdu->exchange(f, 0).isAck());
    // After its header the host sends 06 00 00 as the go for the data. The device's length of 3
    // counts the one data byte and the two CRC bytes.
    EXPECT_EQ(sim.transcript().fromHost(), f.header() + std::string("\x06\x00\x00", 3));
    uint16_t crc = crc16("0");
    EXPECT_EQ(sim.transcript().toHost(), std::string("\x06\x00\x03", 3) + "0" + static_cast<char>(crc >> 8) +
                                             static_cast<char>(crc & 0xFF));
}

TEST_P(Sim, PlainLineWithoutSession) {
    connect(2);
    sim.with([](devsim::SimState& s) { s.secureData = false; });
    Response w = chdu->writeReceiptHeader("header");
    EXPECT_TRUE(w.isAck()) << w.errorText();
    EXPECT_EQ(chdu->exchange(receiptFrame("UT", true, 0), 0).data(), "header");
    // Authentication data are refused on a line without a session, while the receipt header passes
    // in plain form. The open count of 0 shows that no session was even attempted.
    EXPECT_THROW(chdu->writeAuthData("secret"), FmException);
    EXPECT_EQ(model<int>([](auto& s) { return s.opens; }), 0);
}

// Runs each test once per transport. The names become part of the test names, so they must be
// unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(Transports, Sim, ::testing::Values(Transport::Tcp, Transport::Pty),
                         [](const auto& info) { return info.param == Transport::Tcp ? "Tcp" : "Pty"; });
