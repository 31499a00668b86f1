#pragma once
// Checks of the eKasa schema's simple types, keyed by the schema's type name, so
// that the service never receives a value it would refuse for its form. Texts are
// UTF-8; lengths count characters (a text converted from CP1250 has the length it
// had there), and a text that is not XML text (isXmlText) is no valid string value.
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace EKasa {

using XmlValidatorMap = std::map<std::string, std::function<bool(std::string_view)>, std::less<>>;

// Valid UTF-8 whose every character XML 1.0 can carry: TAB, LF, CR and U+0020 on,
// except U+FFFE and U+FFFF (surrogates are no valid UTF-8). Every text that goes into
// a request passes this one check, so a stored request is always a document the
// service can parse.
bool isXmlText(std::string_view text) noexcept;

// The text without what XML 1.0 cannot carry: the characters isXmlText refuses and
// the bytes of malformed UTF-8 are dropped, everything else is kept as it is.
std::string xmlCarriableText(std::string_view text);

// "String1To1024", "String1To255", "String1To100", "String1To20", "String1To10",
// "CashRegisterCode", "CashRegisterType", "PostalCode", "PropertyRegistrationNumber".
const XmlValidatorMap& XmlValidator();

// The answer of the named type's check. An unknown type name throws
// std::runtime_error "Validator map does not contains <name>".
bool validate(std::string_view typeName, std::string_view text);

}  // namespace EKasa
