// The shared run state: test lookup and the FAIL note.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "run/check_steps.h"
#include "run/latency_log.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"
#include "tests/support/file_fault.h"

namespace {

using RunStateTest = CheckTest;

void ListTests(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        AddTest(name, 1);
    }
}

TEST_F(RunStateTest, FindTestOnAnEmptyTableFindsNothing) {
    EXPECT_EQ(FindTest(""), -1);
    EXPECT_EQ(FindTest("Burst write"), -1);
}

TEST_F(RunStateTest, FindTestComparesWholeNamesExactly) {
    ListTests({"Burst write", "Bus master idle", "Burst write"});
    struct Case {
        const char* name;
        int index;
    };
    const Case cases[] = {
        {"Burst write", 0},  // of two records with one name, the first wins
        {"Bus master idle", 1}, {"burst write", -1},  // case-sensitive
        {"Burst writ", -1},                           // a prefix is not the name
        {"Burst write ", -1},                         // nor is a longer text
        {" Burst write", -1},   {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindTest(c.name), c.index) << '"' << c.name << '"';
    }
}

// A table emptied and filled again is a new table: nothing of the old one is
// found, even at the same count.
TEST_F(RunStateTest, FindTestLooksOnlyAtRecordsInUse) {
    ListTests({"A", "B", "C"});
    EXPECT_EQ(FindTest("C"), 2);
    ClearTestTable();
    EXPECT_EQ(FindTest("A"), -1);
    EXPECT_EQ(LongestTestName(), 0u);
    ListTests({"D", "B"});
    EXPECT_EQ(FindTest("C"), -1);
    EXPECT_EQ(FindTest("A"), -1);
    EXPECT_EQ(FindTest("B"), 1);
    ListTests({"E"});
    EXPECT_EQ(FindTest("E"), 2);
}

TEST_F(RunStateTest, FindTestKeepsLongNamesApart) {
    const std::string base(300, 'n');
    ListTests({(base + "1").c_str(), (base + "2").c_str()});
    EXPECT_EQ(LongestTestName(), base.size() + 1);
    EXPECT_EQ(FindTest(base + "2"), 1);
    EXPECT_EQ(FindTest(base), -1);
}

// The index behind FindTest must answer as a walk from the first record up
// would: names that share their length and both ends share a hash, and a
// full table makes long probe chains.
TEST_F(RunStateTest, FindTestAnswersAsAWalkFromTheFirstRecord) {
    const auto walk = [](std::string_view name) {
        for (int i = 0; i < testTable.count; ++i) {
            if (testTable.records[i].name == name) {
                return i;
            }
        }
        return -1;
    };
    std::vector<std::string> asked;
    for (int i = 0; i < kTestTableSize; ++i) {
        // Same first and last eight bytes, the middle three digits apart;
        // every tenth name repeats an earlier one.
        const int id = i % 10 == 9 ? i / 3 : i;
        const std::string name = "Burst wr" + std::to_string(1000 + id) + "ite test";
        ASSERT_EQ(AddTest(name, 1), i);
        asked.push_back(name);
        asked.push_back(name.substr(0, name.size() - 1));
    }
    asked.push_back("Burst wr9999ite test");
    asked.push_back("");
    for (const std::string& name : asked) {
        ASSERT_EQ(FindTest(name), walk(name)) << '"' << name << '"';
    }
}

