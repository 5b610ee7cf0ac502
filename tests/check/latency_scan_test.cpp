// The latency log scanner: which lines make a block, which blocks count, and
// which runs fail.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "results/latency_scan.h"
#include "run/check_steps.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"
#include "tests/support/file_fault.h"
#include "text/line_reader.h"

namespace {

// What a log gains after its own bytes when the scan ends in FAIL.
const std::string kFailNote = TextLines(std::string("\n") + kFailText);

// A whole run block for `name` with `body` between its name and end lines.
std::string Block(const std::string& name, const std::string& body = "latency 12 cycles\n") {
    // The callers end `body` with its own newline, so that the end marker starts a new line.
    return RunBlock(name, body, "", " run");
}

// The two counts of one table record, kept together so that a whole table can be compared in one
// check.
struct Counts {
    int runsFound;
    int failedRuns;
    bool operator==(const Counts&) const = default;
};

// Found by GoogleTest when it prints a mismatch, so that a failing case shows "1 found, 0 failed"
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Counts& counts) {
    return out << counts.runsFound << " found, " << counts.failedRuns << " failed";
}

class ScanTest : public CheckTest {
protected:
    // Lists the tests `names`, each requiring one run.
    static void List(const std::vector<std::string>& names) {
        // Counts add up in the table from scan to scan. Clearing it first lets a loop call List
        // before each case and start again from zero.
        ClearTestTable();
        for (const std::string& name : names) {
            AddTest(name, 1);
        }
    }

    // Keeps the order of the table, so the first entry belongs to the first name given to List.
    static std::vector<Counts> CountsOfTable() {
        std::vector<Counts> counts;
        for (int i = 0; i < testTable.count; ++i) {
            counts.push_back({testTable.records[i].runsFound, testTable.records[i].failedRuns});
        }
        return counts;
    }
};

// A scan's ways of reading blocks, each held to every rule by name: the
// whole-block path wherever the reader's block holds a block whole, the
// line-by-line path for every block, and the program's mix of the two.
class ScanPathTest : public ScanTest, public ::testing::WithParamInterface<ScanPaths> {
protected:
    // Scans in blocks of `blockSize` by the path under test and checks that
    // the path was the one asked for: the line-by-line path reads no block
    // whole.
    static bool Scan(std::size_t blockSize = kLineBlockSize) {
        long long readWhole = -1;
        const bool scanned = LatencyLogScanned(blockSize, GetParam(), &readWhole);
        EXPECT_GE(readWhole, 0);
        if (GetParam() == kLineByLine) {
            EXPECT_EQ(readWhole, 0);
        }
        return scanned;
    }
};

