// The line reader: whole lines of any length, the end-of-file state after
// every read, and the same answers whatever the block size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_fault.h"
#include "platform/file_ops.h"
#include "platform/process_env.h"
#include "tests/support/scratch_dir.h"
#include "text/line_reader.h"

namespace {

// Each test runs in a scratch directory of its own, with no file fault armed.
class LineReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        scratch_ = MakeScratchDir("latcheck-text");
        std::filesystem::current_path(scratch_);
        ArmFileFault(0, false);
    }
    void TearDown() override {
        ArmFileFault(0, false);
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(scratch_);
    }

private:
    std::filesystem::path home_;
    std::filesystem::path scratch_;
};

// What one read delivers.
struct Read {
    std::string text;
    bool atEnd;
    bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
    return out << '"' << read.text << '"' << (read.atEnd ? " at end" : "");
}

// Reads with ReadLine from the open `reader` up to and including the first
// read that reaches the end, plus one read more, and closes it.
std::vector<Read> ReadAllFrom(LineReader& reader) {
    std::vector<Read> reads;
    do {
        const std::string_view line = ReadLine(reader);
        reads.push_back({std::string(line), reader.atEnd});
    } while (!reader.atEnd);
    const std::string_view after = ReadLine(reader);
    reads.push_back({std::string(after), reader.atEnd});
    EXPECT_FALSE(reader.failed);
    CloseLineReader(reader);
    return reads;
}

// All reads of the file `path`, as ReadAllFrom makes them.
std::vector<Read> ReadAll(const std::string& path, std::size_t blockSize) {
    LineReader reader;
    if (!OpenLineReader(reader, path, blockSize)) {
        return {};
    }
    return ReadAllFrom(reader);
}

// All reads of `text` in memory, as ReadAllFrom makes them.
std::vector<Read> ReadAllOfText(std::string_view text) {
    LineReader reader;
    EXPECT_TRUE(OpenLineReaderOnText(reader, text));
    return ReadAllFrom(reader);
}

constexpr std::size_t kBlockSizes[] = {1, 2, 3, 5, 16, kLineBlockSize};
constexpr std::size_t kBlockSizesAndMemory[] = {0, 1, 2, 3, 5, 16, kLineBlockSize};

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<Read> reads;
};

const std::vector<LinesCase>& LinesCases() {
    static const std::vector<LinesCase> cases = {
        {"empty file: the first read reaches the end", "", {{"", true}, {"", true}}},
        {"a lone line end is one empty line", "\n", {{"", false}, {"", true}, {"", true}}},
        {"lines with line ends never reach the end",
         "one\ntwo\n",
         {{"one", false}, {"two", false}, {"", true}, {"", true}}},
        {"a last line without line end reaches the end",
         "one\ntwo",
         {{"one", false}, {"two", true}, {"", true}}},
        {"empty lines in between",
         "a\n\n\nb\n",
         {{"a", false}, {"", false}, {"", false}, {"b", false}, {"", true}, {"", true}}},
        {"a NUL byte does not cut the line",
         std::string("a\0b\nc\n", 6),
         {{std::string("a\0b", 3), false}, {"c", false}, {"", true}, {"", true}}},
    };
    return cases;
}

TEST_F(LineReaderTest, DeliversEveryLineAndTheEndState) {
    for (const LinesCase& c : LinesCases()) {
        WriteBytes("lines.txt", c.bytes);
        for (const std::size_t blockSize : kBlockSizes) {
            EXPECT_EQ(ReadAll("lines.txt", blockSize), c.reads)
                << c.name << ", block size " << blockSize;
        }
    }
}

TEST_F(LineReaderTest, ReadsATextInMemoryAsAFileOfItsBytes) {
    for (const LinesCase& c : LinesCases()) {
        EXPECT_EQ(ReadAllOfText(c.bytes), c.reads) << c.name;
    }
    const std::string longLine(3 * kLineBlockSize + 17, 'x');
    EXPECT_EQ(ReadAllOfText("a\n" + longLine),
              (std::vector<Read>{{"a", false}, {longLine, true}, {"", true}}));
}

