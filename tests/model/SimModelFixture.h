#pragma once
// A model on the device simulator's CHDU line whose CHDU holds the cash register's
// eKasa data: the certificate store (UC, Base64 PKCS#12), the authentication XML (UA)
// and the identity XML (UI), all made at test time; the EET password opens the store.
#include "EkasaFixtures.h"
#include "ModelFixture.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"
#include "ekasa/Identity.h"

namespace modeltest {

class SimModelTest : public ModelTest {
protected:
    SimModelTest() {
        const auto& f = ekasatest::fixtures();
        makeChdu7301(sim);
        attachSimulator(sim, [&](AppConfig& c) {
            c.paths.infoPath = dir.path().string();
            c.eet.password = ekasatest::kP12Password;
        });
        authXml = ekasatest::authenticationXml(f.p12Modern);
        identityXml = ekasatest::identityXml();
    }
    // The CHDU as a cash register in use holds it.
    void fillChdu() {
        const auto& f = ekasatest::fixtures();
        sim.with([&](devsim::SimState& s) {
            s.chdu.records["UC"] = testsupport::base64Of(f.p12Modern);
            s.chdu.records["UA"] = authXml;
            s.chdu.records["UI"] = identityXml;
        });
    }
    std::unique_ptr<OrvikModel> makeOnSimulator(ModelServices services = {}) {
        services.clock = &clock;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        return model;
    }
    std::unique_ptr<EKasa::Auth> auth(const std::string& password = ekasatest::kP12Password) {
        return std::make_unique<EKasa::Auth>(authXml.c_str(), identityXml.c_str(), password);
    }
    std::map<std::string, std::string> records() {
        std::map<std::string, std::string> out;
        sim.with([&](devsim::SimState& s) { out = s.chdu.records; });
        return out;
    }

    // The device's own pauses (seconds for the secure store) pass twenty times faster.
    chdutest::ScaledClock clock{20};
    devsim::Simulator sim;
    std::string authXml, identityXml;
};

}  // namespace modeltest
