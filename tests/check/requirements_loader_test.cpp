// The requirements stage: finding the section, loading the table, refusing
// what cannot be trusted, and leaving the file as it was.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "requirements/requirement_lines.h"
#include "requirements/requirements_lint.h"
#include "requirements/requirements_loader.h"
#include "run/check_steps.h"
#include "run/dry_run.h"
#include "seal/seal.h"
#include "seal/seal_format.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"
#include "tests/support/file_fault.h"
#include "tests/support/plain_lzw.h"

namespace {

const std::string kFailNote = TextLines(std::string("\n") + kFailText);

// The requirements file of the default place, sealed, with a fresh log.
class LoadRequirementsTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        path_ = Beside("pcilatreq.ini");
        runState.requirementsPath = path_;
    }

    // Seals `text` as the requirements file and loads it for `returnNumber`.
    bool Load(const std::string& text, int returnNumber) {
        sealed_ = WriteSealed(path_, text);
        runState.returnNumber = returnNumber;
        return RequirementsLoaded();
    }

    // The table as name:required pairs.
    static std::vector<std::string> Table() {
        std::vector<std::string> rows;
        for (int i = 0; i < testTable.count; ++i) {
            const TestRecord& record = testTable.records[i];
            rows.push_back(record.name + ":" + std::to_string(record.requiredRuns));
        }
        return rows;
    }

    // The file holds the very bytes it held before, and nothing was made
    // beside it.
    void ExpectUntouched() {
        EXPECT_EQ(ReadBytes(path_), sealed_);
        EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty());
    }

    // Seals `text` as the kit and loads its section 2 once with no fault, to
    // count the file operations a load makes. Returns that count.
    long OperationsOfASealedLoad(const std::string& text) {
        sealed_ = WriteSealed(path_, text);
        runState.returnNumber = 2;
        ArmFileFault(0, false);
        EXPECT_TRUE(RequirementsLoaded());
        return FileOperationCount();
    }

    // Loads section 2 of the kit afresh with its file operation `failAt`
    // failing; `faulted` gets the operation the seam failed. Returns whether
    // the load succeeded.
    bool LoadFailingAt(long failAt, FileOperation& faulted) {
        ResetRunState();
        runState.requirementsPath = path_;
        runState.returnNumber = 2;
        ClearTestTable();
        ArmFileFault(failAt, false);
        const bool loaded = RequirementsLoaded();
        faulted = FaultedOperation();
        ArmFileFault(0, false);
        return loaded;
    }

    std::string path_;
    std::string sealed_;
};

// The example of a file for return numbers 1 and 2.
const char kTwoSections[] =
    "Return#= 1\n"
    "TestName= Bus master idle, NumDevices= 2\n"
    "Return#= 2\n"
    "TestName= Bus master idle, NumDevices= 1\n"
    "TestName= Burst write, NumDevices= 3\n";

TEST_F(LoadRequirementsTest, LoadsTheSelectedSection) {
    ASSERT_TRUE(Load(kTwoSections, 2));
    EXPECT_EQ(Table(), (std::vector<std::string>{"Bus master idle:1", "Burst write:3"}));
    for (int i = 0; i < testTable.count; ++i) {
        EXPECT_EQ(testTable.records[i].runsFound, 0);
        EXPECT_EQ(testTable.records[i].failedRuns, 0);
    }
    ExpectUntouched();
    EXPECT_FALSE(FileExists(kLatencyLogName));
}

TEST_F(LoadRequirementsTest, SectionEndsAtTheNextSectionLine) {
    ASSERT_TRUE(Load(kTwoSections, 1));
    EXPECT_EQ(Table(), (std::vector<std::string>{"Bus master idle:2"}));
    ExpectUntouched();
}

struct SectionCase {
    const char* name;
    std::string text;
    int returnNumber;
    std::vector<std::string> table;
};

