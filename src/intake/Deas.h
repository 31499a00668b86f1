#pragma once
// The DEAS export of an outside invoicing system: fixed-width records ("01" header,
// "02" items, "02 H"/"03" summary), one per line, read into a Document and converted
// into a bill text of the system's own format (code page 1250): a cash sale becomes
// an ESC b receipt with an item table, an invoice document an ESC B invoice payment.
// Money is carried in exact integer cents.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Deas {

// The only error of the DEAS reader (not an FmException).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
    ~Error() override;
};

// The configured VAT rates in whole percent by VAT level 0..6 (0 basic, 1 reduced,
// 2 tax free, 3 third rate, 4..6 basic, reduced and third rate before the change).
using VatRates = std::array<uint16_t, 7>;

struct Header {
    // The 17 fields as read (each cut at a NUL byte), widths 61 20 10 20 6 25 30 50 14 10 6 8 4 18 3 8 1.
    std::array<std::string, 17> fields;
    const std::string& invoiceSeries() const { return fields[10]; }
    const std::string& invoiceNumber() const { return fields[11]; }
    const std::string& documentType() const { return fields[12]; }
};

struct Item {
    // The 13 fields as read, widths 1 1 15 40 5 7 10 13 15 14 13 13 13.
    std::array<std::string, 13> fields;
    const std::string& name() const { return fields[3]; }
    const std::string& vatRate() const { return fields[5]; }
    const std::string& quantity() const { return fields[6]; }
    const std::string& unitPrice() const { return fields[7]; }
    const std::string& amount() const { return fields[8]; }
    const std::string& discount() const { return fields[10]; }
    const std::string& singleAmount() const { return fields[12]; }
};

struct Summary {
    std::string mark;   // 'H' for the "02" form
    std::string text;   // 40 characters
    std::string total;  // 15 characters: the document's amount
};

struct Document {
    Header header;
    std::vector<Item> items;
    Summary summary;
};

// Reads the records (Error for a short record or an unknown record type).
Document read(std::string_view raw);

// Reads and converts; every conversion failure becomes Error "Invalid DEAS Data
// received: " and the cause.
std::string toBillText(std::string_view raw, const VatRates& rates);

// The bill text of a document. Throws Error or the integer conversion's
// std::invalid_argument / std::out_of_range.
std::string convert(const Document& document, const VatRates& rates);

// The document type as a decimal integer (std::invalid_argument without digits).
int documentType(const Document& document);
// Neither a cash sale (2) nor a cash sale document (3).
bool isInvoiceDocument(const Document& document);

// A DEAS number: its digits with the first "-" and "." or "," as the decimal point,
// everything else dropped; 0 when that reads as no number.
double parseNumber(std::string_view field);
// The same number in whole hundredths, exactly (half a hundredth rounds away from 0).
int64_t parseCents(std::string_view field);

// The item-code characters of a VAT rate: the first configured level whose rate
// equals it gives the first character of an item line, of a discount line, and the
// fourth character of both ('N', or 'R' for the rates before the change). ok false
// when no level has that rate.
struct VatCode {
    bool ok = false;
    char item = 0;
    char discount = 0;
    char fourth = 'N';
};
VatCode vatCode(int rate, const VatRates& rates);

}  // namespace Deas
