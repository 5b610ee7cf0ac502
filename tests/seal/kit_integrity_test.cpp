// A sealed kit damaged anywhere is refused, never judged: every single-bit
// flip of the example kit, each judged in this process as the check's dry
// run judges it, the kit read through the requirements loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run/dry_run.h"
#include "state/run_state.h"
#include "tests/seal/example_kit.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

class KitIntegrityTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        home_ = std::filesystem::current_path();
        std::filesystem::create_directories(dir_ / "work");
        std::filesystem::current_path(dir_ / "work");
        WriteBytes("alpcilat.log", TextLines(kExampleLatencyLog));
        kit_ = At("pcilatreq.ini");
        WriteBytes(kit_, TextLines(kExampleRequirements));
        ASSERT_TRUE(Resealed(kit_));
        sealed_ = ReadBytes(kit_);
    }

    void TearDown() override {
        std::filesystem::current_path(home_);
        ScratchDirTest::TearDown();
    }

    // The dry run's status for the kit holding `bytes`, return number 2;
    // `refusal` gets the reason when it could not judge.
    int Judge(const std::string& bytes, std::string& refusal) {
        WriteBytes(kit_, bytes);
        ResetRunState();
        runState.requirementsPath = kit_;
        runState.resultLogPath = "latcheck.log";
        runState.returnNumber = 2;
        runState.dryRun = true;
        std::string report;
        const int status = JudgeWithoutChanges(report);
        refusal = runState.refusal;
        return status;
    }

    std::filesystem::path home_;
    std::string kit_;
    std::string sealed_;
};

TEST_F(KitIntegrityTest, EverySingleBitFlipOfTheExampleKitIsRefused) {
    std::string refusal;
    ASSERT_EQ(Judge(sealed_, refusal), kDryRunFail) << "the intact kit fails the example log";
    const std::string damaged = "the requirements file " + kit_ + " is damaged";
    const std::string notSealed = "the requirements file " + kit_ + " is not sealed";
    long refusedAsDamaged = 0;
    long refusedAsNotSealed = 0;
    for (std::size_t byte = 0; byte < sealed_.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = sealed_;
            flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
            const int status = Judge(flipped, refusal);
            const bool asDamaged = refusal == damaged;
            const bool asNotSealed = refusal.rfind(notSealed, 0) == 0;
            EXPECT_TRUE(status == kDryRunRefused && (asDamaged || asNotSealed))
                << "byte " << byte << " bit " << bit << ": status " << status << ", refusal '"
                << refusal << "'";
            refusedAsDamaged += asDamaged ? 1 : 0;
            refusedAsNotSealed += asNotSealed ? 1 : 0;
        }
    }
    // Only a flip in the signature makes the kit look plain.
    EXPECT_EQ(refusedAsNotSealed, 12 * 8);
    EXPECT_EQ(refusedAsDamaged, static_cast<long>(sealed_.size() - 12) * 8);
}

}  // namespace