std::string PathName(const ::testing::TestParamInfo<ScanPaths>& info) {
    switch (info.param) {
        case kWholeBlocksWherePaying:
            return "TheProgramsWay";
        case kWholeBlocksWherever:
            return "WholeBlocks";
        case kLineByLine:
            return "LineByLine";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Paths, ScanPathTest,
                         ::testing::Values(kWholeBlocksWherever, kLineByLine,
                                           kWholeBlocksWherePaying),
                         PathName);

// One log and what scanning it must give with A and B listed. `wellFormed` is both the expected
// return value and the sign whether the file keeps its bytes or gains the FAIL text.
struct ScanCase {
    const char* name;
    std::string log;
    bool wellFormed;         // true: whole log read; false: FAIL line appended
    std::vector<Counts> ab;  // counts of A and B
};

// The cases of the block rules.
std::vector<ScanCase> BlockRuleCases() {
    return {
        {"no blocks at all", "just text\nERROR outside\n", true, {{0, 0}, {0, 0}}},
        {"an empty log", "", true, {{0, 0}, {0, 0}}},
        {"one clean block", Block("A"), true, {{1, 0}, {0, 0}}},
        {"a block of a test not listed changes nothing",
         Block("C", "ERROR\n"),
         true,
         {{0, 0}, {0, 0}}},
        {"each block counts", Block("A") + Block("B") + Block("A"), true, {{2, 0}, {1, 0}}},
        {"an error marker on the end line fails the run, before or after the end marker",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\nERROR [PCI Latency End]\n"
         "[PCI Latency Begin]\nB PCI Latency log:\n[PCI Latency End] Quorvel Card "
         "Initialization Failed\n",
         true,
         {{1, 1}, {1, 1}}},
        {"ERROR as part of a word fails the run",
         Block("A", "3 ERRORS seen\n"),
         true,
         {{1, 1}, {0, 0}}},
        {"error in lower case does not", Block("A", "error\nError\n"), true, {{1, 0}, {0, 0}}},
        {"a missing card fails the run",
         Block("A", "Unable to find Quorvel Card 2\n"),
         true,
         {{1, 1}, {0, 0}}},
        {"a failed initialisation fails the run",
         Block("A", "x Quorvel Card Initialization Failed\n"),
         true,
         {{1, 1}, {0, 0}}},
        {"near misses of the markers do not",
         Block("A", "Unable to find Quorvel card\nQuorvel Card Initialisation Failed\nERR OR\n"),
         true,
         {{1, 0}, {0, 0}}},
        {"two error lines add one failed run",
         Block("A", "ERROR one\nERROR two\n"),
         true,
         {{1, 1}, {0, 0}}},
        {"an error marker on the end line counts",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\nERROR [PCI Latency End]\n",
         true,
         {{1, 1}, {0, 0}}},
        {"errors after the end line belong to no run",
         Block("A") + "ERROR\n",
         true,
         {{1, 0}, {0, 0}}},
        {"an end line of the end marker alone ends the block",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\n[PCI Latency End]\nERROR\n"
         "[PCI Latency Begin]\nB PCI Latency log:\n[PCI Latency End]\r\nERROR\n" +
             Block("A"),
         true,
         {{2, 0}, {1, 0}}},
        {"an end line with text around its marker ends the block",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\nrun done [PCI Latency End] at 12:00\n"
         "ERROR outside any block\n" +
             Block("B"),
         true,
         {{1, 0}, {1, 0}}},
        {"each marker fails the run on its own, and only in its block",
         Block("A", "Quorvel Card Initialization Failed\n") + Block("B") +
             Block("A", "Unable to find Quorvel Card\n") + Block("B", "ok ERROR\n") + Block("A"),
         true,
         {{3, 2}, {2, 1}}},
        {"a block without its end line ends at the next begin line",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\n" + Block("B", "ERROR\n"),
         true,
         {{1, 0}, {1, 1}}},
        {"an error before the next begin line stays with the block cut short",
         "[PCI Latency Begin]\nA PCI Latency log:\nERROR\n" + Block("B"),
         true,
         {{1, 1}, {1, 0}}},
        {"an error on the begin line that cuts a block short counts for neither",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\n[PCI Latency Begin] ERROR\n"
         "B PCI Latency log:\n[PCI Latency End]\n",
         true,
         {{1, 0}, {1, 0}}},
        {"a begin line holding the end marker starts the next block",
         "[PCI Latency Begin]\nA PCI Latency log:\n[PCI Latency Begin][PCI Latency End]\n"
         "B PCI Latency log:\nERROR\n[PCI Latency End]\n",
         true,
         {{1, 0}, {1, 1}}},
        {"a block glued to a FAIL line is seen",
         std::string(kFailText) + Block("A", "ERROR\n") + Block("B"),
         true,
         {{1, 1}, {1, 0}}},
        {"a block glued to a PASSED line is seen",
         "\n" + std::string(kPassText) + Block("B"),
         true,
         {{0, 0}, {1, 0}}},
        {"a glued block cuts the block before it short",
         "[PCI Latency Begin]\nA PCI Latency log:\nok\n" + std::string(kFailText) +
             Block("B", "ERROR\n"),
         true,
         {{1, 0}, {1, 1}}},
        {"the verdict text must stand at the line start",
         " " + std::string(kFailText) + Block("B") + "x" + std::string(kPassText) + Block("A"),
         true,
         {{0, 0}, {0, 0}}},
        {"and be followed directly by the begin marker",
         std::string(kFailText) + " " + Block("B"),
         true,
         {{0, 0}, {0, 0}}},
        {"a block cut off by the end of the file still counts",
         "[PCI Latency Begin]\nA PCI Latency log:\nERROR",
         true,
         {{1, 1}, {0, 0}}},
        {"a log ending with a name line counts the run",
         "[PCI Latency Begin]\nA PCI Latency log:\n",
         true,
         {{1, 0}, {0, 0}}},
        {"a log ending with a name line without line end",
         "[PCI Latency Begin]\nA PCI Latency log:",
         true,
         {{1, 0}, {0, 0}}},
        {"a begin line that is the last line without line end is ignored",
         Block("A") + "[PCI Latency Begin]",
         true,
         {{1, 0}, {0, 0}}},
        {"text after the begin marker still begins a block",
         "[PCI Latency Begin] 12:00:01\nB PCI Latency log:\n[PCI Latency End]\n",
         true,
         {{0, 0}, {1, 0}}},
        {"a space before the begin marker does not",
         " [PCI Latency Begin]\nB PCI Latency log:\nERROR\n[PCI Latency End]\n",
         true,
         {{0, 0}, {0, 0}}},
        {"begin and name lines are not searched for errors",
         "[PCI Latency Begin] ERROR\nA PCI Latency log: ERROR\nok\n[PCI Latency End]\n",
         true,
         {{1, 0}, {0, 0}}},
        {"an end marker on the name line does not end the block",
         "[PCI Latency Begin]\nA PCI Latency log: [PCI Latency End]\nERROR\n[PCI Latency End]\n",
         true,
         {{1, 1}, {0, 0}}},
        {"a begin line inside a body starts a block that needs its name line",
         "[PCI Latency Begin]\nA PCI Latency log:\n[PCI Latency Begin]\nno name here\n"
         "[PCI Latency End]\n",
         false,
         {{1, 0}, {0, 0}}},
        {"the name is the text before the first marker",
         "[PCI Latency Begin]\nA PCI Latency log: B PCI Latency log:\n[PCI Latency End]\n",
         true,
         {{1, 0}, {0, 0}}},
        {"a space in front of the name makes another name", Block(" A"), true, {{0, 0}, {0, 0}}},
        {"two spaces before the marker make another name", Block("A "), true, {{0, 0}, {0, 0}}},
        {"earlier verdicts in the log are ignored",
         Block("A") + "\n" + kFailText + "\nTest: A requires 1 passing runs.\n" + Block("B"),
         true,
         {{1, 0}, {1, 0}}},
        {"CR LF line ends",
         "[PCI Latency Begin]\r\nA PCI Latency log:\r\nERROR\r\n"
         "[PCI Latency End]\r\nERROR after the block\r\n[PCI Latency Begin]\r\n"
         "B PCI Latency log:\r\nok\r\n[PCI Latency End]\r\nERROR\r\n",
         true,
         {{1, 1}, {1, 0}}},
        {"a log ending right after a begin line fails",
         Block("A") + "[PCI Latency Begin]\n",
         false,
         {{1, 0}, {0, 0}}},
        {"two begin lines in a row fail",
         "[PCI Latency Begin]\n[PCI Latency Begin]\nA PCI Latency log:\n[PCI Latency End]\n",
         false,
         {{0, 0}, {0, 0}}},
        {"a name line without its marker fails, counts so far stay",
         Block("A", "ERROR\n") + "[PCI Latency Begin]\nB PCI Latency log\n" + Block("B"),
         false,
         {{1, 1}, {0, 0}}},
        {"the name marker needs its leading space",
         "[PCI Latency Begin]\nAPCI Latency log:\n[PCI Latency End]\n",
         false,
         {{0, 0}, {0, 0}}},
    };
}

// Reader blocks from the smallest, where few lines fit and blocks straddle
// its ends, to the program's.
constexpr std::size_t kBlockSizes[] = {kMinLineBlockSize, kMinLineBlockSize + 37, 4096,
                                       kLineBlockSize};

TEST_P(ScanPathTest, BlockRules) {
    for (const std::size_t blockSize : kBlockSizes) {
        for (const ScanCase& c : BlockRuleCases()) {
            const std::string where =
                std::string(c.name) + ", blocks of " + std::to_string(blockSize);
            List({"A", "B"});
            std::filesystem::remove(kLatencyLogName);
            WriteBytes(kLatencyLogName, c.log);
            EXPECT_EQ(Scan(blockSize), c.wellFormed) << where;
            EXPECT_EQ(CountsOfTable(), c.ab) << where;
            EXPECT_EQ(ReadBytes(kLatencyLogName), c.wellFormed ? c.log : c.log + kFailNote)
                << where;
            EXPECT_FALSE(runState.testsNotRun) << where;
        }
    }
}

TEST_P(ScanPathTest, BlockRulesHoldWhereverTheReadersBlockEnds) {
    // Blocks that lie whole in the reader's block are read at once, the
    // others line by line across its refills. Lines before a log leave its
    // counts alone and move the end of the reader's first block through it.
    for (const ScanCase& c : BlockRuleCases()) {
        for (const std::size_t blockSize : {kMinLineBlockSize, kMinLineBlockSize + 37}) {
            for (std::size_t before = 0; before <= 2 * blockSize; before += 7) {
                const std::string lines =
                    before == 0 ? "" : std::string(before - 1, 'x').append(1, '\n');
                List({"A", "B"});
                std::filesystem::remove(kLatencyLogName);
                WriteBytes(kLatencyLogName, lines + c.log);
                const std::string where = std::string(c.name) + ", blocks of " +
                                          std::to_string(blockSize) + ", " +
                                          std::to_string(before) + " bytes before";
                ASSERT_EQ(Scan(blockSize), c.wellFormed) << where;
                ASSERT_EQ(CountsOfTable(), c.ab) << where;
            }
        }
    }
}

// A log saved by an editor as UTF-8 starts with a byte-order mark, which is
// no part of its first line; anywhere else those bytes are text like any
// other. The log keeps its bytes.
TEST_P(ScanPathTest, AByteOrderMarkAtTheStartIsNoPartOfTheFirstLine) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::vector<ScanCase> cases = {
        {"a mark before the first block",
         mark + Block("A", "ERROR\n") + Block("B"),
         true,
         {{1, 1}, {1, 0}}},
        {"with CR LF line ends",
         mark + "[PCI Latency Begin]\r\nB PCI Latency log:\r\nERROR\r\n[PCI Latency End]\r\n",
         true,
         {{0, 0}, {1, 1}}},
        {"before a block glued to a FAIL line",
         mark + kFailText + Block("A"),
         true,
         {{1, 0}, {0, 0}}},
        {"before a begin line without a name line",
         mark + "[PCI Latency Begin]\nno name\n",
         false,
         {{0, 0}, {0, 0}}},
        {"a mark alone", mark, true, {{0, 0}, {0, 0}}},
        {"only one mark is passed over",
         mark + mark + Block("A") + Block("B"),
         true,
         {{0, 0}, {1, 0}}},
        {"a mark at the start of a later line is part of it",
         "\n" + mark + Block("A") + Block("B"),
         true,
         {{0, 0}, {1, 0}}},
        {"a mark cut short is part of the line",
         mark.substr(0, 2) + Block("A") + Block("B"),
         true,
         {{0, 0}, {1, 0}}},
    };
    for (const std::size_t blockSize : kBlockSizes) {
        for (const ScanCase& c : cases) {
            const std::string where =
                std::string(c.name) + ", blocks of " + std::to_string(blockSize);
            List({"A", "B"});
            std::filesystem::remove(kLatencyLogName);
            WriteBytes(kLatencyLogName, c.log);
            EXPECT_EQ(Scan(blockSize), c.wellFormed) << where;
            EXPECT_EQ(CountsOfTable(), c.ab) << where;
            EXPECT_EQ(ReadBytes(kLatencyLogName), c.wellFormed ? c.log : c.log + kFailNote)
                << where;
        }
    }
    // The mark is in no line, so the lines are numbered as without it.
    List({"A", "B"});
    runState.diagnostics.clear();
    WriteBytes(kLatencyLogName, mark + Block("A") + "[PCI Latency Begin]\n");
    EXPECT_FALSE(Scan());
    EXPECT_EQ(runState.refusal,
              std::string("the log block at line 5 of ") + kLatencyLogName + " has no name line");
}

