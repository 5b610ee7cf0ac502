// What a power cut may leave, worked out for every moment of a check and of
// latseal's seal and unseal in place.
//
// The procedure runs once for real with the seam's journal armed, from a
// known layout of files that is read in first. The journal is then replayed
// onto that layout in a model of a file system, which keeps names apart from
// the files they name, as a real one does. The power may fail after any
// operation; what is then on the disk is every operation up to that point
// that a sync has covered (a file's data sync covers its earlier writes and
// size changes, a directory sync the earlier creates, renames and removes
// in that directory), plus any subset of those no sync covered yet: each may
// be lost or kept. Writes are kept or lost a page at a time (4 KiB, by their
// place in the file), so an unsynced write may also be torn at a page
// boundary, with zeros where a lost page lay before a kept one, as file
// systems that extend a file before its data is written leave it. A lost
// rename keeps the old names. Every subset is tried when there are up to 10
// such operations, otherwise a fixed sample of them.
//
// In every crash state:
//   - the latency log starts with every byte it held before, and with all
//     that the procedure had appended when last everything it had done to
//     the log (its data, and its name when it made the log) was synced;
//   - the result log is its old bytes (or is absent, as before) or the whole
//     copy the check made, never a part of it;
//   - a check leaves the requirements file exactly as it was, sealed and
//     whole; a seal or unseal leaves its old bytes or its whole new form,
//     never a mix, a part or an empty file;
// and once the procedure has returned, every one of those files holds what
// the procedure wrote, whatever else is lost. The replay is itself checked:
// the model's state after the last operation must be what is on the disk.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/work_files.h"
#include "seal/seal.h"
#include "seal/seal_format.h"
#include "state/run_state.h"
#include "tests/support/file_fault.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/seal_steps.h"
#include "tools/latseal_commands.h"

#ifndef _WIN32
#include "platform/file_descriptors_posix.h"
#include "run/run_driver.h"
#endif

namespace {

// A Reporter's function that keeps each outcome in the vector `kept`.
void KeepOutcome(void* kept, const Outcome& outcome) {
    static_cast<std::vector<Outcome>*>(kept)->push_back(outcome);
}

namespace fs = std::filesystem;

// The unit in which the model keeps or loses the bytes of a write.
constexpr long long kPageSize = 4096;

// Up to this many uncovered operations, every subset of them is tried.
constexpr std::size_t kMostEnumerated = 10;

// The random subsets tried beside the fixed ones when there are more.
constexpr int kSampledSubsets = 200;

// A file system as the model keeps it: the names (normalized full paths) of
// the files, each naming a file by its number, and the files' bytes by
// number. A file without a name is still kept: a write to it may be replayed.
struct ModelFiles {
    std::map<std::string, int> names;
    std::vector<std::string> contents;
};

// One operation of the journal as the model replays it: data operations name
// the file they change by its number, as the name it was made through may
// have moved or gone by then; name operations keep their paths.
struct Step {
    JournalKind kind = kJournalCreate;
    int file = -1;          // create, write, copy, truncate, data sync
    std::string path = {};  // create, rename (source), remove; a directory sync's directory;
                            // for data steps the name they were made through, to tell them
    std::string to = {};    // rename
    long long offset = 0;   // write, copy; the size of a truncate
    std::string bytes = {};
};

// The full, normalized form of `path` as the seam was given it, relative to
// `base` (the current directory of the procedure).
std::string Normal(const fs::path& base, const std::string& path) {
    return (base / fs::path(path)).lexically_normal().generic_string();
}

// The directory that holds the file of the normalized path `normal`.
std::string DirectoryOf(const std::string& normal) {
    return fs::path(normal).parent_path().generic_string();
}

// Every regular file under `root`, by normalized full path.
ModelFiles Snapshot(const fs::path& root) {
    ModelFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files.names[entry.path().lexically_normal().generic_string()] =
                static_cast<int>(files.contents.size());
            files.contents.push_back(ReadBytes(entry.path()));
        }
    }
    return files;
}

