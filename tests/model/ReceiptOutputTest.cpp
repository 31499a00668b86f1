// The eKasa text block byte for byte for each outcome (registered with and without
// the QR code, offline with the PKP broken into lines, refused, test mode), the
// verification payload, and the print preparation's e-mail decisions on real bills.
#include "ekasa/Bill.h"
#include "foundation/CodePage.h"
#include "model/bills/ReceiptOutput.h"

#include <gtest/gtest.h>

using namespace orvik::zk7300;
using namespace orvik::zk7300::bll;

namespace {

const std::string C = "<C>";  // centre
const std::string L = "<L>";  // left

// Settings shared by the tests. qrCommand puts the payload in brackets instead of making printer
// bytes, so an expected string shows exactly what was to be encoded.
ReceiptOutputSettings settings(bool testMode = false) {
    ReceiptOutputSettings s;
    s.testMode = testMode;
    s.vatPayer = true;
    s.cashRegisterCode = "88812345678900001";
    s.centre = C;
    s.left = L;
    s.qrCommand = [](const std::string& payload) { return "[QR " + payload + "]"; };
    s.amount = 12.5;
    return s;
}

// The closing line of a block that was not refused. It brings its own centre command, so it does
// not depend on the alignment left by the lines above.
const std::string kRule = C + std::string(40, '-') + "\r\n";

}  // namespace

TEST(EkasaTextBlock, IsLaidOutByOutcome) {
    const RegistrationView registered{RegistrationOutcome::Registered, "O-1-TEST"};
    const RegistrationView offline{RegistrationOutcome::Offline, ""};
    const RegistrationView refused{RegistrationOutcome::Refused, "-106"};
    const std::string pkp50(50, 'P');
    std::string pkp344;
    // The letters run in a cycle, so a lost, repeated or misplaced piece changes the comparison,
    // which a run of one letter could hide.
    for (int i = 0; i < 344; ++i) pkp344 += static_cast<char>('A' + i % 26);
    std::string pkp344Lines;
    // Starts run from 0 to 300. The six full pieces get a line break (250 + 50 = 300 fits in 344),
    // while the last 44 characters get none (300 + 50 = 350). A key of exactly 50 does get its
    // break, since 50 <= 50.
    for (int i = 0; i < 344; i += 50) pkp344Lines += pkp344.substr(i, 50) + (i + 50 <= 344 ? "\r\n" : "");
    // Guards the expectation itself: 344 characters plus six breaks of two bytes make 356.
    ASSERT_EQ(pkp344Lines.size(), 344u + 6 * 2);
    struct Case {
        const char* name;
        RegistrationView result;
        std::string pkp, qr;
        bool testMode;
        std::string expected;
        bool range;
    };
    // Offline there is no UID line, but its centre command stays, which is why C stands twice in a
    // row. A refused result drops the QR, OKP and PKP it was given and leaves only the code with
    // "^k". In test mode the ESC M1 and ESC M0 pairs vanish, yet the PKP keeps its line breaks.
    const Case cases[] = {
        {"registered with QR", registered, "PKP", "<QR>", false,
         "<QR>" + C + "UID: O-1-TEST\r\n" + C + "OKP: \x1bM1OKP-1\x1bM0\r\n" + kRule, true},
        {"registered without QR (not ESC b)", registered, "PKP", "", false,
         C + "UID: O-1-TEST\r\n" + C + "OKP: \x1bM1OKP-1\x1bM0\r\n" + kRule, true},
        {"offline, PKP of 344 in lines of 50", offline, pkp344, "<QR>", false,
         "<QR>" + C + C + "OKP: \x1bM1OKP-1\x1bM0\r\nPKP: \x1bM1\r\n" + pkp344Lines + "\x1bM0\r\n" + kRule, true},
        {"offline, PKP of exactly 50", offline, pkp50, "", false,
         C + C + "OKP: \x1bM1OKP-1\x1bM0\r\nPKP: \x1bM1\r\n" + pkp50 + "\r\n\x1bM0\r\n" + kRule, true},
        {"refused", refused, "PKP", "<QR>", false, "-106^k\r\n", false},
        {"test mode: no fonts, extra CR LF, range untouched", registered, "PKP", "", true,
         C + "UID: O-1-TEST\r\n" + C + "OKP: OKP-1\r\n" + kRule + "\r\n", false},
        {"test mode offline", offline, "AB", "", true, C + C + "OKP: OKP-1\r\nPKP: \r\nAB\r\n" + kRule + "\r\n", false},
    };
    for (const auto& c : cases) {
        auto block = buildEkasaTextBlock(c.result, "OKP-1", c.pkp, c.qr, c.testMode, C);
        // The outcome's name is streamed because all rows share these two checks and a failure
        // would not tell which row it came from.
        EXPECT_EQ(block.text, c.expected) << c.name;
        EXPECT_EQ(block.setsPrintRange, c.range) << c.name;
    }
}

