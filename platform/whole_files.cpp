#include "platform/whole_files.h"

#include "platform/file_ops.h"
#include "platform/memory.h"

Status ReadWholeStream(std::FILE* file, std::size_t largest, std::string& bytes) {
    bytes.clear();
    Status read = OkStatus();
    std::string reason;
    char block[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        const Status readStep = ReadStreamBytes(file, block, sizeof block, got);
        if (!IsOk(readStep)) {
            reason = readStep.reason;
        }
        if (got == 0) {
            if (StreamHasError(file)) {
                read = StatusOf(kStatusFailed, reason);
            }
            break;
        }
        if (got > largest - bytes.size()) {
            read = StatusOf(kStatusRefused, "larger than " + std::to_string(largest) + " bytes");
            break;
        }
        if (!MakeRoomInText(bytes, got)) {
            read = StatusOf(kStatusNoMemory, kWholeFileNoMemoryText);
            break;
        }
        bytes.append(block, got);
    }
    // Only read: its close loses nothing of what was read.
    IgnoreStatus(CloseFileStream(file));
    return read;
}

Status ReadWholeFile(const std::string& path, std::size_t largest, std::string& bytes) {
    std::string reason;
    std::FILE* file = OpenFileStream(path, "rb", reason);
    if (file == nullptr) {
        return StatusOf(kStatusFailed, reason);
    }
    return ReadWholeStream(file, largest, bytes);
}
