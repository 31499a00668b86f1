/*
 * Builds the software identifier by hashing a joined text and accepts it only if it is one of the
 * supported ones. checkSwId and supportedSwIds both go through identifierText and computeSwId, so
 * a change to the field order or program version alters both sides alike.
 */
#include "ekasa/SwId.h"

#include "ekasa/detail/Text.h"
#include "foundation/FmException.h"
#include "foundation/Version.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace EKasa {

namespace {

constexpr const char* kMaker = "ORVIK TECHNOLOGY";
constexpr const char* kProduct = "QK7300WS";

std::string identifierText(std::string_view model, std::string_view version) {
    return joinFields({kMaker, kProduct, std::string(model), kProgramVersion, std::string(version)});
}

}  // namespace

// Empty fields keep their place: "a", "" and "c" give "a||c".
std::string joinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += '|';
        out += fields[i];
    }
    return out;
}

std::string computeSwId(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x3F becomes "3F".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

const std::array<std::string, 3>& supportedSwIds() {
    // Computed on the first call and kept for the rest of the run.
    static const std::array<std::string, 3> ids = {
        computeSwId(identifierText("CHDU7301", "1.3.2")),
        computeSwId(identifierText("CHDU7301", "1.3.3")),
        computeSwId(identifierText("CHDU7301", "1.3.4")),
    };
    return ids;
}

std::string checkSwId(std::string_view chduModel, std::string_view chduVersion) {
    const std::string text = identifierText(chduModel, chduVersion);
    const std::string swId = computeSwId(text);
    for (const auto& id : supportedSwIds())
        if (id == swId) return swId;
    // The message carries both the hash and its source text, since the model and version cannot be
    // read back from the hash.
    throw FmException(-557, detail::messageText("Nepodporovaný typ verzie CHDU, nahrajte novú verziu.\r\nInvalid SWID: ") +
                                swId + "\r\n(" + text + ")");
}

}  // namespace EKasa