// Names of up to 24 bytes are told apart by their length and first, middle
// and last eight bytes alone. A full table of names that share their first
// eight bytes, or their last eight, or both and differ only in the middle,
// or differ in one byte, or only in leading NUL bytes (which pack as nothing
// into a short name's word), makes long probe chains; every name of those
// shapes, listed or not, must be found as a walk finds it.
TEST_F(RunStateTest, FindTestTellsShortNamesApartByEveryByte) {
    const auto walk = [](std::string_view name) {
        for (int i = 0; i < testTable.count; ++i) {
            if (testTable.records[i].name == name) {
                return i;
            }
        }
        return -1;
    };
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    std::vector<std::string> asked;
    for (std::size_t size = 1; size <= 27; ++size) {
        const std::string base = std::string("Burst write 0123456789abcdef").substr(0, size);
        asked.push_back(base);
        for (std::size_t at = 0; at < size; ++at) {
            std::string other = base;
            other[at] = static_cast<char>(other[at] ^ 0x01);
            asked.push_back(other);
        }
    }
    for (const char a : alphabet) {
        for (std::size_t zeros = 0; zeros < 7; ++zeros) {
            asked.push_back(std::string(zeros, '\0') + a);  // one packed word
        }
        for (std::size_t size = 8; size <= 16; ++size) {
            asked.push_back(std::string(size, a));  // one first and last eight
        }
    }
    for (const char a : alphabet) {
        for (const char b : alphabet) {
            asked.push_back(std::string("Burst wr") + a + b);            // one first eight
            asked.push_back(std::string(1, a) + b + "st write");         // one last eight
            asked.push_back(std::string("Burst ") + a + b + "ite 012");  // both ends alike
            // The first and last eight alike, the bytes between apart.
            asked.push_back(std::string("Burst wr") + a + "xLatency");             // 17 bytes
            asked.push_back(std::string("Burst wr") + a + b + "ite 01Latency");    // 23
            asked.push_back(std::string("Burst wr") + a + b + "ite 0123Latency");  // 25
        }
    }
    // Every seventh name listed, until the table is full.
    for (std::size_t i = 0; i < asked.size() && testTable.count < kTestTableSize; i += 7) {
        AddTest(asked[i], 1);
    }
    ASSERT_EQ(testTable.count, kTestTableSize);
    AddTest("", 1);
    for (const std::string& name : asked) {
        ASSERT_EQ(FindTest(name), walk(name)) << '"' << name << '"';
    }
}

// A full table takes no more records, and the lookups of those it holds stay.
TEST_F(RunStateTest, AddTestToAFullTableAddsNothing) {
    for (int i = 0; i < kTestTableSize; ++i) {
        std::string name = "T";
        name += std::to_string(i);
        ASSERT_EQ(AddTest(name, 1), i);
    }
    EXPECT_EQ(AddTest("One more, and a longer name than any", 1), -1);
    EXPECT_EQ(testTable.count, kTestTableSize);
    EXPECT_EQ(FindTest("One more, and a longer name than any"), -1);
    EXPECT_EQ(LongestTestName(), std::string("T399").size());
    EXPECT_EQ(FindTest("T399"), kTestTableSize - 1);
}

TEST_F(RunStateTest, ClearTestTableEmptiesEveryRecord) {
    ListJudged(std::vector<TestRecord>(kTestTableSize, TestRecord{"x", 1, 2, 3}));
    ASSERT_EQ(testTable.count, kTestTableSize);
    ClearTestTable();
    EXPECT_EQ(testTable.count, 0);
    for (const TestRecord& record : testTable.records) {
        ASSERT_TRUE(record.name.empty());
        ASSERT_EQ(record.requiredRuns, 0);
        ASSERT_EQ(record.runsFound, 0);
        ASSERT_EQ(record.failedRuns, 0);
    }
}

TEST_F(RunStateTest, FailNoteCreatesAMissingLog) {
    AppendFailNote();
    EXPECT_EQ(ReadBytes(kLatencyLogName), TextLines(std::string("\n") + kFailText));
}

TEST_F(RunStateTest, FailNotesStartOnTheirOwnLineAndLeaveItOpen) {
    WriteBytes(kLatencyLogName, "last line without end");
    AppendFailNote();
    AppendFailNote();
    EXPECT_EQ(
        ReadBytes(kLatencyLogName),
        "last line without end" + TextLines(std::string("\n") + kFailText + "\n" + kFailText));
}

TEST_F(RunStateTest, FailNoteThatCannotBeWrittenLeavesTheLogAlone) {
    WriteBytes(kLatencyLogName, "old\n");
    ArmFileFault(1, false);  // the open for appending
    AppendFailNote();
    EXPECT_EQ(ReadBytes(kLatencyLogName), "old\n");
}

