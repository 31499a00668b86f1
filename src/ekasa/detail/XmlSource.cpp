#include "ekasa/detail/XmlSource.h"

#include "ekasa/Envelope.h"

#include <fstream>
#include <iterator>

namespace EKasa::detail {

namespace {

[[noreturn]] void refuse(pugi::xml_parse_status status) {
    pugi::xml_parse_result result;
    result.status = status;
    throw XmlParserException(result.description());
}

}  // namespace

void parseStoredXml(pugi::xml_document& document, std::string_view xml) {
    const pugi::xml_parse_result parsed = document.load_buffer(xml.data(), xml.size());
    if (!parsed) throw XmlParserException(parsed.description());
}

std::string readStoredFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(pugi::status_file_not_found);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) refuse(pugi::status_io_error);
    return text;
}

}  // namespace EKasa::detail
