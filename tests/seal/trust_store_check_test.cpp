// The requirements stage with a trust store: the loader of the check, built
// here with the trust store in the build tree (LATCHECK_TEST_TRUST_DIR), so
// that its one call into the checked read is tested as the check makes it.
// One test, since the store is one folder for the whole program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/kit_signature.h"
#include "requirements/requirements_loader.h"
#include "seal/seal.h"
#include "seal/trusted_kit.h"
#include "state/run_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

class TrustStoreCheckTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        home_ = std::filesystem::current_path();
        std::filesystem::create_directories(dir_ / "work");
        std::filesystem::current_path(dir_ / "work");
        std::filesystem::remove_all(TrustStoreDirectory());
    }

    void TearDown() override {
        std::filesystem::remove_all(TrustStoreDirectory());
        std::filesystem::current_path(home_);
        ScratchDirTest::TearDown();
    }

    // Loads section 1 of the kit; `refusal` gets the reason of a refusal.
    bool Load(const std::string& kit, std::string& refusal) {
        ResetRunState();
        ClearTestTable();
        SealNotes notes;
        const Status loaded = LoadRequirements(kit, 1, notes);
        refusal = loaded.reason;
        return IsOk(loaded);
    }

    std::filesystem::path home_;
};

TEST_F(TrustStoreCheckTest, TheCheckReadsOnlyKitsSignedByAKeyOfItsStore) {
    ASSERT_EQ(std::string(TrustStoreDirectory()), LATCHECK_TEST_TRUST_DIR);
    const std::string kit = At("pcilatreq.ini");
    WriteBytes(kit, "Return#= 1\nTestName= Burst write, NumDevices= 1\n");
    ASSERT_TRUE(Resealed(kit));
    std::string privatePem;
    std::string publicPem;
    std::string id;
    std::string reason;
    ASSERT_TRUE(OkOrReason(MakeSigningKey(privatePem, publicPem), reason)) << reason;
    ASSERT_TRUE(OkOrReason(PublicKeyId(publicPem, id), reason)) << reason;
    std::string refusal;

    EXPECT_TRUE(Load(kit, refusal)) << "no store: " << refusal;
    std::filesystem::create_directories(TrustStoreDirectory());
    EXPECT_TRUE(Load(kit, refusal)) << "a store without keys: " << refusal;

    WriteBytes(std::filesystem::path(TrustStoreDirectory()) / "lab.pub", publicPem);
    EXPECT_FALSE(Load(kit, refusal)) << "a store with a key, the kit unsigned";
    EXPECT_EQ(refusal, "the requirements file " + kit + " is not signed by a trusted key: " + kit +
                           ".sig is missing (trusted keys: " + id + ")");
    EXPECT_EQ(testTable.count, 0);
    // The load decides; the FAIL note is the driver's to append.
    EXPECT_FALSE(std::filesystem::exists("alpcilat.log")) << "the loader wrote the latency log";

    std::string signature;
    ASSERT_TRUE(OkOrReason(SignKitBytes(privatePem, ReadBytes(kit), signature), reason)) << reason;
    WriteBytes(kit + ".sig", signature);
    EXPECT_TRUE(Load(kit, refusal)) << "signed by the trusted key: " << refusal;
    ASSERT_EQ(testTable.count, 1);
    EXPECT_EQ(testTable.records[0].name, "Burst write");

    signature.back() = static_cast<char>(signature.back() ^ 1);
    WriteBytes(kit + ".sig", signature);
    EXPECT_FALSE(Load(kit, refusal)) << "a changed signature";
    EXPECT_EQ(refusal, "the requirements file " + kit + " is not signed by a trusted key: " + kit +
                           ".sig is no signature of it by any of the keys tried: " + id);
}

}  // namespace
