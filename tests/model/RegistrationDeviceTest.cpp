// Registration of a receipt on the device simulator and the eKasa service double:
// one signed request, the XML files, the exchange stored in the CHDU (request and
// answer frames), a resend that keeps its signature; a refused store asks, "No"
// stops with -1015 and keeps the exchange in the outbox, which the next start
// stores in the CHDU.
#include "ServiceSimFixture.h"
#include "devices/support/TestClock.h"
#include "devsim/DevSim.h"
#include "ekasa/Bill.h"
#include "ekasa/EkasaFixtures.h"
#include "ekasa/Identifiers.h"
#include "ekasa/Location.h"
#include "ekasa/ReceiptData.h"
#include "ekasa/RegistrationResult.h"
#include "foundation/CodePage.h"

#include <filesystem>

using namespace modeltest;
using namespace orvik::zk7300;

namespace {

// Builds a receipt with one item whose figures agree: 2 pieces at 1.75 make the price and the
// total of 3.5. The creation date comes from the located clock, so it follows the clock in force
// at the time of the call.
EKasa::ReceiptData makeReceipt(uint32_t number) {
    EKasa::ReceiptDataBuilder b;
    b.setReceiptType(EKasa::PD).setReceiptNumber(number).setCreateDate(EKasa::formatEkasaDate(ClockLocator::get()));
    EKasa::ReceiptItemBuilder goods;
    goods.setName("Rožok").setItemType(EKasa::K).setQuantity(2).setPrice(3.5).setUnitPrice(1.75).setVatRateIndex(0)
        .setItemCode("1NNN");
    b.addItem(goods.build());
    b.setAmount(3.5);
    return EKasa::completeReceipt(b);
}

class RegistrationDeviceTest : public ServiceSimTest {
protected:
    // XML filing is switched on in the constructor, before a test makes its model, because one of
    // the tests counts the filed documents.
    RegistrationDeviceTest() {
        configure([](AppConfig& c) { c.storeXml = true; });
    }
    // Stands for a program start on the test clock. A test that calls it again after dropping the
    // first model sees what a restart does with exchanges left in the outbox.
    std::unique_ptr<OrvikModel> start() {
        ModelServices services;
        services.clock = &clock;
        auto model = make(std::move(services));
        model->loadPrinterInfo();
        return model;
    }
    // The checks and the registration of one receipt, as the receipt path runs them.
    be::Bill registerOne(OrvikModel& model) {
        // The guard covers the checks and the registration and ends on return, so a caller takes
        // its own guard before storing the exchange.
        dal::PrinterGuard guard(model.currentPrinter());
        model.checkChdu(true);
        model.checkCertificate();
        be::Bill bill;
        bill.receiptData = std::make_unique<EKasa::ReceiptData>(makeReceipt(7));
        // Besides the result, this leaves the signed request and the service's answer in the bill,
        // where the store and expectStored look for them.
        EKasa::RegistrationResult result = model.registerReceipt(bill);
        EXPECT_EQ(result.errorCode(), 0) << result.errorText();
        return bill;
    }
    std::vector<std::pair<std::string, std::string>> writes() {
        std::vector<std::pair<std::string, std::string>> out;
        // The list is copied out, so the checks work on a snapshot that later device traffic does
        // not change.
        sim.with([&](devsim::SimState& s) { out = s.chdu.writes; });
        return out;
    }
    // Looks at the last two writes only, so earlier ones do no harm. It expects the request and
    // then the answer under one record name, and it needs a bill with an answer: an offline one
    // has no second frame.
    void expectStored(const be::Bill& bill) {
        auto w = writes();
        // Stops the helper before w.size() - 2 could wrap round on a shorter list. An ASSERT
        // leaves only this helper; the calling test runs on.
        ASSERT_GE(w.size(), 2u);
        EXPECT_EQ(w[w.size() - 2].first.substr(0, 3), "XO:");
        EXPECT_EQ(w[w.size() - 2].second, bill.request->toString());
        EXPECT_EQ(w.back().first, w[w.size() - 2].first);
        EXPECT_EQ(w.back().second, bill.response->toString());
    }

};

}  // namespace