// The whole-block path reads the short blocks of a log from its first
// block on, and goes on reading them whole across the ends of the reader's
// block; the line-by-line path reads none whole.
TEST_P(ScanPathTest, ShortBlocksAreReadWholeFromTheFirst) {
    List({"A", "B"});
    std::string log;
    for (int i = 0; i < 300; ++i) {
        log += Block(i % 2 == 0 ? "A" : "B", i % 3 == 0 ? "ERROR\n" : "ok\n");
    }
    WriteBytes(kLatencyLogName, log);
    for (const std::size_t blockSize : kBlockSizes) {
        List({"A", "B"});
        long long readWhole = -1;
        EXPECT_TRUE(LatencyLogScanned(blockSize, GetParam(), &readWhole)) << blockSize;
        EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{150, 50}, {150, 50}})) << blockSize;
        EXPECT_EQ(readWhole, GetParam() == kLineByLine ? 0 : 300) << blockSize;
    }
}

TEST_P(ScanPathTest, TheAPrefixOfALinesStartIsNotABeginLine) {
    // The case above covers "no marker"; this one is the begin marker cut
    // short by one character.
    List({"A"});
    WriteBytes(kLatencyLogName, "[PCI Latency Begin\nA PCI Latency log:\n[PCI Latency End]\n");
    EXPECT_TRUE(Scan());
    EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{0, 0}}));
}

