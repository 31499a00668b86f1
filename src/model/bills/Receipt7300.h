#pragma once
// The receipt path of the 7300 printer line. That printer registers the receipt with
// the eKasa service, keeps it and prints it by itself, so the system only hands it
// the bill as the POS wrote it (after a failed QR payment with the QR module's
// failure slip behind it) and then reads the device information again. The steps
// take the QR module's answer and the model's information read as plain values and
// functions, so the path runs on any fiscal driver and is tested on fakes and on the
// device simulator alike.
#include "ekasa/Bill.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orvik::zk7300::dal {
class IFiscal;
}

namespace orvik::zk7300::bll {

struct Receipt7300Steps {
    // The QR payment status of this bill: negative after a failed QR payment.
    int32_t qrStatus = 1;
    // The printout of the failed QR payment (print data with ESC and "^" commands).
    std::function<std::string()> qrErrorSlip;
    // The device information read again and handed on after the receipt; left empty,
    // nothing is read and no information file is written.
    std::function<void()> deviceInfoRead;
};

// The slip behind the bill's own end mark when the QR status is negative; any other
// status leaves the text byte for byte as it was.
void appendQrErrorSlip(std::string& billText, int32_t qrStatus, const std::function<std::string()>& slip);

// The slip appended when due, the bill handed whole to the fiscal driver (its answer
// is not used), then the device information read. A printer failure propagates and
// the information read does not happen.
void printReceipt7300(be::Bill& bill, dal::IFiscal& fiscal, const Receipt7300Steps& steps);

// A command text handed to the fiscal driver as a bill (loaded without receipt
// attributes); the driver's answer as it came. The loader's refusals and printer
// failures propagate as FmException.
std::string fiscalRequest(dal::IFiscal& fiscal, const std::string& command);

}  // namespace orvik::zk7300::bll
