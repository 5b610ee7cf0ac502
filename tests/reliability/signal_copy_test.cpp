// File handling while the process catches signals. A signal whose handler is
// installed without SA_RESTART interrupts the system call under way; a copy
// in the kernel then answers "interrupted", which is no reason to give up the
// copy. Hosts that catch signals (a harness, a fuzzer's watchdog alarm) must
// not make a reseal or the result log copy fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file_ops.h"
#include "seal/seal.h"
#include "tests/support/place_copy.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

namespace fs = std::filesystem;

void IgnoreAlarm(int, siginfo_t*, void*) {}

// A scratch directory, a text of a few MiB and an alarm caught every 50
// microseconds, without SA_RESTART, for as long as the test runs.
class SignalCopyTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        for (int i = 0; text_.size() < 2 * 1024 * 1024; ++i) {
            text_ += "TestName= Test " + std::to_string(i) + ", NumDevices= 1\n";
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_sigaction = IgnoreAlarm;
        action.sa_flags = SA_SIGINFO;
        ASSERT_EQ(sigaction(SIGALRM, &action, &oldAction_), 0);
        const itimerval often{{0, 50}, {0, 50}};
        ASSERT_EQ(setitimer(ITIMER_REAL, &often, nullptr), 0);
    }

    void TearDown() override {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &oldAction_, nullptr);
        ScratchDirTest::TearDown();
    }

    std::string text_;
    struct sigaction oldAction_ {};
};

TEST_F(SignalCopyTest, CopyThroughPlaceCompletesWhileSignalsArrive) {
    std::string reason;
    const fs::path from = dir_ / "alpcilat.log";
    const fs::path to = dir_ / "latcheck.log";
    WriteBytes(from, text_);
    for (int copy = 0; copy < 50; ++copy) {
        ASSERT_TRUE(CopyThroughPlace(from.string(), to.string(), reason)) << "copy " << copy;
    }
    EXPECT_EQ(ReadBytes(to), text_);
}

TEST_F(SignalCopyTest, ResealCompletesWhileSignalsArrive) {
    const std::string file = (dir_ / "pcilatreq.ini").string();
    for (int round = 0; round < 20; ++round) {
        WriteBytes(file, text_);
        ASSERT_TRUE(Resealed(file)) << "round " << round;
        ASSERT_TRUE(Unsealed(file)) << "round " << round;
    }
    EXPECT_EQ(ReadBytes(file), text_);
}

}  // namespace
