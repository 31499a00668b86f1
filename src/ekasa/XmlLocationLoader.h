#pragma once
// Reads a stored eKasa location request (the RegisterLocationRequest the client kept
// when it registered the location) back into a location: PhysicalAddress first,
// else Gps, else Other, with the header's SendingCount. Values go through the
// location's checked setters. Every refusal is an FmException.
#include "ekasa/Location.h"

#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace EKasa {

class XmlLocationLoader {
public:
    // From the request text / from the request file. XmlParserException (-1118) when
    // the text does not parse or the file cannot be read, XmlNodeException (-1122)
    // without a LocationData element (any prefix).
    static std::unique_ptr<XmlLocationLoader> fromText(std::string_view xml);
    static std::unique_ptr<XmlLocationLoader> fromFile(const std::string& path);

    XmlLocationLoader(const XmlLocationLoader&) = delete;
    XmlLocationLoader& operator=(const XmlLocationLoader&) = delete;
    virtual ~XmlLocationLoader();

    // A new location each call: an Address, a Gps (a missing axis is -1) or an Other.
    // The setters' refusals (-507) pass through; a LocationData element with none of
    // the three is refused with XmlNodeException for "Location".
    std::unique_ptr<Location> load() const;

private:
    explicit XmlLocationLoader(std::string_view xml);

    pugi::xml_document document_;
    pugi::xml_node locationNode_;
};

}  // namespace EKasa
