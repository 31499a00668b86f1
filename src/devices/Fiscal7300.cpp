/*
 * Drives the 7300 printer with short ESC-led byte commands and reads each answer from the same
 * link, so a command and its answer must stay adjacent. Nothing here takes the printer's use lock;
 * that is left to the caller's PrinterGuard. queryState and connect keep their results in status
 * and identification, which identificationText reuses. readDeviceInfo gathers the VAT table, then
 * the text answer through parseInfoText, then the JSON answer, fetched with printReceipt and
 * stored by parseInfoJson.
 */
#include "devices/Fiscal7300.h"

#include "config/Configuration.h"
#include "devices/Printer.h"
#include "devices/detail/LinkErrors.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "foundation/JsonReader.h"
#include "foundation/Utils.h"

#include <charconv>

namespace orvik::zk7300::dal {

using namespace std::chrono_literals;

namespace {

// The literal is split because e is a hex digit: written in one piece, it would be read as part of
// the \x escape.
const std::string kEnd("\x1B" "e", 2);

// A whole number from the start of the text; false when there is none or it does not
// fit an int.
bool leadingInt(std::string_view s, int& out) {
    // On failure out keeps its earlier value; parseInfoJson relies on this for its default rate of
    // 0.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p != s.data();
}

std::string narrow(const std::u16string& s) { return utf16ToCp852(s); }

}  // namespace

void Fiscal7300::writeDocument(const std::string& data) {
    try {
        printer->write(data);
    } catch (const FmException& e) {
        // The link is closed before the error is passed on with its code kept, cut to 16 bits.
        printer->disconnect();
        throw FmException(static_cast<int16_t>(e.code()),
                          detail::ansi("Chyba pri spracovaní dokladu.\r\n Príčina: ") + e.what());
    }
}

std::string Fiscal7300::printReceipt(const be::Bill& bill) {
    // Every byte goes out as given: print data may hold NUL bytes before its end mark.
    std::string data = bill.text;
    if (data.find(kEnd) == std::string::npos) data += kEnd;
    const be::EscSequences& e = bill.escSequences;
    if (!e.anyFlag()) {
        writeDocument(data);
        return {};
    }
    // From here an answer may be awaited, and a link failure passes through unchanged: no
    // disconnect and no bill error text, unlike writeDocument.
    printer->write(data);
    if (!e.firstFlag()) return {};
    const std::string& seq = e.codes_;
    // The code group selects the answer's form. A without B is an ACK frame with a length, A with
    // B a single raw byte, C a text ended by ETX, and the rest a block whose size depends on the
    // code.
    if (be::isEscCodeGroupA(seq) && !be::isEscCodeGroupB(seq)) {
        auto [ok, bytes] = printer->readAckAnswer(false);
        return ok ? bytes : std::string();
    }
    if (be::isEscCodeGroupA(seq)) return printer->readAckAnswer(true).second;
    if (be::isEscCodeGroupC(seq)) {
        std::string text = printer->readUntil('\x03', 1);
        // Cuts at the first NUL; without one, find gives npos and the whole text stays, ETX
        // included.
        return text.substr(0, text.find('\0'));
    }
    auto bytes = printer->readAvailable(be::escAnswerLength(seq));
    return {bytes.begin(), bytes.end()};
}

void Fiscal7300::sendCommand(const std::string& text) { writeDocument(text); }

int Fiscal7300::queryState(short* detail) {
    if (!ConfigLocator::get()->sendDC1) return FiscalStatus::Ready;
    try {
        unsigned char buf[5] = {0, 0, 0, 0, 0};
        printer->write(std::string("\x1B\x11", 2));
        for (int attempt = 0; attempt < 2; ++attempt) {
            int n = printer->read(reinterpret_cast<char*>(buf), 5);
            if (n <= 0) continue;
            // Bytes ahead of the F that opens the status are dropped. If five bytes arrive with F
            // at index 2, three are kept, moved to the front, and two more are read.
            int f = 0;
            while (f < n && buf[f] != 'F') ++f;
            if (f == n) continue;
            int kept = n - f;
            std::copy(buf + f, buf + n, buf);
            if (kept < 5) printer->read(reinterpret_cast<char*>(buf + kept), 5 - kept);
            break;
        }
        // High byte first: 1 and 4 give 260.
        if (detail) *detail = static_cast<short>(buf[2] * 256 + buf[3]);
        status = be::decodeStatusBytes(buf);
    } catch (...) {
        status = FiscalStatus::NoCommunication;
    }
    return status;
}

int Fiscal7300::connect() {
    if (queryState(nullptr) != FiscalStatus::Ready) return status;
    printer->write(std::string("\x1Bi", 2));
    // The answer is taken in two reads: for ZK730010 the first six characters must be ZK7300, and
    // the remaining 10 becomes the identification.
    auto [ok, product] = printer->readAnswer(6);
    if (!ok || product != "ZK7300") {
        status = FiscalStatus::IdentificationUnread;
        return status;
    }
    identification = printer->readAnswer(2).second;
    return status;
}

std::string Fiscal7300::identificationText() {
    if (identification.empty()) connect();
    return identification;
}

void Fiscal7300::openDrawer(int, const std::string&) { printer->write(std::string("\x1Bo\x1B" "e", 4)); }

bool Fiscal7300::printLastCopy() {
    printer->write(std::string("\x1B" "c\x1B" "e", 4));
    return true;
}

Fiscal7300::VatRates Fiscal7300::readVatRates() {
    VatRates rates{};
    printer->write(std::string("\x1B!d\x1B" "e", 5));
    for (std::size_t i = 0; i < rates.size(); ++i) {
        auto [ok, line] = printer->readAnswer(0);
        if (!ok) break;
        std::string digits = keepNumberChars(line);
        // A rejected line still uses up its index, so its slot stays 0 and later rates keep their
        // places.
        if (!isDigitsOnly(digits)) continue;
        std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
        // Leading zeros are gone by now: 0023 gives 23, 000 gives 0 and 100 is capped at 99.
        // Checking the length first keeps stoi from overflowing.
        unsigned value = significant.size() > 2 ? 99u : significant.empty() ? 0u : static_cast<unsigned>(std::stoi(significant));
        rates[i] = static_cast<uint16_t>(std::min(value, 99u));
    }
    return rates;
}

std::string Fiscal7300::makeVatRatesCommand(const VatRates& rates) {
    std::string cmd = "\x1B+d";
    // Each rate ends with CR, zeros included, so 23, 19, 5 and four zeros go out as seven fields.
    for (uint16_t r : rates) cmd += std::to_string(r) + "\r";
    return cmd + kEnd;
}

void Fiscal7300::writeVatRates(VatRates rates) { printer->write(makeVatRatesCommand(rates)); }

void Fiscal7300::setTestMode(bool on) {
    printer->write(std::string(on ? "\x1B+T1\x1B" "e" : "\x1B+T0\x1B" "e", 6));
    // Takes the reply off the link so that the next command does not read it as its own answer.
    printer->readAnswer(1);
}

bool Fiscal7300::isTestMode() {
    try {
        printer->write(std::vector<unsigned char>{0x1B, '!', 'T', 0x1B, 'e'});
    } catch (const FmException&) {
        // A failed write counts as test mode off, while an exception from the read below reaches
        // the caller.
        return false;
    }
    return printer->readAckAnswer(false).second == "1";
}

int parseInfoText(const std::string& answer, be::FullInfo& info, std::string& text) {
    // Counts stored lines, not lines seen, so blank lines do not shift the fields that follow.
    int i = 0;
    std::size_t pos = 0;
    while (i < 16) {
        std::size_t lf = answer.find('\n', pos);
        if (lf == std::string::npos) break;
        std::string line = keepCharsFrom(std::string_view(answer).substr(pos, lf - pos), ' ');
        pos = lf + 1;
        if (line.empty()) continue;
        if (i == 0) {
            std::string digits = keepNumberChars(line);
            int code;
            if (!leadingInt(digits, code)) {
                // i stays 0, so the next line is tried as the code and a number there replaces
                // -999.
                info.errCode = -999;
                continue;
            }
            info.errCode = static_cast<int16_t>(code);
            line = digits;
        } else if (i >= 5 && i <= 11) {
            double v = parseNumber(line);
            switch (i) {
                case 5: info.amount[0] = v; break;
                case 6: info.amount[1] = v; break;
                case 7: info.amount[2] = v; break;
                case 8: info.vo = v; break;
                case 9: info.invoiceAmount = v; break;
                case 10: info.tax[0] = v; break;
                default: info.tax[1] = v; break;
            }
        } else {
            // Indexed by i; the null entries, 0 and 5 to 11, belong to the branches above and are
            // never dereferenced.
            std::string* field[] = {nullptr, &info.uid, &info.okp, &info.billNumber, &info.billMonthNumber,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &info.infoText13, &info.infoText14, &info.date, &info.time};
            *field[i] = line;
        }
        text += line + "\r\n";
        ++i;
    }
    return i;
}

void parseInfoJson(const std::string& json, be::FullInfo& info) {
    JsonReader reader(cp852ToUtf16(json));
    reader.parse();
    std::u16string a = reader.get(u"amount", true);
    for (std::size_t k = 0; k < 7 && !a.empty(); ++k) {
        info.amount[k] = parseDecimal(a);
        info.tax[k] = parseDecimal(reader.get(u"tax", false));
        // Reset for each group, so an unreadable rate gives 0 instead of the previous group's
        // value.
        int rate = 0;
        leadingInt(keepNumberChars(narrow(reader.get(u"vatRate", false))), rate);
        info.vatRate[k] = static_cast<uint16_t>(rate);
        a = reader.get(u"amount", false);
    }
    info.okp = narrow(reader.get(u"okp", true));
    info.uid = narrow(reader.get(u"uid", true));
    info.billNumber = narrow(reader.get(u"billNumber", true));
    info.billMonthNumber = narrow(reader.get(u"billMonthNumber", true));
    info.invoiceAmount = parseNumber(narrow(reader.get(u"invoiceAmount", true)));
}

DeviceInfo Fiscal7300::readDeviceInfo(bool force) {
    auto config = ConfigLocator::get();
    be::FullInfo info = be::DefaultFullInfo();
    // Read before the time-out changes, so the VAT table still uses the printer's usual one.
    info.vatRate = readVatRates();
    std::string text;
    bool ok = false;

    // The printer's read time-out is raised for this read only, on every way out.
    struct RestoreTimeout {
        IPrinter* p;
        int saved;
        ~RestoreTimeout() {
            // A destructor that lets an exception out ends the program, so a failed restore is
            // swallowed.
            try {
                p->setReadTimeout(saved);
            } catch (...) {
            }
        }
    } restore{printer, printer->getReadTimeout()};
    if (PrinterConfig* pc = printer->getConfig()) printer->setReadTimeout(pc->infoTimeout);

    if (force || config->getInfo) {
        printer->write(std::string("\x1BI\x1B" "e", 4));
        std::string answer;
        int lines = 0;
        for (int attemptsLeft = 2; attemptsLeft > 0;) {
            --attemptsLeft;
            try {
                // Answers under 20 characters, ETX included, are skipped as not being the
                // information text; an empty one ends the wait.
                do answer = printer->readUntil('\x03', 1);
                while (!answer.empty() && answer.size() < 20);
                lines = static_cast<int>(std::count(answer.begin(), answer.end(), '\n'));
                // Surplus lines go from the front: with 18 line feeds the first two lines are
                // dropped and the last 16 stay.
                while (lines > 16) {
                    answer.erase(0, answer.find('\n') + 1);
                    --lines;
                }
            } catch (...) {
                if (attemptsLeft == 0) return {info, false, std::string()};
                printer->clock().sleepFor(500ms);
            }
            if (lines == 16) break;
        }
        if (lines != 16) return {info, false, std::string()};
        // Sixteen line feeds are not enough: a blank line among them leaves fewer than 16 stored,
        // and ok is false.
        ok = parseInfoText(answer, info, text) == 16;
        if (ok) {
            info.deviceKind = deviceLine();
            text += '\x03';
        }
    } else {
        ok = true;
    }

    if (config->getInfoJson) {
        try {
            // Clears the rates read from the VAT table, so groups absent from the JSON read 0.
            info.vatRate.fill(0);
            IFiscal* driver = printer->getFiscal() ? printer->getFiscal() : this;
            info.infoJson = driver->printReceipt(commandBill(std::string("\x1B!I\x1B" "e", 5)));
            parseInfoJson(info.infoJson, info);
        } catch (...) {
            // A JSON failure leaves ok and the text as they are, but also clears the amounts and
            // taxes that the text answer supplied.
            info.vatRate.fill(0);
            info.tax.fill(0);
            info.amount.fill(0);
        }
    }
    return {info, ok, text};
}

}  // namespace orvik::zk7300::dal
