#pragma once
// The outbox scenarios' hold on the whole system: bills sent as the POS does, and what
// each party holds afterwards (the sales rows, the CHDU's exchange records, the outbox,
// the service's registrations, what the POS read), and the client message socket.
#include "E2eFixture.h"
#include "support/ReadDatabase.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace e2e {

inline const std::string kSale = "\x1B" "b^t\r\n"
                                 "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
                                 "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
                                 "\x1B" "k 6.20\r\n"
                                 "\x1B" "P1 6.20\r\n"
                                 "\x1B" "e";

template <class Pred>
inline bool waitFor(Pred done, std::chrono::milliseconds within) {
    auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class WriteAhead : public EndToEnd {
protected:
    std::string log(const std::string& out) { return readText(dir / out); }

    std::unique_ptr<Process> start(const std::string& out, const std::vector<std::string>& options = {}) {
        auto program = startProgramWithOptions(out, options);
        EXPECT_TRUE(program->started());
        EXPECT_TRUE(waitProgramReady(dir / out)) << log(out);
        return program;
    }
    void stop(std::unique_ptr<Process>& program, const std::string& out) {
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << log(out);
        program.reset();
    }
    std::unique_ptr<Process> sendBill(const std::string& name, const std::string& text) {
        std::ofstream(dir / (name + ".txt"), std::ios::binary) << text;
        return std::make_unique<Process>(std::vector<std::string>{kBin + "pos_client", "--port", std::to_string(posPort),
                                                                  "--wait", "2", (dir / (name + ".txt")).string()},
                                         dir / (name + ".out"));
    }
    // A bill has ended once its device information was read or it failed.
    size_t billsEnded(const std::string& out) {
        const std::string text = log(out);
        return occurrences(text, "Device information read; last receipt") + occurrences(text, "Bill failed (");
    }
    // Sends the bill and waits until the program ended it.
    void runBill(const std::string& out, const std::string& name, std::chrono::seconds within = 240s) {
        const size_t before = billsEnded(out);
        auto pos = sendBill(name, kSale);
        EXPECT_TRUE(waitFor([&] { return billsEnded(out) > before; }, within)) << log(out);
        pos->waitExit(30s);
    }

    // The state every scenario checks.
    struct Sales {
        std::vector<std::string> rows;  // "uniqueNumber|uid|errCode" in insert order
    };
    std::vector<std::string> salesRows() {
        const auto path = data / "Sales" / "sales.db";
        if (!std::filesystem::exists(path)) return {};
        const auto read = testsupport::readDatabase(path, "SELECT uniqueNumber, uid, errCode FROM Receipt ORDER BY id");
        std::vector<std::string> out;
        for (const auto& r : read.rows)
            out.push_back(testsupport::columnText(r, 0) + "|" + testsupport::columnText(r, 1) + "|" +
                          testsupport::columnText(r, 2));
        return out;
    }
    // The CHDU's receipt exchange records by command, sorted ("XO", "XN", "XW" ...).
    std::vector<std::string> exchangeRecords() {
        std::vector<std::string> out;
        for (const auto& [key, data] : simulatorControl.records())
            if (key.size() > 3 && key[0] == 'X' && key[2] == ':') out.push_back(key.substr(0, 2));
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t outboxEntries() { return e2e::outboxEntries(data); }
    std::string posRead() { return readText(data / "info.json"); }
    // Receipts the CHDU printed (the set-up before each carries the number 0).
    size_t printed() {
        size_t n = 0;
        for (const auto& slip : simulatorControl.slips())
            if (slip.id.size() == 18 && slip.id.substr(12) != "000000") ++n;
        return n;
    }
    // The receipt numbers the service saw, with how often each came.
    std::map<std::string, size_t> registeredNumbers() {
        std::map<std::string, size_t> out;
        for (const auto& r : serviceControl.requests())
            if (r.kind == "receipt") ++out[r.receiptNumber];
        return out;
    }
    void killRun(int receipts, int lastingRefusalFrom);
    // The program (output "program.out") killed after the sale of the bill "first" was
    // recorded and before its receipt was printed: the CHDU holds back every print
    // frame (the secure channel's opening sends one too) until the kill and then lets
    // the held one go. The receipt's outbox entry is left for the next start.
    void killBeforeThePrint() {
        auto program = start("program.out");
        ASSERT_TRUE(simulatorControl.hold("BT", 100, 3000));
        auto pos = sendBill("first", kSale);
        ASSERT_TRUE(waitFor([&] { return salesRows().size() == 1; }, 120s)) << log("program.out");
        std::this_thread::sleep_for(300ms);
        program->signal(SIGKILL);
        program->waitExit(30s);
        program.reset();
        pos->waitExit(30s);
        EXPECT_EQ(printed(), 0u);
        EXPECT_EQ(outboxEntries(), 1u) << "kept until printed";
        ASSERT_TRUE(simulatorControl.clearFaults());
        std::this_thread::sleep_for(3s);  // the held frame lets go
    }
};

// One command to the program's client message socket (<data>/QK7300W): registered
// first, then the command; its answer's lParam, or nothing when none came in time.
inline std::optional<int32_t> clientCommand(const std::filesystem::path& data, uint32_t command) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (data / "QK7300W").string();
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    auto frame = [](uint32_t w, int32_t l) {
        std::string out(8, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(w >> (8 * i) & 0xFF);
        for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>(static_cast<uint32_t>(l) >> (8 * i) & 0xFF);
        return out;
    };
    std::optional<int32_t> answer;
    for (const auto& [w, l] : {std::pair<uint32_t, int32_t>{0, 1}, {command, 0}}) {
        const std::string out = frame(w, l);
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 120000) <= 0) break;
            unsigned char in[8];
            if (::recv(fd, in, sizeof in, 0) != 8) break;
            const uint32_t got = in[0] | in[1] << 8 | in[2] << 16 | static_cast<uint32_t>(in[3]) << 24;
            if (got != w) continue;
            answer = static_cast<int32_t>(in[4] | in[5] << 8 | in[6] << 16 | static_cast<uint32_t>(in[7]) << 24);
            break;
        }
    }
    ::close(fd);
    return answer;
}

inline size_t outboxFiles(const std::filesystem::path& data, const std::string& extension) {
    size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(data / "ekasaOutbox", ec), end; !ec && it != end; it.increment(ec))
        n += it->path().extension() == extension;
    return n;
}

inline std::string uidOf(const std::string& row) {
    const auto a = row.find('|'), b = row.rfind('|');
    return row.substr(a + 1, b - a - 1);
}


}  // namespace e2e
