#include "requirements/requirements_loader.h"

#include <utility>

#include "run/run_state.h"
#include "seal/seal.h"
#include "text/line_reader.h"

namespace {

// Whether `text` occurs anywhere in `line`.
bool Contains(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

// How looking for and reading a section ended.
enum SectionResult {
    kSectionLoaded,
    kSectionMissing,
    kSectionTooLong,
    kSectionMalformed,
    kSectionUnreadable,
};

// Where the reading of the requirements text stands: the reader and the
// number of the line it delivered last.
struct RequirementsRead {
    LineReader reader;
    long lineNumber = 0;
    // Set for kSectionMalformed: the line that refused the load.
    long malformedLine = 0;
    std::string malformedText;
};

std::string_view NextLine(RequirementsRead& read) {
    ++read.lineNumber;
    return ReadLine(read.reader);
}

// Reads lines up to and including the first that holds the section line
// `sectionLine` (see HoldsSectionLine). Returns false when the file ends (or a
// read fails) before such a line. A last line without a line end is searched
// like any other.
bool FindSection(RequirementsRead& read, std::string_view sectionLine) {
    for (;;) {
        const std::string_view line = NextLine(read);
        if (HoldsSectionLine(line, sectionLine)) {
            return true;
        }
        if (read.reader.atEnd) {
            return false;
        }
    }
}

// Loads the test lines that follow the section line into testTable, up to the
// next line holding "Return#=" or the end of the file. The line right after
// the section line is always read as a possible test line, so two section
// lines in a row share the tests that follow the second.
SectionResult LoadSection(RequirementsRead& read) {
    int index = 0;
    bool first = true;
    for (;;) {
        const std::string_view line = NextLine(read);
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
        } else if (IsMalformedTestLine(line)) {
            // Nor may a test whose line is mistyped.
            read.malformedLine = read.lineNumber;
            read.malformedText = ShownLineText(line);
            return kSectionMalformed;
        }
        if (read.reader.atEnd) {
            break;
        }
    }
    // A read error may have hidden tests of the section.
    if (read.reader.failed) {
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

bool LoadRequirements() {
    const std::string& path = runState.requirementsPath;
    if (IsSealed(path) != kSealed) {
        AppendFailNote();
        return false;
    }
    // Only the unsealed text is read: the probe may have looked at another
    // name than the file itself, and a plain file is never judged.
    if (UnsealFileInPlace(path) != kConvertDone) {
        AppendFailNote();
        return false;
    }
    RequirementsRead read;
    if (!OpenLineReader(read.reader, path)) {
        return Refuse(true);
    }
    SectionResult result = kSectionMissing;
    if (FindSection(read, SectionLineFor(runState.returnNumber))) {
        result = LoadSection(read);
    }
    CloseLineReader(read.reader);
    if (result == kSectionMalformed) {
        ReportDiagnostic("FAIL: malformed test line " + std::to_string(read.malformedLine) +
                         " in " + path + ": " + read.malformedText);
    }
    if (result != kSectionLoaded) {
        return Refuse(true);
    }
    ResealInPlace(path);
    return true;
}
