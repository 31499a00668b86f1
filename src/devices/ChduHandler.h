#pragma once
// The CHDU command exchange over the printer: the raw frame exchange with its
// repetitions and time-outs, plain or with the data of 'X', 'B' and 'U' commands in
// the secure session, and one typed operation per CHDU command the system uses.
#include "devices/ChduFrame.h"
#include "devices/ChduInfo.h"
#include "devices/SecureChannel.h"
#include "ekasa/BillId.h"
#include "foundation/Clock.h"
#include "foundation/FmException.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CHDU {

// Error codes of the CHDU handler.
namespace ErrorCode {
constexpr int16_t BadNumber = -1260;       // a numeric answer that does not read
constexpr int16_t InsecureWrite = -1261;   // protected data over a link without the session
constexpr int16_t StoreKeyChanged = -1262; // the secure store's key differs from the pinned one
constexpr int16_t Crypto = -1263;          // an OpenSSL failure in the secure channel
constexpr int16_t BadSignature = -1264;    // the store's signature does not verify
constexpr int16_t LinkFailure = -1265;     // any other failure below the handler
constexpr int16_t BadDocument = -1266;     // a stored document whose header points outside it
// -1267: FiscalError::NoDrawerSequence (Fiscal.h)
constexpr int16_t StoreKeyNotSaved = -1268; // the pinned store key could not be saved in the settings
constexpr int16_t NotPrinted = -1269;       // the CHDU did not take a document to print
}  // namespace ErrorCode

// How many minutes after a receipt's request its online record's name may lie: the CHDU
// names the record by the service's processing time when that is later, which comes
// within the answer's time-out (60 s) and a service clock a few minutes ahead.
inline constexpr int kOnlineRecordMinutesLater = 5;

// The day (its fields, at 00:00) a receipt number ("YYMMDD" and its counter, 11 or 12
// digits, as the CHDU names its last receipt) is dated; nothing for any other text.
std::optional<std::tm> dayOfReceiptNumber(const std::string& number);

class IHandler;

// Whether the CHDU holds the printed copy of receipt `number` stored on the day (its
// date fields): the document read by its day and number alone, as printed online (BO)
// or offline (BN); two reads at most. A location record and a refused receipt print
// none. FmException LinkFailure when the CHDU did not answer.
bool holdsPrintedCopy(IHandler& chdu, const std::tm& day, uint32_t number);

// Where a receipt's online record (named by its minute) may lie, from `made` (the
// time the program has for the receipt; its seconds are dropped): the minutes from
// `firstMinute` after it (negative: before it) to kOnlineRecordMinutesLater after it;
// then, when `day` gives one (asked only then: the day the CHDU's last receipt names,
// where that receipt is this one, so the CHDU holds it), every later minute of that
// day, for a service clock further ahead. `look` is asked for each minute in order
// until it answers true; true when one did.
bool lookForOnlineRecord(const std::tm& made, int firstMinute, const std::function<std::optional<std::tm>()>& day,
                         const std::function<bool(const std::tm& minute)>& look);

// What the CHDU handler needs of the printer link.
class ILink {
public:
    virtual ~ILink() = default;
    // 1: the line with the secure store; 2: the 7300 line; 0: unknown.
    virtual int getPrinterType(bool refresh = false) = 0;
    virtual void write(const char* data, int length) = 0;
    virtual void writeByte(char byte) = 0;
    // Up to count bytes into the buffer; the number read (0 after the read time-out).
    virtual int read(char* buffer, int count) = 0;
    // count bytes (count 0: one text line); the flag tells whether the answer is usable.
    virtual std::pair<bool, std::string> readAnswer(int count) = 0;
    // count bytes when that many are there without a noticeable wait, else nothing.
    virtual std::vector<unsigned char> readBytes(int count) = 0;
    // count bytes one at a time, each waited for up to the read time-out.
    virtual std::vector<unsigned char> readAvailable(int count) = 0;
    // The configured printer initialisation sequence ("0x1B,0x74,0x12,0x0D").
    virtual std::string initSequence() = 0;
    // The printer's own request to send the offline receipts arrived where an answer
    // was awaited: it is kept for the request handler instead of being taken for the
    // answer.
    virtual void setAsideRequest() {}
    // No answer came within the read time: the device is no longer in step with the
    // link (a late answer would be read as the next frame's). The link is dropped and
    // the rest of this use of the printer does not wait for it again.
    virtual void abandonLink() {}
    // This use of the printer gave the link up (abandoned, or its connect time ran out):
    // nothing more is sent or waited for until the next use.
    virtual bool givenUp() { return false; }

