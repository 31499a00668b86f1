#pragma once
// Records and constants shared by the receipt, eKasa and device code: the device
// information record, the printer status texts and the eKasa element names.
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>

namespace orvik::zk7300::be {

// The UID a driver reports for a location registration, which is no receipt.
inline constexpr const char* kLocationUid = "GPS";

// What a fiscal driver reports about the device and its last receipt. A plainly
// constructed record has empty texts and zero numbers; DefaultFullInfo has the
// defaults a driver starts from.
struct FullInfo {
    int16_t errCode = 0;
    std::string billNumber;
    std::string billMonthNumber;
    std::string uid;
    std::string okp;
    double vo = 0;
    double invoiceAmount = 0;
    double cashMovementAmount = 0;
    double round = 0;
    double reserved = 0;
    std::array<double, 7> amount{};
    std::array<double, 7> tax{};
    std::array<uint16_t, 7> vatRate{};
    std::string infoText13;
    std::string infoText14;
    std::string date;  // DD.MM.YYYY
    std::string time;  // HH:MM
    std::string billType;
    std::string infoJson;
    int deviceKind = 0;  // 1 older device line, 2 newer
    // False for a registered receipt whose eKasa exchange waits in the outbox for the
    // CHDU (the POS must not send it again); the bill result then says so.
    bool chduStored = true;

    // True when uid, billNumber, billMonthNumber, date, time or okp is not empty.
    bool hasData() const;
    // The sixteen CR LF lines of the device's information answer, then ETX (0x03).
    std::string toText() const;
};

// errCode 1, billNumber "00000000000", billMonthNumber "00000", uid/okp/billType
// "NONE", infoText13/14 "0.00", date and time of `now` (by default the program
// clock's, ClockLocator).
struct DefaultFullInfo : FullInfo {
    DefaultFullInfo();
    explicit DefaultFullInfo(time_t now);
};

// Printer status codes of the status text table.
inline constexpr int printerStatusReady = 13;
inline constexpr int printerStatusBusy = 6;
inline constexpr int printerStatusNotConnected = 14;

// Status code -> text (CP1250). A code without an entry makes .at() throw
// std::out_of_range.
const std::map<int, std::string>& printerStatusTexts();

// The newer printer line's five status bytes b0..b4 -> a status code of the table.
int decodeStatusBytes(const uint8_t* bytes);

// eKasa XML element names.
namespace xml {
inline constexpr std::string_view soapEnvelope = "soap-env:Envelope";
inline constexpr std::string_view soapHeader = "soap-env:Header";
inline constexpr std::string_view soapBody = "soap-env:Body";
inline constexpr std::string_view header = "ekasa:Header";
inline constexpr std::string_view locationData = "ekasa:LocationData";
inline constexpr std::string_view receiptData = "ekasa:ReceiptData";
inline constexpr std::string_view registerLocationRequest = "ekasa:RegisterLocationRequest";
inline constexpr std::string_view registerReceiptRequest = "ekasa:RegisterReceiptRequest";
inline constexpr std::string_view okp = "ekasa:OKP";
inline constexpr std::string_view pkp = "ekasa:PKP";
inline constexpr std::string_view validationCode = "ekasa:ValidationCode";
inline constexpr std::string_view items = "ekasa:Items";
inline constexpr std::string_view location = "ekasa:Location";
inline constexpr std::string_view gps = "ekasa:Gps";
inline constexpr std::string_view item = "ekasa:Item";
}  // namespace xml

}  // namespace orvik::zk7300::be
