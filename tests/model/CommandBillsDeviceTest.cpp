// Command bills of the POS through the model's TCP channel, on the device simulator:
// one table over the codes with the bytes the POS gets back, what the CHDU printed
// (reports computed from the sales database), the saved settings and the failure
// the bill ends with. Then the fiscal printer's line, where the printer answers and
// makes its reports itself.
#include "SimModelFixture.h"
#include "SimulatedPrinter.h"
#include "config/FileConfigStorage.h"
#include "db/ReceiptDatabase.h"
#include "devsim/SimControl.h"
#include "foundation/CodePage.h"
#include "intake/TcpBillListener.h"
#include "model/bills/ReceiptCopy.h"
#include "model/answers/ReportCommands.h"
#include "support/Dates.h"

#include <cstring>

using namespace modeltest;
using namespace std::chrono_literals;
using orvik::zk7300::bll::kNoPrintedCopy;
using orvik::zk7300::dal::TcpBillListener;

namespace {

// The settings as config.ini holds them now.
AppConfig savedSettings(const std::filesystem::path& file) {
    // A fresh object with its own storage reads the file, so a setting the model changed in memory
    // but did not write shows up as a failed check.
    AppConfig saved;
    saved.storage = std::make_shared<FileConfigStorage>(file.string());
    saved.load();
    return saved;
}

// Local date as eight digits, the form the date range command takes; 2026-01-05 gives 20260105.
std::string todayText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

class PosSession {
public:
    // The port is asked of the running listener, not fixed. The greeting is taken off the socket
    // here; left there, it would come back in front of the first bill's reply.
    PosSession(OrvikModel& model, HeadlessMainThread& mt, ScriptedUi& ui)
        : model_(model), mt_(mt), ui_(ui),
          pos_(dynamic_cast<TcpBillListener*>(model.billListener())->boundPort()) {
        greeting = pos_.receive(TcpBillListener::greetingText().size());
    }
    // Sends the bill, waits for its end and takes what came back meanwhile (the answer
    // is sent before the bill ends, so it is waiting on the socket by then).
    std::string run(const std::string& bill) {
        model_.setReady(true);
        // Counted before sending, so that an end which comes quickly is not missed.
        const int before = ui_.ends;
        if (!pos_.send(bill)) return "<not sent>";
        // Both conditions are needed: the end must be counted and the model must have left
        // processing before the next bill can go out. The texts in angle brackets match no
        // expected reply, so a bill that was not sent or did not end fails the caller's
        // comparison.
        if (!intaketest::pumpUntil(mt_, [&] { return ui_.ends == before + 1 && !model_.isProcessing(); }, 60s))
            return "<no end>";
        return pos_.receive(1 << 16, 200ms);
    }
    std::string greeting;

private:
    OrvikModel& model_;
    HeadlessMainThread& mt_;
    ScriptedUi& ui_;
    intaketest::PosClient pos_;
};

class CommandBillsDeviceTest : public SimModelTest {
protected:
    // The settings are in place before a test makes its model. The 0x0A in header and footer is
    // written out as four characters and is printed as a line feed, so the report has "HLAVA\n"
    // and "PATA\n". Test mode starts off so that the T1 command has something to change.
    CommandBillsDeviceTest() {
        sim.with([](devsim::SimState& s) { s.chdu.records["UT"] = "HLAVICKA\r\n"; });
        configure([](AppConfig& c) {
            c.outWidth = 40;
            c.header = "HLAVA0x0A";
            c.footer = "PATA0x0A";
            c.vatRates = {20, 10, 0, 10, 0, 0, 0};
            c.vatRatesNew = {20, 10, 10};  // the VAT switch has run
            c.printer.test = false;
        });
    }
    // One sale of the simulator's CHDU in the sales database, made today.
    void seedSale() {
        std::string serial;
        // The sale is filed under the serial number the simulator holds at this moment, so seed it
        // before changing that number.
        sim.with([&](devsim::SimState& s) { serial = s.chdu.serial; });
        SummaryService sales(salesDatabasePath(dir.path()).string(), 40);
        ReceiptRecord r;
        r.uniqueNumber = "26121400007";
        r.number = 7;
        r.type = 'b';
        r.amount = 12.34;
        r.errCode = 1;
        r.uid = "O-TEST-1";
        // The amounts agree with each other: 20 % of 10.28 is 2.06 rounded, and 10.28 + 2.06 =
        // 12.34, the sum the reports are searched for.
        r.vat.bva = 2.06;
        r.vat.tbb = 10.28;
        r.tenders.push_back({1, 12.34f});
        ReceiptItemRow item;
        // Exactly four characters are copied, without a terminating NUL.
        std::memcpy(item.escSeq, "1NNN", 4);
        item.amount = 12.34;
        item.vat = 20;
        item.name = "Chlieb";
        item.quantity = 1;
        r.items.push_back(item);
        sales.insertReceipt(serial.c_str(), true, r, 20, 10, 0, 20, 10, 0, "");
    }
    // Returns a copy taken inside the simulator's access call, so callers can compare it while the
    // simulator goes on.
    std::vector<std::string> printed() {
        std::vector<std::string> out;
        sim.with([&](devsim::SimState& s) { out = s.chdu.printed; });
        return out;
    }
};

}  // namespace