TEST_F(RegistrationDeviceTest, OneSignedRequestFilesAndTheStoredExchange) {
    auto model = start();
    be::Bill bill = registerOne(*model);
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& e : requests[0].errors) ADD_FAILURE() << e;
    EXPECT_EQ(requests[0].body, bill.request->toString());

    int files = 0;
    // The folder is searched with its subfolders, and the comparison adds 1 for a file ending in
    // .xml and 0 for another.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "XML"))
        files += e.path().extension() == ".xml";
    EXPECT_EQ(files, 2) << "request and answer filed";

    {
        dal::PrinterGuard guard(model->currentPrinter());
        model->storeEkasaExchange(bill, false, -1);
    }
    expectStored(bill);
    EXPECT_EQ(ui.asks, 0);

    // Sent again, the bill keeps its signed request.
    const std::string first = bill.request->toString();
    {
        dal::PrinterGuard guard(model->currentPrinter());
        model->registerReceipt(bill);
    }
    requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, first);
    // The same PKP shows that the request was sent again as signed, without a new signature.
    EXPECT_EQ(requests[1].pkp, requests[0].pkp);
}

TEST_F(RegistrationDeviceTest, ALocationRegistersOnlineAndItsExchangeIsStored) {
    auto model = start();
    // The test clock stands in 2025 while the double answers with today's date: the
    // clock check has its own test, the CHDU and certificate checks run as they are.
    model->locationSteps.checkBeforeRegistration = [&] {
        model->checkChdu(true);
        model->checkCertificate();
    };
    model->setReady(true);
    EKasa::Gps here(48.1486, 17.1077);
    // A true result only means that the registration was accepted; the work goes on afterwards.
    // The position is passed by address and stays in scope until the test ends.
    ASSERT_TRUE(model->registerLocation(&here));
    // Keeps the main thread's queue moving until the user interface has seen one end and the model
    // is idle. Checking earlier could find the request sent but the exchange not yet stored.
    ASSERT_TRUE(intaketest::pumpUntil(mt, [&] { return ui.ends == 1 && !model->isProcessing(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(ui.errorCodes().empty()) << ::testing::PrintToString(ui.errorCodes());
    auto requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& e : requests[0].errors) ADD_FAILURE() << e;
    EXPECT_NE(requests[0].body.find("RegisterLocationRequest"), std::string::npos);
    auto w = writes();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2].first.substr(0, 3), "XL:");
    // The comparison is with the body the service received, as this test holds no bill of its own.
    EXPECT_EQ(w[w.size() - 2].second, requests[0].body) << "the request as sent";
    EXPECT_EQ(w.back().first, w[w.size() - 2].first) << "and its answer under the same record";
}

TEST_F(RegistrationDeviceTest, NoToTheStoreQuestionKeepsTheExchangeForTheNextStart) {
    auto model = start();
    be::Bill bill = registerOne(*model);
    const std::size_t before = writes().size();
    // Fifty refusals are more than this store uses up, so it cannot succeed by outlasting them.
    sim.with([](devsim::SimState& s) { s.faults.naks.assign(50, "EW"); });
    ui.onAsk = [](const std::string&) { return false; };
    try {
        // The guard lives inside the try block, so it is released as the exception leaves, well
        // before the model is destroyed below.
        dal::PrinterGuard guard(model->currentPrinter());
        model->storeEkasaExchange(bill, false, -1);
        ADD_FAILURE() << "a refused store passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1015);
        EXPECT_TRUE(e.isDeviceError()) << "the model stays not ready";
    }
    EXPECT_EQ(ui.asks, 1);
    // The registration is already done at this point, so the count shows that the refused store
    // added no frame to the CHDU.
    EXPECT_EQ(writes().size(), before);
    EXPECT_EQ(model->exchangeOutbox().entries().size(), 1u);

    // The CHDU answers again; the next start stores the exchange first.
    sim.with([](devsim::SimState& s) { s.faults.naks.clear(); });
    // The old model is destroyed first. Assigning the result of start() directly would build the
    // new model while the old one still existed.
    model.reset();
    model = start();
    EXPECT_TRUE(model->exchangeOutbox().empty());
    // The outbox entry must have carried both texts unchanged, since the frames are compared with
    // the bill registered before the restart.
    expectStored(bill);
}

TEST_F(RegistrationDeviceTest, AnExchangeTheChduStillRefusesStaysAndStopsTheNextReceipt) {
    auto model = start();
    be::Bill bill = registerOne(*model);
    sim.with([](devsim::SimState& s) { s.faults.naks.assign(50, "EW"); });
    ui.onAsk = [](const std::string&) { return false; };
    // Held to the end of the test, because the store, both flushes and the refusal checks run on
    // the same printer.
    dal::PrinterGuard guard(model->currentPrinter());
    EXPECT_THROW(model->storeEkasaExchange(bill, false, -1), FmException);
    // What runs before a receipt: the kept exchange first, and the receipt refused
    // (-1281, not a device error) while it waits.
    model->storePendingExchanges();
    try {
        model->refuseReceiptsWhileExchangesWait();
        ADD_FAILURE() << "passed with an exchange left";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1281);
    }
    EXPECT_EQ(model->exchangeOutbox().entries().size(), 1u) << "nothing lost";
    sim.with([](devsim::SimState& s) { s.faults.naks.clear(); });
    model->storePendingExchanges();
    EXPECT_NO_THROW(model->refuseReceiptsWhileExchangesWait());
    EXPECT_TRUE(model->exchangeOutbox().empty());
    expectStored(bill);
}

