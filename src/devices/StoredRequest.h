#pragma once
// A receipt taken up again from the eKasa exchange the CHDU keeps with it: the stored
// text holds the XML request (once per sending attempt) and the answer documents one
// after the other. The earliest request and the latest answer are taken, and the
// receipt record is read back from the request.
#include "foundation/Clock.h"
#include "ekasa/ReceiptData.h"
#include "foundation/FmException.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvik::zk7300::dal {

// XML text that cannot be parsed (code -1118).
class XmlParserException : public FmException {
public:
    explicit XmlParserException(const std::string& message);
    ~XmlParserException() override;
};

// What a stored exchange gives back. A record that cannot be used gives the empty
// result, told apart by its empty receiptNumberText (callers never pass an empty id).
struct StoredReceipt {
    std::string requestXml;                                 // the earliest request document
    std::string answerXml;                                  // the latest answer document, or empty
    bool answerRead = false;                                // the answer parsed as XML
    bool location = false;                                  // a location registration
    std::shared_ptr<const EKasa::ReceiptData> receiptData;  // for a receipt request
    std::string okp;                                        // the request's OKP
    int32_t sendingCount = 0;                               // as stored, plus the further attempts
    std::string receiptNumberText;                          // the identifier the record was read with

    bool empty() const { return receiptNumberText.empty(); }
};

// Never throws the system's own errors: a record it cannot interpret is the empty
// result. Amounts are checked with the configured VAT rates.
StoredReceipt extractReceipt(const std::string& stored, const std::string& identifier);
StoredReceipt extractReceipt(const std::string& stored, const std::string& identifier,
                             const EKasa::TaxSettings& settings, const ::Clock& clock);

// The VAT settings of the configuration.
EKasa::TaxSettings configuredTaxSettings();

}  // namespace orvik::zk7300::dal
