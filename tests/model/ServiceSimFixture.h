#pragma once
// A model test on the device simulator (CHDU7301 with the cash register's identity
// and PKCS#12 data) and the eKasa service double over verified TLS, on a scaled clock
// so that the CHDU's time-outs pass quickly.
#include "EkasaDouble.h"
#include "ModelFixture.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"
#include "ekasa/EkasaFixtures.h"

#include <chrono>
#include <memory>
#include <string>

namespace modeltest {

class ServiceSimTest : public ModelTest {
protected:
    ServiceSimTest() {
        const auto& fx = ekasatest::fixtures();
        makeChdu7301(sim);
        sim.with([&](devsim::SimState& s) {
            s.chdu.records["UC"] = testsupport::base64Of(fx.p12Modern);
            s.chdu.records["UI"] = ekasatest::identityXml();
        });
        ekasadouble::Settings settings;
        settings.tlsCertificate = fx.server.server.get();
        settings.tlsKey = fx.server.serverKey.get();
        settings.serviceCertificate = fx.serviceCertificate;
        settings.otherCertificate = fx.otherCertificate;
        service = std::make_unique<ekasadouble::EkasaDouble>(settings);
        service->start();
        testsupport::writeFile(dir / "ca.pem", fx.caPem);
        attachSimulator(sim, [&](AppConfig& c) {
            c.vatRates = {23, 19, 0, 5, 20, 10, 0};
            c.dph_2025 = 45658;
            c.chduId = "CHDU7301";
            c.chduInfo = "1.3.4";
            c.eet.password = ekasatest::kP12Password;
            c.eet.caBundle = (dir / "ca.pem").string();
            c.eet.serverPath = service->url();
            c.eet.setResponseTimeout(60000);  // a TLS handshake under the sanitizers
        });
    }

    // One bill through the bill worker, waited for to its end.
    void runBill(OrvikModel& model, const std::string& text) {
        const int before = ui.ends;
        ASSERT_TRUE(model.onBillText(text));
        ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return ui.ends >= before + 1 && !model.isProcessing(); },
                                          std::chrono::seconds(120)));
    }
    // Two items at the second and the exempt rate, paid in cash.
    static std::string receiptBill() {
        return "\x1B" "b^t\r\n"
               "^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n"
               "^DKniha^k^Q1^k\x1B" "3NNN 5.00\r\n"
               "\x1B" "k 6.20\r\n"
               "\x1B" "P1 6.20\r\n"
               "\x1B" "e";
    }

    chdutest::ScaledClock clock{20};
    devsim::Simulator sim;
    std::unique_ptr<ekasadouble::EkasaDouble> service;
};

}  // namespace modeltest