// Kit layouts that load, each with the table it gives.
const std::vector<SectionCase>& SectionCases() {
    static const std::vector<SectionCase> cases = {
        {"a longer number heads another section",
         "Return#= 12\nTestName= Twelve, NumDevices= 1\nReturn#= 1\n"
         "TestName= One, NumDevices= 1\n",
         1,
         {"One:1"}},
        {"the first line holding the whole number wins",
         "Return#= 1 first\nTestName= First, NumDevices= 1\nReturn#= 1\n"
         "TestName= Second, NumDevices= 1\n",
         1,
         {"First:1"}},
        {"section 12 is found after section 1",
         "Return#= 1\nTestName= One, NumDevices= 1\nReturn#= 12\n"
         "TestName= Twelve, NumDevices= 1\n",
         12,
         {"Twelve:1"}},
        {"a section without tests loads empty", "Return#= 1\nnothing here\nReturn#= 2\n", 1, {}},
        {"a section at the end of the file without tests", "Return#= 1\n", 1, {}},
        {"other lines inside the section are ignored",
         "Return#= 3\n; comment\nTestName= A, NumDevices= 2\n\nTestName= B, NumDevices= 1\n",
         3,
         {"A:2", "B:1"}},
        {"any line holding Return#= ends the section",
         "Return#= 1\nTestName= A, NumDevices= 1\nx Return#=y\nTestName= B, NumDevices= 1\n",
         1,
         {"A:1"}},
        {"the line after the section line is always a possible test line",
         "Return#= 1\nReturn#= 2\nTestName= A, NumDevices= 1\nReturn#= 3\n",
         1,
         {"A:1"}},
        {"a comment holding both markers is a test line",
         "Return#= 1\n; TestName= A, NumDevices= 1\n# TestName= B, NumDevices= 2\n",
         1,
         {"A:1", "B:2"}},
        {"comments about the markers and longer words are ignored",
         "Return#= 1\n; Format: TestName=<name>, NumDevices=<n>\nDefaultNumDevices=1\n"
         "# numdevices = how many devices must pass\nTestName= A, NumDevices= 1\n",
         1,
         {"A:1"}},
        {"a section line holding a test marker in another section does not matter",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= 2\rTestName= B, NumDevices= 1\n",
         1,
         {"A:1"}},
        {"negative return numbers select their own section",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= -1\nTestName= M, NumDevices= 1\n",
         -1,
         {"M:1"}},
        {"the same test listed twice stays listed twice",
         "Return#= 0\nTestName= A, NumDevices= 1\nTestName= A, NumDevices= 2\n",
         0,
         {"A:1", "A:2"}},
        {"CR LF line ends", "Return#= 1\r\nTestName= A, NumDevices= 2\r\n", 1, {"A:2"}},
        // The last line of the file counts even without a line end.
        {"a last test line without line end is loaded",
         "Return#= 1\nTestName= A, NumDevices= 1\nTestName= B, NumDevices= 2",
         1,
         {"A:1", "B:2"}},
        {"a last section line without line end is found", "Return#= 0\nReturn#= 1", 1, {}},
        {"a test line right after a last-but-one section line",
         "Return#= 1\nTestName= A, NumDevices= 1",
         1,
         {"A:1"}},
        // A comment after the section number holds no test, even one that
        // names a marker; nor does one on the section line right after it.
        {"a comment after the section number",
         "Return#= 3   ; NumDevices = devices per board\nTestName= A, NumDevices= 2\n",
         3,
         {"A:2"}},
        {"a hash comment after the section number",
         "Return#= 3 # TestName = see below\nTestName= A, NumDevices= 2\n",
         3,
         {"A:2"}},
        {"a commented section line right after the section line",
         "Return#= 1\nReturn#= 2 ; NumDevices = per board\nTestName= A, NumDevices= 1\n",
         1,
         {"A:1"}},
        {"a comment joined to the section line by a lone CR",
         "Return#= 1\r; NumDevices = per board\nTestName= A, NumDevices= 1\n",
         1,
         {"A:1"}},
        // A name that runs to the end of its line ends before the line end,
        // whichever the line end is.
        {"a name after the count",
         "Return#= 1\nNumDevices= 1 TestName= Burst write\n",
         1,
         {"Burst write:1"}},
        {"a name right after its marker",
         "Return#= 1\nTestName= NumDevices= 1\n",
         1,
         {"NumDevices= 1:1"}},
    };
    return cases;
}

TEST_F(LoadRequirementsTest, SectionRules) {
    for (const SectionCase& c : SectionCases()) {
        ClearTestTable();
        EXPECT_TRUE(Load(c.text, c.returnNumber)) << c.name;
        EXPECT_EQ(Table(), c.table) << c.name;
        ExpectUntouched();
        EXPECT_FALSE(FileExists(kLatencyLogName)) << c.name;
    }
}

// `text` with every LF that no CR stands before made CR LF, as a kit saved
// on Windows holds it.
std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) {
            out += '\r';
        }
        out += text[at];
    }
    return out;
}

// One kit gives one table whether its lines end with LF or CR LF, on every
// platform: the CR of a CR LF is part of the line end, as Windows' text mode
// reads it.
TEST_F(LoadRequirementsTest, CrLfLineEndsGiveTheSameTableAsLf) {
    for (const SectionCase& c : SectionCases()) {
        for (const std::string& text : {c.text, WithCrLf(c.text)}) {
            const bool crLf = text != c.text;
            ClearTestTable();
            EXPECT_TRUE(Load(text, c.returnNumber)) << c.name << (crLf ? " (CR LF)" : " (LF)");
            EXPECT_EQ(Table(), c.table) << c.name << (crLf ? " (CR LF)" : " (LF)");
        }
    }
}

// The whole judgement of one kit and one latency log is the same with either
// line end: the names that run to the end of their lines match the log.
TEST_F(LoadRequirementsTest, CrLfKitsJudgeAsLfKits) {
    const std::string kit =
        "Return#= 1\nNumDevices= 1 TestName= Burst write\nTestName= NumDevices= 1\n";
    const std::string log =
        "[PCI Latency Begin]\nBurst write PCI Latency log: bus 0\n[PCI Latency End]\n"
        "[PCI Latency Begin]\nNumDevices= 1 PCI Latency log: bus 0\n[PCI Latency End]\n";
    for (const std::string& text : {kit, WithCrLf(kit)}) {
        ResetRunState();
        ClearTestTable();
        runState.requirementsPath = path_;
        runState.returnNumber = 1;
        runState.dryRun = true;
        WriteSealed(path_, text);
        WriteBytes(kLatencyLogName, log);
        std::string report;
        EXPECT_EQ(JudgeWithoutChanges(report), kDryRunPass) << report;
        EXPECT_NE(report.find("test Burst write: required 1, found 1, failed 0, passing 1\n"),
                  std::string::npos)
            << report;
    }
}

