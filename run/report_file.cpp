#include "run/report_file.h"

#include <cstring>
#include <utility>

#include "platform/file_ops.h"
#include "results/junit_report.h"
#include "run/result_log.h"
#include "state/run_state.h"

namespace {

// Whether the result log, at `path`, is the file at `place` or would be made
// there: by identity when it is there, else by its name in the same
// directory; each resolved as the check resolves it to write.
bool IsResultLogPlace(const WritePlace& place, const std::string& path) {
    WritePlace resultLog;
    std::string reason;
    if (ResolveWritePlace(path, resultLog, reason) != kPlaceResolved) {
        return PlaceIsFileOrItsPlace(place, path);
    }
    const bool same =
        resultLog.found.exists
            ? IsSameIdentity(PlaceIdentity(place), PlaceIdentity(resultLog))
            : !place.found.exists && place.name == resultLog.name &&
                  IsSameIdentity(PlaceDirectoryIdentity(place), PlaceDirectoryIdentity(resultLog));
    ReleaseWritePlace(resultLog);
    return same;
}

// ReportFileObstacle's answer, with the report's path resolved into `place`.
std::string ReportFileObstacleIn(WritePlace& place) {
    std::string named = ResolveForWriting(runState.reportPath, place);
    if (!named.empty()) {
        return named;
    }
    if (PlaceIsFileOrItsPlace(place, kLatencyLogName)) {
        return "it is the latency log";
    }
    if (PlaceIsFileOrItsPlace(place, runState.requirementsPath)) {
        return "it is the requirements file";
    }
    if (!runState.resultLogPath.empty() && IsResultLogPlace(place, runState.resultLogPath)) {
        return "it is the result log";
    }
    return PlaceObstacle(place);
}

// Writes `text` to a work file in `place` and moves it over the file there.
// Returns false, `reason` set and no work file left, when it could not.
[[nodiscard]] bool ReplaceWithText(WritePlace& place, const std::string& text,
                                   std::string& reason) {
    std::FILE* file = nullptr;
    if (!OkOrReason(PrepareWorkFile(place, "", "wb", file), reason)) {
        return false;
    }
    bool written = OkOrReason(WriteStreamBytes(file, text.data(), text.size()), reason);
    written = OkOrReason(CloseFileStream(file), reason) && written;
    if (written && OkOrReason(CommitWorkFile(place, true), reason)) {
        return true;
    }
    AbandonWorkFile(place);
    return false;
}

// Makes sure no earlier report stays at `place` to be read as this check's:
// the report that stands in for the check's own replaces it, or, where it
// cannot be written (a full disk), the earlier report is removed.
void ReplaceEarlierReport(WritePlace& place) {
    std::string reason;
    if (!ReplaceWithText(place, UnfinishedJunitReport(), reason)) {
        // Best effort: the check's own write of the report at its end says
        // whether a report of this check stands there.
        IgnoreStatus(RemovePlacedFile(place));
    }
}

}  // namespace

void StartReportIfAsked() {
    if (!runState.reportAsked) {
        return;
    }
    ReleaseWritePlace(runState.reportPlace);
    runState.reportObstacle = ReportFileObstacleIn(runState.reportPlace);
    runState.reportStarted = true;
    if (runState.reportObstacle.empty()) {
        ReplaceEarlierReport(runState.reportPlace);
    } else {
        ReleaseWritePlace(runState.reportPlace);
    }
}

namespace {

// The report's place and why it may not be written there: the one judged
// when the check started, else resolved and judged now (a dry run).
std::string ReportPlaceFor(WritePlace& place) {
    if (!runState.reportStarted) {
        return ReportFileObstacleIn(place);
    }
    std::swap(place, runState.reportPlace);
    runState.reportStarted = false;
    return runState.reportObstacle;
}

}  // namespace

std::string ReportFileObstacle() {
    WritePlace place;
    std::string reason = ReportFileObstacleIn(place);
    ReleaseWritePlace(place);
    return reason;
}

Status ReplaceReport() {
    WritePlace place;
    std::string reason = ReportPlaceFor(place);
    const bool written = reason.empty() && ReplaceWithText(place, JunitReport(), reason);
    ReleaseWritePlace(place);
    return written ? OkStatus() : StatusOf(kStatusFailed, reason);
}
