// Whole checks with one file operation made to fail, for every operation the
// check performs in turn, each failing write once outright and once after
// writing half of its bytes, as on a full disk.
//
// Whatever fails, nothing the harness relies on may be lost:
//   - the requirements file holds its sealed bytes as before: a check only
//     reads it;
//   - no work file of this check is left, except the one whose removal was
//     the operation made to fail, and files beside the kit that are not the
//     check's own (such as an earlier program's ".tmp" and ".xxx") are never
//     touched;
//   - the latency log holds its old bytes followed by whole lines of what a
//     check may append: a prefix, ending at a line end, of what the unfaulted
//     check appended, or of the FAIL note of a check that could not read its
//     inputs (or all of either). A check that could not read its log appends
//     nothing; a half-written line is lost text;
//   - the result log is as it was, or a copy of the latency log as it stands;
//     as it was when the verdict or FAIL note could not be appended, which the
//     diagnostics and the report then give as not recorded;
//   - a report at -j is whole, and never the report of an earlier check;
//   - the check returns 0.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_driver.h"
#include "seal/seal.h"
#include "state/run_state.h"
#include "tests/support/file_fault.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/seal_steps.h"

namespace {

namespace fs = std::filesystem;

// One check as a harness sets it up: the plain requirements text, sealed
// into `requirementsFile` (relative to the scratch directory, whose "work"
// subdirectory is the current directory), the latency log and result log
// found there, and the options after the program path.
struct Scenario {
    const char* name = "";
    std::string requirementsText = {};
    std::string requirementsFile = {};
    std::string latencyLog = {};
    std::string resultLogName = {};  // relative to the work directory
    std::string resultLog = {};      // empty: there is none before the check
    std::vector<std::string> options = {};
    const char* outcome = "";     // a text the unfaulted check appends; "" for none
    bool staleWorkFiles = false;  // an interrupted earlier check left its work files
    bool noLatencyLog = false;    // there is no latency log before the check
    std::string report = {};      // the -j report in the work directory; "" for none
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::string kStaleTmp = "stale plain copy\n";
const std::string kStaleXxx = "stale shifted text that must not be packed";

// The report of an earlier check that passed, left where -j writes.
const std::string kEarlierReport =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"latcheck\" tests=\"1\" "
    "failures=\"0\" errors=\"0\" time=\"0.001\">\n  <!-- an earlier check -->\n"
    "</testsuites>\n";

const std::string kRequirements = LabRequirements();
const std::string kPassingLog = LabPassingLog();

// Large enough that the files are read and written in several blocks, so
// faults also land in the middle of a file.
// Test 7.50 falls short, so 50 detail blocks come before the verdict.
Scenario LargeScenario() {
    Scenario scenario{.name = "large requirements and log",
                      .requirementsFile = "pcilatreq.ini",
                      .resultLogName = "latcheck.log",
                      .resultLog = "old\n",
                      .options = {"-r", "7"},
                      .outcome = "FAIL"};
    for (int section = 0; section < 40; ++section) {
        scenario.requirementsText += "Return#= " + std::to_string(section) + "\n";
        for (int test = 0; test < 100; ++test) {
            scenario.requirementsText +=
                TestLineFor("Test " + std::to_string(section) + "." + std::to_string(test), 30);
        }
    }
    for (int round = 0; round < 30; ++round) {
        for (int test = 0; test < 100; ++test) {
            scenario.latencyLog +=
                LabBlock("Test 7." + std::to_string(test), round == 3 && test == 50);
        }
    }
    return scenario;
}

std::vector<Scenario> Scenarios() {
    return {
        {.name = "pass with the defaults",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = kPassingLog,
         .resultLogName = "latcheck.log",
         .outcome = "PASSED"},
        {.name = "fail with detail lines, every option",
         .requirementsText = kRequirements,
         .requirementsFile = "req/lab.ini",
         .latencyLog = kPassingLog + LabBlock("Config read", true) + LabBlock("Config read", true),
         .resultLogName = "result.log",
         .resultLog = "result of an earlier check\n",
         .options = {"-i", "../req/lab.ini", "-l", "result.log", "-r2"},
         .outcome = "3 runs were found, 1 passed."},
        {.name = "tests not run",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = LabBlock("Bus master idle", false),
         .resultLogName = "latcheck.log",
         .resultLog = "kept\n",
         .outcome = ""},
        {.name = "section missing",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = kPassingLog,
         .resultLogName = "latcheck.log",
         .options = {"-r", "9"},
         .outcome = "FAIL"},
        {.name = "block without its name line",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = kPassingLog + "[PCI Latency Begin]\n[PCI Latency Begin]\n",
         .resultLogName = "latcheck.log",
         .outcome = "FAIL"},
        {.name = "other files beside the requirements",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = kPassingLog,
         .resultLogName = "latcheck.log",
         .outcome = "PASSED",
         .staleWorkFiles = true},
        {.name = "no latency log",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .resultLogName = "latcheck.log",
         .resultLog = "kept\n",
         .outcome = "",
         .noLatencyLog = true},
        {.name = "no latency log, section missing",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .resultLogName = "latcheck.log",
         .options = {"-r", "9"},
         .outcome = "FAIL",
         .noLatencyLog = true},
        {.name = "fail with a report",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = kPassingLog + LabBlock("Config read", true) + LabBlock("Config read", true),
         .resultLogName = "latcheck.log",
         .options = {"-r", "2", "-j", "report.xml"},
         .outcome = "FAIL",
         .report = "report.xml"},
        {.name = "tests not run with a report",
         .requirementsText = kRequirements,
         .requirementsFile = "pcilatreq.ini",
         .latencyLog = LabBlock("Bus master idle", false),
         .resultLogName = "latcheck.log",
         .options = {"-j", "report.xml"},
         .outcome = "",
         .report = "report.xml"},
        LargeScenario(),
    };
}

// A prefix of `appended` that ends at a line end, or all of it.
bool IsWholeLinePrefix(std::string_view part, std::string_view appended) {
    return appended.substr(0, part.size()) == part &&
           (part.empty() || part.size() == appended.size() || part.back() == '\n');
}

class FileFaultTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        home_ = fs::current_path();
        scratch_ = MakeScratchDir("latcheck-reliability");
        fs::create_directories(scratch_ / "work");
        fs::current_path(scratch_ / "work");
        const Scenario& scenario = GetParam();
        requirements_ = scratch_ / scenario.requirementsFile;
        fs::create_directories(requirements_.parent_path());
        WriteBytes(requirements_, scenario.requirementsText);
        ArmFileFault(0, false);
        ASSERT_TRUE(Resealed(requirements_.string()));
        sealed_ = ReadBytes(requirements_);
        resultLog_ = scratch_ / "work" / scenario.resultLogName;
    }

