// The external mail client: a scripted sendEmail.bat in a temporary program folder
// records its arguments and environment and writes the status the case asks for.
#include "delivery/ExternalMailClient.h"

#include "config/Configuration.h"
#include "delivery/SmtpEmail.h"
#include "delivery/SmtpPeer.h"
#include "devices/support/TestClock.h"
#include "foundation/CodePage.h"
#include "foundation/FmException.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

using namespace orvik::zk7300::dal;
namespace fs = std::filesystem;

namespace {

// Sends through a scripted client in a temporary program folder. A case writes the script, sends,
// then reads the files the script left behind: argc, arg1 and so on, and psw.
class ExternalMailClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration is shared by the whole process, so it is reset before and after a
        // case.
        ConfigLocator::reset();
        ConfigLocator::update([](AppConfig& c) { c.email.externClient = true; });
        // The script appends its status to a file in this folder and would fail if the folder were
        // missing.
        fs::create_directory(dir_ / "mail");
    }
    void TearDown() override { ConfigLocator::reset(); }

    // The client records what it was given, then runs `action` (shell text).
    void writeClient(const std::string& action) {
        // Arguments and password are written without a line end, so they can be compared byte for
        // byte, while argc comes from echo and ends in one. The action runs last, so the records
        // are complete by the time a status appears.
        std::string script = "#!/bin/sh\n"
                             "d=$(dirname \"$0\")\n"
                             "echo $# > \"$d/argc\"\n"
                             "i=0; for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$d/arg$i\"; done\n"
                             "printf '%s' \"$SMTP_PSW\" > \"$d/psw\"\n" +
                             action + "\n";
        testsupport::writeFile(dir_ / "sendEmail.bat", script);
        // Gives the owner the right to execute and others no right to write; the sender refuses a
        // client that others may change.
        fs::permissions(dir_ / "sendEmail.bat", fs::perms::owner_all);
    }

    EmailSettings settings() const {
        EmailSettings s;
        s.host = "smtp.shop.test";
        s.port = 465;
        s.SSL = true;
        s.user = "pokladna@shop.test";
        // Accents, quotes, a blank and a command substitution: a shell that expanded this text
        // would create the file pwned.
        s.pass = "tajné \"heslo\" $(touch pwned)";
        return s;
    }

    // Without a clock the waits take real time. A given clock is held by pointer and must outlive
    // the sender.
    SmtpEmail sender(Clock* clock = nullptr) const {
        SmtpEmail::Options o;
        o.programFolder = dir_.path();
        o.clock = clock;
        return SmtpEmail(settings(), o);
    }

    static EmailMessage message() {
        EmailMessage m;
        m.to = "zakaznik@example.test";
        m.subject = "Fiskálny doklad číslo: 2412140001";
        m.documentNumber = "2412140001";
        m.body = "text";
        m.attachments = {"/data/mail/blocek_2412140001.pdf", "/data/second.pdf", "/data/third.pdf"};
        return m;
    }

    std::string arg(int n) const { return testsupport::readFile(dir_ / ("arg" + std::to_string(n))); }

    testsupport::TempDir dir_;
};

// Runs f and returns the text of the error it raises, turned from code page 1250 into UTF-8 so
// that it compares with the literals here. When nothing is raised the marker text makes the
// comparison fail. Other exception types pass through.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const FmException& e) {
        EXPECT_EQ(e.code(), -1005);
        return cp1250ToUtf8(e.what());
    }
    return "<nothing raised>";
}

}  // namespace

TEST_F(ExternalMailClientTest, ArgumentsEnvironmentAndStatus) {
    writeClient("echo 0 >> \"$d/mail/email.sts\"");
    EXPECT_TRUE(sender().send(message()));
    // The empty password still counts as an argument. Dropped, it would move the attachment and
    // the document number one place down.
    EXPECT_EQ(testsupport::readFile(dir_ / "argc"), "8\n");
    EXPECT_EQ(arg(1), "smtp.shop.test");
    EXPECT_EQ(arg(2), "587");  // SSL moves 465 to the STARTTLS port
    EXPECT_EQ(arg(3), "eZT7300WIN");
    EXPECT_EQ(arg(4), "zakaznik@example.test");
    EXPECT_EQ(arg(5), "pokladna@shop.test");
    EXPECT_EQ(arg(6), "");  // the password is never on the command line ...
    EXPECT_EQ(arg(7), "/data/mail/blocek_2412140001.pdf");  // only the first attachment
    EXPECT_EQ(arg(8), "2412140001");
    // ... but in the environment, byte for byte and never run.
    EXPECT_EQ(testsupport::readFile(dir_ / "psw"), settings().pass);
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    // The status file stays until the next send.
    EXPECT_EQ(testsupport::readFile(dir_ / "mail" / "email.sts"), "0\n");
}

