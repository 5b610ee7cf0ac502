#include "state/run_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/file_ops.h"
#include "text/count_up.h"

RunState runState;

void ResetRunState() {
    ReleaseWritePlace(runState.reportPlace);
    runState = RunState{};
}

namespace {

// The records in use by name, each name leading to its first record: an
// open-addressing table of record indexes, at most a quarter full, probed one
// slot after the other from the name's hash. Names are looked up once for
// every block of a log, so the lookup must not walk up to 400 names.
constexpr int kIndexBits = 11;
constexpr std::size_t kIndexSlots = std::size_t{1} << kIndexBits;
static_assert(kIndexSlots >= 4 * kTestTableSize, "the index stays sparse");

// A name's length and its first, middle and last eight bytes (overlapping
// in shorter names; a name of fewer than eight bytes packed into `first`).
// A name of up to 24 bytes is wholly in its key, so two such names are the
// same exactly when their keys are: the lookup compares four words, with no
// load through the record's heap text and no library call.
struct NameKey {
    std::uint64_t first = 0;
    std::uint64_t middle = 0;
    std::uint64_t last = 0;
    std::uint64_t size = 0;
};
constexpr std::size_t kKeyedName = 3 * sizeof(std::uint64_t);

NameKey KeyOf(std::string_view name) {
    NameKey key;
    key.size = name.size();
    if (name.size() >= sizeof key.first) {
        const std::size_t size = name.size();
        std::memcpy(&key.first, name.data(), sizeof key.first);
        // From byte 8 where the name reaches past 16 bytes, else ending
        // where `last` ends: bytes 8 to 15 are in one of the three words.
        const std::size_t middle = size >= 16 ? 8 : size - sizeof key.middle;
        std::memcpy(&key.middle, name.data() + middle, sizeof key.middle);
        std::memcpy(&key.last, name.data() + size - sizeof key.last, sizeof key.last);
    } else {
        for (const char c : name) {
            key.first = (key.first << 8) | static_cast<unsigned char>(c);
        }
    }
    return key;
}

struct TestIndex {
    std::int16_t slots[kIndexSlots];  // record index, or -1 for a free slot
    NameKey keys[kTestTableSize];     // of each record in use
    std::size_t longestName = 0;      // of the records in use
};

// An index of no records: every slot free.
TestIndex MakeEmptyIndex() {
    TestIndex index;
    for (std::int16_t& slot : index.slots) {
        slot = -1;
    }
    return index;
}

// The one writable table, behind the read-only testTable.
TestTable table;
TestIndex testIndex = MakeEmptyIndex();

// A hash of a name's key, so that it costs a few loads, not a pass over
// every byte. Names with the same ends share a slot chain, which the probe
// handles: its length is left out, as it tells apart few names that the
// ends do not (in a name of 8 to 16 bytes the ends hold every byte). The
// two products are made side by side, so the hash costs the time of one,
// and the slot is taken from their top bits, which every bit of each word
// reaches: names often differ only in their last characters, the top bytes
// of `last`.
std::size_t NameHash(const NameKey& key) {
    const std::uint64_t hash =
        (key.first * 0x9E3779B97F4A7C15ull) ^ (key.last * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>(hash >> (64 - kIndexBits));
}

// Whether the record at `index` is named `name`, whose key is `key`: its key
// decides for a name of up to 24 bytes, and only a longer one is compared
// whole.
bool NamedBy(int index, const NameKey& key, std::string_view name) {
    const NameKey& held = testIndex.keys[index];
    // One test of all four words, which costs less than a branch for each.
    const bool sameKey = ((held.size ^ key.size) | (held.first ^ key.first) |
                          (held.middle ^ key.middle) | (held.last ^ key.last)) == 0;
    return sameKey && (key.size <= kKeyedName || table.records[index].name == name);
}

// The slot of `name`: the one holding its record, or the free one where it
// belongs.
std::size_t IndexSlot(std::string_view name) {
    const NameKey key = KeyOf(name);
    std::size_t slot = NameHash(key) % kIndexSlots;
    while (testIndex.slots[slot] >= 0 && !NamedBy(testIndex.slots[slot], key, name)) {
        slot = (slot + 1) % kIndexSlots;
    }
    return slot;
}

}  // namespace

const TestTable& testTable = table;

void ClearTestTable() {
    // Only AddTest fills a record, so those past the count are empty already.
    for (int i = 0; i < table.count; ++i) {
        table.records[i] = TestRecord{};
    }
    table.count = 0;
    testIndex = MakeEmptyIndex();
}

int AddTest(std::string name, int requiredRuns) {
    if (table.count == kTestTableSize) {
        return -1;
    }
    const int index = table.count++;
    TestRecord& record = table.records[index];
    record = TestRecord{std::move(name), requiredRuns, 0, 0};
    testIndex.longestName = std::max(testIndex.longestName, record.name.size());
    testIndex.keys[index] = KeyOf(record.name);
    // Of two records with the same name the first one wins: the later one
    // finds the slot taken and is never found.
    const std::size_t slot = IndexSlot(record.name);
    if (testIndex.slots[slot] < 0) {
        testIndex.slots[slot] = static_cast<std::int16_t>(index);
    }
    return index;
}

void CountTestRun(int index) {
    CountUp(table.records[index].runsFound);
}

void CountFailedRun(int index) {
    CountUp(table.records[index].failedRuns);
}

int FindTest(std::string_view name) {
    return testIndex.slots[IndexSlot(name)];
}

std::size_t LongestTestName() {
    return testIndex.longestName;
}

void ReportDiagnostic(std::string_view fact) {
    runState.diagnostics.push_back("latcheck: " + std::string(fact));
}

void ReportCodecMessage(std::string_view text, long times) {
    runState.codecMessages.push_back(
        CodecMessage{std::string(text), times, runState.diagnostics.size()});
}

namespace {

// Hands runState.codecMessages from `next` on to `take`, as long as they were
// met before the fact numbered `before`; returns the first one not handed.
std::size_t TakeCodecMessages(DiagnosticTaker take, void* context, std::size_t next,
                              std::size_t before) {
    const std::vector<CodecMessage>& codec = runState.codecMessages;
    for (; next < codec.size() && codec[next].at < before; ++next) {
        for (long i = 0; i < codec[next].times; ++i) {
            take(context, codec[next].text, true);
        }
    }
    return next;
}

}  // namespace

void ForEachDiagnostic(DiagnosticTaker take, void* context) {
    std::size_t next = 0;
    for (std::size_t line = 0; line < runState.diagnostics.size(); ++line) {
        next = TakeCodecMessages(take, context, next, line + 1);
        take(context, runState.diagnostics[line], false);
    }
    TakeCodecMessages(take, context, next, static_cast<std::size_t>(-1));
}

std::string CodecDiagnosticLine(const std::string& text) {
    const bool ended = !text.empty() && text.back() == '\n';
    return "latcheck: " + text.substr(0, text.size() - (ended ? 1 : 0));
}
