/*
 * Compares and copies printer settings on two levels: options common to every printer, and the
 * link-specific part that the serial and TCP classes supply through virtual calls. sameOptions
 * checks the common fields and then hands over to equals of the object it is called on.
 * sameConnection is narrower and looks only at what addresses the device.
 */
#include "config/PrinterConfig.h"

bool PrinterConfig::equals(const PrinterConfig&) const { return true; }
bool PrinterConfig::sameConnection(const PrinterConfig*) const { return false; }
// Copies as its own class, so a derived class without an override would lose its link fields here.
std::unique_ptr<PrinterConfig> PrinterConfig::clone() const { return std::make_unique<PrinterConfig>(*this); }

// Control sequences, drawerType and canCloseMessage are not compared, so a change in them alone
// still gives true.
bool PrinterConfig::sameOptions(const PrinterConfig& other) const {
    return epson == other.epson && qrGraphic == other.qrGraphic && test == other.test &&
           infoTimeout == other.infoTimeout && releaseSocket == other.releaseSocket && equals(other);
}

// Fields of derived classes stay untouched, and a new common field must be added by hand.
void PrinterConfig::assign(const PrinterConfig& o) {
    epson = o.epson;
    qrGraphic = o.qrGraphic;
    test = o.test;
    infoTimeout = o.infoTimeout;
    drawerType = o.drawerType;
    init = o.init;
    normalFont = o.normalFont;
    highFont = o.highFont;
    boldFont = o.boldFont;
    drawer = o.drawer;
    cut = o.cut;
    releaseSocket = o.releaseSocket;
}

bool ComPrinterConfig::equals(const PrinterConfig& other) const {
    const auto* o = dynamic_cast<const ComPrinterConfig*>(&other);
    return o && timeouts == o->timeouts && handshake == o->handshake && portName == o->portName &&
           baud == o->baud && usb == o->usb;
}

// A null or TCP argument gives false through the cast; another baud rate on the same port is still
// the same connection.
bool ComPrinterConfig::sameConnection(const PrinterConfig* other) const {
    const auto* o = dynamic_cast<const ComPrinterConfig*>(other);
    return o && portName == o->portName;
}

std::unique_ptr<PrinterConfig> ComPrinterConfig::clone() const { return std::make_unique<ComPrinterConfig>(*this); }

bool TcpPrinterConfig::equals(const PrinterConfig& other) const {
    const auto* o = dynamic_cast<const TcpPrinterConfig*>(&other);
    return o && connectTimeout == o->connectTimeout && readTimeout == o->readTimeout && host == o->host &&
           port == o->port;
}

bool TcpPrinterConfig::sameConnection(const PrinterConfig* other) const {
    const auto* o = dynamic_cast<const TcpPrinterConfig*>(other);
    return o && port == o->port && host == o->host;
}

std::unique_ptr<PrinterConfig> TcpPrinterConfig::clone() const { return std::make_unique<TcpPrinterConfig>(*this); }
