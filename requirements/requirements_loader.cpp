#include "requirements/requirements_loader.h"

#include <utility>

#include "run/run_state.h"
#include "seal/seal.h"
#include "text/line_reader.h"
#include "text/text_scan.h"

namespace {

constexpr std::string_view kNameMarker = "TestName= ";
constexpr std::string_view kCountMarker = "NumDevices= ";
constexpr std::string_view kSectionMarker = "Return#=";
// Two characters stand between a name and its count marker, a comma and a
// space as the files are written; they are not part of the name.
constexpr std::size_t kNameGap = 2;

// Whether `text` occurs anywhere in `line`.
bool Contains(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

// How looking for and reading a section ended.
enum SectionResult { kSectionLoaded, kSectionMissing, kSectionTooLong, kSectionUnreadable };

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads lines up to and including the first that holds the section line
// `sectionLine` (see HoldsSectionLine). Returns false when the file ends (or a
// read fails) before such a line. A last line without a line end is searched
// like any other.
bool FindSection(LineReader& reader, std::string_view sectionLine) {
    for (;;) {
        const std::string_view line = ReadLine(reader);
        if (HoldsSectionLine(line, sectionLine)) {
            return true;
        }
        if (reader.atEnd) {
            return false;
        }
    }
}

// Loads the test lines that follow the section line into testTable, up to the
// next line holding "Return#=" or the end of the file. The line right after
// the section line is always read as a possible test line, so two section
// lines in a row share the tests that follow the second.
SectionResult LoadSection(LineReader& reader) {
    int index = 0;
    bool first = true;
    for (;;) {
        const std::string_view line = ReadLine(reader);
        if (!first && Contains(line, kSectionMarker)) {
            break;
        }
        first = false;
        TestLine test = ReadTestLine(line);
        if (test.isTestLine) {
            // A requirement that does not fit must not be dropped silently:
            // the device would pass without it.
            if (index == kTestTableSize) {
                return kSectionTooLong;
            }
            TestRecord& record = testTable.records[index++];
            record.name = std::move(test.name);
            record.requiredRuns = test.requiredRuns;
            record.runsFound = 0;
            record.failedRuns = 0;
        }
        if (reader.atEnd) {
            break;
        }
    }
    // A read error may have hidden tests of the section.
    if (reader.failed) {
        return kSectionUnreadable;
    }
    testTable.count = index;
    IndexTestTable();
    return kSectionLoaded;
}

// Seals the file again when this stage unsealed it, then reports the FAIL.
bool Refuse(bool unsealed) {
    if (unsealed) {
        ResealInPlace(runState.requirementsPath);
    }
    AppendFailNote();
    return false;
}

}  // namespace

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

bool LoadRequirements() {
    const std::string& path = runState.requirementsPath;
    if (IsSealed(path) == kNotSealed) {
        AppendFailNote();
        return false;
    }
    // A file the probe could not open may still be readable under its own
    // name; the read below finds out.
    const bool unsealed = UnsealInPlace(path);
    LineReader reader;
    if (!OpenLineReader(reader, path)) {
        return Refuse(unsealed);
    }
    SectionResult result = kSectionMissing;
    if (FindSection(reader, "Return#= " + std::to_string(runState.returnNumber))) {
        result = LoadSection(reader);
    }
    CloseLineReader(reader);
    if (result != kSectionLoaded) {
        return Refuse(unsealed);
    }
    // Sealed also when this stage did not unseal it: a plain file reached
    // under a name the probe could not open leaves sealed.
    ResealInPlace(path);
    return true;
}