// What `step` does to `files`; a step that cannot apply (a rename of a name
// whose create was lost) does nothing, as it could not have happened.
void Apply(ModelFiles& files, const Step& step) {
    switch (step.kind) {
        case kJournalCreate:
        case kJournalLinkIn:
            files.names[step.path] = step.file;
            break;
        case kJournalCreateUnnamed:
            // A file no name reaches, which no power cut can leave anywhere.
            break;
        case kJournalWrite:
        case kJournalCopy: {
            std::string& bytes = files.contents[static_cast<std::size_t>(step.file)];
            const auto end = static_cast<std::size_t>(step.offset) + step.bytes.size();
            if (bytes.size() < end) {
                bytes.resize(end, '\0');
            }
            bytes.replace(static_cast<std::size_t>(step.offset), step.bytes.size(), step.bytes);
            break;
        }
        case kJournalTruncate:
            files.contents[static_cast<std::size_t>(step.file)].resize(
                static_cast<std::size_t>(step.offset), '\0');
            break;
        case kJournalRename: {
            const auto found = files.names.find(step.path);
            if (found != files.names.end()) {
                const int file = found->second;
                files.names.erase(found);
                files.names[step.to] = file;
            }
            break;
        }
        case kJournalRemove:
            files.names.erase(step.path);
            break;
        case kJournalSyncData:
        case kJournalSyncDirectory:
            break;
    }
}

// The steps of `journal`, replayed onto `logical` (the snapshot, which ends
// as the state after all of them): names turned into file numbers, writes
// cut at page boundaries. Sets `problem` when a record names no file.
std::vector<Step> Resolve(const std::vector<JournalRecord>& journal, const fs::path& base,
                          ModelFiles& logical, std::string& problem) {
    std::vector<Step> steps;
    // The unnamed work files made and not yet linked in, by the name each is
    // to get: the model's own way to the files no name reaches yet.
    std::map<std::string, int> unnamed;
    for (const JournalRecord& record : journal) {
        const std::string path = Normal(base, record.path);
        Step step;
        step.kind = record.kind;
        std::vector<Step> made;
        if (record.kind == kJournalCreate || record.kind == kJournalCreateUnnamed) {
            step.path = path;
            step.file = static_cast<int>(logical.contents.size());
            logical.contents.emplace_back();
            if (record.kind == kJournalCreateUnnamed) {
                unnamed[path] = step.file;
            }
            made.push_back(step);
        } else if (record.kind == kJournalLinkIn) {
            // The link-in is the creation of the named file, of the bytes
            // written and synced while it had no name.
            const auto found = unnamed.find(path);
            if (found == unnamed.end()) {
                problem = "the journal links in a file never made unnamed: " + path;
                return steps;
            }
            step.path = path;
            step.file = found->second;
            unnamed.erase(found);
            made.push_back(step);
        } else if (record.kind == kJournalRename || record.kind == kJournalRemove) {
            step.path = path;
            step.to = record.kind == kJournalRename ? Normal(base, record.to) : "";
            made.push_back(step);
        } else if (record.kind == kJournalSyncDirectory) {
            step.path = DirectoryOf(path);
            made.push_back(step);
        } else {
            const auto named = logical.names.find(path);
            const auto nameless = unnamed.find(path);
            if (named == logical.names.end() && nameless == unnamed.end()) {
                problem = "the journal names a file the model does not hold: " + path;
                return steps;
            }
            step.file = named != logical.names.end() ? named->second : nameless->second;
            step.path = path;
            step.offset = record.offset;
            if (record.kind != kJournalWrite && record.kind != kJournalCopy) {
                made.push_back(step);
            }
            // A write, one step for each page it touches.
            std::size_t done = 0;
            while (done < record.bytes.size()) {
                const long long at = record.offset + static_cast<long long>(done);
                const auto room = static_cast<std::size_t>(kPageSize - at % kPageSize);
                Step piece = step;
                piece.offset = at;
                piece.bytes = record.bytes.substr(done, room);
                done += piece.bytes.size();
                made.push_back(piece);
            }
        }
        for (const Step& each : made) {
            Apply(logical, each);
            steps.push_back(each);
        }
    }
    return steps;
}

// Whether `step` puts something on stable storage rather than changing it.
bool IsSync(const Step& step) {
    return step.kind == kJournalSyncData || step.kind == kJournalSyncDirectory;
}

