#pragma once
// The settings of config.ini in one object, AppConfig, reached through ConfigLocator.
//
// Settings are read from every thread. ConfigLocator therefore hands out immutable
// snapshots: get() returns the current one (keep the returned pointer for as long as
// values must agree with each other), and changes are made on a copy that update()
// publishes whole. A reader never sees a half-loaded or half-edited object.
#include "config/PrinterConfig.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class AppConfig;

// One key of config.ini.
struct IniKey {
    std::string section;
    std::string key;
};

// The keys the program changes by itself (not through the settings window). They are
// written as they change, alone, so edits made by hand to config.ini meanwhile stay.
namespace configkeys {
std::vector<IniKey> storeKeyPin();
std::vector<IniKey> customerReported();
// The VAT rates and the new VAT rates (the switch on its day, the POS's command).
std::vector<IniKey> vatRates();
std::vector<IniKey> printerTestMode();
std::vector<IniKey> eetPassword();
std::vector<IniKey> userPassword(size_t user);
}  // namespace configkeys

// Loads and saves the settings (config.ini through FileConfigStorage).
class IConfigStorage {
public:
    virtual ~IConfigStorage() = default;
    // Writes every setting; false when they could not be written.
    virtual bool save(const AppConfig& config) = 0;
    // Writes the settings `current` returns (the newest snapshot), calling it under
    // the lock that orders this storage's saves: of two saves the later one never
    // writes older settings than the earlier one. This default, for storages
    // without a lock of their own, takes no lock.
    virtual bool saveCurrent(const std::function<std::shared_ptr<const AppConfig>()>& current);
    // Writes only these keys of the settings `current` returns into the store as it is
    // now; everything else in the store stays as it is. This default, for storages
    // that cannot write single keys, writes every setting.
    virtual bool saveKeys(const std::function<std::shared_ptr<const AppConfig>()>& current,
                          const std::vector<IniKey>& keys);
    // Sets every setting from the store or from its default; false when the store
    // could not be read (the settings are then the defaults).
    virtual bool load(AppConfig& config) = 0;
};

struct UserAccount {
    std::string name;
    std::string pass;  // stored password: salted PBKDF2 form or the old SHA-256 digest (UserPasswords.h)
    // No "pass" in config.ini: pass holds the program's built-in digest, which
    // opens no account with rights and is not written back.
    bool builtInPass = false;
    bool listener = false;
    bool connection = false;
    bool ekasa = false;
    bool dph = false;
    bool email = false;
    bool round = false;
    bool users = false;
    bool expert = false;
    bool zt6300 = false;
};

struct RdmSettings {
    bool enabled = false;           // remote device management on
    bool customerReported = false;  // the customer report was delivered
    std::string apiUrl;             // base URL of the device-management service
    std::string caBundle;           // PEM file of further CAs trusted for it (read only)
};

class EetSettings {
public:
    // ms the eKasa service is given to answer.
    int32_t responseTimeout() const { return responseTimeout_; }
    // Stores values from 2000 to 60000 ms; any other value stores 4000.
    void setResponseTimeout(int32_t ms) { responseTimeout_ = (ms >= 2000 && ms <= 60000) ? ms : 4000; }

    bool exception = false;
    bool offlineMessage = false;
    bool test = false;         // register at serverTestPath instead of serverPath
    std::string password;      // plain; scrambled only in the file; never log it
    std::string serverPath;    // eKasa production service address
    std::string serverTestPath;
    // PEM file of further CA certificates trusted for the eKasa service, beside the
    // system store (a test service, a private CA); empty for none.
    std::string caBundle;

private:
    int32_t responseTimeout_ = 0;
};

struct PathSettings {
    std::string infoPath;   // folder of the device-information files
    std::string outPath;    // journal output file
    std::string debugPath;  // folder of debug files
    std::string errPath;    // folder of error files
    std::string extension;
    std::string inputPath;  // bill input file
    std::string webPath;
};

struct MessageSettings {
    std::string idMessage;  // name of the registered window message
    std::string idApp;      // title of the application window
    bool use = false;       // bill exchange through window messages
};

struct EmailSettings {
    std::string host;
    uint32_t port = 0;
    std::string user;
    std::string pass;  // plain; scrambled only in the file; never log it
    std::string fromAddress;
    std::string body;
    std::string caBundle;  // PEM file of CAs trusted beside the system's; empty for none
    bool externClient = false;
    bool SSL = false;
    bool auth = false;
    int32_t authType = 0;
    int32_t sslType = 0;
    uint32_t timeout = 0;  // ms
};

class AppConfig {
public:
    // Reads every setting through the storage; false without a storage (nothing
    // changes) or when the store could not be read.
    bool load();
    // Writes every setting through the storage; false without a storage or when
    // the settings could not be written.
    bool save() const;

