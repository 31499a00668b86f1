#pragma once
// A receipt taken up again from the eKasa exchange the CHDU keeps with it: the stored
// text holds the XML request (once per sending attempt) and the answer documents one
// after the other. The earliest request and the latest answer become the bill's
// envelopes, and the receipt or the location is read back from the request.
#include "ekasa/Bill.h"

#include <string>

namespace orvik::zk7300::dal {

// Never throws the system's own errors: a record it cannot interpret is the empty
// bill, told apart by its empty receiptNumberText (callers never pass an empty id).
// VAT rates of the items are matched against the configured rates.
be::Bill extractReceipt(const std::string& stored, const std::string& identifier);

}  // namespace orvik::zk7300::dal
