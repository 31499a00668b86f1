#pragma once
// The QR payment settings of pavrix.ini as one value, QrSettings, published through
// QrSettingsLocator.
//
// The settings are read on the main thread, the bill worker and the settings
// window's save thread, so nobody shares a mutable object: get() hands out an
// immutable snapshot (keep it for as long as values must agree with each other) and
// update() changes a copy that it publishes whole, as ConfigLocator does for
// config.ini. A default-constructed QrSettings holds the built-in values the program
// runs with before pavrix.ini has been loaded; the values loading gives to keys that
// the file lacks are applied by loadQrConfig (PavrixIni.h).
//
// Texts are CP1250 bytes as in the file, except the three service hosts and the MQTT
// client identifier, which go to the network libraries and are held as UTF-8.
// Times are milliseconds unless a field says otherwise.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qr {

// The built-in certificate password: the password of the client certificate's
// PKCS#12 store until another one is saved in pavrix.ini ([AUTHSRV] "PSW").
inline constexpr const char* kBuiltInCertificatePassword = "53027461935820746";

// The MQTT client identifier that every load sets; the file has no key for it. The
// MQTT connection derives its own per-connection identifier from it.
inline constexpr const char* kMqttClientId = "OrvikZtQr2025";

// [AUTHSRV]: the payment service's REST API.
struct AuthServerSettings {
    std::string host;      // "HOST": base URL ending in "/api/v1/" (UTF-8); never saved
    std::string bankHost;  // "BANKHOST": bare host name of the bank API (UTF-8); never saved
    int32_t readTimeout = 5000;     // "READ_TIM"
    int32_t connectTimeout = 5000;  // "CONN_TIM"
    // "PSW": the client certificate's store password, plain in memory and scrambled in
    // the file. A secret: never log or show it.
    std::string password = kBuiltInCertificatePassword;
    // PSW as found when it does not carry this program's mark (a file of an earlier
    // version, a password typed in plain): the certificate load tries it as the
    // scrambled form, then as plain text, before the built-in password. Never saved;
    // a secret as well.
    std::optional<std::string> unmarkedPassword;

    bool operator==(const AuthServerSettings&) const = default;
};

// [NOPSRV]: the MQTT notification server.
struct NopServerSettings {
    std::string host;  // "HOST": broker host name (UTF-8); never saved
    int32_t port = 0;                // "PORT"
    // "READ_TIM" and "PING_TIM" are kept in the file but not used: the MQTT client has
    // no read time-out, and it waits for a ping's answer within its keep-alive interval.
    int32_t readTimeout = 1000;      // "READ_TIM"
    int32_t connectTimeout = 5000;   // "CONN_TIM"; also the wait for a connection
    int32_t pingTimeout = 10000;     // "PING_TIM"
    int32_t bankTimeout = 8000;      // "BANK_TIM": wait for the bank's notification
    int32_t logLevel = 3;            // "LOG": 1..5 used as is, anything else means 0
    std::string clientId = kMqttClientId;  // no key (UTF-8)

    bool operator==(const NopServerSettings&) const = default;
};

// [BANK]: the payee and the payment values.
struct QrTestPayment {
    int32_t linkVersion = 0;        // "PAYVER": 0 gives the version-1 payment link
    std::string iban;               // "IBAN": creditor account
    std::string variableSymbol;     // "VS"
    std::string specificSymbol;     // "SS"
    std::string constantSymbol;     // "KS"
    std::string message = "Pokladnicny TEST doklad";  // "MSG"
    std::string symbolMask;         // "VS_MASK": where the print data carries the VS
    int32_t symbolStart = 0;        // "VS_START"
    int32_t symbolLength = 0;       // "VS_LEN"
    std::string company = "Orvik s.r.o. - TEST QR";   // "FIRMA": creditor name
    std::string currency = "EUR";   // "MENA"

    bool operator==(const QrTestPayment&) const = default;
};

