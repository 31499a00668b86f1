/*
 * Checks which library calls Pd500Display makes, in which order and with which arguments, and
 * which message boxes it raises. A recording link stands in for the device library: it logs each
 * call as one line of text and answers with preset codes, so a test runs a few operations and
 * compares the whole log. The fixture and the display share the link, which lets a test script
 * codes and read the log while the display uses it. The last test needs no display and pins the
 * result code texts.
 */
#include "qr/Pd500Display.h"
#include "qr/QrTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace qr {
namespace {

// Records the library calls; answers open and the outcome codes from a script.
class RecordingLink final : public IPd500Link {
public:
    // The call is logged before this is returned, so a refused open would still stand in the log.
    bool opens = true;
    // A function without an entry answers 0, which pd500ResultText reads as OK; a test enters only
    // the functions that are to fail.
    std::map<Pd500Function, int32_t> codes;  // default 0
    std::vector<std::string> calls;

    bool openComm(const std::string& port, int32_t baud) override {
        calls.push_back("OpenComm(" + port + "," + std::to_string(baud) + ")");
        return opens;
    }
    void closeComm() override { calls.push_back("CloseComm()"); }
    // Logs a call as its library name and arguments, texts before numbers: four texts and the
    // number 1250 give DSP_SetBodyDefaultText(L1,L2,L3,L4,1250).
    int32_t call(Pd500Function f, const std::vector<std::string>& texts,
                 const std::vector<int32_t>& numbers) override {
        std::string c = std::string(pd500FunctionName(f)) + "(";
        bool first = true;
        // The flag runs on through both loops, so a comma also parts the last text from the first
        // number.
        for (const auto& t : texts) c += (first ? "" : ",") + t, first = false;
        for (int32_t n : numbers) c += (first ? "" : ",") + std::to_string(n), first = false;
        calls.push_back(c + ")");
        auto it = codes.find(f);
        return it == codes.end() ? 0 : it->second;
    }
};

using Calls = std::vector<std::string>;

class Pd500 : public ::testing::Test {
protected:
    // The six colours differ from each other, as do the three playback values, so two swapped
    // settings would change the log.
    Pd500() {
        display.port = "/dev/ttyUSB0";
        display.baud = 9600;
        s.headStyle = 1;
        s.lines = 2;
        s.line1 = "L1", s.line2 = "L2", s.line3 = "L3", s.line4 = "L4";
        s.codePage = 1250;
        s.head = "H", s.foot = "F";
        s.footScroll = true;
        s.picts = 5;
        s.timeStandby = 30, s.timeInterval = 4;
        s.ctHead = 1, s.ctBody = 2, s.ctFoot = 3, s.cbHead = 16711680, s.cbBody = 16777215, s.cbFoot = 6;
    }
    qrtest::ScopedUi ui;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    // Must stay below link: members are built in the order they are declared, and the display
    // takes the pointer.
    Pd500Display display{link};
    Pd500Settings s;
};

// Each operation opens and closes the port for itself. DSP_SetPlayed goes out with the texts and
// again with the playback settings, and the charset goes before the code page although the
// arguments come the other way round.
TEST_F(Pd500, ConfigurationSequences) {
    EXPECT_TRUE(display.setTexts(s));
    EXPECT_TRUE(display.setColors(s));
    EXPECT_TRUE(display.setPlayback(s));
    EXPECT_TRUE(display.setCharsetAndCodepage(1250, "Czech"));
    EXPECT_EQ(link->calls,
              (Calls{"OpenComm(/dev/ttyUSB0,9600)", "DSP_SetHeaderType(1)", "DSP_SetBodyLines(2)",
                     "DSP_SetBodyDefaultText(L1,L2,L3,L4,1250)", "DSP_SetWelMessage_1(H,1250)",
                     "DSP_SetWelMessage_2(F,1250)", "DSP_SetWelMessage_2_Scroll(1)", "DSP_SetPlayed(5)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,9600)", "DSP_SetTextColor_Header(1)", "DSP_SetTextColor_Central(2)",
                     "DSP_SetTextColor_Footer(3)", "DSP_SetBackGroundColor_Header(16711680)",
                     "DSP_SetBackGroundColor_Central(16777215)", "DSP_SetBackGroundColor_Footer(6)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,9600)", "DSP_SetPlayed(5)", "DSP_SetStandbyTime(30)",
                     "DSP_SetPlayInterval(4)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,9600)", "DSP_SetCharset(Czech)", "DSP_SetCodepage(1250)", "CloseComm()"}));
    EXPECT_TRUE(ui->messages().empty());  // OK results stay silent
}

// Code 3 is the timeout. A failed step neither stops the sequence nor turns the result to false;
// the boxes are the sign of the failure.
TEST_F(Pd500, EveryFailedStepIsToldAndTheRestStillRun) {
    for (auto f : {Pd500Function::SetHeaderType, Pd500Function::SetBodyLines, Pd500Function::SetBodyDefaultText,
                   Pd500Function::SetWelMessage1, Pd500Function::SetWelMessage2,
                   Pd500Function::SetWelMessage2Scroll, Pd500Function::SetPlayed})
        link->codes[f] = 3;
    EXPECT_TRUE(display.setTexts(s));
    // The open, seven settings and the close.
    EXPECT_EQ(link->calls.size(), 9u);
    EXPECT_EQ(link->calls.back(), "CloseComm()");
    // Six boxes: DSP_SetPlayed is not told here.
    auto m = ui->messages();
    ASSERT_EQ(m.size(), 6u);
    // The box names the step in the display's own words, so a failed DSP_SetHeaderType is told as
    // SetHeaderStyle().
    EXPECT_EQ(m[0], "SetHeaderStyle(): SetHeaderStyle() - Timeout");
    EXPECT_EQ(m[5], "SetFooterScroll(): SetFooterScroll() - Timeout");
}

// The picture number picks the name on the device: 11 and 12 have fixed logo names, 13 becomes
// P13.jpg. Uploads open the port at 115200 whatever display.baud says, and setBaudrate opens it at
// its first argument and sends the second.
TEST_F(Pd500, PicturesAndBaudRate) {
    EXPECT_EQ(display.uploadPicture(11, "/p/a.jpg"), 0);
    EXPECT_EQ(display.uploadPicture(12, "/p/b.jpg"), 0);
    EXPECT_EQ(display.uploadPicture(13, "/p/c.jpg"), 0);
    EXPECT_EQ(display.setBaudrate(38400, 115200), 0);
    EXPECT_TRUE(display.showPicture(3, false));
    // Picture 0 still opens and closes the port, but no DSP_ShowPicture goes out between.
    EXPECT_FALSE(display.showPicture(0, true));
    EXPECT_EQ(link->calls,
              (Calls{"OpenComm(/dev/ttyUSB0,115200)", "DSP_UploadPicture(logo_m0.jpg,/p/a.jpg)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,115200)", "DSP_UploadPicture(Picture_logo.jpg,/p/b.jpg)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,115200)", "DSP_UploadPicture(P13.jpg,/p/c.jpg)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,38400)", "DSP_SetBaudrate(115200)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,9600)", "DSP_ShowPicture(3)", "CloseComm()",
                     "OpenComm(/dev/ttyUSB0,9600)", "CloseComm()"}));
    // Neither the uploads nor setBaudrate touch the configured rate, so showPicture still opened
    // at 9600.
    EXPECT_EQ(display.baud, 9600);
    EXPECT_EQ(ui->messages(), (Calls{"Zobrazenia obr\xE1" "zku 0: Zobrazenia obr\xE1" "zku 0 - Vadn\xE9"
                                     " parametre pr\xED" "kazu"}));
}

// An empty port makes the operations fail before the link is reached, and without a box.
// uploadPicture answers 7, the code for a transfer error.
TEST_F(Pd500, WithoutAPortOnlyTheBaudRateReachesTheLibrary) {
    display.port.clear();
    EXPECT_FALSE(display.setTexts(s));
    EXPECT_FALSE(display.setColors(s));
    EXPECT_FALSE(display.setPlayback(s));
    EXPECT_FALSE(display.setCharsetAndCodepage(1250, "Czech"));
    EXPECT_FALSE(display.showPicture(1, false));
    EXPECT_EQ(display.uploadPicture(1, "x"), 7);
    EXPECT_TRUE(link->calls.empty());
    // setBaudrate does not look at the port name, so the log shows an open with nothing before the
    // comma.
    display.setBaudrate(9600, 19200);
    EXPECT_EQ(link->calls, (Calls{"OpenComm(,9600)", "DSP_SetBaudrate(19200)", "CloseComm()"}));
    EXPECT_TRUE(ui->messages().empty());
}

// A display built without a link has a port name set, yet fails as if the open were refused:
// setBaudrate answers 1, the code for a port that is not open, and no box appears.
TEST_F(Pd500, TheUnavailableLinkBehavesAsAPortThatDoesNotOpen) {
    Pd500Display product;
    product.port = "/dev/ttyUSB0";
    EXPECT_FALSE(product.setTexts(s));
    EXPECT_FALSE(product.setCharsetAndCodepage(1250, "Czech"));
    EXPECT_EQ(product.uploadPicture(1, "x"), 7);
    EXPECT_FALSE(product.showPicture(1, false));
    EXPECT_EQ(product.setBaudrate(9600, 19200), 1);
    EXPECT_TRUE(ui->messages().empty());
}

// The texts are CP1250 bytes. A literal is split where the next letter could be read as a hex
// digit, as the b of "bor" after \xFA.
TEST(Pd500ResultText, TheCodeTable) {
    const char* texts[] = {" - OK", " - COM port nie je otvoren\xFD", " - COM port je v BUSY stave", " - Timeout",
                           " - Check Error", " - S\xFA" "bor neexistuje", " - Vadn\xFD" " s\xFA" "bor",
                           " - Chyba prenosu", " - Pr\xE1" "zdny s\xFA" "bor", " - Chyba",
                           " - Vadn\xFD" " form\xE1" "t pr\xED" "kazu", " - Vadn\xE9" " parametre pr\xED" "kazu"};
    for (int32_t code = 0; code < 12; ++code) EXPECT_EQ(pd500ResultText(code), texts[code]) << code;
    // Both ends beyond the table, negative codes included, must give the undefined error text and
    // not index the array.
    for (int32_t code : {12, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(pd500ResultText(code), " - Nedefinovan\xE1" " chyba");
}

}  // namespace
}  // namespace qr
