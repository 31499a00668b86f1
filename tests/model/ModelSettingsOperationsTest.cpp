// The model's operations for the settings and main windows: the printer test, the
// settings reload from the save thread, the VAT setters and the user login with both
// stored password forms.
#include "ModelFixture.h"
#include "config/UserPasswords.h"
#include "db/ReceiptDatabase.h"
#include "foundation/OpenSSLv2.h"

#include <thread>

using namespace modeltest;

namespace {

// Wraps the service factories with counters, so a test can tell whether the model made a new
// printer, e-mail sender, listener or summary service, or kept the one it had.
class ModelSettingsOperationsTest : public ModelTest {
protected:
    // A model on the scripted printer that counts what it makes.
    std::unique_ptr<OrvikModel> makeCounting() {
        configure([&](AppConfig& c) {
            c.printerType = 1;
            c.paths.debugPath = dir.path().string();
            c.paths.infoPath = dir.path().string();
        });
        ModelServices services;
        auto script = printerScript;
        services.createPrinter = [this, script](const PrinterConfig*, Clock& clock) {
            ++printersMade;
            return std::make_unique<ScriptedPrinter>(script, &clock);
        };
        services.createEmail = [this](const EmailSettings&) {
            ++emailsMade;
            // Gives the model a sender object without configuring any mail server.
            return std::make_unique<orvik::zk7300::dal::NullEmail>();
        };
        services.createListener = [this](const ListenerConfig* c, orvik::zk7300::dal::ListenerServices s) {
            ++listenersMade;
            // The listener is the real one and is merely counted, so the reload test replaces a
            // working channel.
            return orvik::zk7300::dal::createBillListener(c, std::move(s));
        };
        services.createSummaryService = [this] {
            ++summariesMade;
            // Also a real service; its database path follows the application directory, which the
            // fixture has set to the temporary folder.
            return std::make_unique<SummaryService>(salesDatabasePath(applicationDirectory()).string(), 40);
        };
        auto model = make(std::move(services));
        model->createPrinter();
        return model;
    }
    // Atomic because the factories may run on another thread, such as the one that calls
    // reloadConfiguration() below.
    std::atomic<int> printersMade{0};
    std::atomic<int> emailsMade{0};
    std::atomic<int> summariesMade{0};
    std::atomic<int> listenersMade{0};
};

}  // namespace

TEST_F(ModelSettingsOperationsTest, PrinterTestWithoutSettingsOrWithTheRunningPrintersOwn) {
    auto model = makeCounting();
    EXPECT_EQ(model->testPrinterConnection(nullptr), 16);
    const int made = printersMade;
    // A copy at another address, so the model has to recognise its running printer by the
    // settings' values, not by the pointer.
    PrinterConfig own = *model->currentPrinter()->getConfig();
    const int prepared = model->prepareChdu();
    EXPECT_EQ(model->testPrinterConnection(&own), prepared);
    EXPECT_EQ(printersMade, made) << "no second printer for the running printer's own settings";

    // The configuration still says printer type 1 here, but createPrinter() is not called on this
    // model, so it has no printer and both calls return 16.
    auto none = make();
    EXPECT_EQ(none->prepareChdu(), 16);
    EXPECT_EQ(none->testPrinterConnection(nullptr), 16);
}

TEST_F(ModelSettingsOperationsTest, ReloadFromTheSaveThreadWaitsForTheBillAndReplacesTheServices) {
    auto model = makeCounting();
    model->setReady(true);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    // Holds the bill inside start() until the test releases it. The 30-second limit lets the
    // worker go on if the test fails before that.
    ui.onStart = [&] {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(30), [&] { return release; });
    };
    // Both literals are split because b and e are hex digits and would otherwise be read into the
    // \x1b escape.
    ASSERT_TRUE(model->onBillText("\x1b" "b text \x1b" "e"));
    // The bill must already be held in the hook before the reload starts, or the reload could
    // finish without anything to wait for.
    ASSERT_TRUE(pumpUntil([&] { return ui.starts == 1; }));

    auto* oldListener = model->billListener();
    // Asked for before the counts are taken, so that a first creation is not mistaken for the
    // reload's.
    model->summaryService();
    const int emails = emailsMade, summaries = summariesMade, listeners = listenersMade;
    std::atomic<bool> reloaded{false};
    // The reload needs its own thread: it blocks until the bill ends, and the bill ends only after
    // this thread sets release.
    std::thread saver([&] {
        model->reloadConfiguration();
        reloaded = true;
    });
    // The reload waits for the bill: nothing is replaced meanwhile.
    intaketest::pumpUntil(mt, [&] { return reloaded.load(); }, std::chrono::milliseconds(300));
    // Shows that the reload was still blocked after 300 ms of pumping; the result of that wait is
    // ignored because running into its limit is the expected case.
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(model->billListener(), oldListener);
    {
        // Set under the same mutex the hook waits with, so the change cannot fall between its
        // check and its sleep and lose the wake-up.
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    // Keeps pumping until the reload is through and joins only then, so work that needs the main
    // thread can still run meanwhile.
    ASSERT_TRUE(pumpUntil([&] { return reloaded.load(); }));
    saver.join();

    EXPECT_EQ(ui.ends, 1);
    EXPECT_NE(model->billListener(), nullptr);
    // Counted, not compared by address: the new channel may take the old one's memory.
    EXPECT_EQ(listenersMade, listeners + 1) << "a new channel";
    EXPECT_EQ(emailsMade, emails + 1) << "a new e-mail sender";
    EXPECT_EQ(summariesMade, summaries + 1) << "a new summary service";
    EXPECT_FALSE(model->isReady()) << "the settings window makes it ready again";
    // A model that is not ready refuses the bill, so no sale slips in between the reload and the
    // settings window's release.
    EXPECT_FALSE(model->onBillText("\x1b" "b x \x1b" "e"));
}

