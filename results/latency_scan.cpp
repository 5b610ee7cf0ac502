#include "results/latency_scan.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "run/run_state.h"
#include "text/count_up.h"
#include "text/line_reader.h"

namespace {

constexpr std::string_view kBeginMarker = "[PCI Latency Begin]";
constexpr std::string_view kNameMarker = " PCI Latency log:";
constexpr std::string_view kEndMarker = "[PCI Latency End]";
constexpr std::string_view kErrorMarkers[] = {
    "ERROR",
    "Unable to find Quorvel Card",
    "Quorvel Card Initialization Failed",
};

// The listed tests by name, each name leading to its first record, so that a
// lookup answers as FindTest does without walking up to 400 names per block:
// an open-addressing table of record indexes, at most a quarter full, probed
// one slot after the other from the name's hash. The names stay in
// testTable, which the scan does not change.
constexpr std::size_t kIndexSlots = 2048;
static_assert(kIndexSlots >= 4 * kTestTableSize, "the index stays sparse");

struct TestIndex {
    std::int16_t slots[kIndexSlots];  // record index, or -1 for a free slot
};

// A hash of `name` made of its length and its first and last eight bytes
// (overlapping in shorter names): names are looked up for every block of the
// log, so the hash must cost a few loads, not a pass over every byte. Names
// of the same length and ends share a slot chain, which the probe handles.
std::size_t NameHash(std::string_view name) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (name.size() >= sizeof first) {
        std::memcpy(&first, name.data(), sizeof first);
        std::memcpy(&last, name.data() + name.size() - sizeof last, sizeof last);
    } else {
        for (const char c : name) {
            first = (first << 8) | static_cast<unsigned char>(c);
        }
    }
    // Every bit of both words must reach the bits the slot is taken from;
    // names often differ only in their last characters, the top bytes of
    // `last`.
    const std::uint64_t size = name.size();
    std::uint64_t hash = ((first ^ (size << 56)) * 0x9E3779B97F4A7C15ull) ^ last;
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(hash ^ (hash >> 31));
}

// The slot of `name`: the one holding its record, or the free one where it
// belongs.
std::size_t IndexSlot(const TestIndex& index, std::string_view name) {
    std::size_t slot = NameHash(name) % kIndexSlots;
    while (index.slots[slot] >= 0 && testTable.records[index.slots[slot]].name != name) {
        slot = (slot + 1) % kIndexSlots;
    }
    return slot;
}

void IndexTests(TestIndex& index) {
    for (std::int16_t& slot : index.slots) {
        slot = -1;
    }
    for (int i = 0; i < testTable.count; ++i) {
        const std::size_t slot = IndexSlot(index, testTable.records[i].name);
        // A name listed twice keeps its first record, as FindTest finds it.
        if (index.slots[slot] < 0) {
            index.slots[slot] = static_cast<std::int16_t>(i);
        }
    }
}

// The record of the test named `name`, or null when it is not listed.
TestRecord* LookUpTest(const TestIndex& index, std::string_view name) {
    const int record = index.slots[IndexSlot(index, name)];
    return record < 0 ? nullptr : &testTable.records[record];
}

// The offset of the first " PCI Latency log:" in `line`, or npos. The marker
// is looked for by its text after the leading space, whose first letter a
// name holds far less often than a space, and then checked for the space.
std::size_t FindNameMarker(std::string_view line) {
    constexpr std::string_view kAfterSpace = kNameMarker.substr(1);
    static_assert(kNameMarker.front() == ' ', "the marker starts with its space");
    std::size_t from = 1;
    for (;;) {
        const std::size_t found = line.find(kAfterSpace, from);
        if (found == std::string_view::npos || line[found - 1] == ' ') {
            return found == std::string_view::npos ? found : found - 1;
        }
        from = found + 1;
    }
}

// Reads up to and including the next begin line. Returns false when the file
// ends first; a begin line that the file ends in has no block after it and is
// passed over as well.
bool SkipToBlock(LineReader& reader) {
    for (;;) {
        const std::string_view line = ReadLine(reader);
        if (reader.atEnd) {
            return false;
        }
        if (line.starts_with(kBeginMarker)) {
            return true;
        }
    }
}

// Counts the blocks of an open log. Returns false when a begin line is not
// followed by a name line; the counts made up to there stay.
bool ScanBlocks(LineReader& reader) {
    TestIndex index;
    IndexTests(index);
    while (SkipToBlock(reader)) {
        const std::string_view nameLine = ReadLine(reader);
        const std::size_t nameEnd = FindNameMarker(nameLine);
        if (nameEnd == std::string_view::npos) {
            return false;
        }
        TestRecord* test = LookUpTest(index, nameLine.substr(0, nameEnd));
        if (test != nullptr) {
            CountUp(test->runsFound);
        }
        // The body runs up to its end line, or on to the end of the file
        // when that line is missing; a block adds at most one failed run.
        const std::span<const std::string_view> markers =
            test != nullptr ? std::span(kErrorMarkers) : std::span<const std::string_view>();
        if (ReadLinesThrough(reader, kEndMarker, markers) && test != nullptr) {
            CountUp(test->failedRuns);
        }
    }
    return true;
}

}  // namespace

bool ScanLatencyLog() {
    LineReader reader;
    if (!OpenLineReader(reader, kLatencyLogName)) {
        runState.testsNotRun = true;
        ShowNotRunNotice();
        return false;
    }
    const bool wellFormed = ScanBlocks(reader);
    const bool readWhole = !reader.failed;
    CloseLineReader(reader);
    // Runs that could not be read are runs not seen: no verdict can be given
    // on them, just as on a log that cannot be opened.
    if (!readWhole) {
        runState.testsNotRun = true;
        ShowNotRunNotice();
        return false;
    }
    if (!wellFormed) {
        AppendFailNote();
        return false;
    }
    return true;
}
