// The import of the eKasa authentication data into the CHDU on the device simulator:
// the four items in order, the refusals (another taxpayer's CHDU, a declined retry),
// a retried item, and the settings and client identity it sets.
#include "SimModelFixture.h"
#include "foundation/CodePage.h"

using namespace modeltest;

namespace {

class ChduImportTest : public SimModelTest {};

// In the order the import writes them. The refusal cases count on it: an item's index is also the
// number of items written before it.
const char* const kItems[] = {"UI", "UC", "UA", "UT"};

}  // namespace

TEST_F(ChduImportTest, WritesTheFourItemsAndSetsPasswordAndIdentity) {
    // A password unlike the imported one, so that the change made by the import can be seen.
    configure([](AppConfig& c) { c.eet.password = "stare heslo"; });
    auto model = makeOnSimulator();
    auto data = auth();
    EXPECT_TRUE(model->importChduData(*data));

    auto written = records();
    for (const char* item : kItems) EXPECT_EQ(written.count(item), 1u) << item;
    EXPECT_EQ(written["UC"], data->certificateData()) << "the Base64 store as it stands in the XML";
    EXPECT_EQ(written["UA"], data->authenticationXml());
    EXPECT_EQ(written["UI"], data->identityXml());
    EXPECT_NE(written["UT"].find(utf8ToCp852("Predajňa pri trhu")), std::string::npos) << "the header in CP852";
    EXPECT_EQ(ui.asks, 0);
    EXPECT_EQ(ConfigLocator::get()->eet.password, ekasatest::kP12Password);

    // What the model reads back comes from the new CHDU contents.
    auto back = model->loadAuthFromChdu();
    // Fatal, because the next check dereferences the result.
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(model->describeCashRegister(*back).crc, ekasatest::kCashRegisterCode);
    EXPECT_NE(model->getSigningIdentity(), nullptr);
}

TEST_F(ChduImportTest, RefusalsStopTheImportWhereTheyHappen) {
    struct Case {
        const char* name;
        // Counted from 0 in kItems, so 2 is UA.
        int refused;              // index of the refused item
        std::string code;         // the CHDU's refusal
        bool answer;              // to the retry question
        int expectedCode;         // 0: completes
        int questions;
    };
    // The first case would answer yes, so its 0 questions show that this refusal ends the import
    // without asking. In the last case the single refusal is used up by the first try, and the
    // retry gets through.
    const std::vector<Case> cases = {
        {"another taxpayer's CHDU: no question", 0, "E\xA1", true, -1119, 0},
        {"declined retry of the certificate", 1, "Ee", false, -1123, 1},
        {"declined retry of the header", 3, "Ee", false, -1123, 1},
        {"a retry answered yes writes the item again", 2, "Ee", true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator outlives each case: records or refusals left by one would spoil the counts
        // of the next.
        sim.with([&](devsim::SimState& s) {
            s.chdu.records.clear();
            s.faults.naks.clear();
        });
        configure([](AppConfig& cfg) { cfg.eet.password = "stare heslo"; });
        auto model = makeOnSimulator();
        ui.asks = 0;
        ui.onAsk = [&](const std::string&) { return c.answer; };
        sim.with([&](devsim::SimState& s) {
            // One entry goes in for each item ahead of the refused one. With refused = 2 the code
            // is the third entry and so meets UA.
            for (int i = 0; i < c.refused; ++i) s.faults.naks.push_back("");
            s.faults.naks.push_back(c.code);
        });
        auto data = auth();
        // Stays 0 when nothing is thrown, which is what the completing case expects.
        int code = 0;
        try {
            model->importChduData(*data);
        } catch (const FmException& e) {
            code = e.code();
            if (c.expectedCode == -1119) {
                EXPECT_STREQ(e.what(), "Ine DIC ake uz bolo napalene predtym v CHDU");
            }
            if (c.expectedCode == -1123) {
                // The exception carries its text in CP1250, so the UTF-8 literal is converted
                // before comparing.
                EXPECT_EQ(std::string(e.what()), utf8ToCp1250("Import prerušený"));
            }
        }
        EXPECT_EQ(code, c.expectedCode);
        EXPECT_EQ(ui.asks, c.questions);
        auto written = records();
        // Nothing is rolled back: items written before the refusal stay. Refusing index 3 leaves
        // UI, UC and UA, and no UT.
        const int kept = c.expectedCode == 0 ? 4 : c.refused;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(written.count(kItems[i]), i < kept ? 1u : 0u) << kItems[i];
        // The password is replaced only once all four items are in; an import that stops midway
        // leaves the old one.
        EXPECT_EQ(ConfigLocator::get()->eet.password, c.expectedCode == 0 ? ekasatest::kP12Password : "stare heslo");
        // The handler refers to this turn's c, so it must not outlive the turn.
        ui.onAsk = nullptr;
    }
}

TEST_F(ChduImportTest, MismatchedDataOrNoPrinterWriteNothing) {
    // An identity for a cash register other than the one authXml belongs to.
    auto other = ekasatest::identityXml({"88812345678900002"});
    configure([](AppConfig& cfg) { cfg.eet.password = "stare heslo"; });
    auto model = makeOnSimulator();
    // Counted from here, so that only the notice of the import itself is measured.
    const int noticesBefore = ui.notices;
    EKasa::Auth mismatched(authXml.c_str(), other.c_str(), ekasatest::kP12Password);
    // Mismatched data gives false and one notice, with no exception; the missing printer below
    // throws instead.
    EXPECT_FALSE(model->importChduData(mismatched)) << "nothing written must not read as an import";
    EXPECT_EQ(ui.notices, noticesBefore + 1) << ui.lastNotice;
    EXPECT_NE(ui.lastNotice.find("ORP sa nezhodu"), std::string::npos) << ui.lastNotice;
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(ConfigLocator::get()->eet.password, "stare heslo");

    configure([](AppConfig& cfg) { cfg.printerType = -1; });
    auto none = make();
    int code = 0;
    try {
        none->importChduData(*auth());
    } catch (const FmException& e) {
        code = e.code();
    }
    EXPECT_EQ(code, -1007) << "an import without a printer is refused, not reported as done";
    EXPECT_EQ(ConfigLocator::get()->eet.password, "stare heslo");
    // Reading without a printer returns null, where the import throws.
    EXPECT_EQ(none->loadAuthFromChdu(), nullptr);
}
