/*
 * Gives a test its own directory and cleared shared state, and takes the directory away
 * afterwards. The helpers build on that state: ListJudged adds records to the process-wide test
 * table that SetUp empties, and relative paths resolve against the current directory that SetUp
 * switches to and TearDown restores.
 */
#include "tests/check/check_fixture.h"

#include "platform/file_fault.h"
#include "seal/seal.h"
#include "state/run_state.h"
#include "tests/support/seal_steps.h"

void CheckTest::SetUp() {
    home_ = std::filesystem::current_path();
    scratch_ = MakeScratchDir("latcheck-check");
    std::filesystem::create_directories(scratch_ / "work");
    std::filesystem::current_path(scratch_ / "work");
    ArmFileFault(0, false);
    ResetRunState();
    ClearTestTable();
}

void CheckTest::TearDown() {
    ArmFileFault(0, false);
    // Leave the scratch directory before deleting it: Windows does not remove a directory that is
    // a process's current one.
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(scratch_);
}

std::string CheckTest::Beside(const std::string& name) const {
    return (scratch_ / name).string();
}

std::string NoticeOnStandardError() {
#ifdef _WIN32
    return "";
#else
    return std::string(kNotRunCaption) + "\n" + kNotRunBody + "\n";
#endif
}

void ListJudged(const std::vector<TestRecord>& records) {
    for (const TestRecord& record : records) {
        const int index = AddTest(record.name, record.requiredRuns);
        for (int run = 0; run < record.runsFound; ++run) {
            CountTestRun(index);
        }
        for (int run = 0; run < record.failedRuns; ++run) {
            CountFailedRun(index);
        }
    }
}

std::string WriteSealed(const std::string& path, std::string_view text) {
    WriteBytes(path, std::string(text));
    EXPECT_TRUE(Resealed(path)) << path;
    return ReadBytes(path);
}
