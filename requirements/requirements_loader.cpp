#include "requirements/requirements_loader.h"

#include <cerrno>
#include <utility>

#include "platform/debug_output.h"
#include "platform/file_ops.h"
#include "platform/treatment_lock.h"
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
    kSectionLineWithTest,
    kSectionTwoTests,
    kSectionUnreadable,
};

// Where the reading of the requirements text stands.
struct RequirementsRead {
    LineReader reader;
    // For kSectionMalformed, kSectionLineWithTest and kSectionTwoTests: the
    // line that refused the load.
    long long malformedLine = 0;
    std::string malformedText;
    // For kSectionTooLong: the test lines of the whole section.
    long sectionTests = 0;
    // A line longer than one block, put together from its pieces.
    std::string longLine;
    // For kSectionUnreadable: the line too long to be held, or 0.
    long long overlongLine = 0;
};

// No requirements line comes near this; one that is longer is refused rather
// than held, so that a single line cannot take all the memory there is.
constexpr std::size_t kLongestRequirementsLine = std::size_t{1} << 20;

// Reads the next line whole. A line longer than kLongestRequirementsLine ends
// the reading as a failed read would, with read.overlongLine set.
std::string_view NextLine(RequirementsRead& read) {
    std::string_view piece = ReadLinePiece(read.reader);
    if (read.reader.lineEnded) {
        return piece;
    }
    read.longLine.assign(piece);
    while (!read.reader.lineEnded) {
        piece = ReadLinePiece(read.reader);
        if (read.longLine.size() + piece.size() > kLongestRequirementsLine) {
            read.overlongLine = read.reader.lineNumber;
            read.reader.failed = true;
            read.reader.atEnd = true;
            return {};
        }
        read.longLine.append(piece);
    }
    return read.longLine;
}

// Records `line`, the one just read, as the line that refused the load.
void NoteRefusingLine(RequirementsRead& read, std::string_view line) {
    read.malformedLine = read.reader.lineNumber;
    read.malformedText = ShownLineText(line);
}

