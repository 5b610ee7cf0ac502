#include "run/result_log.h"

#include "platform/file_ops.h"
#include "state/run_state.h"

std::string ResolveForWriting(const std::string& path, WritePlace& place) {
    std::string reason;
    switch (ResolveWritePlace(path, place, reason)) {
        case kPlaceResolved:
            return "";
        // A link planted by another user would make this check write a file
        // of that user's choosing, with the rights of whoever runs it.
        case kPlaceForeignLink:
            return "it is a symlink owned by another user";
        // A file made through a link to nothing would land wherever the
        // link's text points.
        case kPlaceDanglingLink:
            return "it is a symlink to a file that does not exist";
        default:
            return reason.empty() ? std::string("unknown error") : reason;
    }
}

std::string PlaceObstacle(const WritePlace& place) {
    if (place.found.exists && !place.found.regular) {
        return "not a regular file";
    }
    return WhyNoFileCanBeMadeIn(place);
}

bool PlaceHoldsFile(const WritePlace& place, const std::string& path) {
    return place.found.exists && PlaceIsFileOrItsPlace(place, path);
}

namespace {

// ResultLogObstacle's answer for `place`, resolved from the result log's
// path, which it keeps; `isLatencyLog` tells whether it is the latency log.
std::string ResultLogObstacleIn(WritePlace& place, bool& isLatencyLog) {
    std::string named = ResolveForWriting(runState.resultLogPath, place);
    isLatencyLog = named.empty() && PlaceHoldsFile(place, kLatencyLogName);
    // The latency log itself is left whole: no obstacle.
    if (!named.empty() || isLatencyLog) {
        return named;
    }
    if (PlaceHoldsFile(place, runState.requirementsPath)) {
        return "it is the requirements file";
    }
    return PlaceObstacle(place);
}

}  // namespace

std::string ResultLogObstacle() {
    WritePlace place;
    bool isLatencyLog = false;
    std::string reason = ResultLogObstacleIn(place, isLatencyLog);
    ReleaseWritePlace(place);
    return reason;
}

Status ReplaceResultLog() {
    if (runState.testsNotRun) {
        return {kStatusSkipped, "tests not run"};
    }
    // A copy of a log that lacks the verdict would replace a whole result
    // with one the harness cannot judge.
    if (!runState.notRecorded.empty()) {
        return {kStatusSkipped, "verdict not recorded"};
    }
    WritePlace place;
    bool isLatencyLog = false;
    std::string reason = ResultLogObstacleIn(place, isLatencyLog);
    const bool copied =
        reason.empty() &&
        (isLatencyLog || (OkOrReason(CopyIntoWorkFile(kLatencyLogName, place), reason) &&
                          OkOrReason(CommitWorkFile(place, true), reason)));
    ReleaseWritePlace(place);
    return copied ? OkStatus() : StatusOf(kStatusFailed, reason);
}

void PrepareResultLogCopy(ResultLogCopy& copy) {
    bool isLatencyLog = false;
    std::string reason = ResultLogObstacleIn(copy.place, isLatencyLog);
    // The stream is not written: the scan writes through the place.
    std::FILE* work = nullptr;
    copy.streaming = reason.empty() && !isLatencyLog &&
                     OkOrReason(PrepareWorkFile(copy.place, "", "wb", work), reason) &&
                     OkOrReason(CloseFileStream(work), reason);
    // Where the copy can share the log's blocks, the whole copy at the end
    // costs next to nothing, and beats one written byte for byte.
    if (copy.streaming && CloneIntoWorkFile(kLatencyLogName, copy.place)) {
        copy.streaming = false;
    }
    if (!copy.streaming) {
        // ReplaceResultLog judges the result log again, as a check without
        // this copy does.
        ReleaseWritePlace(copy.place);
    }
    copy.scan = ScanCopy{copy.streaming ? &copy.place : nullptr};
}

Status ReplaceResultLog(ResultLogCopy& copy) {
    const bool streamed = copy.streaming && !copy.scan.failed && !runState.testsNotRun &&
                          runState.notRecorded.empty();
    if (streamed) {
        bool changed = false;
        std::string reason;
        if (OkOrReason(CopyTailIntoWorkFile(kLatencyLogName, copy.scan.identity, copy.scan.written,
                                            copy.place, changed),
                       reason)) {
            const bool committed = OkOrReason(CommitWorkFile(copy.place, true), reason);
            ReleaseWritePlace(copy.place);
            copy.streaming = false;
            return committed ? OkStatus() : StatusOf(kStatusFailed, reason);
        }
    }
    ReleaseWritePlace(copy.place);
    copy.streaming = false;
    return ReplaceResultLog();
}

std::string ResultLogForecast() {
    const std::string& path = runState.resultLogPath;
    // Same order of tests as in WriteResultLog, but writeFailed stays untouched.
    if (runState.testsNotRun) {
        return "result log: " + path + " would be left alone (tests not run)";
    }
    const std::string reason = ResultLogObstacle();
    if (!reason.empty()) {
        return "result log: " + path + " would not be written: " + reason;
    }
    return "result log: " + path + " would be written (a copy of " + kLatencyLogName +
           " with the text above)";
}
