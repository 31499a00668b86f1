// A cashier's day with the windowed program on a real X display, as the demo sets it
// up (Slovak language files, the seller's header, the printer's paper in a file): the
// tray icon, a sale from the POS seen on the main window, the reports from the tray,
// a refused bill's error box and the main window after it (the sale's receipt kept),
// the cash operations (deposit, withdrawal, an invoice payment and its storno), the
// coin counter (Enter down to its print button), the location window, the payment check
// (QR payments off), the settings with the first password, a file chooser and a save,
// the daily close and the stop from the tray. Every window it opens is pictured into
// <build>/artifacts/gui-x11/cashiers-day for a person to look at; at the end each party
// is asked what it holds. Skipped, with the reason, when a tool is missing.
#include "Desktop.h"

#include "support/ReadDatabase.h"

#include <algorithm>
#include <cstring>

using namespace std::chrono_literals;
using namespace e2e;

namespace {

const std::string kMainTitle = "eKASA ZT6300";
// Captions as xdotool matches them: plain letters, any bytes for a Slovak one.
const std::string kCashTitle = "^Hotovostn.* oper.*cie";
const std::string kBoxTitle = "^QK7300WS$";

// The tray menu's rows as the keyboard reaches them from the top (separators and
// hidden rows are passed over), and the rows of its submenus.
enum TopRow { kPavrix = 5, kEkasa = 6, kSummaries = 7, kCashOperations = 8 };
enum SummaryRow { kDaily = 0, kMonthly = 1, kIntermediate = 2 };
enum CashRow { kDeposit = 0, kWithdrawal = 1, kInvoicePayment = 2, kInvoiceStorno = 3, kCoinCounter = 4 };
// Where the settings window (of a fixed size) shows the first page's "Vymazať vstupný
// súbor" switch and the "Ulož nastavenie" button, inside the window.
const char* const kDeleteInputSwitch[2] = {"393", "226"};
const char* const kSaveButton[2] = {"94", "610"};

class CashiersDay : public EndToEnd {
protected:
    void SetUp() override {
        if (!windowedProgramBuilt()) GTEST_SKIP() << "built without ORVIK_GUI";
        if (auto missing = missingTools(); !missing.empty())
            GTEST_SKIP() << "missing " << missing << " (scripts/install-deps.sh installs them)";
        extraPrinterOptions = {"--paper", (dir / "paper.txt").string()};
        EndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // As the demo has it: Slovak texts from the language files in the program's
        // folder, and the seller block every receipt starts with (CP1250).
        std::string config = readText(data / "config.ini");
        config.replace(config.find("[GENERAL]\n"), 10, "[GENERAL]\nlang=Slovak\ndebug=1\n");
        std::ofstream(data / "config.ini", std::ios::binary | std::ios::trunc) << config;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORVIK_SOURCE_DIR) / "lang"))
            if (entry.path().extension() == ".lang")
                std::filesystem::copy_file(entry.path(), data / entry.path().filename());
        std::ofstream(data / "header", std::ios::binary) << "Demo s.r.o.\r\nHlavna 1\r\n81101 Bratislava\r\n";
        ASSERT_TRUE(desktop.start()) << desktop.failure;
        std::filesystem::remove_all(kArtifacts / pictures);
    }

    // The picture of the whole screen (the window manager's captions included).
    void picture(const std::string& name) { EXPECT_TRUE(desktop.screenshot(pictures + "/" + name)) << name; }

    // The program's visible windows whose caption matches the pattern.
    std::vector<std::string> ownWindows(const std::string& title) {
        std::istringstream ids(desktop.run(
            {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(program->pid()), "--name", title}));
        std::vector<std::string> found;
        for (std::string id; std::getline(ids, id);)
            if (!id.empty()) found.push_back(id);
        return found;
    }
    // A visible window of the program whose caption matches, not among `known`, waited for.
    std::string waitNewOwn(const std::string& title, const std::vector<std::string>& known,
                           std::chrono::seconds within = 60s) {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (const std::string& id : ownWindows(title))
                if (std::find(known.begin(), known.end(), id) == known.end()) return id;
            if (std::chrono::steady_clock::now() > end) return {};
            std::this_thread::sleep_for(100ms);
        }
    }
    // A window's place and size on the screen (its frame left out).
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
        bool overlaps(const Area& o) const {
            return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
        }
        std::string text() const {
            return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" +
                   std::to_string(height);
        }
    };
    Area areaOf(const std::string& id) {
        Area a;
        std::istringstream shell(desktop.run({"xdotool", "getwindowgeometry", "--shell", id}));
        for (std::string line; std::getline(shell, line);) {
            const auto value = [&](const char* key) { return std::atoi(line.c_str() + std::strlen(key)); };
            if (line.rfind("X=", 0) == 0) a.x = value("X=");
            if (line.rfind("Y=", 0) == 0) a.y = value("Y=");
            if (line.rfind("WIDTH=", 0) == 0) a.width = value("WIDTH=");
            if (line.rfind("HEIGHT=", 0) == 0) a.height = value("HEIGHT=");
        }
        return a;
    }
    // A click on a box's OK, its one button at the bottom right.
    void clickOk(const std::string& box) {
        const Area a = areaOf(box);
        desktop.run({"xdotool", "mousemove", "--window", box, std::to_string(a.width - 52),
                     std::to_string(a.height - 26), "click", "1"});
    }
    // A visible window of the program whose caption matches the pattern, waited for.
    std::string waitOwn(const std::string& title, std::chrono::seconds within = 20s) {
        return desktop.waitWindow({"--all", "--onlyvisible", "--pid", std::to_string(program->pid()), "--name", title},
                                  within);
    }
    bool waitClosed(const std::string& id, std::chrono::seconds within = 20s) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program->pid())}).find(id) ==
                std::string::npos)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "80"};
        argv.insert(argv.end(), names.begin(), names.end());
        desktop.run(argv);
    }
    void type(const std::string& text) { desktop.run({"xdotool", "type", "--delay", "40", text}); }
    void activate(const std::string& id) {
        desktop.run({"xdotool", "windowactivate", "--sync", id});
        std::this_thread::sleep_for(200ms);
    }
    // Shows the window, lets it paint and pictures the screen.
    std::string openedAndPictured(const std::string& title, const std::string& name,
                                  std::chrono::seconds within = 20s) {
        const std::string id = waitOwn(title, within);
        EXPECT_FALSE(id.empty()) << name << ": no window \"" << title << "\"\n" << programLog();
        if (id.empty()) return id;
        activate(id);
        std::this_thread::sleep_for(300ms);
        picture(name);
        return id;
    }

    // Opens the tray menu with a right click on the icon and walks it by keyboard to
    // the row (and the submenu's row), pictures it and chooses the row. A negative
    // row counts from the bottom.
    void trayMenu(int row, int subRow, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(openTrayMenu(name));
        std::this_thread::sleep_for(300ms);
        std::vector<std::string> walk;
        if (row >= 0)
            walk.assign(static_cast<size_t>(row) + 1, "Down");
        else
            walk.assign(static_cast<size_t>(-row), "Up");
        if (subRow >= 0) {
            walk.push_back("Right");
            walk.insert(walk.end(), static_cast<size_t>(subRow), "Down");
        }
        keys(walk);
        std::this_thread::sleep_for(400ms);
        picture(name);
        keys({"Return"});
    }
    // A right click on the tray icon opens its menu.
    void openTrayMenu(const std::string& name) {
        // A balloon over the icon takes the first click (it closes): the click is
        // repeated until the menu's window shows.
        const auto own = [&] {
            return desktop.run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(program->pid())});
        };
        bool opened = false;
        for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
            const std::string before = own();
            desktop.run({"xdotool", "mousemove", "--window", trayIcon, "8", "8", "click", "3"});
            const auto end = std::chrono::steady_clock::now() + 3s;
            while (!opened && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(100ms);
                std::istringstream now(own());
                for (std::string id; !opened && std::getline(now, id);) opened = before.find(id) == std::string::npos;
            }
        }
        ASSERT_TRUE(opened) << name << ": the tray menu did not open";
    }

    // The simulator's paper so far as text (it is kept in code page 852; the checks
    // look at plain letters only).
    std::string paper() { return readText(dir / "paper.txt"); }
    size_t registrations() { return serviceControl.requests().size(); }
    bool waitRegistrations(size_t n, std::chrono::seconds within = 60s) {
        const auto end = std::chrono::steady_clock::now() + within;
        while (registrations() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
        return registrations() >= n;
    }

    // One cash operation: the amount typed (pictured with what remains to be paid),
    // Enter to the print button (an invoice's number on the way), pictured focused,
    // and Enter on it prints.
    void cashOperation(int row, const std::string& caption, const std::string& amount, const std::string& invoice,
                       const std::string& name) {
        const size_t before = registrations();
        ASSERT_NO_FATAL_FAILURE(trayMenu(kCashOperations, row, name + "-menu"));
        const std::string id = openedAndPictured(kCashTitle + caption, name + "-window");
        ASSERT_FALSE(id.empty());
        type(amount);
        std::this_thread::sleep_for(300ms);
        picture(name + "-typed");
        keys({"Return"});
        if (!invoice.empty()) {
            type(invoice);
            keys({"Return"});
        }
        std::this_thread::sleep_for(300ms);
        picture(name + "-print-focused");
        keys({"Return"});
        EXPECT_TRUE(waitClosed(id)) << name << ": Enter on the focused print button printed and closed the window";
        EXPECT_TRUE(waitRegistrations(before + 1)) << name << " registered\n" << programLog();
    }

    // Starts the program on the display and waits until it has gone to the tray.
    void startToTheTray() {
        program = std::make_unique<Process>(std::vector<std::string>{kBin + "ekasa-gui", "--data", data.string()},
                                            dir / "program.out", desktop.env);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(waitReady(180s)) << programLog();
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!desktop.window({"--onlyvisible", "--name", kMainTitle}).empty() &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(500ms);
        trayIcon = desktop.smallWindowOf(program->pid());
        ASSERT_FALSE(trayIcon.empty()) << "no tray icon";
    }
    // A sale from the POS (which waits for its result), told what it read.
    std::unique_ptr<Process> sendSale(const std::string& name, const char* bill = kCashSale) {
        std::ofstream(dir / (name + ".txt"), std::ios::binary) << bill;
        return std::make_unique<Process>(std::vector<std::string>{kBin + "pos_client", "--port", std::to_string(posPort),
                                                                  "--data", data.string(), "--wait", "60",
                                                                  (dir / (name + ".txt")).string()},
                                         dir / (name + ".out"));
    }
    // The tray icon's colour in the middle as "r,g,b".
    std::string trayColour() {
        const auto file = dir / "tray.png";
        desktop.run({"import", "-window", trayIcon, file.string()});
        std::string rgb = desktop.run({"convert", file.string(), "-gravity", "center", "-crop", "1x1+0+0", "-format",
                                       "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]", "info:"});
        while (!rgb.empty() && (rgb.back() == '\n' || rgb.back() == '\r')) rgb.pop_back();
        return rgb;
    }

    Desktop desktop{dir.path()};
    std::unique_ptr<Process> program;
    std::string trayIcon;
    // The folder of <build>/artifacts/gui-x11 the pictures go to, emptied at the start.
    std::string pictures = "cashiers-day";
};

