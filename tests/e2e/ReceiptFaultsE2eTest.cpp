// Receipts under the conditions that bend their way, end to end on loopback: the
// register in test mode (a sale goes as an invalid document, other kinds are
// refused), a stop asked for while a bill is at the service (the bill finishes
// first), and an error receipt the CHDU holds from an unfinished bill (repaired
// before the next receipt). Each row runs one bill and checks what the peers, the
// sales database and the POS's files hold afterwards.
#include "E2eFixture.h"
#include "support/ReadDatabase.h"


#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const char* const kSale = kCashSale;
// The payment of an invoice (UF).
const char* const kInvoice = "\x1B" "B^t\r\n"
                             "Uhrada faktury ^IFA2024001^k \x1B" "0NNN 150.00 EUR\r\n"
                             "\x1B" "k 150.00\r\n"
                             "\x1B" "P1 150.00\r\n"
                             "\x1B" "e";

enum class Before { Nothing, ErrorReceipt };
enum class During { Nothing, Sigterm };

struct FaultRow {
    const char* name;
    const char* printerKeys;  // added to [PRINTER]
    const char* eetKeys;      // added to [EET]
    Before before;
    const char* bill;
    During during;
    // Expected after the bill: the double's verdicts of the registrations it took
    // meanwhile, the command of the receipt's print ("" none), the receipt type of
    // the exchange stored in the CHDU ("" none), the sales rows, and the error the
    // bill ends with (0 none).
    std::vector<std::string> verdicts;
    const char* print;
    const char* storedType;
    size_t salesRows;
    int error;
};

