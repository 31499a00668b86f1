// The mail-server test on a copy of the settings, and the firmware update's checks and
// start: a stub script in a temporary CHDU7300_FW writes the arguments it received and
// its working folder.
#include "GuiFakes.h"

#include "config/Configuration.h"
#include "delivery/Email.h"
#include "gui/settings/SettingsTools.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QProcess>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace orvik::zk7300;
using namespace guitest;
using gui::Dialogs;
using gui::FirmwareUpdateResult;
namespace fs = std::filesystem;

namespace {

// Tests the firmware update and the mail-server test as plain functions, without a settings
// window. FirmwareStage builds a folder and callbacks with which an update succeeds; the tests
// then replace a callback or spoil one condition and look at the result, the message boxes and the
// order of the recorded events. Where the script really runs, awaitFile waits for its output, as
// the process is detached and cannot be joined. The working folder is compared before and after,
// because the update may set it for the script but not for this program. The mail part counts
// connection attempts through a small fake client.
std::string currentFolder() { return fs::current_path().string(); }

// What the stub script wrote; empty when it did not run within ten seconds.
std::string awaitFile(const fs::path& p) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(p)) {
            std::string text = testsupport::readFile(p);
            // The shell creates the file before the script has written everything, so its mere
            // presence is not enough. Only the closing END line shows that the text is complete.
            if (text.find("END\n") != std::string::npos) return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the ten seconds, whatever was written without END is still returned, so a failing
    // comparison shows it.
    return fs::exists(p) ? testsupport::readFile(p) : std::string();
}

// A program folder with the stub script and a firmware file whose path holds blanks;
// the printer ready and the port among the machine's.
struct FirmwareStage {
    // The callbacks set here keep the stage's address, so a stage must stay where it was built and
    // not be copied or moved.
    FirmwareStage() {
        fs::create_directories(fwFolder());
        // Writes the number of arguments, each one in brackets, the working folder and END. The
        // brackets show where an argument with blanks begins and ends. The output name is
        // relative, so the file lands in the folder the script was started in.
        testsupport::writeFile(script(),
                               "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd; echo END; } "
                               "> argv.txt\n");
        // Replaces the rights instead of adding to them, so the file creation mask cannot leave
        // write access for others, for which the update would refuse the script.
        fs::permissions(script(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                        fs::perm_options::replace);
        fs::create_directories(fs::path(firmware()).parent_path());
        testsupport::writeFile(firmware(), "FW");
        request.programFolder = dir.path().string();
        request.comPort = "/dev/ttyS0";
        request.baud = 115200;
        request.firmwareFile = firmware();
        // Each callback notes its name, so a test can check the order as well as the fact. The
        // start callback is left as it comes: the first test runs the real script through it.
        ports.prepareChdu = [this] {
            events.push_back("prepare");
            // Read when the update asks, so a test can change the status after the stage is built.
            return status;
        };
        ports.disconnectPrinter = [this] { events.push_back("disconnect"); };
        ports.serialPorts = [] { return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}; };
    }
    fs::path fwFolder() const { return dir / "CHDU7300_FW"; }
    fs::path script() const { return fwFolder() / "CHDU7300_FWUPD.bat"; }
    std::string firmware() const { return (dir / "firmware files" / "CHDU 7300 v2.orfw").string(); }
    // Found here only if the script ran with the firmware folder as its working folder.
    fs::path argv() const { return fwFolder() / "argv.txt"; }

    testsupport::TempDir dir;
    gui::FirmwareUpdateRequest request;
    gui::FirmwareUpdatePorts ports;
    std::vector<std::string> events;
    // With 13 the update goes on without a question; the tests use 14 and 99 for the other ways.
    int status = 13;
};

}  // namespace

