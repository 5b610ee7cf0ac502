// The looks for words that ask for no check run when memory may be gone:
// they must read the command line without allocating anything. This
// program counts every allocation of operator new while they run; it is a
// program of its own so that no other test runs with the count in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "run/command_line.h"

namespace {

bool counting = false;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    allocations += counting ? 1 : 0;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        // A test program out of memory has nothing to go on with.
        std::abort();
    }
    return block;
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

// Command lines of every kind: checks, requests, refusals of each sort,
// values that look like options, long words and quotes.
const std::vector<std::vector<std::string>>& CommandLines() {
    static const std::vector<std::vector<std::string>> lines = {
        {},
        {"-r", "2"},
        {"-i", "../kit with space/pcilatreq.ini", "-l", "out.log", "-r", "7", "-j", "r.xml"},
        {"--verbose", "--exit-status", "-r2"},
        {"--dry-run", "-r", "2"},
        {"--help"},
        {"-h", "-V"},
        {"--bogus"},
        {"-r2", "-x"},
        {"2"},
        {"-i"},
        {"-r", "abc"},
        {"-l", "-x"},
        {"/r", "\"2\"", "/?", "/h", "/V"},
        {std::string(100000, 'a'), "--" + std::string(5000, 'x')},
    };
    return lines;
}

TEST(CommandLineAllocationTest, TheLooksForNoCheckWordsAllocateNothing) {
    for (const std::vector<std::string>& words : CommandLines()) {
        std::vector<std::string> argvWords = {"latcheck"};
        std::string joined;
        for (const std::string& word : words) {
            argvWords.push_back(word);
            joined += (joined.empty() ? "" : " ") + word;
        }
        std::vector<char*> argv;
        for (std::string& word : argvWords) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        allocations = 0;
        counting = true;
        ArgumentsAskForNoCheck(static_cast<int>(argvWords.size()), argv.data(), "-");
        ArgumentsAskForNoCheck(static_cast<int>(argvWords.size()), argv.data(), "/-");
        TextAsksForNoCheck(joined.c_str(), "/-");
        TextAsksForNoCheck(joined.c_str(), "-");
        counting = false;
        EXPECT_EQ(allocations, 0) << joined.substr(0, 80);
    }
}

// The count itself works: a parse that builds strings is seen.
TEST(CommandLineAllocationTest, TheCountSeesAnAllocation) {
    const std::vector<std::string> words = {"-i", std::string(1000, 'p')};
    allocations = 0;
    counting = true;
    const CommandLine line = ParseOptionWords(words, "-", "/kit/tests", '/');
    counting = false;
    EXPECT_EQ(line.request, kRequestCheck);
    EXPECT_GT(allocations, 0);
}

}  // namespace
