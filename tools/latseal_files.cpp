#include "tools/latseal_files.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "platform/file_ops.h"
#include "seal/seal.h"
#include "seal/seal_procedures.h"

namespace {

constexpr std::size_t kCopyBlockSize = 64 * 1024;

// Whether the platform's text mode reads CR LF as LF (and writes LF as CR
// LF); set by the build.
constexpr bool kTextModeUsesCrLf = LATSEAL_TEXT_MODE_CRLF != 0;

// The plain byte whose shifted form ends text-mode input, or -1 when there
// is none on this platform.
int PlainEndOfFileByte() {
    const int end = TextEndOfFileByte();
    for (int byte = 0; end >= 0 && byte < 256; ++byte) {
        const auto plain = static_cast<unsigned char>(byte);
        unsigned char shifted;
        ShiftText(&plain, &shifted, 1, SealShift);
        if (shifted == end) {
            return byte;
        }
    }
    return -1;
}

// Sixteen hex digits that differ from one run to the next, for a work file
// name in a directory that others use too.
std::string UniqueSuffix() {
    std::random_device device;
    std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
    value ^=
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(value));
    return digits;
}

// Output bytes of an InPlaceTextWriter, collected so that the stream is
// written once per block.
struct TextBlock {
    unsigned char bytes[4096];
    std::size_t used = 0;
};

bool FlushBlock(InPlaceTextWriter& writer, TextBlock& block) {
    if (block.used > 0 && !writer.failed) {
        writer.failed = !WriteStreamBytes(writer.file, block.bytes, block.used);
    }
    block.used = 0;
    return !writer.failed;
}

void PutByte(InPlaceTextWriter& writer, TextBlock& block, unsigned char byte) {
    if (block.used == sizeof block.bytes) {
        FlushBlock(writer, block);
    }
    block.bytes[block.used++] = byte;
}

}  // namespace

void Complain(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "latseal: %s: %s\n", name.c_str(), reason.c_str());
}

std::string OpenFailure() {
    return std::string("cannot open: ") + std::strerror(errno);
}

bool OpenInput(const std::string& file, const std::string& copyPath, Input& input) {
    input = Input{file, file, false};
    if (file != kStandardStream) {
        return true;
    }
    input = Input{"(standard input)", copyPath, true};
    UseBinaryStandardInput();
    std::FILE* copy = CreateWorkFile(copyPath, "wb");
    bool copied = copy != nullptr && CopyStream(stdin, copy);
    copied = CloseFileStream(copy) && copied;
    if (!copied) {
        Complain(input.name, "could not copy it into the work file " + copyPath);
        CloseInput(input);
    }
    return copied;
}

void CloseInput(const Input& input) {
    if (input.copied) {
        RemoveFileIfPresent(input.path);
    }
}

std::string WorkBaseFor(const std::string& output) {
    if (!output.empty() && output != kStandardStream) {
        return output;
    }
    std::error_code error;
    std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) {
        directory = ".";
    }
    return (directory / ("latseal-" + UniqueSuffix())).string();
}

std::FILE* CreateWorkFile(const std::string& path, const char* mode) {
    if (!RemoveFileIfPresent(path)) {
        return nullptr;
    }
    return OpenFileStream(path, mode);
}

bool CopyStream(std::FILE* from, std::FILE* to) {
    std::vector<unsigned char> block(kCopyBlockSize);
    std::size_t got;
    while ((got = ReadStreamBytes(from, block.data(), block.size())) > 0) {
        if (!WriteStreamBytes(to, block.data(), got)) {
            return false;
        }
    }
    return !StreamHasError(from);
}

bool CopyIntoWorkFile(const std::string& path, const std::string& workPath) {
    std::FILE* from = OpenFileStream(path, "rb");
    if (from == nullptr) {
        return false;
    }
    std::FILE* to = CreateWorkFile(workPath, "wb");
    bool copied = to != nullptr && CopyStream(from, to);
    CloseFileStream(from);
    copied = CloseFileStream(to) && copied;
    if (!copied) {
        RemoveFileIfPresent(workPath);
    }
    return copied;
}

bool WriteFileToStandardOutput(const std::string& path) {
    std::FILE* from = OpenFileStream(path, "rb");
    if (from == nullptr) {
        return false;
    }
    const bool copied = CopyStream(from, stdout);
    CloseFileStream(from);
    return std::fflush(stdout) == 0 && copied;
}

bool WriteInPlaceText(void* context, const unsigned char* data, std::size_t size) {
    static const int plainEnd = PlainEndOfFileByte();
    InPlaceTextWriter& writer = *static_cast<InPlaceTextWriter*>(context);
    TextBlock block;
    for (std::size_t i = 0; i < size && !writer.ended; ++i) {
        const unsigned char byte = data[i];
        if (byte == plainEnd) {
            // The in-place procedure stops reading here; the rest is lost
            // there too, so it is left out here.
            writer.ended = true;
            break;
        }
        if (writer.carriageReturnHeld && byte != '\n') {
            PutByte(writer, block, '\r');
        }
        writer.carriageReturnHeld = kTextModeUsesCrLf && byte == '\r';
        if (!writer.carriageReturnHeld) {
            PutByte(writer, block, byte);
        }
    }
    return FlushBlock(writer, block);
}

bool FinishInPlaceText(InPlaceTextWriter& writer) {
    if (writer.carriageReturnHeld && !writer.failed) {
        writer.failed = !WriteStreamBytes(writer.file, "\r", 1);
    }
    writer.carriageReturnHeld = false;
    return !writer.failed;
}