// A bill the program refuses (its total is not its items' sum): an error box.
const char* const kRefusedBill =
    "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1B" "k 2.00\r\n\x1B" "P1 2.00\r\n\x1B" "e";
const std::string kErrorBoxTitle = "^QK7300WS Error$";
const std::string kSettingsTitle = "^Konfigur.*cia tla.*ov.*ho mana.*ra$";

// The same display with a printer that can be taken away and brought back as the same
// device.
class BoxLeftOpen : public CashiersDay {
protected:
    BoxLeftOpen() {
        printerKeepsItsState = true;
        pictures = "box-left-open";
    }
};

// Boxes left open while the cashier goes on with other windows; each test's pictures in
// a folder of its own.
class OpenBoxes : public CashiersDay {
protected:
    OpenBoxes() {
        pictures = std::string("open-boxes/") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
};

}  // namespace

TEST_F(CashiersDay, FromTheFirstSaleToTheDailyCloseAndTheStopOnARealDisplay) {
    program = std::make_unique<Process>(std::vector<std::string>{kBin + "ekasa-gui", "--data", data.string()},
                                        dir / "program.out", desktop.env);
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitReady(180s)) << programLog();
    // Loaded: the main window goes to the tray.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!desktop.window({"--onlyvisible", "--name", kMainTitle}).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(500ms);
    picture("01-tray-after-loading");
    trayIcon = desktop.smallWindowOf(program->pid());
    ASSERT_FALSE(trayIcon.empty()) << "no tray icon";

    // A sale from the POS, then the main window from the tray shows it.
    std::ofstream(dir / "sale.txt", std::ios::binary) << kCashSale;
    Process pos({kBin + "pos_client", "--port", std::to_string(posPort), "--data", data.string(), "--wait", "60",
                 (dir / "sale.txt").string()},
                dir / "pos.out");
    ASSERT_EQ(pos.waitExit(90s), std::optional<int>(0)) << readText(dir / "pos.out") << programLog();
    EXPECT_NE(readText(dir / "pos.out").find("\"errCode\":1,"), std::string::npos) << readText(dir / "pos.out");
    ASSERT_TRUE(waitRegistrations(1)) << programLog();
    desktop.run(
        {"xdotool", "mousemove", "--window", trayIcon, "8", "8", "click", "--repeat", "2", "--delay", "80", "1"});
    const std::string mainWindow = openedAndPictured(kMainTitle, "02-main-window-after-the-sale");
    ASSERT_FALSE(mainWindow.empty());

    // A bill the program refuses (its total is not its items' sum): the error box, and
    // behind it the main window keeps the sale's receipt and the printer's status.
    std::ofstream(dir / "refused.txt", std::ios::binary)
        << "\x1B" "b^t\r\n^DMlieko^k^Q1^k\x1B" "2NNN 1.20\r\n\x1B" "k 2.00\r\n\x1B" "P1 2.00\r\n\x1B" "e";
    Process refusedPos({kBin + "pos_client", "--port", std::to_string(posPort), "--data", data.string(), "--wait",
                        "60", (dir / "refused.txt").string()},
                       dir / "refused.out");
    const std::string refusal = openedAndPictured("^QK7300WS Error$", "02-refused-bill-error", 60s);
    if (!refusal.empty()) {
        std::this_thread::sleep_for(1s);  // read: the keys of its first second do not answer it
        keys({"Return"});
        EXPECT_TRUE(waitClosed(refusal));
    }
    ASSERT_EQ(refusedPos.waitExit(90s), std::optional<int>(0)) << readText(dir / "refused.out") << programLog();
    EXPECT_NE(readText(dir / "refused.out").find("\"errCode\":-500,"), std::string::npos)
        << readText(dir / "refused.out");
    activate(mainWindow);
    std::this_thread::sleep_for(300ms);
    picture("02-main-window-after-a-refused-bill");
    desktop.run({"xdotool", "windowminimize", "--sync", mainWindow});

    // The reports from the tray: the intermediate (X) report and the monthly one print.
    const size_t afterSale = paper().size();
    ASSERT_NO_FATAL_FAILURE(trayMenu(kSummaries, kIntermediate, "03-menu-x-report"));
    end = std::chrono::steady_clock::now() + 60s;
    while (paper().size() == afterSale && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    EXPECT_GT(paper().size(), afterSale) << "the X report printed\n" << programLog();
    std::this_thread::sleep_for(1s);
    ASSERT_NO_FATAL_FAILURE(trayMenu(kSummaries, kMonthly, "04-menu-monthly-report"));
    std::this_thread::sleep_for(2s);

    // The cash operations, each printed from the keyboard.
    ASSERT_NO_FATAL_FAILURE(cashOperation(kDeposit, "$", "30", "", "05-deposit"));
    ASSERT_NO_FATAL_FAILURE(cashOperation(kWithdrawal, "$", "10", "", "06-withdrawal"));
    ASSERT_NO_FATAL_FAILURE(cashOperation(kInvoicePayment, " - .*hrada fakt.*ry$", "99.90", "FA2026017", "07-invoice"));
    ASSERT_NO_FATAL_FAILURE(cashOperation(kInvoiceStorno, " - Storno fakt.*ry$", "99.90", "FA2026017", "08-storno"));
    // The payment and its storno side by side, as typed before printing.
    const auto folder = kArtifacts / "cashiers-day";
    desktop.run({"convert", (folder / "07-invoice-print-focused.png").string(),
                 (folder / "08-storno-print-focused.png").string(), "+append",
                 (folder / "09-invoice-payment-beside-its-storno.png").string()});

    // The coin counter: counts typed into the first fields.
    ASSERT_NO_FATAL_FAILURE(trayMenu(kCashOperations, kCoinCounter, "10-menu-coin-counter"));
    const std::string coins = openedAndPictured("^Mincovka$", "10-coin-counter");
    if (!coins.empty()) {
        type("3");
        keys({"Tab"});
        type("4");
        keys({"Tab"});
        type("2");
        std::this_thread::sleep_for(300ms);
        picture("10-coin-counter-counted");
        // Enter down the remaining twelve fields to "Tlač": the way and the button marked.
        keys(std::vector<std::string>(6, "Return"));
        std::this_thread::sleep_for(300ms);
        picture("10-coin-counter-enter-on-the-way");
        keys(std::vector<std::string>(7, "Return"));
        std::this_thread::sleep_for(300ms);
        picture("10-coin-counter-print-focused");
        keys({"Escape"});
        EXPECT_TRUE(waitClosed(coins));
    }

    // The location window and the payment check.
    ASSERT_NO_FATAL_FAILURE(trayMenu(kEkasa, 0, "11-menu-location"));
    const std::string location = openedAndPictured("^eKasa poloha$", "11-location");
    if (!location.empty()) {
        keys({"Escape"});
        if (!waitClosed(location, 3s)) keys({"alt+F4"});
        EXPECT_TRUE(waitClosed(location));
    }
    // The demo has no client certificate, so QR payments are off: the payment check
    // says so in a box and asks no payment server.
    ASSERT_NO_FATAL_FAILURE(trayMenu(kPavrix, 0, "12-menu-payment-check"));
    const std::string qrOff = openedAndPictured("^Pavrix$", "12-payment-check-qr-payments-off");
    if (!qrOff.empty()) {
        keys({"Return"});
        EXPECT_TRUE(waitClosed(qrOff));
    }

    // The settings: the administrator's first password, a change and the save.
    ASSERT_NO_FATAL_FAILURE(trayMenu(-1, -1, "13-menu-settings"));
    const std::string settings = openedAndPictured("^Konfigur.*cia tla.*ov.*ho mana.*ra$", "13-settings-login");
    ASSERT_FALSE(settings.empty());
    desktop.run({"xdotool", "key", "ctrl+a"});
    type("Admin");
    keys({"Return"});
    keys({"Return"});
    const std::string firstPassword = openedAndPictured(kBoxTitle, "14-settings-first-password");
    ASSERT_FALSE(firstPassword.empty()) << programLog();
    type("pokladna2026");
    keys({"Tab"});
    type("pokladna2026");
    keys({"Return"});
    EXPECT_TRUE(waitClosed(firstPassword));
    // The password is kept at once, then the pages are filled.
    EXPECT_TRUE(waitText(data / "config.ini", "pass=", 30s)) << "the first password is kept";
    std::this_thread::sleep_for(2s);
    picture("15-settings-unlocked");
    // A change on the first page, "Vymazať vstupný súbor" switched on, and the save,
    // clicked where the window shows them; the box that says it is saved is closed
    // with Enter.
    desktop.run(
        {"xdotool", "mousemove", "--window", settings, kDeleteInputSwitch[0], kDeleteInputSwitch[1], "click", "1"});
    std::this_thread::sleep_for(300ms);
    picture("16-settings-changed");
    desktop.run({"xdotool", "mousemove", "--window", settings, kSaveButton[0], kSaveButton[1], "click", "1"});
    const std::string saved = openedAndPictured(kBoxTitle, "17-settings-saved", 60s);
    if (!saved.empty()) {
        keys({"Return"});
        EXPECT_TRUE(waitClosed(saved));
    }
    const std::string config = readText(data / "config.ini");
    const auto switched = config.find("billDelete=");
    ASSERT_NE(switched, std::string::npos) << config;
    EXPECT_EQ(config.substr(switched, config.find('\n', switched) - switched), "billDelete=1") << config;
    // "Nalistuj" of the info path, two fields before the switch (clicked again for the
    // focus; the close drops that edit): the file chooser in Slovak, cancelled.
    desktop.run(
        {"xdotool", "mousemove", "--window", settings, kDeleteInputSwitch[0], kDeleteInputSwitch[1], "click", "1"});
    std::this_thread::sleep_for(300ms);
    keys({"shift+Tab", "shift+Tab", "space"});
    const std::string chooser = openedAndPictured("^Info cesta$", "18-settings-file-chooser");
    if (!chooser.empty()) {
        // The dialog lists its folder after it maps: pictured again once it has drawn.
        std::this_thread::sleep_for(1500ms);
        picture("18-settings-file-chooser");
        keys({"Escape"});
        EXPECT_TRUE(waitClosed(chooser));
        activate(settings);
    }
    keys({"Escape"});
    EXPECT_TRUE(waitClosed(settings));

    // The daily close: the question with the Slovak buttons, then the report prints.
    ASSERT_NO_FATAL_FAILURE(trayMenu(kSummaries, kDaily, "20-menu-daily-close"));
    const std::string question = openedAndPictured(kBoxTitle, "20-daily-close-question");
    ASSERT_FALSE(question.empty());
    const size_t beforeClose = paper().size();
    keys({"Tab", "space"});
    EXPECT_TRUE(waitClosed(question));
    end = std::chrono::steady_clock::now() + 60s;
    while (paper().size() == beforeClose && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    EXPECT_GT(paper().size(), beforeClose) << "the daily close printed\n" << programLog();
    std::this_thread::sleep_for(1s);

    // The stop from the tray: the question, then the program ends.
    ASSERT_NO_FATAL_FAILURE(trayMenu(-2, -1, "21-menu-stop"));
    const std::string stop = openedAndPictured(kBoxTitle, "21-stop-question");
    ASSERT_FALSE(stop.empty());
    keys({"Tab", "space"});
    EXPECT_EQ(program->waitExit(60s), std::optional<int>(0)) << programLog();

    // What each party holds at the end: the service double registered the sale and the
    // four cash documents (the reports are not registered).
    const auto requests = serviceControl.requests();
    std::string kinds;
    for (const auto& r : requests) kinds += r.kind + ":" + r.verdict + " ";
    EXPECT_EQ(requests.size(), 5u) << kinds;
    for (const auto& r : requests) EXPECT_EQ(r.verdict, "verified") << kinds;
    // The sales database has the sale and the four cash documents.
    const auto receipts = testsupport::readDatabase(data / "Sales" / "sales.db", "SELECT count(*) FROM Receipt");
    ASSERT_TRUE(receipts.error.empty()) << receipts.error;
    ASSERT_EQ(receipts.rows.size(), 1u);
    EXPECT_EQ(testsupport::columnText(receipts.rows[0], 0), "5");
    // The paper: the sale, the reports and every cash document with its total and UID.
    const std::string printed = paper();
    for (const char* text : {"Suma celkom:       6.20 EUR", "PRIEBE", "MESA", "Suma celkom:      30.00 EUR",
                             "Suma celkom:     -10.00 EUR", "FA2026017", "Suma celkom:      99.90 EUR",
                             "Suma celkom:     -99.90 EUR", "UID: O-5-TEST", "DENN"})
        EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
    // The one refusal of the day is the refused bill's.
    std::string log = programLog();
    for (auto at = log.find("ErrNo: -500"); at != std::string::npos; at = log.find("ErrNo: -500"))
        log.erase(at, 11);
    EXPECT_FALSE(errorOnceReady(log)) << programLog();
    EXPECT_NE(programLog().find("QK7300WS stopped"), std::string::npos) << programLog();
}

// The refused sale's real box left open while the printer comes back: the retry takes
// it back and the tray turns green, the next sale from the POS is registered within the
// README's bounds, the tray's menu opens, and the box is still there (pictured with the
// green tray behind it in <build>/artifacts/gui-x11/box-left-open).
TEST_F(BoxLeftOpen, TheRefusalsBoxLeftOpenHoldsNeitherTheNextSaleNorThePrinterNorTheTray) {
    ASSERT_NO_FATAL_FAILURE(startToTheTray());
    const std::string green = "46,158,68";  // the normal state's icon

    killPrinter();
    auto refused = sendSale("refused");
    const std::string box = waitOwn("^QK7300WS Error$", 60s);
    ASSERT_FALSE(box.empty()) << "no refusal box\n" << programLog();
    ASSERT_EQ(refused->waitExit(30s), std::optional<int>(0)) << "the refusal's result waited for its box\n"
                                                             << readText(dir / "refused.out") << programLog();
    EXPECT_NE(readText(dir / "refused.out").find("\"errCode\":-510,"), std::string::npos)
        << readText(dir / "refused.out");
    picture("01-refusal-box-tray-red");

    // The printer back, nothing pressed: the retry takes it within its 30 s and the
    // secure store's opening.
    ASSERT_NO_FATAL_FAILURE(startPrinterAgain("devsim2.out"));
    const auto end = std::chrono::steady_clock::now() + 90s;
    while (trayColour() != green && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(500ms);
    EXPECT_EQ(trayColour(), green) << "the tray is green again\n" << programLog();

    // The next sale: registered and answered within the bill's wait and its own time.
    const auto sent = std::chrono::steady_clock::now();
    auto sale = sendSale("sale");
    ASSERT_EQ(sale->waitExit(60s), std::optional<int>(0)) << readText(dir / "sale.out") << programLog();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 20s);
    EXPECT_NE(readText(dir / "sale.out").find("\"errCode\":1,"), std::string::npos) << readText(dir / "sale.out");
    EXPECT_TRUE(waitRegistrations(1, 10s)) << programLog();

    // The tray's menu opens beside the box, which is still there.
    ASSERT_NO_FATAL_FAILURE(openTrayMenu("02-tray-menu-beside-the-box"));
    std::this_thread::sleep_for(300ms);
    picture("02-tray-menu-beside-the-box");
    keys({"Escape"});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(waitClosed(box, 1s)) << "the refusal's box is still open";
    picture("03-box-left-open-tray-green");

    // The cashier's OK closes it; the program stops cleanly.
    activate(box);
    keys({"Return"});
    EXPECT_TRUE(waitClosed(box));
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(60s), std::optional<int>(0)) << programLog();
    EXPECT_EQ(registrations(), 1u) << "the refused sale was never registered";
}

