// The settings the program changes by itself are written as they change, and only
// they: config.ini is read as it is on disk at that moment, so a hand edit made while
// the program runs survives, and the header and footer files are left alone.
#include "ModelFixture.h"
#include "devices/Printer.h"
#include "foundation/MyIni.h"

#include <sys/stat.h>

#include <fstream>

using namespace modeltest;

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsWritesTest : public ModelTest {
protected:
    std::filesystem::path ini() const { return dir / "config.ini"; }
    MyIni onDisk() const {
        MyIni i;
        i.loadText(readAll(ini()));
        return i;
    }
};

}  // namespace

TEST_F(SettingsWritesTest, AChangeOfTheProgramWritesItsKeysAndKeepsHandEdits) {
    struct Case {
        const char* name;
        std::function<void()> change;
        IniKey key;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"store-key pin", [] { orvik::zk7300::dal::IPrinter::chduSettings().setStoreKeyPin("K42"); },
         {"PRINTER", "chduStoreKey"}, "K42"},
        {"customer reported",
         [] {
             ConfigLocator::update([](AppConfig& c) { c.rdm.customerReported = true; });
             ConfigLocator::saveKeys(configkeys::customerReported());
         },
         {"RDM", "customerReported"}, "1"},
        {"VAT switch",
         [] {
             ConfigLocator::update([](AppConfig& c) { c.vatRates[0] = 23; });
             ConfigLocator::saveKeys(configkeys::vatRates());
         },
         {"CONFIG", "DPH1"}, "23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole file as the settings window would have written it, then edits by hand.
        ASSERT_TRUE(ConfigLocator::save());
        std::ofstream(dir / "header", std::ios::binary) << "HAND HEADER";
        {
            std::ofstream out(ini(), std::ios::app | std::ios::binary);
            out << "[HAND]\nkept=yes\n";
        }
        MyIni edited = onDisk();
        edited.setValue("GENERAL", "appDelay", "777");  // a known key changed by hand
        std::ofstream(ini(), std::ios::binary | std::ios::trunc) << edited.toText();

        c.change();

        MyIni now = onDisk();
        EXPECT_EQ(now.getValue(c.key.section, c.key.key, "?"), c.value);
        EXPECT_EQ(now.getValue("HAND", "kept", "?"), "yes");
        EXPECT_EQ(now.getValue("GENERAL", "appDelay", "?"), "777") << "the program's old value is not written back";
        EXPECT_EQ(readAll(dir / "header"), "HAND HEADER");
        struct stat st {};
        ASSERT_EQ(::stat(ini().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    orvik::zk7300::dal::IPrinter::chduSettings().setStoreKeyPin({});
}

TEST_F(SettingsWritesTest, AMissingFileGetsTheKeysAlone) {
    std::filesystem::remove(ini());
    ConfigLocator::update([](AppConfig& c) { c.rdm.customerReported = true; });
    ASSERT_TRUE(ConfigLocator::saveKeys(configkeys::customerReported()));
    MyIni now = onDisk();
    ASSERT_EQ(now.sections().size(), 1u);
    EXPECT_EQ(now.getValue("RDM", "customerReported", "?"), "1");
}