TEST(FirmwareUpdate, ReadyPrinterStartsTheScriptWithThreeArgumentsInItsFolder) {
    ScriptedDialogs dialogs;
    FirmwareStage st;
    auto& request = st.request;
    auto& ports = st.ports;
    auto& events = st.events;
    const std::string before = currentFolder();
    EXPECT_EQ(gui::runFirmwareUpdate(request, ports), FirmwareUpdateResult::Started);
    // canonical() resolves links on the way to the temporary folder, to match the folder the
    // script reports. The leading 3 proves that the firmware path with its blanks arrived as one
    // argument.
    EXPECT_EQ(awaitFile(st.argv()), "3\n[/dev/ttyS0]\n[115200]\n[" + st.firmware() + "]\n" +
                                           fs::canonical(st.fwFolder()).string() + "\nEND\n");
    EXPECT_EQ(events, (std::vector<std::string>{"prepare", "disconnect"}));
    ASSERT_EQ(dialogs.boxes.size(), 1u);  // no question, only the closing note
    EXPECT_EQ(dialogs.boxes[0].text, "Po napálení firmware CHDU zatvorte a spustite aplikáciu QK7300WS.");
    EXPECT_EQ(currentFolder(), before);
}

TEST(FirmwareUpdate, TheScriptCheckedIsTheScriptRunAndAnotherAccountsIsRefused) {
    ScriptedDialogs dialogs;
    FirmwareStage st;
    // Swapped between the check and the start: the checked one still runs.
    st.ports.startDetached = [&st](const std::string& program, const std::vector<std::string>& args,
                                   const std::string& folder) {
        testsupport::writeFile(st.fwFolder() / "other.sh", "#!/bin/sh\necho swapped > argv.txt\n");
        // The rename puts another file under the script's name but leaves the checked one alive
        // for whoever has it open. The swapped script writes no END, so if it ran, awaitFile would
        // wait in vain and the expectation below would fail.
        fs::rename(st.fwFolder() / "other.sh", st.script());
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        return QProcess::startDetached(QString::fromStdString(program), list, QString::fromStdString(folder));
    };
    EXPECT_EQ(gui::runFirmwareUpdate(st.request, st.ports), FirmwareUpdateResult::Started);
    EXPECT_NE(awaitFile(st.argv()).find("END\n"), std::string::npos) << testsupport::readFile(st.argv());

    // As root, the script of a second account ("nobody") is refused.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the script to another account";
    FirmwareStage foreign;
    // The content and rights stay as they were and only the owner changes, so the refusal can come
    // from nothing else.
    ASSERT_EQ(::chown(foreign.script().c_str(), 65534, 65534), 0);
    dialogs.boxes.clear();
    EXPECT_EQ(gui::runFirmwareUpdate(foreign.request, foreign.ports), FirmwareUpdateResult::UntrustedScript);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("belongs to another user")));
    EXPECT_FALSE(fs::exists(foreign.argv()));
}

TEST(FirmwareUpdate, AFolderOpenedToOthersAfterTheFirstCheckStopsTheStart) {
    // The script runs the flasher by its name: what changed on its way while the
    // printer was prepared (or the operator's answer waited) is found at the start.
    ScriptedDialogs dialogs;
    FirmwareStage st;
    // The folder is still in order when the update first checks it, and is opened to everyone
    // while the printer is being prepared. Only a second check just before the start can notice
    // that.
    st.ports.prepareChdu = [&st] {
        st.events.push_back("prepare");
        ::chmod(st.dir.path().c_str(), 0777);
        return st.status;
    };
    st.ports.startDetached = [&st](const std::string&, const std::vector<std::string>&, const std::string&) {
        st.events.push_back("start");
        return true;
    };
    EXPECT_EQ(gui::runFirmwareUpdate(st.request, st.ports), FirmwareUpdateResult::UntrustedScript);
    // The start callback answers true, so without the second check the update would have gone
    // through and left "start" in the events.
    EXPECT_EQ(std::count(st.events.begin(), st.events.end(), "start"), 0);
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.boxes.back().text.contains(QStringLiteral("other users may write into the folder")))
        << dialogs.boxes.back().text.toStdString();
}

