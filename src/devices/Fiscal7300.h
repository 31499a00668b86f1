#pragma once
// The fiscal driver of the 7300 printer line: the printer prints the POS's print data
// itself and reports its own eKasa results; the driver relays bills and answers,
// reads the state, the VAT table, the test mode and the device information.
#include "devices/Fiscal.h"

#include <array>
#include <cstdint>
#include <string>

namespace orvik::zk7300::dal {

class Fiscal7300 : public IFiscal {
public:
    using VatRates = std::array<uint16_t, 7>;

    explicit Fiscal7300(IPrinter* printer) : IFiscal(printer) {}

    std::string printReceipt(const be::Bill& bill) override;
    void sendCommand(const std::string& text) override;
    int connect() override;
    void openDrawer(int kind, const std::string& sequence) override;
    // The VAT table, the information text (forced or GENERAL getInfo) and the JSON
    // answer (GENERAL getInfoJson), read with the printer's infoTimeout.
    DeviceInfo readDeviceInfo(bool force) override;
    int queryState(short* detail) override;
    bool printLastCopy() override;
    int deviceLine() override { return 2; }
    std::string identificationText() override;
    void initialize() override {}

    // Rates the printer does not supply read 0.
    VatRates readVatRates();
    void writeVatRates(VatRates rates);
    static std::array<uint16_t, 3> defaultVatRates() { return {23, 19, 5}; }
    void setTestMode(bool on);
    bool isTestMode();
    static std::string makeVatRatesCommand(const VatRates& rates);

private:
    // A write whose failure disconnects the printer and reports the bill as failed.
    void writeDocument(const std::string& data);
};

// The lines of the 7300 information text into the record; the number of lines
// stored (16 when complete) and the accepted text. Never throws for any bytes.
int parseInfoText(const std::string& answer, be::FullInfo& info, std::string& text);
// The 7300 JSON information answer into the record (amounts, VAT and rates by
// groups, ids and numbers). Throws FmException (JsonError) for malformed JSON.
void parseInfoJson(const std::string& json, be::FullInfo& info);

}  // namespace orvik::zk7300::dal