    void TearDown() override {
        ArmFileFault(0, false);
        fs::current_path(home_);
        fs::remove_all(scratch_);
    }

    // Puts every file back as it was before the check.
    void LayOut() {
        const Scenario& scenario = GetParam();
        for (const fs::path& file : WorkFiles()) {
            fs::remove(file);
        }
        WriteBytes(requirements_, sealed_);
        if (scenario.noLatencyLog) {
            fs::remove(kLatencyLogName);
        } else {
            WriteBytes(kLatencyLogName, scenario.latencyLog);
        }
        fs::remove(resultLog_);
        if (!scenario.resultLog.empty()) {
            WriteBytes(resultLog_, scenario.resultLog);
        }
        if (!scenario.report.empty()) {
            WriteBytes(scenario.report, kEarlierReport);
        }
        if (scenario.staleWorkFiles) {
            WriteBytes(requirements_.string() + ".tmp", kStaleTmp);
            WriteBytes(requirements_.string() + ".xxx", kStaleXxx);
        }
    }

    // Runs one check with the scenario's options, as main() would start it.
    int Check() {
        std::vector<std::string> arguments = {"latcheck"};
        arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        return RunChecker(static_cast<int>(arguments.size()), argv.data(), nullptr, 0);
    }

    // The work files this check made or changed and left: those of an earlier
    // check that it never touched are not its own.
    std::vector<fs::path> WorkFilesLeftByCheck() const {
        std::vector<fs::path> left;
        for (const fs::path& file : WorkFiles()) {
            const std::string bytes = ReadBytes(file);
            const bool untouchedStale =
                GetParam().staleWorkFiles && ((file.extension() == ".tmp" && bytes == kStaleTmp) ||
                                              (file.extension() == ".xxx" && bytes == kStaleXxx));
            if (!untouchedStale) {
                left.push_back(file);
            }
        }
        return left;
    }

    // Every ".tmp" and ".xxx" file under the scratch directory.
    std::vector<fs::path> WorkFiles() const {
        const std::vector<std::string> names = LeftoverWorkFiles(scratch_);
        return std::vector<fs::path>(names.begin(), names.end());
    }

    fs::path home_;
    fs::path scratch_;
    fs::path requirements_;
    fs::path resultLog_;
    std::string sealed_;
};

