/*
 * Runs tables of bill texts through the functions that find a QR request, a JSON receipt's amount
 * or a print-data amount in them. Each call gets the whole bill and a QrSettings value, and what
 * the bill does not say is expected to come from those settings. The request reader throws on
 * malformed JSON, while the JSON amount reader answers with a zero amount. The tests share no
 * state: each starts from a fresh bankSettings() and changes its own copy.
 */
#include "qr/QrRequest.h"

#include "foundation/JsonReader.h"

#include <gtest/gtest.h>

using namespace qr;

namespace {

// These values are meant to show through: a timeout of 90 or the message "Platba" in a result
// proves that the bill supplied none. Currency 3 selects which payments the amount readers add up.
QrSettings bankSettings() {
    QrSettings s;
    s.payment.iban = "SK3112000000198742637541";
    s.payment.message = "Platba";
    s.payment.company = "Predajna";
    s.payment.linkVersion = 1;
    s.pd500.timeWindow = 90;
    s.currency = 3;
    return s;
}

// Puts ESC directly before the JSON, which has to begin with '{' since the pair marks the start.
// The text on both sides shows that the reader cuts the request out by itself.
std::string bill(const std::string& json) { return "text before\x1B" + json + "\r\nafter"; }

// Ends in a comma, so a row can append its own members directly.
const char* kHead = R"("ReceiptFormat":"ORVIK_JSON","ReceiptType":"QR",)";

}  // namespace

TEST(QrRequestReader, RequestsAsData) {
    struct Row {
        std::string bill;
        bool accepted;
        bool isJsonReceipt;
        int32_t mode;
        const char* type;
        double value;
        int32_t timeout;
        const char* msg;
    };
    const std::string h = kHead;
    // Value counts only as a JSON string: "1.50" gives 1.5, but the numbers 1.5 and 2 give 0. The
    // timeout is the reverse: 15 is taken, "15" leaves the 90 of the settings. The type is
    // case-sensitive, so "pavrix" is accepted but reads as NONE. PD and UF receipts need no type
    // and take their message from receiptId or InvoiceNumber; VK is recognised as a JSON receipt
    // and still refused.
    const Row rows[] = {
        {bill("{" + h + R"("type":"DISPLAY","Value":"1.50"})"), true, false, QrModeDisplay, "DISPLAY", 1.5, 90, "Platba"},
        {bill("{" + h + R"("type":"DISPLAY","Value":1.5})"), true, false, QrModeDisplay, "DISPLAY", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"DISPLAY","Value":2})"), true, false, QrModeDisplay, "DISPLAY", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"PAVRIX","Value":"3","timeout":15,"Msg":"m"})"), true, false, QrModePavrix, "PAVRIX", 3, 15, "m"},
        {bill("{" + h + R"("type":"PAVRIX","timeout":"15"})"), true, false, QrModePavrix, "PAVRIX", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"pavrix"})"), true, false, QrModeNone, "NONE", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"ORVIK_ESC"})"), true, false, QrModeNone, "ORVIK_ESC", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"NONE"})"), true, false, QrModeNone, "NONE", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"NOTIFY"})"), true, false, QrModeNotify, "NOTIFY", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"PAYME"})"), true, false, QrModePayme, "PAYME", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"QRCODE"})"), true, false, QrModeQrCode, "QRCODE", 0, 90, "Platba"},
        {bill("{" + h + R"("type":"ORVIK_JS"})"), true, false, QrModeOrvikJs, "ORVIK_JS", 0, 90, "Platba"},
        {bill(R"({"ReceiptFormat":"ORVIK_JSON","ReceiptType":"PD","receiptId":"R-7"})"), true, true, QrModeOrvikJs, "ORVIK_JS", 0, 90, "R-7"},
        {bill(R"({"ReceiptFormat":"ORVIK_JSON","ReceiptType":"UF","InvoiceNumber":"F1"})"), true, true, QrModeOrvikJs, "ORVIK_JS", 0, 90, "F1"},
        {bill(R"({"ReceiptFormat":"ORVIK_JSON","ReceiptType":"VK","type":"PAVRIX"})"), false, true, QrModeNone, "NONE", 0, 0, ""},
        {bill(R"({"ReceiptFormat":"ORVIK_JS","ReceiptType":"QR","type":"PAVRIX"})"), false, false, QrModeNone, "NONE", 0, 0, ""},
        {"no request at all", false, false, QrModeNone, "NONE", 0, 0, ""},
        // No closing brace after ESC '{': the text runs to the end and is malformed.
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bill);
        const QrRequestReading got = readQrRequestText(r.bill, bankSettings());
        EXPECT_EQ(got.accepted, r.accepted);
        EXPECT_EQ(got.isJsonReceipt, r.isJsonReceipt);
        EXPECT_EQ(got.request.mode, r.mode);
        EXPECT_EQ(got.request.type, r.type);
        EXPECT_DOUBLE_EQ(got.request.value, r.value);
        if (!r.accepted) {
            // A refused bill must leave nothing behind, not even the type or the settings' bank
            // data, so the timeout and msg columns of such rows are not compared.
            EXPECT_EQ(got.request, QrRequest{});
            continue;
        }
        EXPECT_EQ(got.request.timeout, r.timeout);
        EXPECT_EQ(got.request.bank.msg, r.msg);
        EXPECT_EQ(got.request.bank.iban, "SK3112000000198742637541");
        EXPECT_EQ(got.request.bank.name, "Predajna");
        EXPECT_EQ(got.request.bank.payVer, 1);
        // The reader leaves this text at "0.00" even when value is 1.5, so it cannot be used as
        // the formatted amount.
        EXPECT_EQ(got.request.valueText, "0.00");
    }
}