// The device information the POS reads counts the exchanges of registered receipts
// that wait for the CHDU and those set aside after it kept refusing them: either is
// why receipts are refused (-1281), and a set-aside one needs a person.
TEST_F(RegistrationDeviceTest, TheDeviceInformationCountsTheExchangesWaitingAndSetAside) {
    // Has to come before start(), so that the model is made with the path where the test looks for
    // chduInfo.json.
    configure([&](AppConfig& c) { c.paths.infoPath = dir.path().string(); });
    auto model = start();
    be::Bill bill = registerOne(*model);
    // The refusals have to last through the first store and up to ten flushes, hence far more than
    // in the tests above.
    sim.with([](devsim::SimState& s) { s.faults.naks.assign(1000, "EW"); });
    ui.onAsk = [](const std::string&) { return false; };
    // Writes the information anew and reads the file back, so each use sees the state of the
    // outbox at that moment.
    auto deviceJson = [&] {
        model->getPrinterInfo(true, true, std::string());
        return testsupport::readFile(dir / "chduInfo.json");
    };
    {
        // The guard is confined to this block and is no longer held when the device information is
        // read below.
        dal::PrinterGuard guard(model->currentPrinter());
        EXPECT_THROW(model->storeEkasaExchange(bill, false, -1), FmException);
    }
    std::string json = deviceJson();
    EXPECT_NE(json.find("\"outboxWaiting\":1,"), std::string::npos) << json;
    // A count of zero is left out of the JSON altogether instead of being written as 0.
    EXPECT_EQ(json.find("outboxSetAside"), std::string::npos) << json;

    // The folder cannot be listed (a file in its place): what waited is not known to be
    // gone, so the count read last stays.
    const auto folder = model->exchangeOutbox().folder();
    // The entry survives inside the moved folder, while a plain file under the old name makes
    // listing fail. An error must not be taken for an empty outbox.
    std::filesystem::rename(folder, dir / "moved");
    testsupport::writeFile(folder, "not a folder");
    json = deviceJson();
    EXPECT_NE(json.find("\"outboxWaiting\":1,"), std::string::npos) << json;
    // The file has to go first, because the folder is moved back to the same name.
    std::filesystem::remove(folder);
    std::filesystem::rename(dir / "moved", folder);

    // Each refused flush brings the entry closer to being set aside, after which entries() is
    // empty and the loop ends. Ten passes are the limit, so a broken count fails at the next check
    // instead of looping for ever.
    for (int i = 0; i < 10 && !model->exchangeOutbox().entries().empty(); ++i) model->storePendingExchanges();
    ASSERT_EQ(model->exchangeOutbox().setAside().size(), 1u);
    // Setting the exchange aside empties the waiting list but does not open the way for receipts:
    // they are still refused.
    EXPECT_THROW(model->refuseReceiptsWhileExchangesWait(), FmException);
    json = deviceJson();
    EXPECT_EQ(json.find("outboxWaiting"), std::string::npos) << json;
    EXPECT_NE(json.find("\"outboxSetAside\":1,"), std::string::npos) << json;

    // Taken away by a person: nothing is reported any more.
    std::filesystem::remove(model->exchangeOutbox().setAside()[0]);
    json = deviceJson();
    // The short search text covers both fields, outboxWaiting and outboxSetAside.
    EXPECT_EQ(json.find("outbox"), std::string::npos) << json;
}

