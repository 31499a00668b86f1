#pragma once
// The PD500 graphic customer display's configuration driver. The display is
// configured through its maker's library, which keeps one open port per process;
// this program has no such library on Linux, so the driver talks to an
// IPd500Link and the product link is Pd500UnavailableLink, with which every
// operation behaves as when the display's port cannot be opened. Each operation
// opens the port, issues its steps and closes it; failed steps are told to the
// operator one by one (messageBox) and the rest still run.
#include "qr/QrSettings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qr {

// The library's functions the driver uses; texts first, then numbers, in the order
// of the library's arguments.
enum class Pd500Function {
    SetBaudrate, SetCharset, SetCodepage, SetHeaderType, SetBodyLines, SetBodyDefaultText,
    SetWelMessage1, SetWelMessage2, SetWelMessage2Scroll, SetPlayed, SetStandbyTime, SetPlayInterval,
    SetTextColorHeader, SetTextColorCentral, SetTextColorFooter,
    SetBackGroundColorHeader, SetBackGroundColorCentral, SetBackGroundColorFooter,
    ShowPicture, UploadPicture,
};
// The library's name of a function ("DSP_SetCharset").
const char* pd500FunctionName(Pd500Function f);

class IPd500Link {
public:
    virtual ~IPd500Link() = default;
    virtual bool openComm(const std::string& port, int32_t baud) = 0;
    virtual void closeComm() = 0;
    // The library's outcome code.
    virtual int32_t call(Pd500Function f, const std::vector<std::string>& texts,
                         const std::vector<int32_t>& numbers) = 0;
};

// No library: the port never opens and every call answers 1 ("port not open").
class Pd500UnavailableLink final : public IPd500Link {
public:
    bool openComm(const std::string&, int32_t) override { return false; }
    void closeComm() override {}
    int32_t call(Pd500Function, const std::vector<std::string>&, const std::vector<int32_t>&) override { return 1; }
};

// The text of an outcome code, appended to a step's label (CP1250).
std::string pd500ResultText(int32_t code);

class Pd500Display {
public:
    explicit Pd500Display(std::shared_ptr<IPd500Link> link = std::make_shared<Pd500UnavailableLink>());

    std::string port;       // empty: no display configured
    int32_t baud = 115200;

    bool open();
    bool openAt(const std::string& portName, int32_t rate);
    void close();
    // Tells the operator a failure, and a success when showOk is set.
    void reportResult(const std::string& label, int32_t code, bool showOk);
    // Picture 1..10, 11 the head logo, 12 the start picture; always at 115200.
    // 7 when the port does not open, else the library's code. Tells nothing.
    int32_t uploadPicture(int32_t number, const std::string& path);
    // Opens at the current rate (no test of the port), sends the new rate, closes.
    int32_t setBaudrate(int32_t currentRate, int32_t newRate);
    // True when the display answered 0; picture numbers outside 1..10 give 11.
    bool showPicture(int32_t number, bool report);
    bool setCharsetAndCodepage(int32_t codePage, const std::string& charset);
    bool setColors(const Pd500Settings& s);
    bool setTexts(const Pd500Settings& s);
    bool setPlayback(const Pd500Settings& s);

private:
    void step(const std::string& label, Pd500Function f, std::vector<std::string> texts,
              std::vector<int32_t> numbers);
    std::shared_ptr<IPd500Link> link_;
};

}  // namespace qr
