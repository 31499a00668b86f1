#pragma once
// The real model over the device simulator's CHDU line (a CHDU 7301), its device
// information read: for the window tests that go through to the device.
#include "devices/support/TestClock.h"
#include "model/ModelFixture.h"

namespace guitest {

class OnChduLine : public modeltest::ModelTest {
protected:
    OnChduLine() {
        makeChdu7301(sim);
        attachSimulator(sim);
        modeltest::ModelServices services;
        services.clock = &deviceClock;
        model = make(std::move(services));
        model->loadPrinterInfo();
    }

    devsim::Simulator sim;
    chdutest::ScaledClock deviceClock{20};  // the secure store's pauses pass faster
    std::unique_ptr<modeltest::OrvikModel> model;
};

}  // namespace guitest
