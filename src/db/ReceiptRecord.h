#pragma once
// The record of one registered receipt as the receipt database stores it. The
// model fills it from the bill; each scalar field feeds the Receipt column of the
// same name. Texts are CP1250 bytes and are stored as they are.
#include <cstdint>
#include <string>
#include <vector>

struct ReceiptTender {
    uint16_t tag = 0;  // tender kind; 0 is stored as 1
    float value = 0;   // amount paid; stored rounded to cents, 0 is not stored
};

struct ReceiptItemRow {
    char escSeq[5] = {0, 0, 0, 0, 0};  // four-character item code, zero-filled
    double amount = 0;
    int16_t vat = 0;
    std::string name;
    std::string mj;
    double quantity = 0;
};

struct ReceiptVatBlock {
    double bva = 0, rva = 0, tfa = 0, tbb = 0, tbr = 0;
    double va3 = 0, tb3 = 0, va1o = 0, tb1o = 0, va2o = 0, tb2o = 0, va3o = 0, tb3o = 0;
};

struct ReceiptRecord {
    std::string uid;
    std::string okp;
    std::string uniqueNumber;
    int32_t number = 0;
    char type = 0;
    double amount = 0;
    bool isParagon = false;
    int32_t errCode = 0;
    std::string mailAddr;
    // The receipt's local time "%Y-%m-%d %H:%M:%S" for the date column; empty: the
    // time of the insert (a sale inserted late keeps the time of its receipt).
    std::string date;
    ReceiptVatBlock vat;
    double rnd = 0;
    double rndNeg = 0;
    double vo = 0;
    double voNeg = 0;
    double tip = 0;
    std::vector<ReceiptTender> tenders;
    std::vector<ReceiptItemRow> items;
};