TEST(EkasaTextBlock, QrPartOnlyForPdAndUfWithTheCaptionInCp852) {
    auto s = settings();
    // The literal is split after \xe0 because a hex escape takes as many hex digits as follow, and
    // the D of "DU" would be read as one.
    const std::string caption = "\r\nOVERTE DOKLAD POMOCOU QR K\xe0" "DU\r\n";  // Ó is 0xE0 in CP852
    EXPECT_EQ(verificationQrCaption(), caption);
    // "\x1b" and "b" are separate literals for the same reason: b is a hex digit. Both cases of
    // the letter give the QR part, opened by the left command.
    EXPECT_EQ(verificationQrPart("\x1b" "b", "X", s), L + "[QR X]" + caption);
    EXPECT_EQ(verificationQrPart("\x1b" "B", "X", s), L + "[QR X]" + caption);
    // Another code, or an empty one, gives an empty string even though a payload is at hand.
    for (const char* code : {"\x1bV", "\x1bv", "\x1bN", ""}) EXPECT_EQ(verificationQrPart(code, "X", s), "") << code;
}

TEST(EkasaTextBlock, VerificationPayload) {
    const RegistrationView registered{RegistrationOutcome::Registered, "O-7"};
    const RegistrationView offline{RegistrationOutcome::Offline, ""};
    // A registered receipt is verified by its UID alone; the other arguments do not show in the
    // result.
    EXPECT_EQ(verificationQrPayload(registered, "OKP", "CR", "2024-01-31T10:11:12", 42, 1.5), "O-7");
    // Offline the fields are joined by colons. The date loses its century and separators, so
    // 2024-01-31T10:11:12 becomes 240131101112, and the amount gets two decimals.
    EXPECT_EQ(verificationQrPayload(offline, "OKP", "CR", "2024-01-31T10:11:12", 42, 1.5),
              "OKP:CR:240131101112:42:1.50");
    // The digits of the zone offset must not run into the date: +01:00 leaves the same twelve
    // digits. A negative amount keeps its sign.
    EXPECT_EQ(verificationQrPayload(offline, "OKP", "CR", "2024-01-31T10:11:12+01:00", 7, -3),
              "OKP:CR:240131101112:7:-3.00");
    // A short CreateDate gives fewer digits; the payload is built all the same.
    EXPECT_EQ(verificationQrPayload(offline, "OKP", "CR", "2024-01", 1, 0), "OKP:CR:2401:1:0.00");
}

TEST(EkasaTextBlock, RefusedMailFieldEdit) {
    std::string text = "\x1b" "b^tA^tB";
    // Only the first "^t" is turned into "^e^k"; the second stays as it is. Text without the mark
    // comes back unchanged.
    markRefusedMailField(text);
    EXPECT_EQ(text, "\x1b" "b^e^kA^tB");
    std::string none = "\x1b" "b plain";
    markRefusedMailField(none);
    EXPECT_EQ(none, "\x1b" "b plain");
}

namespace {

// Builds a small bill through the real loader. Without an address the mail field is "^t",
// otherwise the address stands between "^e" and "^k".
std::unique_ptr<be::Bill> mailedBill(const std::string& address) {
    std::string mail = address.empty() ? "^t" : "^e" + address + "^k";
    return be::loadBill("\x1b" "b" + mail + "\r\n^DMlieko^k^Q1^k\x1b" "2NNN 1.00\r\n\x1bk 1.00\r\n\x1bP1 1.00\r\n\x1b" "e",
                        true);
}

}  // namespace

