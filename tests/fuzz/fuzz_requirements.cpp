// Fuzz target: the requirements loader on arbitrary plain requirement texts,
// sealed on the fly, with a return number taken from the input:
//
//   byte 0    the return number, as a signed byte (-128 to 127)
//   bytes 1.. the plain text of the requirements file
//
// The loader's answer and table must be those of the section rules applied
// line by line in the plainest way; afterwards the file must hold the very
// bytes it had, and no other file (a work file, the latency log) may be
// there.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "requirements/requirements_loader.h"
#include "seal/seal_format.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/plain_lzw.h"

namespace {

const std::string kFile = "pcilatreq.ini";

constexpr std::string_view kNameMarker = "TestName= ";
constexpr std::string_view kCountMarker = "NumDevices= ";
constexpr std::string_view kSectionMarker = "Return#=";

// Whether `text` occurs anywhere in `line`.
UNTRACED_MODEL bool Contains(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

// Whether `line` holds `search` with no digit right after it.
UNTRACED_MODEL bool HoldsWholeNumber(std::string_view line, std::string_view search) {
    for (std::size_t at = 0; at + search.size() <= line.size(); ++at) {
        if (line.substr(at, search.size()) != search) {
            continue;
        }
        const std::size_t after = at + search.size();
        if (after == line.size() || line[after] < '0' || line[after] > '9') {
            return true;
        }
    }
    return false;
}

// How often `line` holds `word` in any letter case as a whole word (no
// letter, digit or "_" right before it), then white space, then "=": a line
// meant as a test line.
UNTRACED_MODEL int CountKeys(std::string_view line, std::string_view word) {
    std::string lower(line);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    int count = 0;
    for (std::size_t at = lower.find(word); at != std::string::npos;
         at = lower.find(word, at + 1)) {
        const char before = at == 0 ? ' ' : lower[at - 1];
        if ((before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '_') {
            continue;
        }
        const std::size_t after = lower.find_first_not_of(" \t\n\v\f\r", at + word.size());
        if (after != std::string::npos && lower[after] == '=') {
            ++count;
        }
    }
    return count;
}

UNTRACED_MODEL bool HoldsKey(std::string_view line) {
    return CountKeys(line, "testname") > 0 || CountKeys(line, "numdevices") > 0;
}

// Whether the first byte of `line` that is not white space is ";" or "#".
UNTRACED_MODEL bool IsComment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\n\v\f\r");
    return first != std::string_view::npos && (line[first] == ';' || line[first] == '#');
}

// `line` up to the first ";" or "#" after its first "Return#=": a section
// line's comment left out. A line without the marker as it is.
UNTRACED_MODEL std::string_view UpToSectionComment(std::string_view line) {
    const std::size_t marker = line.find(kSectionMarker);
    if (marker == std::string_view::npos) {
        return line;
    }
    for (std::size_t at = marker + kSectionMarker.size(); at < line.size(); ++at) {
        if (line[at] == ';' || line[at] == '#') {
            return line.substr(0, at);
        }
    }
    return line;
}

// Whether the line holding "Return#=" holds a test: a test marker outside
// the comment of its section line, on any of the parts its lone CRs part,
// a part that is a comment line apart (unless it holds the marker itself).
UNTRACED_MODEL bool SectionLineHoldsTest(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\r') {
            parts.push_back(line.substr(start, at - start));
            start = at + 1;
        }
    }
    parts.push_back(line.substr(start));
    for (const std::string_view part : parts) {
        if (!Contains(part, kSectionMarker) && IsComment(part)) {
            continue;
        }
        if (HoldsKey(UpToSectionComment(part))) {
            return true;
        }
    }
    return false;
}