// Two refusals' boxes left open, then the settings window (application-modal) opened
// from the tray: neither box is blocked behind it or covers it; one is answered by a
// click on its OK, the other by activating it and Return, while the settings stay up
// (pictured in <build>/artifacts/gui-x11/open-boxes/<the test>).
TEST_F(OpenBoxes, BoxesOpenedBeforeAModalWindowAreAnsweredWhileItIsUpAndDoNotCoverIt) {
    ASSERT_NO_FATAL_FAILURE(startToTheTray());
    std::vector<std::string> boxes;
    for (const char* name : {"refused1", "refused2"}) {
        auto refused = sendSale(name, kRefusedBill);
        boxes.push_back(waitNewOwn(kErrorBoxTitle, boxes));
        ASSERT_FALSE(boxes.back().empty()) << name << ": no refusal box\n" << programLog();
        ASSERT_EQ(refused->waitExit(90s), std::optional<int>(0)) << readText(dir / (std::string(name) + ".out"));
        EXPECT_NE(readText(dir / (std::string(name) + ".out")).find("\"errCode\":-500,"), std::string::npos);
    }
    picture("01-two-refusal-boxes");

    ASSERT_NO_FATAL_FAILURE(trayMenu(-1, -1, "02-menu-settings"));
    const std::string settings = waitOwn(kSettingsTitle);
    ASSERT_FALSE(settings.empty()) << programLog();
    std::this_thread::sleep_for(1s);  // shown, and the boxes stepped aside
    picture("03-settings-beside-the-boxes");
    // The window leaves no room beside it on this screen: the boxes keep off its middle
    // (where its controls are) and off each other.
    const Area window = areaOf(settings);
    const Area middle{window.x + window.width / 4, window.y + window.height / 4, window.width / 2, window.height / 2};
    for (const std::string& box : boxes)
        EXPECT_FALSE(areaOf(box).overlaps(middle))
            << "the box " << areaOf(box).text() << " covers the middle of the settings " << window.text();
    EXPECT_NE(areaOf(boxes[0]).text(), areaOf(boxes[1]).text()) << "one box hides the other";

    // The newer box stands over the older one.
    clickOk(boxes[1]);
    EXPECT_TRUE(waitClosed(boxes[1], 10s)) << "a click on OK answered the newer box";
    activate(boxes[0]);
    keys({"Return"});
    EXPECT_TRUE(waitClosed(boxes[0], 10s)) << "Return answered the older box";
    EXPECT_FALSE(waitClosed(settings, 1s)) << "the settings stay up";
    picture("04-boxes-answered-settings-up");

    activate(settings);
    keys({"Escape"});
    EXPECT_TRUE(waitClosed(settings));
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(60s), std::optional<int>(0)) << programLog();
    EXPECT_EQ(registrations(), 0u) << "no refused bill was registered";
}

