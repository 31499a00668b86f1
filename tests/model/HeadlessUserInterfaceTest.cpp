#include "foundation/FmException.h"
#include "intake/IntakeTestSupport.h"
#include "model/ConfigText.h"
#include "model/HeadlessUserInterface.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using orvik::zk7300::bll::AskPolicy;
using orvik::zk7300::bll::expandHexEscapes;
using orvik::zk7300::bll::HeadlessProgress;
using orvik::zk7300::bll::HeadlessUserInterface;

TEST(HeadlessUserInterface, AnswersQuestionsByItsPolicyWithinEachBill) {
    struct Case {
        const char* name;
        AskPolicy policy;
        // 'a'/'b': ask question a/b; 's': a new bill starts.
        std::string script;
        std::string answers;  // 'y'/'n' per asking
    };
    const std::vector<Case> cases = {
        {"default: three yes for one question", {}, "aaaa", "yyyn"},
        {"each question counts alone", {}, "aaabab", "yyyyny"},
        {"a new bill starts the count again", {}, "aaaasaa", "yyynyy"},
        {"count zero always says no", {AskPolicy::Kind::Count, 0}, "aa", "nn"},
        {"always yes", {AskPolicy::Kind::AlwaysYes, 0}, "aaaaaa", "yyyyyy"},
        {"always no", {AskPolicy::Kind::AlwaysNo, 0}, "ab", "nn"},
    };
    intaketest::RecordingLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessUserInterface ui(c.policy);
        std::string answers;
        for (char step : c.script) {
            if (step == 's')
                ui.start();
            else
                answers += ui.ask(step == 'a' ? "Opakovať zápis do CHDU?" : "Other?") ? 'y' : 'n';
        }
        EXPECT_EQ(answers, c.answers);
    }
    EXPECT_TRUE(log.contains(0, "Opakovať zápis do CHDU? -> yes"));
}

TEST(HeadlessUserInterface, ParsesTheAskOption) {
    EXPECT_EQ(AskPolicy::parse("yes")->kind, AskPolicy::Kind::AlwaysYes);
    EXPECT_EQ(AskPolicy::parse("no")->kind, AskPolicy::Kind::AlwaysNo);
    auto five = AskPolicy::parse("5");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->kind, AskPolicy::Kind::Count);
    EXPECT_EQ(five->yesCount, 5);
    for (const char* bad : {"", "-1", "3x", "maybe", " 3"}) EXPECT_FALSE(AskPolicy::parse(bad)) << bad;
}

TEST(HeadlessUserInterface, ErrorReportAppliesTheMainWindowsReadinessRule) {
    struct Case {
        int code;
        std::optional<bool> readiness;  // what the model is told; none for a fatal code
        bool errorState;
        bool fatal;
    };
    const std::vector<Case> cases = {
        {-999, true, false, false},    // an ordinary failure: bills again
        {-1240, true, false, false},
        {-510, true, true, false},     // printer not ready: marked, but bills again
        {-1007, false, true, false},   // no printer: device error, stays closed
        {-1006, false, true, false},
        {-557, false, true, false},
        {-1102, std::nullopt, false, true},  // a library missing: the program ends
        {-1103, std::nullopt, false, true},  // the terminate file
    };
    intaketest::RecordingLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        HeadlessUserInterface ui;
        std::optional<bool> told;
        int exitStatus = 0;
        ui.setReadinessTarget([&](bool r) { told = r; });
        ui.setFatalHandler([&](int status, const FmException&) { exitStatus = status; });
        ui.error(FmException(static_cast<int16_t>(c.code), "failure text"));
        EXPECT_EQ(told, c.readiness);
        EXPECT_EQ(ui.inErrorState(), c.errorState);
        EXPECT_EQ(exitStatus, c.fatal ? HeadlessUserInterface::kFatalExitStatus : 0);
        EXPECT_TRUE(log.contains(c.code, "failure text"));
    }
}

TEST(HeadlessUserInterface, AFatalCodeEndsTheProgramOnce) {
    HeadlessUserInterface ui;
    int calls = 0;
    ui.setFatalHandler([&](int, const FmException&) { ++calls; });
    ui.error(FmException(-1103, "terminate"));
    ui.error(FmException(-1101, "again"));
    EXPECT_EQ(calls, 1);
}

TEST(HeadlessProgress, WritesProgressToTheLog) {
    intaketest::RecordingLog log;
    HeadlessProgress progress;
    progress.start("Odosielanie", "offline doklady", 4);
    progress.progressMade("doklad 1", 1);
    progress.end("hotovo");
    EXPECT_TRUE(log.contains(0, "Odosielanie: offline doklady"));
    EXPECT_TRUE(log.contains(0, "doklad 1 (1/4)"));
    EXPECT_TRUE(log.contains(0, "hotovo"));
    EXPECT_FALSE(progress.isCancelled());
    progress.cancel();
    EXPECT_TRUE(progress.isCancelled());
}

TEST(ConfigText, ExpandsByteEscapes) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain", "plain"},
        {"0x1B,0x40", "\x1b\x40"},            // one comma after an escape is dropped
        {"0x0D,,x", "\r,x"},                  // only one
        {"a0x1Gb", "a0x1Gb"},                 // not hexadecimal: copied as four characters
        {"0x1b0x4a", "\x1b\x4a"},
        {"end0x1", "end0x1"},                 // a short escape at the end stays
        {"\x8a" "0x0A", "\xe6\n"},            // text converted from CP1250 to CP852 (Š)
    };
    for (const auto& c : cases) EXPECT_EQ(expandHexEscapes(c.text), c.bytes) << c.text;
}