// The bombs' code streams are the plain coder's, made without the bytes.
TEST(RunCodesTest, AreThePlainCodersCodesOfTheRun) {
    for (const unsigned long long count : {1ULL, 2ULL, 3ULL, 4ULL, 10ULL, 1000ULL, 140000ULL}) {
        for (const unsigned char byte : {'\n', 'x'}) {
            EXPECT_EQ(RunCodes(byte, count), PlainLzwCodes(std::string(count, byte)))
                << count << " bytes " << int{byte};
        }
    }
}

// The expanded text is capped: exactly the cap loads, one byte more is
// refused, and a file that expands to gigabytes is refused as soon as its
// reading gets past the cap, with the reason, listing no test.
TEST_F(LoadRequirementsTest, TextLongerThanTheCapRefusesTheLoad) {
    // The section is read before the run of line ends, which is only counted.
    const std::string head = "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= 2\n";
    const std::string refused =
        "latcheck: FAIL: the requirements file " + path_ + " expands to more than 67108864 bytes";
    runState.returnNumber = 1;
    for (const unsigned long long extra : {0ULL, 1ULL}) {
        ResetRunState();
        ClearTestTable();
        runState.requirementsPath = path_;
        runState.returnNumber = 1;
        std::filesystem::remove(kLatencyLogName);
        WriteBytes(path_,
                   SealedWithRun(head, '\n', kLongestRequirementsText - head.size() + extra));
        EXPECT_EQ(RequirementsLoaded(), extra == 0) << extra;
        EXPECT_EQ(Table(),
                  extra == 0 ? std::vector<std::string>{"A:1"} : std::vector<std::string>{})
            << extra;
        EXPECT_EQ(runState.diagnostics.back() == refused, extra == 1)
            << runState.diagnostics.back();
    }
    // 19 whole dictionaries of line ends: a 1 MB file of 10 GB of empty
    // lines, with no section to find, and one whose section reads them.
    for (const std::string& bombHead : {std::string(), std::string("Return#= 1\n")}) {
        ResetRunState();
        ClearTestTable();
        runState.requirementsPath = path_;
        runState.returnNumber = 1;
        std::filesystem::remove(kLatencyLogName);
        const std::string bomb = SealedWithRun(bombHead, '\n', 19ULL * 528433795ULL);
        EXPECT_LT(bomb.size(), std::size_t{2} << 20);
        WriteBytes(path_, bomb);
        EXPECT_FALSE(RequirementsLoaded());
        EXPECT_EQ(testTable.count, 0);
        EXPECT_EQ(runState.diagnostics.back(), refused);
        EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote);
        EXPECT_EQ(ReadBytes(path_), bomb);
    }
}

// A test name is capped: 4096 bytes load, 4097 refuse the load naming the
// line; a kit of 400 names of 1 MB each is refused at its first.
TEST_F(LoadRequirementsTest, NameLongerThanTheCapRefusesTheLoad) {
    for (const std::size_t length : {kLongestTestName, kLongestTestName + 1}) {
        ResetRunState();
        ClearTestTable();
        runState.requirementsPath = path_;
        std::filesystem::remove(kLatencyLogName);
        const std::string name(length, 'n');
        const bool loaded = Load("Return#= 1\n; the long one\n" + TestLineFor(name, 2), 1);
        EXPECT_EQ(loaded, length == kLongestTestName) << length;
        if (loaded) {
            EXPECT_EQ(Table(), std::vector<std::string>{name + ":2"});
        } else {
            EXPECT_EQ(testTable.count, 0);
            EXPECT_EQ(runState.diagnostics.back(), "latcheck: FAIL: test line 3 in " + path_ +
                                                       " names a test longer than 4096 bytes: " +
                                                       ShownLineText(TestLineFor(name, 2)));
        }
    }
    // Each line in a dictionary of its own, the same codes 400 times.
    std::string line = "TestName= " + std::string(1000000, 'x') + ", NumDevices= 1\n";
    for (char& c : line) {
        c = static_cast<char>(static_cast<unsigned char>(c) + (c == '\n' ? 0 : SealShift));
    }
    std::vector<std::uint32_t> lineCodes = PlainLzwCodes(line);
    lineCodes.back() = kResetCode;
    std::string head = "Return#= 1\n";
    for (char& c : head) {
        c = static_cast<char>(static_cast<unsigned char>(c) + (c == '\n' ? 0 : SealShift));
    }
    std::vector<std::uint32_t> codes = PlainLzwCodes(head);
    codes.back() = kResetCode;
    for (int i = 0; i < 400; ++i) {
        codes.insert(codes.end(), lineCodes.begin(), lineCodes.end());
    }
    codes.back() = kEndOfDataCode;
    const std::string bomb =
        std::string(kSealSignature, kSealSignatureSize) + PackPlainCodes(codes);
    ResetRunState();
    ClearTestTable();
    runState.requirementsPath = path_;
    runState.returnNumber = 1;
    WriteBytes(path_, bomb);
    EXPECT_FALSE(RequirementsLoaded());
    EXPECT_EQ(testTable.count, 0);
    EXPECT_EQ(runState.diagnostics.back().rfind("latcheck: FAIL: test line 2 in " + path_ +
                                                    " names a test longer than 4096 bytes: ",
                                                0),
              0u)
        << runState.diagnostics.back();
}

