// The debugger channel on POSIX is standard error, one line per message:
// whatever the sender wrote, two messages never share a line and none is
// split into two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// What the messages put on standard error, caught in a file.
std::string StandardErrorOf(const std::vector<std::string>& messages) {
    const fs::path dir = MakeScratchDir("latcheck-debug-output");
    const fs::path caught = dir / "stderr";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* file = std::fopen(caught.string().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file == nullptr || saved < 0) {
        return {};
    }
    dup2(fileno(file), STDERR_FILENO);
    for (const std::string& message : messages) {
        SendDebugMessage(message);
    }
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(file);
    const std::string text = ReadBytes(caught);
    fs::remove_all(dir);
    return text;
}

TEST(DebugOutputPosixTest, EachMessageTakesOneLine) {
    const struct {
        std::vector<std::string> messages;
        std::string expected;
    } cases[] = {
        {{"Input file is incompatible for decryption."},
         "Input file is incompatible for decryption.\n"},
        {{"Fatal error in InputBit!\n"}, "Fatal error in InputBit!\n"},
        {{"first", "second\n", "third"}, "first\nsecond\nthird\n"},
        {{""}, "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StandardErrorOf(c.messages), c.expected) << "first message: " << c.messages[0];
    }
}

}  // namespace
