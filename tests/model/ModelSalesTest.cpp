// The model's sales recorder: sales the database refused before the program stopped
// are inserted at start-up, before any bill.
#include "ModelFixture.h"
#include "model/registration/SalesRecord.h"

#include <fstream>

using namespace modeltest;
using orvik::zk7300::bll::PendingSale;
using orvik::zk7300::bll::SalesRecorder;

namespace {

// Stands in for the sales database and notes the unique number of each inserted receipt, in call
// order. It holds a reference to the test's vector, which must outlive the model that owns the
// service.
class CountingService final : public ISummaryService {
public:
    explicit CountingService(std::vector<std::string>& inserted) : inserted_(inserted) {}
    void insertReceipt(const char*, bool, const ReceiptRecord& record, int, int, int, int, int, int,
                       const std::string&) override {
        inserted_.push_back(record.uniqueNumber);
    }
    void updateRegistration(const std::string&, const std::string&) override {}
    bool hasOpenReceipts() override { return false; }

private:
    std::vector<std::string>& inserted_;
};

}  // namespace

TEST_F(ModelTest, PendingSalesAreInsertedAtStartUp) {
    configure([](AppConfig& c) { c.accessControl = false; });
    PendingSale a, b;
    a.record.uniqueNumber = "25013100041";
    b.record.uniqueNumber = "25013100042";
    // Two encoded records are written back to back, in binary mode so that no byte is translated.
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the model looks for it.
    std::ofstream(dir / SalesRecorder::kFileName, std::ios::binary)
        << orvik::zk7300::bll::encodePendingSale(a) << orvik::zk7300::bll::encodePendingSale(b);
    std::vector<std::string> inserted;
    ModelServices services;
    services.createSummaryService = [&]() -> std::unique_ptr<ISummaryService> {
        return std::make_unique<CountingService>(inserted);
    };
    auto model = make(std::move(services));
    EXPECT_TRUE(inserted.empty()) << "nothing is inserted before the start-up device read";
    model->loadPrinterInfo();
    // Both sales arrive, once each and in the order of the file.
    EXPECT_EQ(inserted, (std::vector<std::string>{"25013100041", "25013100042"}));
    // With the file gone, the next start cannot insert the same sales a second time.
    EXPECT_FALSE(std::filesystem::exists(dir / SalesRecorder::kFileName));
}
