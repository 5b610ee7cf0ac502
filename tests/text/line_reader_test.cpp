// The line reader: lines of any length in memory of one block, the
// end-of-file state after every read, and the same answers whatever the
// block size and wherever the blocks are cut.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "tests/support/file_fault.h"
#include "tests/support/line_reading.h"
#include "tests/support/memory_fault.h"
#include "tests/support/scratch_dir.h"
#include "tests/text/line_reader_restart.h"
#include "text/byte_search.h"
#include "text/line_reader.h"
#include "text/line_search.h"
#include "text/line_walk.h"

namespace {

// Each test runs in a scratch directory of its own, with no file or memory
// fault armed.
class LineReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::current_path();
        scratch_ = MakeScratchDir("latcheck-text");
        std::filesystem::current_path(scratch_);
        ArmFileFault(0, false);
        ArmMemoryFault(0, 0);
    }
    void TearDown() override {
        ArmFileFault(0, false);
        ArmMemoryFault(0, 0);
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

// An open reader, closed when it goes.
using Reader = std::unique_ptr<LineReader, void (*)(LineReader*)>;

// `path` opened in blocks of `blockSize` with the line ends `lineEnds`; null,
// with the reason told as a test failure, when it cannot be opened.
Reader Open(const std::string& path, std::size_t blockSize = kLineBlockSize,
            LineEndStyle lineEnds = kPlatformLineEnds) {
    std::string reason;
    Reader reader(OpenLineReader(path, reason, blockSize, lineEnds), CloseLineReader);
    EXPECT_NE(reader, nullptr) << path << ": " << reason;
    return reader;
}

// Reads whole lines from the open `reader` up to and including the first
// read that reaches the end, plus one read more, and closes it.
std::vector<Read> ReadAllFrom(Reader reader) {
    std::vector<Read> reads;
    if (!reader) {
        return reads;
    }
    do {
        const std::string line = ReadWholeLine(*reader);
        reads.push_back({std::string(line), LineReaderAtEnd(*reader)});
    } while (!LineReaderAtEnd(*reader));
    const std::string after = ReadWholeLine(*reader);
    reads.push_back({std::string(after), LineReaderAtEnd(*reader)});
    EXPECT_FALSE(LineReaderFailed(*reader));
    EXPECT_EQ(LineReaderError(*reader), "");
    return reads;
}

// All reads of the file `path`, as ReadAllFrom makes them.
std::vector<Read> ReadAll(const std::string& path, std::size_t blockSize) {
    return ReadAllFrom(Open(path, blockSize));
}

constexpr std::size_t kBlockSizes[] = {kMinLineBlockSize, kMinLineBlockSize + 1,
                                       kMinLineBlockSize + 7, 1000, kLineBlockSize};

// Where a case's bytes are put in the file: after a filler line that ends
// `shift` bytes before the end of the first block, so that the first block
// is cut `shift` bytes into the case; no filler for shift -1.
constexpr int kShifts[] = {-1, 0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 121};

// The filler line for `shift` in a file read in blocks of `blockSize`, with
// its line end; empty for no filler.
std::string Filler(std::size_t blockSize, int shift) {
    if (shift < 0) {
        return {};
    }
    return std::string(blockSize - static_cast<std::size_t>(shift) - 1, 'f') + "\n";
}

// The next line, put together from its pieces, so that the reader keeps no
// line of its own.
std::string ReadInPieces(LineReader& reader) {
    std::string line(ReadLinePiece(reader));
    while (!LinePieceEnded(reader)) {
        line.append(ReadLinePiece(reader));
    }
    return line;
}

// Opens `bytes` as the file "lines.txt" in blocks of `blockSize` with the
// line ends `lineEnds` behind the filler for `shift`, and reads the filler
// line, in pieces. Null when that fails, which is told as a test failure.
Reader OpenShifted(const std::string& bytes, std::size_t blockSize, int shift,
                   LineEndStyle lineEnds = kPlatformLineEnds) {
    const std::string filler = Filler(blockSize, shift);
    WriteBytes("lines.txt", filler + bytes);
    Reader reader = Open("lines.txt", blockSize, lineEnds);
    if (reader && !filler.empty()) {
        const std::string expected = filler.substr(0, filler.size() - 1);
        const std::string read = ReadInPieces(*reader);
        EXPECT_EQ(read, expected);
        if (read != expected) {
            reader.reset();
        }
    }
    return reader;
}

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

// The reads of `c` behind the filler for `shift`.
std::vector<Read> ShiftedReads(const LinesCase& c, std::size_t blockSize, int shift,
                               LineEndStyle lineEnds = kPlatformLineEnds) {
    return ReadAllFrom(OpenShifted(c.bytes, blockSize, shift, lineEnds));
}

TEST_F(LineReaderTest, DeliversEveryLineAndTheEndState) {
    for (const LinesCase& c : LinesCases()) {
        for (const std::size_t blockSize : kBlockSizes) {
            for (const int shift : kShifts) {
                EXPECT_EQ(ShiftedReads(c, blockSize, shift), c.reads)
                    << c.name << ", block size " << blockSize << ", shift " << shift;
            }
        }
    }
}

// Reads the line-end cases from files in blocks of each of `blockSizes` with
// the line ends `lineEnds`, under which a CR right before a LF is part of the
// line end when `crLf`.
void ExpectLineEnds(LineEndStyle lineEnds, bool crLf, std::span<const std::size_t> blockSizes) {
    const std::string ctrlZ(1, '\x1A');
    const LinesCase cases[] = {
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
    for (const LinesCase& c : cases) {
        for (const std::size_t blockSize : blockSizes) {
            for (const int shift : kShifts) {
                EXPECT_EQ(ShiftedReads(c, blockSize, shift, lineEnds), c.reads)
                    << c.name << ", line ends " << int{lineEnds} << ", block size " << blockSize
                    << ", shift " << shift;
            }
        }
    }
}

// The CR of a CR LF belongs to the line end only where the platform's text
// files end their lines so, or where the opening asks for it; a lone CR is
// always part of the line, and so is the Ctrl-Z byte that ends a text-mode
// read on some platforms.
TEST_F(LineReaderTest, LineEndsAreThoseOfThePlatformsTextFiles) {
    ExpectLineEnds(kPlatformLineEnds, TextModeConvertsLineEnds(), kBlockSizes);
    // The cuts of every block size are those of the platform's line ends;
    // one block size shows that the opening's choice holds.
    const std::size_t smallest[] = {kMinLineBlockSize};
    ExpectLineEnds(kLfLineEnds, false, smallest);
    ExpectLineEnds(kCrLfLineEnds, true, smallest);
}

// Every read tells the number of the line it delivered; ReadLinesThrough
// the number of the last line it read.
TEST_F(LineReaderTest, LineNumberIsThatOfTheLastLineRead) {
    const std::string bytes = "one\n\nthree STOP\nfour\nfive";
    const std::string_view watched[] = {"WATCH"};
    for (const std::size_t blockSize : kBlockSizes) {
        WriteBytes("lines.txt", bytes);
        const Reader reader = Open("lines.txt", blockSize);
        ASSERT_TRUE(reader);
        EXPECT_EQ(LineNumber(*reader), 0);
        ReadWholeLine(*reader);
        EXPECT_EQ(LineNumber(*reader), 1) << "block size " << blockSize;
        ReadThrough(*reader, "STOP", watched);
        EXPECT_EQ(LineNumber(*reader), 3) << "block size " << blockSize;
        EXPECT_EQ(ReadWholeLine(*reader), "four");
        EXPECT_EQ(LineNumber(*reader), 4) << "block size " << blockSize;
        ReadThrough(*reader, "STOP", watched);
        EXPECT_TRUE(LineReaderAtEnd(*reader));
        EXPECT_EQ(LineNumber(*reader), 5) << "the last line, without a line end";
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
    // The line comes in pieces: the reader holds no more than its block.
    const Reader reader = Open("long.txt", 7);
    ASSERT_TRUE(reader);
    EXPECT_EQ(LineReaderMemory(*reader), kMinLineBlockSize);
    ReadWholeLine(*reader);
    EXPECT_EQ(ReadWholeLine(*reader), longLine);
    EXPECT_EQ(LineReaderMemory(*reader), kMinLineBlockSize);
    // A long last line without a line end reaches the end with its last
    // piece.
    WriteBytes("long.txt", "a\n" + longLine);
    EXPECT_EQ(ReadAll("long.txt", kLineBlockSize),
              (std::vector<Read>{{"a", false}, {longLine, true}, {"", true}}));
}

// What the pieces of one line give when put together.
struct Pieced {
    std::string line;  // the pieces without their overlap
    std::vector<std::size_t> sizes;
    long long lineNumber = 0;
    bool consistent = true;  // offsets, overlaps and line numbers agree
};

// Reads the next line in pieces with `overlap` and puts it together.
Pieced ReadPieces(LineReader& reader, std::size_t overlap) {
    Pieced pieced;
    std::string before;  // the last piece
    for (;;) {
        const std::string_view piece = ReadLinePiece(reader, overlap);
        pieced.sizes.push_back(piece.size());
        if (pieced.sizes.size() == 1) {
            pieced.lineNumber = LineNumber(reader);
        } else {
            // A later piece starts with the overlap of the one before.
            pieced.consistent =
                pieced.consistent &&
                before.substr(before.size() - overlap) == piece.substr(0, overlap) &&
                LineNumber(reader) == pieced.lineNumber;
        }
        pieced.consistent =
            pieced.consistent &&
            LinePieceOffset(reader) == pieced.line.size() - (pieced.sizes.size() > 1 ? overlap : 0);
        const std::size_t fresh = pieced.sizes.size() > 1 ? overlap : 0;
        pieced.line += piece.substr(fresh);
        if (LinePieceEnded(reader)) {
            return pieced;
        }
        before = piece;
    }
}

// A line longer than the block comes in pieces no longer than the block,
// each but the first starting with the overlap the caller asked for; the
// pieces put together are the line, and all share its number.
TEST_F(LineReaderTest, LongLinesComeInPiecesOfAtMostABlock) {
    const std::size_t blockSize = kMinLineBlockSize;
    std::string longLine;
    for (std::size_t i = 0; longLine.size() < 5 * blockSize + 3; ++i) {
        longLine += static_cast<char>('a' + i % 26);
    }
    for (const std::size_t overlap :
         {std::size_t{0}, std::size_t{1}, std::size_t{16}, kMaxLineText}) {
        for (const int shift : kShifts) {
            const Reader opened = OpenShifted("one\n" + longLine + "\nlast", blockSize, shift);
            ASSERT_TRUE(opened);
            LineReader& reader = *opened;
            const Pieced one = ReadPieces(reader, overlap);
            EXPECT_EQ(one.line, "one");
            const Pieced pieced = ReadPieces(reader, overlap);
            EXPECT_EQ(pieced.line, longLine) << "overlap " << overlap << ", shift " << shift;
            EXPECT_TRUE(pieced.consistent) << "overlap " << overlap << ", shift " << shift;
            EXPECT_EQ(pieced.lineNumber, one.lineNumber + 1);
            EXPECT_GT(pieced.sizes.size(), 5u);
            for (const std::size_t size : pieced.sizes) {
                EXPECT_LE(size, blockSize);
            }
            EXPECT_FALSE(LineReaderAtEnd(reader));
            EXPECT_EQ(ReadWholeLine(reader), "last");
            EXPECT_TRUE(LineReaderAtEnd(reader));
            EXPECT_EQ(LineReaderMemory(reader), blockSize) << "the block alone";
        }
    }
}

// A CR that falls on the end of a piece waits for the next one: where CR LF
// ends a line it must not stay behind in the line, and a lone CR must not be
// lost. The cases lie one after the other in one file, each read from its
// start as from a file holding the case alone: one file written and opened
// for the whole sweep, not one per case.
TEST_F(LineReaderTest, ACrAtTheEndOfAPieceIsJudgedWithTheByteAfterIt) {
    const std::size_t blockSize = kMinLineBlockSize;
    struct CrCase {
        std::size_t size;
        int shift;
        long offset;  // of the case's filler in the file
    };
    std::vector<CrCase> cases;
    std::string bytes;
    for (std::size_t size = blockSize - 4; size <= 2 * blockSize + 4; ++size) {
        for (const int shift : kShifts) {
            const std::string body(size, 'x');
            cases.push_back({size, shift, static_cast<long>(bytes.size())});
            bytes += Filler(blockSize, shift) + body + "\r\n" + body + "\rx\n";
        }
    }
    WriteBytes("lines.txt", bytes);
    for (const bool crLfEnds : {false, true}) {
        const Reader reader = Open("lines.txt", blockSize, crLfEnds ? kCrLfLineEnds : kLfLineEnds);
        ASSERT_TRUE(reader);
        for (const CrCase& c : cases) {
            const std::string where =
                std::to_string(c.size) + " bytes, shift " + std::to_string(c.shift);
            // Each case starts a line, as a file does.
            ASSERT_TRUE(RestartLineReaderAt(*reader, c.offset)) << where;
            const std::string filler = Filler(blockSize, c.shift);
            if (!filler.empty()) {
                ASSERT_EQ(ReadWholeLine(*reader), filler.substr(0, filler.size() - 1)) << where;
            }
            const std::string body(c.size, 'x');
            EXPECT_EQ(ReadPieces(*reader, 0).line, crLfEnds ? body : body + "\r") << where;
            EXPECT_EQ(ReadPieces(*reader, 0).line, body + "\rx") << where;
        }
    }
}

// Starting over inside a file reads from there as from a file of its own:
// line numbers, the end state and the search's line starts begin afresh.
TEST_F(LineReaderTest, RestartReadsFromTheOffsetAsAFileOfItsOwn) {
    WriteBytes("lines.txt", "first\nxx[BEGIN] a\nb\n");
    const Reader reader = Open("lines.txt", kMinLineBlockSize);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadWholeLine(*reader), "first");
    EXPECT_EQ(ReadWholeLine(*reader), "xx[BEGIN] a");
    EXPECT_EQ(ReadWholeLine(*reader), "b");
    EXPECT_EQ(ReadWholeLine(*reader), "");
    EXPECT_TRUE(LineReaderAtEnd(*reader));
    // From inside the second line, its rest is a first line, and a start
    // text there starts a line.
    ASSERT_TRUE(RestartLineReaderAt(*reader, 8));
    EXPECT_FALSE(LineReaderAtEnd(*reader));
    EXPECT_EQ(LineNumber(*reader), 0);
    const std::string_view starts[] = {"[BEGIN]"};
    ReadThrough(*reader, LineSearch{"", starts, {}});
    EXPECT_TRUE(AtStartLine(*reader));
    EXPECT_EQ(ReadWholeLine(*reader), "[BEGIN] a");
    EXPECT_EQ(LineNumber(*reader), 1);
    EXPECT_EQ(ReadWholeLine(*reader), "b");
    EXPECT_EQ(LineNumber(*reader), 2);
    // No byte before the first: the reader fails as after a read error.
    EXPECT_FALSE(RestartLineReaderAt(*reader, -1));
    EXPECT_TRUE(LineReaderFailed(*reader));
    EXPECT_NE(LineReaderError(*reader), "");
    EXPECT_EQ(ReadWholeLine(*reader), "");
    EXPECT_TRUE(LineReaderAtEnd(*reader));
}

TEST_F(LineReaderTest, SkipLineReadsThroughTheRestOfALongLine) {
    const std::string longLine(4 * kMinLineBlockSize, 'y');
    WriteBytes("lines.txt", "a" + longLine + "\nnext\n");
    const Reader reader = Open("lines.txt", kMinLineBlockSize);
    ASSERT_TRUE(reader);
    ReadLinePiece(*reader);
    EXPECT_FALSE(LinePieceEnded(*reader));
    SkipLine(*reader);
    EXPECT_TRUE(LinePieceEnded(*reader));
    EXPECT_EQ(LineNumber(*reader), 1);
    EXPECT_EQ(ReadWholeLine(*reader), "next");
    // After a whole line, SkipLine skips the next one.
    SkipLine(*reader);
    EXPECT_TRUE(LineReaderAtEnd(*reader));
}

TEST_F(LineReaderTest, MissingFileDoesNotOpen) {
    std::string reason;
    EXPECT_EQ(OpenLineReader("absent.txt", reason), nullptr);
    EXPECT_NE(reason, "");
    EXPECT_FALSE(FileExists("absent.txt"));
}

// No memory for the reader's record (the first allocation) or for its block
// (the second): no reader, and the reason says so.
TEST_F(LineReaderTest, NoMemoryForTheReaderDoesNotOpen) {
    WriteBytes("lines.txt", "one\n");
    for (const long failAt : {1, 2}) {
        ArmMemoryFault(0, failAt);
        std::string reason;
        LineReader* const reader = OpenLineReader("lines.txt", reason);
        EXPECT_TRUE(MemoryFaultFired()) << "allocation " << failAt;
        ArmMemoryFault(0, 0);
        EXPECT_EQ(reader, nullptr) << "allocation " << failAt;
        EXPECT_EQ(reason, std::strerror(ENOMEM)) << "allocation " << failAt;
        CloseLineReader(reader);
    }
    // The file was left closed: it opens and reads as before.
    EXPECT_EQ(ReadAll("lines.txt", kLineBlockSize),
              (std::vector<Read>{{"one", false}, {"", true}, {"", true}}));
}

TEST_F(LineReaderTest, ReadErrorEndsTheFileAndStaysFailed) {
    WriteBytes("lines.txt", "one\ntwo\nthree\n");
    ArmFileFault(2, false);  // the open, then the first block read fails
    const Reader reader = Open("lines.txt", 4);
    ASSERT_TRUE(reader);
    ReadWholeLine(*reader);
    EXPECT_TRUE(LineReaderAtEnd(*reader));
    EXPECT_TRUE(LineReaderFailed(*reader));
    EXPECT_NE(LineReaderError(*reader), "");
    ArmFileFault(0, false);
    ReadWholeLine(*reader);
    EXPECT_TRUE(LineReaderAtEnd(*reader));
    EXPECT_TRUE(LineReaderFailed(*reader));
}

TEST_F(LineReaderTest, ReadErrorAfterSomeLinesKeepsThoseLines) {
    // The second line goes on past the first block.
    WriteBytes("lines.txt", "one\n" + std::string(kMinLineBlockSize, 't') + "\nthree\n");
    ArmFileFault(3, false);  // the open, one good block, then a failing read
    const Reader reader = Open("lines.txt", kMinLineBlockSize);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadWholeLine(*reader), "one");
    EXPECT_FALSE(LineReaderAtEnd(*reader));
    EXPECT_FALSE(LineReaderFailed(*reader));
    ReadWholeLine(*reader);
    EXPECT_TRUE(LineReaderAtEnd(*reader));
    EXPECT_TRUE(LineReaderFailed(*reader));
}

// ReadLinesThrough must end where the same lines read one by one would end
// and see the watched texts those lines hold, wherever the blocks are cut.
struct ThroughCase {
    const char* name;
    std::string bytes;
    std::string after;  // the line read next
    bool seen;
    bool atEnd;
    bool atStartLine = false;
};

// Runs `search` over each case, from files cut at every shift, and compares
// what it tells and what is read after it.
void ExpectThrough(const std::vector<ThroughCase>& cases, const LineSearch& search) {
    for (const ThroughCase& c : cases) {
        for (const std::size_t blockSize : kBlockSizes) {
            for (const int shift : kShifts) {
                const std::string where = std::string(c.name) + ", block size " +
                                          std::to_string(blockSize) + ", shift " +
                                          std::to_string(shift);
                const Reader reader = OpenShifted(c.bytes, blockSize, shift);
                ASSERT_TRUE(reader) << where;
                const bool seen = ReadThrough(*reader, search);
                const bool atEnd = LineReaderAtEnd(*reader);
                const bool atStartLine = AtStartLine(*reader);
                const std::string after(ReadWholeLine(*reader));
                EXPECT_EQ(seen, c.seen) << where;
                EXPECT_EQ(atEnd, c.atEnd) << where;
                EXPECT_EQ(atStartLine, c.atStartLine) << where;
                EXPECT_EQ(after, c.after) << where;
            }
        }
    }
}

TEST_F(LineReaderTest, ReadLinesThroughStopsAfterTheLineHoldingTheStopText) {
    const std::vector<ThroughCase> cases = {
        {"stop on a later line", "a\nb STOP b\nnext\n", "next", false, false},
        {"stop on the first line", "STOP\nnext\n", "next", false, false},
        {"watched before the stop", "x WATCH x\nSTOP\nnext\n", "next", true, false},
        {"watched on the stop line itself", "a\nWATCH STOP\nnext\n", "next", true, false},
        {"watched after the stop on its line", "a\nSTOP WATCH\nnext\n", "next", true, false},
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
    ExpectThrough(cases, LineSearch{"STOP", {}, watched});
}

// A stop line that ends right after its stop text has nothing more to look
// at unless a watched text can stand in the stop text itself.
TEST_F(LineReaderTest, ReadLinesThroughLooksAtTheStopTextItselfForWatchedTexts) {
    const std::vector<ThroughCase> outside = {
        {"stop line ends with the stop", "a\n[END]\nERR\n", "ERR", false, false},
        {"watched right after the stop", "a\n[END]ERR\nnext\n", "next", true, false},
        {"watched right before the stop", "a\nERR[END]\nnext\n", "next", true, false},
        {"stop at the end of the file", "a\n[END]", "", false, true},
    };
    const std::string_view error[] = {"ERR"};
    ExpectThrough(outside, LineSearch{"[END]", {}, error});
    const std::vector<ThroughCase> inside = {
        {"watched inside the stop text", "a\n[END]\nnext\n", "next", true, false},
        {"watched inside the stop, at the end of the file", "a\n[END]", "", true, true},
    };
    const std::string_view tail[] = {"ND]"};
    ExpectThrough(inside, LineSearch{"[END]", {}, tail});
}

// A line that starts with a start text ends the search before it; the same
// text elsewhere in a line is nothing.
TEST_F(LineReaderTest, ReadLinesThroughStopsBeforeALineStartingWithAStartText) {
    const std::vector<ThroughCase> cases = {
        {"start line first", "a\n[BEGIN] x\nSTOP\n", "[BEGIN] x", false, false, true},
        {"start line at the very start", "[BEGIN]\nSTOP\n", "[BEGIN]", false, false, true},
        {"the second start text", "a\nglued[BEGIN]\n", "glued[BEGIN]", false, false, true},
        {"not at the line start", "a [BEGIN]\nSTOP\nnext\n", "next", false, false},
        {"a start line after the stop", "STOP\n[BEGIN]\n", "[BEGIN]", false, false},
        {"stop text on a start line", "a\n[BEGIN] STOP\nn\n", "[BEGIN] STOP", false, false, true},
        {"watched before the start line", "WATCH\n[BEGIN]\n", "[BEGIN]", true, false, true},
        {"watched on the start line is not read", "a\n[BEGIN] WATCH\n", "[BEGIN] WATCH", false,
         false, true},
        {"watched after the start line", "a\n[BEGIN]\nWATCH\n", "[BEGIN]", false, false, true},
        {"a start line the file ends in", "a\n[BEGIN]", "[BEGIN]", false, false, true},
        {"a start text cut short at the end", "a\n[BEGI", "", false, true},
        {"no start line, no stop", "a\nb\n", "", false, true},
    };
    const std::string_view starts[] = {"[BEGIN]", "glued[BEGIN]"};
    const std::string_view watched[] = {"WATCH"};
    ExpectThrough(cases, LineSearch{"STOP", starts, watched});
}

// What ReadLinesThrough does, done one plain line at a time.
struct PlainThrough {
    bool seen = false;
    bool atEnd = false;
    bool atStartLine = false;
    bool operator==(const PlainThrough&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PlainThrough& through) {
    return out << (through.seen ? "seen" : "not seen") << (through.atEnd ? ", at end" : "")
               << (through.atStartLine ? ", at a start line" : "");
}

// Reads the lines of `text` from `next` on as ReadLinesThrough defines it.
PlainThrough ReadPlainlyThrough(std::string_view text, std::size_t& next,
                                const LineSearch& search) {
    PlainThrough through;
    for (;;) {
        const std::size_t lineEnd = text.find('\n', next);
        const std::string_view line =
            text.substr(next, lineEnd == std::string_view::npos ? text.npos : lineEnd - next);
        for (const std::string_view start : search.startTexts) {
            if (next < text.size() && line.starts_with(start)) {
                through.atStartLine = true;
                return through;
            }
        }
        for (const std::string_view watched : search.watched) {
            through.seen = through.seen || line.find(watched) != std::string_view::npos;
        }
        if (lineEnd == std::string_view::npos) {
            next = text.size();
            through.atEnd = true;
            return through;
        }
        next = lineEnd + 1;
        if (!search.stopText.empty() && line.find(search.stopText) != std::string_view::npos) {
            return through;
        }
    }
}

// Many searches in a row over one block must agree with plain line reads:
// what each search finds in the block is kept for the next, and must never
// answer for bytes already read.
TEST_F(LineReaderTest, SearchesInARowAgreeWithPlainLineReads) {
    std::string text;
    const char* kinds[] = {"body",
                           "WATCH in body",
                           "[BEGIN] start",
                           "the STOP line",
                           "x [BEGIN] not a start",
                           "STOP WATCH",
                           "",
                           "[BEGIN] STOP WATCH"};
    for (unsigned i = 0, mix = 7; i < 3000; ++i) {
        mix = mix * 1103515245u + 12345u;
        text += std::string(kinds[(mix >> 16) % 8]) + " " + std::to_string(i) + "\n";
    }
    const std::string_view starts[] = {"[BEGIN]"};
    const std::string_view watched[] = {"WATCH", "the"};
    const LineSearch searches[] = {
        {"", starts, {}}, {"STOP", starts, watched}, {"STOP", {}, watched}};
    WriteBytes("lines.txt", text);
    for (const std::size_t blockSize : {kMinLineBlockSize, std::size_t{4096}, kLineBlockSize}) {
        const Reader opened = Open("lines.txt", blockSize);
        ASSERT_TRUE(opened);
        LineReader& reader = *opened;
        // Made ready once for the reader, as a scan of a whole file uses them.
        PreparedSearch prepared[] = {PrepareSearch(searches[0]), PrepareSearch(searches[1]),
                                     PrepareSearch(searches[2])};
        std::size_t next = 0;
        for (int call = 0; !LineReaderAtEnd(reader); ++call) {
            const LineSearch& search = searches[call % 3];
            PlainThrough done;
            done.seen = ReadLinesThrough(reader, prepared[call % 3]);
            done.atEnd = LineReaderAtEnd(reader);
            done.atStartLine = AtStartLine(reader);
            ASSERT_EQ(done, ReadPlainlyThrough(text, next, search))
                << "call " << call << ", block size " << blockSize;
            if (AtStartLine(reader)) {
                // The start line is left for the next read.
                SkipLine(reader);
                next = text.find('\n', next) + 1;
            }
        }
    }
}

TEST_F(LineReaderTest, ReadLinesThroughWithNothingWatchedSeesNothing) {
    WriteBytes("lines.txt", "WATCH\nSTOP\n");
    const Reader reader = Open("lines.txt");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(ReadThrough(*reader, "STOP", {}));
    EXPECT_FALSE(LineReaderAtEnd(*reader));
}

TEST_F(LineReaderTest, ReadLinesThroughKeepsMemoryToTheLongestLine) {
    // A body far longer than a block, with no stop text: the reader must get
    // through it without holding it all.
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
        bytes += "body line " + std::to_string(i) + "\n";
    }
    WriteBytes("lines.txt", bytes + "last WATCH\n");
    const Reader reader = Open("lines.txt", 64);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(ReadThrough(*reader, "STOP", std::vector<std::string_view>{"WATCH"}));
    EXPECT_TRUE(LineReaderAtEnd(*reader));
    EXPECT_EQ(LineReaderMemory(*reader), kMinLineBlockSize) << "the smallest block alone";
}

// Lines far longer than the block are looked through in the block: the stop
// text and the watched texts are found wherever the blocks cut them, and
// nothing but the block is held.
TEST_F(LineReaderTest, ReadLinesThroughLooksThroughLinesLongerThanTheBlock) {
    const std::size_t blockSize = kMinLineBlockSize;
    const std::string filler(10 * blockSize + 5, '.');
    const std::string_view starts[] = {"[BEGIN]"};
    const std::string_view watched[] = {"WATCH"};
    const LineSearch search{"STOP", starts, watched};
    struct Case {
        const char* name;
        std::string bytes;
        bool seen;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"watched deep in a long line", filler + "WATCH" + filler + "\nSTOP\nnext\n", true, "next"},
        {"stop deep in a long line", filler + "STOP" + filler + "\nnext\n", false, "next"},
        {"watched on the long stop line after the stop",
         filler + "STOP" + filler + "WATCH" + filler + "\nnext\n", true, "next"},
        {"a start text deep in a line is nothing", filler + "[BEGIN]\nSTOP\nnext\n", false, "next"},
        {"a start line after a long line", filler + "\n[BEGIN]\n", false, "[BEGIN]"},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut < 9; ++cut) {
            WriteBytes("lines.txt", std::string(cut, '-') + c.bytes);
            const Reader reader = Open("lines.txt", blockSize);
            ASSERT_TRUE(reader);
            EXPECT_EQ(ReadThrough(*reader, search), c.seen) << c.name << ", cut " << cut;
            EXPECT_EQ(ReadWholeLine(*reader), c.after) << c.name << ", cut " << cut;
            EXPECT_EQ(LineReaderMemory(*reader), blockSize) << "a line was kept";
        }
    }
}

}  // namespace