// Whether any of the steps numbered in `which` changes the file `file` or
// the name `path`.
bool Touches(const std::vector<Step>& steps, const std::vector<std::size_t>& which,
             const std::string& path, int file) {
    for (const std::size_t at : which) {
        const Step& step = steps[at];
        const bool names = step.kind == kJournalCreate || step.kind == kJournalLinkIn ||
                           step.kind == kJournalRename || step.kind == kJournalRemove;
        if (names ? step.path == path || step.to == path : step.file == file) {
            return true;
        }
    }
    return false;
}

// For each step, the index of the first later sync that covers it (the
// size of `steps` when none does, and for the syncs themselves).
std::vector<std::size_t> CoveredBy(const std::vector<Step>& steps) {
    const std::size_t never = steps.size();
    std::vector<std::size_t> covered(steps.size(), never);
    auto firstSync = [&](std::size_t from, const std::function<bool(const Step&)>& covers) {
        for (std::size_t at = from + 1; at < steps.size(); ++at) {
            if (covers(steps[at])) {
                return at;
            }
        }
        return never;
    };
    auto directorySync = [&](std::size_t from, const std::string& directory) {
        return firstSync(from, [&](const Step& s) {
            return s.kind == kJournalSyncDirectory && s.path == directory;
        });
    };
    for (std::size_t at = 0; at < steps.size(); ++at) {
        const Step& step = steps[at];
        if (IsSync(step)) {
            continue;
        }
        // Nothing of an unnamed file can be lost but through its link-in.
        if (step.kind == kJournalCreateUnnamed) {
            covered[at] = at;
            continue;
        }
        if (step.kind == kJournalCreate || step.kind == kJournalLinkIn ||
            step.kind == kJournalRename || step.kind == kJournalRemove) {
            covered[at] = directorySync(at, DirectoryOf(step.path));
            if (step.kind == kJournalRename && DirectoryOf(step.to) != DirectoryOf(step.path)) {
                covered[at] = std::max(covered[at], directorySync(at, DirectoryOf(step.to)));
            }
        } else {
            covered[at] = firstSync(at, [&](const Step& s) {
                return s.kind == kJournalSyncData && s.file == step.file;
            });
        }
    }
    return covered;
}

// The subsets of `count` uncovered operations to try, each as the operations
// kept: all of them up to kMostEnumerated, else all kept, none kept, each one
// alone lost and alone kept, each in-order prefix, and a fixed random sample.
std::vector<std::vector<bool>> SubsetsToTry(std::size_t count) {
    std::vector<std::vector<bool>> subsets;
    if (count <= kMostEnumerated) {
        for (std::uint32_t mask = 0; mask < (1u << count); ++mask) {
            std::vector<bool> kept(count);
            for (std::size_t i = 0; i < count; ++i) {
                kept[i] = ((mask >> i) & 1u) != 0;
            }
            subsets.push_back(kept);
        }
        return subsets;
    }
    std::set<std::vector<bool>> chosen;
    for (std::size_t i = 0; i <= count; ++i) {
        std::vector<bool> prefix(count, false);
        for (std::size_t j = 0; j < i; ++j) {
            prefix[j] = true;
        }
        chosen.insert(prefix);
        if (i < count) {
            std::vector<bool> lost(count, true);
            lost[i] = false;
            chosen.insert(lost);
            std::vector<bool> alone(count, false);
            alone[i] = true;
            chosen.insert(alone);
        }
    }
    std::uint64_t state = 0x9E3779B97F4A7C15u ^ count;
    for (int n = 0; n < kSampledSubsets; ++n) {
        std::vector<bool> kept(count);
        for (std::size_t i = 0; i < count; ++i) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            kept[i] = ((state >> 33) & 1u) != 0;
        }
        chosen.insert(kept);
    }
    return {chosen.begin(), chosen.end()};
}

// A file as it stands in one state: absent, or its bytes.
struct FileState {
    bool present = false;
    std::string bytes = {};
    bool operator==(const FileState&) const = default;
};

// The file the normalized path `path` names in `files`.
FileState StateOf(const ModelFiles& files, const std::string& path) {
    const auto found = files.names.find(path);
    if (found == files.names.end()) {
        return {};
    }
    return {true, files.contents[static_cast<std::size_t>(found->second)]};
}

