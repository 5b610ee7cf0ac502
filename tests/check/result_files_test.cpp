// The last steps of a check: the result log and the report decide what
// became of them and return it; the driver's steps record the line.
#include <string>
#include <vector>

#include "platform/status.h"
#include "run/check_steps.h"
#include "run/report_file.h"
#include "run/result_log.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"

namespace {

using ResultFilesTest = CheckTest;

struct ResultLogCase {
    const char* name;
    bool testsNotRun;
    std::string notRecorded;
    std::string resultLog;
    StatusCode code;
    std::string reason;  // the start of it, for a system's reason
    std::string line;    // the diagnostics line the step records
};

// Each outcome of the result log, from the stage alone (which records
// nothing and leaves the flags alone) and from the driver's step.
TEST_F(ResultFilesTest, TheResultLogReturnsWhatBecameOfIt) {
    const ResultLogCase cases[] = {
        {"a copy made", false, "", "copy.log", kStatusOk, "", "result log: copy.log written"},
        {"tests not run", true, "", "copy.log", kStatusSkipped, "tests not run",
         "result log: copy.log left alone (tests not run)"},
        {"a verdict the log lacks", false, "No space left on device", "copy.log", kStatusSkipped,
         "verdict not recorded", "result log: copy.log left alone (verdict not recorded)"},
        {"a directory that is missing", false, "", "missing/copy.log", kStatusFailed, "",
         "result log: missing/copy.log not written: "},
    };
    for (const ResultLogCase& c : cases) {
        for (const bool step : {false, true}) {
            ResetRunState();
            WriteBytes(kLatencyLogName, "the log\n");
            std::filesystem::remove("copy.log");
            runState.resultLogPath = c.resultLog;
            runState.testsNotRun = c.testsNotRun;
            runState.notRecorded = c.notRecorded;
            const std::string where = std::string(c.name) + (step ? ", step" : ", stage");
            if (!step) {
                const Status replaced = ReplaceResultLog();
                EXPECT_EQ(replaced.code, c.code) << where;
                EXPECT_EQ(replaced.reason.substr(0, c.reason.size()), c.reason) << where;
                EXPECT_FALSE(replaced.reason.empty() && c.code != kStatusOk) << where;
                EXPECT_TRUE(runState.diagnostics.empty()) << where;
                EXPECT_FALSE(runState.writeFailed) << where;
            } else {
                WriteResultLog();
                ASSERT_EQ(runState.diagnostics.size(), 1u) << where;
                const std::string said = runState.diagnostics[0];
                EXPECT_EQ(said.substr(0, 10 + c.line.size()), "latcheck: " + c.line) << where;
                EXPECT_EQ(runState.writeFailed, c.code == kStatusFailed) << where;
            }
            EXPECT_EQ(FileExists("copy.log"), c.code == kStatusOk) << where;
            if (c.code == kStatusOk) {
                EXPECT_EQ(ReadBytes("copy.log"), "the log\n") << where;
            }
        }
    }
}

// The report: written, or not with the reason, from the stage alone and
// from the driver's step, which also returns its line.
TEST_F(ResultFilesTest, TheReportReturnsWhatBecameOfIt) {
    for (const bool step : {false, true}) {
        for (const std::string& path : {std::string("report.xml"), std::string("none/r.xml")}) {
            ResetRunState();
            runState.resultLogPath = "latcheck.log";
            runState.reportAsked = true;
            runState.reportPath = path;
            const bool written = path == "report.xml";
            const std::string where = path + (step ? ", step" : ", stage");
            if (!step) {
                const Status replaced = ReplaceReport();
                EXPECT_EQ(replaced.code, written ? kStatusOk : kStatusFailed) << where;
                EXPECT_EQ(replaced.reason.empty(), written) << where;
                EXPECT_TRUE(runState.diagnostics.empty()) << where;
                EXPECT_FALSE(runState.writeFailed) << where;
            } else {
                const std::string line = WriteReportIfAsked();
                const std::string expected =
                    "report: " + path + (written ? " written" : " not written: ");
                EXPECT_EQ(line.substr(0, expected.size()), expected) << where;
                EXPECT_EQ(runState.diagnostics, std::vector<std::string>{"latcheck: " + line})
                    << where;
                EXPECT_EQ(runState.writeFailed, !written) << where;
            }
            EXPECT_EQ(FileExists("report.xml"), written) << where;
            std::filesystem::remove("report.xml");
        }
    }
    // Without -j the step writes and records nothing.
    ResetRunState();
    EXPECT_EQ(WriteReportIfAsked(), "");
    EXPECT_TRUE(runState.diagnostics.empty());
}

}  // namespace
