// The JUnit report file a check writes when -j names one.
#pragma once

#include <string>

#include "platform/status.h"

// Why the report cannot be written at runState.reportPath; empty when
// nothing stands in the way. The rules of the result log hold (an empty
// name, a symlink another user owns, a directory, FIFO or device, a
// directory that is missing, cannot be written or holds no name that long),
// and the report is never written over a file the check reads or writes:
// the requirements file, the latency log or the result log, by identity
// (through any name or link) or, when that file does not exist yet, by its
// name in the same directory.
std::string ReportFileObstacle();

// When -j was given, resolves and judges the report's place as
// ReportFileObstacle does and keeps it for ReplaceReport; when nothing
// stands in the way, replaces the file there, in one step and synced, with
// the report of a check that did not finish (UnfinishedJunitReport), or
// removes it where that cannot be written, so that a check that never
// finishes leaves no earlier report to be taken for its own. Reports
// nothing: the final write says what became of the report.
void StartReportIfAsked();

// Writes the JUnit report of the check as it stands (JunitReport) to
// runState.reportPath, at the place StartReportIfAsked judged when it was
// called (else judged now), in one step: a work file beside it, synced,
// moved over it, the directory synced, so that a reader sees the old report
// or the whole new one; a report that is a symlink stays one, its target
// replaced. Returns kStatusOk once it is written, kStatusFailed with the
// reason (ReportFileObstacle's, or the write's) when it could not be.
// Reports nothing.
Status ReplaceReport();