// The first name at which `a` and `b` differ (in being there or in their
// bytes), or an empty text when they hold the same files.
std::string FirstDifference(const ModelFiles& a, const ModelFiles& b) {
    std::set<std::string> names;
    for (const ModelFiles* files : {&a, &b}) {
        for (const auto& [name, file] : files->names) {
            names.insert(name);
        }
    }
    for (const std::string& name : names) {
        if (StateOf(a, name) != StateOf(b, name)) {
            return name;
        }
    }
    return "";
}

// `state` for a message: its size and the start of its bytes.
std::string Describe(const FileState& state) {
    if (!state.present) {
        return "absent";
    }
    std::string shown;
    for (const char c : state.bytes.substr(0, 40)) {
        shown += std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x..";
    }
    return std::to_string(state.bytes.size()) + " bytes \"" + shown +
           (state.bytes.size() > 40 ? "...\"" : "\"");
}

// The name of an operation's kind, for a message.
const char* KindName(JournalKind kind) {
    switch (kind) {
        case kJournalCreate:
            return "create";
        case kJournalWrite:
            return "write";
        case kJournalCopy:
            return "copy";
        case kJournalSyncData:
            return "data sync";
        case kJournalSyncDirectory:
            return "directory sync";
        case kJournalRename:
            return "rename";
        case kJournalRemove:
            return "remove";
        case kJournalTruncate:
            return "truncate";
        case kJournalCreateUnnamed:
            return "unnamed create";
        case kJournalLinkIn:
            return "link-in";
    }
    return "?";
}

// How a watched file must stand in every crash state.
enum Rule {
    kKeepsItsBytes,     // the latency log: starts with its old bytes and all that was synced
    kOldOrWholeNew,     // its old state or the state the procedure left, nothing between
    kUnchangedExactly,  // its old state, always
};

struct WatchedFile {
    const char* what;
    std::string path;  // normalized full path
    Rule rule;
};

// The watched files, as they stood before the procedure and as it left them.
struct Expected {
    std::vector<WatchedFile> files;
    std::vector<FileState> before;
    std::vector<FileState> after;
};

// The state on the disk when the power fails after the first `point` steps,
// the steps numbered in `uncovered` kept or lost as `kept` says and every
// other one kept.
ModelFiles CrashState(const std::vector<Step>& steps, const ModelFiles& start, std::size_t point,
                      const std::vector<std::size_t>& uncovered, const std::vector<bool>& kept) {
    ModelFiles disk = start;
    std::size_t next = 0;
    for (std::size_t at = 0; at < point; ++at) {
        const bool open = next < uncovered.size() && uncovered[next] == at;
        if (!IsSync(steps[at]) && (!open || kept[next])) {
            Apply(disk, steps[at]);
        }
        next += open ? 1 : 0;
    }
    return disk;
}

// What `disk` has lost of the watched files (empty when nothing), by their
// rules; `durableLog` is what the latency log must start with, and
// `returned` says the procedure had returned, so all it wrote must be there.
// Adds the state of the watched files to `fingerprint`.
std::string WhatIsLost(const ModelFiles& disk, const Expected& expected,
                       const std::string& durableLog, bool returned, std::string& fingerprint) {
    std::string lost;
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
        const WatchedFile& file = expected.files[i];
        const FileState& old = expected.before[i];
        const FileState& last = expected.after[i];
        const FileState now = StateOf(disk, file.path);
        fingerprint += Describe(now) + std::to_string(std::hash<std::string>{}(now.bytes));
        bool good = true;
        switch (file.rule) {
            case kKeepsItsBytes:
                good = (!old.present || now.present) &&
                       now.bytes.compare(0, durableLog.size(), durableLog) == 0 &&
                       now.bytes.compare(0, old.bytes.size(), old.bytes) == 0;
                break;
            case kOldOrWholeNew:
                good = now == old || now == last;
                break;
            case kUnchangedExactly:
                good = now == old;
                break;
        }
        if ((!good || (returned && now != last)) && lost.empty()) {
            lost = std::string(file.what) + " is " + Describe(now) + " (before: " + Describe(old) +
                   ", after the procedure: " + Describe(last) + ")";
        }
    }
    return lost;
}

