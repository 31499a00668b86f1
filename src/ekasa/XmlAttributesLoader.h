#pragma once
// Reads a stored eKasa receipt request (the RegisterReceiptRequest the client kept
// when it sent the receipt or stored it offline) back into a receipt record: the
// ReceiptData attributes, its items, the OKP and the header's SendingCount. Every
// value goes through the checked builders and the completion, so a stored receipt
// passes the same checks as one read from a bill. Nothing else of the request (PKP,
// identity, signature) is read. Stored files come from disk and may be damaged:
// every refusal is an FmException.
#include "ekasa/AttributesLoader.h"
#include "ekasa/CodeTables.h"
#include "ekasa/ReceiptData.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace EKasa {

class XmlAttributesLoader final : public AttributesLoader {
public:
    // From the request text / from the request file. XmlParserException (-1118) when
    // the text does not parse or the file cannot be read, XmlNodeException (-1122)
    // without a ReceiptData element (any prefix).
    static std::unique_ptr<XmlAttributesLoader> fromText(std::string_view xml);
    static std::unique_ptr<XmlAttributesLoader> fromFile(const std::string& path);

    XmlAttributesLoader(const XmlAttributesLoader&) = delete;
    XmlAttributesLoader& operator=(const XmlAttributesLoader&) = delete;
    ~XmlAttributesLoader() override;

    // A fresh record each call. VatRate texts are matched against `vatRates` when
    // set, else against the configured rates of the moment. The builders' and the
    // completion's refusals (FmException) pass through.
    std::unique_ptr<ReceiptData> load() override;
    // A stored request cannot be read again from its start: std::runtime_error.
    void rewind() override;

    void setVatRates(const VatRateArray& rates) { vatRates_ = rates; }
    // The builder of the last load (null before the first one).
    const ReceiptDataBuilder* builder() const noexcept { return builder_.get(); }

private:
    explicit XmlAttributesLoader(std::string_view xml);

    pugi::xml_document document_;
    pugi::xml_node receiptNode_;
    std::unique_ptr<ReceiptDataBuilder> builder_;
    std::optional<VatRateArray> vatRates_;
};

}  // namespace EKasa