TEST_F(CommandBillsDeviceTest, CommandCodesAnswerThePosAndPrintThroughTheChdu) {
    // The sale goes in before the model exists; the service that writes it is gone again when the
    // call returns.
    seedSale();
    auto model = makeOnSimulator();
    ASSERT_EQ(model->printerType(), 1);
    PosSession pos(*model, mt, ui);
    ASSERT_EQ(pos.greeting, TcpBillListener::greetingText());

    const std::string ack = "\x06", nak = "\x15", none;
    const std::string report = "HLAVICKA\r\nHLAVA\n";  // the CHDU's receipt header, then the configured one
    struct Case {
        const char* name;
        std::string bill;
        std::string reply;  // the bytes the POS receives
        int error;          // the failure the bill ends with (0: none)
        std::string print;  // a text the CHDU prints for this bill (empty: it prints nothing)
        std::function<void(const AppConfig& saved)> saved;
    };
    // Both ends of the date range get this one value, so the range is a single day, and the sale
    // made today must still be found: the ends are included.
    const std::string today = todayText();
    // The rows run in order on one model and one connection, and some need the state left by those
    // before: ESC n fails with -504 only between T1 and T0, and the bad VAT value must leave the
    // 23 set one row earlier. Literals such as "\x1B" "e" are split because a hex escape takes in
    // all hex digits that follow, so "\x1Be" would be read as one number.
    const std::vector<Case> cases = {
        {"ESC x: intermediate report from the database", "\x1Bx\x1B" "e", ack, 0,
         utf8ToCp852("PRIEBEŽNÁ UZÁVIERKA"), nullptr},
        {"ESC m: monthly report", "\x1Bm\x1B" "e", ack, 0, utf8ToCp852("MESAČNÁ UZÁVIERKA"), nullptr},
        {"ESC X S: receipt-number range", "\x1BXS00000000001\r99999999999\r\x1B" "e", ack, 0,
         utf8ToCp852("SÚHRNNÁ UZÁVIERKA"), nullptr},
        {"ESC X D: date range", "\x1BXD" + today + "\r" + today + "\r\x1B" "e", ack, 0,
         utf8ToCp852("SÚHRNNÁ UZÁVIERKA"), nullptr},
        {"ESC X D with a ten-character date", "\x1BXD2026-01-01\r" + today + "\r\x1B" "e", none, -520, "", nullptr},
        {"ESC X S with a short number", "\x1BXS0001\r99999999999\r\x1B" "e", none, -520, "", nullptr},
        {"ESC + T1: TEST mode on, saved", "\x1B+T1\x1B" "e", ack, 0, "",
         [](const AppConfig& s) { EXPECT_TRUE(s.printer.test); }},
        {"ESC n in TEST mode", "\x1Bn text\r\n\x1B" "e", none, -504, "", nullptr},
        {"ESC + T0: TEST mode off, saved", "\x1B+T0\x1B" "e", ack, 0, "",
         [](const AppConfig& s) { EXPECT_FALSE(s.printer.test); }},
        {"ESC n: non-fiscal text printed", "\x1Bn^Cvolny text\r\n\x1B" "e", none, 0, "\rvolny text\r\n", nullptr},
        {"ESC F: print data as sent", "\x1B" "Fdata^C\x03\x1B" "e", none, 0, "\x1B" "Fdata^C\x03\x1B" "e", nullptr},
        {"ESC + d: VAT rates set and saved", "\x1B+d23\r19\r7\r5\r\x1B" "e", ack, 0, "",
         [](const AppConfig& s) {
             // Sent were 23, 19, 7 and 5. The first two replace 20 and 10 in both arrays and the 5
             // lands in the fifth place; the third and fourth places keep 0 and 10, and the last
             // of the new rates keeps 10.
             EXPECT_EQ(s.vatRates, (std::array<uint16_t, 7>{23, 19, 0, 10, 5, 0, 0}));
             EXPECT_EQ(s.vatRatesNew, (std::array<uint16_t, 3>{23, 19, 10}));
         }},
        {"ESC + d with a value that is no number", "\x1B+d2x\r\x1B" "e", nak, 0, "",
         [](const AppConfig& s) { EXPECT_EQ(s.vatRates[0], 23); }},
        {"ESC + of no known form", "\x1B+X\x1B" "e", nak, 0, "", nullptr},
        {"ESC ! r with a bad number", "\x1B!r12345\r\x1B" "e", nak, -520, "", nullptr},
        {"ESC S: offline receipts sent", "\x1BS\x1B" "e", ack, 0, "", nullptr},
        {"ESC d: daily close from the database", "\x1B" "d\x1B" "e", ack, 0, utf8ToCp852("DENNÁ UZÁVIERKA"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prints and errors pile up over the whole table, so each row is judged by what it adds.
        const auto printsBefore = printed().size();
        const auto errorsBefore = ui.errorCodes().size();
        EXPECT_EQ(pos.run(c.bill), c.reply);
        const auto errors = ui.errorCodes();
        if (c.error) {
            // Stops the test here if no error was added, since the code is then read from the end
            // of the list.
            ASSERT_EQ(errors.size(), errorsBefore + 1);
            EXPECT_EQ(errors.back(), c.error);
            // Six characters are "-520" or "-504" with the line end; a code of another length
            // needs another count.
            EXPECT_EQ(testsupport::readFile(dir / "info.txt").substr(0, 6), std::to_string(c.error) + "\r\n")
                << "the failure is in the POS's information file";
        } else {
            EXPECT_EQ(errors.size(), errorsBefore) << ::testing::PrintToString(errors);
        }
        const auto prints = printed();
        if (c.print.empty()) {
            EXPECT_EQ(prints.size(), printsBefore);
        } else {
            // One bill gives exactly one print, reports included; a second document would fail
            // here as well.
            ASSERT_EQ(prints.size(), printsBefore + 1);
            const std::string& p = prints.back();
            EXPECT_NE(p.find(c.print), std::string::npos) << ::testing::PrintToString(p);
            // Among the rows that print, the acknowledged ones are the reports. ESC n and ESC F
            // print too but send nothing back, and their text carries no headers, sale or footer
            // to look for.
            if (c.reply == ack) {
                EXPECT_EQ(p.rfind(report, 0), 0u) << "the headers come first";
                EXPECT_NE(p.find("12.34"), std::string::npos) << "the seeded sale is in the report";
                EXPECT_EQ(p.substr(p.size() - 5), "PATA\n") << "the configured footer ends it";
            }
        }
        // The file is read again after the bill has ended, so the check sees what was saved, not
        // what the model holds.
        if (c.saved) c.saved(savedSettings(dir / "config.ini"));
    }
    EXPECT_TRUE(log.contains(0, "POS command: TEST mode off -> on"));
    EXPECT_TRUE(log.contains(0, "POS command: TEST mode on -> off"));
    // The old and new values in the log are those of the VAT row above, before and after.
    EXPECT_TRUE(log.contains(0, "POS command: VAT rates 20,10,0,10,0,0,0 -> 23,19,0,10,5,0,0, new VAT rates 20,10,10 -> "
                                "23,19,10"));
}

TEST_F(CommandBillsDeviceTest, ACHduWithoutASerialNumberPrintsNoReportAndSaysSo) {
    auto model = makeOnSimulator();
    const auto before = printed().size();
    model->printIntermediateReport();
    ASSERT_EQ(printed().size(), before + 1) << "a report without sales still prints";

    // The serial number is blanked after the model was made and has printed once, so the report
    // must notice it at printing time and not rely on what it found at the start.
    sim.with([](devsim::SimState& s) { s.chdu.serial = std::string(16, '\0'); });
    for (auto report : {&OrvikModel::printIntermediateReport, &OrvikModel::printDailyReport}) {
        try {
            ((*model).*report)();
            ADD_FAILURE() << "a report that did not print";
        } catch (const FmException& e) {
            // The failure comes as an exception, because the report is called directly and no bill
            // is there to carry the error.
            EXPECT_EQ(e.code(), CHDU::ErrorCode::NotPrinted);
        }
    }
    // Still the one print from before the serial number was blanked: neither report left anything
    // behind.
    EXPECT_EQ(printed().size(), before + 1);
}

// A document or copy the CHDU does not print is a failed bill: the cashier is told
// through the bill's error path and the POS's information file carries the code; a
// copy command still answers NAK, and no report answers ACK for nothing.
TEST_F(CommandBillsDeviceTest, ADocumentOrCopyTheChduDoesNotPrintFailsTheBill) {
    auto model = makeOnSimulator();
    PosSession pos(*model, mt, ui);
    const std::string nak = "\x15", none;
    struct Case {
        const char* name;
        std::string bill;
        bool refusePrint;   // the CHDU refuses every print (BT)
        std::string reply;  // the bytes the POS receives
        int error;
    };
    // The reports, texts and data the CHDU refuses share this code; a copy without a stored
    // receipt has its own, so the two causes stay apart.
    const int notPrinted = CHDU::ErrorCode::NotPrinted;
    const std::vector<Case> cases = {
        {"ESC n", "\x1Bn text\r\n\x1B" "e", true, none, notPrinted},
        {"ESC F", "\x1B" "Fdata\x03\x1B" "e", true, none, notPrinted},
        {"ESC x", "\x1Bx\x1B" "e", true, none, notPrinted},
        {"ESC C of a receipt the CHDU does not hold", "\x1B" "C26071400042\x1B" "e", false, nak, kNoPrintedCopy},
        {"ESC c with no receipt to copy", "\x1B" "c\x1B" "e", false, nak, kNoPrintedCopy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusePrint) devsim::nakCommand(sim, "BT", 1000);
        const auto printsBefore = printed().size();
        const auto errorsBefore = ui.errorCodes().size();
        EXPECT_EQ(pos.run(c.bill), c.reply);
        // Refusals the bill did not use up are dropped, so the copy rows below fail for want of a
        // receipt and not because printing is refused.
        sim.with([](devsim::SimState& s) { s.faults.commandNaks.clear(); });
        const auto errors = ui.errorCodes();
        // Exactly one error for each bill: a failure told twice would fail here too.
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        EXPECT_EQ(errors.back(), c.error);
        // Seven characters here, as both codes have five with their sign, followed by the line
        // end.
        EXPECT_EQ(testsupport::readFile(dir / "info.txt").substr(0, 7), std::to_string(c.error) + "\r\n");
        EXPECT_EQ(printed().size(), printsBefore);
    }

    // The sales overview's copy: refused in words, nothing printed.
    try {
        // Called directly, the copy throws to its caller; sent as a bill, the same failure goes
        // through the error path tested above.
        model->printCopy("26071400042");
        ADD_FAILURE() << "a copy of a receipt the CHDU does not hold";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), kNoPrintedCopy);
        // Text shown to the cashier is in code page 1250, while printed text is compared in 852.
        EXPECT_EQ(std::string(e.what()), utf8ToCp1250("Kópiu dokladu sa nepodarilo vytlačiť z CHDU"));
    }
}