// Where the power failed and what was lost, for a message.
std::string DescribeCrash(const std::vector<Step>& steps, std::size_t point,
                          const std::vector<std::size_t>& uncovered,
                          const std::vector<bool>& kept) {
    std::ostringstream where;
    where << "power lost after operation " << point << " of " << steps.size();
    if (point > 0) {
        where << " (" << KindName(steps[point - 1].kind) << " "
              << fs::path(steps[point - 1].path).filename().string() << ")";
    }
    where << ", with these lost:";
    for (std::size_t i = 0; i < uncovered.size(); ++i) {
        if (!kept[i]) {
            const Step& lost = steps[uncovered[i]];
            where << " " << uncovered[i] + 1 << " (" << KindName(lost.kind) << " "
                  << fs::path(lost.path).filename().string() << ")";
        }
    }
    return where.str();
}

// The crash states tried, those that lost something, the first of those,
// and how many different states of the watched files there were.
struct CrashTally {
    long long states = 0;
    long long failures = 0;
    std::string firstFailure = {};
    std::size_t distinct = 0;
};

// Tries every crash state of `steps` replayed onto `start` (the layout
// before, with room for the files the steps make) against `expected`.
CrashTally TryEveryCrash(const std::vector<Step>& steps, const ModelFiles& start,
                         const Expected& expected) {
    const std::vector<std::size_t> coveredBy = CoveredBy(steps);
    const WatchedFile& log = expected.files[0];
    CrashTally tally;
    std::unordered_set<std::string> distinct;
    // The operations made so far, all kept.
    ModelFiles happened = start;
    // What the latency log held when last all that was done to it was on
    // stable storage, which no later crash may take back.
    std::string durableLog = expected.before[0].bytes;
    for (std::size_t point = 0; point <= steps.size(); ++point) {
        // The power fails after `point` operations.
        if (point > 0) {
            Apply(happened, steps[point - 1]);
        }
        std::vector<std::size_t> uncovered;
        for (std::size_t at = 0; at < point; ++at) {
            if (!IsSync(steps[at]) && coveredBy[at] >= point) {
                uncovered.push_back(at);
            }
        }
        const FileState logNow = StateOf(happened, log.path);
        if (log.rule == kKeepsItsBytes && logNow.present &&
            !Touches(steps, uncovered, log.path, happened.names.at(log.path))) {
            durableLog = logNow.bytes;
        }
        for (const std::vector<bool>& kept : SubsetsToTry(uncovered.size())) {
            const ModelFiles disk = CrashState(steps, start, point, uncovered, kept);
            ++tally.states;
            std::string fingerprint;
            const std::string lost =
                WhatIsLost(disk, expected, durableLog, point == steps.size(), fingerprint);
            distinct.insert(fingerprint);
            if (!lost.empty() && ++tally.failures == 1) {
                tally.firstFailure = DescribeCrash(steps, point, uncovered, kept) + ": " + lost;
            }
        }
    }
    tally.distinct = distinct.size();
    return tally;
}

enum Procedure { kCheck, kSeal, kUnseal };

