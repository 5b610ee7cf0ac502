// The copy of a growing file begun early and finished once it has stopped
// growing: the result must be exactly what a copy made at the finish gives,
// whatever happened to the files in between. Where the platform makes the
// whole copy at the finish (Windows), the same cases hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_fault.h"
#include "platform/file_ops.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A log large enough that the early copy takes more than one call.
std::string LargeLog() {
    // Whole records are added, so the text never ends inside one. A record is 96 bytes, so the
    // loop stops at exactly 3145728 bytes, after 32768 records.
    std::string log;
    while (log.size() < 3 * 1024 * 1024) {
        log +=
            "[PCI Latency Begin]\nTest PCI Latency log: device 00:1f.2\n  measured 28 cycles\n"
            "[PCI Latency End]\n";
    }
    return log;
}

// Gives each test its own scratch directory and the helpers to change files in it between
// StartCopyAhead and FinishCopyAhead, which is where these tests make things happen.
class CopyAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("latcheck-copy-ahead");
    }
    void TearDown() override {
        // The armed fault lives outside the fixture, so a test that ends early, say by an
        // exception from a filesystem call, would otherwise leave it set for the next one.
        ArmFileFault(0, false);
        fs::remove_all(dir_);
    }

    std::string At(const std::string& name) const {
        return (dir_ / name).string();
    }

    // Appends as the checker does, so the file keeps its identity and never
    // shrinks on the way.
    void Append(const std::string& name, const std::string& text) const {
        // Binary mode keeps "\n" one byte on Windows too, so the appended bytes match the text.
        // The mode also creates a missing file.
        std::FILE* file = std::fopen(At(name).c_str(), "ab");
        // A failed ASSERT here returns from Append only; the calling test is marked failed but
        // runs on.
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
        EXPECT_EQ(std::fclose(file), 0);
    }

    // Reports failure instead of throwing, so a caller can leave out its symlink case where links
    // cannot be made.
    static bool MakeSymlink(const fs::path& target, const fs::path& link) {
        std::error_code error;
        fs::create_symlink(target, link, error);
        return !error;
    }

    fs::path dir_;
};

TEST_F(CopyAheadTest, FinishedCopyHoldsTheSourceAsItEnded) {
    const std::string large = LargeLog();
    const std::string verdict = "This system/device has PASSED the PCI Latency testing\n";
    // What the source and the result hold at the start, and what happens to
    // the source before the finish.
    enum Change { kAppend, kNothing, kCreate, kReplace };
    // Two cases have an empty log: with kAppend an empty file exists at the start, with kCreate
    // there is none. Only the change tells them apart.
    const struct {
        const char* what;
        std::string log;     // empty with kCreate: no source at the start
        std::string result;  // empty: no result log at the start
        Change change;
    } cases[] = {
        {"a large log that gains its verdict", large, "an older result\n", kAppend},
        {"a small log, no old result", "[PCI Latency Begin]\n", "", kAppend},
        {"a log that does not change", large, "an older result\n", kNothing},
        {"an empty log that gains its verdict", "", "an older result\n", kAppend},
        {"a log made after the start", "", "an older result\n", kCreate},
        {"a log replaced by another file", large, "an older result\n", kReplace},
    };
    for (const auto& c : cases) {
        // Starts from an empty directory, so a file left by one case cannot show up in the next
        // case's listing.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.change != kCreate) {
            WriteBytes(dir_ / "alpcilat.log", c.log);
        }
        if (!c.result.empty()) {
            WriteBytes(dir_ / "latcheck.log", c.result);
        }
        CopyAhead ahead;
        StartCopyAhead(At("alpcilat.log"), At("latcheck.log"), ahead);
        switch (c.change) {
            // One call serves both: Append extends the log that is there, and for kCreate it makes
            // the file, which then holds the verdict alone.
            case kAppend:
            case kCreate:
                Append("alpcilat.log", verdict);
                break;
            case kNothing:
                break;
            case kReplace:
                // Longer than the first, so only its identity tells it apart.
                WriteBytes(dir_ / "other.log", "another log\n" + large + verdict);
                // The rename puts a different file under the source's name. Its text starts with
                // 12 extra bytes, so an early copy of the first file merely continued from where
                // it stopped would not match.
                fs::rename(dir_ / "other.log", dir_ / "alpcilat.log");
                break;
        }
        ASSERT_TRUE(FinishCopyAhead(ahead, true)) << c.what << ": " << FileErrorText();
        // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 3 MB.
        EXPECT_TRUE(ReadBytes(dir_ / "latcheck.log") == ReadBytes(dir_ / "alpcilat.log")) << c.what;
        EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"alpcilat.log", "latcheck.log"}))
            << c.what << ": a work file was left";
    }
}

TEST_F(CopyAheadTest, DiscardedCopyLeavesTheResultAsItWas) {
    WriteBytes(dir_ / "alpcilat.log", LargeLog());
    WriteBytes(dir_ / "latcheck.log", "an older result\n");
    CopyAhead ahead;
    StartCopyAhead(At("alpcilat.log"), At("latcheck.log"), ahead);
    Append("alpcilat.log", "tests not run\n");
    // Passing false drops the copy. That counts as success, so true is expected although the
    // result log is not replaced.
    EXPECT_TRUE(FinishCopyAhead(ahead, false));
    EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"), "an older result\n");
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"alpcilat.log", "latcheck.log"}));
}