// A UTF-8 byte-order mark an editor wrote is not part of the first line: a
// refusal that shows the line shows it without the mark. One later in the
// text is a byte like any other.
TEST_F(LoadRequirementsTest, ByteOrderMarkIsNoPartOfTheFirstLine) {
    EXPECT_FALSE(Load("\xEF\xBB\xBFReturn#= 1 TestName= A, NumDevices= 1\n", 1));
    EXPECT_EQ(runState.diagnostics.back(),
              "latcheck: FAIL: section line 1 in " + path_ +
                  " also holds a test: Return#= 1 TestName= A, NumDevices= 1");
    ClearTestTable();
    ASSERT_TRUE(
        Load("\xEF\xBB\xBFReturn#= 1\nTestName= \xEF\xBB\xBF"
             "A, NumDevices= 1\n",
             1));
    EXPECT_EQ(Table(), std::vector<std::string>{"\xEF\xBB\xBF"
                                                "A:1"});
}

// The lint reads each section as the loader loads it: for every layout, LF
// and CR LF, lone CRs and a byte-order mark among them, and every number a
// line heads, the lint's tests are the loaded table, or the lint has a
// finding where the load is refused, and no section where none is found.
TEST_F(LoadRequirementsTest, LintReadsEverySectionAsTheLoaderLoadsIt) {
    std::vector<std::string> layouts;
    for (const SectionCase& c : SectionCases()) {
        layouts.push_back(c.text);
    }
    const char* more[] = {
        "Return#= 1\rTestName= A, NumDevices= 1\rReturn#= 2\nTestName= B, NumDevices= 2\n",
        "Return#= 1\nTestName= A, NumDevices= 1\r; note\nTestName= B, NumDevices= 2\r\r\n",
        "\xEF\xBB\xBFReturn#= 1\nTestName= A, NumDevices= 1\nReturn#= 2\n",
        "Return#= 1\nReturn#= 2\nReturn#= 3\nTestName= C, NumDevices= 3\n",
        "x Return#= 1 y\nTestName= A, NumDevices= 1\nReturn#= 12\nTestName= B, NumDevices= 1\r",
        "Return#= 1\nTestName= A, NumDevices=1\nReturn#= 2\nTestName= B, NumDevices= 1\n",
        "Return#= 1 ; NumDevices = per board\rTestName= A, NumDevices= 1\nReturn#= 2\n",
        "Return#= 2\n",
        "",
    };
    layouts.insert(layouts.end(), std::begin(more), std::end(more));
    for (const std::string& layout : layouts) {
        for (const std::string& text : {layout, WithCrLf(layout)}) {
            std::vector<int> numbers{99};
            std::string_view rest = text;
            while (!rest.empty()) {
                const std::size_t end = rest.find('\n');
                for (const int number : SectionNumbersIn(rest.substr(0, end))) {
                    numbers.push_back(number);
                }
                rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
            }
            std::vector<LintFinding> findings;
            const bool clean = LintRequirementsText(text, findings);
            for (const int number : numbers) {
                ResetRunState();
                ClearTestTable();
                runState.requirementsPath = path_;
                std::vector<TestLine> linted;
                const bool found = LintedSectionTests(text, number, linted);
                const bool loaded = Load(text, number);
                const std::string where = ShownLineText(text) + " for " + std::to_string(number);
                if (loaded) {
                    ASSERT_TRUE(found) << where;
                    std::vector<std::string> lintTable;
                    for (const TestLine& test : linted) {
                        lintTable.push_back(test.name + ":" + std::to_string(test.requiredRuns));
                    }
                    EXPECT_EQ(lintTable, Table()) << where;
                } else if (found) {
                    EXPECT_FALSE(clean) << where << ": refused, yet the lint is clean";
                } else {
                    EXPECT_EQ(runState.diagnostics.back().find("FAIL: no section"), 10u) << where;
                }
            }
        }
    }
}

// The dry run of a refused section lists none of the tests read before the
// line that refused it.
TEST_F(LoadRequirementsTest, DryRunOfARefusedSectionListsNoTest) {
    WriteSealed(path_, "Return#= 2\nTestName= A, NumDevices= 1\nTestName= B, NumDevices=1\n");
    WriteBytes(kLatencyLogName,
               "[PCI Latency Begin]\nA PCI Latency log: bus 0\n[PCI Latency End]\n");
    runState.returnNumber = 2;
    runState.dryRun = true;
    std::string report;
    EXPECT_EQ(JudgeWithoutChanges(report), kDryRunRefused);
    EXPECT_EQ(report.find("test A"), std::string::npos) << report;
    EXPECT_EQ(testTable.count, 0);
}

TEST_F(LoadRequirementsTest, MissingSectionFails) {
    const char* texts[] = {
        kTwoSections,    "",
        "Return#=3\n",    // the search text holds the space
        "Return#= 03\n",  // and the number as %d writes it
        "Return#=  3\n",
    };
    for (const char* text : texts) {
        std::filesystem::remove(kLatencyLogName);
        EXPECT_FALSE(Load(text, 3)) << text;
        EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote) << text;
        ExpectUntouched();
    }
}