// One procedure on one layout of files. Paths are relative to the scratch
// directory, whose "work" subdirectory is the current directory.
struct Scenario {
    const char* name = "";
    Procedure procedure = kCheck;
    std::string requirementsText = {};
    std::string requirementsFile = "pcilatreq.ini";
    bool sealed = true;  // the requirements file is sealed before the procedure
    std::string latencyLog = {};
    bool latencyLogPresent = true;
    std::string resultLogName = "latcheck.log";  // in "work"
    std::string resultLog = {};                  // empty: there is none before
    std::vector<std::string> options = {};
    bool staleWorkFile = false;   // a killed run left its work file beside the requirements
    const char* outcome = "";     // a text the check appends; "" for none
    bool copiesResultLog = true;  // the check copies the latency log to the result log
    bool cutShortAppend = false;  // the check's first append is cut short, as on a full disk
    bool namedWorkFiles = false;  // work files get their names when made, as without O_TMPFILE
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

const std::string kRequirements = LabRequirements();
const std::string kPassingLog = LabPassingLog();

// The names of the `count` tests of section 4: varied enough that their
// sealed form, like the log, takes a page for every 250 or so.
std::vector<std::string> ManyTestNames(int count) {
    std::vector<std::string> names;
    std::uint32_t state = 12345;
    for (int test = 0; test < count; ++test) {
        state = state * 1103515245u + 12345u;
        names.push_back("Test 4." + std::to_string(test) + " " + std::to_string(state));
    }
    return names;
}

// Requirements and a log of several pages each, so writes and copies are torn
// between pages; one run of section 4 fails.
std::string ManyPageRequirements(int count) {
    std::string text = kRequirements + "Return#= 4\n";
    for (const std::string& name : ManyTestNames(count)) {
        text += TestLineFor(name, 1);
    }
    return text;
}

#ifndef _WIN32
std::string ManyPageLog(int count) {
    std::string log;
    const std::vector<std::string> names = ManyTestNames(count);
    for (std::size_t test = 0; test < names.size(); ++test) {
        log += LabBlock(names[test], test == 17);
    }
    return log;
}
#endif

// Every scenario this platform can run.
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> scenarios = {
        {.name = "seal in place",
         .procedure = kSeal,
         .requirementsText = kRequirements,
         .sealed = false},
        {.name = "unseal in place",
         .procedure = kUnseal,
         .requirementsText = kRequirements,
         .requirementsFile = "req/lab.ini"},
        {.name = "seal in place beside the work file of a killed run",
         .procedure = kSeal,
         .requirementsText = kRequirements,
         .sealed = false,
         .staleWorkFile = true},
        {.name = "seal in place, many pages",
         .procedure = kSeal,
         .requirementsText = ManyPageRequirements(900),
         .sealed = false},
        {.name = "unseal in place, many pages",
         .procedure = kUnseal,
         .requirementsText = ManyPageRequirements(900)},
    };
#ifndef _WIN32
    // A check takes its options from the command line, which only POSIX
    // lets a test hand over in the process.
    const std::vector<Scenario> checks = {
        {.name = "check that passes",
         .requirementsText = kRequirements,
         .latencyLog = kPassingLog,
         .outcome = "PASSED"},
        {.name = "check that fails with detail lines, every option",
         .requirementsText = kRequirements,
         .requirementsFile = "req/lab.ini",
         .latencyLog = kPassingLog + LabBlock("Config read", true) + LabBlock("Config read", true),
         .resultLogName = "result.log",
         .resultLog = "result of an earlier check\n",
         .options = {"-i", "../req/lab.ini", "-l", "result.log", "-r2"},
         .outcome = "3 runs were found, 1 passed."},
        {.name = "check of a plain requirements file, refused",
         .requirementsText = kRequirements,
         .sealed = false,
         .latencyLog = kPassingLog,
         .resultLog = "old result\n",
         .outcome = "FAIL"},
        {.name = "check with tests not run",
         .requirementsText = kRequirements,
         .latencyLog = LabBlock("Bus master idle", false),
         .resultLog = "kept\n",
         .outcome = "",
         .copiesResultLog = false},
        // The log is cut back to what it held, and the result log, which
        // would lack the verdict, left as it was.
        {.name = "check whose verdict append is cut short",
         .requirementsText = kRequirements,
         .latencyLog = kPassingLog,
         .resultLog = "old result\n",
         .outcome = "",
         .copiesResultLog = false,
         .cutShortAppend = true},
        {.name = "check without a latency log",
         .requirementsText = kRequirements,
         .latencyLogPresent = false,
         .options = {"-r", "9"},
         .outcome = "FAIL"},
        // The result log's work file has its name from before the scan,
        // which writes it a block at a time (a log of two blocks of the
        // reader's).
        {.name = "check that fails, many pages, named work files",
         .requirementsText = ManyPageRequirements(300),
         .latencyLog = ManyPageLog(1800),
         .resultLog = "old\n",
         .options = {"-r", "4"},
         .outcome = "FAIL",
         .namedWorkFiles = true},
        {.name = "check that fails, many pages",
         .requirementsText = ManyPageRequirements(300),
         .latencyLog = ManyPageLog(300),
         .resultLog = "old\n",
         .options = {"-r", "4"},
         .outcome = "FAIL"},
    };
    scenarios.insert(scenarios.end(), checks.begin(), checks.end());
#endif
    return scenarios;
}