TEST(QrRequestReader, FieldsKeysAndIdentifier) {
    const std::string text = bill(R"({"Version":"1.0.0","ReceiptFormat":"ORVIK_JSON","ReceiptType":"QR","type":"PAYME",)"
                                  R"("Id":"42","QrId":"q1","Line1":"L1","Line2":"L2","data":"D","printOnPrn":true,)"
                                  R"("showOnDsp":true,"VS":"1","SS":"2","KS":"0308","IBAN":"SK99","nested":{"Msg":"n\u00e1kup"}})");
    const QrRequestReading got = readQrRequestText(text, bankSettings());
    ASSERT_TRUE(got.accepted);
    // The Id is delivered twice, beside the request and inside it; the outer copy is the one that
    // survives a refusal.
    EXPECT_EQ(got.requestId, "42");
    const QrRequest& r = got.request;
    EXPECT_EQ(r.id, "42");
    EXPECT_EQ(r.qrId, "q1");
    EXPECT_EQ(r.line1, "L1");
    EXPECT_EQ(r.line2, "L2");
    EXPECT_EQ(r.data, "D");
    EXPECT_TRUE(r.printOnPrn);
    EXPECT_TRUE(r.showOnDsp);
    EXPECT_EQ(r.bank.vs, "1");
    EXPECT_EQ(r.bank.ss, "2");
    EXPECT_EQ(r.bank.ks, "0308");
    // An IBAN in the request replaces the one from the settings.
    EXPECT_EQ(r.bank.iban, "SK99");
    EXPECT_EQ(r.bank.msg, "n\xE1kup");  // CP1250, found at any depth

    // The Id is kept even when the request is not accepted.
    EXPECT_EQ(readQrRequestText(bill(R"({"Id":"7"})"), bankSettings()).requestId, "7");
    // Bytes before ESC '{' and after the last '}' do not matter; a brace inside the
    // text is no end.
    EXPECT_EQ(readQrRequestText("}}\x1B{" + std::string(kHead) + R"("type":"QRCODE","data":"}"}garbage")", bankSettings()).request.data, "}");
}

TEST(QrRequestReader, MalformedRequestTextThrows) {
    // In turn: nothing after the brace, no value, no colon, no closing brace, and an array closed
    // by a brace.
    for (const char* b : {"\x1B{", "\x1B{\"a\":", "\x1B{\"a\" 1}", "x\x1B{\"a\":\"1\"", "\x1B{\"a\":[}"}) {
        SCOPED_TRACE(b);
        EXPECT_THROW(readQrRequestText(b, bankSettings()), JsonError);
    }
}