// A mistyped test line in the selected section refuses the load, so that the
// test it names is never dropped; the file is left as it was, and the
// diagnostics name the line.
TEST_F(LoadRequirementsTest, MalformedTestLineInTheSectionRefusesTheLoad) {
    struct Case {
        const char* line;
    };
    const Case cases[] = {
        {"TestName= B, NumDevices=1"},
        {"TestName=B, NumDevices= 1"},
        {"Testname= B, NumDevices= 1"},
        {"TestName= B, NumDevices=\t1"},
        {"NumDevices= 1"},
    };
    for (const Case& c : cases) {
        ResetRunState();
        runState.requirementsPath = path_;
        ClearTestTable();
        std::filesystem::remove(kLatencyLogName);
        const std::string text = std::string("Return#= 1\nTestName= Other, NumDevices= 1\n") +
                                 "Return#= 2\n" + TestLineFor("A", 2) + c.line + "\n" +
                                 "Return#= 3\n";
        EXPECT_FALSE(Load(text, 2)) << c.line;
        EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote) << c.line;
        // Test A was read before the refusal; no half of a section stays.
        EXPECT_EQ(testTable.count, 0) << c.line;
        ExpectUntouched();
        EXPECT_EQ(runState.diagnostics,
                  (std::vector<std::string>{
                      "latcheck: requirements file: " + path_ + ", return number 2",
                      "latcheck: FAIL: malformed test line 5 in " + path_ + ": " + c.line}))
            << c.line;
    }
}

// A test that stands on a line with another test, or on a section line (lone
// carriage returns run lines together), would never be loaded: the load is
// refused instead, naming the line.
TEST_F(LoadRequirementsTest, HiddenTestsRefuseTheLoad) {
    struct Case {
        const char* what;
        std::string text;
        int returnNumber;
        std::string fact;
    };
    const Case cases[] = {
        {"lone CR line ends", "Return#= 3\rTestName= Config read, NumDevices= 9\r", 3,
         "section line 1 in PATH also holds a test: Return#= 3\\rTestName= Config read, "
         "NumDevices= 9"},
        {"a section line with a test after it",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= 2 TestName= B, NumDevices= 1\n", 2,
         "section line 3 in PATH also holds a test: Return#= 2 TestName= B, NumDevices= 1"},
        {"a section line with a mistyped test marker",
         "Return#= 2 numdevices = 2\nTestName= A, NumDevices= 1\n", 2,
         "section line 1 in PATH also holds a test: Return#= 2 numdevices = 2"},
        {"a test after the comment of a section line, joined by a lone CR",
         "Return#= 2 ; per board\rTestName= A, NumDevices= 1\n", 2,
         "section line 1 in PATH also holds a test: Return#= 2 ; per board\\rTestName= A, "
         "NumDevices= 1"},
        {"a section line right after the section line, holding a test",
         "Return#= 1\nReturn#= 2\rTestName= A, NumDevices= 1\n", 1,
         "section line 2 in PATH also holds a test: Return#= 2\\rTestName= A, NumDevices= 1"},
        {"a test line holding Return#= right after the section line",
         "Return#= 1\nTestName= A Return#= x, NumDevices= 1\nTestName= B, NumDevices= 1\n", 1,
         "section line 2 in PATH also holds a test: TestName= A Return#= x, NumDevices= 1"},
        {"two tests on one line",
         "Return#= 1\nTestName= J, NumDevices= 1 TestName= K, NumDevices= 1\n", 1,
         "test line 2 in PATH holds more than one test: TestName= J, NumDevices= 1 TestName= "
         "K, NumDevices= 1"},
        {"two tests run together by a lone CR",
         "Return#= 1\nTestName= A, NumDevices= 1\n"
         "TestName= J, NumDevices= 1\rTestName= K, NumDevices= 1\n",
         1,
         "test line 3 in PATH holds more than one test: TestName= J, NumDevices= "
         "1\\rTestName= K, NumDevices= 1"},
        {"a comment with two tests", "Return#= 1\n; TestName= J, NumDevices= 1, testname=K\n", 1,
         "test line 2 in PATH holds more than one test: ; TestName= J, NumDevices= 1, "
         "testname=K"},
    };
    for (const Case& c : cases) {
        ResetRunState();
        runState.requirementsPath = path_;
        ClearTestTable();
        std::filesystem::remove(kLatencyLogName);
        EXPECT_FALSE(Load(c.text, c.returnNumber)) << c.what;
        EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote) << c.what;
        ExpectUntouched();
        std::string fact = c.fact;
        fact.replace(fact.find("PATH"), 4, path_);
        EXPECT_EQ(runState.diagnostics,
                  (std::vector<std::string>{"latcheck: requirements file: " + path_ +
                                                ", return number " + std::to_string(c.returnNumber),
                                            "latcheck: FAIL: " + fact}))
            << c.what;
    }
}

TEST_F(LoadRequirementsTest, MalformedLinesOutsideTheSectionAreIgnored) {
    const std::string text = std::string("TestName= Head, NumDevices=1\n") + "Return#= 1\n" +
                             "Testname= X, NumDevices= 1\n" + "Return#= 2\n" + TestLineFor("A", 2) +
                             "Return#= 3\n" + "TestName=C, NumDevices= 1\n";
    ASSERT_TRUE(Load(text, 2));
    EXPECT_EQ(Table(), (std::vector<std::string>{"A:2"}));
    ExpectUntouched();
}

