/*
 * Reads a cash register's identity and authentication XML into checked objects and decides whether
 * they belong together. Auth keeps both parsed documents and builds a new Identity or AuthData
 * from them on each request. parseIdentityData first makes sure the required elements exist and
 * then passes their texts through the setters, so a missing element gives an empty result while a
 * bad value throws. Auth::load finally compares the register code from the identity, the
 * certificate alias and the certificate itself.
 */
#include "ekasa/Identity.h"

#include "ekasa/Envelope.h"
#include "ekasa/StringWriter.h"
#include "ekasa/Validator.h"
#include "ekasa/detail/Text.h"
#include "foundation/Certificates.h"
#include "foundation/Base64.h"
#include "foundation/Files.h"
#include "foundation/Utils.h"

#include <stdexcept>

namespace EKasa {

using detail::fail;

// ---------------------------------------------------------------- identity

namespace {

// The setters call this before they assign, which is why a refused value leaves the old one in
// place.
void require(bool ok, const char* message) {
    if (!ok) fail(-507, message);
}

// Accepts 8 or 10 digits, alone or behind a capital SK: SK1234567890 has 12 characters and leaves
// 10 digits. An empty text is refused.
bool isIcDph(const std::string& v) {
    if (isDigitsOnly(v)) return v.size() == 8 || v.size() == 10;
    if ((v.size() == 10 || v.size() == 12) && v.compare(0, 2, "SK") == 0) return isDigitsOnly(v.substr(2));
    return false;
}

// The text of an element is its first child node. For a missing node or an element without
// children pugixml returns an empty text, so callers test the node itself where absence matters.
std::string valueOf(const pugi::xml_node& n) { return n.first_child().value(); }

std::string addressLine(const Address& a) {
    const std::string reg = a.propertyRegistrationNumber();
    const std::string building = a.buildingNumber();
    // The slash appears only between two numbers: registration number 12 and building number 5
    // give 12/5.
    const char* separator = !reg.empty() && !building.empty() ? "/" : " ";
    return a.streetName() + " " + reg + separator + building;
}

// Fills an address from the children of a PhysicalAddress element; false when a
// required child is missing.
bool fillAddress(const pugi::xml_node& element, PhysicalAddress& address) {
    const pugi::xml_node country = findNode("Country", element);
    const pugi::xml_node municipality = findNode("Municipality", element);
    const pugi::xml_node street = findNode("StreetName", element);
    const pugi::xml_node building = findNode("BuildingNumber", element);
    const pugi::xml_node registration = findNode("PropertyRegistrationNumber", element);
    const pugi::xml_node postal = findNode("PostalCode", element);
    // Tested before the first setter, so a false result leaves the address untouched.
    if (!country || !municipality || !street) return false;
    address.setCountry(valueOf(country));
    address.setMunicipality(valueOf(municipality));
    address.setStreetName(valueOf(street));
    if (building) address.setBuildingNumber(valueOf(building));
    if (registration) address.loadPropertyRegistrationNumber(valueOf(registration));
    if (postal) address.setPostalCode(valueOf(postal));
    return true;
}

// Looks one level down only. The organisation unit can hold a PhysicalAddress of its own, and a
// deeper search could return that one in place of the company's. The name matches with or without
// a namespace prefix.
pugi::xml_node directChild(const pugi::xml_node& parent, const std::string& name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string_view full = c.name();
        const auto colon = full.find(':');
        if (full == name || (colon != std::string_view::npos && full.substr(colon + 1) == name)) return c;
    }
    return {};
}

}  // namespace

void Identity::OrganizationUnit::setName(const std::string& v) {
    require(validate("String1To1024", v), "Hodnota OrganizationunitName nie je podla wsdl šablóny");
    name_ = v;
}

void Identity::OrganizationUnit::setCashRegisterCode(const std::string& v) {
    require(validate("CashRegisterCode", v), "Hodnota CashRegisterCode nie je podla wsdl šablóny");
    cashRegisterCode_ = v;
}

void Identity::OrganizationUnit::setCashRegisterType(const std::string& v) {
    require(validate("CashRegisterType", v), "Hodnota CashRegisterType nie je podla wsdl šablóny");
    // Every accepted value other than PORTABLE becomes 1. The initial 0 means not set, and
    // OrganizationUnit::isComplete relies on that.
    cashRegisterType_ = v == "PORTABLE" ? 2 : 1;
}

void Identity::setCorporateBodyFullName(const std::string& v) {
    require(validate("String1To1024", v), "Hodnota CorporateBodyFullName nie je podla wsdl šablóny");
    corporateBodyFullName_ = v;
}

void Identity::setDic(const std::string& v) {
    // Only the kind and number of characters are checked, 8 or 10 digits.
    require(isDigitsOnly(v) && (v.size() == 8 || v.size() == 10), "Hodnota DIČ nie je podla wsdl šablóny");
    dic_ = v;
}