TEST_F(CommandBillsDeviceTest, WithTheCashRegistersIdentityTheReportCarriesItsHeader) {
    // The simulator must hold the identity before the model is made and asked to take it over.
    fillChdu();
    auto model = makeOnSimulator();
    model->setupEkasaClient(true);  // the identity the CHDU holds
    const auto before = printed().size();
    model->printIntermediateReport();
    ASSERT_EQ(printed().size(), before + 1);
    const std::string p = printed().back();
    // A search from the end limited to position 0 matches only at the start, so these two lines
    // must open the report.
    EXPECT_EQ(p.rfind(utf8ToCp852("Predajňa pri trhu\r\nPotraviny & syn, s.r.o.\r\n"), 0), 0u)
        << ::testing::PrintToString(p.substr(0, 80));
    EXPECT_EQ(p.find("HLAVICKA"), std::string::npos) << "not the CHDU's receipt header";
}

// ---- the fiscal printer's line -----------------------------------------------------

namespace {

using Zk7300Commands = OnSimulator<devsim::Line::Zk7300>;

}  // namespace

TEST_F(Zk7300Commands, ThePrintersAnswersGoBackFramedForTheQueries) {
    // With 300 bytes the length needs both of its bytes: 300 is 0x012C, sent as 0x01 0x2C after
    // the ACK. An answer under 256 bytes would not show their order.
    const std::string answer(300, 'q');
    sim.with([&](devsim::SimState& s) {
        s.zk.answers["\x1BQ\x1B" "e"] = ackFramed(answer);
        s.zk.answers["\x1BU\x1B" "e"] = std::string(1, '\x15');
    });
    auto model = makeOnSimulator();
    // The printer is created before the session starts; on this line the type is 2, where the CHDU
    // gives 1.
    ASSERT_EQ(model->createPrinter(), 13);
    ASSERT_EQ(model->printerType(), 2);
    model->setReady(true);
    PosSession pos(*model, mt, ui);
    EXPECT_EQ(pos.run("\x1BQ\x1B" "e"), std::string("\x06\x01\x2C", 3) + answer);
    EXPECT_EQ(pos.run("\x1BU\x1B" "e"), "\x15") << "a refused query is NAK alone";
    EXPECT_EQ(pos.run("\x1Bo\x1B" "e"), "") << "the drawer expects no answer";
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    std::vector<std::string> documents;
    // The drawer command has no answer to wait for, so the bill can end before the simulator has
    // noted the document. The result of the wait is not used; the comparison below tells what is
    // missing.
    pumpUntil([&] {
        sim.with([&](devsim::SimState& s) { documents = s.zk.documents; });
        return !documents.empty() && documents.back() == "\x1Bo\x1B" "e";
    });
    // Guards the step back by three from the end. The last three are compared because documents
    // may have arrived before these bills.
    ASSERT_GE(documents.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(documents.end() - 3, documents.end()),
              (std::vector<std::string>{"\x1BQ\x1B" "e", "\x1BU\x1B" "e", "\x1Bo\x1B" "e"}));
}