TEST_F(ModelSettingsOperationsTest, ReloadTellsWhetherConfigIniWasWritten) {
    auto model = makeCounting();
    // The settings window puts a refused file into its end box.
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "missing" / "config.ini").string()));
    // The storage points into a folder that does not exist, so the write fails and the reload
    // reports false.
    EXPECT_FALSE(model->reloadConfiguration());
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
    EXPECT_TRUE(model->reloadConfiguration());
    EXPECT_TRUE(std::filesystem::exists(dir / "config.ini"));
}

TEST_F(ModelSettingsOperationsTest, NewVatRatesAreLimitedAndLeftAloneOnTheFiscalPrinter) {
    auto model = makeCounting();
    // The printer shares this script, so the change takes effect on the model already made.
    printerScript->type = 1;
    model->setNewVatRates({90, 20, 10});
    // 90 is cut to the limit of 80, while 20 and 10 pass unchanged; the model and the
    // configuration must agree.
    EXPECT_EQ(model->getNewVatRates(), (std::array<uint16_t, 3>{80, 20, 10}));
    EXPECT_EQ(ConfigLocator::get()->vatRatesNew, (std::array<uint16_t, 3>{80, 20, 10}));

    printerScript->type = 2;
    model->setNewVatRates({5, 6, 7});
    // The setter is ignored for type 2: the configuration keeps 80, 20, 10 from before instead of
    // taking 5, 6, 7.
    EXPECT_EQ(ConfigLocator::get()->vatRatesNew, (std::array<uint16_t, 3>{80, 20, 10}));
    EXPECT_EQ(model->getNewVatRates(), (std::array<uint16_t, 3>{23, 19, 5})) << "the fiscal printer's built-in rates";
}

TEST_F(ModelSettingsOperationsTest, LoginTakesBothPasswordFormsAndUpgradesTheOldOne) {
    // Users 0 and 1 hold the old form, a plain digest, and user 2 the salted one. Clearing
    // builtInPass marks each password as set by the owner; otherwise an account with rights would
    // be refused whatever was typed.
    configure([](AppConfig& c) {
        c.users[0].name = "Admin";
        c.users[0].pass = sha256Base64("stare");
        c.users[0].builtInPass = false;
        c.users[1].name = "Admin";  // a later user of the same name is never tried
        c.users[1].pass = sha256Base64("druhe");
        c.users[1].builtInPass = false;
        c.users[2].name = "Novy";
        c.users[2].pass = userpass::hashPassword("nove");
        c.users[2].builtInPass = false;
    });
    auto model = make();
    // "druhe" is the right password of user 1, but the search stops at the first user named Admin,
    // whose password differs.
    EXPECT_FALSE(model->findUser("Admin", "druhe"));
    EXPECT_FALSE(model->findUser("Nikto", "stare"));
    EXPECT_FALSE(model->findUser("Novy", "stare"));
    EXPECT_EQ(ConfigLocator::get()->users[0].pass, sha256Base64("stare")) << "a failed login changes nothing";

    auto salted = model->findUser("Novy", "nove");
    ASSERT_TRUE(salted);
    EXPECT_EQ(salted->name, "Novy");

    auto old = model->findUser("Admin", "stare");
    ASSERT_TRUE(old);
    const std::string stored = ConfigLocator::get()->users[0].pass;
    EXPECT_TRUE(userpass::isSaltedForm(stored)) << "upgraded at the first successful login";
    // The returned user already carries the upgraded form, not the digest it was checked against.
    EXPECT_EQ(old->pass, stored);
    EXPECT_NE(testsupport::readFile(dir / "config.ini").find(stored), std::string::npos) << "and saved";
    EXPECT_TRUE(model->findUser("Admin", "stare")) << "the upgraded form opens the same account";
    // One letter in another case must fail, in the upgraded form too.
    EXPECT_FALSE(model->findUser("Admin", "Stare"));
}

TEST_F(ModelSettingsOperationsTest, BuiltInPasswordsOpenNoAccountWithRights) {
    // Starts over without the fixture's settings, so the listener and printer values have to be
    // set again below.
    ConfigLocator::reset();
    ConfigLocator::get(std::make_shared<FileConfigStorage>((dir / "config.ini").string()));
    ConfigLocator::load();  // no config.ini: every user has the built-in digest
    configure([](AppConfig& c) {
        c.appDelay = 0;
        c.listenerType = 1;
        c.tcpListener.setPort(0);
        c.printerType = -1;
        c.users[0].name = "Admin";
        // Only the digest is replaced; builtInPass stays true from load(), so the account still
        // counts as having the program's default password.
        c.users[0].pass = sha256Base64("vychodzie");  // as if it were the program's default
        c.users[2].name = "Bez prav";
        c.users[2].pass = sha256Base64("vychodzie");
    });
    ASSERT_TRUE(ConfigLocator::get()->users[0].builtInPass);
    ASSERT_TRUE(ConfigLocator::get()->users[0].users) << "the administrator's default rights";
    auto model = make();
    // The password is correct, so the refusal comes from the flag together with the account's
    // rights.
    EXPECT_FALSE(model->findUser("Admin", "vychodzie"));
    EXPECT_TRUE(log.contains(0, "has no password set in config.ini"));
    EXPECT_TRUE(model->findUser("Bez prav", "vychodzie")) << "an account without rights may keep it";

    configure([](AppConfig& c) { c.users[0].builtInPass = false; });  // config.ini sets it
    // The same password now opens the account: nothing but the flag has changed.
    EXPECT_TRUE(model->findUser("Admin", "vychodzie"));
}
