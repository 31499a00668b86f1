// The printer factory: the link of the configured kind, identified, with the fiscal
// driver of its line connected and, when ready, initialised.
#include "devices/ComPrinter.h"
#include "devices/Fiscal6300.h"
#include "devices/Fiscal7300.h"
#include "devices/Printer.h"
#include "devices/TcpPrinter.h"
#include "devices/detail/LinkErrors.h"

namespace orvik::zk7300::dal {

// Takes the clock from ClockLocator and leaves the rest to the overload below.
std::unique_ptr<IPrinter> IPrinter::create(const PrinterConfig* settings) {
    return create(settings, ClockLocator::get());
}

// Settings of neither kind give nullptr, and so does a null pointer, because dynamic_cast of null
// fails both tests. An unidentified printer throws instead, so callers have two failures to
// handle.
std::unique_ptr<IPrinter> IPrinter::create(const PrinterConfig* settings, Clock& clock) {
    std::unique_ptr<IPrinter> printer;
    if (auto com = dynamic_cast<const ComPrinterConfig*>(settings)) {
        printer = std::make_unique<ComPrinter>(*com, &clock);
    } else if (auto tcp = dynamic_cast<const TcpPrinterConfig*>(settings)) {
        auto link = std::make_unique<TcpPrinter>(tcp->host, tcp->port, &clock);
        link->setTimeouts({tcp->connectTimeout, tcp->readTimeout});
        printer = std::move(link);
    } else {
        return nullptr;
    }
    printer->setConfig(settings->clone());
    // The type must be known before a driver can be chosen; 0 means it could not be read.
    int type = printer->getPrinterType(true);
    if (type == 0) throw FmException(-1009, detail::ansi("Nepodarilo sa načítať verziu tlačiarne"));
    // Type 1 gets its own driver, any other non-zero type the 7300 one.
    if (type == 1)
        printer->setFiscal(std::make_unique<Fiscal6300>(printer.get()));
    else
        printer->setFiscal(std::make_unique<Fiscal7300>(printer.get()));
    // A printer that is not Ready is still returned, just not initialised.
    if (printer->getFiscal()->connect() == FiscalStatus::Ready) printer->getFiscal()->initialize();
    return printer;
}

}  // namespace orvik::zk7300::dal
