#include "run/report_file.h"

#include <cstring>

#include "platform/file_ops.h"
#include "results/junit_report.h"
#include "run/result_log.h"
#include "state/run_state.h"

namespace {

// Where the last part of `path` starts, after its last directory separator
// (either kind, as both work on Windows).
std::size_t NameStart(const std::string& path) {
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? 0 : last + 1;
}

// The directory part of `path`, "." when it has none.
std::string DirectoryOf(const std::string& path) {
    const std::size_t start = NameStart(path);
    return start == 0 ? std::string(".") : path.substr(0, start);
}

// Whether `a` and `b` name the same file: by identity when it exists, else
// by the same last part in the same directory, so that a report never makes
// a file the check will read in the place of one that is missing.
bool SameFileOrPlace(const std::string& a, const std::string& b) {
    if (b.empty()) {
        return false;
    }
    const std::string target = ResolveTreatedPath(b);
    if (IsSameFile(a, target)) {
        return true;
    }
    return !FileExists(target) && a.substr(NameStart(a)) == target.substr(NameStart(target)) &&
           IsSameFile(DirectoryOf(a), DirectoryOf(target));
}

// Writes `text` to a work file beside `target` and moves it over `target`.
// Returns false, `reason` set and no work file left, when it could not.
bool ReplaceWithText(const std::string& target, const std::string& text, std::string& reason) {
    std::string work;
    std::FILE* file = CreateWorkFileBeside(target, target, "wb", work, reason);
    if (file == nullptr) {
        return false;
    }
    bool written =
        WriteStreamBytes(file, text.data(), text.size(), reason) && SyncFileStream(file, reason);
    written = CloseFileStream(file, reason) && written;
    if (written && MoveFileOver(work, target, reason)) {
        return true;
    }
    // The report is not written either way; the next check's work file has
    // a name of its own.
    std::string ignored;
    RemoveFileIfPresent(work, ignored);
    return false;
}

}  // namespace

std::string ReportFileObstacle() {
    std::string target;
    const std::string named = NameObstacle(runState.reportPath, target);
    if (!named.empty()) {
        return named;
    }
    if (SameFileOrPlace(target, kLatencyLogName)) {
        return "it is the latency log";
    }
    if (SameFileOrPlace(target, runState.requirementsPath)) {
        return "it is the requirements file";
    }
    if (SameFileOrPlace(target, runState.resultLogPath)) {
        return "it is the result log";
    }
    return PlaceObstacle(target);
}

std::string WriteReportIfAsked() {
    if (!runState.reportAsked) {
        return "";
    }
    const std::string& path = runState.reportPath;
    std::string reason = ReportFileObstacle();
    if (reason.empty()) {
        if (ReplaceWithText(ResolveTreatedPath(path), JunitReport(), reason)) {
            const std::string fact = "report: " + path + " written";
            ReportDiagnostic(fact);
            return fact;
        }
        if (reason.empty()) {
            reason = "unknown error";
        }
    }
    runState.writeFailed = true;
    const std::string fact = "report: " + path + " not written: " + reason;
    ReportDiagnostic(fact);
    return fact;
}
