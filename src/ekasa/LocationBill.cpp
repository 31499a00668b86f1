/*
 * Turns a location into caret-tagged bill lines between an opening and a closing escape sequence,
 * choosing the fields by the object's runtime type.
 */
#include "ekasa/LocationBill.h"

#include "ekasa/Cp1250.h"

#include "foundation/Utils.h"

namespace EKasa {

namespace {

void line(std::string& out, const char* tag, const std::string& utf8) {
    out += tag;
    out += toCp1250(utf8);
    out += "^k\r\n";
}

// Fixed notation with ten decimals, whatever the process locale.
std::string axis(double value) { return formatDecimal(value, 10); }

}  // namespace

std::string locationBillText(const Location& location) {
    std::string out = "\x1bG\r\n";
    if (const auto* other = dynamic_cast<const Other*>(&location)) {
        line(out, "^O", other->text());
    } else if (const auto* address = dynamic_cast<const Address*>(&location)) {
        // A PhysicalAddress lands here too, and its country is not written. Municipality and
        // street get a line even when empty.
        line(out, "^AM", address->municipality());
        line(out, "^AS", address->streetName());
        if (!address->buildingNumber().empty()) line(out, "^AB", address->buildingNumber());
        if (!address->postalCode().empty()) line(out, "^AP", address->postalCode());
        if (!address->propertyRegistrationNumber().empty()) line(out, "^AN", address->propertyRegistrationNumber());
    } else if (const auto* gps = dynamic_cast<const Gps*>(&location)) {
        out += "^GX" + axis(gps->AxisX) + "^k\r\n";
        out += "^GY" + axis(gps->AxisY) + "^k\r\n";
    }
    // The literal is split because a hex escape takes in every hex digit after it, and 'e' is one.
    out += "\x1b" "e";
    return out;
}

}  // namespace EKasa
