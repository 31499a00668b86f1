// Location registration: the location window's location as a location bill, and the
// location bill on the bill worker.
#include "ekasa/Bill.h"
#include "ekasa/LocationBill.h"
#include "foundation/CodePage.h"
#include "model/OrvikModel.h"

namespace orvik::zk7300::bll {

bool OrvikModel::registerLocation(const EKasa::Location* location) {
    if (!location) return false;
    return onBill(std::make_unique<BufferBillLoader>(EKasa::locationBillText(*location)));
}

void OrvikModel::processLocationBill() {
    if (printerType() == 1) {
        // Checked before any check, CHDU traffic or registration; a bill without a
        // location is refused the same way.
        const EKasa::Location* location = bill->location.get();
        if (!location || !location->isValid())
            throw FmException(-507, utf8ToCp1250("Nesprávne lokalizačné atribúty"));
        if (!locationSteps.checkBeforeRegistration || !locationSteps.registerAndStore)
            throw FmException(-999, "Location registration with the eKasa service is not available yet");
        locationSteps.checkBeforeRegistration();
        readChduInfo();  // read afresh before the registration
        // The location window shows it; without windows there is nobody to tell.
        if (locationCallback) locationCallback(*location);
        // The CHDU may name the location's record as its last receipt from now on,
        // which tells no receipt number: the program's record keeps the month's count.
        noteMonthCount();
        locationSteps.registerAndStore(*bill);
    }
    // The fiscal driver has the bill (the fiscal printer handles the location itself).
    if (printer && printer->getFiscal()) printer->getFiscal()->printReceipt(*bill);
    if (infoCallback) infoCallback(getPrinterInfo(true, true, std::string()));
}

}  // namespace orvik::zk7300::bll
