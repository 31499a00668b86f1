/*
 * Loads command bytes through the bill loader and moves the result out.
 */
#include "devices/Fiscal.h"

namespace orvik::zk7300::dal {

be::Bill commandBill(std::string bytes) { return std::move(*be::loadBill(std::move(bytes), false)); }

}  // namespace orvik::zk7300::dal
