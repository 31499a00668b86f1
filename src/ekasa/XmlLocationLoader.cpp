/*
 * Turns a stored location request back into an Address, Gps or Other object. Construction parses
 * the text and finds the LocationData element, and load picks the kind of location by the first
 * matching child element. The sending count comes from the header, outside LocationData, and is
 * added last, once there is an object to hold it. load changes no state of the loader, so repeated
 * calls give separate objects.
 */
#include "ekasa/XmlLocationLoader.h"

#include "ekasa/Envelope.h"
#include "ekasa/detail/Text.h"
#include "ekasa/detail/XmlSource.h"

namespace EKasa {

namespace {

// Coordinates are read with "." whatever the locale; an absent axis is -1.
double axis(const pugi::xml_node& gps, const char* name) {
    const pugi::xml_attribute a = gps.attribute(name);
    // An axis that is present but does not begin with a number becomes 0, not -1: "17.1" gives
    // 17.1, "x" gives 0.
    return a ? detail::parseLeadingDouble(a.value()) : -1.0;
}

}  // namespace

XmlLocationLoader::~XmlLocationLoader() = default;

std::unique_ptr<XmlLocationLoader> XmlLocationLoader::fromText(std::string_view xml) {
    return std::unique_ptr<XmlLocationLoader>(new XmlLocationLoader(xml));
}

std::unique_ptr<XmlLocationLoader> XmlLocationLoader::fromFile(const std::string& path) {
    return fromText(detail::readStoredFile(path));
}

XmlLocationLoader::XmlLocationLoader(std::string_view xml) {
    detail::parseStoredXml(document_, xml);
    // The handle points into document_, which therefore has to outlive it. load relies on it being
    // set.
    locationNode_ = findNode("LocationData", document_.document_element());
    if (!locationNode_) throw XmlNodeException("LocationData");
}

std::unique_ptr<Location> XmlLocationLoader::load() const {
    std::unique_ptr<Location> location;
    // The order of the branches is the precedence: with both a PhysicalAddress and a Gps element
    // the address wins and the coordinates are not read.
    if (const pugi::xml_node a = findNode("PhysicalAddress", locationNode_)) {
        auto address = std::make_unique<Address>();
        address->setMunicipality(a.attribute("Municipality").value());
        address->setStreetName(a.attribute("StreetName").value());
        // The optional parts reach their checked setters only when not empty, while municipality
        // and street name above are passed on even when empty.
        if (const std::string v = a.attribute("BuildingNumber").value(); !v.empty()) address->setBuildingNumber(v);
        if (const std::string v = a.attribute("PostalCode").value(); !v.empty()) address->setPostalCode(v);
        if (const std::string v = a.attribute("PropertyRegistrationNumber").value(); !v.empty())
            address->loadPropertyRegistrationNumber(v);
        location = std::move(address);
    } else if (const pugi::xml_node g = findNode("Gps", locationNode_)) {
        location = std::make_unique<Gps>(axis(g, "AxisX"), axis(g, "AxisY"));
    } else if (const pugi::xml_node o = findNode("Other", locationNode_)) {
        location = std::make_unique<Other>(o.text().get());
    } else {
        // Without a location there is nothing to carry the sending count.
        throw XmlNodeException("Location");
    }
    const pugi::xml_node header = findNode("ekasa:Header", document_.document_element());
    // sendingCount() returns a reference that is assigned through. The count is 1 both without a
    // header and with a header that lacks the attribute.
    location->sendingCount() = header ? header.attribute("SendingCount").as_int(1) : 1;
    return location;
}

}  // namespace EKasa
