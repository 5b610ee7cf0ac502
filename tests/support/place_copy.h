// A copy of one file over another the way the programs make one: the name
// resolved once into a write place, the work file made there as a copy and
// moved in, the place let go. Tests of the copy go through this, so that
// they check the very steps a result log is written with.
#pragma once

#include <string>

// Copies `from` over `to` through ResolveWritePlace, CopyIntoWorkFile and
// CommitWorkFile (replacing), then ReleaseWritePlace. Returns false, `reason`
// set, when any step failed.
[[nodiscard]] bool CopyThroughPlace(const std::string& from, const std::string& to,
                                    std::string& reason);
