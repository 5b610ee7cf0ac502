/*
 * Decides whether the result log can be replaced, then either copies the latency log over it or
 * only words a prediction. NameObstacle judges the path as given and resolves it; PlaceObstacle
 * judges the resolved target on disk. ResultLogObstacle joins the two for both WriteResultLog and
 * ResultLogForecast, and an empty string means no objection.
 */
#include "run/result_log.h"

#include <cerrno>
#include <cstring>

#include "platform/file_ops.h"
#include "state/run_state.h"

std::string NameObstacle(const std::string& path, std::string& target) {
    if (path.empty()) {
        return std::strerror(ENOENT);
    }
    // A link planted by another user would make this check write a file of
    // that user's choosing, with the rights of whoever runs it.
    if (!MayFollowForWriting(path)) {
        return "it is a symlink owned by another user";
    }
    target = ResolveTreatedPath(path);
    return "";
}

std::string PlaceObstacle(const std::string& target) {
    FileStatus status;
    std::string reason;
    if (!StatFile(target, status, reason)) {
        return reason;
    }
    // A target that does not exist yet passes, since the copy may create it.
    if (status.exists && !status.regular) {
        return "not a regular file";
    }
    return WhyNoFileCanBeMadeAt(target);
}

std::string ResultLogObstacle() {
    std::string target;
    // `target` is set only when `named` comes back empty, so `named` has to be tested first.
    const std::string named = NameObstacle(runState.resultLogPath, target);
    // The latency log itself is left whole: no obstacle.
    if (!named.empty() || IsSameFile(target, kLatencyLogName)) {
        return named;
    }
    if (IsSameFile(target, runState.requirementsPath)) {
        return "it is the requirements file";
    }
    return PlaceObstacle(target);
}

void WriteResultLog() {
    const std::string& path = runState.resultLogPath;
    // Tested before any obstacle, so an unusable path does not set writeFailed when no tests ran.
    if (runState.testsNotRun) {
        ReportDiagnostic("result log: " + path + " left alone (tests not run)");
        return;
    }
    std::string reason = ResultLogObstacle();
    if (reason.empty()) {
        if (CopyFileOver(kLatencyLogName, path, reason)) {
            ReportDiagnostic("result log: " + path + " written");
            return;
        }
        // Keeps the line below from ending in a bare colon when the copy failed without giving a
        // reason.
        if (reason.empty()) {
            reason = "unknown error";
        }
    }
    runState.writeFailed = true;
    ReportDiagnostic("result log: " + path + " not written: " + reason);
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