const FaultRow kRows[] = {
    {"TestModeSendsASaleAsAnInvalidDocument", "test=1\n", "", Before::Nothing, kSale, During::Nothing,
     {"verified"}, "BP", "ND", 0, 0},
    {"TestModeRefusesAnInvoice", "test=1\n", "", Before::Nothing, kInvoice, During::Nothing, {}, "", "", 0, -504},
    {"SigtermDuringABillLetsTheBillFinish", "", "responseTimeout=60000\n", Before::Nothing, kSale, During::Sigterm,
     {"verified"}, "BT", "PD", 1, 0},
    // The stored request again, then the receipt.
    {"AnErrorReceiptIsRepairedBeforeTheNextReceipt", "", "", Before::ErrorReceipt, kSale, During::Nothing,
     {"verified", "verified"}, "BT", "PD", 1, 0},
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class ReceiptFaults : public EndToEnd, public ::testing::WithParamInterface<FaultRow> {
protected:
    void addKeys(const std::string& section, const std::string& lines) {
        std::string text = readText(data / "config.ini");
        const std::string head = "[" + section + "]\n";
        const auto at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        text.insert(at + head.size(), lines);
        std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << text;
    }
    // The POS sends the bill; a receipt gets no answer on the connection.
    std::unique_ptr<Process> sendBill(const std::string& name, const std::string& text) {
        std::ofstream(dir / (name + ".txt"), std::ios::binary) << text;
        return std::make_unique<Process>(std::vector<std::string>{kBin + "pos_client", "--port", std::to_string(posPort),
                                                                  "--wait", "2", (dir / (name + ".txt")).string()},
                                         dir / (name + ".out"));
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds within = 300s) {
        auto end = std::chrono::steady_clock::now() + within;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The bills whose device information was read afterwards (the end of a receipt
    // that reached the CHDU; the first read is the start-up's).
    // The information records the windows get: one per device read, and one per failed
    // bill (its error record).
    size_t infoReads(const std::string& log) {
        return count(log, "Device information read; last receipt") + count(log, "Bill failed (");
    }
    // The receipts the CHDU printed (the printer set-up carries no UID).
    std::vector<SimulatorControl::Slip> receiptPrints() {
        std::vector<SimulatorControl::Slip> out;
        for (const auto& slip : simulatorControl.slips())
            if (slip.data.find("UID: ") != std::string::npos) out.push_back(slip);
        return out;
    }
    // Where a bill that did not end stands: the program's log and the peers' view.
    std::string stalled() {
        return programLog() + "\nregistrations at the service: " + std::to_string(serviceControl.requests().size()) +
               "\nframes at the CHDU: " + std::to_string(simulatorControl.frames()) + "\n" +
               readText(dir / "devsim.out") + readText(dir / "ekasa_double.out");
    }
    size_t salesRows() {
        const auto path = data / "Sales" / "sales.db";
        const auto read = testsupport::readDatabase(path, "SELECT COUNT(*) FROM Receipt");
        return read.rows.empty() ? 0 : std::stoul(testsupport::columnText(read.rows[0], 0));
    }

    // A first run of the program whose receipt the service refuses: its exchange
    // stays in the CHDU, which marks it as its error receipt (as it does for a bill
    // that never finished) before the program starts again. Gives the receipt's id.
    std::string leaveErrorReceipt() {
        auto first = startProgram("first.out");
        auto firstLog = [&] { return readText(dir / "first.out"); };
        EXPECT_TRUE(waitFor([&] { return firstLog().find("Ready: bills are taken on TCP") != std::string::npos; },
                            300s))
            << firstLog();
        EXPECT_TRUE(serviceControl.refuse(-106));
        // Counted from here: a start-up read that failed (a slow secure store) left no
        // record of its own.
        const size_t readsBefore = infoReads(firstLog());
        auto pos = sendBill("refused", kSale);
        EXPECT_TRUE(waitFor([&] { return infoReads(firstLog()) > readsBefore; })) << firstLog();
        EXPECT_NE(firstLog().find("ErrNo: -106\t"), std::string::npos) << firstLog();
        first->signal(SIGTERM);
        EXPECT_EQ(first->waitExit(60s), std::optional<int>(0)) << firstLog();
        std::string id;
        for (const auto& [key, value] : simulatorControl.records())
            if (key.rfind("XE:", 0) == 0) id = key.substr(3);
        EXPECT_EQ(id.size(), 18u) << "the refused exchange is in the CHDU";
        EXPECT_TRUE(simulatorControl.errorReceipt(id));
        return id;
    }
};

}  // namespace

TEST_P(ReceiptFaults, OneBill) {
    const FaultRow& row = GetParam();
    addKeys("PRINTER", row.printerKeys);
    addKeys("EET", row.eetKeys);
    std::string errorId;
    if (row.before == Before::ErrorReceipt) {
        errorId = leaveErrorReceipt();
        ASSERT_FALSE(HasFailure());
    }
    const size_t registeredBefore = serviceControl.requests().size();
    const size_t printedBefore = receiptPrints().size();

    auto program = startProgram("program.out");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady()) << programLog();
    if (row.during == During::Sigterm) {
        ASSERT_TRUE(serviceControl.slow(120000));
    }
    const size_t readsBefore = infoReads(programLog());
    auto pos = sendBill("bill", row.bill);

    if (row.during == During::Sigterm) {
        // Held at the service: the stop comes while the bill is in flight.
        ASSERT_TRUE(waitFor([&] { return serviceControl.requests().size() > registeredBefore; })) << programLog();
        program->signal(SIGTERM);
        ASSERT_TRUE(waitFor([&] { return programLog().find("Stopping (SIGTERM)") != std::string::npos; }))
            << programLog();
        EXPECT_FALSE(program->waitExit(500ms).has_value()) << "the program waits for the bill";
        EXPECT_TRUE(serviceControl.release());
        EXPECT_EQ(program->waitExit(120s), std::optional<int>(0)) << programLog();
    } else if (row.error != 0) {
        const std::string failed = "ErrNo: " + std::to_string(row.error) + "\t";
        ASSERT_TRUE(waitFor([&] { return programLog().find(failed) != std::string::npos; })) << stalled();
    } else {
        ASSERT_TRUE(waitFor([&] { return infoReads(programLog()) > readsBefore; })) << stalled();
    }

    // The service.
    std::vector<std::string> verdicts;
    const auto requests = serviceControl.requests();
    for (size_t i = registeredBefore; i < requests.size(); ++i) verdicts.push_back(requests[i].verdict);
    EXPECT_EQ(verdicts, row.verdicts);

    // The CHDU: the stored exchange and the print.
    const auto records = simulatorControl.records();
    std::vector<std::string> storedTypes;
    for (const auto& [key, value] : records) {
        if (key.rfind("XO:", 0) != 0) continue;
        const auto at = value.find("ReceiptType=\"");
        storedTypes.push_back(at == std::string::npos ? "?" : value.substr(at + 13, 2));
    }
    EXPECT_EQ(storedTypes, *row.storedType ? std::vector<std::string>{row.storedType} : std::vector<std::string>{});
    const auto prints = receiptPrints();
    ASSERT_EQ(prints.size() - printedBefore, *row.print ? 1u : 0u) << programLog();
    std::string uid;
    if (*row.print) {
        EXPECT_EQ(prints.back().command, row.print);
        const std::string& text = prints.back().data;
        const auto at = text.find("UID: ") + 5;
        uid = text.substr(at, text.find("\r\n", at) - at);
    }
    if (!errorId.empty()) {
        bool repaired = false;
        for (const auto& [key, value] : records)
            repaired = repaired || (key == "Xw:" + errorId && value.find("RegisterReceiptResponse") != std::string::npos);
        EXPECT_TRUE(repaired) << "the error receipt's exchange is written for it";
    }

    // The sales database and what the POS reads.
    EXPECT_EQ(salesRows(), row.salesRows);
    // Every sales row is a registered receipt's, counted in the summaries.
    const auto codes = testsupport::readDatabase(data / "Sales" / "sales.db", "SELECT errCode FROM Receipt");
    for (const auto& r : codes.rows) EXPECT_EQ(testsupport::columnText(r, 0), "1");
    // The eKasa section has its title on paper, never the marker.
    for (const auto& slip : simulatorControl.slips()) EXPECT_EQ(slip.data.find("ekasa-sec"), std::string::npos);
    const std::string info = readText(data / "info.json");
    if (!uid.empty()) {
        EXPECT_NE(info.find("\"errCode\":1,"), std::string::npos) << info;
        EXPECT_NE(info.find(uid), std::string::npos) << info;
    }
    // Nothing failed once bills were taken (the start-up's device hiccups aside).
    if (row.error == 0) {
        EXPECT_FALSE(errorOnceReady(programLog())) << programLog();
    }

    if (row.during != During::Sigterm) {
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitExit(60s), std::optional<int>(0)) << programLog();
    }
    EXPECT_NE(programLog().find("QK7300WS stopped"), std::string::npos) << programLog();
}

INSTANTIATE_TEST_SUITE_P(Receipts, ReceiptFaults, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });
