// An error receipt in the CHDU, left by an earlier bill, is repaired before the next
// receipt goes on: the model on the device simulator and the eKasa service double.
// The CHDU's stored exchange of a refused receipt stands for the unfinished one; a
// new start reads the CHDU and finds it.
#include "ScriptedReceiptSteps.h"
#include "ServiceSimFixture.h"
#include "db/ReceiptDatabase.h"
#include "devsim/SimControl.h"
#include "foundation/TimeUtil.h"
#include "support/ReadDatabase.h"


#include <algorithm>
#include <optional>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

struct RepairCase {
    const char* name;
    // The refusal that leaves the first receipt's exchange in the CHDU.
    int firstRefusal;
    // The data the CHDU keeps for the error receipt; none: that exchange.
    std::optional<std::string> storedData;
    // The service's answers to the repair's registrations (then success).
    std::vector<int> repairRefusals;
    // Expected: the code the next receipt ends with (0: registered and printed),
    // the registrations of the repair, and the Xw records written for the error
    // receipt ("request", "answer", "marker").
    int code;
    size_t repairRegistrations;
    std::vector<std::string> records;
};

const RepairCase kCases[] = {
    {"TheStoredRequestIsRegisteredAgain", -106, std::nullopt, {}, 0, 1, {"request", "answer"}},
    {"ANumberRefusalTakesTheNextNumber", -104, std::nullopt, {}, 0, 1, {"request", "answer"}},
    {"TheSameRefusalTwiceLeavesTheErrorReceipt", -106, std::nullopt, {-106}, -1124, 1, {}},
    {"DataWithoutXmlGetTheMarkerRecordOnly", -106, std::string("\x01\x02 torn record"), {}, 0, 0, {"marker"}},
};

void PrintTo(const RepairCase& c, std::ostream* out) { *out << c.name; }

class ErrorReceiptRepairTest : public ServiceSimTest, public ::testing::WithParamInterface<RepairCase> {
protected:
    ErrorReceiptRepairTest() {
        configure([&](AppConfig& c) {
            c.vatRatesNew = {23, 19, 5};
            c.paths.infoPath = dir.path().string();
        });
    }
    std::unique_ptr<OrvikModel> start() {
        ModelServices services;
        services.clock = &clock;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        // The test clock is not the service's date: the date check has its own tests.
        model->wrapReceiptSteps = adjustedReceipt([](ReceiptStepScript& steps) { steps.checkSystemDate = [] {}; });
        model->setReady(true);
        return model;
    }
    void runBill(OrvikModel& model) { ServiceSimTest::runBill(model, receiptBill()); }
    size_t salesRows() {
        const auto path = salesDatabasePath(dir.path());
        const auto read = testsupport::readDatabase(path, "SELECT COUNT(*) FROM Receipt");
        return read.rows.empty() ? 0 : std::stoul(testsupport::columnText(read.rows[0], 0));
    }
    devsim::ChduModel chdu() {
        devsim::ChduModel out;
        sim.with([&](devsim::SimState& s) { out = s.chdu; });
        return out;
    }
    static bool receiptSlip(const devsim::Slip& s) {
        return s.command == "BT" && s.data.find("UID: ") != std::string::npos;
    }
};

}  // namespace

TEST_P(ErrorReceiptRepairTest, TheNextReceiptRepairsTheErrorReceiptFirst) {
    const RepairCase& c = GetParam();
    std::string errorId;
    {
        // The first receipt is refused; its exchange stays in the CHDU.
        auto first = start();
        service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, c.firstRefusal, "Chyba", 400});
        runBill(*first);
        for (const auto& [key, data] : chdu().writes)
            if (key.rfind("XE:", 0) == 0) errorId = key.substr(3);
        ASSERT_EQ(errorId.size(), 18u) << "the refused exchange is stored";
    }
    // The CHDU holds it as its error receipt when the program starts again.
    devsim::presetErrorReceipt(sim, errorId, c.storedData.value_or(""));
    // Receipts of this month go on from 41 (named with six digits: a number the CHDU
    // alone tells, which the program's record did not see).
    char today[8];
    const std::tm now = localNow(clock);
    std::strftime(today, sizeof today, "%y%m%d", &now);
    sim.with([&](devsim::SimState& s) { s.chdu.lastReceipt = std::string(today) + "000041"; });
    for (int code : c.repairRefusals) service->queue(ekasadouble::Answer{ekasadouble::Mode::Fault, code, "Chyba", 400});
    const size_t registeredBefore = service->requests().size();
    const size_t writesBefore = chdu().writes.size();
    const auto errorsBefore = ui.errorCodes().size();

    auto model = start();
    runBill(*model);

    const auto requests = service->requests();
    const auto errors = ui.errorCodes();
    const std::vector<int> newErrors(errors.begin() + static_cast<long>(errorsBefore), errors.end());
    const auto devsimState = chdu();
    const bool printed = std::any_of(devsimState.slips.begin(), devsimState.slips.end(), receiptSlip);

    // The repair's registrations come first, each of the stored receipt.
    ASSERT_GE(requests.size(), registeredBefore + c.repairRegistrations);
    const auto& original = requests[registeredBefore - 1];
    for (size_t i = registeredBefore; i < registeredBefore + c.repairRegistrations; ++i) {
        for (const auto& e : requests[i].errors) ADD_FAILURE() << e;
        EXPECT_GT(std::stoi(requests[i].header.at("SendingCount")), std::stoi(original.header.at("SendingCount")));
        const std::string number = c.firstRefusal == -104 ? "42" : original.data.at("ReceiptNumber");
        EXPECT_EQ(requests[i].data.at("ReceiptNumber"), number);
    }

    // The records written for the error receipt.
    std::vector<std::string> records;
    for (size_t i = writesBefore; i < devsimState.writes.size(); ++i) {
        const auto& [key, data] = devsimState.writes[i];
        if (key != "Xw:" + errorId) continue;
        if (data == bll::ChduPrintAndRepair::kNoXmlMarker) records.push_back("marker");
        else if (data == requests[registeredBefore].body) records.push_back("request");
        else if (data.find("RegisterReceiptResponse") != std::string::npos) records.push_back("answer");
        else records.push_back("other");
    }
    EXPECT_EQ(records, c.records);

    if (c.code == 0) {
        EXPECT_TRUE(newErrors.empty()) << ::testing::PrintToString(newErrors);
        EXPECT_EQ(devsimState.lastErrorReceipt, std::string(22, '\0')) << "resolved";
        ASSERT_EQ(requests.size(), registeredBefore + c.repairRegistrations + 1) << "then the receipt itself";
        EXPECT_TRUE(requests.back().errors.empty());
        EXPECT_TRUE(printed);
        EXPECT_EQ(salesRows(), 1u);
    } else {
        EXPECT_EQ(newErrors, std::vector<int>{c.code});
        EXPECT_EQ(devsimState.lastErrorReceipt.substr(0, 18), errorId) << "left for the next check";
        EXPECT_EQ(requests.size(), registeredBefore + c.repairRegistrations) << "the receipt is not registered";
        EXPECT_FALSE(printed);
        EXPECT_EQ(salesRows(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Repairs, ErrorReceiptRepairTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