TEST_F(LoadRequirementsTest, MalformedLineNumbersCountEveryLine) {
    // A long line and empty lines before it each count as one line.
    const std::string text =
        "; " + std::string(300000, '.') + "\n\n\nReturn#= 1\n\n" + "TestName= B,NumDevices=2\r\n";
    EXPECT_FALSE(Load(text, 1));
    ASSERT_EQ(runState.diagnostics.size(), 2u);
    EXPECT_EQ(runState.diagnostics[1],
              "latcheck: FAIL: malformed test line 6 in " + path_ + ": TestName= B,NumDevices=2");
}

TEST_F(LoadRequirementsTest, PlainFileIsRefusedUntouched) {
    WriteBytes(path_, kTwoSections);
    runState.returnNumber = 2;
    EXPECT_FALSE(RequirementsLoaded());
    EXPECT_EQ(ReadBytes(path_), kTwoSections);
    EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote);
    EXPECT_EQ(testTable.count, 0);
}

TEST_F(LoadRequirementsTest, MissingFileFails) {
    EXPECT_FALSE(RequirementsLoaded());
    EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote);
    EXPECT_FALSE(FileExists(path_));
    EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty());
}

TEST_F(LoadRequirementsTest, FailNoteContinuesAnExistingLog) {
    WriteBytes(kLatencyLogName, "earlier run\n");
    EXPECT_FALSE(Load(kTwoSections, 9));
    EXPECT_EQ(ReadBytes(kLatencyLogName), "earlier run\n" + kFailNote);
}

// A plain file is refused whatever its name, also when the probe's name
// (the path with ".log" appended) names no file.
TEST_F(LoadRequirementsTest, PlainFileIsRefusedUnderAnyName) {
    for (const char* name : {"req", "req.txt", "requirements"}) {
        std::filesystem::remove(kLatencyLogName);
        ClearTestTable();
        path_ = Beside(name);
        runState.requirementsPath = path_;
        WriteBytes(path_, kTwoSections);
        runState.returnNumber = 2;
        EXPECT_FALSE(RequirementsLoaded()) << name;
        EXPECT_EQ(testTable.count, 0) << name;
        EXPECT_EQ(ReadBytes(path_), kTwoSections) << name;
        EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote) << name;
        EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty()) << name;
    }
}

// A sealed file under such a name loads, and is left as it was.
TEST_F(LoadRequirementsTest, SealedFileWithoutExtensionLoads) {
    path_ = Beside("req.txt");
    runState.requirementsPath = path_;
    ASSERT_TRUE(Load(kTwoSections, 2));
    EXPECT_EQ(Table(), (std::vector<std::string>{"Bus master idle:1", "Burst write:3"}));
    ExpectUntouched();
}

// The probe reads "req.log" when it is there; the file judged is "req", which
// must be sealed itself.
TEST_F(LoadRequirementsTest, PlainFileBehindASealedProbeNameIsRefused) {
    const std::string probe = WriteSealed(Beside("req.log"), kTwoSections);
    path_ = Beside("req");
    runState.requirementsPath = path_;
    WriteBytes(path_, kTwoSections);
    runState.returnNumber = 2;
    EXPECT_FALSE(RequirementsLoaded());
    EXPECT_EQ(testTable.count, 0);
    EXPECT_EQ(ReadBytes(path_), kTwoSections);
    EXPECT_EQ(ReadBytes(Beside("req.log")), probe);
    EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote);
    EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty());
}

