/*
 * Turns display settings into calls on an IPd500Link, with most operations built as open, a run of
 * calls, then close. The public port and baud fields are read again at each opening, so a change
 * to them takes effect with the next operation. A step that fails is put into words by
 * pd500ResultText and shown to the operator, after which the following steps still run. For the
 * set operations that return bool, true therefore means that the port opened, not that the display
 * accepted every step.
 */
#include "qr/Pd500Display.h"

#include "qr/QrHelpers.h"

#include <array>

namespace qr {

// There is no default branch, so a compiler with enum warnings on can point out an enumerator
// added without its name here.
const char* pd500FunctionName(Pd500Function f) {
    switch (f) {
        case Pd500Function::SetBaudrate: return "DSP_SetBaudrate";
        case Pd500Function::SetCharset: return "DSP_SetCharset";
        case Pd500Function::SetCodepage: return "DSP_SetCodepage";
        case Pd500Function::SetHeaderType: return "DSP_SetHeaderType";
        case Pd500Function::SetBodyLines: return "DSP_SetBodyLines";
        case Pd500Function::SetBodyDefaultText: return "DSP_SetBodyDefaultText";
        case Pd500Function::SetWelMessage1: return "DSP_SetWelMessage_1";
        case Pd500Function::SetWelMessage2: return "DSP_SetWelMessage_2";
        case Pd500Function::SetWelMessage2Scroll: return "DSP_SetWelMessage_2_Scroll";
        case Pd500Function::SetPlayed: return "DSP_SetPlayed";
        case Pd500Function::SetStandbyTime: return "DSP_SetStandbyTime";
        case Pd500Function::SetPlayInterval: return "DSP_SetPlayInterval";
        case Pd500Function::SetTextColorHeader: return "DSP_SetTextColor_Header";
        case Pd500Function::SetTextColorCentral: return "DSP_SetTextColor_Central";
        case Pd500Function::SetTextColorFooter: return "DSP_SetTextColor_Footer";
        case Pd500Function::SetBackGroundColorHeader: return "DSP_SetBackGroundColor_Header";
        case Pd500Function::SetBackGroundColorCentral: return "DSP_SetBackGroundColor_Central";
        case Pd500Function::SetBackGroundColorFooter: return "DSP_SetBackGroundColor_Footer";
        case Pd500Function::ShowPicture: return "DSP_ShowPicture";
        case Pd500Function::UploadPicture: return "DSP_UploadPicture";
    }
    return "?";
}

std::string pd500ResultText(int32_t code) {
    // The index is the outcome code, so the order of the entries must not change; 7 and 11 are
    // also produced by this class itself. Literals are split after a hex escape because the escape
    // swallows every hex digit that follows: \xFA directly before "bor" would take the b as well.
    static const std::array<const char*, 12> texts = {
        " - OK",
        " - COM port nie je otvoren\xFD",
        " - COM port je v BUSY stave",
        " - Timeout",
        " - Check Error",
        " - S\xFA" "bor neexistuje",
        " - Vadn\xFD" " s\xFA" "bor",
        " - Chyba prenosu",
        " - Pr\xE1" "zdny s\xFA" "bor",
        " - Chyba",
        " - Vadn\xFD" " form\xE1" "t pr\xED" "kazu",
        " - Vadn\xE9" " parametre pr\xED" "kazu",
    };
    // As unsigned, -1 becomes 4294967295, so the single comparison below covers both ends of the
    // table.
    const auto index = static_cast<uint32_t>(code);  // negative codes fall out of the table
    return index < texts.size() ? texts[index] : " - Nedefinovan\xE1" " chyba";
}

// A null link is replaced by the unavailable one, which lets the other methods call link_ without
// testing it.
Pd500Display::Pd500Display(std::shared_ptr<IPd500Link> link) : link_(std::move(link)) {
    if (!link_) link_ = std::make_shared<Pd500UnavailableLink>();
}

bool Pd500Display::open() { return openAt(port, baud); }

bool Pd500Display::openAt(const std::string& portName, int32_t rate) {
    if (port.empty()) return false;
    return link_->openComm(portName, rate);
}

void Pd500Display::close() { link_->closeComm(); }

// The label serves as window title and as start of the message: "SetCharset()" with code 3 shows
// "SetCharset() - Timeout".
void Pd500Display::reportResult(const std::string& label, int32_t code, bool showOk) {
    if (code == 0 && !showOk) return;
    messageBox(label, label + pd500ResultText(code), MB_OK | MB_ICONWARNING);
}

// The code goes no further than the message box, so callers cannot learn of a failed step. An
// empty label suppresses the message too.
void Pd500Display::step(const std::string& label, Pd500Function f, std::vector<std::string> texts,
                        std::vector<int32_t> numbers) {
    const int32_t code = link_->call(f, texts, numbers);
    if (!label.empty()) reportResult(label, code, false);
}

// Any number except 11 and 12 goes into the P name unchecked, 3 giving "P3.jpg", so the caller
// must keep to the valid range.
int32_t Pd500Display::uploadPicture(int32_t number, const std::string& path) {
    std::string target;
    if (number == 11) target = "logo_m0.jpg";
    else if (number == 12) target = "Picture_logo.jpg";
    else target = "P" + std::to_string(number) + ".jpg";
    // Passes its own rate, so the baud field has no influence here.
    if (!openAt(port, 115200)) return 7;
    const int32_t code = link_->call(Pd500Function::UploadPicture, {target, path}, {});
    close();
    return code;
}

// A failed opening is not noticed here but shows in the code of the call, which is 1 with
// Pd500UnavailableLink. The baud field keeps its old value, so the caller has to set it before the
// next open().
int32_t Pd500Display::setBaudrate(int32_t currentRate, int32_t newRate) {
    link_->openComm(port, currentRate);
    const int32_t code = link_->call(Pd500Function::SetBaudrate, {}, {newRate});
    link_->closeComm();
    return code;
}

bool Pd500Display::showPicture(int32_t number, bool report) {
    // Stays 11 both when the port does not open and when the number is outside 1..10; in the
    // second case the port is opened and closed without a call.
    int32_t code = 11;
    if (open()) {
        if (number >= 1 && number <= 10) code = link_->call(Pd500Function::ShowPicture, {}, {number});
        close();
    }
    // Success is shown as well, since showOk is true.
    if (report) reportResult("Zobrazenia obr\xE1" "zku " + std::to_string(number), code, true);
    return code == 0;
}

bool Pd500Display::setCharsetAndCodepage(int32_t codePage, const std::string& charset) {
    if (!open()) return false;
    step("SetCharset()", Pd500Function::SetCharset, {charset}, {});
    step("SetCodePage()", Pd500Function::SetCodepage, {}, {codePage});
    close();
    return true;
}

bool Pd500Display::setColors(const Pd500Settings& s) {
    if (!open()) return false;
    step("TextColor_Header()", Pd500Function::SetTextColorHeader, {}, {s.ctHead});
    step("SetTextColor_Central()", Pd500Function::SetTextColorCentral, {}, {s.ctBody});
    step("SetTextColor_Footer()", Pd500Function::SetTextColorFooter, {}, {s.ctFoot});
    step("SetBGColor_Header()", Pd500Function::SetBackGroundColorHeader, {}, {s.cbHead});
    step("SetBGColor_Central()", Pd500Function::SetBackGroundColorCentral, {}, {s.cbBody});
    step("SetBGColor_Footer()", Pd500Function::SetBackGroundColorFooter, {}, {s.cbFoot});
    close();
    return true;
}

// The code page accompanies each call that carries text, so these texts do not rely on
// setCharsetAndCodepage having run first.
bool Pd500Display::setTexts(const Pd500Settings& s) {
    if (!open()) return false;
    step("SetHeaderStyle()", Pd500Function::SetHeaderType, {}, {s.headStyle});
    step("SetBodyLines()", Pd500Function::SetBodyLines, {}, {s.lines});
    // All four body lines travel in one call; their order in the list is their order on the link.
    step("SetBodyDefaultText()", Pd500Function::SetBodyDefaultText, {s.line1, s.line2, s.line3, s.line4},
         {s.codePage});
    step("SetHeader()", Pd500Function::SetWelMessage1, {s.head}, {s.codePage});
    step("SetFooter()", Pd500Function::SetWelMessage2, {s.foot}, {s.codePage});
    step("SetFooterScroll()", Pd500Function::SetWelMessage2Scroll, {}, {s.footScroll ? 1 : 0});
    // The empty label keeps a failure here silent, whereas setPlayback sends the same value with a
    // label and reports it.
    step("", Pd500Function::SetPlayed, {}, {s.picts});
    close();
    return true;
}

bool Pd500Display::setPlayback(const Pd500Settings& s) {
    if (!open()) return false;
    step("SetPlayPictures()", Pd500Function::SetPlayed, {}, {s.picts});
    step("SetStandbyTime()", Pd500Function::SetStandbyTime, {}, {s.timeStandby});
    step("SetPlayInterval()", Pd500Function::SetPlayInterval, {}, {s.timeInterval});
    close();
    return true;
}

}  // namespace qr