// LookThroughLine tells of a whole line what ReadLinesThrough finds in it:
// whether it starts with a start text (the search stops before it), holds
// the stop text (the search ends after it) and holds a watched text.
TEST_F(LineReaderTest, LookThroughLineAgreesWithReadLinesThrough) {
    const std::string lines[] = {
        "",          "plain",        "STOP",         "a STOP b",
        "STO P",     "WATCH",        "x WATCH STOP", "STOP WATCH",
        "WATCHSTOP", "WATC",         "[BEGIN]",      "[BEGIN] STOP WATCH",
        " [BEGIN]",  "glued[BEGIN]", "[BEGI",        "STOP\r",
        "WATCH\r",   "OTHEROTHER",
    };
    const std::string_view starts[] = {"[BEGIN]", "glued[BEGIN]"};
    const std::string_view watched[] = {"WATCH", "OTHER"};
    // And a stop text that holds a watched text itself.
    const std::string_view inStop[] = {"OP"};
    for (const LineSearch& search :
         {LineSearch{"STOP", starts, watched}, LineSearch{"STOP", starts, inStop}}) {
        for (const std::string& line : lines) {
            WriteBytes("lines.txt", line + "\nnext\n");
            const Reader reader = Open("lines.txt", kLineBlockSize, kLfLineEnds);
            ASSERT_TRUE(reader);
            const std::string_view text = PeekLineBytes(*reader);
            const std::string_view peeked[1] = {text.substr(0, text.find('\n'))};
            ASSERT_EQ(peeked[0], line);
            PreparedSearch prepared = PrepareSearch(search);
            const LineHolds holds = LookThroughLine(*reader, prepared, peeked[0]);
            const bool seen = ReadLinesThrough(*reader, prepared);
            const bool startText = (holds & kHoldsStartText) != 0;
            EXPECT_EQ(startText, AtStartLine(*reader)) << line;
            if (!startText) {
                EXPECT_EQ((holds & kHoldsWatched) != 0, seen) << line;
                EXPECT_EQ((holds & kHoldsStopText) != 0,
                          LineNumber(*reader) == 1 && !LineReaderAtEnd(*reader))
                    << line;
            }
        }
    }
}

