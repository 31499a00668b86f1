/*
 * Hands over the input file's DEAS export as a bill text, converted with the VAT rates in force at
 * each call, and keeps the raw bytes at hand for the records.
 */
#include "intake/DeasBillLoader.h"

#include "config/Configuration.h"

DeasBillLoader::DeasBillLoader(const std::string& path, RatesSource rates)
    : FileBillLoader(path), rates_(std::move(rates)) {}

DeasBillLoader::DeasBillLoader(const std::string& path, std::chrono::milliseconds fileDelay, Clock& clock,
                               RatesSource rates)
    : FileBillLoader(path, fileDelay, clock), rates_(std::move(rates)) {}

Deas::VatRates DeasBillLoader::rates() const {
    // A source given at construction wins; an empty one falls back to the current configuration.
    if (rates_) return rates_();
    return ConfigLocator::get()->vatRates;
}

std::string DeasBillLoader::text() const { return Deas::toBillText(buffer, rates()); }

std::string DeasBillLoader::rawText() const { return buffer; }