TEST_F(CopyAheadTest, ResultThatIsTheSourceItselfKeepsEveryByte) {
    const std::string log = "[PCI Latency Begin]\nA PCI Latency log:\n[PCI Latency End]\n";
    WriteBytes(dir_ / "alpcilat.log", log);
    // The second path names the same file in another spelling, so comparing the path strings would
    // not reveal that source and result are one. The links below add two more such routes where
    // they can be made.
    std::vector<std::string> results = {At("alpcilat.log"), (dir_ / "." / "alpcilat.log").string()};
    std::error_code error;
    fs::create_hard_link(dir_ / "alpcilat.log", dir_ / "hard.log", error);
    if (!error) {
        results.push_back(At("hard.log"));
    }
    if (MakeSymlink(dir_ / "alpcilat.log", dir_ / "soft.log")) {
        results.push_back(At("soft.log"));
    }
    // The log is not reset between rounds, so the expected text grows with it: after the second
    // round it ends in two verdict lines.
    std::string expected = log;
    for (const std::string& result : results) {
        CopyAhead ahead;
        StartCopyAhead(At("alpcilat.log"), result, ahead);
        Append("alpcilat.log", "verdict\n");
        expected += "verdict\n";
        EXPECT_TRUE(FinishCopyAhead(ahead, true)) << result;
        EXPECT_EQ(ReadBytes(dir_ / "alpcilat.log"), expected) << result;
        // Reading the source alone would miss a link replaced by a separate copy; the result path
        // must still lead to the same file.
        EXPECT_TRUE(IsSameFile(At("alpcilat.log"), result)) << result;
    }
    const std::vector<std::string> names = ListDir(dir_);
    // Only the suffix is checked, as the full list depends on which links could be made.
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) {
        return name.ends_with(".tmp");
    })) << "a work file was left";
}

TEST_F(CopyAheadTest, FailedFinishKeepsTheOldResultAndLeavesNoWorkFile) {
    const struct {
        const char* what;
        bool fault;             // the fault seam fails the finish
        bool resultBecomesDir;  // the result log's name is taken by a directory
    } cases[] = {
        {"the finish made to fail", true, false},
        {"a result log that became a directory", false, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteBytes(dir_ / "alpcilat.log", LargeLog());
        WriteBytes(dir_ / "latcheck.log", "an older result\n");
        CopyAhead ahead;
        StartCopyAhead(At("alpcilat.log"), At("latcheck.log"), ahead);
        Append("alpcilat.log", "verdict\n");
        if (c.resultBecomesDir) {
            // The old result moves aside rather than being deleted, so its bytes can be checked
            // after the failure.
            fs::rename(dir_ / "latcheck.log", dir_ / "kept.log");
            fs::create_directory(dir_ / "latcheck.log");
        }
        // Armed only after the start, so the fault can meet nothing but the finish. The directory
        // case passes 0 and has to fail by itself.
        ArmFileFault(c.fault ? 1 : 0, false);
        EXPECT_FALSE(FinishCopyAhead(ahead, true)) << c.what;
        // The finish is one operation of the seam, as the copy it stands for.
        EXPECT_EQ(FileOperationCount(), 1) << c.what;
        // Disarmed here so that the next case sets up and starts its copy without a fault.
        ArmFileFault(0, false);
        EXPECT_FALSE(FileErrorText().empty()) << c.what;
        if (c.resultBecomesDir) {
            EXPECT_TRUE(fs::is_directory(dir_ / "latcheck.log")) << c.what;
            EXPECT_EQ(ReadBytes(dir_ / "kept.log"), "an older result\n") << c.what;
            EXPECT_EQ(ListDir(dir_),
                      (std::vector<std::string>{"alpcilat.log", "kept.log", "latcheck.log"}))
                << c.what;
        } else {
            EXPECT_EQ(ReadBytes(dir_ / "latcheck.log"), "an older result\n") << c.what;
            EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"alpcilat.log", "latcheck.log"}))
                << c.what;
        }
    }
}

TEST_F(CopyAheadTest, ResultMadeASymlinkDuringTheCopyHasItsTargetReplaced) {
    fs::create_directory(dir_ / "results");
    WriteBytes(dir_ / "alpcilat.log", LargeLog());
    WriteBytes(dir_ / "latcheck.log", "an older result\n");
    WriteBytes(dir_ / "results" / "device1.log", "the linked result\n");
    CopyAhead ahead;
    StartCopyAhead(At("alpcilat.log"), At("latcheck.log"), ahead);
    // The name was a regular file when the copy began and becomes a link only now, so a
    // destination settled at the start would be out of date.
    fs::remove(dir_ / "latcheck.log");
    if (!MakeSymlink(dir_ / "results" / "device1.log", dir_ / "latcheck.log")) {
        // The copy has already begun, so it is discarded before the test is skipped.
        FinishCopyAhead(ahead, false);
        GTEST_SKIP() << "no symlinks here";
    }
    Append("alpcilat.log", "verdict\n");
    ASSERT_TRUE(FinishCopyAhead(ahead, true)) << FileErrorText();
    // Renaming a finished copy onto this name would replace the link itself; the link must stay
    // and its target take the new bytes.
    EXPECT_TRUE(fs::is_symlink(dir_ / "latcheck.log"));
    EXPECT_TRUE(ReadBytes(dir_ / "results" / "device1.log") == ReadBytes(dir_ / "alpcilat.log"));
    // Both directories are listed, since a work file could be left beside the link or beside its
    // target.
    EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"alpcilat.log", "latcheck.log", "results"}));
    EXPECT_EQ(ListDir(dir_ / "results"), (std::vector<std::string>{"device1.log"}));
}

}  // namespace
