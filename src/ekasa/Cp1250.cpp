/*
 * toCp1250 leaves the conversion to utf8ToCp1250 and rethrows its EncodingError as FmException
 * -1228 with the converter's message.
 */
#include "ekasa/Cp1250.h"

#include "foundation/CodePage.h"
#include "foundation/FmException.h"

namespace EKasa {

std::string toCp1250(std::string_view utf8) {
    try {
        return utf8ToCp1250(utf8);
    } catch (const EncodingError& e) {
        throw FmException(-1228, std::string("Text is not UTF-8: ") + e.what());
    }
}

}  // namespace EKasa