TEST_F(RunStateTest, AppendCutShortByAFullDiskIsTakenBack) {
    // Each operation of the append in turn: open, write (half of it written
    // first, as a full disk does), sync, close.
    for (long failAt = 1; failAt <= 4; ++failAt) {
        WriteBytes(kLatencyLogName, "old\n");
        ResetRunState();
        ArmFileFault(failAt, true);
        EXPECT_FALSE(AppendOutcome("a line that must not be cut\n")) << failAt;
        ArmFileFault(0, false);
        EXPECT_EQ(ReadBytes(kLatencyLogName), "old\n") << "fault at operation " << failAt;
        // The harness finds no verdict in the log; the diagnostics say why,
        // even after a PASS.
        EXPECT_TRUE(runState.writeFailed) << failAt;
        // With the reason the failing step gave: the seam's, an I/O error.
        ASSERT_FALSE(runState.diagnostics.empty()) << failAt;
        EXPECT_EQ(runState.diagnostics.back(),
                  std::string("latcheck: cannot append to alpcilat.log: ") + std::strerror(EIO))
            << failAt;
    }
    std::filesystem::remove(kLatencyLogName);
    ArmFileFault(2, true);
    AppendFailNote();
    ArmFileFault(0, false);
    EXPECT_FALSE(std::filesystem::exists(kLatencyLogName)) << "a log the failed append created";
}

// The append itself reports nothing: a failed one comes back with the
// failing step's reason, the log taken back, and the run state untouched;
// one made comes back ok. Saying it is AppendOutcome's.
TEST_F(RunStateTest, TheAppendReturnsWhatBecameOfItAndReportsNothing) {
    for (long failAt = 0; failAt <= 4; ++failAt) {
        WriteBytes(kLatencyLogName, "old\n");
        ResetRunState();
        ArmFileFault(failAt, true);
        const Status appended = AppendToLatencyLog("new line\n");
        ArmFileFault(0, false);
        if (failAt == 0) {
            EXPECT_TRUE(IsOk(appended));
            EXPECT_EQ(ReadBytes(kLatencyLogName), "old\n" + TextLines("new line\n"));
        } else {
            EXPECT_EQ(appended.code, kStatusFailed) << failAt;
            EXPECT_EQ(appended.reason, std::strerror(EIO)) << failAt;
            EXPECT_EQ(ReadBytes(kLatencyLogName), "old\n") << failAt;
        }
        EXPECT_FALSE(runState.writeFailed) << failAt;
        EXPECT_FALSE(runState.outcomeWritten) << failAt;
        EXPECT_TRUE(runState.notRecorded.empty()) << failAt;
        EXPECT_TRUE(runState.diagnostics.empty()) << failAt;
    }
}

// Collects what ForEachDiagnostic hands out, a message of the sealed-file
// code marked with "codec: ".
void CollectDiagnostic(void* context, const std::string& line, bool codec) {
    static_cast<std::vector<std::string>*>(context)->push_back((codec ? "codec: " : "") + line);
}

// The codec's messages come out where they were met among the facts, each as
// often as it was said, and those met after the last fact come last.
TEST_F(RunStateTest, CodecMessagesComeInTheirPlaceAmongTheFacts) {
    ResetRunState();
    ReportCodecMessage("before any fact", 1);
    ReportDiagnostic("first");
    ReportCodecMessage("Fatal error in InputBit!\n", 3);
    ReportCodecMessage("Input file is damaged and cannot be decrypted.", 1);
    ReportDiagnostic("second");
    ReportDiagnostic("third");
    ReportCodecMessage("after the last", 2);
    std::vector<std::string> lines;
    ForEachDiagnostic(CollectDiagnostic, &lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "codec: before any fact", "latcheck: first", "codec: Fatal error in InputBit!\n",
                  "codec: Fatal error in InputBit!\n", "codec: Fatal error in InputBit!\n",
                  "codec: Input file is damaged and cannot be decrypted.", "latcheck: second",
                  "latcheck: third", "codec: after the last", "codec: after the last"}));
    // The facts alone stay as they were recorded.
    EXPECT_EQ(runState.diagnostics,
              (std::vector<std::string>{"latcheck: first", "latcheck: second", "latcheck: third"}));
    EXPECT_EQ(CodecDiagnosticLine("Fatal error in InputBit!\n"),
              "latcheck: Fatal error in InputBit!");
    EXPECT_EQ(CodecDiagnosticLine("Input file is incompatible for decryption."),
              "latcheck: Input file is incompatible for decryption.");
    ResetRunState();
    lines.clear();
    ForEachDiagnostic(CollectDiagnostic, &lines);
    EXPECT_TRUE(lines.empty());
}

TEST_F(RunStateTest, NoticeShowsCaptionThenBody) {
    ::testing::internal::CaptureStderr();
    ShowNotRunNotice();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), NoticeOnStandardError());
    EXPECT_FALSE(runState.testsNotRun);
}

}  // namespace