    void write(const std::string& bytes) { write(bytes.data(), static_cast<int>(bytes.size())); }
};

// The settings the handler reads and sets.
class HandlerSettings {
public:
    virtual ~HandlerSettings() = default;
    virtual void setChduVersion(const std::string& version) = 0;
    virtual void setChduModel(const std::string& model) = 0;
    // The pinned fingerprint of the secure store's key; empty until the first session
    // pins it. The printer keeps it in the settings (PRINTER "chduStoreKey").
    virtual std::string storeKeyPin() = 0;
    virtual void setStoreKeyPin(const std::string& fingerprint) = 0;
};

// Keeps the values in memory (tests, tools, a program without settings storage).
class MemoryHandlerSettings final : public HandlerSettings {
public:
    void setChduVersion(const std::string& v) override { chduVersion = v; }
    void setChduModel(const std::string& m) override { chduModel = m; }
    std::string storeKeyPin() override { return pin; }
    void setStoreKeyPin(const std::string& f) override { pin = f; }
    std::string chduVersion, chduModel, pin;
};

class IHandler {
public:
    virtual Response exchange(const Frame& frame, short repetitions) = 0;
    virtual std::string readCertificate() = 0;
    virtual std::string readAuthData() = 0;
    virtual std::string readIdentification() = 0;
    virtual std::string readState() = 0;
    virtual std::string readChduId() = 0;
    virtual std::string readInfoText() = 0;
    virtual std::string readModel() = 0;
    virtual std::string readReceiptHeader() = 0;
    virtual std::vector<std::string> readOfflineList(const EKasa::BillFilter& filter, bool flag) = 0;
    virtual std::vector<std::string> readFullOfflineList() = 0;
    virtual std::string readOfflineReceipt(const std::string& receiptId) = 0;
    virtual Info& cachedInfo() = 0;
    virtual Info readInfo(bool refresh) = 0;
    virtual Info readInfoAt(const std::tm& time) = 0;
    virtual Response writeCertificate(std::vector<unsigned char> bytes) = 0;
    virtual Response writeAuthData(const std::string& text) = 0;
    virtual Response writeIdentification(const std::string& text) = 0;
    virtual Response writeReceiptHeader(const std::string& text) = 0;
    virtual short stateCode() = 0;
    // The count of offline receipts, read from the device when not known.
    virtual int& cachedOfflineCount() = 0;
    // The count forgotten without reading the device: read afresh at its next use.
    virtual void forgetOfflineCount() { cachedOfflineCount() = -1; }
    virtual uint64_t readFreeCapacity() = 0;
    virtual SecureChannel& secureChannel() = 0;
    virtual Response readResponse() = 0;
    virtual bool chduChanged() = 0;
    virtual bool storePrintData(std::string data) = 0;
    virtual void closeOfflineReceipt(const std::string& receiptId) = 0;
    virtual void storeOfflineAnswer(const std::string& receiptId, const std::string& text) = 0;
    virtual std::string readErrorReceipt(const std::string& receiptId) = 0;
    virtual std::string sign(const std::string& text) = 0;
    virtual ~IHandler() = default;
};

// The error of a document the CHDU did not take to print: ErrorCode::NotPrinted with
// a text that names `what` (CP1250), so that whoever asked for it is told.
FmException notPrinted(const std::string& what);
// Prints the data through the CHDU (storePrintData); notPrinted(what) when the CHDU
// does not take it.
void printOrFail(IHandler& chdu, std::string data, const std::string& what);

}  // namespace CHDU