// A byte-order mark at the start of the file is passed over once, before the
// first read; the lines are then those of the file without it.
TEST_F(LineReaderTest, AByteOrderMarkAtTheStartIsPassedOverOnce) {
    const std::string mark = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::string bytes;
        bool skipped;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"a mark and lines", mark + "a\nb", true, {{"a", false}, {"b", true}, {"", true}}},
        {"a mark alone", mark, true, {{"", true}, {"", true}}},
        {"two marks: the second is text",
         mark + mark + "a\n",
         true,
         {{mark + "a", false}, {"", true}, {"", true}}},
        {"a mark cut short",
         mark.substr(0, 2) + "\n",
         false,
         {{mark.substr(0, 2), false}, {"", true}, {"", true}}},
        {"no mark", "a\n", false, {{"a", false}, {"", true}, {"", true}}},
        {"an empty file", "", false, {{"", true}, {"", true}}},
    };
    for (const Case& c : cases) {
        for (const std::size_t blockSize : {kMinLineBlockSize, kLineBlockSize}) {
            WriteBytes("lines.txt", c.bytes);
            Reader reader = Open("lines.txt", blockSize);
            ASSERT_TRUE(reader) << c.name;
            EXPECT_EQ(SkipByteOrderMark(*reader), c.skipped) << c.name;
            EXPECT_EQ(ReadAllFrom(std::move(reader)), c.reads) << c.name;
        }
    }
    // After the first read, a mark at the start is part of the first line.
    WriteBytes("lines.txt", mark + "a\n");
    const Reader reader = Open("lines.txt");
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadWholeLine(*reader), mark + "a");
    EXPECT_FALSE(SkipByteOrderMark(*reader));
}

