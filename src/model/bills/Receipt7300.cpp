#include "model/bills/Receipt7300.h"

#include "devices/Fiscal.h"
#include "intake/BillLoader.h"

namespace orvik::zk7300::bll {

void appendQrErrorSlip(std::string& billText, int32_t qrStatus, const std::function<std::string()>& slip) {
    if (qrStatus >= 0 || !slip) return;
    billText += slip();
}

void printReceipt7300(be::Bill& bill, dal::IFiscal& fiscal, const Receipt7300Steps& steps) {
    appendQrErrorSlip(bill.text, steps.qrStatus, steps.qrErrorSlip);
    // The printer makes its own records; what it answers to a receipt is not needed.
    (void)fiscal.printReceipt(bill);
    if (steps.deviceInfoRead) steps.deviceInfoRead();
}

std::string fiscalRequest(dal::IFiscal& fiscal, const std::string& command) {
    auto bill = BufferBillLoader(command).load(false);
    return fiscal.printReceipt(*bill);
}

}  // namespace orvik::zk7300::bll
