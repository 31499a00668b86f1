#pragma once
// The eKasa steps of a location bill that the bill worker runs between the location's
// own check and the fiscal driver: the checks before a registration (the computer's
// clock against the service, the CHDU's state, the certificate) and the registration
// itself (RegisterLocationRequest, its result reported, the exchange stored in the
// CHDU, offline when the service does not answer). They belong to the receipt
// registration; the model reaches them through this seam. An empty step fails the
// bill with -999 before anything is sent.
#include <functional>

namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

struct LocationRegistrationSteps {
    std::function<void()> checkBeforeRegistration;
    std::function<void(be::Bill&)> registerAndStore;
};

}  // namespace orvik::zk7300::bll