// Adds the payments whose PaymentIdx equals the currency. The index may be a number or a string
// and the amount may use a comma or a point: "4,20" + "1.00" = 5.20. One index that is not a whole
// number ("x" or 3.5) makes the total 0, even after a matching entry of 4.00. Text after the
// number is ignored, so "-2.5 EUR" is -2.5.
TEST(QrRequestReader, JsonReceiptAmounts) {
    struct Row {
        std::string payments;
        int32_t currency;
        double amount;
    } rows[] = {
        {R"([{"PaymentIdx":3,"PaymentAmount":"4,20"},{"PaymentIdx":"3","PaymentAmount":"1.00"}])", 3, 5.20},
        {R"([{"PaymentIdx":3,"PaymentAmount":"4,20"},{"PaymentIdx":1,"PaymentAmount":"1.00"}])", 1, 1.00},
        {R"([{"PaymentIdx":9,"PaymentAmount":"4.00"}])", 9, 0},  // 9 is no tender
        {R"([{"PaymentIdx":3,"PaymentAmount":"4.00"},{"PaymentIdx":"x","PaymentAmount":"1"}])", 3, 0},
        {R"([{"PaymentIdx":3.5,"PaymentAmount":"4.00"}])", 3, 0},
        {R"([{"PaymentIdx":3,"PaymentAmount":"-2.5 EUR"}])", 3, -2.5},
        {R"([])", 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.payments);
        QrSettings s = bankSettings();
        s.currency = r.currency;
        const JsonReceiptAmount got =
            readJsonReceiptAmount(bill(R"({"InvoiceNumber":"F-1","Payment":)" + r.payments + "}"), s);
        // Sums of decimal fractions are not exact in a double, hence the tolerance.
        EXPECT_NEAR(got.amount, r.amount, 1e-9);
        EXPECT_EQ(got.invoiceNumber, "F-1");
        EXPECT_EQ(got.msg, "F-1");
    }
    // Without a Payment array the amount is 0 but the message is still filled: from receiptId
    // here, from the settings when no identifier is present.
    const JsonReceiptAmount noArray = readJsonReceiptAmount(bill(R"({"receiptId":"R1"})"), bankSettings());
    EXPECT_EQ(noArray.amount, 0);
    EXPECT_EQ(noArray.msg, "R1");
    EXPECT_EQ(readJsonReceiptAmount(bill(R"({"x":1})"), bankSettings()).msg, "Platba");
    // With no closing brace there is nothing to parse, so no message is set, not even the default
    // one.
    EXPECT_FALSE(readJsonReceiptAmount("\x1B{ no brace", bankSettings()).msgSet);
    EXPECT_EQ(readJsonReceiptAmount("\x1B{\"a\":}", bankSettings()).amount, 0);
}

TEST(QrRequestReader, PrintDataAmounts) {
    // The literals are split after \x1B because a hex escape would swallow a following hex digit
    // such as b, B, F or e. The digit after P is the currency, so these two lines give 20.00 for
    // currency 2 and nothing for 3.
    const std::string lines = "\x1B" "P2  10.00\n\x1B" "P2  10.00\n";
    struct Row {
        std::string bill;
        int32_t currency;
        double amount;
    } rows[] = {
        {"\x1B" "b" + lines, 2, 20.00},
        {"\x1B" "B" + lines, 2, 20.00},
        {"junk\x1B" "b" + lines, 2, 20.00},
        {"\x1B" "b" + lines, 3, 0},
        {"\x1B" "F" + lines, 2, 0},
        {"\x1B" "b" + lines + "^P", 2, 0},
        {"\x1B" "b\x1B" "P2  1.50\n\x1B" "e\x1B" "P2  10.00\n", 2, 1.50},  // after ESC 'e': not counted
        {"\x1B" "b\x1B" "P2 7,5 EUR", 2, 7.5},                             // no LF: to the end
        {"\x1B" "b\x1B" "P2", 2, 0},                                       // marker at the very end
        {"\x1B" "b\x1B" "P2 x\n", 2, 0},
        {"\x1B" "b\x1B" "P2 5\n", 0, 0},
        {"\x1B" "b\x1B" "P2 5\n", 9, 0},
        {"no escape", 2, 0},
        {"\x1B", 2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bill);
        QrSettings s = bankSettings();
        s.currency = r.currency;
        EXPECT_NEAR(readPrintDataAmount(r.bill, s).amount, r.amount, 1e-9);
    }
}

TEST(QrRequestReader, PrintDataInvoiceAndVariableSymbol) {
    QrSettings s = bankSettings();
    s.payment.symbolMask = "VS:";
    // Counted from the start of the mask, so 3 steps over "VS:" itself.
    s.payment.symbolStart = 3;
    s.payment.symbolLength = 8;
    struct Row {
        std::string bill;
        const char* invoice;
        const char* vs;
    } rows[] = {
        {"\x1B" "b^IF-2024/17^k VS:1234", "F202417", ""},
        {"\x1B" "b VS:12-34\x01" "99", "", "1234"},        // up to the first control byte
        {"\x1B" "b VS:123456789012", "", "12345678"},     // VS_LEN bytes
        {"\x1B" "b VS:", "", ""},                          // start past the end
        {"\x1B" "b^k^I no end", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bill);
        const PrintDataAmount got = readPrintDataAmount(r.bill, s);
        EXPECT_EQ(got.invoiceNumber, r.invoice);
        EXPECT_EQ(got.variableSymbol, r.vs);
    }
}
