#pragma once
// The two JSON documents the POS reads about the last receipt and the device: the
// bill result (written by the JSON writer, members in name order) and the device
// status (concatenated in a fixed member order the POS programs expect). Pure
// builders over plain values, so both are tested byte for byte without a device;
// the model gathers the values (device information, CHDU record, identity).
#include "config/BusinessEntities.h"
#include "devices/ChduInfo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvik::zk7300::bll {

using VatRateSlots = std::array<uint16_t, 7>;

// An amount as printf formats it under the C locale ("%0.2f": '.' as decimal
// point, no grouping), whatever the process locale.
std::string formatDouble(double value, const char* format);

// The bill result of the device information `info`: the seven VAT slots with the
// configured rates, the amounts formatted, the date as YYYY-MM-DD. Throws
// FmException -999 for a month number that is not a whole decimal number and for a
// date shorter than six characters (device texts the document cannot be made of).
// `printed` false (a receipt registered and stored but neither printed nor mailed)
// adds the member "printed":false; a printed receipt's document has no such member.
std::string billResultJson(const be::FullInfo& info, const VatRateSlots& rates, const std::string& qrId,
                           bool printed = true);

// A bill result document with its "vatRate" members (in the order they stand, one a
// slot) set to `rates`: a kept result told with the rates in force, its amounts and
// everything else as they were. Member names are found as JSON tokens, never inside a
// string value; a document with fewer members has only those set, and text that is
// no JSON comes back unchanged where no such member stands.
std::string withVatRates(const std::string& billResult, const VatRateSlots& rates);

// What the device status is made of besides the CHDU record.
struct DeviceStatusValues {
    CHDU::Info chdu;
    std::string cashCode;         // from the CHDU identity; empty without one
    std::string certificateDate;  // end of the signing certificate, "%Y-%m-%d"; empty: none
    bool testMode = false;        // PRINTER test
    VatRateSlots rates{};
    // eKasa exchanges of registered receipts the CHDU does not hold yet: those still
    // tried before each receipt and at each start, and those set aside after the CHDU
    // kept refusing them (a person must look at them). Either stops new receipts.
    std::size_t outboxWaiting = 0;
    std::size_t outboxSetAside = 0;
};

std::string deviceStatusJson(const DeviceStatusValues& values);

// The CHDU serial number bytes as upper-case hex, a '-' before every fourth byte
// but the first (16 bytes: four groups of eight digits).
std::string chduSerialText(const std::string& serialBytes);

}  // namespace orvik::zk7300::bll
