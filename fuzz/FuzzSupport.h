#pragma once
// Small pieces several fuzz targets share: a work folder of the process, the input
// read from its front, and a CHDU read answer with a valid CRC around given data.
#include "config/Configuration.h"
#include "devices/ChduFrame.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzing {

// A folder of this process for the target's files: in memory (/dev/shm) where there is one.
inline std::filesystem::path workDir(const std::string& target) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                              : std::filesystem::temp_directory_path();
    std::filesystem::path dir = base / (target + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// The input taken from its front; past its end, zero bytes and empty texts.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::string bytes(size_t count) {
        count = std::min(count, n);
        std::string out(reinterpret_cast<const char*>(p), count);
        p += count;
        n -= count;
        return out;
    }
};

inline std::string be16(std::size_t v) {
    return std::string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// The plain acknowledged CHDU read answer that carries the data (at most 60000 bytes):
// a random CRC would stop every input at the check.
inline std::string chduReadAnswer(const std::string& data) {
    std::string d = data.substr(0, 60000);
    return "\x06" + be16(d.size() + 2) + d + be16(CHDU::crc16(d));
}

// The CHDU's identity record of a seller (a VAT payer when `icDph` is not empty).
inline std::string identityXml(const std::string& icDph) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdentityData xmlns=\"http://financnasprava.sk/ekasa/identity\">"
           "<Dic>2020123456</Dic><Ico>12345678</Ico><IcDph>" + icDph + "</IcDph>"
           "<CorporateBodyFullName>Potraviny</CorporateBodyFullName><OrganizationUnit><OrganizationUnitName>Predajna"
           "</OrganizationUnitName><CashRegisterCode>88812345678900001</CashRegisterCode><CashRegisterType>STANDARD"
           "</CashRegisterType></OrganizationUnit><PhysicalAddress><Country>Slovensko</Country><Municipality>"
           "Bratislava</Municipality><StreetName>Hlavna</StreetName><BuildingNumber>12</BuildingNumber>"
           "<PropertyRegistrationNumber>1234</PropertyRegistrationNumber><PostalCode>81101</PostalCode>"
           "</PhysicalAddress></IdentityData>\n";
}

// A SQLite database file and the files SQLite keeps beside it, removed.
inline void removeDatabaseFiles(const std::filesystem::path& db) {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(db.string() + suffix, ec);
}

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The VAT rates that stored items and sales are matched against, set once.
inline void configureVatRates() {
    static const bool configured = [] {
        ConfigLocator::update([](AppConfig& c) { c.vatRates = {23, 19, 0, 5, 0, 0, 0}; });
        return true;
    }();
    (void)configured;
}

}  // namespace fuzzing