TEST_F(ExternalMailClientTest, StatusDecidesTheOutcome) {
    // The text passes through the shell's printf %b, which turns the two characters \n into a line
    // end. An empty text still creates the file, so the result is -200 and not the error for a
    // missing status file.
    struct Case {
        const char* written;  // printf format of the status file's text
        const char* failure;  // "" : sent
    };
    const Case cases[] = {
        {"0", ""},
        {"0\\r\\n", ""},
        {"  0\\n", ""},
        {"-101\\n", "Chyba pri odosielaní emailu: sendEmail.bat errCode: -101"},
        {"", "Chyba pri odosielaní emailu: sendEmail.bat errCode: -200"},
        {" \\n", "Chyba pri odosielaní emailu: sendEmail.bat errCode: -200"},
        // Text that is no number is no success.
        {"error\\n", "Chyba pri odosielaní emailu: sendEmail.bat errCode: -200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // Appends, so the cases also depend on the sender removing the previous status: "-101"
        // after an earlier "0" would still read as 0, a success.
        writeClient(std::string("printf '%b' '") + c.written + "' >> \"$d/mail/email.sts\"");
        if (*c.failure == 0) {
            EXPECT_TRUE(sender().send(message()));
        } else {
            EXPECT_EQ(failure([&] { sender().send(message()); }), c.failure);
        }
    }
}

// Leading white space is skipped and reading stops at the first character after the digits, so "17
// trailing" is 17. No digits or a number too large gives -200, because 0 would mean that the mail
// was sent.
TEST_F(ExternalMailClientTest, ReadMailStatus) {
    const std::pair<std::string, int> cases[] = {
        {"0", 0},     {"0\r\n", 0}, {" \t\n17 trailing", 17}, {"-101", -101}, {"+5", 5},
        {"", -200},   {"  ", -200}, {"abc", -200},            {"-", -200},    {"99999999999", -200},
    };
    for (const auto& [text, status] : cases) EXPECT_EQ(readMailStatus(text), status) << "'" << text << "'";
}

// Without an attachment send answers false instead of raising, before the old status is deleted or
// the client started.
TEST_F(ExternalMailClientTest, NoAttachmentTouchesNothing) {
    writeClient("echo 0 >> \"$d/mail/email.sts\"");
    testsupport::writeFile(dir_ / "mail" / "email.sts", "old");
    EmailMessage m = message();
    m.attachments.clear();
    EXPECT_FALSE(sender().send(m));
    EXPECT_FALSE(fs::exists(dir_ / "argc"));
    EXPECT_EQ(testsupport::readFile(dir_ / "mail" / "email.sts"), "old");
}

TEST_F(ExternalMailClientTest, StaleStatusIsNeverTakenForTheNewResult) {
    writeClient("true");  // a client that writes no status
    // Left over from an earlier success. Unless it is deleted first, the silent client would seem
    // to have sent the mail.
    testsupport::writeFile(dir_ / "mail" / "email.sts", "0\n");
    chdutest::StepClock clock;
    // The step clock adds up the requested pauses, here 200 + 10000 = 10200 ms.
    EXPECT_EQ(failure([&] { sender(&clock).send(message()); }),
              "Chyba pri odosielaní emailu: email.sts nevytvoreny");
    // one 200 ms pause after the deletion, then 20 waits of 500 ms
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(200 + 20 * 500));
}

TEST_F(ExternalMailClientTest, StatusThatCannotBeRemovedIsReported) {
    writeClient("echo 0 >> \"$d/mail/email.sts\"");
    // A folder with something in it stands where the status file belongs, so a plain remove fails.
    fs::create_directories(dir_ / "mail" / "email.sts" / "inside");
    chdutest::StepClock clock;
    EXPECT_EQ(failure([&] { sender(&clock).send(message()); }),
              "Chyba pri odosielaní emailu: email.sts sa nedá zmazať");
    EXPECT_FALSE(fs::exists(dir_ / "argc"));
    // 25 pauses of 200 ms, 5000 ms in total, before the sender gives up without starting the
    // client.
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(25 * 200));
}

