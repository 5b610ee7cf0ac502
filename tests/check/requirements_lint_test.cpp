// The lint of requirements texts: one small text per kind of finding, with
// the line and message it must give, plus clean texts that must give none.
#include <cstdio>
#include <string>
#include <vector>

#include "requirements/requirements_lint.h"
#include "seal/seal.h"
#include "tests/check/check_fixture.h"

namespace {

// The findings as "LINE: message" texts.
std::vector<std::string> Lint(const std::string& text, bool* clean = nullptr) {
    // LintRequirementsText appends to the list it is given, so it starts empty here and holds this
    // text's findings alone.
    std::vector<LintFinding> findings;
    // The return value is kept apart from the list so that a test can check that the two agree:
    // true goes with no new finding.
    const bool none = LintRequirementsText(text, findings);
    if (clean != nullptr) {
        *clean = none;
    }
    std::vector<std::string> shown;
    // Findings keep the order the lint gave them, so comparing the whole vector also checks their
    // order, including that of several findings on one line.
    for (const LintFinding& finding : findings) {
        shown.push_back(std::to_string(finding.line) + ": " + finding.message);
    }
    return shown;
}

// Builds `count` test lines for a section, each requiring one run. Tests("T", 400) gives T0 to
// T399, which fills the table exactly; a count of 401 goes one past it.
std::string Tests(const std::string& prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // The index keeps the names distinct. With equal names, each repeat would bring a "listed
        // twice" finding and spoil the cases that are about the number of tests.
        text += TestLineFor(prefix + std::to_string(i), 1);
    }
    return text;
}

// Guards against false alarms: each text comes close to something the lint reports, such as a full
// section or a comment naming a marker, and must still pass.
TEST(LintTest, CleanTextsGiveNoFinding) {
    const std::string texts[] = {
        "Return#= 1\nTestName= Bus master idle, NumDevices= 2\n"
        "Return#= 2\nTestName= Bus master idle, NumDevices= 1\n"
        "TestName= Burst write, NumDevices= 3\n",
        // Comments, CR LF line ends, no line end at the very end.
        "; kit 7\r\nReturn#= 1\r\n; the TestName field\r\nTestName= A, NumDevices= 1",
        // Section 1 and section 12 are two sections.
        "Return#= 12\nTestName= A, NumDevices= 1\nReturn#= 1\nTestName= A, NumDevices= 1\n",
        // Exactly as many tests as the table holds.
        "Return#= 1\n" + Tests("T", 400),
        // A text with no sections at all has nothing to lint.
        "",
        // Comments about the format, words that only end in a marker, counts
        // written with a plus sign or leading zeros, a name holding a space.
        "; Format: TestName=<name>, NumDevices=<n>\n# numdevices = how many must pass\n"
        "Return#= 1\nDefaultNumDevices=1\nTestName= Bus idle, NumDevices= +2\n"
        "TestName= B, NumDevices= 010 ; ten\nTestName= C, NumDevices= 3, more\n",
    };
    for (const std::string& text : texts) {
        // Starts at the value the test does not expect, so a flag that was never written fails the
        // check below.
        bool clean = false;
        // Only the first 80 characters label a failure, because the text with 400 tests would
        // flood the output.
        EXPECT_EQ(Lint(text, &clean), std::vector<std::string>{}) << text.substr(0, 80);
        EXPECT_TRUE(clean) << text.substr(0, 80);
    }
}

