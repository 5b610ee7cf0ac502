/*
 * Makes a chosen file operation fail on demand and journals what is done to files. Both halves
 * hang on file-wide state: a fault plan that counts operations through FaultHere, and a journal
 * that maps open streams to their paths and offsets. A stream enters the journal through
 * JournalOpened, grows it through JournalWritten and leaves through ForgetStream. Each record
 * carries the operation count of its moment, which ties the journal to the fault numbering.
 */
#include "platform/file_fault.h"
#include "platform/file_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/file_ops.h"
#include "platform/file_status.h"

namespace {

// The fault seam: which operation from the arming on fails, and how.
struct FileFaultPlan {
    long failAt = 0;
    long count = 0;
    bool shortWrite = false;
    FileOperation faulted = kNoFileOperation;
    std::FILE* failedStream = nullptr;  // the stream whose read was made to fail
};

FileFaultPlan faultPlan;

// What the journal knows of a stream open for writing: the path it was opened
// by, where its next byte lands, and whether text mode turns its "\n" into
// "\r\n" on the way to the file.
struct JournalStream {
    std::string path;
    long long offset = 0;
    bool append = false;
    bool convertsLineEnds = false;
};

// The journal of the seam. Only consulted while armed.
struct FileJournalState {
    bool armed = false;
    std::vector<JournalRecord> records;
    std::map<std::FILE*, JournalStream> streams;
};

FileJournalState journal;

}  // namespace

void ArmFileFault(long failAt, bool shortWrite) {
    // Arming restarts the count and clears the last fault and failed stream, so failAt is counted
    // from here.
    faultPlan = FileFaultPlan{failAt, 0, shortWrite, kNoFileOperation, nullptr};
}

long FileOperationCount() {
    return faultPlan.count;
}

FileOperation FaultedOperation() {
    return faultPlan.faulted;
}

void ArmFileJournal(bool armed) {
    if (armed) {
        // Records are cleared only on arming, so they can still be read after disarming. The
        // streams go either way, so writes to a stream opened before arming are not recorded.
        journal.records.clear();
    }
    journal.streams.clear();
    journal.armed = armed;
}

const std::vector<JournalRecord>& FileJournal() {
    return journal.records;
}

bool FaultHere(FileOperation operation, std::string& reason) {
    ++faultPlan.count;
    // Exactly one operation fails: with failAt 3 the third call returns true, and the fourth
    // passes again. With failAt 0 nothing fails but the count goes on, so a dry run can tell how
    // many operations there are.
    if (faultPlan.failAt == 0 || faultPlan.count != faultPlan.failAt) {
        return false;
    }
    faultPlan.faulted = operation;
    reason = std::strerror(EIO);
    return true;
}

bool FaultWritesHalf() {
    return faultPlan.shortWrite;
}

void NoteFaultedRead(std::FILE* file) {
    faultPlan.failedStream = file;
}

bool FaultFailedRead(std::FILE* file) {
    return file != nullptr && file == faultPlan.failedStream;
}

// The C library may reuse a closed stream's address, so a stale entry would be taken for a later,
// unrelated stream.
void ForgetStream(std::FILE* file) {
    if (file == faultPlan.failedStream) {
        faultPlan.failedStream = nullptr;
    }
    journal.streams.erase(file);
}

bool JournalArmed() {
    return journal.armed;
}

// The reference lets the caller fill in the remaining fields. It holds only until the next record,
// since push_back may move the vector's elements; while disarmed it refers to a shared scratch
// record that is not in the journal.
JournalRecord& RecordInJournal(JournalKind kind, const std::string& path, const std::string& to) {
    static JournalRecord scratch;
    JournalRecord record;
    record.kind = kind;
    record.path = path;
    record.to = to;
    record.operation = faultPlan.count;
    if (!journal.armed) {
        scratch = record;
        return scratch;
    }
    journal.records.push_back(record);
    return journal.records.back();
}

void JournalRemovedFile(const std::string& path) {
    if (journal.armed) {
        RecordInJournal(kJournalRemove, path);
    }
}

void JournalOpened(std::FILE* file, const std::string& path, const char* mode,
                   long long sizeBefore) {
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    if (!journal.armed || file == nullptr || !writes) {
        return;
    }
    // sizeBefore has to be measured before the open, which may itself create or empty the file; a
    // negative value means there was none. Opening an existing file with "r+" or "a" adds no
    // record, as its content is unchanged.
    if (sizeBefore < 0) {
        RecordInJournal(kJournalCreate, path);
    } else if (mode[0] == 'w') {
        RecordInJournal(kJournalTruncate, path);
    }
    JournalStream stream;
    stream.path = path;
    stream.append = mode[0] == 'a';
    // Appending to a 100-byte file starts at offset 100; other modes start at 0.
    stream.offset = stream.append && sizeBefore > 0 ? sizeBefore : 0;
    stream.convertsLineEnds =
        PlatformTextModeConvertsLineEnds() && std::strchr(mode, 'b') == nullptr;
    journal.streams[file] = stream;
}

void JournalWritten(std::FILE* file, const void* data, std::size_t size) {
    const auto found = journal.streams.find(file);
    if (!journal.armed || found == journal.streams.end() || size == 0) {
        return;
    }
    JournalStream& stream = found->second;
    JournalRecord& record = RecordInJournal(kJournalWrite, stream.path);
    record.offset = stream.offset;
    record.append = stream.append;
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (stream.convertsLineEnds && bytes[i] == '\n') {
            record.bytes += '\r';
        }
        record.bytes += bytes[i];
    }
    // The offset advances by the bytes that reach the file, not by size: "a\nb" with converted
    // line ends counts 4, not 3.
    stream.offset += static_cast<long long>(record.bytes.size());
}

std::string JournalStreamPath(std::FILE* file) {
    const auto found = journal.streams.find(file);
    return found == journal.streams.end() ? std::string() : found->second.path;
}

long long JournalSizeOf(const std::string& path) {
    PlatformFileStatus found;
    std::string ignored;
    const bool told = PlatformStatFile(path, found, ignored);
    return told && found.status.exists ? found.status.size : -1;
}

// A file that cannot be opened gives the same empty string as an empty one; JournalSizeOf tells a
// missing file apart by its -1.
std::string JournalContentOf(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[4096];
        std::size_t got;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            bytes.append(block, got);
        }
        std::fclose(file);
    }
    return bytes;
}