// The crash states tried by all scenarios this process ran.
long long allCrashStates = 0;

class CrashStateTest : public ::testing::TestWithParam<Scenario> {
protected:
    static void TearDownTestSuite() {
        std::cout << "[ figures  ] " << allCrashStates << " crash states tried in all\n";
    }

    void SetUp() override {
        home_ = fs::current_path();
        scratch_ = fs::canonical(MakeScratchDir("latcheck-crash-state"));
        work_ = scratch_ / "work";
        fs::create_directories(work_);
        fs::current_path(work_);
    }

    void TearDown() override {
#ifndef _WIN32
        UseUnnamedWorkFiles(true);
#endif
        ArmFileJournal(false);
        ArmFileFault(0, false);
        fs::current_path(home_);
        fs::remove_all(scratch_);
    }

    std::string Full(const std::string& relative) const {
        return (scratch_ / relative).lexically_normal().generic_string();
    }

    // Lays the scenario's files out; false when the kit could not be sealed.
    bool LayOut() {
        const Scenario& scenario = GetParam();
        const fs::path requirements = scratch_ / scenario.requirementsFile;
        fs::create_directories(requirements.parent_path());
        WriteBytes(requirements, scenario.requirementsText);
        if (scenario.sealed && !Resealed(requirements.string())) {
            return false;
        }
        if (scenario.latencyLogPresent) {
            WriteBytes(work_ / kLatencyLogName, scenario.latencyLog);
        }
        if (!scenario.resultLog.empty()) {
            WriteBytes(work_ / scenario.resultLogName, scenario.resultLog);
        }
        if (scenario.staleWorkFile) {
            WriteBytes(StaleWorkFile(), "half a sealed form");
        }
        return true;
    }

