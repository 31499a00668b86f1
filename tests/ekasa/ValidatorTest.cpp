/*
 * Checks `validate`, which tells whether a text fits a schema type given by name. One table runs
 * accepted and refused texts through it, mostly in pairs around a length limit, and a second test
 * covers a name it does not know. A text that does not fit gives false, while an unknown type name
 * throws.
 */
#include "ekasa/Validator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using EKasa::validate;

TEST(Validator, SchemaTypes) {
    struct Row { const char* type; std::string text; bool valid; };
    // Each bounded string type is tried at its limit and one character above. Length is in
    // characters, not bytes: 255 times "č" is 510 bytes and still fits String1To255. A register
    // code takes 16 or 17 digits, a postal code exactly five without a space, and a registration
    // number from one to ten. The empty text is refused wherever it is tried.
    const Row rows[] = {
        {"String1To255", "", false},
        {"String1To255", std::string(255, 'a'), true},
        {"String1To255", std::string(256, 'a'), false},
        // Characters count once, as they did in the bill's single-byte page.
        {"String1To255", [] { std::string s; for (int i = 0; i < 255; ++i) s += "č"; return s; }(), true},
        {"String1To255", [] { std::string s; for (int i = 0; i < 256; ++i) s += "č"; return s; }(), false},
        {"String1To255", "\xC3\x28", false},  // not UTF-8
        {"String1To1024", std::string(1024, 'x'), true},
        {"String1To1024", std::string(1025, 'x'), false},
        {"String1To100", std::string(100, 'x'), true},
        {"String1To100", std::string(101, 'x'), false},
        {"String1To20", std::string(20, 'x'), true},
        {"String1To20", std::string(21, 'x'), false},
        {"String1To10", std::string(10, 'x'), true},
        {"String1To10", std::string(11, 'x'), false},
        {"String1To10", "", false},
        {"CashRegisterCode", "1234567890123456", true},
        {"CashRegisterCode", "12345678901234567", true},
        {"CashRegisterCode", "123456789012345", false},
        {"CashRegisterCode", "123456789012345678", false},
        {"CashRegisterCode", "1234567890123a56", false},
        {"CashRegisterCode", "", false},
        {"CashRegisterType", "STANDARD", true},
        {"CashRegisterType", "PORTABLE", true},
        {"CashRegisterType", "portable", false},
        {"CashRegisterType", "STANDARD ", false},
        {"CashRegisterType", "", false},
        {"PostalCode", "01001", true},
        {"PostalCode", "0100", false},
        {"PostalCode", "010 01", false},
        {"PostalCode", "010011", false},
        {"PostalCode", "", false},
        {"PropertyRegistrationNumber", "1234567890", true},
        {"PropertyRegistrationNumber", "12345678901", false},
        {"PropertyRegistrationNumber", "12a", false},
        {"PropertyRegistrationNumber", "7", true},
        {"PropertyRegistrationNumber", "", false},
    };
    for (const auto& r : rows) {
        // The trace shows only the first 20 bytes, since some texts run to 1025. The length after
        // it is in bytes, so 255 "č" report 510.
        SCOPED_TRACE(std::string(r.type) + " [" + r.text.substr(0, 20) + "] len " + std::to_string(r.text.size()));
        EXPECT_EQ(validate(r.type, r.text), r.valid);
    }
}

TEST(Validator, UnknownTypeName) {
    try {
        validate("String1To30", "x");
        // Returning false would not do: a misspelt type name would then look like bad data.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Validator map does not contains String1To30");
    }
}
