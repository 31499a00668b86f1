// The bill channels as a POS uses them, each bill handed over exactly once: a bill cut
// by a gap on TCP and a query or a bill of any kind sent next on the same connection,
// the queries of a POS that closed its connection, and the input file written by
// rename while the last bill is still held.
#include "E2eFixture.h"
#include "PosSession.h"

#include <regex>
#include <sys/file.h>
#include <sys/stat.h>

namespace e2e {

namespace {

const std::string kReceipt = "\x1B" "b^t\r\n"
                             "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                             "\x1B" "k 1.20\r\n"
                             "\x1B" "P1 1.20\r\n"
                             "\x1B" "e";
const std::string kVersionQuery = "\x1B!v\x1B" "e";

size_t receiptsRegistered(const ServiceControl& service) {
    size_t n = 0;
    for (const auto& r : service.requests())
        if (r.kind == "receipt") ++n;
    return n;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

TEST_F(EndToEnd, TheTcpChannelSkipsACutBillUpToAQueryAndRunsNoQueryOfAClosedConnection) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    // A bill cut by a gap over 500 ms, then a query on the same connection: the
    // rest of the cut bill is skipped up to the query, which is answered.
    {
        PosSession pos(posPort);
        ASSERT_TRUE(pos.connected());
        ASSERT_TRUE(pos.send(kReceipt.substr(0, 20)));
        ASSERT_TRUE(waitFor([&] { return programLog().find("Read timed out.") != std::string::npos; }, 30s))
            << programLog();
        ASSERT_TRUE(pos.send(kVersionQuery));
        EXPECT_EQ(framedData(pos.framedAnswer(60s), "ESC ! v after a cut bill"), "3300");
    }

    // A POS that queued 2,000 queries and a receipt and closed: nobody reads the
    // answers, so the queries are not run; the receipt is registered at once, and
    // the next POS is served.
    {
        PosSession pos(posPort);
        ASSERT_TRUE(pos.connected());
        std::string queries;
        for (int i = 0; i < 2000; ++i) queries += kVersionQuery;
        ASSERT_TRUE(pos.send(queries + kReceipt));
    }
    EXPECT_TRUE(waitFor([&] { return receiptsRegistered(serviceControl) == 1; }, 60s)) << programLog();
    std::smatch dropped;
    std::string log;
    ASSERT_TRUE(waitFor(
        [&] {
            static const std::regex line("LISTENER: ([0-9]+) queries from 127\\.0\\.0\\.1 not run: the POS closed the connection");
            log = programLog();
            return std::regex_search(log, dropped, line);
        },
        30s))
        << programLog();
    // The first query may have been taken before the close was seen.
    EXPECT_GE(std::stoi(dropped[1]), 1999) << dropped[0];
    PosSession next(posPort);
    ASSERT_TRUE(next.connected());
    ASSERT_TRUE(next.send(kVersionQuery));
    EXPECT_EQ(framedData(next.framedAnswer(60s), "ESC ! v of the next POS"), "3300");
    EXPECT_EQ(receiptsRegistered(serviceControl), 1u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// A POS that gives up on a bill cut by a gap over 500 ms and sends another bill on the
// same connection: whatever the kind of that bill, it is taken and does what it does
// (registered, answered, printed), never skipped as the cut bill's rest.
TEST_F(EndToEnd, TheReadyLineNamesTheAddressReallyListenedOn) {
    // Peer filtering with an allowed peer opens the port on every address: the operator
    // is told that the bill port is open to the network.
    std::ofstream(data / "config.ini", std::ios::app) << "[LISTENER]\ntcpFiltering=1\n"
                                                       << "[LISTENER:TCP_PEERS]\nAddress0=127.0.0.1\nAllowed0=1\n";
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    EXPECT_NE(programLog().find("Ready: bills are taken on TCP 0.0.0.0:" + std::to_string(posPort) +
                                " (every address of this computer: open to the network, to the allowed peers only)"),
              std::string::npos)
        << programLog();
    EXPECT_EQ(greeting(posPort, 30s), "QK7300 1");
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

TEST_F(EndToEnd, TheTcpChannelTakesABillOfEachKindSentAfterACutBill) {
    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();

    auto requests = [&](const std::string& kind) {
        size_t n = 0;
        for (const auto& r : serviceControl.requests())
            if (r.kind == kind) ++n;
        return n;
    };
    // What the bill leaves behind, looked at after it was sent; the state before it is
    // taken by `before`.
    struct Outcome {
        std::function<size_t()> count;  // grows by one when the bill was carried out
        std::string answer;             // or: the bytes the POS gets back (framed: its data)
        bool framed = false;
    };
    const Outcome registered{[&] { return requests("receipt"); }, {}};
    const Outcome location{[&] { return requests("location"); }, {}};
    const Outcome printed{[&] { return simulatorControl.slips().size(); }, {}};
    const Outcome ack{nullptr, "\x06"};
    struct Row {
        const char* name;
        std::string bill;
        Outcome outcome;
    };
    const std::vector<Row> rows = {
        {"a sale (ESC b)",
         "\x1B" "b^t\r\n^DChlieb^k^Q1^k\x1B" "2NNN 1.50\r\n\x1B" "k 1.50\r\n\x1B" "P1 1.50\r\n\x1B" "e", registered},
        {"a deposit (ESC V)", readText(std::filesystem::path(ORVIK_SOURCE_DIR) / "examples" / "deposit.txt"), registered},
        {"a withdrawal (ESC v)", "\x1Bv^t\r\nVyber\r\n\x1Bk 5.00\r\n\x1BP1 5.00\r\n\x1B" "e", registered},
        {"an invoice payment (ESC B)",
         "\x1B" "B^t\r\n^I2026001^k\x1B" "0NNN 10.00\r\n\x1Bk 10.00\r\n\x1BP1 10.00\r\n\x1B" "e", registered},
        {"a report over receipt numbers (ESC X S)", "\x1BXS00000000001\r99999999999\r\x1B" "e", ack},
        {"an intermediate report (ESC x)", "\x1Bx\x1B" "e", ack},
        {"a query (ESC ! v)", kVersionQuery, Outcome{nullptr, "3300", true}},
        {"a non-fiscal text (ESC n)", "\x1Bn^Cvolny text\r\n\x1B" "e", printed},
        {"print data (ESC F)", "\x1B" "Fdata\r\n\x03\x1B" "e", printed},
        {"a drawer opening (ESC o)", "\x1Bo\x1B" "e", printed},
        {"a location (ESC G)", "\x1BG\r\n^OPredajna pri trhu^k\r\n\x1B" "e", location},
    };
    PosSession pos(posPort);
    ASSERT_TRUE(pos.connected());
    auto timeOuts = [&] {
        const std::string log = programLog();
        size_t n = 0;
        for (size_t at = log.find("Read timed out."); at != std::string::npos; at = log.find("Read timed out.", at + 1))
            ++n;
        return n;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t cuts = timeOuts();
        ASSERT_TRUE(pos.send(kReceipt.substr(0, 20)));
        ASSERT_TRUE(waitFor([&] { return timeOuts() == cuts + 1; }, 30s)) << programLog();
        const size_t before = row.outcome.count ? row.outcome.count() : 0;
        ASSERT_TRUE(pos.send(row.bill));
        if (row.outcome.count) {
            EXPECT_TRUE(waitFor([&] { return row.outcome.count() == before + 1; }, 120s)) << programLog();
            pos.drain(500ms);
        } else if (row.outcome.framed) {
            EXPECT_EQ(framedData(pos.framedAnswer(60s), row.name), row.outcome.answer);
        } else {
            std::string got;
            EXPECT_TRUE(waitFor([&] { return !(got += pos.drain(100ms)).empty(); }, 60s)) << programLog();
            EXPECT_EQ(got, row.outcome.answer);
        }
    }

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// The input file written the README's way by rename: each next bill is renamed into
// place as soon as the program holds the last one (in its file delay or while it is
// processed). Every bill is registered, none twice.
// The program on the input-file channel instead of TCP (polling every 50 ms), ready.
class InputFileChannel : public EndToEnd {
protected:
    void startOnInputFile(const std::filesystem::path& input, std::unique_ptr<Process>& program) {
        std::string config = readText(data / "config.ini");
        const std::string tcp = "[LISTENER]\ntype=1\n";
        ASSERT_NE(config.find(tcp), std::string::npos);
        config.replace(config.find(tcp), tcp.size(), "[LISTENER]\ntype=0\ninterval=50\n");
        config += "[PATHS]\ninputPath=" + input.string() + "\n";
        std::ofstream(data / "config.ini") << config;
        program = startProgram("program.out");
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(waitFor(
            [&] { return programLog().find("Ready: bills are taken from the input file") != std::string::npos; }, 300s))
            << programLog();
    }
};

TEST_F(InputFileChannel, AFileWrittenByRenameWhileTheLastBillIsHeldLosesNoBill) {
    const std::filesystem::path input = data / "blocek.txt";
    std::unique_ptr<Process> program;
    ASSERT_NO_FATAL_FAILURE(startOnInputFile(input, program));

    const int count = 5;
    const std::string temp = (data / "blocek.tmp").string();
    for (int i = 0; i < count; ++i) {
        std::ofstream(temp, std::ios::binary) << kReceipt;
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat written {};
        ::fstat(fd, &written);
        ASSERT_EQ(::rename(temp.c_str(), input.c_str()), 0);
        // Taken: the program holds its lock, or the path no longer names it.
        EXPECT_TRUE(waitFor(
            [&] {
                if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return true;
                ::flock(fd, LOCK_UN);
                struct stat named {};
                return ::stat(input.c_str(), &named) != 0 || named.st_ino != written.st_ino;
            },
            120s))
            << i << programLog();
        ::close(fd);
    }
    EXPECT_TRUE(waitFor([&] { return receiptsRegistered(serviceControl) == static_cast<size_t>(count); }, 300s))
        << receiptsRegistered(serviceControl) << " registered\n"
        << programLog();
    EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(input); }, 60s));
    std::this_thread::sleep_for(1s);  // nothing is taken twice
    EXPECT_EQ(receiptsRegistered(serviceControl), static_cast<size_t>(count));
    EXPECT_EQ(programLog().find("Input file:"), std::string::npos) << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

// A bill file written while the printer is gone is not left to be processed whenever
// the printer comes back (its POS has long given up and may sell again): it is refused
// with its result written within the channel's wait, and the file is taken away.
class InputFileWithAPrinterThatComesBack : public InputFileChannel {
protected:
    InputFileWithAPrinterThatComesBack() { printerKeepsItsState = true; }
};

TEST_F(InputFileWithAPrinterThatComesBack, ABillWhileThePrinterIsGoneIsRefusedWithinItsWaitAndNeverRegistered) {
    const std::filesystem::path input = data / "blocek.txt";
    std::unique_ptr<Process> program;
    ASSERT_NO_FATAL_FAILURE(startOnInputFile(input, program));
    std::filesystem::remove(data / "info.json");  // the start-up read's
    std::ofstream(input, std::ios::binary) << kReceipt;
    ASSERT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"errCode\":1,") != std::string::npos; }, 120s))
        << programLog();
    ASSERT_EQ(receiptsRegistered(serviceControl), 1u);
    killPrinter();
    // The program learns that the printer is gone at its next use of it: that bill fails.
    std::filesystem::remove(data / "info.json");
    std::ofstream(input, std::ios::binary) << kReceipt;
    ASSERT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"errCode\":-") != std::string::npos; }, 300s))
        << programLog();
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(input); }, 60s));

    std::filesystem::remove(data / "info.json");
    const auto sent = std::chrono::steady_clock::now();
    std::ofstream(input, std::ios::binary) << kReceipt;
    ASSERT_TRUE(waitFor([&] { return !std::filesystem::exists(input); }, 120s)) << programLog();
    EXPECT_TRUE(waitFor([&] { return readText(data / "info.json").find("\"errCode\":-510") != std::string::npos; }, 30s))
        << readText(data / "info.json") << programLog();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 60s);

    auto connections = [&] {
        const std::string text = programLog();
        size_t n = 0;
        for (size_t at = text.find("Printer connected."); at != std::string::npos; at = text.find("Printer connected.", at + 1)) ++n;
        return n;
    };
    const size_t before = connections();
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    ASSERT_TRUE(waitFor([&] { return connections() > before; }, 300s)) << programLog();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(receiptsRegistered(serviceControl), 1u) << "the refused bill is never registered" << programLog();

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(30s), std::optional<int>(0)) << programLog();
}

}  // namespace e2e
