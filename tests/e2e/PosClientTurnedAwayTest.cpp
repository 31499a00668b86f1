// The POS client against a bill port that turns it away: greeted "busy" or closed
// before any greeting, it sends nothing and ends with a failure, so no result written
// meanwhile passes for its bill's; a folder standing at info.json is told before any
// bill goes out. The port here is a small stand-in that greets as the program does.
#include "OutboxScenario.h"

#include <atomic>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

// One connection served: the greeting, then either closed at once (turned away) or
// read until the client closes. Counts the bytes the client sent.
class BillPort {
public:
    BillPort(std::string greeting, bool turnsAway) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, greeting, turnsAway] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0) return;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            accepted_ = true;
            if (!greeting.empty()) ::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            if (!turnsAway) {
                pollfd q{c, POLLIN, 0};
                char buf[4096];
                while (::poll(&q, 1, 15000) > 0) {
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    received_ += static_cast<size_t>(n);
                }
            }
            ::close(c);
        });
    }
    ~BillPort() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    bool accepted() const { return accepted_; }
    size_t received() const { return received_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> accepted_{false};
    std::atomic<size_t> received_{0};
};

}  // namespace

TEST(PosClientTurnedAway, ItSendsNothingSaysSoAndFails) {
    struct Row {
        const char* name;
        std::string greeting;
        bool turnsAway;
        bool folderAtInfoJson;
        int status;            // pos_client's exit status
        std::string says;      // in its output
        bool sends;            // the bill reached the port
    };
    const std::vector<Row> rows{
        {"greeted busy", "QK7300 -1", true, false, 4,
         "turned away: the program greeted QK7300 -1 and takes no bill here; nothing was sent, send the bill later",
         false},
        {"closed before any greeting", "", true, false, 4,
         "turned away: the program closed the connection before any greeting; nothing was sent", false},
        {"access denied", "QK7300 Pristup zamietnuty", true, false, 4, "turned away: the program greeted", false},
        {"a folder stands at info.json", "QK7300 1", false, true, 2,
         "info.json: a folder, not a file; nothing was sent", false},
        {"greeted as ready", "QK7300 1", false, false, 0, "sent:     ", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        const std::filesystem::path data = dir.path() / "data";
        std::filesystem::create_directories(data);
        if (row.folderAtInfoJson) std::filesystem::create_directory(data / "info.json");
        std::ofstream(dir.path() / "sale.txt", std::ios::binary) << kSale;
        BillPort port(row.greeting, row.turnsAway);
        ASSERT_NE(port.port(), 0);
        std::vector<std::string> argv{kBin + "pos_client", "--port", std::to_string(port.port()), "--wait", "1"};
        if (row.folderAtInfoJson) argv.insert(argv.end(), {"--data", data.string()});
        argv.push_back((dir.path() / "sale.txt").string());
        Process pos(argv, dir.path() / "pos.out");
        EXPECT_EQ(pos.waitExit(30s), std::optional<int>(row.status)) << readText(dir.path() / "pos.out");
        const std::string shown = readText(dir.path() / "pos.out");
        EXPECT_NE(shown.find(row.says), std::string::npos) << shown;
        EXPECT_EQ(shown.find("terminate"), std::string::npos) << shown;
        if (row.sends) {
            EXPECT_TRUE(waitFor([&] { return port.received() == kSale.size(); }, 5s)) << port.received();
        } else {
            EXPECT_EQ(shown.find("sent:"), std::string::npos) << shown;
            EXPECT_EQ(port.received(), 0u);
        }
        if (row.folderAtInfoJson) {
            EXPECT_FALSE(port.accepted()) << "told before it connects";
        }
    }
}
