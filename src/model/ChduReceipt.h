#pragma once
// One receipt on the CHDU line as the model runs it: the steps of runChduReceiptSteps
// with their bodies (checks, numbering, registration and storage, print text, sales
// record, print through the CHDU or the PDF by e-mail, device information and the
// device report), what the steps share as members, and the life of the receipt's
// write-ahead entry in the outbox as one state with its transitions.
//
// Made, run and destroyed on the bill worker, under the bill's printer guard: its
// members are the worker's alone, but for `report_`, which the flow's report tasks use
// on threads of their own (set before they start, the flow waits for them), and the
// model's flags the entry state publishes (see enter), read by other threads.
#include "config/Configuration.h"
#include "devices/ChduInfo.h"
#include "ekasa/RegistrationResult.h"
#include "model/answers/DeviceReport.h"
#include "model/bills/ReceiptOutput.h"
#include "model/registration/ChduReceiptFlow.h"
#include "model/registration/ExchangeOutbox.h"
#include "model/registration/ReceiptNumbering.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace CHDU {
class IHandler;
}
namespace EKasa {
class Envelope;
}
namespace orvik::zk7300::be {
struct Bill;
}

namespace orvik::zk7300::bll {

class OrvikModel;

// The answer of a receipt whose real answer is unknown: a transport fault, so the
// receipt is offline (stored with its request only). Null when it cannot be made.
std::shared_ptr<EKasa::Envelope> unknownAnswer(const EKasa::Envelope& request);

class ChduReceipt final : public ChduReceiptSteps {
public:
    // The model's current bill with its receipt data and a printer (the caller checks both).
    explicit ChduReceipt(OrvikModel& model);
    // The entry's end (see finish): the flow has returned, its report tasks waited for.
    ~ChduReceipt() override;
    ChduReceipt(const ChduReceipt&) = delete;
    ChduReceipt& operator=(const ChduReceipt&) = delete;

    // What the flow is run with, from the settings the receipt took.
    ChduReceiptSettings flowSettings() const;

    int qrResultState() override;
    std::string qrResultText() override;
    CHDU::Info readChduInfo() override;
    void checkSystemDate() override;
    void checkChdu() override;
    void checkCertificate() override;
    void fixedFormatting() override;
    void convertBillText() override;
    void numberReceipt(const std::string& lastReceipt) override;
    void makeTestReceipt() override;
    bool deviceReportDue() override;
    std::function<void()> prepareDeviceReport(const CHDU::Info& info) override;
    RegistrationView registerReceipt() override;
    void handleEkasaResponse(const RegistrationView& registered) override;
    bool storeEkasaExchange() override;
    void prepareReceiptOutput(const RegistrationView& registered) override;
    void fiscalReceipt() override;
    std::string printText() override;
    void recordSale(const CHDU::Info& used) override;
    std::string mailAddress() override;
    bool mailReceipt() override;
    PrintStorage printReceipt(const std::string& text) override;
    void markUnprinted() override;
    void printSettled() override;
    void publishDeviceInfo() override;
    void warn(int16_t code, const std::string& text) override;

private:
    // The receipt's write-ahead entry in the outbox. Written (synced) once the request
    // is signed and before it is sent, as the offline record it would be; the answer
    // joins it; it goes once the CHDU holds the exchange and the sale is durable and
    // the print was tried. Whatever stops the program meanwhile, the next start stores
    // it before any numbering.
    enum class Entry {
        None,     // no entry: not written (yet), or removed
        Sent,     // written: the exchange is on its way or in the CHDU, the sale to come
        Done,     // in the CHDU and the sale durable (or none to record): removed at the end
        Kept,     // the CHDU did not take the exchange: it waits in the outbox
        Waiting,  // in the CHDU, but the sale is kept only in the entry (or its removal
                  // failed): it waits for a later settle
    };
    // The one place the entry's state changes; publishes to the model whether the
    // entry is this receipt's own (not counted as waiting in the device status) and
    // whether the exchange was kept (the bill result says so).
    void enter(Entry next);
    // The entry removed now and the state None; `synced` as ExchangeOutbox::remove.
    // `otherwise` is the state when the removal fails.
    void removeEntry(bool synced, Entry otherwise);
    // At the receipt's end: a done entry removed, the outbox listing forgotten.
    void finish();
    // The status of this receipt's own device read (1: read without error), never
    // what the model recorded last (a failed or refused bill before it). Without the
    // fiscal record the device information is an earlier bill's: the receipt was
    // read whole from the CHDU before it was registered, so it counts as read.
    int16_t receiptStatusCode() const;

    OrvikModel& model_;
    std::shared_ptr<const AppConfig> cfg_;
    be::Bill& bill_;
    CHDU::IHandler& chdu_;

    // The CHDU record read first; the device report starts from it.
    CHDU::Info taken_;
    UniqueNumber number_;  // the receipt's number, noted when its request goes out
    std::optional<EKasa::RegistrationResult> result_;
    RegistrationView view_;
    // Started on the worker; its preparation waits on the flow's task thread, its post
    // after the sale. It outlives the flow, which waits for its tasks before it returns.
    std::unique_ptr<DeviceReport> report_;
    ReceiptOutputSettings output_;

    ExchangeOutbox outbox_;
    std::filesystem::path entry_;  // empty while the state is None
    Entry state_ = Entry::None;

    // The printer's link was lost while the exchange was stored: no print is tried.
    bool linkLost_ = false;
    // Whether this receipt's fiscal record and print text were made: the device
    // information and the parser's tenders are this receipt's only then.
    bool fiscalRecorded_ = false;
    bool parsed_ = false;
};

}  // namespace orvik::zk7300::bll
