// The texts of a QR payment: the bank payment link, the JSON answers to the POS and
// their framing, the printouts, and the check of identifiers from outside.
#include "qr/PaymeLink.h"
#include "qr/QrAnswers.h"
#include "qr/QrSlips.h"

#include <gtest/gtest.h>

using namespace qr;

namespace {
const std::string kIban = "SK3112000000198742637541";
// 2025-03-01 10:15:30 UTC, 11:15:30 in Bratislava.
const Clock::SystemTime kMorning{std::chrono::seconds{1740824130}};
// 2025-02-28 23:30:00 UTC, already 1 March in Bratislava.
const Clock::SystemTime kLateUtc{std::chrono::seconds{1740785400}};

// With a variable symbol of its own (777), so that a link shows whether it took that one or the
// transaction id.
BankAccount account(int payVer) {
    BankAccount b;
    b.iban = kIban;
    b.vs = "777";
    b.msg = "Testovacia platba";
    b.payVer = payVer;
    return b;
}
}  // namespace

// Version 0 puts the transaction id in PI as the variable symbol; version 1 sends it bare and
// without a date. The payme variant takes the symbols and the name from the account instead, so
// tx9 does not appear in it. Slashes in PI become %2F and a space becomes a plus, so the two
// spaces in the name give two pluses.
TEST(PaymeLink, TheLinkForEachVersionAndVariant) {
    struct Case {
        int payVer;
        bool payme;
        std::string name;
        std::string ss;
        const char* want;
    } cases[] = {
        {0, false, "", "",
         "https://payme.sk/?V=1&IBAN=SK3112000000198742637541&AM=12.50&CC=EUR&DT=20250301&PI=%2FVStx9%2FSS%2FKS"
         "&MSG=Testovacia+platba"},
        {1, false, "", "",
         "https://payme.sk/2/m/PME?&IBAN=SK3112000000198742637541&AM=12.50&CC=EUR&PI=tx9&MSG=Testovacia+platba"},
        {1, true, "Moja  Predajna", "5",
         "https://payme.sk/2/e/PME?&IBAN=SK3112000000198742637541&AM=12.50&CC=EUR&DT=20250301&PI=%2FVS777%2FSS5"
         "%2FKS&MSG=Testovacia+platba&CN=Moja++Predajna"},
    };
    for (const auto& c : cases) {
        BankAccount b = account(c.payVer);
        b.name = c.name;
        b.ss = c.ss;
        // The message joins both case keys, so 10 means version 1 without payme.
        EXPECT_EQ(buildPaymeLink("tx9", 12.5, b, c.payme, kMorning), c.want) << c.payVer << c.payme;
    }
    // The date is the local one; empty texts leave out MSG and CN.
    BankAccount plain = account(0);
    plain.msg.clear();
    // 23:30 UTC is 00:30 on the next day in Bratislava, hence DT=20250301 and not 20250228. The
    // amount 1 is still written with two decimals.
    EXPECT_EQ(buildPaymeLink("tx9", 1, plain, false, kLateUtc),
              "https://payme.sk/?V=1&IBAN=SK3112000000198742637541&AM=1.00&CC=EUR&DT=20250301&PI=%2FVStx9%2FSS%2FKS");
}