TEST_P(FileFaultTest, NoFailingFileOperationLosesAnything) {
    const Scenario& scenario = GetParam();
    LayOut();
    ArmFileFault(0, false);
    ASSERT_EQ(Check(), 0);
    const long operations = FileOperationCount();
    const std::string unfaultedLog = ReadBytes(kLatencyLogName);
    ASSERT_EQ(unfaultedLog.substr(0, scenario.latencyLog.size()), scenario.latencyLog);
    const std::string appended = unfaultedLog.substr(scenario.latencyLog.size());
    ASSERT_NE(appended.find(scenario.outcome), std::string::npos)
        << "the unfaulted check appended \"" << appended << "\"";
    ASSERT_EQ(*scenario.outcome == '\0', appended.empty());
    ASSERT_EQ(ReadBytes(requirements_), sealed_) << "the unfaulted check changed the kit";
    ASSERT_TRUE(WorkFilesLeftByCheck().empty()) << "the unfaulted check left a work file";
    if (scenario.staleWorkFiles) {
        ASSERT_EQ(ReadBytes(requirements_.string() + ".tmp"), kStaleTmp);
        ASSERT_EQ(ReadBytes(requirements_.string() + ".xxx"), kStaleXxx);
    }
    const std::string failNote = std::string("\n") + kFailText;
    // A report is there whole or not at all: an old one is never cut.
    const auto reportWhole = [&scenario](const std::string& report) {
        const std::string end = "</testsuites>\n";
        return report.rfind("<?xml", 0) == 0 && report.size() > end.size() &&
               report.compare(report.size() - end.size(), end.size(), end) == 0;
    };
    if (!scenario.report.empty()) {
        ASSERT_TRUE(reportWhole(ReadBytes(scenario.report)))
            << "the unfaulted check wrote no report";
    }

    long injected = 0;
    for (const bool shortWrite : {false, true}) {
        for (long failAt = 1; failAt <= operations; ++failAt) {
            LayOut();
            ArmFileFault(failAt, shortWrite);
            const int status = Check();
            const FileOperation faulted = FaultedOperation();
            ArmFileFault(0, false);
            const std::string where = std::string(scenario.name) + ": operation " +
                                      std::to_string(failAt) + " of " + std::to_string(operations) +
                                      " (kind " + std::to_string(faulted) + ")" +
                                      (shortWrite ? " failing after a short write" : " failing");
            ASSERT_NE(faulted, kNoFileOperation) << where << ": the fault never fired";
            ++injected;

            EXPECT_EQ(status, 0) << where;
            EXPECT_EQ(ReadBytes(requirements_), sealed_) << where << ": the kit changed";
            const std::vector<fs::path> left = WorkFilesLeftByCheck();
            EXPECT_LE(left.size(), faulted == kRemoveOperation ? 1u : 0u)
                << where << ": work file left, " << (left.empty() ? "" : left[0].string());

            const std::string log = ReadBytes(kLatencyLogName);
            const bool oldBytesKept =
                log.substr(0, scenario.latencyLog.size()) == scenario.latencyLog;
            EXPECT_TRUE(oldBytesKept) << where << ": the old bytes of the latency log changed";
            if (oldBytesKept) {
                const std::string_view added =
                    std::string_view(log).substr(scenario.latencyLog.size());
                EXPECT_TRUE(IsWholeLinePrefix(added, appended) ||
                            IsWholeLinePrefix(added, failNote))
                    << where << ": the latency log gained \"" << added << "\"";
            }
            const bool resultPresent = fs::exists(resultLog_);
            const std::string result = ReadBytes(resultLog_);
            const bool resultAsBefore = scenario.resultLog.empty()
                                            ? !resultPresent
                                            : resultPresent && result == scenario.resultLog;
            EXPECT_TRUE(resultAsBefore || (resultPresent && result == log))
                << where << ": the result log is neither as before nor a copy of the latency log";
            if (!scenario.report.empty() && fs::exists(scenario.report)) {
                const std::string report = ReadBytes(scenario.report);
                EXPECT_TRUE(reportWhole(report)) << where << ": the report is cut";
                EXPECT_NE(report, kEarlierReport)
                    << where << ": the report of an earlier check outlived this one";
            }
            // An outcome the log does not hold is reported as not recorded,
            // and no copy without it replaces the result log.
            if (!runState.notRecorded.empty()) {
                EXPECT_TRUE(resultAsBefore) << where
                                            << ": the result log was replaced by a copy "
                                               "without the outcome";
                const std::string said = ", not recorded: " + runState.notRecorded;
                bool saidSo = false;
                for (const std::string& line : runState.diagnostics) {
                    saidSo =
                        saidSo ||
                        (line.rfind("latcheck: verdict: ", 0) == 0 && line.size() > said.size() &&
                         line.compare(line.size() - said.size(), said.size(), said) == 0);
                }
                EXPECT_TRUE(saidSo)
                    << where << ": the verdict line does not say it was not recorded";
                bool reportFailed = false;
                for (const std::string& line : runState.diagnostics) {
                    reportFailed = reportFailed || line.find(" not written: ") != std::string::npos;
                }
                const std::string report =
                    scenario.report.empty() ? std::string() : ReadBytes(scenario.report);
                EXPECT_TRUE(scenario.report.empty() || reportFailed ||
                            report.find("type=\"not recorded\"") != std::string::npos)
                    << where << ": the report does not give the outcome as not recorded";
            }
        }
    }
    std::cout << "[ figures  ] " << scenario.name << ": " << operations
              << " file operations per check, " << injected << " fault points injected\n";
}

INSTANTIATE_TEST_SUITE_P(Checks, FileFaultTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
