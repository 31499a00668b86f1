#include "intake/QueryBill.h"

#include "ekasa/Bill.h"
#include "foundation/FmException.h"

#include <string>

namespace orvik::zk7300::dal {

bool isQueryBill(std::string_view bill) {
    try {
        auto loaded = be::loadBill(std::string(bill), false);
        return be::matchesEscCode(loaded->escSequences.codes(), be::esc::bang);
    } catch (const FmException&) {
        return false;  // no escape code at all: not a query
    }
}

}  // namespace orvik::zk7300::dal
