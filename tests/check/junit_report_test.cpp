// The JUnit report: what each byte of a name becomes, and what the report
// holds for each outcome of a check.
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process_env.h"
#include "results/junit_report.h"
#include "state/run_state.h"
#include "tests/check/check_fixture.h"

namespace {

struct EscapeCase {
    std::string text;
    bool attribute;
    std::string xml;
};

// The stand-in character of the byte `byte`, U+10FE00 + byte, in UTF-8.
std::string StandIn(unsigned char byte) {
    const unsigned code = 0x10FE00u + byte;
    return {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

TEST(JunitReportTest, ValidTextStandsAsItIsAndEveryOtherByteAsItsStandIn) {
    const EscapeCase cases[] = {
        {"Burst write", false, "Burst write"},
        {"a<b>&c\"d'", false, "a&lt;b&gt;&amp;c\"d'"},
        {"a<b>&c\"d'", true, "a&lt;b&gt;&amp;c&quot;d'"},
        {"]]>", false, "]]&gt;"},
        // White space survives an attribute only as references; CR is one
        // everywhere, or a parser would make a line end of it.
        {"a\tb\nc\rd", false, "a\tb\nc&#xD;d"},
        {"a\tb\nc\rd", true, "a&#x9;b&#xA;c&#xD;d"},
        // No XML character at all: the byte's stand-in.
        {std::string("a\0b", 3), false, "a" + StandIn(0) + "b"},
        {"\x01\x1b\x1f", true, StandIn(1) + StandIn(0x1B) + StandIn(0x1F)},
        {"\x7f", false, "\x7f"},
        // UTF-8 of one to four bytes, the last character there is: as it is.
        {"caf\xc3\xa9", true, "caf\xc3\xa9"},
        {"\xe2\x82\xac", false, "\xe2\x82\xac"},
        {"\xf0\x9f\x98\x80", false, "\xf0\x9f\x98\x80"},
        {"\xf4\x8f\xbf\xbf", false, "\xf4\x8f\xbf\xbf"},
        // Near misses: an overlong form, a surrogate, beyond U+10FFFF, the
        // two non-characters XML excludes, a cut sequence, a lone
        // continuation byte, a byte that starts nothing.
        {"\xc0\x80", false, StandIn(0xC0) + StandIn(0x80)},
        {"\xe0\x80\x80", false, StandIn(0xE0) + StandIn(0x80) + StandIn(0x80)},
        {"\xed\xa0\x80", false, StandIn(0xED) + StandIn(0xA0) + StandIn(0x80)},
        {"\xf4\x90\x80\x80", false, StandIn(0xF4) + StandIn(0x90) + StandIn(0x80) + StandIn(0x80)},
        {"\xef\xbf\xbe", false, StandIn(0xEF) + StandIn(0xBF) + StandIn(0xBE)},
        {"\xef\xbf\xbf", false, StandIn(0xEF) + StandIn(0xBF) + StandIn(0xBF)},
        {"\xef\xbf\xbd", false, "\xef\xbf\xbd"},
        {"a\xe2\x82", false, "a" + StandIn(0xE2) + StandIn(0x82)},
        {"\x80z", false, StandIn(0x80) + "z"},
        {"\xff", true, StandIn(0xFF)},
        // The stand-ins themselves, first and last, are no text of their
        // own: each of their bytes is written as its stand-in. Just outside
        // the range, a character stands as it is.
        {StandIn(0x00), false, StandIn(0xF4) + StandIn(0x8F) + StandIn(0xB8) + StandIn(0x80)},
        {StandIn(0xFF), false, StandIn(0xF4) + StandIn(0x8F) + StandIn(0xBB) + StandIn(0xBF)},
        {"\xf4\x8f\xb7\xbf", false, "\xf4\x8f\xb7\xbf"},
        {"\xf4\x8f\xbc\x80", false, "\xf4\x8f\xbc\x80"},
        // The four characters of "\x01" are text, not the byte.
        {"\\x01", false, "\\x01"},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(XmlEscaped(c.text, c.attribute), c.xml) << c.text;
    }
}

// Reads an escaped text back as a reader that knows the stand-ins would,
// for the byte-exact comparison below: references of the markup, CR, TAB and
// LF, and each stand-in its byte.
std::string ReadBack(std::string_view xml) {
    const std::pair<std::string_view, char> references[] = {
        {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
        {"&#xD;", '\r'}, {"&#x9;", '\t'}, {"&#xA;", '\n'},
    };
    std::string text;
    std::size_t at = 0;
    while (at < xml.size()) {
        bool replaced = false;
        for (const auto& [reference, c] : references) {
            if (xml.substr(at, reference.size()) == reference) {
                text += c;
                at += reference.size();
                replaced = true;
                break;
            }
        }
        if (replaced) {
            continue;
        }
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(xml[at + i]); };
        if (at + 4 <= xml.size() && byte(0) == 0xF4 && byte(1) == 0x8F &&
            (byte(2) & 0xFC) == 0xB8) {
            text += static_cast<char>(((byte(2) & 0x03) << 6) | (byte(3) & 0x3F));
            at += 4;
            continue;
        }
        text += xml[at++];
    }
    return text;
}

// No two texts give the same report: every text of up to two bytes, and
// every text of one stand-in character beside a byte, reads back as itself.
TEST(JunitReportTest, EveryTextReadsBackAsItself) {
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const std::string text{static_cast<char>(first), static_cast<char>(second)};
            ASSERT_EQ(ReadBack(XmlEscaped(text, true)), text) << first << " " << second;
        }
        const std::string withStandIn = StandIn(static_cast<unsigned char>(first)) + "\xc3";
        ASSERT_EQ(ReadBack(XmlEscaped(withStandIn, false)), withStandIn) << first;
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
                      "errors=\"0\" skipped=\"0\" time=\""))
        << report;
    EXPECT_TRUE(Holds(report,
                      "<testsuites name=\"latcheck\" tests=\"2\" failures=\"1\" "
                      "errors=\"0\" time=\""))
        << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"A\" classname=\"Return#= 2\" time=\"0\">\n"
                      "      <failure message=\"2 passing runs required, 2 found, 1 "
                      "failed\""))
        << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"B\" classname=\"Return#= 2\" time=\"0\">\n"
                      "      <system-out>test B: required 1, found 1, failed 0, "
                      "passing 1</system-out>"))
        << report;
    EXPECT_TRUE(Holds(report, "<property name=\"verdict\" value=\"FAIL\"/>")) << report;
    EXPECT_TRUE(Holds(report, "<system-err>latcheck: verdict: FAIL\n</system-err>")) << report;
}

