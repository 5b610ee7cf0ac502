// The JUnit report: what each byte of a name becomes, and what the report
// holds for each outcome of a check.
#include <string>
#include <vector>

#include "results/junit_report.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"

namespace {

struct EscapeCase {
    std::string text;
    bool attribute;
    std::string xml;
};

TEST(JunitReportTest, EveryByteBecomesValidAscii) {
    const EscapeCase cases[] = {
        {"Burst write", false, "Burst write"},
        {"a<b>&c\"d'", false, "a&lt;b&gt;&amp;c\"d'"},
        {"a<b>&c\"d'", true, "a&lt;b&gt;&amp;c&quot;d'"},
        // White space survives an attribute only as references; CR is one
        // everywhere, or a parser would make a line end of it.
        {"a\tb\nc\rd", false, "a\tb\nc&#xD;d"},
        {"a\tb\nc\rd", true, "a&#x9;b&#xA;c&#xD;d"},
        // No XML character at all: shown as the byte.
        {std::string("a\0b", 3), false, "a\\x00b"},
        {"\x01\x1b\x1f", false, "\\x01\\x1B\\x1F"},
        {"\x7f", false, "&#x7F;"},
        // UTF-8 of one to four bytes, the last character there is.
        {"\xc3\xa9", false, "&#xE9;"},
        {"\xe2\x82\xac", false, "&#x20AC;"},
        {"\xf0\x9f\x98\x80", false, "&#x1F600;"},
        {"\xf4\x8f\xbf\xbf", false, "&#x10FFFF;"},
        // Near misses: an overlong form, a surrogate, beyond U+10FFFF, the
        // two non-characters XML excludes, a cut sequence, a lone
        // continuation byte, a byte that starts nothing.
        {"\xc0\x80", false, "\\xC0\\x80"},
        {"\xe0\x80\x80", false, "\\xE0\\x80\\x80"},
        {"\xed\xa0\x80", false, "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", false, "\\xF4\\x90\\x80\\x80"},
        {"\xef\xbf\xbe\xef\xbf\xbf", false, "\\xEF\\xBF\\xBE\\xEF\\xBF\\xBF"},
        {"\xef\xbf\xbd", false, "&#xFFFD;"},
        {"a\xe2\x82", false, "a\\xE2\\x82"},
        {"\x80z", false, "\\x80z"},
        {"\xff", true, "\\xFF"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(XmlEscaped(c.text, c.attribute), c.xml) << c.text;
    }
}

using JunitReportOutcomeTest = CheckTest;

// Fills the table with `records` as a judged check leaves it.
void Judged(const std::vector<TestRecord>& records) {
    ListJudged(records);
    runState.requirementsPath = "../kit/pcilatreq.ini";
    runState.returnNumber = 2;
}

bool Holds(const std::string& report, const std::string& part) {
    return report.find(part) != std::string::npos;
}

TEST_F(JunitReportOutcomeTest, FailNamesEachTestThatFellShort) {
    Judged({{"A", 2, 2, 1}, {"B", 1, 1, 0}});
    ReportDiagnostic("verdict: FAIL");
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report,
                      "<testsuite name=\"latcheck\" tests=\"2\" failures=\"1\" "
                      "errors=\"0\" skipped=\"0\">"))
        << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"A\" classname=\"Return#= 2\">\n"
                      "      <failure message=\"2 passing runs required, 2 found, 1 "
                      "failed\""))
        << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"B\" classname=\"Return#= 2\">\n"
                      "      <system-out>test B: required 1, found 1, failed 0, "
                      "passing 1</system-out>"))
        << report;
    EXPECT_TRUE(Holds(report, "<property name=\"verdict\" value=\"FAIL\"/>")) << report;
    EXPECT_TRUE(Holds(report, "<system-err>latcheck: verdict: FAIL\n</system-err>")) << report;
}

TEST_F(JunitReportOutcomeTest, TestsNotRunSkipTheTestsShortOfRuns) {
    Judged({{"A", 2, 2, 1}, {"B", 1, 0, 0}, {"C", 1, 1, 0}});
    runState.testsNotRun = true;
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\"")) << report;
    EXPECT_TRUE(Holds(report, "<skipped message=\"0 runs found, 1 required\"/>")) << report;
    EXPECT_TRUE(Holds(report, "<property name=\"verdict\" value=\"tests not run\"/>")) << report;
}

TEST_F(JunitReportOutcomeTest, UnreadLogSkipsEveryTest) {
    Judged({{"A", 2, 0, 0}, {"B", 0, 0, 0}});
    runState.testsNotRun = true;
    runState.notRunReason = "cannot read alpcilat.log: No such file or directory";
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"2\" failures=\"0\" errors=\"0\" skipped=\"2\"")) << report;
}

TEST_F(JunitReportOutcomeTest, RefusalIsOneErrorWhateverTheTable) {
    Judged({{"A", 2, 0, 0}});
    runState.refusal = "the requirements file <x> is damaged";
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\"")) << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"judgement\" classname=\"Return#= 2\">\n"
                      "      <error message=\"the requirements file &lt;x&gt; is "
                      "damaged\" type=\"refused\"/>"))
        << report;
    EXPECT_FALSE(Holds(report, "name=\"A\"")) << report;
}

}  // namespace