// [PD500]: the PD500 graphic customer display. The seven texts HEAD, FOOT, LINE_1..4
// and CELKOM hold blanks here and underscores in the file. Colours are Windows colour
// values (red in the lowest byte).
struct Pd500Settings {
    bool enable = false;       // "ENABLE"
    std::string port;          // "PORT": serial device of the display
    int32_t baud = 115200;     // "BAUD"
    int32_t bright = 0;        // "BRIGHT"
    int32_t headStyle = 0;     // "HEAD_STYLE"
    int32_t dspStyle = 0;      // "DSP_STYLE"
    int32_t codePage = 0;      // "CP"
    int32_t charset = 0;       // "CHARSET"
    int32_t timeWindow = 0;    // "TIME_WIN", seconds: how long a QR code stays shown
    int32_t timeStandby = 0;   // "TIME_STB", seconds
    int32_t timeInterval = 0;  // "TIME_INT", seconds: picture rotation
    std::string head;          // "HEAD"
    std::string foot;          // "FOOT"
    std::string line1;         // "LINE_1"
    std::string line2;         // "LINE_2"
    std::string line3;         // "LINE_3"
    std::string line4;         // "LINE_4"
    std::string celkom = "Celkom EUR";  // "CELKOM": caption beside the amount
    int32_t lines = 1;         // "LINES"
    bool footScroll = false;   // "FOOT_SCROLL"
    int32_t picts = 0;         // "PICTS": bit k means picture k+1 rotates
    int32_t lenLine2 = 0;      // "LEN_LINE2"
    int32_t cbHead = 0;        // "CB_HEAD"
    int32_t cbBody = 0;        // "CB_BODY"
    int32_t cbFoot = 0;        // "CB_FOOT"
    int32_t ctHead = 0;        // "CT_HEAD"
    int32_t ctBody = 0;        // "CT_BODY"
    int32_t ctFoot = 0;        // "CT_FOOT"

    bool operator==(const Pd500Settings&) const = default;
};

struct QrSettings {
    // [QR_CODE]
    bool isProduct = false;     // "IS_PRODUCT": production (true) or test service
    bool qrEnable = false;      // "QR_ENABLE": QR payments switched on
    int32_t currency = 0;       // "CURRENCY": index of the tender that is the QR payment
    std::string prnPort;        // "PRNPORT"   } kept with the file,
    bool prnDirect = false;     // "PRNDIRECT" } read by nothing else
    int32_t ipPort = 0;         // "IPPORT"    }
    std::string ipHost;         // "IPHOST"    }
    std::string file;           // "FILE"      }
    bool prnIp = false;         // "PRNIP"     }
    bool prnFile = false;       // "PRNFILE"   }
    bool zt6300 = false;        // "ZT6300"    }

    AuthServerSettings authServer;  // [AUTHSRV]
    NopServerSettings nopServer;    // [NOPSRV]
    QrTestPayment payment;          // [BANK] without WINDOW
    bool bankWindow = false;        // [BANK] "WINDOW": show the bank-confirmation window

    // [DSPSCREEN]: the on-screen customer display window, in pixels.
    int32_t screenLeft = 0;     // "LEFT"
    int32_t screenTop = 0;      // "TOP"
    int32_t screenWidth = 0;    // "WIDTH"
    int32_t screenHeight = 0;   // "HEIGH" (sic)
    int32_t screenIndex = 0;    // "SCREEN": monitor
    bool showWindow = false;    // "SHOW_WIN": show it during QR payments

    Pd500Settings pd500;        // [PD500]

    bool operator==(const QrSettings&) const = default;
};

class QrSettingsLocator {
public:
    // The current settings, never null.
    static std::shared_ptr<const QrSettings> get();
    // Applies the change to a copy of the current settings and publishes it whole;
    // concurrent updates are applied one after another. Returns the new snapshot.
    static std::shared_ptr<const QrSettings> update(const std::function<void(QrSettings&)>& change);
    // Loads pavrix.ini at the path over the current settings and publishes the result;
    // nothing changes when the file cannot be read. The result of loadQrConfig.
    static bool load(const std::string& path);
    // Saves the current settings into pavrix.ini at the path (saveQrConfig).
    static bool save(const std::string& path);
    // Back to the built-in values (start of a test).
    static void reset();
};

}  // namespace qr
