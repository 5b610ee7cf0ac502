// The treatment lock between processes. A second holder is played by a
// thread, which the lock keeps out just as another process (on POSIX each
// take opens the directory anew, and flock locks belong to that open; on
// Windows the mutex belongs to the thread that took it).
#include "platform/treatment_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TreatmentLockTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        fs::create_directory(dir_ / "kit");
        fs::create_directory(dir_ / "other");
        WriteBytes(dir_ / "kit" / "pcilatreq.ini", "requirements\n");
        WriteBytes(dir_ / "other" / "pcilatreq.ini", "requirements\n");
    }
    // Holds the lock of `path` on another thread until `release` is set;
    // returns once it is held.
    std::thread HoldOnAnotherThread(const std::string& path, std::atomic<bool>& release) {
        std::atomic<bool> held{false};
        std::thread holder([&, path] {
            TreatmentLock lock;
            EXPECT_TRUE(LockTreatedFile(path, 5, lock));
            held = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            UnlockTreatedFile(lock);
        });
        while (!held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return holder;
    }
};

TEST_F(TreatmentLockTest, ASecondTakerWaitsAndGivesUpAtItsTimeout) {
    std::atomic<bool> release{false};
    std::thread holder = HoldOnAnotherThread(At("kit/pcilatreq.ini"), release);
    TreatmentLock lock;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(LockTreatedFile(At("kit/pcilatreq.ini"), 1, lock));
    const auto waited = Clock::now() - start;
    EXPECT_TRUE(lock.timedOut);
    EXPECT_FALSE(lock.held);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    UnlockTreatedFile(lock);  // not held: nothing happens
    release = true;
    holder.join();
    EXPECT_TRUE(LockTreatedFile(At("kit/pcilatreq.ini"), 1, lock));
    EXPECT_TRUE(lock.held);
    UnlockTreatedFile(lock);
    EXPECT_FALSE(lock.held);
}

TEST_F(TreatmentLockTest, AWaiterGetsTheLockWhenItsHolderLetsGo) {
    std::atomic<bool> release{false};
    std::thread holder = HoldOnAnotherThread(At("kit/pcilatreq.ini"), release);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release = true;
    });
    TreatmentLock lock;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(LockTreatedFile(At("kit/pcilatreq.ini"), 10, lock));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
    UnlockTreatedFile(lock);
    releaser.join();
    holder.join();
}

TEST_F(TreatmentLockTest, FilesInOtherDirectoriesAreNotKeptWaiting) {
    std::atomic<bool> release{false};
    std::thread holder = HoldOnAnotherThread(At("kit/pcilatreq.ini"), release);
    TreatmentLock lock;
    EXPECT_TRUE(LockTreatedFile(At("other/pcilatreq.ini"), 1, lock));
    UnlockTreatedFile(lock);
    release = true;
    holder.join();
}

TEST_F(TreatmentLockTest, ASymlinkAndItsTargetShareOneLock) {
    std::error_code error;
    fs::create_symlink(dir_ / "kit" / "pcilatreq.ini", dir_ / "other" / "link.ini", error);
    if (error) {
        GTEST_SKIP() << "no symlinks here";
    }
    std::atomic<bool> release{false};
    std::thread holder = HoldOnAnotherThread(At("kit/pcilatreq.ini"), release);
    TreatmentLock lock;
    EXPECT_FALSE(LockTreatedFile(At("other/link.ini"), 1, lock));
    EXPECT_TRUE(lock.timedOut);
    release = true;
    holder.join();
}

TEST_F(TreatmentLockTest, NothingIsLeftOnDisk) {
    const std::vector<std::string> before = ListDir(dir_ / "kit");
    TreatmentLock lock;
    ASSERT_TRUE(LockTreatedFile(At("kit/pcilatreq.ini"), 1, lock));
    EXPECT_EQ(ListDir(dir_ / "kit"), before);
    UnlockTreatedFile(lock);
    EXPECT_EQ(ListDir(dir_ / "kit"), before);
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"kit", "other"}));
}

TEST_F(TreatmentLockTest, AFileInADirectoryThatIsMissingGetsNoLockAndNoWait) {
    TreatmentLock lock;
    const Clock::time_point start = Clock::now();
    // POSIX cannot open the directory and holds nothing; Windows needs none
    // for its mutex. Either way nobody waits.
    const bool held = LockTreatedFile(At("missing/pcilatreq.ini"), 5, lock);
    EXPECT_EQ(lock.held, held);
    EXPECT_FALSE(lock.timedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    UnlockTreatedFile(lock);
}

}  // namespace
