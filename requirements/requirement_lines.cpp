#include "requirements/requirement_lines.h"

#include <climits>

#include "text/text_scan.h"

namespace {

constexpr std::string_view kSectionLead = "Return#= ";
constexpr std::string_view kNameMarker = "TestName= ";
constexpr std::string_view kCountMarker = "NumDevices= ";
// Two characters stand between a name and its count marker, a comma and a
// space as the files are written; they are not part of the name.
constexpr std::size_t kNameGap = 2;
constexpr std::size_t kShownLineLimit = 120;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `c` can stand inside a word (an ASCII letter, a digit or "_"), so
// that a marker right after it is only the end of a longer word.
bool IsWordByte(char c) {
    return IsDigit(c) || c == '_' || (LowerCase(c) >= 'a' && LowerCase(c) <= 'z');
}

// How many times `line` holds `word` (lower case) in any letter case as a
// whole word, followed by optional white space and "=".
int CountKeyAssignments(std::string_view line, std::string_view word) {
    int found = 0;
    for (std::size_t at = 0; at + word.size() <= line.size(); ++at) {
        if (at > 0 && IsWordByte(line[at - 1])) {
            continue;
        }
        std::size_t i = 0;
        while (i < word.size() && LowerCase(line[at + i]) == word[i]) {
            ++i;
        }
        if (i < word.size()) {
            continue;
        }
        std::size_t after = at + word.size();
        while (after < line.size() && IsScanSpace(line[after])) {
            ++after;
        }
        if (after < line.size() && line[after] == '=') {
            ++found;
        }
    }
    return found;
}

// The number written as "%d" writes it at the start of `text`, if any: an
// optional minus sign and digits, the first not 0 unless it is the only one,
// and no digit after them. Sets `value` and returns true when there is one.
bool ReadWrittenNumber(std::string_view text, int& value) {
    std::size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) {
        ++at;
    }
    const std::size_t first = at;
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (text[at] - '0');
        }
    }
    const std::size_t digits = at - first;
    if (digits == 0 || magnitude > limit || (text[first] == '0' && (digits > 1 || negative))) {
        return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

std::string SectionLineFor(int returnNumber) {
    return std::string(kSectionLead) + std::to_string(returnNumber);
}

bool HoldsSectionLine(std::string_view line, std::string_view sectionLine) {
    // "Return#= 12" holds "Return#= 1" as text but names another section; a
    // later occurrence on the same line may still be the whole number.
    for (std::size_t at = line.find(sectionLine); at != std::string_view::npos;
         at = line.find(sectionLine, at + 1)) {
        const std::size_t after = at + sectionLine.size();
        if (after == line.size() || !IsDigit(line[after])) {
            return true;
        }
    }
    return false;
}

std::vector<int> SectionNumbersIn(std::string_view line) {
    std::vector<int> numbers;
    for (std::size_t at = line.find(kSectionLead); at != std::string_view::npos;
         at = line.find(kSectionLead, at + 1)) {
        int number = 0;
        if (ReadWrittenNumber(line.substr(at + kSectionLead.size()), number)) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

TestLine ReadTestLine(std::string_view line) {
    TestLine test;
    const std::size_t nameMarker = line.find(kNameMarker);
    const std::size_t countMarker = line.find(kCountMarker);
    if (nameMarker == std::string_view::npos || countMarker == std::string_view::npos) {
        return test;
    }
    test.isTestLine = true;
    const std::size_t nameStart = nameMarker + kNameMarker.size();
    if (countMarker >= nameStart + kNameGap) {
        test.name = line.substr(nameStart, countMarker - kNameGap - nameStart);
    } else {
        // The count marker stands too close to the name marker, or before
        // it, to end a name: the name takes the rest of the line.
        test.name = line.substr(nameStart);
    }
    test.requiredRuns = 1;
    int count = 0;
    if (ScanDecimal(line, countMarker + kCountMarker.size(), count) && count != 0) {
        test.requiredRuns = count;
    }
    return test;
}

bool IsCommentLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && IsScanSpace(line[at])) {
        ++at;
    }
    return at < line.size() && (line[at] == ';' || line[at] == '#');
}

bool HoldsTestKey(std::string_view line) {
    return CountKeyAssignments(line, "testname") > 0 || CountKeyAssignments(line, "numdevices") > 0;
}

int CountTestNameKeys(std::string_view line) {
    return CountKeyAssignments(line, "testname");
}

std::string_view WithoutSectionComment(std::string_view line) {
    const std::size_t marker = line.find(kSectionMarker);
    if (marker == std::string_view::npos) {
        return line;
    }
    const std::size_t comment = line.find_first_of(";#", marker + kSectionMarker.size());
    return comment == std::string_view::npos ? line : line.substr(0, comment);
}

bool IsMalformedTestLine(std::string_view line) {
    // A comment may describe the format ("; TestName=<name>"); only a line
    // meant as data can be a mistyped test line.
    return !IsCommentLine(line) && HoldsTestKey(WithoutSectionComment(line)) &&
           !ReadTestLine(line).isTestLine;
}

bool IsSectionLineWithTest(std::string_view line) {
    if (line.find(kSectionMarker) == std::string_view::npos) {
        return false;
    }
    // Each lone CR starts what its author saw as a line of its own: a test
    // there is joined to the section line, unless that line is a comment.
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t cr = line.find('\r', start);
        const std::size_t end = cr == std::string_view::npos ? line.size() : cr;
        const std::string_view seen = line.substr(start, end - start);
        const bool comment =
            seen.find(kSectionMarker) == std::string_view::npos && IsCommentLine(seen);
        if (!comment && HoldsTestKey(WithoutSectionComment(seen))) {
            return true;
        }
        if (cr == std::string_view::npos) {
            break;
        }
        start = cr + 1;
    }
    return false;
}

bool IsTwoTestLine(std::string_view line) {
    return ReadTestLine(line).isTestLine && CountTestNameKeys(line) > 1;
}

std::string ShownLineText(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const bool cut = line.size() > kShownLineLimit;
    if (cut) {
        line = line.substr(0, kShownLineLimit);
    }
    std::string shown;
    shown.reserve(line.size() + 3);
    for (const char c : line) {
        if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    if (cut) {
        shown += "...";
    }
    return shown;
}
