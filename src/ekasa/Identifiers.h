#pragma once
// What gives an eKasa request its identity and its time: the message identifier,
// the request date-time texts, the header attributes, and the fault text that
// stands in for an answer when the transport fails.
#include "foundation/FmException.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Clock;
class RandomSource;

namespace EKasa {

// The refusal of a date before the eKasa regime began (code -506).
class InvalidDateException : public FmException {
public:
    explicit InvalidDateException(const std::string& message) : FmException(-506, message) {}
    ~InvalidDateException() override;
};

// The Uuid of a request header: DIC (first 8 characters), four characters of the
// ICO ("9753" for an ICO shorter than 6), two random groups and 12 digits of the
// current time in 100-ns units.
std::string makeUuid(std::string_view dic, std::string_view ico, const Clock& clock, RandomSource& random);

// The "%lld" text of the value.
std::string formatInt64(int64_t value);

// "+hh:mm" / "-hh:mm" of an offset east of UTC in seconds.
std::string formatUtcOffset(long offsetSeconds);

// Now as "%Y-%m-%dT%H:%M:%S" and the current UTC offset; a local date before July
// 2019 throws InvalidDateException.
std::string formatEkasaDate(const Clock& clock);

// A local date-time as "%Y-%m-%dT%H:%M:%S" and the UTC offset valid at it (daylight
// saving included). The time separator is always ":".
std::string formatDateTimeWithOffset(const std::tm& local);

// A SOAP 1.2 env:Fault with ek:EkasaErrorCode and the reason as its text (escaped,
// without what XML cannot carry).
std::string faultText(int code, std::string_view reason);

// ("RequestDate", formatEkasaDate), ("SwId", checkSwId), ("Uuid", makeUuid), in
// this order; their exceptions pass through.
std::vector<std::pair<std::string, std::string>> headerAttributes(
    std::string_view dic, std::string_view ico, std::string_view chduModel, std::string_view chduVersion,
    const Clock& clock, RandomSource& random);

}  // namespace EKasa