namespace orvik::zk7300::dal {

// The CHDU handler over one printer link; the printer owns it.
class PrinterChdu final : public CHDU::IHandler {
public:
    explicit PrinterChdu(CHDU::ILink* printer, CHDU::HandlerSettings* settings = nullptr,
                         ::Clock* clock = nullptr);
    PrinterChdu(const PrinterChdu&) = delete;
    PrinterChdu& operator=(const PrinterChdu&) = delete;
    ~PrinterChdu() override;

    CHDU::Response exchange(const CHDU::Frame& frame, short repetitions) override;
    std::string readCertificate() override;
    std::string readAuthData() override;
    std::string readIdentification() override;
    std::string readState() override;
    std::string readChduId() override;
    std::string readInfoText() override;
    std::string readModel() override;
    std::string readReceiptHeader() override;
    // The listed receipts the filter accepts; an id whose date or time does not exist
    // is accepted by no filter.
    std::vector<std::string> readOfflineList(const EKasa::BillFilter& filter, bool flag) override;
    // Every listed receipt, whatever its id.
    std::vector<std::string> readFullOfflineList() override;
    std::string readOfflineReceipt(const std::string& receiptId) override;
    CHDU::Info& cachedInfo() override { return infoCache; }
    CHDU::Info readInfo(bool refresh) override;
    CHDU::Info readInfoAt(const std::tm& time) override;
    CHDU::Response writeCertificate(std::vector<unsigned char> bytes) override;
    CHDU::Response writeAuthData(const std::string& text) override;
    CHDU::Response writeIdentification(const std::string& text) override;
    CHDU::Response writeReceiptHeader(const std::string& text) override;
    short stateCode() override;
    int& cachedOfflineCount() override;
    void forgetOfflineCount() override { offlineReceipts = -1; }
    uint64_t readFreeCapacity() override;
    CHDU::SecureChannel& secureChannel() override { return channel; }
    CHDU::Response readResponse() override;
    bool chduChanged() override;
    bool storePrintData(std::string data) override;
    void closeOfflineReceipt(const std::string& receiptId) override;
    void storeOfflineAnswer(const std::string& receiptId, const std::string& text) override;
    std::string readErrorReceipt(const std::string& receiptId) override;
    // The store's signature (256 bytes); empty when the store refuses, or when a
    // signing certificate is set and the signature does not verify with it.
    std::string sign(const std::string& text) override;

    // The store's certificate to verify signatures with (PEM, DER or Base64); empty
    // (the default): not verified, as the store's session key is already pinned.
    void setSigningCertificate(std::string certificate) { signingCertificate = std::move(certificate); }
    // The message of the last refused secure-store key (empty when none).
    const std::string& storeKeyMessage() const { return keyMessage; }

private:
    CHDU::Response plainExchange(const CHDU::Frame& part, short n);
    CHDU::Response secureExchange(const CHDU::Frame& part, short n);
    void readPlainData(CHDU::Response& answer);
    CHDU::Response simple(const char* command, short tries, bool write = false, std::string data = {});
    std::string readProtected(const char* command);
    CHDU::Response writeProtected(const char* command, std::string data, short tries);
    bool checkStoreKey(const std::string& fingerprint);
    void storeInfo(const std::string& data);
    // Every listed receipt when `filter` is null.
    std::vector<std::string> listOffline(const EKasa::BillFilter* filter);

    int32_t maxFrameData = 28000;
    CHDU::ILink* printer;
    std::string lastChduId;
    CHDU::MemoryHandlerSettings ownSettings;
    CHDU::HandlerSettings* settings;
    ::Clock* clock;
    CHDU::SecureChannel channel;
    CHDU::Info infoCache;
    int32_t offlineReceipts = -1;
    std::string signingCertificate;
    std::string keyMessage;
};

}  // namespace orvik::zk7300::dal
