/*
 * Gives a test its own directory in SetUp, which At then builds paths in, and clears up in
 * TearDown.
 */
#include "tests/support/scratch_test.h"

#include "tests/support/file_fault.h"
#include "tests/support/memory_fault.h"
#include "tests/support/scratch_dir.h"

void ScratchDirTest::SetUp() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = MakeScratchDir(std::string("latcheck-") + test->test_suite_name());
}

void ScratchDirTest::TearDown() {
    ArmFileFault(0, false);
    ArmMemoryFault(0, 0);
    // With an error_code, a failed removal does not throw; it is ignored.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
}

std::string ScratchDirTest::At(const std::string& name) const {
    return (dir_ / name).string();
}