TEST_P(ScanPathTest, EmptyNameMatchesAnEmptyNamedTest) {
    List({"", "A"});
    WriteBytes(kLatencyLogName, Block("") + Block("A"));
    EXPECT_TRUE(Scan());
    EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{1, 0}, {1, 0}}));
}

TEST_P(ScanPathTest, RunsOfATestListedTwiceGoToItsFirstRecord) {
    List({"A", "A"});
    WriteBytes(kLatencyLogName, Block("A") + Block("A", "ERROR\n"));
    EXPECT_TRUE(Scan());
    EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{2, 1}, {0, 0}}));
}

TEST_P(ScanPathTest, LongNamesAndLinesAreReadWhole) {
    const std::string name(100000, 'n');
    List({name, name + "x"});
    const std::string longBody = std::string(2000000, '.') + " ERROR\n";
    WriteBytes(kLatencyLogName, Block(name + "x", longBody) + Block(name) + Block(name + "xx"));
    EXPECT_TRUE(Scan());
    EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{1, 0}, {1, 1}}));
}

// Name lines longer than the reader's block: the name is still compared
// whole, a text before the marker longer than every listed name names none of
// them, and a marker far out in the line still makes it a name line.
TEST_P(ScanPathTest, NameLinesLongerThanTheBlockAreJudgedWhole) {
    const std::string name(2 * kLineBlockSize + 300, 'n');
    List({name, "A"});
    const std::string farMarker = std::string(3 * kLineBlockSize, 'x') + " PCI Latency log:";
    struct Case {
        const char* name;
        std::string log;
        bool wellFormed;
        std::vector<Counts> counts;
    };
    const Case cases[] = {
        {"the long name", Block(name, "ERROR\n"), true, {{1, 1}, {0, 0}}},
        {"the long name and one byte more", Block(name + "n"), true, {{0, 0}, {0, 0}}},
        {"the long name but one byte", Block(name.substr(1)), true, {{0, 0}, {0, 0}}},
        {"the long name with a long rest after the marker",
         "[PCI Latency Begin]\n" + name + " PCI Latency log:" + name + "\nok\n[PCI Latency End]\n",
         true,
         {{1, 0}, {0, 0}}},
        {"a marker far out in the line",
         Block(farMarker.substr(0, farMarker.size() - 17)) + Block("A"),
         true,
         {{0, 0}, {1, 0}}},
        {"a long line without the marker",
         "[PCI Latency Begin]\n" + std::string(3 * kLineBlockSize, 'x') + "\n" + Block("A"),
         false,
         {{0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        List({name, "A"});
        WriteBytes(kLatencyLogName, c.log);
        EXPECT_EQ(Scan(), c.wellFormed) << c.name;
        EXPECT_EQ(CountsOfTable(), c.counts) << c.name;
    }
}

TEST_P(ScanPathTest, CountsStayRightAcrossManyBlocks) {
    // Enough blocks that the log is read in several pieces; every seventh run
    // fails, with its error on a different body line each time.
    List({"A", "B"});
    std::string log;
    int aFailures = 0;
    for (int i = 0; i < 30000; ++i) {
        if (i % 2 == 1) {
            log += Block("B", "ok\n");
            continue;
        }
        std::string body = "line one\nline two\nline three\n";
        if (i % 7 == 0) {
            body.insert(static_cast<std::size_t>(i % 3) * 9, "ERROR\n");
            ++aFailures;
        }
        log += Block("A", body);
    }
    WriteBytes(kLatencyLogName, log);
    EXPECT_TRUE(Scan());
    EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{15000, aFailures}, {15000, 0}}));
}