// A walk of the lines PeekLineBytes gives marks a line by any byte looked
// for anywhere in it, however long the line and wherever its bytes fall
// against the words and windows it is marked in; a line start byte marks
// nothing. TakeLineBytes then reads them as a read line by line would.
TEST_F(LineReaderTest, WalkedLinesAreMarkedByTheirBytes) {
    SearchBytes bytes;
    AddSearchByte(bytes, 'Q', false);
    AddSearchByte(bytes, '[', true);
    std::vector<std::string> lines;
    constexpr std::size_t kLengths[] = {0, 1, 5, 63, 64, 65, 200, 511, 512, 513, 1023, 1024, 1100};
    for (const std::size_t length : kLengths) {
        for (const std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            std::string line(length, 'a');
            lines.push_back(line);  // unmarked
            if (length > 0) {
                line[at] = 'Q';
                lines.push_back(line);
                line[at] = '[';
                lines.push_back(line);
            }
        }
    }
    std::string file;
    for (const std::string& line : lines) {
        file += line + "\n";
    }
    for (const std::size_t blockSize : {std::size_t{4096}, kLineBlockSize}) {
        WriteBytes("lines.txt", file + "last");
        const Reader reader = Open("lines.txt", blockSize, kLfLineEnds);
        ASSERT_TRUE(reader);
        std::size_t next = 0;
        while (next < lines.size()) {
            const std::string_view text = PeekLineBytes(*reader);
            ASSERT_FALSE(text.empty()) << next;
            LineMarks marks;
            LineWalk walk = StartLineWalk(bytes, text, marks);
            std::string_view line;
            bool marked = false;
            long long walked = 0;
            while (NextWalkedLine(walk, line, marked)) {
                ASSERT_LT(next, lines.size());
                ASSERT_EQ(line, lines[next]) << next;
                EXPECT_EQ(marked, lines[next].find('Q') != std::string::npos) << next;
                ++next;
                ++walked;
            }
            EXPECT_EQ(WalkedBytes(walk), text.size());
            TakeLineBytes(*reader, text.size(), walked);
            EXPECT_EQ(LineNumber(*reader), static_cast<long long>(next));
        }
        // The last line has no LF: it is no whole line, and a read reads it.
        EXPECT_TRUE(PeekLineBytes(*reader).empty());
        EXPECT_EQ(ReadWholeLine(*reader), "last");
        EXPECT_TRUE(LineReaderAtEnd(*reader));
        EXPECT_EQ(LineNumber(*reader), static_cast<long long>(lines.size()) + 1);
    }
}