// Reads lines up to and including the first that holds the section line
// `sectionLine` (see HoldsSectionLine). Returns false when the file ends (or a
// read fails) before such a line. A last line without a line end is searched
// like any other. When the section line also holds a test marker, that line
// is noted (NoteRefusingLine) for LoadSection to refuse.
bool FindSection(RequirementsRead& read, std::string_view sectionLine) {
    for (;;) {
        const std::string_view line = NextLine(read);
        if (HoldsSectionLine(line, sectionLine)) {
            if (IsSectionLineWithTest(line)) {
                NoteRefusingLine(read, line);
            }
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
// lines in a row share the tests that follow the second. Refuses the section
// when its section line (noted by FindSection) or a line read in it holds a
// test that would be lost: a test marker on a line holding "Return#=", two
// tests on one line, or a mistyped test line.
SectionResult LoadSection(RequirementsRead& read) {
    if (read.malformedLine > 0) {
        return kSectionLineWithTest;
    }
    int index = 0;
    bool first = true;
    for (;;) {
        const std::string_view line = NextLine(read);
        if (!first && Contains(line, kSectionMarker)) {
            break;
        }
        first = false;
        // Lone carriage returns run a section line and its tests into one
        // line; none of those tests would be loaded.
        if (IsSectionLineWithTest(line)) {
            NoteRefusingLine(read, line);
            return kSectionLineWithTest;
        }
        if (IsTwoTestLine(line)) {
            NoteRefusingLine(read, line);
            return kSectionTwoTests;
        }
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
            NoteRefusingLine(read, line);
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

// Finds the section runState.returnNumber selects and loads it.
SectionResult FindAndLoadSection(RequirementsRead& read) {
    if (FindSection(read, SectionLineFor(runState.returnNumber))) {
        return LoadSection(read);
    }
    return read.reader.failed ? kSectionUnreadable : kSectionMissing;
}

// The diagnostics line that explains `result` (not kSectionLoaded); `reason`
// is why a read failed.
std::string SectionFailure(SectionResult result, const RequirementsRead& read,
                           const std::string& path, const std::string& reason) {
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
        case kSectionLineWithTest:
            return "FAIL: section line " + std::to_string(read.malformedLine) + " in " + path +
                   " also holds a test: " + read.malformedText;
        case kSectionTwoTests:
            return "FAIL: test line " + std::to_string(read.malformedLine) + " in " + path +
                   " holds more than one test: " + read.malformedText;
        default:
            break;
    }
    if (read.overlongLine > 0) {
        return "FAIL: cannot read the requirements file " + path + ": line " +
               std::to_string(read.overlongLine) + " is longer than " +
               std::to_string(kLongestRequirementsLine) + " bytes";
    }
    return "FAIL: cannot read the requirements file " + path + ": " + reason;
}

// Seals the file again after the lookup. A file left plain would be refused
// by every later check, so a failed reseal is said, with its reason.
void SealAgain(const std::string& path) {
    const FileErrorWatch watch;
    errno = 0;
    if (!ResealInPlace(path)) {
        runState.writeFailed = true;
        ReportDiagnostic("cannot seal the requirements file " + path +
                         " again, it is left plain: " + FileErrorSince(watch, errno));
    }
}

// Records why the load failed, seals the file again when this stage unsealed
// it, and appends the FAIL note.
bool Refuse(const std::string& fact, bool unsealed) {
    ReportDiagnostic(fact);
    if (unsealed) {
        SealAgain(runState.requirementsPath);
    }
    AppendFailNote();
    return false;
}

std::string NotSealedFact(const std::string& path) {
    return "FAIL: the requirements file " + path + " is not sealed (seal it with: latseal seal " +
           path + ")";
}

// Why reading the sealed text, in place or in memory, refuses the file.
std::string ReadFailure(ConvertResult result, const std::string& path, const std::string& reason) {
    if (result == kConvertIncompatible) {
        return NotSealedFact(path);
    }
    if (result == kConvertDamaged) {
        return "FAIL: the requirements file " + path + " is damaged";
    }
    return "FAIL: cannot read the requirements file " + path + ": " + reason;
}

// Whether an in-place unseal that ended with `result` failed for want of
// room to write or memory, not because of what the file holds.
bool CouldNotUnpackBeside(ConvertResult result) {
    return result == kConvertFailed || result == kConvertNoMemory;
}

std::string ConvertReason(ConvertResult result, const FileErrorWatch& watch, int error) {
    return result == kConvertNoMemory ? "not enough memory" : FileErrorSince(watch, error);
}

// Loads the section from the sealed text read into memory through the same
// codec, leaving the file exactly as it is. `unsealReason` is why the in-place
// unseal could not be done, reported once the text is read; empty for a dry
// run, which never unseals in place.
bool LoadFromMemory(const std::string& path, const std::string& unsealReason) {
    std::string text;
    const FileErrorWatch watch;
    errno = 0;
    const ConvertResult result = ReadSealedTextInto(path, text);
    if (result != kConvertDone) {
        return Refuse(ReadFailure(result, path, ConvertReason(result, watch, errno)), false);
    }
    if (!unsealReason.empty()) {
        ReportDiagnostic("read the sealed requirements in memory: " + unsealReason);
    }
    RequirementsRead read;
    OpenLineReaderOnText(read.reader, text);
    const SectionResult loaded = FindAndLoadSection(read);
    CloseLineReader(read.reader);
    if (loaded != kSectionLoaded) {
        return Refuse(SectionFailure(loaded, read, path, "the text in memory could not be read"),
                      false);
    }
    return true;
}

// Loads the requirements; LoadRequirements' work, done under the lock.
bool LoadRequirementsLocked() {
    const std::string& path = runState.requirementsPath;
    ReportDiagnostic("requirements file: " + path + ", return number " +
                     std::to_string(runState.returnNumber));
    FileErrorWatch watch;
    errno = 0;
    const SealState state = IsSealed(path);
    if (state == kCannotOpen) {
        return Refuse(
            "FAIL: cannot open the requirements file " + path + ": " + FileErrorSince(watch, errno),
            false);
    }
    if (state == kNotSealed) {
        return Refuse(NotSealedFact(path), false);
    }
    if (runState.dryRun) {
        return LoadFromMemory(path, "");
    }
    // Only the unsealed text is read: the probe may have looked at another
    // name than the file itself, and a plain file is never judged.
    watch = FileErrorWatch{};
    errno = 0;
    const ConvertResult unsealed = UnsealFileInPlace(path);
    if (CouldNotUnpackBeside(unsealed)) {
        // A kit on a read-only share or a full disk is still a valid kit.
        return LoadFromMemory(path, ConvertReason(unsealed, watch, errno));
    }
    if (unsealed != kConvertDone) {
        return Refuse(ReadFailure(unsealed, path, ""), false);
    }
    RequirementsRead read;
    watch = FileErrorWatch{};
    errno = 0;
    if (!OpenLineReader(read.reader, path)) {
        return Refuse(SectionFailure(kSectionUnreadable, read, path, FileErrorSince(watch, errno)),
                      true);
    }
    const SectionResult result = FindAndLoadSection(read);
    const int readError = errno;
    CloseLineReader(read.reader);
    if (result != kSectionLoaded) {
        return Refuse(SectionFailure(result, read, path, FileErrorSince(watch, readError)), true);
    }
    SealAgain(path);
    return true;
}

}  // namespace

// Checks in sibling directories share the requirements file in their parent.
// From the seal probe to the reseal the file is this check's alone: another
// check (or latseal) that has it unsealed is waited for, so that its plain
// text is never judged unsealed and no two checks write the same work files.
// A wait that runs out is said on the debugger channel, and the check goes
// on as it would without a lock.
bool LoadRequirements() {
    constexpr int kTreatmentLockSeconds = 60;
    TreatmentLock lock;
    if (!LockTreatedFile(runState.requirementsPath, kTreatmentLockSeconds, lock) && lock.timedOut) {
        SendDebugMessage("The requirements file " + runState.requirementsPath +
                         " is still being treated by another process after " +
                         std::to_string(kTreatmentLockSeconds) + " s; going on without waiting.");
    }
    const bool loaded = LoadRequirementsLocked();
    UnlockTreatedFile(lock);
    return loaded;
}