TEST_F(ScanTest, MissingLogMeansTestsNotRun) {
    List({"A"});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LatencyLogScanned());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), NoticeOnStandardError());
    EXPECT_TRUE(runState.testsNotRun);
    EXPECT_FALSE(FileExists(kLatencyLogName));
    // The reason is the one the platform gives for a missing file.
    std::string missing;
    EXPECT_EQ(OpenFileStream("absent.log", "rb", missing), nullptr);
    EXPECT_EQ(runState.diagnostics,
              std::vector<std::string>{std::string("latcheck: tests not run: cannot read ") +
                                       kLatencyLogName + ": " + missing});
}

TEST_F(ScanTest, UnreadableLogMeansTestsNotRun) {
    List({"A"});
    const std::string log = Block("A") + Block("A");
    WriteBytes(kLatencyLogName, log);
    ArmFileFault(2, false);  // the open succeeds, the first read fails
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LatencyLogScanned());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), NoticeOnStandardError());
    EXPECT_TRUE(runState.testsNotRun);
    EXPECT_EQ(ReadBytes(kLatencyLogName), log);
    // The read failed without a reason of its own: it failed on the device.
    EXPECT_EQ(runState.diagnostics,
              std::vector<std::string>{std::string("latcheck: tests not run: cannot read ") +
                                       kLatencyLogName + ": " + std::strerror(EIO)});
}