// The CR of a CR LF belongs to the line end only where the platform's text
// files end their lines so; a lone CR is always part of the line, and so is
// the Ctrl-Z byte that ends a text-mode read on some platforms.
TEST_F(LineReaderTest, LineEndsAreThoseOfThePlatformsTextFiles) {
    const bool crLf = TextLineEndIsCrLf();
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> reads;
    };
    const std::string ctrlZ(1, '\x1A');
    const Case cases[] = {
        {"CR LF",
         "one\r\ntwo\r\n",
         {{crLf ? "one" : "one\r", false},
          {crLf ? "two" : "two\r", false},
          {"", true},
          {"", true}}},
        {"a lone CR stays in the line", "a\rb\nc\r", {{"a\rb", false}, {"c\r", true}, {"", true}}},
        {"CR CR LF loses one CR at most",
         "a\r\r\n",
         {{crLf ? "a\r" : "a\r\r", false}, {"", true}, {"", true}}},
        {"an empty CR LF line", "\r\n", {{crLf ? "" : "\r", false}, {"", true}, {"", true}}},
        {"Ctrl-Z is an ordinary byte",
         "a" + ctrlZ + "b\r\n" + ctrlZ + "\nERROR\n",
         {{"a" + ctrlZ + (crLf ? "b" : "b\r"), false},
          {ctrlZ, false},
          {"ERROR", false},
          {"", true},
          {"", true}}},
    };
    for (const Case& c : cases) {
        WriteBytes("lines.txt", c.bytes);
        for (const std::size_t blockSize : kBlockSizes) {
            EXPECT_EQ(ReadAll("lines.txt", blockSize), c.reads)
                << c.name << ", block size " << blockSize;
        }
        EXPECT_EQ(ReadAllOfText(c.bytes), c.reads) << c.name << ", in memory";
    }
}

// Every read tells the number of the line it delivered; ReadLinesThrough
// the number of the last line it read.
TEST_F(LineReaderTest, LineNumberIsThatOfTheLastLineRead) {
    const std::string bytes = "one\n\nthree STOP\nfour\nfive";
    const std::string_view watched[] = {"WATCH"};
    for (const std::size_t blockSize : kBlockSizes) {
        WriteBytes("lines.txt", bytes);
        LineReader reader;
        ASSERT_TRUE(OpenLineReader(reader, "lines.txt", blockSize));
        EXPECT_EQ(reader.lineNumber, 0);
        ReadLine(reader);
        EXPECT_EQ(reader.lineNumber, 1) << "block size " << blockSize;
        ReadLinesThrough(reader, "STOP", watched);
        EXPECT_EQ(reader.lineNumber, 3) << "block size " << blockSize;
        EXPECT_EQ(ReadLine(reader), "four");
        EXPECT_EQ(reader.lineNumber, 4) << "block size " << blockSize;
        ReadLinesThrough(reader, "STOP", watched);
        EXPECT_TRUE(reader.atEnd);
        EXPECT_EQ(reader.lineNumber, 5) << "the last line, without a line end";
        CloseLineReader(reader);
    }
}

TEST_F(LineReaderTest, ReadsLinesLongerThanTheBlockWhole) {
    const std::string longLine(3 * kLineBlockSize + 17, 'x');
    const std::string shortLine = "short";
    WriteBytes("long.txt", shortLine + "\n" + longLine + "\n" + shortLine);
    const std::vector<Read> expected = {
        {shortLine, false}, {longLine, false}, {shortLine, true}, {"", true}};
    EXPECT_EQ(ReadAll("long.txt", kLineBlockSize), expected);
    EXPECT_EQ(ReadAll("long.txt", 7), expected);
}

TEST_F(LineReaderTest, MissingFileDoesNotOpen) {
    LineReader reader;
    EXPECT_FALSE(OpenLineReader(reader, "absent.txt"));
    EXPECT_FALSE(FileExists("absent.txt"));
}

TEST_F(LineReaderTest, ReadErrorEndsTheFileAndStaysFailed) {
    WriteBytes("lines.txt", "one\ntwo\nthree\n");
    LineReader reader;
    ArmFileFault(2, false);  // the open, then the first block read fails
    ASSERT_TRUE(OpenLineReader(reader, "lines.txt", 4));
    ReadLine(reader);
    EXPECT_TRUE(reader.atEnd);
    EXPECT_TRUE(reader.failed);
    ArmFileFault(0, false);
    ReadLine(reader);
    EXPECT_TRUE(reader.atEnd);
    EXPECT_TRUE(reader.failed);
    CloseLineReader(reader);
}