TEST(PaymeLink, OnlyPlainIdentifiersMayExtendATopicOrALink) {
    for (const char* ok : {"a1b2", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", "TX_1.2"})
        EXPECT_TRUE(isUsableTransactionId(ok)) << ok;
    // Among these are characters with a meaning in a URL: x&AM=0.01 would add a second amount to
    // the link. The empty id, an encoded slash and a byte outside ASCII are refused too.
    for (const char* bad : {"", "a/b", "#", "a+b", "x&AM=0.01", "a b", "a%2F", "\xE1"})
        EXPECT_FALSE(isUsableTransactionId(bad)) << bad;
    // 64 characters is the longest id accepted; 65 is already too long.
    EXPECT_TRUE(isUsableTransactionId(std::string(64, 'a')));
    EXPECT_FALSE(isUsableTransactionId(std::string(65, 'a')));
}

TEST(QrAnswers, PavrixAnswerWithAndWithoutACheckedNotification) {
    // Without a notification the ids and the amount come from the state, the IBAN stays empty and
    // the date and time take fixed values. The amount is written without trailing zeros, 12.5 and
    // not 12.50.
    PavrixAnswerState st{"", "R1", 12.5, -1506, "Zaporny obrat v platidle."};
    EXPECT_EQ(pavrixAnswer(nullptr, st),
              R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR","type":"PAVRIX","QrId":"",)"
              R"("Id":"R1","Value":"12.5","Date":"1899-12-30","Time":"00:00:00","IBAN":"","errorCode":-1506,)"
              R"("errorMsg":"Zaporny obrat v platidle."})");
    // A quote and a backslash in the error text must be escaped, or the POS would get broken JSON.
    st = {"tx9", "", 10, -1500, "say \"no\"\\"};
    EXPECT_EQ(pavrixAnswer(nullptr, st),
              R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR","type":"PAVRIX","QrId":"tx9",)"
              R"("Id":"","Value":"10","Date":"1899-12-30","Time":"00:00:00","IBAN":"","errorCode":-1500,)"
              R"("errorMsg":"say \"no\"\\"})");

    PaymentNotification n;
    n.endToEndId = "e2e";
    n.amount = "12.50";
    n.iban = kIban;
    n.receivedAtTime = 1740824130;
    // The notification wins over the state: QrId is e2e and not tx9, and the value is its own text
    // 12.50. Its UTC second is shown as local time.
    st = {"tx9", "R1", 12.5, 1, ""};
    EXPECT_EQ(pavrixAnswer(&n, st),
              R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR","type":"PAVRIX","QrId":"e2e",)"
              R"("Id":"R1","Value":"12.50","Date":"2025-03-01","Time":"11:15:30","IBAN":"SK3112000000198742637541",)"
              R"("errorCode":1,"errorMsg":""})");
    // Only the exact text "0" takes the amount; an empty QrId the transaction id.
    n.endToEndId.clear();
    n.amount = "0";
    EXPECT_NE(pavrixAnswer(&n, st).find(R"("QrId":"tx9","Id":"R1","Value":"12.5",)"), std::string::npos);
    // Zero as a number but not the text "0", so it is passed on as it stands and not replaced by
    // 12.5.
    n.amount = "0.00";
    EXPECT_NE(pavrixAnswer(&n, st).find(R"("Value":"0.00")"), std::string::npos);
}

TEST(QrAnswers, PaymeQrCodeAndNotifyAnswers) {
    // This answer rounds to two decimals, 1234.567 to 1234.57, without a thousands separator.
    EXPECT_EQ(paymeAnswer("P7", 1234.567, kIban),
              R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR","type":"PAYME","Id":"P7",)"
              R"("Value":"1234.57","IBAN":"SK3112000000198742637541"})");
    // The error keys are errCode and errMsg here but errorCode and errorMsg in the PAVRIX answer.
    // Comparing the whole text pins both spellings and the order of the keys.
    EXPECT_EQ(qrCodeAnswer("tx9", "Q1", "https://payme.sk/x", 7, kIban, 1, ""),
              R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR","type":"QRCODE","QrId":"tx9",)"
              R"("Id":"Q1","QrCode":"https://payme.sk/x","Value":"7.00","IBAN":"SK3112000000198742637541",)"
              R"("errCode":1,"errMsg":""})");
    // Without an identifier the code is left out even when a link is at hand.
    EXPECT_NE(qrCodeAnswer("", "Q1", "https://old", 0, kIban, -1506, "m").find(R"("QrId":"","Id":"Q1","QrCode":"",)"),
              std::string::npos);
    PaymentNotification n;
    n.endToEndId = "e2e";
    n.iban = kIban;
    n.receivedAtTime = 1740824130;
    // The value comes from the argument 7, as the notification has no amount set. In the raw
    // literal \r\n is four characters: the line break must reach the POS escaped.
    EXPECT_EQ(notifyAnswer(n, "", 7, -1501, "m\r\n"),
              R"({"ReceiptFormat":"ORVIK_JSON","Version":"1.0.0","ReceiptType":"QR","type":"NOTIFY","QrId":"e2e",)"
              R"("Id":"","Value":"7.00","Date":"2025-03-01","Time":"11:15:30","IBAN":"SK3112000000198742637541",)"
              R"("errCode":-1501,"errMsg":"m\r\n"})");
}

TEST(QrAnswers, FramingForThePos) {
    // An empty answer is sent as the status byte alone, with no length after it: 21 is 0x15 and 6
    // is 0x06.
    EXPECT_EQ(framePosAnswer("", 21), std::string(1, '\x15'));
    EXPECT_EQ(framePosAnswer("", 6), std::string(1, '\x06'));
    const std::string answer(300, 'a');
    // The length follows the status in two bytes, high byte first: 300 is 0x012C, sent as 01 2C.
    EXPECT_EQ(framePosAnswer(answer, 6), std::string("\x06\x01\x2C", 3) + answer);
    // The field holds the low 16 bits of the length: 65537 is 0x10001, sent as 00 01. The explicit
    // 3 is needed because a literal would otherwise end at the zero byte.
    EXPECT_EQ(framePosAnswer(std::string(65537, 'b'), 6).substr(0, 3), std::string("\x06\x00\x01", 3));
}

namespace {
// The length of the QR data is the parameter because it decides whether the printer command needs
// one or both of its length bytes.
QrSlipState slipState(size_t qrLength) {
    QrSlipState s;
    s.amount = 7;
    s.qrText = std::string(qrLength, 'q');
    s.transactionId = "tx9";
    s.requestId = "R1";
    s.statusCode = -1501;
    s.errorText = "Notifikacny server neodpoveda, alebo nie su dostupne data.";
    s.transactionDate = "01.03.2025";
    s.transactionTime = "11:15:30";
    s.paymentIban = kIban;
    return s;
}
const std::string kRule(40, '=');
// What follows the QR code: the id, the instruction line, the rule and the cut. The literals are
// split after \x1B because a hex escape swallows the hex digits behind it, so \x1Ba1 would be read
// as a single escape.
std::string slipBody(const std::string& id) {
    return std::string("\r\n\x1B" "a1\x1B!\x08", 8) + id + "\r\n" + "ZOSNIMAJTE FOTOAPARATOM TELEFONU\r\n" +
           "\x1B" "a0" + kRule + "\r\n" + std::string("\x1B!\x00", 3) + "\r\n\n\n\n\n\n\x1Bi";
}
// The 8 after the second ESC ! is the character 0x38, not the byte 0x08 used in the first.
std::string slipHead() {
    return std::string("\x1B!\x08", 3) + kRule + "\r\n\x1B" "a1\x1B!8K uhrade\r\n7.00 EUR\r\n\n";
}
}  // namespace

TEST(QrSlips, PaymentSlipForBothPrinterTypes) {
    // The fiscal printer: framed, with the slip's own QR sequence (module size 4).
    for (size_t len : {100u, 300u}) {
        const QrSlipState s = slipState(len);
        // The length in the store command also counts its own three bytes 1P0: 100 characters give
        // 103, 300 give 303.
        const size_t n = len + 3;
        // Model, module size and error correction come first, then the data is stored and at last
        // printed; the print command acts on what the others left in the printer. The explicit
        // lengths 9 and 8 keep the zero bytes in the strings.
        const std::string qr = std::string("\x1D(k\x04\x00" "1A2\x00", 9) + std::string("\x1D(k\x03\x00" "1C\x04", 8) +
                               std::string("\x1D(k\x03\x00" "1E0", 8) + "\x1D(k" + static_cast<char>(n & 0xFF) +
                               static_cast<char>(n >> 8) + "1P0" + s.qrText + std::string("\x1D(k\x03\x00" "1Q0", 8);
        EXPECT_EQ(qrPaymentSlip(s, "", true), "\x1B" "F" + slipHead() + qr + slipBody("tx9") + "\x03\x1B" "e") << len;
    }
    // Position of the low length byte: 2 bytes of frame, the head, 9 + 8 + 8 = 25 bytes of set-up
    // commands and the 3 bytes that open the store command.
    EXPECT_EQ(qrPaymentSlip(slipState(100), "", true)[slipHead().size() + 2 + 25 + 3], 103);
    const std::string big = qrPaymentSlip(slipState(300), "", true);
    // 303 is 0x012F, and the printer wants the low byte first, 2F 01, the reverse of the frame for
    // the POS.
    EXPECT_EQ(big.substr(2 + slipHead().size() + 25, 5), std::string("\x1D(k\x2F\x01", 5));

    // The CHDU device: the printer's own command, no frame; the POS id without a
    // transaction id; no code without data.
    QrSlipState s = slipState(100);
    s.transactionId.clear();
    EXPECT_EQ(qrPaymentSlip(s, "<QR>", false), slipHead() + "<QR>" + slipBody("R1"));
    // The ready-made command is left out as well when there is no QR text, so the slip goes
    // straight from head to body.
    s.qrText.clear();
    EXPECT_EQ(qrPaymentSlip(s, "<QR>", false), slipHead() + slipBody("R1"));
}

TEST(QrSlips, FailedPaymentBlockAndRefundSlip) {
    // The second argument ends up as one character after ESC P, here the 3 on the last line with
    // text.
    EXPECT_EQ(qrErrorSlip(slipState(10), 3),
              "\x1B" "b^t========= Zamietnuta QR platba =========\r\n"
              "Err: -1501 Notifikacny server neodpoveda, alebo nie su dostupne data.\r\n"
              "^DQR platba dokladu^k^Q1^k ^Mx^k ^J0.00^k \x1B" "3NNN 0.00 EUR\r\n"
              "\x1Bk  7.00\r\n"
              "\x1BP3  7.00\r\n\n\n\n\n\n\n\x1Bi\x1B" "e");
    // The character is counted on from '0', so 10 gives ':', the one after '9', and not two
    // digits.
    EXPECT_NE(qrErrorSlip(slipState(10), 10).find("\x1BP: "), std::string::npos);

    // Accented letters go to the printer as single Windows-1250 bytes: 0x8E, 0xC1, 0xE1 and 0xED
    // are Ž, Á, á and í.
    EXPECT_EQ(paymentConfirmationSlip(slipState(10)),
              std::string("\x1Bn^t\x1B!\x08", 7) + "===== \x8EIADOST O VR\xC1TENIE QR PLATBY =====\r\n\n\x1B" "a1" +
                  "D\xE1tum: 01.03.2025 11:15:30\r\n" + "\n\x1B" "a1QR platba - Doklad o nepotvrden\xED\r\n" +
                  "zrealizovanej platby\r\n\n" + "\x1B!8Suma: 7.00 EUR\r\n\n" +
                  std::string("\x1B!\x08\x1B" "a0", 6) + "IBAN: SK3112000000198742637541\r\n" + "ID: tx9\r\n" +
                  kRule + "\r\n" + "\x1B!^0" + "\r\n\n\n\n\n\n\x1Bi\x1B" "e");
    QrSlipState none = slipState(10);
    // Unlike the payment slip, this one does not fall back to the request id: without a
    // transaction id there is nothing to claim, and the text is empty.
    none.transactionId.clear();
    EXPECT_EQ(paymentConfirmationSlip(none), "");
}
