// Reading one requirements line: test lines and their near misses, section
// lines, and how a refused line is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "requirements/requirement_lines.h"

namespace {

TEST(ReadTestLineTest, NameAndRequiredRuns) {
    struct Case {
        const char* line;
        bool isTestLine;
        const char* name;
        int requiredRuns;
    };
    const Case cases[] = {
        {"TestName= Burst write, NumDevices= 3", true, "Burst write", 3},
        {"  TestName= Burst write, NumDevices=    3 trailing", true, "Burst write", 3},
        {"TestName=  Spaced, NumDevices= 1", true, " Spaced", 1},
        {"TestName= A, NumDevices= 0", true, "A", 1},
        {"TestName= A, NumDevices= many", true, "A", 1},
        {"TestName= A, NumDevices= ", true, "A", 1},
        {"TestName= A, NumDevices= -2", true, "A", -2},
        {"TestName= A, NumDevices= 2147483648", true, "A", 2147483647},
        // The two characters before the count marker are not part of the name.
        {"TestName= AB-NumDevices= 1", true, "A", 1},
        {"TestName= Burst write,NumDevices= 1", true, "Burst writ", 1},
        {"TestName= A,NumDevices= 1", true, "", 1},
        {"TestName= ,NumDevices= 1", true, ",NumDevices= 1", 1},
        {"TestName= NumDevices= 4", true, "NumDevices= 4", 4},
        {"NumDevices= 4, TestName= Late", true, "Late", 4},
        // Only the first of each marker counts.
        {"TestName= A, NumDevices= 2, TestName= B, NumDevices= 5", true, "A", 2},
        {"TestName= Burst write", false, "", 0},
        {"NumDevices= 3", false, "", 0},
        {"TestName=A, NumDevices= 3", false, "", 0},  // each marker holds its space
        {"TestName= A, NumDevices=3", false, "", 0},
        {"testname= A, numdevices= 3", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        const TestLine test = ReadTestLine(c.line);
        EXPECT_EQ(test.isTestLine, c.isTestLine) << c.line;
        EXPECT_EQ(test.name, c.name) << c.line;
        EXPECT_EQ(test.requiredRuns, c.requiredRuns) << c.line;
    }
}

TEST(HoldsSectionLineTest, TheNumberIsWhole) {
    struct Case {
        const char* line;
        const char* sectionLine;
        bool holds;
    };
    const Case cases[] = {
        {"Return#= 1", "Return#= 1", true},
        {"Return#= 1 ; bus tests", "Return#= 1", true},
        {"[Return#= 1]", "Return#= 1", true},
        {"Return#= 1.5", "Return#= 1", true},
        {"Return#= 1x", "Return#= 1", true},
        {"Return#= 12", "Return#= 1", false},
        {"Return#= 10 ; ten", "Return#= 1", false},
        {"Return#= 12, Return#= 1", "Return#= 1", true},
        {"Return#= 12, Return#= 13", "Return#= 1", false},
        {"Return#= -1", "Return#= -1", true},
        {"Return#= -12", "Return#= -1", false},
        {"Return#= 0", "Return#= 0", true},
        {"Return#= 05", "Return#= 0", false},
        {"Return#=1", "Return#= 1", false},
        {"", "Return#= 1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HoldsSectionLine(c.line, c.sectionLine), c.holds)
            << '"' << c.line << "\" for \"" << c.sectionLine << '"';
    }
}

TEST(IsMalformedTestLineTest, MeantAsATestLineButNotOne) {
    struct Case {
        const char* line;
        bool malformed;
    };
    const Case cases[] = {
        // The exact form, and lines with neither word, are not malformed.
        {"TestName= B, NumDevices= 1", false},
        {"TestName= B, NumDevices= many", false},
        {"  TestName= B, NumDevices=    3 trailing", false},
        {"", false},
        {"; bus tests follow", false},
        {"the TestName field names the test", false},
        {"NumDevicesMax= 3", false},
        {"Return#= 2", false},
        // A space missing or added around an equals sign.
        {"TestName= B, NumDevices=1", true},
        {"TestName=B, NumDevices= 1", true},
        {"TestName = B, NumDevices= 1", true},
        {"TestName= B, NumDevices =1", true},
        // Another letter case.
        {"Testname= B, NumDevices= 1", true},
        {"TestName= B, numdevices= 1", true},
        {"TESTNAME= B, NUMDEVICES= 1", true},
        // A tab where the space belongs.
        {"TestName=\tB, NumDevices= 1", true},
        {"TestName= B, NumDevices=\t1", true},
        {"TestName\t= B, NumDevices= 1", true},
        // One half of a test line alone.
        {"TestName= B", true},
        {"NumDevices= 2", true},
        {"numdevices=2", true},
        {"TestName=", true},
        // White space other than a space or tab before the "=".
        {"NumDevices\r= 2", true},
        // Comments describe the format; only data lines are mistyped ones.
        {"; Format: TestName=<name>, NumDevices=<n>", false},
        {"  # numdevices = how many devices must pass", false},
        {"\t;TestName=B", false},
        // A comment sign later in the line does not make a comment.
        {"TestName=B ; NumDevices= 1", true},
        // Only a whole word is a marker.
        {"DefaultNumDevices=1", false},
        {"MyTestName= B", false},
        {"Test_NumDevices=1", false},
        {"x2TestName=B", false},
        {"TestNames= B", false},
        {"NumDevices2= 1", false},
        {"(TestName= B)", true},
        {"DefaultNumDevices=1 NumDevices=2", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMalformedTestLine(c.line), c.malformed) << '"' << c.line << '"';
    }
}

TEST(ShownLineTextTest, DropsALastCarriageReturnAndCutsLongLines) {
    EXPECT_EQ(ShownLineText("TestName= B\r"), "TestName= B");
    // Any other CR is shown, not sent to a terminal to move its cursor.
    EXPECT_EQ(ShownLineText("a\rb"), "a\\rb");
    EXPECT_EQ(ShownLineText("a\r\r"), "a\\r");
    EXPECT_EQ(ShownLineText(std::string(120, 'x')), std::string(120, 'x'));
    EXPECT_EQ(ShownLineText(std::string(121, 'x')), std::string(120, 'x') + "...");
}

TEST(SectionNumbersInTest, NumbersAsTheyAreLookedFor) {
    struct Case {
        const char* line;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"Return#= 1", {1}},
        {"Return#= 12 ; bus", {12}},
        {"Return#= -3", {-3}},
        {"Return#= 0", {0}},
        {"Return#= 2147483647", {2147483647}},
        {"Return#= -2147483648", {-2147483647 - 1}},
        {"Return#= 1, Return#= 2", {1, 2}},
        // Never the text of a return number written as the checker writes it.
        {"Return#= 2147483648", {}},
        {"Return#= 05", {}},
        {"Return#= -0", {}},
        {"Return#= +5", {}},
        {"Return#=5", {}},
        {"Return#=  5", {}},
        {"Return#= x", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SectionNumbersIn(c.line), c.numbers) << '"' << c.line << '"';
    }
}

TEST(ReadTestLineTest, LongNamesAreKeptWhole) {
    const std::string name(5000, 'n');
    const TestLine test = ReadTestLine("TestName= " + name + ", NumDevices= 2");
    EXPECT_EQ(test.name, name);
}

}  // namespace