// Whatever the check finds, the kit is only read: its bytes, permission
// bits, inode and modification time stay, and nothing appears beside it,
// also when its directory may not be written.
TEST_F(LoadRequirementsTest, TheKitIsOnlyEverRead) {
    const std::string whole = WriteSealed(path_, kTwoSections);
    struct Case {
        const char* what;
        std::string bytes;
        int returnNumber;
        bool loads;
    };
    const Case cases[] = {
        {"section found", whole, 2, true},
        {"section missing", whole, 9, false},
        {"damaged", whole.substr(0, whole.size() - 3), 2, false},
        {"plain", TextLines(kTwoSections), 2, false},
    };
    for (const bool readOnly : {false, true}) {
        for (const Case& c : cases) {
            WriteBytes(path_, c.bytes);
            std::filesystem::permissions(
                path_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
            const auto modified = std::filesystem::last_write_time(path_);
            const auto permissions = std::filesystem::status(path_).permissions();
            const std::vector<std::string> before =
                ListDir(std::filesystem::path(path_).parent_path());
            if (readOnly) {
                std::filesystem::permissions(std::filesystem::path(path_).parent_path(),
                                             std::filesystem::perms::owner_write,
                                             std::filesystem::perm_options::remove);
            }
            ResetRunState();
            runState.requirementsPath = path_;
            runState.returnNumber = c.returnNumber;
            ClearTestTable();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(RequirementsLoaded(), c.loads) << c.what;
            ::testing::internal::GetCapturedStderr();
            std::filesystem::permissions(std::filesystem::path(path_).parent_path(),
                                         std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
            EXPECT_EQ(ReadBytes(path_), c.bytes) << c.what;
            EXPECT_EQ(std::filesystem::last_write_time(path_), modified) << c.what;
            EXPECT_EQ(std::filesystem::status(path_).permissions(), permissions) << c.what;
            EXPECT_EQ(ListDir(std::filesystem::path(path_).parent_path()), before) << c.what;
            std::filesystem::permissions(path_, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
            std::filesystem::remove(kLatencyLogName);
        }
    }
}

// A kit means the same on every platform: a plain byte whose shifted form
// is the byte Windows' text mode takes for the end of a file is an ordinary
// byte of its line, and the tests after it are loaded.
TEST_F(LoadRequirementsTest, TheTextModeEndOfFileByteHidesNoTest) {
    const std::string text =
        "Return#= 1\n; a comment with \x1D in it\nTestName= A, NumDevices= 1\n"
        "TestName= B, NumDevices= 2\n";
    ASSERT_TRUE(Load(text, 1));
    EXPECT_EQ(Table(), (std::vector<std::string>{"A:1", "B:2"}));
}

// A damaged file is refused wherever the damage lies, also after the
// section it was asked for.
TEST_F(LoadRequirementsTest, DamageAfterTheSectionStillRefusesTheKit) {
    std::string text = kTwoSections;
    for (int i = 0; i < 2000; ++i) {
        text += "; filler line " + std::to_string(i) + " after the sections\n";
    }
    const std::string whole = WriteSealed(path_, text);
    WriteBytes(path_, whole.substr(0, whole.size() - 40));
    runState.returnNumber = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(RequirementsLoaded());
    // The loader only records; the driver decides what is said, and when.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote);
    EXPECT_EQ(runState.diagnostics,
              (std::vector<std::string>{
                  "latcheck: requirements file: " + path_ + ", return number 1",
                  "latcheck: FAIL: the requirements file " + path_ + " is damaged"}));
    // The codec's messages, in order, between the two facts they came between.
    ASSERT_EQ(runState.codecMessages.size(), 2u);
    EXPECT_EQ(runState.codecMessages[0].text, "Fatal error in InputBit!\n");
    EXPECT_GE(runState.codecMessages[0].times, 1);
    EXPECT_EQ(runState.codecMessages[0].at, 1u);
    EXPECT_EQ(runState.codecMessages[1].text, "Input file is damaged and cannot be decrypted.");
    EXPECT_EQ(runState.codecMessages[1].times, 1);
    EXPECT_EQ(runState.codecMessages[1].at, 1u);
}

// The load itself decides and reports nothing: its status carries the
// refusal's reason, `notes` the messages of the sealed-file code, and no
// file, diagnostics line or flag is touched; saying it is the driver's step.
TEST_F(LoadRequirementsTest, TheLoadReturnsItsDecisionAndReportsNothing) {
    std::string text = kTwoSections;
    for (int i = 0; i < 2000; ++i) {
        text += "; filler line " + std::to_string(i) + "\n";
    }
    const std::string whole = WriteSealed(path_, text);
    struct Case {
        const char* name;
        std::string bytes;  // the file; none when empty
        int returnNumber;
        StatusCode code;
        std::string reason;
        bool codecSpoke;
    };
    const Case cases[] = {
        {"a section that loads", whole, 2, kStatusOk, "", false},
        {"no such section", whole, 9, kStatusRefused, "no section for return number 9 in " + path_,
         false},
        {"a plain file", kTwoSections, 2, kStatusRefused,
         "the requirements file " + path_ + " is not sealed (seal it with: latseal seal " + path_ +
             ")",
         false},
        {"a damaged file", whole.substr(0, whole.size() - 40), 1, kStatusRefused,
         "the requirements file " + path_ + " is damaged", true},
    };
    for (const Case& c : cases) {
        ResetRunState();
        ClearTestTable();
        std::filesystem::remove(kLatencyLogName);
        WriteBytes(path_, c.bytes);
        SealNotes notes;
        notes.messages.push_back(SealMessage{"left from before", 1});
        ::testing::internal::CaptureStderr();
        const Status loaded = LoadRequirements(path_, c.returnNumber, notes);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(loaded.code, c.code) << c.name;
        EXPECT_EQ(loaded.reason, c.reason) << c.name;
        EXPECT_EQ(!notes.messages.empty(), c.codecSpoke) << c.name;
        EXPECT_EQ(testTable.count, c.code == kStatusOk ? 2 : 0) << c.name;
        EXPECT_FALSE(FileExists(kLatencyLogName)) << c.name;
        EXPECT_TRUE(runState.diagnostics.empty()) << c.name;
        EXPECT_TRUE(runState.codecMessages.empty()) << c.name;
        EXPECT_TRUE(runState.refusal.empty()) << c.name;
        EXPECT_EQ(ReadBytes(path_), c.bytes) << c.name;
    }
}

// A read of the kit that fails, at any of its operations, refuses the load
// with its reason; the kit stays as it was.
TEST_F(LoadRequirementsTest, AFailedReadIsAFailWithItsReason) {
    const long operations = OperationsOfASealedLoad(kTwoSections);
    ASSERT_FALSE(HasFailure());
    int refused = 0;
    for (long failAt = 1; failAt <= operations; ++failAt) {
        FileOperation faulted;
        const bool loaded = LoadFailingAt(failAt, faulted);
        if (faulted == kReadOperation || faulted == kOpenOperation) {
            EXPECT_FALSE(loaded) << "operation " << failAt;
        }
        if (!loaded) {
            ++refused;
            const std::string& said = runState.diagnostics.back();
            EXPECT_TRUE(
                said.rfind("latcheck: FAIL: cannot read the requirements file " + path_ + ": ",
                           0) == 0 ||
                said.rfind("latcheck: FAIL: cannot open the requirements file " + path_ + ": ",
                           0) == 0 ||
                said == "latcheck: FAIL: the requirements file " + path_ + " is damaged" ||
                said.find("is not sealed") != std::string::npos)
                << said;
            // A fault made by the seam has the system's reason for an I/O
            // error, handed up with the failure.
            EXPECT_EQ(said.find("unknown error"), std::string::npos) << said;
        }
        ExpectUntouched();
        std::filesystem::remove(kLatencyLogName);
    }
    EXPECT_GT(refused, 0);
}

// The kit is opened once, for its probe and its text alike: a kit replaced
// between a second open and the first cannot make a check read another file,
// or find none.
TEST_F(LoadRequirementsTest, TheKitIsOpenedOnce) {
    const long operations = OperationsOfASealedLoad(kTwoSections);
    ASSERT_FALSE(HasFailure());
    int opens = 0;
    for (long failAt = 1; failAt <= operations; ++failAt) {
        FileOperation faulted;
        LoadFailingAt(failAt, faulted);
        opens += faulted == kOpenOperation ? 1 : 0;
        std::filesystem::remove(kLatencyLogName);
    }
    EXPECT_EQ(opens, 1);
}

// A dry run reads the file in memory as a check does, and the FAIL note of
// a refusal is kept aside instead of appended.
TEST_F(LoadRequirementsTest, DryRunReadsInMemoryAndWritesNothing) {
    sealed_ = WriteSealed(path_, kTwoSections);
    const auto modified = std::filesystem::last_write_time(path_);
    runState.dryRun = true;
    runState.returnNumber = 2;
    ArmFileFault(0, false);
    ASSERT_TRUE(RequirementsLoaded());
    EXPECT_EQ(Table(), (std::vector<std::string>{"Bus master idle:1", "Burst write:3"}));
    EXPECT_EQ(runState.diagnostics.size(), 1u);
    runState.returnNumber = 9;
    EXPECT_FALSE(RequirementsLoaded());
    EXPECT_EQ(runState.dryRunAppended, std::string("\n") + kFailText);
    EXPECT_FALSE(FileExists(kLatencyLogName));
    EXPECT_EQ(ReadBytes(path_), sealed_);
    EXPECT_EQ(std::filesystem::last_write_time(path_), modified);
    EXPECT_TRUE(LeftoverWorkFiles(scratch_).empty());
}

std::string SectionOf(int tests) {
    std::string text = "Return#= 1\n";
    for (int i = 0; i < tests; ++i) {
        text += TestLineFor("Test " + std::to_string(i), 1);
    }
    return text + "Return#= 2\n" + TestLineFor("Other", 1);
}

TEST_F(LoadRequirementsTest, FullTableLoads) {
    ASSERT_TRUE(Load(SectionOf(kTestTableSize), 1));
    EXPECT_EQ(testTable.count, kTestTableSize);
    EXPECT_EQ(testTable.records[kTestTableSize - 1].name, "Test 399");
    ExpectUntouched();
}

TEST_F(LoadRequirementsTest, OneTestMoreThanTheTableIsRefused) {
    EXPECT_FALSE(Load(SectionOf(kTestTableSize + 1), 1));
    EXPECT_EQ(ReadBytes(kLatencyLogName), kFailNote);
    ExpectUntouched();
}

TEST_F(LoadRequirementsTest, TestLinesAfterTheSectionDoNotCountAgainstTheTable) {
    std::string text = SectionOf(kTestTableSize);
    for (int i = 0; i < 10; ++i) {
        text += TestLineFor("After " + std::to_string(i), 1);
    }
    ASSERT_TRUE(Load(text, 1));
    EXPECT_EQ(testTable.count, kTestTableSize);
}

TEST_F(LoadRequirementsTest, LongLinesAndNamesAreReadWhole) {
    const std::string name(kLongestTestName, 'L');
    const std::string text = "Return#= 1 " + std::string(300000, '.') + "\n" +
                             TestLineFor(name, 2) + TestLineFor("Short", 1);
    ASSERT_TRUE(Load(text, 1));
    EXPECT_EQ(Table(), (std::vector<std::string>{name + ":2", "Short:1"}));
    ExpectUntouched();
}

// A line too long to be worth holding refuses the load, in place and in
// memory alike, instead of taking all the memory there is. A line of exactly
// the limit, its line end not counted, is read, with LF and with CR LF; one
// byte more refuses the load, naming the line.
TEST_F(LoadRequirementsTest, OverlongLineRefusesTheLoad) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    std::string line = "TestName= A, NumDevices= 2, ";
    line += std::string(kLimit - line.size(), 'N');
    for (const char* end : {"\n", "\r\n"}) {
        ClearTestTable();
        ASSERT_TRUE(Load("Return#= 1\n" + line + end, 1)) << runState.diagnostics.back();
        EXPECT_EQ(Table(), (std::vector<std::string>{"A:2"}));
        ExpectUntouched();
    }
    for (const bool dryRun : {false, true}) {
        ResetRunState();
        runState.requirementsPath = path_;
        runState.dryRun = dryRun;
        ClearTestTable();
        EXPECT_FALSE(Load("Return#= 1\n" + line + "N\n", 1)) << dryRun;
        EXPECT_EQ(runState.diagnostics.back(),
                  "latcheck: FAIL: cannot read the requirements file " + path_ +
                      ": line 2 is longer than 1048576 bytes")
            << dryRun;
        EXPECT_EQ(testTable.count, 0) << dryRun;
        ExpectUntouched();
    }
}

}  // namespace
