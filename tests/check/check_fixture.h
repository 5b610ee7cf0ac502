// A scratch directory for each test of the checker's stages: the test runs in
// <scratch>/work, so "alpcilat.log" lands there and the default requirements
// file is <scratch>/pcilatreq.ini. Run state and test table start fresh.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // <scratch>/name, for files beside the working directory.
    std::string Beside(const std::string& name) const;

    std::filesystem::path scratch_;

private:
    std::filesystem::path home_;
};

// What a tests-not-run notice leaves on standard error: its caption and body
// where the notice is written there, nothing where it is a window.
std::string NoticeOnStandardError();

// Adds `records` to the test table as a judged check leaves it: each named
// and required as given, with its runs and failed runs counted through the
// calls the scan makes.
void ListJudged(const std::vector<TestRecord>& records);

// Writes the plain requirements `text` to `path` and seals it in place.
// Returns the sealed bytes.
std::string WriteSealed(const std::string& path, std::string_view text);

// The codes a plain coder sends for `count` bytes `byte` (count > 0), ended
// by the end-of-data code: a string one byte longer each time, a widen code
// past each threshold and a reset code once the dictionary is full, as the
// plain coder of the test support sends them, made without reading the
// bytes, so that a test can seal gigabytes in a few milliseconds.
std::vector<std::uint32_t> RunCodes(unsigned char byte, unsigned long long count);

// The sealed file of the plain text `head` followed by `count` bytes `byte`,
// made in memory: the codes of `head`, a reset code, then RunCodes of the
// shifted byte. A requirements bomb: a small file of a huge text.
std::string SealedWithRun(std::string_view head, unsigned char byte, unsigned long long count);
