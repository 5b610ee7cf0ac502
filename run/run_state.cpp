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
    // A write cut short, as on a full disk, would leave half a line for the
    // next reader; the log is cut back to what it held before instead. What
    // it held is asked of the file system, not found by reading the log: a
    // log the checker may write but not read still exists.
    FileStatus before;
    const bool told = StatFile(kLatencyLogName, before);
    // Text mode, so that "\n" becomes the platform's line end.
    std::FILE* log = OpenFileStream(kLatencyLogName, "a");
    if (log == nullptr) {
        return false;
    }
    const bool written = WriteStreamBytes(log, text.data(), text.size());
    const bool closed = CloseFileStream(log);
    if (!(written && closed) && told) {
        if (before.exists) {
            TruncateFileTo(kLatencyLogName, before.size);
        } else {
            // Created by this append: removed again, through a link that
            // pointed nowhere before as much as at the name itself.
            RemoveFileIfPresent(ResolveTreatedPath(kLatencyLogName));
        }
    }
    return written && closed;
}

void AppendFailNote() {
    AppendToLatencyLog(std::string("\n") + kFailText);
}

void ShowNotRunNotice() {
    ShowNoticeBox(runState.statusWindow, kNotRunCaption, kNotRunBody);
}

void ReportDiagnostic(std::string_view fact) {
    runState.diagnostics.push_back("latcheck: " + std::string(fact));
}

void CountUp(int& count) {
    if (count < INT_MAX) {
        ++count;
    }
}