void Identity::setIco(const std::string& v) {
    // The permitted lengths differ from those of the DIČ: 8 or 12 digits.
    require(isDigitsOnly(v) && (v.size() == 8 || v.size() == 12), "Hodnota IČO nie je podla wsdl šablóny");
    ico_ = v;
}

void Identity::setIcDph(const std::string& v) {
    require(isIcDph(v), "Hodnota IČ_DPH nie je podla wsdl šablóny");
    icDph_ = v;
}

bool Identity::isComplete() const {
    // The IČO, the IČ DPH, the unit's name and the unit's address are optional and do not count
    // here.
    return !dic_.empty() && !corporateBodyFullName_.empty() && organizationUnit_.isComplete() &&
           physicalAddress_.isValid();
}

AttributeList Identity::requestAttributes() const {
    if (dic_.empty() || organizationUnit_.cashRegisterCode().empty()) fail(-1113, "DIC\\ORP is not set");
    AttributeList out;
    out.emplace_back("Dic", dic_);
    if (!icDph_.empty()) out.emplace_back("IcDph", icDph_);
    if (!ico_.empty()) out.emplace_back("Ico", ico_);
    out.emplace_back("CashRegisterCode", organizationUnit_.cashRegisterCode());
    return out;
}

std::string Identity::headerText() const {
    std::string out;
    // Drops an empty text together with its line end, so a missing unit name leaves no blank line.
    auto piece = [&out](const std::string& text) {
        if (!text.empty()) out += text + "\r\n";
    };
    piece(organizationUnit_.name());
    piece(corporateBodyFullName_);
    piece(addressLine(physicalAddress_));
    piece(physicalAddress_.postalCode() + " " + physicalAddress_.municipality());
    piece(physicalAddress_.country());
    const PhysicalAddress& unit = organizationUnit_.physicalAddress();
    // The unit's address is optional in the identity data; its street name decides whether the
    // whole block is printed.
    if (!unit.streetName().empty()) {
        piece("Prevádzka");
        piece(addressLine(unit));
        piece(unit.postalCode() + " " + unit.municipality());
    }
    if (isPortable()) {
        piece(fillString(40, '-'));
        piece("Prenosná pokladnica");
        piece(fillString(40, '-'));
    }
    const std::string code = organizationUnit_.cashRegisterCode();
    piece(ico_.empty() ? "KP: " + code : "KP: " + code + "  IČO: " + ico_);
    piece(hasIcDph() ? "DIČ: " + dic_ + "  IČ DPH: " + icDph_ : "DIČ: " + dic_);
    return out;
}

void AuthData::setCertificateAlias(const std::string& alias) {
    // Cleared first, so an alias that is not accepted cannot leave the code of an earlier one
    // behind.
    cashRegisterCode_.clear();
    if (isDigitsOnly(alias) && (alias.size() == 16 || alias.size() == 17)) {
        cashRegisterCode_ = alias;
        return;
    }
    // Handles an alias with other text around the number: "kp 1234567890123456" is reduced to its
    // 16 digits and accepted.
    std::string kept = keepNumberChars(alias);
    if (kept.size() == 16 || kept.size() == 17) cashRegisterCode_ = kept;
}

// ---------------------------------------------------------------- parsing

std::unique_ptr<Identity> parseIdentityData(const pugi::xml_document& document) {
    const pugi::xml_node data = findNode("IdentityData", document.document_element());
    if (!data) return nullptr;
    const pugi::xml_node dic = findNode("Dic", data);
    const pugi::xml_node ico = findNode("Ico", data);
    const pugi::xml_node icDph = findNode("IcDph", data);
    const pugi::xml_node name = findNode("CorporateBodyFullName", data);
    const pugi::xml_node unit = findNode("OrganizationUnit", data);
    // Checked ahead of the other required elements because the next searches start inside this
    // one.
    if (!unit) return nullptr;
    const pugi::xml_node unitName = findNode("OrganizationUnitName", unit);
    const pugi::xml_node type = findNode("CashRegisterType", unit);
    const pugi::xml_node code = findNode("CashRegisterCode", unit);
    const pugi::xml_node address = directChild(data, "PhysicalAddress");
    if (!address || !name || !dic || !type || !code) return nullptr;

    auto identity = std::make_unique<Identity>();
    identity->setCorporateBodyFullName(valueOf(name));
    identity->setDic(valueOf(dic));
    if (ico) identity->setIco(valueOf(ico));
    // An empty IcDph element counts as not being a VAT payer; setIcDph would refuse the empty
    // text.
    if (icDph && !valueOf(icDph).empty()) identity->setIcDph(valueOf(icDph));
    if (!fillAddress(address, identity->physicalAddress())) return nullptr;
    Identity::OrganizationUnit& u = identity->organizationUnit();
    u.setCashRegisterType(valueOf(type));
    u.setCashRegisterCode(valueOf(code));
    if (unitName && !valueOf(unitName).empty()) u.setName(valueOf(unitName));
    // The unit may lack an address, but one that is present must be complete, or the whole
    // identity is given up.
    if (const pugi::xml_node unitAddress = findNode("PhysicalAddress", unit))
        if (!fillAddress(unitAddress, u.physicalAddress())) return nullptr;
    return identity;
}

