// The fixture of a test that works in a scratch directory of its own: made
// before the test, removed after it, with the fault seams disarmed, so that no
// test leaves files or an armed fault to the next.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class ScratchDirTest : public ::testing::Test {
protected:
    // Makes dir_, named after the test suite.
    void SetUp() override;
    // Disarms the file and memory fault seams and removes dir_ with all it
    // holds.
    void TearDown() override;

    // dir_/name, as the programs take a path.
    std::string At(const std::string& name) const;

    std::filesystem::path dir_;
};