TEST_F(Zk7300Commands, ReportsAreBillsTheFiscalPrinterMakesItself) {
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    struct Case {
        const char* name;
        std::function<void()> ask;
        std::string bill;
    };
    // The day within the month does not matter: 10 February 2024 must widen to the whole month,
    // 20240201 to 20240229, with the leap day.
    Interval month;
    month.flags = Interval::ByMonth;
    month.from = std::chrono::system_clock::to_time_t(testsupport::localInstant(2024, 2, 10));
    // Each call must come out as a bill of its own text. As the four texts differ, a document left
    // from the row before cannot pass for the new one.
    const std::vector<Case> cases = {
        {"daily", [&] { model->printDailyReport(); }, "\x1B" "d\x1B" "e"},
        {"intermediate", [&] { model->printIntermediateReport(); }, "\x1Bx\x1B" "e"},
        {"monthly", [&] { model->printMonthlyReport(); }, "\x1Bm\x1B" "e"},
        {"February 2024", [&] { model->printReport(month); }, "\x1BXD20240201\r20240229\r\x1B" "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->setReady(true);
        // Taken before the call, as the report runs as a bill and its end is what the test waits
        // for.
        const int before = ui.ends;
        c.ask();
        ASSERT_TRUE(pumpUntil([&] { return ui.ends == before + 1 && !model->isProcessing(); }));
        // The simulator takes the bill in after the model's write has returned.
        auto last = [&] {
            std::string d;
            // With no document yet this gives an empty text, so the wait can begin before the
            // first one arrives.
            sim.with([&](devsim::SimState& s) { d = s.zk.documents.empty() ? "" : s.zk.documents.back(); });
            return d;
        };
        // A timeout is not checked here; the next line then fails and shows the document that did
        // arrive.
        pumpUntil([&] { return last() == c.bill; });
        EXPECT_EQ(last(), c.bill);
    }
}

TEST_F(Zk7300Commands, ACopyOfAStoredReceiptIsThePrintersCopyCommand) {
    auto model = makeOnSimulator();
    ASSERT_EQ(model->createPrinter(), 13);
    // The number goes to the printer between ESC C and a carriage return, closed by ESC e, and the
    // printer makes the copy itself. The wait below is for the simulator to take the command in.
    model->printCopy("26010100001");
    std::string last;
    pumpUntil([&] {
        sim.with([&](devsim::SimState& s) { last = s.zk.documents.empty() ? "" : s.zk.documents.back(); });
        return last == "\x1B" "C26010100001\r\x1B" "e";
    });
    EXPECT_EQ(last, "\x1B" "C26010100001\r\x1B" "e");
}

TEST_F(ModelTest, WithoutAPrinterTestModeIsToldAndACopyRefused) {
    auto model = make();
    // With no printer the call does not throw: the cashier gets a notice and the setting stays
    // off, so the model does not claim a mode that no device is in.
    model->setTestMode(true);
    EXPECT_EQ(ui.lastNotice, utf8ToCp1250("Nemáte vybratý typ komunikácie s tlačiarňou.\r\n"
                                          "            (OFF / ON)   voľba pripojenia neaktívna"));
    EXPECT_FALSE(ConfigLocator::get()->printer.test);
    try {
        model->printCopy("26010100001");
        ADD_FAILURE() << "a copy without a printer";
    } catch (const FmException& e) {
        // Unlike the test mode switch, a copy throws, so the caller cannot take it for printed.
        EXPECT_EQ(e.code(), -1007);
        EXPECT_STREQ(e.what(), "Printer not initialized on paragon copy call");
    }
}
