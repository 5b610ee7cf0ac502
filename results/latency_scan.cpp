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

namespace {

constexpr std::string_view kBeginMarker = "[PCI Latency Begin]";
constexpr std::string_view kNameMarker = " PCI Latency log:";
constexpr std::string_view kEndMarker = "[PCI Latency End]";
constexpr std::string_view kErrorMarkers[] = {
    "ERROR",
    "Unable to find Quorvel Card",
    "Quorvel Card Initialization Failed",
};

// The offset of the first " PCI Latency log:" in `line`, or npos. The marker
// is looked for by its text after the leading space, whose first letter a
// name holds far less often than a space, and then checked for the space.
std::size_t FindNameMarker(std::string_view line) {
    constexpr std::string_view kAfterSpace = kNameMarker.substr(1);
    static_assert(kNameMarker.front() == ' ', "the marker starts with its space");
    std::size_t from = 1;
    for (;;) {
        const std::size_t found = line.find(kAfterSpace, from);
        if (found == std::string_view::npos || line[found - 1] == ' ') {
            return found == std::string_view::npos ? found : found - 1;
        }
        from = found + 1;
    }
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

// A block read from whole lines: the line after it, the listed test its
// name line names (or -1), and whether it reports an error.
struct WholeBlock {
    std::size_t end = 0;
    int listed = -1;
    bool failed = false;
};

// The most body lines a block read from whole lines has: the blocks of a
// lab's short runs have one or two, and longer ones are searched faster by
// the line-by-line path, which passes over whole chunks of a line at once.
constexpr std::size_t kShortBodyLines = 6;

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
    // The lines the whole-block path peeks at, kept for the whole scan so
    // that a try does not clear them first (an array of empty views costs
    // as much as a short block).
    std::string_view peeked[kMaxPeekedLines];
    bool marked[kMaxPeekedLines];
    // Whether the last try read any block whole: the next one then peeks at
    // as many lines as the reader gives at once, and after a try that read
    // none at only kProbedLines, so that a log of long blocks pays little
    // for each try and a log of short ones little for the calls.
    bool lastTryRead = false;
};

// The lines a try peeks at after a try that read no block whole.
constexpr std::size_t kProbedLines = 64;
static_assert(kProbedLines <= kMaxPeekedLines, "a probe peeks at fewer lines");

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

// Reads the block whose begin line is lines[at] as the line-by-line path
// below does, from `lines` alone (marked as PeekMarkedLines marks them by
// the candidates of `searches`, made ready for the reader). Returns false when the lines end before
// the block does, the block is not short, or its name line holds no name
// marker: that block is then left to the line-by-line path, which reads on
// and says what is wrong.
bool ReadWholeBlock(const BlockSearches& searches, std::span<const std::string_view> lines,
                    const bool* marked, std::size_t at, WholeBlock& block) {
    if (at + 1 >= lines.size()) {
        return false;
    }
    const std::string_view nameLine = lines[at + 1];
    const std::size_t found = FindNameMarker(nameLine);
    if (found == std::string_view::npos) {
        return false;
    }
    // The name is whole here, so a name longer than every listed one is
    // simply not found.
    block.listed = FindTest(nameLine.substr(0, found));
    block.failed = false;
    const PreparedSearch& body = block.listed >= 0 ? searches.bodyOfListed : searches.bodyOfOther;
    const std::size_t last = std::min(lines.size(), at + 2 + kShortBodyLines);
    for (std::size_t i = at + 2; i < last; ++i) {
        const LineHolds holds = LookThroughReadyLine(body, lines[i], marked[i]);
        // A begin line ends the block before it, an end line with it.
        if ((holds & kHoldsStartText) != 0) {
            block.end = i;
            return true;
        }
        block.failed = block.failed || (holds & kHoldsWatched) != 0;
        if ((holds & kHoldsStopText) != 0) {
            block.end = i + 1;
            return true;
        }
    }
    return false;
}

// Counts the blocks that lie whole in the lines the reader's block holds,
// deciding about many short lines at once: the blocks of a lab's short runs
// are a few lines each, and reading them one by one costs more than the
// search of their bytes. Adds the blocks it counted to `readWhole`. Returns
// false when it counted none: the next block is then the line-by-line
// path's.
bool ScanWholeBlocks(LineReader& reader, BlockSearches& searches, long long& readWhole) {
    MakeSearchesReady(reader, searches);
    bool* const marked = searches.marked;
    const std::size_t asked = searches.lastTryRead ? kMaxPeekedLines : kProbedLines;
    const std::span<std::string_view> peeked(searches.peeked, asked);
    std::size_t count = 0;
    if (searches.marks) {
        count =
            PeekMarkedLines(reader, searches.candidates, peeked, std::span<bool>(marked, asked));
    } else {
        count = PeekWholeLines(reader, peeked);
        std::fill(marked, marked + count, true);
    }
    const std::span<const std::string_view> lines(searches.peeked, count);
    std::size_t taken = 0;
    WholeBlock block;
    while (taken < lines.size()) {
        if ((LookThroughReadyLine(searches.toBlock, lines[taken], marked[taken]) &
             kHoldsStartText) == 0) {
            ++taken;  // a line between blocks
            continue;
        }
        if (!ReadWholeBlock(searches, lines, marked, taken, block)) {
            break;
        }
        ++readWhole;
        if (block.listed >= 0) {
            CountTestRun(block.listed);
            if (block.failed) {
                CountFailedRun(block.listed);
            }
        }
        taken = block.end;
    }
    searches.lastTryRead = taken > 0;
    if (taken == 0) {
        return false;
    }
    TakePeekedLines(reader, lines, taken);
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
