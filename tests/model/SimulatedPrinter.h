#pragma once
// The model on the device simulator playing one printer line over 127.0.0.1 TCP:
// the 7300 line with a complete information answer and a seven-rate VAT table (so no
// read waits for a line that never comes), or the CHDU line as the start-up expects it.
#include "ModelFixture.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"

namespace modeltest {

inline std::string ackFramed(const std::string& data) {
    return std::string("\x06", 1) + static_cast<char>(data.size() >> 8 & 0xFF) + static_cast<char>(data.size() & 0xFF) +
           data;
}

// The sixteen lines of a 7300 information answer (before its ETX).
inline const std::string kZkInfoLines =
    "1\r\nRID-1\r\nOKP-1\r\n25010100017\r\n00012\r\n10.00\r\n5.00\r\n0.00\r\n0.00\r\n0.00\r\n1.87\r\n0.80\r\n"
    "0.00\r\n0.00\r\n01.01.2025\r\n12:30\r\n";

template <devsim::Line L>
class OnSimulator : public ModelTest {
protected:
    // The QR module's status of the last payment and its failed-payment slip, as the
    // test sets them.
    class SlipQr final : public orvik::zk7300::qr::NullQrPayments {
    public:
        explicit SlipQr(OnSimulator& test) : test_(test) {}
        orvik::zk7300::qr::QrRequestState state() const override {
            orvik::zk7300::qr::QrRequestState s;
            s.statusCode = test_.qrStatus.load();
            return s;
        }
        std::string qrErrorSlip(int32_t currency) override {
            test_.slipCurrency = currency;
            return test_.slip;
        }

    private:
        OnSimulator& test_;
    };

protected:
    OnSimulator() {
        makeChdu7301(sim);
        sim.with([](devsim::SimState& s) {
            s.zk.infoText = kZkInfoLines + "\x03";
            s.zk.vatLines = {"23", "19", "0", "5", "0", "0", "0"};
        });
        attachSimulator(sim, [&](AppConfig& c) {
            c.tcpReadTime = 2000;
            c.getInfo = true;
            c.getInfoJson = false;
            c.paths.infoPath = dir.path().string();
            c.paths.outPath = (dir / "journal.txt").string();
            // The VAT switch has run: the bills reach the printer alone.
            c.vatRatesNew = {c.vatRates[0], c.vatRates[1], c.vatRates[3]};
        });
    }
    // A model on the simulator, its printer made; with `callback` false the model
    // gets no information callback.
    std::unique_ptr<OrvikModel> makeOnSimulator(bool callback = true) {
        ModelServices services;
        services.clock = &clock;
        services.qrPayments = std::make_shared<SlipQr>(*this);
        std::unique_ptr<OrvikModel> model;
        if (callback)
            model = make(std::move(services));
        else
            model = std::make_unique<OrvikModel>(OrvikModel::InfoCallback{}, std::move(services));
        return model;
    }
    // One bill through the model, waited for to its end.
    void runBill(OrvikModel& model, const std::string& text) {
        const int before = ui.ends;
        model.setReady(true);
        ASSERT_TRUE(model.onBillText(text));
        ASSERT_TRUE(pumpUntil([&] { return ui.ends >= before + 1 && !model.isProcessing(); }));
    }
    // The simulator's 7300 state once it has taken `documents` documents.
    devsim::Zk7300Model deviceAfter(std::size_t documents) {
        devsim::Zk7300Model z;
        pumpUntil([&] {
            z = device();
            return z.documents.size() >= documents;
        });
        return z;
    }
    devsim::Zk7300Model device() {
        devsim::Zk7300Model z;
        sim.with([&](devsim::SimState& s) { z = s.zk; });
        return z;
    }

    // The device's own pauses (seconds for the secure store) pass twenty times faster.
    chdutest::ScaledClock clock{20};
    devsim::Simulator sim{L};
    std::atomic<int32_t> qrStatus{1};
    std::string slip;
    std::atomic<int32_t> slipCurrency{-1};
};

}  // namespace modeltest
