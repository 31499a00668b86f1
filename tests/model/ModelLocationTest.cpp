// Location registration: the location window's entry and the location bill on the
// bill worker, up to the eKasa steps (reached through their seam).
#include "ModelFixture.h"
#include "ekasa/Bill.h"
#include "ekasa/LocationBill.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"

#include <string>
#include <vector>

using namespace modeltest;

namespace {

class ModelLocationTest : public ModelTest {
protected:
    // The eKasa steps recorded instead of run.
    void recordSteps(OrvikModel& model) {
        // The recorders append to steps without a lock, so read steps only after run() or
        // pumpUntil() has seen the bill finish.
        model.locationSteps.checkBeforeRegistration = [this] { steps.push_back("check"); };
        model.locationSteps.registerAndStore = [this](orvik::zk7300::be::Bill& bill) {
            // The text shows whether the bill still carried its location when it reached
            // registration, so a lost location fails the comparison of steps.
            steps.push_back(bill.location ? "register" : "register without location");
        };
        model.locationCallback = [this](const EKasa::Location&) { steps.push_back("window"); };
    }
    // The bill runs to its end; the codes of its failure (empty when it completed).
    std::vector<int> run(OrvikModel& model, const EKasa::Location& location) {
        // A model that is not ready drops the location, as the first test below shows, so
        // readiness is set before the call.
        model.setReady(true);
        EXPECT_TRUE(model.registerLocation(&location));
        // Waits for exactly one end, so a second bill in the same test needs ui.ends set back to 0
        // first. Waiting for isProcessing() as well keeps the checks from running while the worker
        // is still finishing.
        EXPECT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model.isProcessing(); }));
        return ui.errorCodes();
    }
    std::vector<std::string> steps;
};

}  // namespace

TEST_F(ModelLocationTest, TheWindowLearnsWhetherTheLocationWasTaken) {
    auto model = makeWithPrinter();
    EKasa::Other place("Trh");
    EXPECT_FALSE(model->registerLocation(&place)) << "not ready: dropped, and the window is told";
    EXPECT_FALSE(model->registerLocation(nullptr));
    // The refused calls must not have begun a bill.
    EXPECT_EQ(ui.starts, 0);
}

TEST_F(ModelLocationTest, AnInvalidOrMissingLocationIsRefusedBeforeAnyStep) {
    printerScript->type = 1;  // the CHDU line: any CHDU traffic would fail otherwise
    auto model = makeWithPrinter();
    recordSteps(*model);
    // The first argument is AxisX; -1 there makes the position invalid, while 17.1 alone would be
    // acceptable.
    EKasa::Gps nowhere(-1, 17.1);
    EXPECT_EQ(run(*model, nowhere), std::vector<int>{-507});
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(lastInfoCode, -507);

    // A location bill whose location lines are missing.
    ui.ends = 0;
    model->setReady(true);
    // The literal is split before e because e is a hex digit: written together, the compiler would
    // take it as part of the \x1b escape.
    ASSERT_TRUE(model->onBillText("\x1bG\r\n\x1b" "e"));
    ASSERT_TRUE(pumpUntil([&] { return ui.ends == 1 && !model->isProcessing(); }));
    // ScriptedUi keeps the codes of the whole test, so the second refusal adds to the first: two
    // entries, not one.
    EXPECT_EQ(ui.errorCodes(), (std::vector<int>{-507, -507}));
    EXPECT_TRUE(steps.empty());
}

TEST_F(ModelLocationTest, WithoutTheRegistrationStepsTheBillFailsBeforeAnyTraffic) {
    printerScript->type = 1;
    auto model = makeWithPrinter();
    // Clears both step functions, which is how a model without the registration looks to the bill
    // worker.
    model->locationSteps = {};
    EKasa::Gps here(48.1486, 17.1077);
    EXPECT_EQ(run(*model, here), std::vector<int>{-999});
    EXPECT_TRUE(log.contains(-999, "not available yet"));
}

TEST_F(ModelLocationTest, TheFiscalPrinterRegistersNothingItself) {
    auto model = makeWithPrinter();  // printer type 2
    recordSteps(*model);
    EKasa::Other place("Trh");
    // Creating the model may already have reported device information, so only growth from here
    // counts.
    int before = infoCalls;
    EXPECT_TRUE(run(*model, place).empty());
    EXPECT_TRUE(steps.empty()) << "no eKasa registration, no CHDU storage";
    EXPECT_GT(infoCalls, before) << "the window gets the device information";
}

TEST_F(ModelLocationTest, OnTheChduLineTheStepsRunInOrderAroundTheWindowsCallback) {
    // The simulator and the clock below are declared before the model, so they outlive it; the
    // services hold only a pointer to the clock.
    devsim::Simulator sim;
    makeChdu7301(sim);
    attachSimulator(sim, [&](AppConfig& c) {
        c.paths.infoPath = dir.path().string();
    });
    chdutest::ScaledClock clock{20};
    ModelServices services;
    services.clock = &clock;
    auto model = make(std::move(services));
    // Goes through the real start-up read over TCP, so the printer type checked next comes from
    // the simulated device and not from a script.
    model->loadPrinterInfo();
    ASSERT_EQ(model->printerType(), 1);
    recordSteps(*model);
    double shownX = 0;
    // Replaces the callback that recordSteps() installed, so it must come after that call and has
    // to record "window" itself.
    model->locationCallback = [&](const EKasa::Location& l) {
        steps.push_back("window");
        // The callback receives the base class; the cast yields null for any other kind of
        // location, and shownX would then stay 0 and fail the check below.
        if (auto* gps = dynamic_cast<const EKasa::Gps*>(&l)) shownX = gps->AxisX;
    };
    int before = infoCalls;
    EKasa::Gps here(48.1486, 17.1077);
    EXPECT_TRUE(run(*model, here).empty());
    EXPECT_EQ(steps, (std::vector<std::string>{"check", "window", "register"}));
    EXPECT_DOUBLE_EQ(shownX, 48.1486);
    EXPECT_GT(infoCalls, before);
}