// Each case lists its complete findings, so an extra one fails as surely as a missing one. Most
// texts also hold a valid section, which keeps unrelated findings such as "has no tests" out of
// the result.
TEST(LintTest, EachProblemIsFoundOnItsLine) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"malformed test line",
         "Return#= 1\nTestName= A, NumDevices= 1\nTestName= B, NumDevices=1\n",
         {"3: malformed test line: TestName= B, NumDevices=1"}},
        {"malformed test line outside any section, carriage return not shown",
         "Testname= X, NumDevices= 1\r\nReturn#= 1\r\nTestName= A, NumDevices= 1\r\n",
         {"1: malformed test line: Testname= X, NumDevices= 1"}},
        {"name listed twice",
         "Return#= 4\nTestName= A, NumDevices= 1\nTestName= B, NumDevices= 1\n"
         "TestName= A, NumDevices= 2\n",
         {"4: test 'A' listed twice in section 4 (first at line 2)"}},
        {"the same name in two sections is fine, twice in one is not",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= 2\nTestName= A, NumDevices= 1\n"
         "TestName= A, NumDevices= 1\n",
         {"5: test 'A' listed twice in section 2 (first at line 4)"}},
        {"section with no tests",
         "Return#= 1\n; nothing yet\nReturn#= 2\nTestName= A, NumDevices= 1\n",
         {"1: section 1 has no tests"}},
        {"last section with no tests",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= -2",
         {"3: section -2 has no tests"}},
        {"section above 400 tests",
         "Return#= 3\n" + Tests("T", 401) + "Return#= 4\n" + Tests("U", 1),
         {"1: section 3 holds 401 tests (at most 400)"}},
        {"section number given twice",
         "Return#= 2\nTestName= A, NumDevices= 1\nReturn#= 2\nTestName= B, NumDevices= 1\n",
         {"3: section number 2 given twice (first at line 1)"}},
        {"comment read as a test line",
         "Return#= 1\nTestName= A, NumDevices= 1\n  ; TestName= B, NumDevices= 1\n",
         {"3: comment line is read as a test line:   ; TestName= B, NumDevices= 1"}},
        {"lone CR line ends hide the tests in the section line",
         "Return#= 3\rTestName= Config read, NumDevices= 9\r",
         {"1: lone carriage return: the text after it is read on this line",
          "1: section line also holds a test marker: Return#= 3\\rTestName= "
          "Config read, NumDevices= 9",
          "1: section 3 has no tests"}},
        {"a lone CR at the very end, after CR LF lines",
         "Return#= 1\r\nTestName= A, NumDevices= 1\r\n; end\r",
         {"3: lone carriage return: the text after it is read on this line"}},
        {"two tests on one line",
         "Return#= 1\nTestName= J, NumDevices= 1 TestName= K, NumDevices= 1\n",
         {"2: more than one test on one line: TestName= J, NumDevices= 1 TestName= K, "
          "NumDevices= 1"}},
        {"a section line with a test after it",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#= 2 TestName= B, NumDevices= 1\n",
         {"3: section line also holds a test marker: Return#= 2 TestName= B, "
          "NumDevices= 1",
          "3: section 2 has no tests"}},
        {"a mistyped test marker on a section line is no malformed test line",
         "Return#= 1 NumDevices = 2\nTestName= A, NumDevices= 1\n",
         {"1: section line also holds a test marker: Return#= 1 NumDevices = 2"}},
        {"a test marker in the comment of a section line is no test",
         "Return#= 1   ; NumDevices = devices per board\nTestName= A, NumDevices= 1\n",
         {}},
        {"a section line no number selects",
         "Return#= 1\nTestName= A, NumDevices= 1\nReturn#=5\nTestName= B, NumDevices= 1\n",
         {"3: no return number selects this line, yet it ends a section (write 'Return#= N')"}},
        {"a negative count",
         "Return#= 1\nTestName= A, NumDevices= -1\n",
         {"2: NumDevices value '-1' is read as -1: met with no runs"}},
        {"a zero count",
         "Return#= 1\nTestName= A, NumDevices= 0\n",
         {"2: NumDevices value '0' is read as 1"}},
        {"a word for a count",
         "Return#= 1\nTestName= A, NumDevices= abc\n",
         {"2: NumDevices value 'abc' is read as 1"}},
        {"a hexadecimal count",
         "Return#= 1\nTestName= A, NumDevices= 0x10\n",
         {"2: NumDevices value '0x10' is read as 1"}},
        {"a count with letters after it",
         "Return#= 1\nTestName= A, NumDevices= 5x\n",
         {"2: NumDevices value '5x' is read as 5"}},
        {"no count at all",
         "Return#= 1\nTestName= A, NumDevices= \n",
         {"2: NumDevices value '' is read as 1"}},
        {"a count beyond the range of int",
         "Return#= 1\nTestName= A, NumDevices= 3000000000\n",
         {"2: NumDevices value '3000000000' is read as 2147483647"}},
        {"an empty name",
         "Return#= 1\nTestName= , NumDevices= 1\n",
         {"2: test line with an empty name"}},
        {"a name with a space after it",
         "Return#= 1\nTestName= D , NumDevices= 1\n",
         {"2: test name 'D ' begins or ends with white space"}},
        {"a name with a space before it",
         "Return#= 1\nTestName=  D, NumDevices= 1\n",
         {"2: test name ' D' begins or ends with white space"}},
        {"several findings come in line order",
         "Return#= 1\nReturn#= 2\nTestName= A, NumDevices= 1\nTestName=B, NumDevices= 1\n"
         "Return#= 1\nTestName= A, NumDevices= 1\n",
         {"4: malformed test line: TestName=B, NumDevices= 1",
          "5: section number 1 given twice (first at line 1)"}},
    };
    for (const Case& c : cases) {
        // Starts at true, so in a case with findings a flag left unwritten fails.
        bool clean = true;
        EXPECT_EQ(Lint(c.text, &clean), c.findings) << c.what;
        // The expected flag follows from the list: a case with an empty list, like the comment on
        // a section line, must also be reported as clean.
        EXPECT_EQ(clean, c.findings.empty()) << c.what;
    }
}

