#pragma once
// Stored eKasa requests read back: the XML text parsed with the library's default
// options, or a file read whole first. Every failure is an XmlParserException
// (-1118) with the library's description of it.
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace EKasa::detail {

void parseStoredXml(pugi::xml_document& document, std::string_view xml);
std::string readStoredFile(const std::string& path);

}  // namespace EKasa::detail
