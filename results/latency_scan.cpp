#include "results/latency_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "state/run_state.h"
#include "text/byte_search.h"
#include "text/line_reader.h"
#include "text/line_search.h"
#include "text/line_walk.h"

namespace {

constexpr std::string_view kBeginMarker = "[PCI Latency Begin]";
constexpr std::string_view kNameMarker = " PCI Latency log:";
constexpr std::string_view kEndMarker = "[PCI Latency End]";
constexpr std::string_view kErrorMarkers[] = {
    "ERROR",
    "Unable to find Quorvel Card",
    "Quorvel Card Initialization Failed",
};

// The offset of the first " PCI Latency log:" in `line`, a line or a piece
// of one in the reader's block, or npos.
std::size_t FindNameMarker(std::string_view line) {
    return FindInSlackedLine(line, kNameMarker);
}

// `text` directly followed by the begin marker, as a text of its own.
template <std::size_t N>
constexpr std::array<char, N - 1 + kBeginMarker.size()> GluedToBegin(const char (&text)[N]) {
    std::array<char, N - 1 + kBeginMarker.size()> glued{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        glued[i] = text[i];
    }
    for (std::size_t i = 0; i < kBeginMarker.size(); ++i) {
        glued[N - 1 + i] = kBeginMarker[i];
    }
    return glued;
}
constexpr auto kFailGlued = GluedToBegin(kFailText);
constexpr auto kPassGlued = GluedToBegin(kPassText);

// How a begin line starts: with the begin marker, or with a verdict text
// directly followed by it. The FAIL line is appended without a line end, so
// the block a test program appends next may start on that very line.
constexpr std::string_view kBeginLines[] = {
    kBeginMarker,
    std::string_view(kFailGlued.data(), kFailGlued.size()),
    std::string_view(kPassGlued.data(), kPassGlued.size()),
};
static_assert(kBeginLines[1].size() <= kMaxLineText, "the reader finds the glued begin");
static_assert(1 + std::size(kBeginLines) + std::size(kErrorMarkers) <= kMaxSearchTexts,
              "the reader looks for all the texts of a body at once");
// Where lines outside a block end: at a begin line.
constexpr LineSearch kToBlock{{}, kBeginLines, {}};

// Reads up to and including the next begin line. Returns false when the file
// ends first; a begin line that the file ends in has no block after it and is
// passed over as well.
bool SkipToBlock(LineReader& reader, PreparedSearch& toBlock) {
    ReadLinesThrough(reader, toBlock);
    if (!AtStartLine(reader)) {
        return false;
    }
    SkipLine(reader);
    return !LineReaderAtEnd(reader);
}

// Reads the name line, in pieces: lines are of any length and need not fit
// into memory. Returns false when it holds no name marker. Otherwise `listed`
// is the index of the listed test it names, or -1. A text before the
// marker longer than the longest listed name names no listed test, so no
// more of it than that is kept.
bool ReadNameLine(LineReader& reader, int& listed) {
    constexpr std::size_t kOverlap = kNameMarker.size() - 1;
    const std::size_t longest = LongestTestName();
    listed = -1;
    std::string head;  // the line before the last piece, while a name may lie in it
    for (;;) {
        const std::string_view piece = ReadLinePiece(reader, kOverlap);
        const std::size_t found = FindNameMarker(piece);
        if (found != std::string_view::npos) {
            if (LinePieceOffset(reader) + found <= longest) {
                // Most names lie in the first piece and need no copy.
                std::string_view name = piece.substr(0, found);
                if (!head.empty()) {
                    head.append(name);
                    name = head;
                }
                listed = FindTest(name);
            }
            if (!LinePieceEnded(reader)) {
                SkipLine(reader);
            }
            return true;
        }
        if (LinePieceEnded(reader)) {
            return false;
        }
        // The next piece repeats the overlap, in which the marker may start.
        if (LinePieceOffset(reader) <= longest) {
            head.append(piece.substr(0, piece.size() - kOverlap));
        }
    }
}

// The error markers a block's body is scanned for, and where it ends: at its
// end line; before a begin line, where a run that crashed before its end line
// left off and the next run starts; or at the end of the file.
constexpr LineSearch kBodyOfListed{kEndMarker, kBeginLines, kErrorMarkers};
constexpr LineSearch kBodyOfOther{kEndMarker, kBeginLines, {}};

// The searches of a scan, made ready for its reader: both paths look for
// the texts of a block through them.
struct BlockSearches {
    PreparedSearch toBlock = PrepareSearch(kToBlock);
    PreparedSearch bodyOfListed = PrepareSearch(kBodyOfListed);
    PreparedSearch bodyOfOther = PrepareSearch(kBodyOfOther);
    // The bytes all three look for texts by, anywhere in a line, once they
    // are ready for the reader; a line holding none of them holds no text
    // any of them looks for but a start text. `marks` false: they do not
    // all fit, and every line is looked through.
    SearchBytes candidates;
    bool marks = false;
    std::uint64_t candidatesFor = 0;  // the opening they were found for
    // The marks of the whole-block path's walk.
    LineMarks lineMarks;
};

// Makes the searches ready for `reader`, with their candidate bytes.
void MakeSearchesReady(const LineReader& reader, BlockSearches& searches) {
    MakeSearchReady(reader, searches.toBlock);
    MakeSearchReady(reader, searches.bodyOfListed);
    MakeSearchReady(reader, searches.bodyOfOther);
    if (searches.candidatesFor == searches.bodyOfListed.readyFor) {
        return;
    }
    searches.candidatesFor = searches.bodyOfListed.readyFor;
    searches.candidates = SearchBytes{};
    searches.marks = AddCandidateBytes(searches.toBlock, searches.candidates) &&
                     AddCandidateBytes(searches.bodyOfListed, searches.candidates) &&
                     AddCandidateBytes(searches.bodyOfOther, searches.candidates);
}

// Whether `line` starts with one of kBeginLines, the start texts of the
// searches: the whole-block path's form of their compare, in line and of
// constant texts, since it is asked of every line between blocks and in a
// body.
[[gnu::always_inline]] inline bool IsBeginLine(std::string_view line) {
    static_assert(kBeginLines[0] == kBeginMarker && kBeginMarker.front() == '[' &&
                      kBeginLines[1].size() > kBeginMarker.size() &&
                      kBeginLines[2].size() > kBeginMarker.size() &&
                      kBeginLines[1].front() == kBeginLines[2].front() &&
                      kBeginLines[1].front() != '[',
                  "the begin marker is the shortest begin line; the others share a first byte");
    // Most lines are shorter than a begin line, or start with another byte.
    if (line.size() < kBeginMarker.size()) {
        return false;
    }
    if (line[0] == '[') {
        return SameShortBytes(line.data(), kBeginMarker.data(), kBeginMarker.size());
    }
    if (line[0] != kBeginLines[1][0]) {
        return false;
    }
    for (const std::string_view glued : {kBeginLines[1], kBeginLines[2]}) {
        if (line.size() >= glued.size() &&
            SameShortBytes(line.data(), glued.data(), glued.size())) {
            return true;
        }
    }
    return false;
}

// What a body line holds of the texts of `body` (made ready), as
// LookThroughReadyLine tells, with the start texts and the most common end
// line (the end marker alone) compared in line: only a line that may hold
// another text (`marked`) is looked through byte by byte.
LineHolds BodyLineHolds(const PreparedSearch& body, std::string_view line, bool marked) {
    if (IsBeginLine(line)) {
        return kHoldsStartText;
    }
    if (!marked) {
        return 0;
    }
    if (line.size() == kEndMarker.size() &&
        SameShortBytes(line.data(), kEndMarker.data(), kEndMarker.size())) {
        return kHoldsStopText | (body.stopHoldsWatched ? kHoldsWatched : 0);
    }
    return LookThroughLineBytes(body, line);
}

// Counts a block read whole: one run of the listed test named `name` (none
// when no listed test is), and one failed run when `failed`. Always in line,
// as IsBeginLine is: the compiler left both as calls in the whole-block
// walk, one a block and one a line, and in line a dense scan takes about a
// tenth less user time (measured).
[[gnu::always_inline]] inline void CountWholeBlock(std::string_view name, bool failed,
                                                   long long& readWhole) {
    ++readWhole;
    // The name is whole here, so a name longer than every listed one is
    // simply not found.
    const int listed = FindTest(name);
    if (listed >= 0) {
        CountTestRun(listed);
        if (failed) {
            CountFailedRun(listed);
        }
    }
}

// Where the whole-block path stands among the lines it walks.
enum WalkPlace : unsigned char { kBetweenBlocks, kAtNameLine, kInBody };

// Counts the blocks that lie whole in the lines the reader's block holds,
// deciding about them as the line-by-line path below does, from one pass
// over their bytes that marks the line ends and the candidate bytes of
// `searches`: a body line without a candidate and without a start text's
// first byte costs a few instructions. Stops before a block that the lines
// end in, or whose name line holds no name marker: that block is left to
// the line-by-line path, which reads on and says what is wrong. Adds the
// blocks it counted to `readWhole`. Returns false when it read no line: the
// next block is then the line-by-line path's.
bool ScanWholeBlocks(LineReader& reader, BlockSearches& searches, long long& readWhole) {
    MakeSearchesReady(reader, searches);
    const std::string_view text = PeekLineBytes(reader);
    if (text.empty()) {
        return false;
    }
    LineWalk walk = StartLineWalk(searches.candidates, text, searches.lineMarks);
    const bool everyLineMarked = !searches.marks;
    // The lines read so far: all those before the block being read.
    std::size_t takenBytes = 0;
    long long takenLines = 0;
    long long lines = 0;
    WalkPlace place = kBetweenBlocks;
    // Every body is looked through for the error markers, and its name
    // looked up only when its block has ended: the end of a body does not
    // hang on the lookup (whose index the block's bytes push out of the
    // nearest cache), so that the processor makes both at once. Bodies of
    // tests not listed end where they end for the line-by-line path too,
    // whose search for them looks for the same end and start texts.
    const PreparedSearch& body = searches.bodyOfListed;
    std::string_view name;
    bool failed = false;
    std::string_view line;
    bool marked = false;
    while (NextWalkedLine(walk, line, marked)) {
        marked = marked || everyLineMarked;
        ++lines;
        if (place == kInBody) {
            const LineHolds holds = BodyLineHolds(body, line, marked);
            if ((holds & kHoldsStartText) == 0) {
                failed = failed || (holds & kHoldsWatched) != 0;
                if ((holds & kHoldsStopText) != 0) {
                    // An end line ends the block with it.
                    CountWholeBlock(name, failed, readWhole);
                    takenBytes = WalkedBytes(walk);
                    takenLines = lines;
                    place = kBetweenBlocks;
                }
                continue;
            }
            // A begin line ends the block before it and starts the next.
            CountWholeBlock(name, failed, readWhole);
            takenBytes = static_cast<std::size_t>(line.data() - text.data());
            takenLines = lines - 1;
            place = kAtNameLine;
            continue;
        }
        if (place == kAtNameLine) {
            const std::size_t found = FindNameMarker(line);
            if (found == std::string_view::npos) {
                break;
            }
            name = line.substr(0, found);
            failed = false;
            place = kInBody;
            continue;
        }
        if (IsBeginLine(line)) {
            place = kAtNameLine;
            continue;
        }
        takenBytes = WalkedBytes(walk);  // a line between blocks
        takenLines = lines;
    }
    if (takenLines == 0) {
        return false;
    }
    TakeLineBytes(reader, takenBytes, takenLines);
    return true;
}

// Reads one block line by line, from the lines before its begin line on.
// Returns false when the file ends before a block starts (`more` false) or
// when the begin line is not followed by a name line (`more` true), and then
// sets `blockLine` to the begin line's number.
bool ReadBlockByLines(LineReader& reader, BlockSearches& searches, long long& blockLine,
                      bool& more) {
    more = SkipToBlock(reader, searches.toBlock);
    if (!more) {
        return false;
    }
    blockLine = LineNumber(reader);
    int listed = -1;
    if (!ReadNameLine(reader, listed)) {
        return false;
    }
    if (listed >= 0) {
        CountTestRun(listed);
    }
    // A block adds at most one failed run.
    if (ReadLinesThrough(reader, listed >= 0 ? searches.bodyOfListed : searches.bodyOfOther) &&
        listed >= 0) {
        CountFailedRun(listed);
    }
    return true;
}

// Counts the blocks of an open log by the ways `paths`, adding those read
// whole to `readWhole`. Returns false when a begin line is not followed by
// a name line, and sets `blockLine` to the begin line's number; the counts
// made up to there stay.
bool ScanBlocks(LineReader& reader, ScanPaths paths, long long& blockLine, long long& readWhole) {
    BlockSearches searches;
    // Blocks the line-by-line path reads before the next try to read short
    // ones whole, after a try that read none: a log of long blocks costs
    // that try once in so many blocks.
    const int blocksBetweenTries = paths == kWholeBlocksWherePaying ? 64 : 1;
    int untilNextTry = paths == kLineByLine ? -1 : 0;
    for (;;) {
        if (untilNextTry == 0) {
            if (ScanWholeBlocks(reader, searches, readWhole)) {
                continue;
            }
            untilNextTry = blocksBetweenTries;
        }
        if (untilNextTry > 0) {
            --untilNextTry;
        }
        bool more = false;
        if (!ReadBlockByLines(reader, searches, blockLine, more)) {
            return !more;
        }
    }
}

}  // namespace