    // Runs the scenario's procedure, as main() or latseal would.
    void Run() {
        const Scenario& scenario = GetParam();
        const std::string requirements = "../" + scenario.requirementsFile;
        if (scenario.procedure != kCheck) {
            Request request;
            request.files = {requirements};
            std::vector<Outcome> outcomes;
            const Reporter keep{KeepOutcome, &outcomes};
            scenario.procedure == kSeal ? SealCommand(request, keep) : UnsealCommand(request, keep);
            // The lines said before the treatment (the lint's report) come
            // as outcomes of their own, ahead of the file's.
            ASSERT_FALSE(outcomes.empty());
            for (const Outcome& outcome : outcomes) {
                EXPECT_TRUE(IsOk(outcome.status)) << outcome.status.reason;
            }
            return;
        }
#ifndef _WIN32
        UseUnnamedWorkFiles(!scenario.namedWorkFiles);
        std::vector<std::string> arguments = {"latcheck"};
        arguments.insert(arguments.end(), scenario.options.begin(), scenario.options.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(RunChecker(static_cast<int>(arguments.size()), argv.data(), nullptr, 0), 0);
#endif
    }

    // Runs the check once to find the seam's number of its first write to
    // the latency log, lays the files out again as `before`, and arms a
    // fault that cuts that write short, as a full disk would.
    void AimFaultAtTheAppend(const ModelFiles& before) {
        ArmFileFault(0, false);
        ArmFileJournal(true);
        Run();
        ArmFileJournal(false);
        const std::string log = Full(std::string("work/") + kLatencyLogName);
        long appendAt = 0;
        for (const JournalRecord& record : FileJournal()) {
            if (appendAt == 0 && record.kind == kJournalWrite &&
                Normal(work_, record.path) == log) {
                appendAt = record.operation;
            }
        }
        ASSERT_NE(appendAt, 0) << "the check wrote nothing to the latency log";
        for (const fs::path& entry : std::vector<fs::path>(fs::directory_iterator(scratch_), {})) {
            fs::remove_all(entry);
        }
        fs::create_directories(work_);
        fs::current_path(work_);
        ASSERT_TRUE(LayOut());
        ASSERT_EQ(FirstDifference(Snapshot(scratch_), before), "");
        ArmFileFault(appendAt, true);
    }

    // The name of the work file a run that has ended (its process number is
    // past any the system gives) left beside the requirements file.
    std::string StaleWorkFile() const {
        return WorkFileName((scratch_ / GetParam().requirementsFile).string(), 4194303ul, 0);
    }

    std::vector<WatchedFile> Watched() const {
        const Scenario& scenario = GetParam();
        if (scenario.procedure != kCheck) {
            return {{"the requirements file", Full(scenario.requirementsFile), kOldOrWholeNew}};
        }
        return {
            {"the latency log", Full(std::string("work/") + kLatencyLogName), kKeepsItsBytes},
            {"the result log", Full("work/" + scenario.resultLogName), kOldOrWholeNew},
            {"the requirements file", Full(scenario.requirementsFile), kUnchangedExactly},
        };
    }

    fs::path home_;
    fs::path scratch_;
    fs::path work_;
};

TEST_P(CrashStateTest, EveryCrashStateKeepsTheFiles) {
    const Scenario& scenario = GetParam();
    ASSERT_TRUE(LayOut());
    const ModelFiles before = Snapshot(scratch_);
    if (scenario.cutShortAppend) {
        ASSERT_NO_FATAL_FAILURE(AimFaultAtTheAppend(before));
    }
    ArmFileJournal(true);
    Run();
    ArmFileJournal(false);
    const FileOperation faulted = FaultedOperation();
    ArmFileFault(0, false);
    ASSERT_EQ(faulted, scenario.cutShortAppend ? kWriteOperation : kNoFileOperation);
    const std::vector<JournalRecord> journal = FileJournal();

    ModelFiles logical = before;
    std::string problem;
    const std::vector<Step> steps = Resolve(journal, work_, logical, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    // The replay must come to what the procedure really left, or the journal
    // missed an operation.
    ASSERT_EQ(FirstDifference(logical, Snapshot(scratch_)), "")
        << "the replayed journal and the disk differ";

    Expected expected{Watched(), {}, {}};
    for (const WatchedFile& file : expected.files) {
        expected.before.push_back(StateOf(before, file.path));
        expected.after.push_back(StateOf(logical, file.path));
    }
    const std::vector<FileState>& old = expected.before;
    const std::vector<FileState>& last = expected.after;
    // The procedure did what the scenario is about.
    if (scenario.procedure == kCheck) {
        ASSERT_TRUE(old[0].present || !scenario.latencyLogPresent);
        ASSERT_EQ(last[0].bytes.substr(0, old[0].bytes.size()), old[0].bytes);
        const std::string appended = last[0].bytes.substr(old[0].bytes.size());
        ASSERT_NE(appended.find(scenario.outcome), std::string::npos) << appended;
        ASSERT_EQ(*scenario.outcome == '\0', appended.empty()) << appended;
        ASSERT_EQ(last[1], scenario.copiesResultLog ? last[0] : old[1])
            << "the result log after the check";
        ASSERT_EQ(last[2], old[2]) << "the check changed the requirements file";
    } else {
        ASSERT_NE(last[0], old[0]) << "the procedure changed nothing";
        ASSERT_FALSE(StateOf(logical, Normal(work_, StaleWorkFile())).present)
            << "the work file of the killed run is still there";
        const bool sealedAfter = scenario.procedure == kSeal;
        ASSERT_EQ(ReadBytes(Full(scenario.requirementsFile))
                          .rfind(std::string(kSealSignature, kSealSignatureSize), 0) == 0,
                  sealedAfter);
    }

    // The layout before, with room for the files the procedure made, empty.
    ModelFiles start = before;
    start.contents.resize(logical.contents.size());
    const CrashTally tally = TryEveryCrash(steps, start, expected);
    allCrashStates += tally.states;
    EXPECT_EQ(tally.failures, 0) << tally.failures << " of " << tally.states
                                 << " crash states lose a file; the first: " << tally.firstFailure;
    std::cout << "[ figures  ] " << scenario.name << ": " << journal.size() << " journal records, "
              << steps.size() << " operations replayed (writes by page), " << steps.size() + 1
              << " crash points, " << tally.states << " crash states tried, " << tally.distinct
              << " distinct states of the watched files\n";
}

INSTANTIATE_TEST_SUITE_P(Procedures, CrashStateTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

}  // namespace
