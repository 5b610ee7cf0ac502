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

using test_index::IndexSlot;
using test_index::KeyOf;
using test_index::TestIndex;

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
TestIndex writableIndex = MakeEmptyIndex();

}  // namespace

const TestTable& testTable = table;
const TestIndex& test_index::testIndex = writableIndex;

void ClearTestTable() {
    // Only AddTest fills a record, so those past the count are empty already.
    for (int i = 0; i < table.count; ++i) {
        table.records[i] = TestRecord{};
    }
    table.count = 0;
    writableIndex = MakeEmptyIndex();
}

int AddTest(std::string name, int requiredRuns) {
    if (table.count == kTestTableSize) {
        return -1;
    }
    const int index = table.count++;
    TestRecord& record = table.records[index];
    record = TestRecord{std::move(name), requiredRuns, 0, 0};
    writableIndex.longestName = std::max(writableIndex.longestName, record.name.size());
    writableIndex.keys[index] = KeyOf(record.name);
    // Of two records with the same name the first one wins: the later one
    // finds the slot taken and is never found.
    const std::size_t slot = IndexSlot(record.name);
    if (writableIndex.slots[slot] < 0) {
        writableIndex.slots[slot] = static_cast<std::int16_t>(index);
    }
    return index;
}

void CountTestRun(int index) {
    CountUp(table.records[index].runsFound);
}

void CountFailedRun(int index) {
    CountUp(table.records[index].failedRuns);
}

std::size_t LongestTestName() {
    return writableIndex.longestName;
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
