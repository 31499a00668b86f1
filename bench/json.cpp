/*
 * Times JSON in both directions on one sample bill answer. billAnswer() supplies the document for
 * all three benchmarks: one writes a finished object, one also builds it on each pass, and one
 * reads the written text back field by field. The reader works on UTF-16, so the text is converted
 * once before its loop.
 */
#include "KeepHeap.h"

#include "foundation/CodePage.h"
#include "foundation/Json.h"
#include "foundation/JsonReader.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A bill answer as the model sends it to the POS: identifiers, amounts as
// formatted text, seven VAT rows and the payment block.
Json::Object billAnswer() {
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so these values mean 9 July 2025, 14:03:59.
    when.tm_year = 125;
    when.tm_mon = 6;
    when.tm_mday = 9;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 59;
    std::vector<Json::Object> vat;
    for (int k = 0; k < 7; ++k) {
        Json::Object row;
        // Rows run from 100.25 to 106.25, with rates 0 to 30 in steps of 5.
        row.add("amount", std::to_string(100 + k) + ".25")
            .add("tax", std::to_string(20 + k) + ".04")
            .add("vatRate", static_cast<short>(k * 5))
            .add("index", k);
        vat.push_back(row);
    }
    Json::Object payment;
    payment.add("qrId", "b2c1a8e0-77aa-4c1e-9f01-3e5d0c7a9b12").add("iban", "SK3112000000198742637541");
    Json::Object o;
    // The fields mix strings, several integer widths, a date and nested objects. The text field
    // holds quotes and line ends, which JSON requires to be escaped, and a CP1250 byte above 0x7F.
    o.add("billAmount", "1254.30")
        .add("billMonthNumber", 1234u)
        .add("billNumber", uint64_t{2025070900123})
        .add("billType", "PD")
        .add("date", when)
        .add("errCode", 0)
        .add("errMsg", "OK")
        .add("invoiceAmount", "0.00")
        .add("okp", "5a7c1b2d-3e4f5a6b-7c8d9e0f-1a2b3c4d-5e6f7a8b")
        .add("uid", "O-7F3A9C1B2D4E4F5A8B6C7D8E9F0A1B2C")
        .add("roundingMinus", "0.00")
        .add("roundingPlus", "0.02")
        .add("cashRegisterCode", "88812345678900001")
        .add("text", "Pe\xe8ivo \"Standard\" 1/2 ks\r\n")
        .add("vat", vat)
        .add("payment", payment);
    return o;
}

}  // namespace

static void BM_JsonWriteBillAnswer(benchmark::State& state) {
    const Json::Object doc = billAnswer();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = Json::toString(doc);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonWriteBillAnswer);

static void BM_JsonBuildAndWriteBillAnswer(benchmark::State& state) {
    // Building is inside the loop here, so the difference from the benchmark above is the cost of
    // billAnswer().
    for (auto _ : state) benchmark::DoNotOptimize(Json::toString(billAnswer()));
}
BENCHMARK(BM_JsonBuildAndWriteBillAnswer);

// The printer's answer read the way the fiscal driver reads it: rows of amount,
// tax and vatRate, then single fields from the start.
static void BM_JsonReadBillAnswer(benchmark::State& state) {
    const std::u16string text = cp1250ToUtf16(Json::toString(billAnswer()));
    for (auto _ : state) {
        JsonReader r(text);
        r.parse();
        std::u16string a = r.get(u"amount", true);
        // Each pass takes tax and vatRate, then the next row's amount, following the order in
        // which billAnswer() adds them. An empty amount ends the loop early; otherwise it stops
        // after seven rows.
        for (int k = 0; k < 7 && !a.empty(); ++k) {
            benchmark::DoNotOptimize(r.get(u"tax", false));
            benchmark::DoNotOptimize(r.get(u"vatRate", false));
            a = r.get(u"amount", false);
        }
        for (const char16_t* key : {u"okp", u"uid", u"billNumber", u"billMonthNumber", u"invoiceAmount"})
            benchmark::DoNotOptimize(r.get(key, true));
    }
    // A UTF-16 unit is two bytes, hence the factor 2.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}
BENCHMARK(BM_JsonReadBillAnswer);
