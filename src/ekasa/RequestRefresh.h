#pragma once
// A stored request made fit to be sent again: after the service refused it for a
// stale date or a receipt number it already knows, the request's dates (and for the
// number refusals its ReceiptNumber) are set anew so the next attempt is not refused
// for the same reason. Only attributes the request's data element already carries
// change; nothing is added, so the request keeps its shape.
#include <cstdint>
#include <functional>
#include <string>

namespace EKasa {

class Envelope;

// What a refusal code asks to be set anew (empty for any other code).
struct RequestRefresh {
    bool createDate = false;
    bool issueDate = false;
    bool requestDate = false;
    bool receiptNumber = false;
};
RequestRefresh refreshFor(int16_t code);

// Sets the attributes of the request's data element that `code` names to `now`
// (an eKasa date text), and for the number refusals ReceiptNumber to
// `nextReceiptNumber()` in decimal (asked before CreateDate is set, and only then).
// The number source's failures pass through; other codes change nothing.
void refreshStoredRequest(Envelope& request, int16_t code, const std::string& now,
                          const std::function<uint32_t()>& nextReceiptNumber);

}  // namespace EKasa