TEST(PrepareReceiptOutput, DecidesMailAndPrintByOutcome) {
    struct Case {
        const char* name;
        RegistrationOutcome outcome;
        std::string address;
        bool emailUsable;
        std::string keptAddress;
        int notices;
        bool mailFieldRestored;  // "^t" back in the text
    };
    // The last row sets emailUsable to false on purpose: without an address the answer must not
    // matter, so no notice may appear.
    const Case cases[] = {
        {"registered, e-mail usable: mailed", RegistrationOutcome::Registered, "a@b.sk", true, "a@b.sk", 0, false},
        {"registered, e-mail unusable: told once and printed", RegistrationOutcome::Registered, "a@b.sk", false, "", 1,
         true},
        {"offline: never mailed, no notice", RegistrationOutcome::Offline, "a@b.sk", true, "", 0, true},
        {"registered without address", RegistrationOutcome::Registered, "", false, "", 0, true},
    };
    for (const auto& c : cases) {
        auto bill = mailedBill(c.address);
        ASSERT_TRUE(bill && bill->receiptData) << c.name;
        // Checks the starting point: the loader must have taken the address from the mail field,
        // or an empty address later would prove nothing.
        ASSERT_EQ(bill->receiptData->text(), c.address) << c.name;
        auto s = settings();
        int asked = 0, notices = 0;
        // Both callbacks capture the counters and the row by reference, which holds because they
        // are called while this pass of the loop is still running.
        s.emailUsable = [&] {
            ++asked;
            return c.emailUsable;
        };
        s.notify = [&](const std::string& text) {
            ++notices;
            // The notice arrives in CP1250, so the UTF-8 literal is converted before comparing.
            EXPECT_EQ(text, utf8ToCp1250("Chybná konfigurácia Emailu\r\nDoklad bude vytlačený"));
        };
        prepareReceiptOutput(*bill, {c.outcome, "O-1"}, s);
        EXPECT_EQ(bill->receiptData->text(), c.keptAddress) << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
        // A dropped address also has to leave the bill's text: "^t" is back unless the receipt is
        // to be mailed.
        EXPECT_EQ(bill->text.find("^t") != std::string::npos, c.mailFieldRestored) << c.name << bill->text;
        // The connection is asked about only for a valid receipt that still has an address.
        EXPECT_EQ(asked, c.outcome == RegistrationOutcome::Registered && !c.address.empty() ? 1 : 0) << c.name;
        // A bill without a request prints "err" for OKP; the block covers the print range.
        EXPECT_NE(bill->registrationBlock.find("OKP: \x1bM1" "err\x1bM0"), std::string::npos) << c.name;
        EXPECT_EQ(bill->printFrom, 0) << c.name;
        // The range is counted in bytes from the start of the block, so its end equals the block's
        // size.
        EXPECT_EQ(bill->printTo, static_cast<int32_t>(bill->registrationBlock.size())) << c.name;
        EXPECT_NE(bill->text.find("^P"), std::string::npos) << c.name;
    }
}

TEST(PrepareReceiptOutput, RefusedReceiptMarksTheMailFieldAndPrintsOnlyTheCode) {
    auto bill = mailedBill("");
    auto s = settings();
    s.vatPayer = false;
    // The bill has no address, so its text holds "^t", the mark that a refusal rewrites to "^e^k".
    prepareReceiptOutput(*bill, {RegistrationOutcome::Refused, "-106"}, s);
    EXPECT_NE(bill->text.find("^e^k"), std::string::npos) << bill->text;
    EXPECT_NE(bill->text.find("^N"), std::string::npos) << bill->text;
    EXPECT_EQ(bill->registrationBlock, "-106^k\r\n");
    // A refused block does not set the print range, so the end stays at 0 although the block has
    // text.
    EXPECT_EQ(bill->printTo, 0);
}