Status ScanLatencyLog(std::size_t blockSize, ScanPaths paths, long long* blocksReadWhole,
                      ScanCopy* copy) {
    std::string reason;
    LineReader* const reader = OpenLineReader(kLatencyLogName, reason, blockSize);
    if (reader == nullptr) {
        return {kStatusNotRun, std::string("cannot read ") + kLatencyLogName + ": " + reason};
    }
    if (copy != nullptr) {
        copy->identity = LineReaderFileIdentity(*reader);
        CopyReadBytesTo(*reader, *copy->place);
    }
    // A log saved by an editor as UTF-8 may start with a byte-order mark,
    // which would otherwise hide the begin line of its first block.
    SkipByteOrderMark(*reader);
    long long blockLine = 0;
    long long wholeBlocks = 0;
    const bool wellFormed = ScanBlocks(*reader, paths, blockLine, wholeBlocks);
    if (blocksReadWhole != nullptr) {
        *blocksReadWhole = wholeBlocks;
    }
    const bool readWhole = !LineReaderFailed(*reader);
    reason = LineReaderError(*reader);
    if (copy != nullptr) {
        copy->written = ReaderBytesCopied(*reader);
        copy->failed = ReaderCopyFailed(*reader) || !copy->identity.known;
    }
    CloseLineReader(reader);
    // Runs that could not be read are runs not seen: no verdict can be given
    // on them, just as on a log that cannot be opened.
    if (!readWhole) {
        return {kStatusNotRun, std::string("cannot read ") + kLatencyLogName + ": " + reason};
    }
    if (!wellFormed) {
        return {kStatusRefused, "the log block at line " + std::to_string(blockLine) + " of " +
                                    kLatencyLogName + " has no name line"};
    }
    return OkStatus();
}