TEST(FirmwareUpdate, PrinterNotReadyAsksFirst) {
    ScriptedDialogs dialogs;
    FirmwareStage st;
    auto& request = st.request;
    auto& ports = st.ports;
    auto& events = st.events;
    auto& status = st.status;
    struct Case {
        const char* label;
        int status;
        std::deque<Dialogs::Button> answers;
        FirmwareUpdateResult result;
        std::vector<std::string> events;
    };
    // When the answer is No, or the status has no text, the printer is not disconnected. When the
    // update goes on, it is disconnected before the script starts, since the script is given its
    // port.
    const Case cases[] = {
        {"No stops", 14, {Dialogs::Button::No}, FirmwareUpdateResult::Declined, {"prepare"}},
        {"Yes goes on", 14, {Dialogs::Button::Yes}, FirmwareUpdateResult::Started, {"prepare", "disconnect", "start"}},
        {"a status without text stops", 99, {}, FirmwareUpdateResult::NoStatusText, {"prepare"}},
    };
    const std::string before = currentFolder();
    for (const Case& c : cases) {
        dialogs.boxes.clear();
        dialogs.answers = c.answers;
        events.clear();
        // This is a reference to the stage's own status, so the assignment decides what the
        // prepare callback answers next.
        status = c.status;
        ports.startDetached = [&events](const std::string&, const std::vector<std::string>& args, const std::string&) {
            events.push_back("start");
            EXPECT_EQ(args.size(), 6u);  // "-c", the read of the script, $0 and its three arguments
            return true;
        };
        EXPECT_EQ(gui::runFirmwareUpdate(request, ports), c.result) << c.label;
        EXPECT_EQ(events, c.events) << c.label;
        ASSERT_FALSE(dialogs.boxes.empty()) << c.label;
        // Only status 14 brings the question. For 99 a box is required as well, but its text is
        // not compared.
        if (c.status == 14) {
            EXPECT_EQ(dialogs.boxes[0].text, "CHDU7300 nenájdené.\r\nChyba v komunikacii s tlačiarňou.\r\n\n"
                                             "Pokračovať v napalovaní firmware?")
                << c.label;
            EXPECT_EQ(dialogs.boxes[0].buttons, (std::vector<Dialogs::Button>{Dialogs::Button::Yes, Dialogs::Button::No}));
        }
        EXPECT_EQ(currentFolder(), before) << c.label;
    }
}