// The byte values that sealing would refuse with this build's shift.
std::vector<unsigned char> UnsealableBytes() {
    // Filled in ascending order, so front() is the smallest refused byte and back() the largest;
    // the test below relies on both.
    std::vector<unsigned char> bytes;
    // The counter is an int because an unsigned char wraps from 255 to 0 and would never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) {
        // The string holds one byte, so a result of 0 is the position of that byte and means it is
        // refused.
        if (FindUnsealableByte(std::string(1, static_cast<char>(byte))) == 0) {
            bytes.push_back(static_cast<unsigned char>(byte));
        }
    }
    return bytes;
}

// Writes a byte as the findings do, with two uppercase digits: 10 becomes "0x0A". An unsigned char
// needs no more than two, so the four characters and the closing null fit in the buffer.
std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Each line with such a byte is named once, with its first such byte.
TEST(LintTest, BytesThatSealingWouldRefuse) {
    const std::vector<unsigned char> bytes = UnsealableBytes();
    // Which bytes are refused depends on the shift, and there may be none. The skip must come
    // before front() and back(), which are undefined on an empty vector.
    if (bytes.empty()) {
        GTEST_SKIP() << "this shift refuses no byte";
    }
    const char first = static_cast<char>(bytes.front());
    const char last = static_cast<char>(bytes.back());
    const std::string text = std::string("Return#= 1\nTestName= A") + first +
                             ", NumDevices= 1\nTestName= B" + last + first +
                             ", NumDevices= 1\n; fine\n" + last;
    // The parentheses around the expected vector keep the macro from splitting it at its commas.
    EXPECT_EQ(
        Lint(text),
        (std::vector<std::string>{
            "2: byte " + Hex(bytes.front()) + " would not come back unchanged after sealing",
            "3: byte " + Hex(bytes.back()) + " would not come back unchanged after sealing",
            "5: byte " + Hex(bytes.back()) + " would not come back unchanged after sealing"}));
}

// The lint judges a section as the checker loads it: the line right after a
// section line always belongs to it, so a section line directly followed by
// another shares that one's tests, and of three in a row the first has none.
TEST(LintTest, SectionsAreWhatTheCheckerLoads) {
    EXPECT_EQ(Lint("Return#= 1\nReturn#= 2\nTestName= A, NumDevices= 1\n"),
              std::vector<std::string>{});
    EXPECT_EQ(Lint("Return#= 1\nReturn#= 2\nReturn#= 3\nTestName= A, NumDevices= 1\n"),
              (std::vector<std::string>{"1: section 1 has no tests"}));
    // A line heading no section that can be asked for still ends one, which
    // is said.
    EXPECT_EQ(
        Lint("Return#= 1\nTestName= A, NumDevices= 1\nReturn#=5\nTestName= A, NumDevices= 1\n"),
        std::vector<std::string>{
            "3: no return number selects this line, yet it ends a section (write 'Return#= N')"});
}

// A caller may gather several texts in one list: earlier entries stay, and the return value speaks
// only of the current call.
TEST(LintTest, FindingsAreAppended) {
    std::vector<LintFinding> findings{{7, "earlier"}};
    EXPECT_FALSE(LintRequirementsText("Return#= 1\n", findings));
    // An ASSERT, since the lines below index the second element and must not run on a shorter
    // list.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].message, "earlier");
    EXPECT_EQ(findings[1].line, 1);
    // The list still holds two findings from before, yet the result is true because this text adds
    // none.
    EXPECT_TRUE(LintRequirementsText("Return#= 1\nTestName= A, NumDevices= 1\n", findings));
    EXPECT_EQ(findings.size(), 2u);
}

TEST(LintTest, LongNamesAndLinesAreShownCut) {
    // 300 characters is well over the 120 that are shown, so the message must drop the last 180.
    const std::string name(300, 'n');
    const std::vector<std::string> found =
        Lint("Return#= 1\n" + TestLineFor(name, 1) + TestLineFor(name, 1));
    ASSERT_EQ(found.size(), 1u);
    // The dots stand inside the quotes, directly after the 120 characters kept, and the rest of
    // the message follows uncut.
    EXPECT_EQ(found[0], "3: test '" + name.substr(0, 120) +
                            "...' listed twice in section 1 (first at line 2)");
}

}  // namespace
