#include "ekasa/detail/XmlSource.h"

#include "ekasa/Envelope.h"

#include "foundation/OwnEntry.h"

#include <optional>
#include <utility>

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
    // Read as the program's own file (never through a link nor from a pipe): a folder,
    // a device or another account's file in its place, or a read that fails half way,
    // is a damaged stored request like any other.
    constexpr std::size_t kMaxStoredBytes = 64u << 20;
    std::string why;
    std::optional<std::string> text = readOwnFile(path, kMaxStoredBytes, &why);
    if (!text) refuse(why.empty() ? pugi::status_file_not_found : pugi::status_io_error);
    return std::move(*text);
}

}  // namespace EKasa::detail