// The next line of `lines` as the loader reads it on every platform: a CR
// right before its LF is part of the line end.
UNTRACED_MODEL std::string_view ReadRequirementsLine(PlainLines& lines) {
    std::string_view line = ReadPlainLine(lines);
    if (!lines.atEnd && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

struct PlainTest {
    std::string name;
    int requiredRuns;
};

struct LoadOutcome {
    bool loaded = false;
    std::vector<PlainTest> tests;
};

// Reads `line` as a test line into `test`: the name between the markers,
// the count after the second. Returns false for any other line.
UNTRACED_MODEL bool ReadPlainTest(std::string_view line, PlainTest& test) {
    const std::size_t nameMarker = line.find(kNameMarker);
    const std::size_t countMarker = line.find(kCountMarker);
    if (nameMarker == std::string_view::npos || countMarker == std::string_view::npos) {
        return false;
    }
    const long start = static_cast<long>(nameMarker + kNameMarker.size());
    const long end = static_cast<long>(countMarker) - 2;
    test.name = end >= start ? std::string(line.substr(static_cast<std::size_t>(start),
                                                       static_cast<std::size_t>(end - start)))
                             : std::string(line.substr(static_cast<std::size_t>(start)));
    int count = 0;
    test.requiredRuns =
        ReadDecimal(line, countMarker + kCountMarker.size(), count) && count != 0 ? count : 1;
    return true;
}

// The section rules, one line read at a time: the first line holding the
// search text with no digit after it starts the section, the line after it is
// always a possible test line, the next line holding "Return#=" or the end of
// the file ends it. The load is refused by more tests than the table holds, a
// line that is no comment and is meant as a test line but is not one (a
// section line's comment apart), a test line with two "TestName" markers,
// and a test on the section line or on a line of the section holding
// "Return#=" (see SectionLineHoldsTest). A CR before a LF is part of the
// line end.
UNTRACED_MODEL LoadOutcome LoadPlainly(std::string_view text, int returnNumber) {
    LoadOutcome outcome;
    const std::string search = "Return#= " + std::to_string(returnNumber);
    PlainLines lines{text};
    bool found = false;
    std::string_view sectionLine;
    while (!found) {
        sectionLine = ReadRequirementsLine(lines);
        found = HoldsWholeNumber(sectionLine, search);
        if (lines.atEnd) {
            break;
        }
    }
    if (!found || SectionLineHoldsTest(sectionLine)) {
        return outcome;
    }
    for (bool first = true;; first = false) {
        const std::string_view line = ReadRequirementsLine(lines);
        if (!first && Contains(line, kSectionMarker)) {
            break;
        }
        if (Contains(line, kSectionMarker) && SectionLineHoldsTest(line)) {
            return outcome;
        }
        PlainTest test;
        if (ReadPlainTest(line, test)) {
            if (CountKeys(line, "testname") > 1 ||
                outcome.tests.size() == static_cast<std::size_t>(kTestTableSize)) {
                return outcome;
            }
            outcome.tests.push_back(test);
        } else if (!IsComment(line) && HoldsKey(UpToSectionComment(line))) {
            return outcome;
        }
        if (lines.atEnd) {
            break;
        }
    }
    outcome.loaded = true;
    return outcome;
}

// The text as it reads back after sealing and unsealing: a byte whose
// shifted value is TAB, LF or CR comes back as that byte.
UNTRACED_MODEL std::string AfterSealing(std::string_view text) {
    std::string plain(text);
    for (char& c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = byte == '\t' || byte == '\n' || byte == '\r';
        const auto shifted = static_cast<unsigned char>(kept ? byte : byte + SealShift);
        const bool keptShifted = shifted == '\t' || shifted == '\n' || shifted == '\r';
        c = static_cast<char>(keptShifted ? shifted
                                          : static_cast<unsigned char>(shifted - SealShift));
    }
    return plain;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
    EnterFilesInMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int returnNumber = static_cast<std::int8_t>(data[0]);
    const std::string_view text = InputText(data + 1, size - 1);
    // A text that starts with the signature is refused by the seal as sealed
    // already: it can never be a kit's plain text.
    if (text.starts_with(std::string_view(kSealSignature, kSealSignatureSize))) {
        return 0;
    }
    // Sealed by the plain coder in memory, which a unit test holds to the
    // product's seal: the round-trip target fuzzes the sealing itself, and
    // this one runs several times as fast without it.
    const std::string sealed = PlainSealedFile(text);
    WriteWholeFile(kFile, sealed);
    RemovePath(kLatencyLogName);

    ResetRunState();
    ClearTestTable();
    SealNotes notes;
    const bool loaded = IsOk(LoadRequirements(kFile, returnNumber, notes));

    const LoadOutcome expected = LoadPlainly(AfterSealing(text), returnNumber);
    FuzzCheck(loaded == expected.loaded, "the load's answer differs from the section rules");
    if (loaded) {
        FuzzCheck(testTable.count == static_cast<int>(expected.tests.size()),
                  "the number of tests differs from the section rules");
        for (std::size_t i = 0; i < expected.tests.size(); ++i) {
            const TestRecord& record = testTable.records[i];
            FuzzCheck(record.name == expected.tests[i].name, "a test name differs");
            FuzzCheck(record.requiredRuns == expected.tests[i].requiredRuns,
                      "a required count differs");
            FuzzCheck(record.runsFound == 0 && record.failedRuns == 0, "a loaded test has counts");
        }
    }
    FuzzCheck(ReadWholeFile(kFile) == sealed, "the load changed the requirements file");
    // The load decides and writes nothing: a refusal's FAIL note is the
    // driver's to append.
    FuzzCheck(HoldsOnly({kFile}), "the load left a work file or wrote the latency log");
    return 0;
}
