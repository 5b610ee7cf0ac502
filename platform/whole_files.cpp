#include "platform/whole_files.h"

#include "platform/file_ops.h"
#include "platform/memory.h"

WholeFileRead ReadWholeStream(std::FILE* file, std::size_t largest, std::string& bytes,
                              std::string& reason) {
    bytes.clear();
    WholeFileRead read = kWholeFileRead;
    char block[64 * 1024];
    for (;;) {
        const std::size_t got = ReadStreamBytes(file, block, sizeof block, reason);
        if (got == 0) {
            read = StreamHasError(file) ? kWholeFileFailed : kWholeFileRead;
            break;
        }
        if (got > largest - bytes.size()) {
            read = kWholeFileTooLarge;
            break;
        }
        if (!MakeRoomInText(bytes, got)) {
            read = kWholeFileNoMemory;
            break;
        }
        bytes.append(block, got);
    }
    CloseFileStream(file);
    return read;
}

WholeFileRead ReadWholeFile(const std::string& path, std::size_t largest, std::string& bytes,
                            std::string& reason) {
    std::FILE* file = OpenFileStream(path, "rb", reason);
    if (file == nullptr) {
        return kWholeFileFailed;
    }
    return ReadWholeStream(file, largest, bytes, reason);
}
