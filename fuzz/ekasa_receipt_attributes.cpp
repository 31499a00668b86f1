// A stored eKasa receipt or location as outside XML: its attribute values go through
// the checked builders, completion, totals and location setters. Only the system's
// own FmException may come out.
#include "foundation/Clock.h"
#include "ekasa/Location.h"
#include "ekasa/ReceiptTotals.h"
#include "foundation/FmException.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <sstream>

using namespace EKasa;

namespace {

// One try covers the whole chain, so the first value refused with FmException ends this receipt;
// items, completion and totals are reached only when everything before them was accepted. An
// exception of another type leaves the function and stops the fuzzer.
void receipt(const pugi::xml_node& r, const TaxSettings& settings, const Clock& clock) {
    ReceiptDataBuilder b;
    try {
        // A missing attribute still reaches its setter, as pugixml's empty handle, so absence is
        // exercised as well as bad text.
        b.setReceiptType(r.attribute("ReceiptType")).setReceiptNumber(r.attribute("ReceiptNumber"))
            .setParagonNumber(r.attribute("ParagonNumber")).setCustomerId(r.attribute("CustomerId"))
            .setCustomerIdType(r.attribute("CustomerIdType")).setInvoiceNumber(r.attribute("InvoiceNumber"))
            .setAmount(r.attribute("Amount")).setIssueDate(r.attribute("IssueDate"))
            .setCreateDate(r.attribute("CreateDate")).setSendingCount(r.attribute("SendingCount"));
        // The index serves as both enum value and name index, so vatFieldNames must keep the order
        // of VatField.
        for (std::size_t f = 0; f < vatFieldCount; ++f)
            b.setVatField(static_cast<VatField>(f), r.attribute(vatFieldNames[f]));
        const CodeTable rates = vatRates(settings.vatRates);
        // Every child node counts as an item, whatever its element name.
        for (pugi::xml_node i : r.children()) {
            ReceiptItemBuilder ib;
            ib.setVoucherNumber(i.attribute("VoucherNumber")).setItemType(i.attribute("ItemType"))
                .setQuantity(i.attribute("Quantity")).setPrice(i.attribute("Price"))
                .setVatRateIndex(i.attribute("VatRate"), rates)
                .setSpecialRegulation(i.attribute("SpecialRegulation"))
                .setSellerIdType(i.attribute("SellerIdType")).setSellerId(i.attribute("SellerId"))
                .setItemCode(i.attribute("Code").value());
            // Name and ReferenceReceiptId are set only when present, unlike Code above, which
            // arrives as an empty string when missing.
            if (pugi::xml_attribute n = i.attribute("Name")) ib.setName(n.value());
            if (pugi::xml_attribute ref = i.attribute("ReferenceReceiptId")) ib.setReferenceReceiptId(ref.value());
            b.addItem(ib.build());
        }
        ReceiptData done = completeReceipt(b);
        (void)done.amount(true, settings, clock);
        (void)done.roundingDifference(settings, clock);
        (void)done.createDateText(clock);
        ReceiptData::computeTotals(done.items(), r.attribute("Payer").as_bool(), settings, clock);
    } catch (const FmException&) {
    }
}

void location(const pugi::xml_node& l) {
    try {
        std::ostringstream out;
        // The -1 stands in only for a missing axis; text that is no number, such as AxisX="abc",
        // converts to 0.
        Gps g(l.attribute("AxisX").as_double(-1), l.attribute("AxisY").as_double(-1));
        g.print(out);
        (void)g.fields();
        PhysicalAddress a;
        if (auto v = l.attribute("StreetName")) a.setStreetName(v.value());
        if (auto v = l.attribute("Municipality")) a.setMunicipality(v.value());
        if (auto v = l.attribute("PostalCode")) a.setPostalCode(v.value());
        if (auto v = l.attribute("BuildingNumber")) a.setBuildingNumber(v.value());
        if (auto v = l.attribute("PropertyRegistrationNumber")) a.loadPropertyRegistrationNumber(v.value());
        if (auto v = l.attribute("Country")) a.setCountry(v.value());
        a.print(out);
        // child_value() gives the node's first text child, or an empty string when it has none.
        Other o(l.child_value());
        o.print(out);
    } catch (const FmException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pugi::xml_document doc;
    if (!doc.load_buffer(data, size)) return 0;
    // A fixed time, 12:00 UTC, makes an input give the same result on every run; midday also keeps
    // the date at 1 January in zones up to eleven hours either side.
    static const ManualClock clock(std::chrono::system_clock::from_time_t(1735732800));  // 2025-01-01
    static const TaxSettings settings{{23, 19, 0, 5, 20, 10, 0}, 45658};
    for (pugi::xml_node n : doc.children()) {
        // Each call catches its own FmException, so a node refused as a receipt is still tried as
        // a location.
        receipt(n, settings, clock);
        location(n);
    }
    return 0;
}
