#include "run/run_state.h"

#include <climits>
#include <cstdio>

#include "platform/file_ops.h"
#include "platform/notice_box.h"

RunState runState;
TestTable testTable;

void ResetRunState() {
    runState = RunState{};
}

void ClearTestTable() {
    for (TestRecord& record : testTable.records) {
        record = TestRecord{};
    }
    testTable.count = 0;
}

int FindTest(std::string_view name) {
    for (int i = 0; i < testTable.count; ++i) {
        if (testTable.records[i].name == name) {
            return i;
        }
    }
    return -1;
}

bool AppendToLatencyLog(std::string_view text) {
    // Text mode, so that "\n" becomes the platform's line end.
    std::FILE* log = OpenFileStream(kLatencyLogName, "a");
    if (log == nullptr) {
        return false;
    }
    const bool written = WriteStreamBytes(log, text.data(), text.size());
    return CloseFileStream(log) && written;
}

void AppendFailNote() {
    AppendToLatencyLog(std::string("\n") + kFailText);
}

void ShowNotRunNotice() {
    ShowNoticeBox(runState.statusWindow, kNotRunCaption, kNotRunBody);
}

void CountUp(int& count) {
    if (count < INT_MAX) {
        ++count;
    }
}