    // A filled copy of the configured printer link: PRINTER type 0 a
    // ComPrinterConfig, 1 a TcpPrinterConfig, other values null. canCloseMessage is
    // not taken over.
    std::unique_ptr<PrinterConfig> printerConfig() const;
    // A copy of the configured bill channel with deas set: LISTENER type 0 the timer
    // listener, 1 the TCP listener, other values null.
    std::unique_ptr<ListenerConfig> listenerConfig() const;
    // Tender key ('1' + index, so '1'..'9' and ':' for index 9) -> name in CP852, at
    // most 20 bytes; empty names included.
    std::map<char, std::string> tenderNames() const;

    std::shared_ptr<IConfigStorage> storage;
    std::array<std::string, 10> tenders;
    std::string sumStr;
    std::string footer;
    std::string header;
    std::string chduInfo;  // run-time only: the CHDU's version/information text
    std::string chduId;    // run-time only: the CHDU's model/identifier text
    // Run-time only: why the settings file exists but could not be read (empty when it
    // was read or is missing). The settings are then the defaults, no first password
    // is offered and no full save may replace the file.
    std::string readFailure;
    // PRINTER chduStoreKey: SHA-256 fingerprint (hex) of the secure store's key pinned
    // at the first session; empty accepts the next store's key (a replaced device).
    std::string chduStoreKey;
    int16_t outWidth = 0;
    int16_t sumOutWidth = 0;
    std::string lang;
    std::array<uint16_t, 7> vatRates{};
    std::array<uint16_t, 3> vatRatesNew{};

    bool debug = false;
    bool accessControl = false;
    bool deleteControl = false;
    bool timeSynch = false;
    bool billCopy = false;
    bool billDelete = false;
    bool billRelease = false;
    bool billPrinterCopy = false;
    bool deleteInfo = false;
    bool folder = false;
    bool showErrors = false;
    bool useFileLog = false;
    bool useKirsa = false;
    bool useMsg = false;
    bool current = false;
    bool calcSum = false;
    bool storeXml = false;
    bool storeSales = false;
    bool roundUse = false;
    bool roundBoth = false;
    bool delESCI = false;
    bool printZeroLines = false;
    bool getInfo = false;
    bool getInfoJson = false;
    bool sendDC1 = false;

    int32_t roundTendreIdx = 0;
    int32_t roundDate = 0;
    int32_t dph_2025 = 0;  // day serial (days since 1899-12-30) of the VAT change
    int32_t calcCash = 0;  // 0 or 1
    int32_t appDelay = 0;  // ms
    int32_t appPriority = 0;
    int32_t webInfoDate = 0;
    int32_t webInfoUserDate = 0;
    std::string infoEsci;
    int32_t printerType = 0;   // 0 COM, 1 TCP, other: no printer
    int32_t listenerType = 0;  // 0 input file, 1 TCP server, other: none
    bool deas = false;
    bool fixedFormatting = false;
    int32_t pricePrecision = 0;
    int32_t quantityPrecision = 0;

    RdmSettings rdm;
    EetSettings eet;
    std::array<std::string, 3> extPrograms;
    std::array<UserAccount, 3> users;
    PathSettings paths;
    PrinterConfig printer;
    std::string comPort;
    int32_t baud = 0;
    bool comUsb = false;
    SerialTimeouts comTimeouts;
    int32_t comHandshake = 0;  // 1 RTS, 0 DTR, 2 none
    std::string tcpHost;
    uint32_t tcpPort = 0;
    uint32_t tcpConTime = 0;   // ms
    uint32_t tcpReadTime = 0;  // ms
    TcpListenerConfig tcpListener;
    TimerListenerConfig timerListener;
    MessageSettings messages;
    EmailSettings email;
};

class ConfigLocator {
public:
    // The current settings, never null. With a storage, that storage is first
    // installed in a new snapshot (an empty argument never removes one).
    static std::shared_ptr<const AppConfig> get(std::shared_ptr<IConfigStorage> storage = {});
    // Applies the change to a copy of the current settings and publishes it whole;
    // returns the new snapshot. Concurrent updates are applied one after another.
    static std::shared_ptr<const AppConfig> update(const std::function<void(AppConfig&)>& change);
    // Loads the settings through the installed storage and publishes them; the result
    // of AppConfig::load.
    static bool load();
    // Saves the current settings through their storage; the result of AppConfig::save.
    // The snapshot is taken under the storage's lock, so when threads update and save
    // at once, the file ends with the newest settings.
    static bool save();
    // Writes only these keys of the current settings (see IConfigStorage::saveKeys).
    static bool saveKeys(const std::vector<IniKey>& keys);
    // Back to a freshly constructed AppConfig without storage (start of a test).
    static void reset();
};