TEST_F(ExternalMailClientTest, MissingOrUnrunnableClient) {
    EXPECT_EQ(failure([&] { sender().send(message()); }), "Chyba pri odosielaní emailu :\nsendEmail.bat neexistuje");
    testsupport::writeFile(dir_ / "sendEmail.bat", "#!/bin/sh\n");
    // The file exists but has no execute bit, and is reported in the same words as a missing one.
    fs::permissions(dir_ / "sendEmail.bat", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(failure([&] { sender().send(message()); }), "Chyba pri odosielaní emailu :\nsendEmail.bat neexistuje");
}

TEST_F(ExternalMailClientTest, AClientAnotherUserCouldHavePutThereIsNotStarted) {
    // The client gets the SMTP password: a file or folder another account may write
    // refuses it, and so does one of another account (as root, the second account is
    // "nobody").
    struct Row {
        const char* name;
        // Applied after a good client has been written, so the change made here is the one reason
        // for the refusal.
        std::function<void(const fs::path& folder)> spoil;
        bool needsRoot;
    };
    const Row rows[] = {
        {"client writable by others", [](const fs::path& d) { ::chmod((d / "sendEmail.bat").c_str(), 0777); }, false},
        {"folder writable by group", [](const fs::path& d) { ::chmod(d.c_str(), 0770); }, false},
        {"client a link", [](const fs::path& d) {
             // The target is the same good script in the same folder; being a link is enough to be
             // refused.
             fs::rename(d / "sendEmail.bat", d / "real.sh");
             fs::create_symlink(d / "real.sh", d / "sendEmail.bat");
         }, false},
        {"client of another account", [](const fs::path& d) { (void)::chown((d / "sendEmail.bat").c_str(), 65534, 65534); }, true},
        {"folder of another account", [](const fs::path& d) { (void)::chown(d.c_str(), 65534, 65534); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
        writeClient("echo 0 >> \"$d/mail/email.sts\"");
        // Clears the record so that the check for "not run" speaks of this row alone.
        fs::remove(dir_ / "argc");
        row.spoil(dir_.path());
        const std::string told = failure([&] { sender().send(message()); });
        EXPECT_NE(told.find("sendEmail.bat sa nespustí"), std::string::npos) << told;
        EXPECT_FALSE(fs::exists(dir_ / "argc")) << "not run";
        ::chmod(dir_.path().c_str(), 0700);
        (void)::chown(dir_.path().c_str(), ::geteuid(), ::getegid());
        // Both must go before the next row: writing through the left-over link would change
        // real.sh and keep the link, and a file given away would keep its foreign owner. Removing
        // a link does not touch its target.
        fs::remove(dir_ / "sendEmail.bat");
        fs::remove(dir_ / "real.sh");
    }
}

TEST_F(ExternalMailClientTest, ShellCharactersAreNeverExecuted) {
    writeClient("echo 0 >> \"$d/mail/email.sts\"");
    // In the address they are refused before anything starts ...
    for (const char* to : {"a@b.test;touch pwned", "$(touch pwned)@b.test", "`touch pwned`@b.test",
                           "a@b.test|touch pwned", "-oX@b.test", "a@b.test&& touch pwned"}) {
        EmailMessage m = message();
        m.to = to;
        // rfind with position 0 tests whether the text starts with this prefix; the rest of the
        // message is left open.
        EXPECT_EQ(failure([&] { sender().send(m); }).rfind("Chyba pri odosielaní emailu :\n", 0), 0u) << to;
        EXPECT_FALSE(fs::exists(dir_ / "argc")) << to;
    }
    // ... and elsewhere they reach the client as plain bytes.
    EmailMessage m = message();
    // Three forms of command, each with its own file name, so a file that appears tells which one
    // was run.
    m.documentNumber = "$(touch pwned); touch pwned2 | `touch pwned3`";
    m.attachments = {"/data/a b;touch pwned4.pdf"};
    EXPECT_TRUE(sender().send(m));
    EXPECT_EQ(arg(8), m.documentNumber);
    EXPECT_EQ(arg(7), m.attachments[0]);
    for (const char* f : {"pwned", "pwned2", "pwned3", "pwned4.pdf"}) EXPECT_FALSE(fs::exists(dir_ / f)) << f;
}

// Real clock: a client that writes its status too late is not waited for.
TEST_F(ExternalMailClientTest, LateStatusFailsAfterTenSeconds) {
    // Twelve seconds is longer than the 10.2 seconds the sender waits. No clock is passed, so this
    // case really takes that long.
    writeClient("sleep 12; echo 0 >> \"$d/mail/email.sts\"");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failure([&] { sender().send(message()); }), "Chyba pri odosielaní emailu: email.sts nevytvoreny");
    auto took = std::chrono::steady_clock::now() - start;
    // The lower limit is the 20 waits of 500 ms; the upper one is wide to allow for a slow
    // machine.
    EXPECT_GE(took, std::chrono::milliseconds(10000));
    EXPECT_LT(took, std::chrono::seconds(60));
}

TEST_F(ExternalMailClientTest, PrepareMailDeliveryWritesTheDefaultClientOnce) {
    testsupport::TempDir program;
    ASSERT_TRUE(prepareMailDelivery(program.path()));
    EXPECT_TRUE(fs::is_directory(program / "mail"));
    const fs::path client = program / "sendEmail.bat";
    // Compared with the full mask, so a right for group or others would fail the test as surely as
    // a missing one for the owner.
    EXPECT_EQ(fs::status(client).permissions() & fs::perms::all, fs::perms::owner_all);
    int status = -1;
    // sh -n parses the script without running it. status starts at -1, so a value that was not
    // filled in cannot pass as success.
    deliverytest::runCommand("sh -n " + deliverytest::quoted(client), &status);
    EXPECT_EQ(status, 0);
    const std::string script = testsupport::readFile(client);
    EXPECT_NE(script.find("SMTP_PSW"), std::string::npos);

    // A client the site has put there stays as it is.
    testsupport::writeFile(client, "#!/bin/sh\n# site's own\n");
    EXPECT_TRUE(prepareMailDelivery(program.path()));
    EXPECT_EQ(testsupport::readFile(client), "#!/bin/sh\n# site's own\n");
}