// A latency log that is not a regular file is not read, and never waited
// on: tests not run, with the reason.
TEST_F(ScanTest, ALogThatIsNoRegularFileMeansTestsNotRun) {
    List({"A"});
    std::filesystem::create_directory(kLatencyLogName);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LatencyLogScanned());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), NoticeOnStandardError());
    EXPECT_TRUE(runState.testsNotRun);
    const std::string said =
        std::string("latcheck: tests not run: cannot read ") + kLatencyLogName + ": ";
    ASSERT_EQ(runState.diagnostics.size(), 1u);
#ifdef _WIN32
    // Windows refuses to open a folder as a file before it can be told apart.
    EXPECT_GT(runState.diagnostics[0].size(), said.size());
    EXPECT_EQ(runState.diagnostics[0].substr(0, said.size()), said);
#else
    EXPECT_EQ(runState.diagnostics[0], said + "not a regular file");
#endif
}

// The scan decides and reports nothing: what stopped it comes back as its
// status, and the log, the diagnostics, the flags and standard error (where
// the notice goes) are left as they were; the driver's step says it.
TEST_F(ScanTest, TheScanReturnsWhatStoppedItAndReportsNothing) {
    std::string missing;
    EXPECT_EQ(OpenFileStream("absent.log", "rb", missing), nullptr);
    struct Case {
        const char* name;
        bool logThere;
        std::string log;
        StatusCode code;
        std::string reason;
    };
    const Case cases[] = {
        {"a log read whole", true, Block("A") + Block("A", "ERROR\n"), kStatusOk, ""},
        {"no log", false, "", kStatusNotRun,
         std::string("cannot read ") + kLatencyLogName + ": " + missing},
        {"a block without its name line", true, Block("A") + "[PCI Latency Begin]\nno name\n",
         kStatusRefused,
         std::string("the log block at line 5 of ") + kLatencyLogName + " has no name line"},
    };
    for (const Case& c : cases) {
        ResetRunState();
        List({"A"});
        std::filesystem::remove(kLatencyLogName);
        if (c.logThere) {
            WriteBytes(kLatencyLogName, c.log);
        }
        ::testing::internal::CaptureStderr();
        const Status scanned = ScanLatencyLog();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(scanned.code, c.code) << c.name;
        EXPECT_EQ(scanned.reason, c.reason) << c.name;
        EXPECT_EQ(FileExists(kLatencyLogName), c.logThere) << c.name;
        if (c.logThere) {
            EXPECT_EQ(ReadBytes(kLatencyLogName), c.log) << c.name;
        }
        EXPECT_TRUE(runState.diagnostics.empty()) << c.name;
        EXPECT_FALSE(runState.testsNotRun) << c.name;
        EXPECT_TRUE(runState.refusal.empty()) << c.name;
        EXPECT_FALSE(runState.outcomeWritten) << c.name;
    }
    // The counts made before the refused block stay.
    EXPECT_EQ(CountsOfTable(), (std::vector<Counts>{{1, 0}}));
}