// Every row starts from a stage that would succeed and takes one thing away, so the result names
// that one cause. The port row uses a path that exists, which shows that the port must be in the
// list and not just be a file.
TEST(FirmwareUpdate, StopsWithABoxAtTheFirstMissingThing) {
    ScriptedDialogs dialogs;
    struct Case {
        const char* label;
        std::function<void(FirmwareStage&)> spoil;
        FirmwareUpdateResult result;
        const char* boxText;
    };
    const Case cases[] = {
        {"no firmware folder", [](FirmwareStage& s) { fs::remove_all(s.fwFolder()); }, FirmwareUpdateResult::NoFolder,
         "Cannot find directory"},
        {"no script", [](FirmwareStage& s) { fs::remove(s.script()); }, FirmwareUpdateResult::NoScript,
         "Program CHDU7300_FWUPD.bat nie je nainštalovaný v adresari CHDU7300_FW"},
        {"script writable by others",
         [](FirmwareStage& s) { fs::permissions(s.script(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::add); },
         FirmwareUpdateResult::UntrustedScript, "sa nespustí"},
        {"script is a link",
         [](FirmwareStage& s) {
             // The link leads to the same script with the same rights, so the link itself is the
             // only reason for the refusal.
             fs::rename(s.script(), s.fwFolder() / "real.sh");
             fs::create_symlink(s.fwFolder() / "real.sh", s.script());
         },
         FirmwareUpdateResult::UntrustedScript, "sa nespustí"},
        {"firmware folder writable by others", [](FirmwareStage& s) { ::chmod(s.fwFolder().c_str(), 0777); },
         FirmwareUpdateResult::UntrustedScript, "other users may write into the folder"},
        {"data folder writable by group", [](FirmwareStage& s) { ::chmod(s.dir.path().c_str(), 0770); },
         FirmwareUpdateResult::UntrustedScript, "other users may write into the folder"},
        {"the flasher writable by others",
         [](FirmwareStage& s) {
             testsupport::writeFile(s.fwFolder() / "CHDU7300_fwupd", "#!/bin/sh\n");
             ::chmod((s.fwFolder() / "CHDU7300_fwupd").c_str(), 0777);
         },
         FirmwareUpdateResult::UntrustedScript, "other users may change"},
        {"no firmware file chosen", [](FirmwareStage& s) { s.request.firmwareFile.clear(); }, FirmwareUpdateResult::NoFirmwareFile,
         "Vyberte súbor s firmware CHDU7300."},
        {"firmware file missing", [](FirmwareStage& s) { fs::remove(s.firmware()); }, FirmwareUpdateResult::NoFirmwareFile, "neexistuje"},
        {"firmware file is a folder",
         [](FirmwareStage& s) {
             // The path still exists but is now a folder, so a check for existence alone would let
             // it through.
             fs::remove(s.firmware());
             fs::create_directory(s.firmware());
         },
         FirmwareUpdateResult::NoFirmwareFile, "neexistuje"},
        {"port not among the machine's", [](FirmwareStage& s) { s.request.comPort = "/etc/passwd"; }, FirmwareUpdateResult::UnknownPort,
         "nie je sériový port"},
    };
    const std::string before = currentFolder();
    for (const Case& c : cases) {
        // A new stage for each row, because the changes delete files or rights that the next row
        // needs.
        FirmwareStage st;
        st.ports.startDetached = [&st](const std::string&, const std::vector<std::string>&, const std::string&) {
            st.events.push_back("start");
            return true;
        };
        c.spoil(st);
        EXPECT_EQ(gui::runFirmwareUpdate(st.request, st.ports), c.result) << c.label;
        // Exactly one box: the update stops at the first problem and does not go on to report
        // others.
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.label;
        EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromUtf8(c.boxText))) << c.label;
        // The prepare and disconnect callbacks would have left entries here, so an empty list
        // shows that these checks all come before the printer is touched.
        EXPECT_TRUE(st.events.empty()) << c.label << ": the printer is left alone, nothing started";
        EXPECT_EQ(currentFolder(), before) << c.label;
        dialogs.boxes.clear();
    }
}

namespace {

class CountingEmail final : public dal::IEmail {
public:
    // The count is kept by reference because the client belongs to the function under test and may
    // be gone when the test reads it. The counter must outlive the client.
    explicit CountingEmail(bool answer, int& calls) : answer_(answer), calls_(calls) {}
    bool send(const dal::EmailMessage&) override { return false; }
    bool isConfigured() override { return true; }
    bool testConnection() override {
        ++calls_;
        return answer_;
    }

private:
    bool answer_;
    int& calls_;
};

}  // namespace

// With the external client the result is OK without asking: the third row's client would answer
// false, but it is called 0 times. Otherwise the client's answer decides, after exactly one
// attempt.
TEST(MailServerTest, SaysHowTheTestWentAndTrustsTheExternalClient) {
    ScriptedDialogs dialogs;
    struct Case {
        bool externClient;
        bool answer;
        const char* text;
        int calls;
    };
    for (const Case& c : {Case{false, true, "Connection to mail server OK.", 1},
                          Case{false, false, "Connection to mail server FAILED.", 1},
                          Case{true, false, "Connection to mail server OK.", 0}}) {
        dialogs.boxes.clear();
        // Declared inside the loop, so every row counts from zero.
        int calls = 0;
        EmailSettings s;
        s.externClient = c.externClient;
        // The factory passed here replaces the real mail client, so no server is needed. The
        // function's return value must agree with the box: true goes with the information icon,
        // false with the warning.
        EXPECT_EQ(gui::testMailServer(s, [&](const EmailSettings&) { return std::make_unique<CountingEmail>(c.answer, calls); }),
                  c.answer || c.externClient);
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, c.text);
        EXPECT_EQ(dialogs.boxes[0].icon, c.answer || c.externClient ? Dialogs::Icon::Information : Dialogs::Icon::Warning);
        EXPECT_EQ(calls, c.calls);
    }
}