// PeekLineBytes gives whole lines only, and none while a line is read in
// pieces or after the end; the block is refilled when less than half of it
// is unread, and the lines taken are read as SkipLine would read them.
TEST_F(LineReaderTest, PeekLineBytesGivesTheWholeLinesAhead) {
    std::string file;
    for (int i = 0; i < 200; ++i) {
        file += "line " + std::to_string(i) + "\n";
    }
    WriteBytes("lines.txt", file + std::string(3000, 'x') + "\nend");
    const Reader reader = Open("lines.txt", kMinLineBlockSize, kLfLineEnds);
    ASSERT_TRUE(reader);
    std::size_t consumed = 0;
    long long lines = 0;
    while (lines < 200) {
        const std::string_view text = PeekLineBytes(*reader);
        ASSERT_FALSE(text.empty()) << lines;
        ASSERT_EQ(text.back(), '\n');
        // Refilled: more than half the block is there to look at, less the
        // line it ends in.
        if (file.size() - consumed > kMinLineBlockSize) {
            EXPECT_GT(text.size(), kMinLineBlockSize / 2 - 10) << lines;
        }
        ASSERT_EQ(file.substr(consumed, text.size()), text);
        // One line taken at a time.
        const std::size_t first = text.find('\n') + 1;
        TakeLineBytes(*reader, first, 1);
        consumed += first;
        ++lines;
        EXPECT_EQ(LineNumber(*reader), lines);
        EXPECT_TRUE(LinePieceEnded(*reader));
    }
    // The long line is not in the block whole: no whole line is ahead, and
    // while it is read in pieces none is given either.
    EXPECT_TRUE(PeekLineBytes(*reader).empty());
    ReadLinePiece(*reader);
    EXPECT_FALSE(LinePieceEnded(*reader));
    EXPECT_TRUE(PeekLineBytes(*reader).empty());
    SkipLine(*reader);
    EXPECT_EQ(LineNumber(*reader), 201);
    EXPECT_EQ(ReadWholeLine(*reader), "end");
    EXPECT_TRUE(PeekLineBytes(*reader).empty());
}
