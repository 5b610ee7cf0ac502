#include "requirements/requirements_loader.h"

#include <utility>

#include "platform/status.h"

#include "seal/seal.h"
#include "seal/trusted_kit.h"
#include "state/run_state.h"
#include "text/line_splitter.h"

namespace {

// How looking for and reading a section ended.
enum SectionResult {
    kSectionLoaded,
    kSectionMissing,
    kSectionTooLong,
    kSectionMalformed,
    kSectionLineWithTest,
    kSectionTwoTests,
    kSectionNameTooLong,
    kSectionUnreadable,
};

// Where the reading of the requirements text stands: looking for the
// section line, loading the section's tests, or counting the test lines of
// a section too long for the table; done once the outcome is known.
enum SectionPhase { kSeeking, kLoading, kCounting, kDone };

struct RequirementsRead {
    SectionPhase phase = kSeeking;
    std::string sectionLine;  // the line that heads the section looked for
    bool firstLine = true;    // the next line is the first after the section line
    SectionResult result = kSectionUnreadable;
    // For kSectionMalformed, kSectionLineWithTest, kSectionTwoTests and
    // kSectionNameTooLong: the line that refused the load.
    long long malformedLine = 0;
    std::string malformedText;
    // For kSectionTooLong: the test lines of the whole section.
    long sectionTests = 0;
    // For kSectionUnreadable: the line too long to be held, or 0.
    long long overlongLine = 0;
};

// Ends the reading with `result`.
void Finish(RequirementsRead& read, SectionResult result) {
    read.result = result;
    read.phase = kDone;
}

// Ends the reading with `result`, refused because of `line`, the line
// numbered `number`.
void RefuseAt(RequirementsRead& read, SectionResult result, std::string_view line,
              long long number) {
    read.malformedLine = number;
    read.malformedText = ShownLineText(line);
    Finish(read, result);
}

// Looks for the first line that holds the section line (see
// HoldsSectionLine). A last line without a line end is looked at like any
// other; found there, the section is the empty read after it. A section line
// that also holds a test marker refuses the load: that test would be lost.
void SeekSection(RequirementsRead& read, std::string_view line, long long number, bool atEnd) {
    // A text made huge is mostly empty lines: these cost no call.
    if (line.size() >= read.sectionLine.size() && HoldsSectionLine(line, read.sectionLine)) {
        read.phase = kLoading;
        if (IsSectionLineWithTest(line)) {
            RefuseAt(read, kSectionLineWithTest, line, number);
        } else if (atEnd) {
            Finish(read, kSectionLoaded);
        }
    } else if (atEnd) {
        Finish(read, kSectionMissing);
    }
}

// Loads one line of the section into testTable, up to the next line holding
// "Return#=" or the end of the text. The line right after the section line
// is always read as a possible test line, so two section lines in a row
// share the tests that follow the second. Refuses the section when a line
// read in it holds a test that would be lost: a test marker on a line holding
// "Return#=", two tests on one line, or a mistyped test line.
void LoadSectionLine(RequirementsRead& read, std::string_view line, long long number, bool atEnd) {
    if (!read.firstLine && line.find(kSectionMarker) != std::string_view::npos) {
        Finish(read, kSectionLoaded);
        return;
    }
    read.firstLine = false;
    // Lone carriage returns run a section line and its tests into one line;
    // none of those tests would be loaded.
    if (IsSectionLineWithTest(line)) {
        RefuseAt(read, kSectionLineWithTest, line, number);
        return;
    }
    if (IsTwoTestLine(line)) {
        RefuseAt(read, kSectionTwoTests, line, number);
        return;
    }
    TestLine test = ReadTestLine(line);
    if (test.isTestLine) {
        // No latency program writes such a name; 400 of them would take
        // memory, and a report, by the gigabyte.
        if (test.name.size() > kLongestTestName) {
            RefuseAt(read, kSectionNameTooLong, line, number);
            return;
        }
        // A requirement that does not fit must not be dropped silently: the
        // device would pass without it.
        if (testTable.count == kTestTableSize) {
            read.sectionTests = testTable.count + 1;
            read.phase = kCounting;
            if (atEnd) {
                Finish(read, kSectionTooLong);
            }
            return;
        }
        AddTest(std::move(test.name), test.requiredRuns);
    } else if (IsMalformedTestLine(line)) {
        // Nor may a test whose line is mistyped.
        RefuseAt(read, kSectionMalformed, line, number);
        return;
    }
    if (atEnd) {
        Finish(read, kSectionLoaded);
    }
}

// Counts the test lines of the rest of a section too long for the table, to
// name the count.
void CountSectionLine(RequirementsRead& read, std::string_view line, bool atEnd) {
    if (line.find(kSectionMarker) != std::string_view::npos) {
        Finish(read, kSectionTooLong);
        return;
    }
    if (ReadTestLine(line).isTestLine) {
        ++read.sectionTests;
    }
    if (atEnd) {
        Finish(read, kSectionTooLong);
    }
}

// Takes one line of the requirements text (a LineTaker): finds the section
// read.sectionLine heads and loads it. Wants no more lines once the
// outcome is known.
bool TakeRequirementsLine(void* context, std::string_view line, long long number, bool atEnd) {
    auto& read = *static_cast<RequirementsRead*>(context);
    // An editor saving UTF-8 may start the text with its byte-order mark;
    // the first line is what follows it.
    if (number == 1 && line.starts_with(kByteOrderMark)) {
        line.remove_prefix(kByteOrderMark.size());
    }
    switch (read.phase) {
        case kSeeking:
            SeekSection(read, line, number, atEnd);
            break;
        case kLoading:
            LoadSectionLine(read, line, number, atEnd);
            break;
        case kCounting:
            CountSectionLine(read, line, atEnd);
            break;
        case kDone:
            break;
    }
    return read.phase != kDone;
}

// The diagnostics line that explains `result` (not kSectionLoaded); `reason`
// is why a read failed.
std::string SectionFailure(SectionResult result, const RequirementsRead& read,
                           const std::string& path, int returnNumber, const std::string& reason) {
    const std::string number = std::to_string(returnNumber);
    switch (result) {
        case kSectionMissing:
            return "no section for return number " + number + " in " + path;
        case kSectionTooLong:
            return "the section for return number " + number + " holds " +
                   std::to_string(read.sectionTests) + " tests (at most " +
                   std::to_string(kTestTableSize) + ")";
        case kSectionMalformed:
            return "malformed test line " + std::to_string(read.malformedLine) + " in " + path +
                   ": " + read.malformedText;
        case kSectionLineWithTest:
            return "section line " + std::to_string(read.malformedLine) + " in " + path +
                   " also holds a test: " + read.malformedText;
        case kSectionTwoTests:
            return "test line " + std::to_string(read.malformedLine) + " in " + path +
                   " holds more than one test: " + read.malformedText;
        case kSectionNameTooLong:
            return "test line " + std::to_string(read.malformedLine) + " in " + path +
                   " names a test longer than " + std::to_string(kLongestTestName) +
                   " bytes: " + read.malformedText;
        default:
            break;
    }
    if (read.overlongLine > 0) {
        return "cannot read the requirements file " + path + ": line " +
               std::to_string(read.overlongLine) + " is longer than " +
               std::to_string(kLongestRequirementsLine) + " bytes";
    }
    return "cannot read the requirements file " + path + ": " + reason;
}

// The load refused for `reason`.
Status Refuse(std::string reason) {
    return StatusOf(kStatusRefused, std::move(reason));
}

std::string NotSealedFact(const std::string& path) {
    return "the requirements file " + path + " is not sealed (seal it with: latseal seal " + path +
           ")";
}

// Why reading the sealed text, which gave `read`, refuses the file.
std::string ReadFailure(const Status& read, const std::string& path) {
    switch (read.code) {
        case kStatusNotSealed:
            return NotSealedFact(path);
        case kStatusDamaged:
            return "the requirements file " + path + " is damaged";
        case kStatusNoMemory:
            return "cannot read the requirements file " + path + ": not enough memory";
        default:
            break;
    }
    return "cannot read the requirements file " + path + ": " +
           (read.reason.empty() ? "unknown error" : read.reason);
}

// Reads the section out of the sealed text as the codec expands it, line by
// line, so that memory follows the longest line and not the text. The whole
// code stream is expanded even when the section was read early: a damaged
// file is refused wherever the damage lies; but no further than
// kLongestRequirementsText bytes of text, past which the file is refused as
// soon as the expansion gets there. The file is only read: through `kit`,
// the stream the probe kept (which is closed here), or, where it kept none,
// opened by name.
Status LoadFromSealedText(const std::string& path, std::FILE* kit, int returnNumber,
                          SealNotes& notes) {
    RequirementsRead read;
    read.sectionLine = SectionLineFor(returnNumber);
    LineSplitter splitter;
    StartLineSplitter(splitter, TakeRequirementsLine, &read, kLongestRequirementsLine,
                      kLongestRequirementsText);
    const Status expanded =
        ReadTrustedKit(path, kit, TrustStoreDirectory(), SplitLines, &splitter, notes);
    // Only the trust store refuses a kit outright.
    if (expanded.code == kStatusRefused) {
        return Refuse("the requirements file " + path + " " + expanded.reason);
    }
    if (splitter.overlongText) {
        // A line read before the cap that refused the load is what to mend.
        if (read.phase == kDone && read.result != kSectionLoaded) {
            return Refuse(SectionFailure(read.result, read, path, returnNumber, ""));
        }
        if (splitter.overlong) {
            read.overlongLine = splitter.lineNumber + 1;
            return Refuse(SectionFailure(kSectionUnreadable, read, path, returnNumber, ""));
        }
        return Refuse("the requirements file " + path + " expands to more than " +
                      std::to_string(kLongestRequirementsText) + " bytes");
    }
    if (!IsOk(expanded)) {
        return Refuse(ReadFailure(expanded, path));
    }
    FinishLines(splitter);
    if (read.phase != kDone) {
        // The splitting stopped before the outcome was known.
        if (splitter.overlong) {
            read.overlongLine = splitter.lineNumber + 1;
        }
        return Refuse(SectionFailure(kSectionUnreadable, read, path, returnNumber,
                                     splitter.outOfMemory ? "not enough memory" : "unknown error"));
    }
    if (read.result != kSectionLoaded) {
        return Refuse(SectionFailure(read.result, read, path, returnNumber, ""));
    }
    return OkStatus();
}

}  // namespace

// The file is only ever read: checks on many stations share one kit, and a
// check killed at any moment must leave it exactly as it was. latseal
// replaces a kit in one rename, so a check reads the old file or the new one,
// whole, and needs no lock.
Status LoadRequirements(const std::string& path, int returnNumber, SealNotes& notes) {
    notes = SealNotes{};
    std::FILE* kit = nullptr;
    const Status probed = ProbeKit(path, kit);
    if (probed.code == kStatusNotSealed) {
        return Refuse(NotSealedFact(path));
    }
    if (!IsOk(probed)) {
        return Refuse("cannot open the requirements file " + path + ": " +
                      (probed.reason.empty() ? "unknown error" : probed.reason));
    }
    // Only the sealed text itself is read: the probe may have looked at
    // another name than the file, and a plain file is never judged. Where
    // the probe looked at the file itself, the text is read through the
    // stream it opened, so that a kit replaced in between (latseal reseals
    // kits while checks run) cannot make the check find another file, or
    // none. A refused file lists no test: no count may rest on half of a
    // section.
    Status loaded = LoadFromSealedText(path, kit, returnNumber, notes);
    if (!IsOk(loaded)) {
        ClearTestTable();
    }
    return loaded;
}