TEST_F(RegistrationDeviceTest, AnUnknownAnswerFailsAndAnUnreachableServiceStoresTheRequestOffline) {
    auto model = start();
    dal::PrinterGuard guard(model->currentPrinter());
    model->checkChdu(true);
    model->checkCertificate();

    // Applies to the registration of receipt 8 below: the service answers, but with text that
    // cannot be read as a result.
    service->queue(ekasadouble::Mode::NotXml);
    be::Bill unknown;
    unknown.receiptData = std::make_unique<EKasa::ReceiptData>(makeReceipt(8));
    try {
        model->registerReceipt(unknown);
        ADD_FAILURE() << "an answer that is no XML passed";
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -999);
        EXPECT_STREQ(e.what(), "Unknown ekasa response");
    }
    // Two codes are involved: the caller gets -999, while the raw answer goes to the log under
    // -1018.
    EXPECT_TRUE(log.contains(-1018, "Service temporarily unavailable")) << "the raw answer is logged";

    // From here on nothing answers, which is a different case from a bad answer: the receipt
    // counts as valid and goes on offline.
    service->stop();
    be::Bill offline;
    offline.receiptData = std::make_unique<EKasa::ReceiptData>(makeReceipt(9));
    EKasa::RegistrationResult result = model->registerReceipt(offline);
    EXPECT_TRUE(result.isValid());
    EXPECT_FALSE(result.hasEkasaError());
    model->storeEkasaExchange(offline, false, -1);
    auto w = writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back().first.substr(0, 3), "XN:");
    EXPECT_EQ(w.back().second, offline.request->toString()) << "the request only";
    // One write in all also shows that receipt 8, whose answer could not be read, left nothing in
    // the CHDU.
    EXPECT_EQ(w.size(), 1u) << "no answer frame";
}

TEST_F(RegistrationDeviceTest, SystemDateAgainstTheServiceAnswer) {
    // The real time is the base because the check compares the computer's clock with the date in
    // the service's answer.
    const auto realNow = std::chrono::system_clock::now();
    struct Case {
        const char* what;
        std::chrono::seconds offset;
        int code;
    } cases[] = {
        {"computer in time", std::chrono::seconds(0), 0},
        {"computer two days ahead", std::chrono::hours(48), -1229},
        {"computer two days behind", -std::chrono::hours(48), -1229},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the model that holds its address, so the clock is destroyed after it. An
        // offset of 48 hours moves the date in either direction whatever the hour of the run.
        ManualClock manual(std::chrono::time_point_cast<std::chrono::seconds>(realNow) + c.offset);
        ModelServices services;
        services.clock = &manual;
        auto model = make(std::move(services));
        try {
            EXPECT_TRUE(model->checkSystemDate());
            // Reached only when nothing was thrown, so it fails the rows that expect -1229. In the
            // same way, an exception in the first row fails because its code is not 0.
            EXPECT_EQ(c.code, 0);
        } catch (const FmException& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
    service->stop();
    auto model = make();
    EXPECT_FALSE(model->checkSystemDate()) << "a service that does not answer lets the check pass";
}

TEST_F(RegistrationDeviceTest, FixedFormattingCountMismatchIsLoggedAndLeavesTheText) {
    auto model = make();
    be::Bill bill;
    bill.receiptData = std::make_unique<EKasa::ReceiptData>(makeReceipt(7));  // one item
    const std::string esc = "\x1B";
    // Three item lines stand against a receipt with one item. With unequal counts no line can be
    // matched to its item, so the text must stay whole.
    bill.text = "^Qa" + esc + "1NNN\r\n^Qb" + esc + "1NNN\r\n^Qc" + esc + "1NNN\r\n";
    const std::string before = bill.text;
    model->checkFixedFormatting(bill);
    EXPECT_EQ(bill.text, before);
    EXPECT_TRUE(log.contains(-999, "Blocek obsahuje sekvencie ktore nie su vhodne na fixne formatovanie"));

    // Now one item line meets one item and is replaced by a generated line, while the text before
    // and after it is kept.
    bill.text = "HEAD\r\n^Qa" + esc + "1NNN 3,50\r\nTAIL";
    model->checkFixedFormatting(bill);
    EXPECT_EQ(bill.text.substr(0, 6), "HEAD\r\n");
    EXPECT_EQ(bill.text.substr(bill.text.size() - 4), "TAIL");
    // The name is not in the input, where the line reads "a", so finding it proves that it came
    // from the receipt data. The bill's text is in CP1250, hence the conversion.
    EXPECT_NE(bill.text.find(utf8ToCp1250("Rožok")), std::string::npos) << "the generated item line";
}
