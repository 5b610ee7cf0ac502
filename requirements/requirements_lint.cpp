#include "requirements/requirements_lint.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>

#include "requirements/requirement_lines.h"
#include "seal/seal.h"
#include "state/run_state.h"
#include "text/text_scan.h"

namespace {

// The lines of `text` as the loader reads them: without a byte-order mark at
// the start, each without its LF and the CR of a CR LF; a text ending with a
// line end has no empty line after it.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

struct Section {
    int number;
    std::size_t line;  // index of the line heading it
};

void Add(std::vector<LintFinding>& findings, std::size_t index, std::string message) {
    findings.push_back(LintFinding{static_cast<long>(index + 1), std::move(message)});
}

// A space or a tab: what an author leaves around a name by mistake.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value after "NumDevices= " as it is written: white space skipped, up
// to the next white space, comma or semicolon.
std::string_view WrittenCount(std::string_view line) {
    constexpr std::string_view kCountMarker = "NumDevices= ";
    std::size_t at = line.find(kCountMarker) + kCountMarker.size();
    while (at < line.size() && IsScanSpace(line[at])) {
        ++at;
    }
    std::size_t end = at;
    while (end < line.size() && !IsScanSpace(line[end]) && line[end] != ',' && line[end] != ';') {
        ++end;
    }
    return line.substr(at, end - at);
}

// Whether `written` says the positive count `runs`: digits alone (a plus
// sign and leading zeros allowed) whose value is `runs`.
bool SaysCount(std::string_view written, int runs) {
    if (!written.empty() && written.front() == '+') {
        written.remove_prefix(1);
    }
    if (written.empty() || runs <= 0 ||
        written.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const std::size_t firstDigit = written.find_first_not_of('0');
    return firstDigit != std::string_view::npos &&
           written.substr(firstDigit) == std::to_string(runs);
}

// What the test line at `index` gives that its author cannot have meant: a
// count read as another number than it says (or met with no runs at all), an
// empty name, or a name that begins or ends with white space, which the name
// the latency program writes never matches.
void LintTestLine(std::string_view line, const TestLine& test, std::size_t index,
                  std::vector<LintFinding>& findings) {
    const std::string_view written = WrittenCount(line);
    if (!SaysCount(written, test.requiredRuns)) {
        std::string message = "NumDevices value '" + ShownLineText(written) + "' is read as " +
                              std::to_string(test.requiredRuns);
        if (test.requiredRuns < 0) {
            message += ": met with no runs";
        }
        Add(findings, index, message);
    }
    if (test.name.size() > kLongestTestName) {
        Add(findings, index,
            "test name longer than " + std::to_string(kLongestTestName) +
                " bytes: a check of its section refuses it");
    } else if (test.name.empty()) {
        Add(findings, index, "test line with an empty name");
    } else if (IsBlank(test.name.front()) || IsBlank(test.name.back())) {
        Add(findings, index,
            "test name '" + ShownLineText(test.name) + "' begins or ends with white space");
    }
}

// The findings of one line on its own, at `index`, as SplitLines gives it:
// any CR left in it is a lone one.
void LintLine(std::string_view line, std::size_t index, std::vector<LintFinding>& findings) {
    if (line.find('\r') != std::string_view::npos) {
        // Only LF ends a line: what follows a lone CR belongs to this line.
        Add(findings, index, "lone carriage return: the text after it is read on this line");
    }
    // The checker takes a line holding "Return#=" for a section line before
    // it would look at it as a test line.
    if (IsMalformedTestLine(line) && !IsSectionLineWithTest(line)) {
        Add(findings, index, "malformed test line: " + ShownLineText(line));
    }
    if (IsSectionLineWithTest(line)) {
        Add(findings, index, "section line also holds a test marker: " + ShownLineText(line));
    } else if (line.find(kSectionMarker) != std::string_view::npos &&
               SectionNumbersIn(line).empty()) {
        Add(findings, index,
            "no return number selects this line, yet it ends a section (write 'Return#= N')");
    }
    const TestLine test = ReadTestLine(line);
    if (!test.isTestLine) {
        return;
    }
    if (IsCommentLine(line)) {
        Add(findings, index, "comment line is read as a test line: " + ShownLineText(line));
    }
    if (IsTwoTestLine(line)) {
        Add(findings, index, "more than one test on one line: " + ShownLineText(line));
    }
    LintTestLine(line, test, index, findings);
}

void LintLines(const std::vector<std::string_view>& lines, std::vector<LintFinding>& findings) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LintLine(lines[i], i, findings);
    }
}