TEST_F(LineReaderTest, ReadErrorAfterSomeLinesKeepsThoseLines) {
    WriteBytes("lines.txt", "one\ntwo\nthree\n");
    LineReader reader;
    ArmFileFault(3, false);  // the open, one good block, then a failing read
    ASSERT_TRUE(OpenLineReader(reader, "lines.txt", 5));
    EXPECT_EQ(ReadLine(reader), "one");
    EXPECT_FALSE(reader.atEnd);
    ReadLine(reader);
    EXPECT_TRUE(reader.atEnd);
    EXPECT_TRUE(reader.failed);
    CloseLineReader(reader);
}

// ReadLinesThrough must end where the same lines read one by one would end
// and see the watched texts those lines hold, wherever the blocks are cut.
struct ThroughCase {
    const char* name;
    std::string bytes;
    std::string after;  // the line a ReadLine delivers next
    bool seen;
    bool atEnd;
};

TEST_F(LineReaderTest, ReadLinesThroughStopsAfterTheLineHoldingTheStopText) {
    const ThroughCase cases[] = {
        {"stop on a later line", "a\nb STOP b\nnext\n", "next", false, false},
        {"stop on the first line", "STOP\nnext\n", "next", false, false},
        {"watched before the stop", "x WATCH x\nSTOP\nnext\n", "next", true, false},
        {"watched on the stop line itself", "a\nWATCH STOP\nnext\n", "next", true, false},
        {"watched only after the stop", "STOP\nWATCH\n", "WATCH", false, false},
        {"only the first stop counts", "STOP\nSTOP\nlast\n", "STOP", false, false},
        {"no stop: runs to the end", "a\nWATCH\nb\n", "", true, true},
        {"no stop, last line without end", "a\nb", "", false, true},
        {"stop on a last line without end", "a\nSTOP", "", false, true},
        {"stop on the last line with its end", "a\nSTOP\n", "", false, false},
        {"empty file", "", "", false, true},
        {"a watched text split over two lines is not seen", "WAT\nCH\nSTOP\n", "", false, false},
    };
    const std::string_view watched[] = {"WATCH", "OTHER"};
    for (const ThroughCase& c : cases) {
        WriteBytes("lines.txt", c.bytes);
        // Every block size, and 0 for the bytes read from memory.
        for (const std::size_t blockSize : kBlockSizesAndMemory) {
            LineReader reader;
            ASSERT_TRUE(blockSize == 0 ? OpenLineReaderOnText(reader, c.bytes)
                                       : OpenLineReader(reader, "lines.txt", blockSize));
            const bool seen = ReadLinesThrough(reader, "STOP", watched);
            const bool atEnd = reader.atEnd;
            const std::string after(ReadLine(reader));
            EXPECT_EQ(seen, c.seen) << c.name << ", block size " << blockSize;
            EXPECT_EQ(atEnd, c.atEnd) << c.name << ", block size " << blockSize;
            EXPECT_EQ(after, c.after) << c.name << ", block size " << blockSize;
            CloseLineReader(reader);
        }
    }
}

TEST_F(LineReaderTest, ReadLinesThroughWithNothingWatchedSeesNothing) {
    WriteBytes("lines.txt", "WATCH\nSTOP\n");
    LineReader reader;
    ASSERT_TRUE(OpenLineReader(reader, "lines.txt"));
    EXPECT_FALSE(ReadLinesThrough(reader, "STOP", {}));
    EXPECT_FALSE(reader.atEnd);
    CloseLineReader(reader);
}

TEST_F(LineReaderTest, ReadLinesThroughKeepsMemoryToTheLongestLine) {
    // A body far longer than a block, with no stop text: the reader must get
    // through it without holding it all.
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += "body line " + std::to_string(i) + "\n";
    }
    WriteBytes("lines.txt", bytes + "last WATCH\n");
    LineReader reader;
    ASSERT_TRUE(OpenLineReader(reader, "lines.txt", 64));
    EXPECT_TRUE(ReadLinesThrough(reader, "STOP", std::vector<std::string_view>{"WATCH"}));
    EXPECT_TRUE(reader.atEnd);
    EXPECT_LE(reader.block.size(), 64u);
    CloseLineReader(reader);
}

}  // namespace
