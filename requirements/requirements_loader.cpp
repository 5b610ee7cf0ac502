#include "requirements/requirements_loader.h"

#include <cerrno>
#include <cstring>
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
    // For kSectionMalformed: the line that refused the load.
    long malformedLine = 0;
    std::string malformedText;
    // For kSectionTooLong: the test lines of the whole section.
    long sectionTests = 0;
};

std::string_view NextLine(RequirementsRead& read) {
    ++read.lineNumber;
    return ReadLine(read.reader);
}

// The reason the last failed file operation gave, as the system words it.
std::string SystemReason() {
    return errno != 0 ? std::strerror(errno) : "unknown error";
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

// Counts the test lines of the section from the line after `line` on, to
// name the count of a section too long for the table.
void CountRestOfSection(RequirementsRead& read) {
    while (!read.reader.atEnd) {
        const std::string_view line = NextLine(read);
        if (Contains(line, kSectionMarker)) {
            return;
        }
        if (ReadTestLine(line).isTestLine) {
            ++read.sectionTests;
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
                read.sectionTests = index + 1;
                CountRestOfSection(read);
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

// The diagnostics line that explains `result` (not kSectionLoaded).
std::string SectionFailure(SectionResult result, const RequirementsRead& read,
                           const std::string& path) {
    const std::string number = std::to_string(runState.returnNumber);
    switch (result) {
        case kSectionMissing:
            return "FAIL: no section for return number " + number + " in " + path;
        case kSectionTooLong:
            return "FAIL: the section for return number " + number + " holds " +
                   std::to_string(read.sectionTests) + " tests (at most " +
                   std::to_string(kTestTableSize) + ")";
        case kSectionMalformed:
            return "FAIL: malformed test line " + std::to_string(read.malformedLine) + " in " +
                   path + ": " + read.malformedText;
        default:
            return "FAIL: cannot read the requirements file " + path + ": " + SystemReason();
    }
}

// Records why the load failed, seals the file again when this stage unsealed
// it, and appends the FAIL note.
bool Refuse(const std::string& fact, bool unsealed) {
    ReportDiagnostic(fact);
    if (unsealed) {
        ResealInPlace(runState.requirementsPath);
    }
    AppendFailNote();
    return false;
}

// Why an unseal that did not replace the file by its plain text refuses the
// file.
std::string UnsealFailure(ConvertResult result, const std::string& path) {
    if (result == kConvertIncompatible) {
        return "FAIL: the requirements file " + path +
               " is not sealed (seal it with: latseal seal " + path + ")";
    }
    if (result == kConvertDamaged) {
        return "FAIL: the requirements file " + path + " is damaged";
    }
    return "FAIL: cannot read the requirements file " + path + ": " + SystemReason();
}

}  // namespace

bool LoadRequirements() {
    const std::string& path = runState.requirementsPath;
    ReportDiagnostic("requirements file: " + path + ", return number " +
                     std::to_string(runState.returnNumber));
    errno = 0;
    const SealState state = IsSealed(path);
    if (state == kCannotOpen) {
        return Refuse("FAIL: cannot open the requirements file " + path + ": " + SystemReason(),
                      false);
    }
    if (state == kNotSealed) {
        return Refuse(UnsealFailure(kConvertIncompatible, path), false);
    }
    // Only the unsealed text is read: the probe may have looked at another
    // name than the file itself, and a plain file is never judged.
    errno = 0;
    const ConvertResult unsealed = UnsealFileInPlace(path);
    if (unsealed != kConvertDone) {
        return Refuse(UnsealFailure(unsealed, path), false);
    }
    RequirementsRead read;
    errno = 0;
    if (!OpenLineReader(read.reader, path)) {
        return Refuse(SectionFailure(kSectionUnreadable, read, path), true);
    }
    SectionResult result = kSectionMissing;
    if (FindSection(read, SectionLineFor(runState.returnNumber))) {
        result = LoadSection(read);
    } else if (read.reader.failed) {
        result = kSectionUnreadable;
    }
    CloseLineReader(read.reader);
    if (result != kSectionLoaded) {
        return Refuse(SectionFailure(result, read, path), true);
    }
    ResealInPlace(path);
    return true;
}
