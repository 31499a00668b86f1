#include "ekasa/Validator.h"

#include "ekasa/detail/Text.h"
#include "foundation/CodePage.h"
#include "foundation/Utils.h"

#include <stdexcept>

namespace EKasa {

namespace {

auto stringOfLength(std::size_t low, std::size_t high) {
    return [low, high](std::string_view text) {
        if (!isValidUtf8(text)) return false;
        std::size_t n = detail::utf8Length(text);
        return n >= low && n <= high;
    };
}

auto digitsOfLength(std::size_t low, std::size_t high) {
    return [low, high](std::string_view text) {
        return isDigitsOnly(text) && text.size() >= low && text.size() <= high;
    };
}

XmlValidatorMap build() {
    XmlValidatorMap map;
    map.emplace("String1To1024", stringOfLength(1, 1024));
    map.emplace("String1To255", stringOfLength(1, 255));
    map.emplace("String1To100", stringOfLength(1, 100));
    map.emplace("String1To20", stringOfLength(1, 20));
    map.emplace("String1To10", stringOfLength(1, 10));
    map.emplace("CashRegisterCode", digitsOfLength(16, 17));
    map.emplace("CashRegisterType",
                [](std::string_view t) { return t == "STANDARD" || t == "PORTABLE"; });
    map.emplace("PostalCode", digitsOfLength(5, 5));
    map.emplace("PropertyRegistrationNumber", digitsOfLength(1, 10));
    return map;
}

}  // namespace

const XmlValidatorMap& XmlValidator() {
    static const XmlValidatorMap map = build();
    return map;
}

bool validate(std::string_view typeName, std::string_view text) {
    const auto& map = XmlValidator();
    auto it = map.find(typeName);
    if (it == map.end())
        throw std::runtime_error("Validator map does not contains " + std::string(typeName));
    return it->second(text);
}

}  // namespace EKasa