std::unique_ptr<Identity> parseIdentity(const std::string& xml) {
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size())) fail(-1116, "Xml data sa nepodarilo načíta?");
    return parseIdentityData(doc);
}

std::unique_ptr<Pkcs12Identity> openPkcs12(const AuthData& data) {
    return std::make_unique<Pkcs12Identity>(data.pkcs12.data(), static_cast<int32_t>(data.pkcs12.size()),
                                            data.password);
}

// ---------------------------------------------------------------- auth

Auth::Auth(const std::string& authenticationPath, const std::string& identityPath, const std::string& password)
    : password_(password) {
    // Existence is tested separately so that the message can name the missing path; the parse
    // failure below has one message for both files.
    if (!fileExists(authenticationPath))
        fail(-1116, "Autentifikačný úbor: '" + authenticationPath + "' neexistuje!");
    if (!fileExists(identityPath)) fail(-1116, "Identifikačný súbor: '" + identityPath + "' neexistuje!");
    if (!authentication_.load_file(authenticationPath.c_str()) || !identity_.load_file(identityPath.c_str()))
        fail(-1116, "Xml data sa nepodarilo načítať");
}

Auth::Auth(const char* authenticationXml, const char* identityXml, const std::string& password)
    : password_(password) {
    // A null pointer is read as an empty text, since load_string needs a valid string.
    if (!authentication_.load_string(authenticationXml ? authenticationXml : "") ||
        !identity_.load_string(identityXml ? identityXml : ""))
        fail(-1116, "Xml data sa nepodarilo načítať");
}

AuthData Auth::readAuthData() const {
    const pugi::xml_node root = authentication_.document_element();
    const pugi::xml_node data = findNode("Data", root);
    const pugi::xml_node alias = findNode("CertificateAlias", root);
    const pugi::xml_node storeType = findNode("KeyStoreType", root);
    // KeyStoreType only has to be present; its text is not read here.
    if (!data || !alias || !storeType) fail(-1117, "Xml dokument nie je v správnom formáte");
    AuthData out;
    out.pkcs12 = base64Decode(valueOf(data));
    // The password comes from the constructor, not from the authentication file.
    out.password = password_;
    out.setCertificateAlias(valueOf(alias));
    return out;
}

std::unique_ptr<Identity> Auth::identity() const { return parseIdentityData(identity_); }

bool Auth::load(std::string& message) const {
    try {
        // All three steps run before the first check, so an exception from the authentication data
        // or the store is reported ahead of an incomplete identity. authData is declared before
        // store and therefore outlives it.
        const AuthData authData = readAuthData();
        const std::unique_ptr<Identity> id = identity();
        const std::unique_ptr<Pkcs12Identity> store = openPkcs12(authData);
        if (!id) {
            message = "Bad xml structure";
            return false;
        }
        const CertificateEntries subject = certificateSubject(*store);
        const auto ou = subject.find("OU");
        // A certificate without an OU gives an empty code. That cannot match, because a complete
        // identity has a register code that is not empty.
        const std::string certificateCode = ou == subject.end() ? std::string() : ou->second;
        const std::string unitCode = id->organizationUnit().cashRegisterCode();
        // The alias and the certificate must both carry the code of the identity's unit; one
        // differing code is enough to refuse.
        const bool match = id->isComplete() && authData.cashRegisterCode() == unitCode && unitCode == certificateCode;
        if (!match) {
            message = detail::messageText("ORP sa nezhodujú");
            return false;
        }
        // An invalid certificate is only a warning: the result stays true, so callers have to look
        // at the message too. With a valid certificate the message is not touched and keeps what
        // the caller had in it.
        if (!certificateIsValid(*store)) message = detail::messageText("Certifikát je neplatný");
        return true;
    } catch (const std::runtime_error& e) {
        // Errors derived from runtime_error become a false result with their text; other exception
        // types leave the method.
        message = e.what();
        return false;
    }
}

// The store as it stands in the file, still in Base64; readAuthData gives the decoded bytes.
std::string Auth::certificateData() const { return valueOf(findNode("Data", authentication_.document_element())); }

namespace {
std::string indented(const pugi::xml_document& doc) {
    std::string out;
    StringWriter writer(out);
    // Writes the parsed tree anew with tab indentation, so the layout can differ from the text
    // that was loaded.
    doc.save(writer, "\t", pugi::format_default, pugi::encoding_auto);
    return out;
}
}  // namespace

std::string Auth::authenticationXml() const { return indented(authentication_); }
std::string Auth::identityXml() const { return indented(identity_); }

}  // namespace EKasa