// The cashier types an amount into the deposit window as a refusal's box opens and takes
// the focus: the rest of the amount and Return, typed within the box's first second,
// neither close nor answer it, and the box shows that they came to it (not to the field);
// after that second Return answers it (pictured in <build>/artifacts/gui-x11/open-boxes/<the test>).
TEST_F(OpenBoxes, KeysTypedAsARefusalsBoxOpensDoNotDismissItUnread) {
    ASSERT_NO_FATAL_FAILURE(startToTheTray());
    ASSERT_NO_FATAL_FAILURE(trayMenu(kCashOperations, kDeposit, "10-menu-deposit"));
    const std::string deposit = waitOwn(kCashTitle + "$");
    ASSERT_FALSE(deposit.empty()) << programLog();
    activate(deposit);
    type("1");
    // The keys must come within the box's first second of being seen here; on a machine
    // too busy for that the refusal is tried again.
    std::string box;
    std::vector<std::string> seen;
    for (int attempt = 0; attempt < 3 && box.empty(); ++attempt) {
        auto refused = sendSale("refused" + std::to_string(attempt), kRefusedBill);
        const std::string opened = waitNewOwn(kErrorBoxTitle, seen);
        ASSERT_FALSE(opened.empty()) << "no refusal box\n" << programLog();
        const auto shown = std::chrono::steady_clock::now();
        type("500");
        keys({"Return"});
        const auto typed = std::chrono::steady_clock::now() - shown;
        ASSERT_EQ(refused->waitExit(90s), std::optional<int>(0)) << programLog();
        seen.push_back(opened);
        if (typed < 700ms) {
            box = opened;
        } else {
            std::this_thread::sleep_for(1s);
            activate(opened);
            keys({"Return"});
            EXPECT_TRUE(waitClosed(opened));
            activate(deposit);
        }
    }
    ASSERT_FALSE(box.empty()) << "the keys never came within a box's first second";
    std::this_thread::sleep_for(300ms);
    picture("11-keys-typed-into-the-box");
    EXPECT_FALSE(waitClosed(box, 1s)) << "Return typed as the box opened closed it unread";

    // Read: Return answers it; the deposit window is still there, nothing printed.
    activate(box);
    keys({"Return"});
    EXPECT_TRUE(waitClosed(box)) << "Return after its first second answers it";
    std::this_thread::sleep_for(300ms);
    picture("12-deposit-after-the-box");
    EXPECT_FALSE(waitClosed(deposit, 1s)) << "the deposit window stays";
    EXPECT_EQ(registrations(), 0u) << "no deposit was printed by the keys meant for it";
    activate(deposit);
    keys({"Escape"});
    EXPECT_TRUE(waitClosed(deposit));
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitExit(60s), std::optional<int>(0)) << programLog();
}