// `count` blocks of A, each followed by a line between blocks: five lines
// each.
std::string ManyBlocks(int count) {
    std::string log;
    for (int i = 0; i < count; ++i) {
        log += Block("A", i % 2 == 0 ? "ok\n" : "ERROR\n") + "banner\n";
    }
    return log;
}

// The FAIL for a block without its name line says which block: the number
// of its begin line, counted from 1 over every line of the log.
TEST_P(ScanPathTest, ABlockWithoutItsNameLineIsNamedByItsLineNumber) {
    struct Case {
        const char* name;
        std::string log;
        int line;
    };
    const Case cases[] = {
        {"the first line", "[PCI Latency Begin]\nno name\n", 1},
        {"after a whole block and other lines",
         Block("A") + "banner\n\n" + "[PCI Latency Begin]\n[PCI Latency Begin]\n", 7},
        {"a begin line that cuts a block short",
         Block("A") + "[PCI Latency Begin]\nB PCI Latency log:\nok\n[PCI Latency Begin]\nnothing\n",
         8},
        {"a begin line glued to the FAIL line",
         std::string("\n").append(kFailText).append("[PCI Latency Begin]\n"), 2},
        {"CR LF line ends count once", "x\r\n\r\n[PCI Latency Begin]\r\nno name\r\n", 3},
        {"a long line counts once",
         std::string(3 * kLineBlockSize, 'x') + "\n[PCI Latency Begin]\nno name\n", 2},
        {"after 70 blocks and lines between them", ManyBlocks(70) + "[PCI Latency Begin]\n",
         70 * 5 + 1},
    };
    for (const Case& c : cases) {
        List({"A", "B"});
        runState.diagnostics.clear();
        WriteBytes(kLatencyLogName, c.log);
        EXPECT_FALSE(Scan()) << c.name;
        EXPECT_EQ(runState.diagnostics,
                  std::vector<std::string>{"latcheck: FAIL: the log block at line " +
                                           std::to_string(c.line) + " of " + kLatencyLogName +
                                           " has no name line"})
            << c.name;
    }
}

}  // namespace