// The sections the checker can select, each at the first line heading its
// number; a later line heading the same number is reported, as the checker
// never reads it.
std::vector<Section> FindSections(const std::vector<std::string_view>& lines,
                                  std::vector<LintFinding>& findings) {
    std::vector<Section> sections;
    std::map<int, std::size_t> firstAt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const int number : SectionNumbersIn(lines[i])) {
            const auto [at, added] = firstAt.emplace(number, i);
            if (added) {
                sections.push_back(Section{number, i});
            } else if (at->second != i) {
                Add(findings, i,
                    "section number " + std::to_string(number) + " given twice (first at line " +
                        std::to_string(at->second + 1) + ")");
            }
        }
    }
    return sections;
}

// The test lines of `section` as the loader reads them, each with its line's
// index: the line right after the section line is always a possible test
// line, and the next line holding "Return#=" ends the section.
std::vector<std::pair<std::size_t, TestLine>> SectionTests(
    const std::vector<std::string_view>& lines, const Section& section) {
    std::vector<std::pair<std::size_t, TestLine>> tests;
    for (std::size_t i = section.line + 1; i < lines.size(); ++i) {
        if (i > section.line + 1 && lines[i].find(kSectionMarker) != std::string_view::npos) {
            break;
        }
        TestLine test = ReadTestLine(lines[i]);
        if (test.isTestLine) {
            tests.emplace_back(i, std::move(test));
        }
    }
    return tests;
}

// The findings of `section` as a whole: a name listed twice, no tests, more
// tests than the table holds.
void LintSection(const std::vector<std::string_view>& lines, const Section& section,
                 std::vector<LintFinding>& findings) {
    const std::string number = std::to_string(section.number);
    std::unordered_map<std::string, std::size_t> firstAt;
    const auto tests = SectionTests(lines, section);
    for (const auto& [i, test] : tests) {
        const auto [at, added] = firstAt.emplace(test.name, i);
        if (!added) {
            // Every run of the name counts for the first record, so the
            // second can never be met.
            Add(findings, i,
                "test '" + ShownLineText(at->first) + "' listed twice in section " + number +
                    " (first at line " + std::to_string(at->second + 1) + ")");
        }
    }
    if (tests.empty()) {
        Add(findings, section.line, "section " + number + " has no tests");
    } else if (tests.size() > static_cast<std::size_t>(kTestTableSize)) {
        Add(findings, section.line,
            "section " + number + " holds " + std::to_string(tests.size()) + " tests (at most " +
                std::to_string(kTestTableSize) + ")");
    }
}

// The first byte of each line that would not survive sealing.
void LintBytes(std::string_view text, std::vector<LintFinding>& findings) {
    std::size_t from = 0;
    long line = 1;
    while (from < text.size()) {
        const long found = FindUnsealableByte(text.substr(from));
        if (found < 0) {
            return;
        }
        const std::size_t at = from + static_cast<std::size_t>(found);
        line += static_cast<long>(std::count(text.begin() + static_cast<long>(from),
                                             text.begin() + static_cast<long>(at), '\n'));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[at]));
        findings.push_back(LintFinding{
            line, "byte " + std::string(hex) + " would not come back unchanged after sealing"});
        const std::size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string_view::npos) {
            return;
        }
        from = lineEnd + 1;
        ++line;
    }
}

}  // namespace

bool LintRequirementsText(std::string_view text, std::vector<LintFinding>& findings) {
    std::vector<LintFinding> found;
    const std::vector<std::string_view> lines = SplitLines(text);
    LintLines(lines, found);
    const std::vector<Section> sections = FindSections(lines, found);
    if (sections.empty()) {
        Add(found, 0, "no section: no line holds 'Return#= N', so every check of this text fails");
    }
    for (const Section& section : sections) {
        LintSection(lines, section, found);
    }
    LintBytes(text, found);
    std::stable_sort(found.begin(), found.end(),
                     [](const LintFinding& a, const LintFinding& b) { return a.line < b.line; });
    findings.insert(findings.end(), found.begin(), found.end());
    return found.empty();
}

bool LintedSectionTests(std::string_view text, int returnNumber, std::vector<TestLine>& tests) {
    const std::vector<std::string_view> lines = SplitLines(text);
    std::vector<LintFinding> unsaid;
    for (const Section& section : FindSections(lines, unsaid)) {
        if (section.number == returnNumber) {
            tests.clear();
            for (auto& [index, test] : SectionTests(lines, section)) {
                tests.push_back(std::move(test));
            }
            return true;
        }
    }
    return false;
}
