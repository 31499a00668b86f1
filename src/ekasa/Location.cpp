/*
 * Checks, prints and describes the places where a cash register is operated. The address setters
 * and the Other constructor run a value through the schema check and throw when it fails, while
 * Gps takes its numbers as given and judges them only in isValid(). print() writes labelled CR LF
 * lines in CP1250, whereas elementName() and fields() supply the XML side in UTF-8.
 * PhysicalAddress reuses the Address block, element name and attributes; its country is printed
 * and required by isValid(), but is not among the attributes.
 */
#include "ekasa/Location.h"

#include "ekasa/Cp1250.h"
#include "ekasa/Validator.h"
#include "ekasa/detail/Text.h"
#include "foundation/Utils.h"

#include <locale>
#include <sstream>

namespace EKasa {

namespace {

void check(std::string_view type, const std::string& value, std::string_view field) {
    // Throwing here, before the caller assigns, leaves the field's previous value in place.
    if (!validate(type, value))
        detail::fail(-507, "Hodnota " + std::string(field) + " nie je podla wsdl šablóny");
}

// Fixed words of the printed blocks, in the print page (CP1250).
std::string cp(std::string_view utf8) { return detail::messageText(utf8); }

// Without std::fixed the precision counts significant digits, not decimals, and the zero fill pads
// on the left to nine characters: 48.1486 gives "0048.1486". The classic locale keeps the decimal
// point a dot whatever the global locale is.
std::string coordinate(double value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.width(9);
    s.precision(6);
    s.fill('0');
    s << value;
    return s.str();
}

}  // namespace

Location::~Location() = default;

// ---------------------------------------------------------------- GPS

void Gps::print(std::ostream& out) const {
    out << "GPS\r\nAxisX:\t" << coordinate(AxisX) << "\r\n"
        << "AxisY:\t" << coordinate(AxisY) << "\r\n";
    // The stream keeps the coordinate format, as callers of this block expect.
    out.precision(6);
    out.fill('0');
}

std::string Gps::elementName() const { return "ekasa:Gps"; }

// The attributes use formatDecimal, not the zero-padded text that print() produces.
FieldList Gps::fields() const {
    return {{"AxisX", formatDecimal(AxisX, 6)}, {"AxisY", formatDecimal(AxisY, 6)}};
}

bool Gps::isValid() const { return AxisX > -1 && AxisY > -1; }

// ---------------------------------------------------------------- address

void Address::setBuildingNumber(const std::string& v) {
    check("String1To20", v, "BuldingNumber");
    buildingNumber_ = v;
}
void Address::setMunicipality(const std::string& v) {
    check("String1To100", v, "Municipality");
    municipality_ = v;
}
void Address::setPostalCode(const std::string& v) {
    check("PostalCode", v, "PostalCode");
    postalCode_ = v;
}
void Address::setPropertyRegistrationNumber(const std::string& v) {
    check("PropertyRegistrationNumber", v, "PropertyRegistrationNumber");
    propertyRegistrationNumber_ = v;
}
void Address::loadPropertyRegistrationNumber(const std::string& v) {
    check("String1To100", v, "PropertyRegistrationNumber");
    propertyRegistrationNumber_ = v;
}
void Address::setStreetName(const std::string& v) {
    check("String1To100", v, "StreetName");
    streetName_ = v;
}

// An empty value still gets its label, so the block has the same lines for each address, unlike
// fields(), which drops empty optional values.
void Address::printAddressBlock(std::ostream& out) const {
    // Every value is converted: the records hold UTF-8 and the block is CP1250.
    out << cp("FYZICKÁ ADRESA\r\n") << "Mesto:\t" << toCp1250(municipality_) << "\r\n"
        << "Ulica:\t" << toCp1250(streetName_) << "\r\n"
        << cp("PSČ:\t") << toCp1250(postalCode_) << "\r\n"
        << "RegNum:\t" << toCp1250(propertyRegistrationNumber_) << "\r\n"
        << cp("Č.Budovy:\t") << toCp1250(buildingNumber_) << "\r\n";
}

void Address::print(std::ostream& out) const { printAddressBlock(out); }

std::string Address::elementName() const { return "ekasa:PhysicalAddress"; }

FieldList Address::fields() const {
    // Street and municipality are listed even when empty; isValid() is what tells such an address
    // from a complete one.
    FieldList f{{"StreetName", streetName_}, {"Municipality", municipality_}};
    if (!buildingNumber_.empty()) f.emplace_back("BuildingNumber", buildingNumber_);
    if (!postalCode_.empty()) f.emplace_back("PostalCode", postalCode_);
    if (!propertyRegistrationNumber_.empty())
        f.emplace_back("PropertyRegistrationNumber", propertyRegistrationNumber_);
    return f;
}

bool Address::isValid() const { return !municipality_.empty() && !streetName_.empty(); }

void PhysicalAddress::setCountry(const std::string& v) {
    check("String1To255", v, "Country");
    country_ = v;
}

void PhysicalAddress::print(std::ostream& out) const {
    printAddressBlock(out);
    out << cp("Štát:\t") << toCp1250(country_) << "\r\n";
}

bool PhysicalAddress::isValid() const { return !country_.empty() && Address::isValid(); }

// ---------------------------------------------------------------- other

Other::Other(const std::string& text) : text_(text) {
    // Throwing from the constructor means no Other holds a rejected text, which is why isValid()
    // can simply return true.
    if (!validate("String1To255", text)) detail::fail(-507, "Lokalizačný Text nezodpovedá xml šablóne");
}

void Other::print(std::ostream& out) const { out << cp("OSTATNÉ\r\n") << toCp1250(text_) << "\r\n"; }

std::string Other::elementName() const { return "ekasa:Other"; }

FieldList Other::fields() const { return {}; }

bool Other::isValid() const { return true; }

}  // namespace EKasa
