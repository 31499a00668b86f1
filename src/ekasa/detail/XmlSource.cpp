#include "ekasa/detail/XmlSource.h"

#include "ekasa/Envelope.h"

#include <filesystem>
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
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) refuse(pugi::status_file_not_found);
    // A folder or a device in place of the file, or a read that fails half way, is a
    // damaged stored request like any other.
    if (!std::filesystem::is_regular_file(path, ec)) refuse(pugi::status_io_error);
    std::ifstream in(path, std::ios::binary);
    if (!in) refuse(pugi::status_file_not_found);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        refuse(pugi::status_io_error);
    }
    if (in.bad()) refuse(pugi::status_io_error);
    return text;
}

}  // namespace EKasa::detail