TEST_F(JunitReportOutcomeTest, TestsNotRunSkipTheTestsShortOfRunsBesideAnError) {
    Judged({{"A", 2, 2, 1}, {"B", 1, 0, 0}, {"C", 1, 1, 0}});
    runState.testsNotRun = true;
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\"")) << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"judgement\" classname=\"Return#= 2\" time=\"0\">\n"
                      "      <error message=\"tests short of runs: 1 of 3\" type=\"tests not "
                      "run\"/>\n    </testcase>\n    <testcase name=\"A\""))
        << report;
    EXPECT_TRUE(Holds(report, "<skipped message=\"0 runs found, 1 required\"/>")) << report;
    EXPECT_TRUE(Holds(report, "<property name=\"verdict\" value=\"tests not run\"/>")) << report;
}

TEST_F(JunitReportOutcomeTest, UnreadLogSkipsEveryTest) {
    Judged({{"A", 2, 0, 0}, {"B", 0, 0, 0}});
    runState.testsNotRun = true;
    runState.notRunReason = "cannot read alpcilat.log: No such file or directory";
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"3\" failures=\"0\" errors=\"1\" skipped=\"2\"")) << report;
    EXPECT_TRUE(Holds(report,
                      "<error message=\"cannot read alpcilat.log: No such file or directory\" "
                      "type=\"tests not run\"/>"))
        << report;
    EXPECT_TRUE(Holds(report,
                      "<skipped message=\"cannot read alpcilat.log: No such file or "
                      "directory\"/>"))
        << report;
}

TEST_F(JunitReportOutcomeTest, RefusalIsOneErrorWhateverTheTable) {
    Judged({{"A", 2, 0, 0}});
    runState.refusal = "the requirements file <x> is damaged";
    const std::string report = JunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\"")) << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"judgement\" classname=\"Return#= 2\" time=\"0\">\n"
                      "      <error message=\"the requirements file &lt;x&gt; is "
                      "damaged\" type=\"refused\"/>"))
        << report;
    EXPECT_FALSE(Holds(report, "name=\"A\"")) << report;
}

// The report that stands in while a check runs is a failure whatever the
// table holds: one error, never a test case that could read as met.
TEST_F(JunitReportOutcomeTest, UnfinishedIsOneErrorWhateverTheTable) {
    Judged({{"A", 1, 1, 0}});
    const std::string report = UnfinishedJunitReport();
    EXPECT_TRUE(Holds(report, "tests=\"1\" failures=\"0\" errors=\"1\" skipped=\"0\"")) << report;
    EXPECT_TRUE(Holds(report,
                      "<testcase name=\"judgement\" classname=\"Return#= 2\" time=\"0\">\n"
                      "      <error message=\"the check did not finish\" type=\"not finished\"/>"))
        << report;
    EXPECT_TRUE(Holds(report, "<property name=\"verdict\" value=\"FAIL\"/>")) << report;
    EXPECT_FALSE(Holds(report, "name=\"A\"")) << report;
}

// The suite says when and where it ran, in the shape the strict readers
// require: a time in seconds, a timestamp to the second without zone, the
// host's name.
TEST_F(JunitReportOutcomeTest, SuiteSaysWhenAndWhere) {
    Judged({{"A", 1, 1, 0}});
    const std::string report = JunitReport();
    const std::regex suite(
        "<testsuite name=\"latcheck\" tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"0\" "
        "time=\"[0-9]+\\.[0-9]{3}\" timestamp=\"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5]"
        "[0-9]:[0-6][0-9]\" hostname=\"([^\"]+)\">");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(report, match, suite)) << report;
    EXPECT_EQ(match[1].str(), HostName().empty() ? "unknown" : XmlEscaped(HostName(), true));
    EXPECT_TRUE(Holds(report, "    <system-out></system-out>\n    <system-err>")) << report;
}

}  // namespace
