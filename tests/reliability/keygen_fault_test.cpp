// latseal keygen under every failure of one or two of its file operations:
// what it says it left is what it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/file_fault.h"
#include "tests/support/scratch_dir.h"
#include "tools/latseal_commands.h"
#include "tools/latseal_sign.h"

namespace {

namespace fs = std::filesystem;

void KeepOutcome(void* kept, const Outcome& outcome) {
    static_cast<std::vector<Outcome>*>(kept)->push_back(outcome);
}

// The outcome of a keygen of `name`, the `failAt`-th and `alsoAt`-th file
// operation failing (0: none), and the number of operations it made.
Outcome Keygen(const std::string& name, long failAt, long alsoAt, long& operations) {
    std::vector<Outcome> kept;
    Request request;
    request.files = {name};
    ArmFileFault(failAt, false);
    AlsoFailFileOperation(alsoAt);
    KeygenCommand(request, Reporter{KeepOutcome, &kept});
    operations = FileOperationCount();
    ArmFileFault(0, false);
    Outcome last;
    for (const Outcome& outcome : kept) {
        last.status = outcome.status;
        last.name = outcome.name;
    }
    return last;
}

// Every pair of failing operations (one alone too): a keygen that says
// "nothing written" leaves neither half of the key, one that succeeds
// leaves both, and one that fails otherwise names the half it left.
TEST(KeygenFaultTest, WhatItSaysItLeftIsWhatItLeft) {
    const fs::path scratch = MakeScratchDir("keygen-fault");
    const std::string name = (scratch / "lab").string();
    const fs::path key = name + ".key";
    const fs::path pub = name + ".pub";
    long operations = 0;
    ASSERT_TRUE(IsOk(Keygen(name, 0, 0, operations).status));
    ASSERT_GT(operations, 0);
    int failures = 0;
    for (long failAt = 1; failAt <= operations; ++failAt) {
        for (long alsoAt = 0; alsoAt <= operations; ++alsoAt) {
            std::error_code ignored;
            fs::remove(key, ignored);
            fs::remove(pub, ignored);
            long made = 0;
            const Outcome outcome = Keygen(name, failAt, alsoAt == failAt ? 0 : alsoAt, made);
            const bool keyLeft = fs::exists(key);
            const bool pubLeft = fs::exists(pub);
            const std::string at = "failing " + std::to_string(failAt) + " and " +
                                   std::to_string(alsoAt) + ": " + outcome.status.reason;
            if (IsOk(outcome.status)) {
                EXPECT_TRUE(keyLeft && pubLeft) << at;
                continue;
            }
            ++failures;
            EXPECT_FALSE(pubLeft) << at;
            const bool saysNothing =
                outcome.status.reason.find("nothing written") != std::string::npos;
            EXPECT_EQ(saysNothing, !keyLeft) << at;
            if (keyLeft) {
                EXPECT_NE(outcome.status.reason.find(key.string()), std::string::npos) << at;
            }
        }
    }
    EXPECT_GT(failures, 0);
    fs::remove_all(scratch);
}

}  // namespace
