// Looking through a block of text for a few bytes at once, counting its line
// ends on the way, with vector instructions where the processor has them:
// 32-byte AVX2 chunks where a check at run time finds them, else 16-byte
// SSE2 chunks (every x86-64 has those), and a plain loop elsewhere. The line
// reader's searches are built on this one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::size_t kMaxSearchBytes = 8;

// The bytes a search stops at: "anywhere" bytes wherever they stand, and
// "line start" bytes only right after a LF.
struct SearchBytes {
    unsigned char anywhere[kMaxSearchBytes] = {};
    std::size_t anywhereCount = 0;
    unsigned char atLineStart[kMaxSearchBytes] = {};
    std::size_t atLineStartCount = 0;
    // For each byte value: 1 when it is an anywhere byte, 2 when it is a line
    // start byte (or both).
    std::uint8_t kinds[256] = {};
    // Each byte in 16 lanes, for the vector pass; lists padded with their
    // first byte to a count of 2, 4 or 8, which costs a compare and saves a
    // loop.
    alignas(16) unsigned char anywhereLanes[kMaxSearchBytes][16] = {};
    alignas(16) unsigned char atLineStartLanes[kMaxSearchBytes][16] = {};
};

inline constexpr std::uint8_t kAnywhereByte = 1;
inline constexpr std::uint8_t kLineStartByte = 2;

// Adds `byte` to `bytes` as an anywhere byte or a line start byte. A byte
// already there is not added twice. Returns false, changing nothing, when
// that kind holds kMaxSearchBytes bytes already.
bool AddSearchByte(SearchBytes& bytes, unsigned char byte, bool atLineStart);

// The offset of the first byte of `text` in [from, to) that is an anywhere
// byte of `bytes`, or a line start byte right after a LF (at offset 0: when
// `startsLine` says the text starts a line), or `to` when there is none.
// Adds the LFs before that offset (from `from` on) to `lineEnds`. When
// from > 0 the byte text[from - 1] is read, to tell a line start. No byte of
// `bytes` may be a LF.
std::size_t FindSearchByte(const SearchBytes& bytes, const char* text, std::size_t from,
                           std::size_t to, bool startsLine, long long& lineEnds);

// The ways FindSearchByte can look, from the slowest to the fastest.
enum ByteSearchPass : unsigned char { kPlainPass, kSse2Pass, kAvx2Pass };

// Whether this build and this processor can look by `pass`.
bool ByteSearchPassAvailable(ByteSearchPass pass);

// FindSearchByte by `pass`, which must be available: for tests, which hold
// every pass to the plain loop's answers.
std::size_t FindSearchByteBy(ByteSearchPass pass, const SearchBytes& bytes, const char* text,
                             std::size_t from, std::size_t to, bool startsLine,
                             long long& lineEnds);

// The offset of the first LF in [from, to) of `text`, or `to` when there is
// none. Looks at the first bytes in line, since the lines looked through are
// mostly short, and calls the library for the rest.
std::size_t FindLineEnd(const char* text, std::size_t from, std::size_t to);

// The most bytes MarkLineBytes marks in one call: 64 in each of its words.
inline constexpr std::size_t kMaxMarkWords = 16;
inline constexpr std::size_t kMaxMarkedBytes = 64 * kMaxMarkWords;

// Marks the bytes of text[from, to) (at most kMaxMarkedBytes of them) in one
// pass: bit i % 64 of lineEnds[i / 64] is set when text[from + i] is a LF,
// and of candidates[i / 64] when it is an anywhere byte of `bytes`, the
// bytes a stop or watched text is looked for by. Bits past `to` are clear;
// (to - from + 63) / 64 words of each are written. A line whose bytes hold
// no candidate holds none of the texts looked for anywhere.
void MarkLineBytes(const SearchBytes& bytes, const char* text, std::size_t from, std::size_t to,
                   std::uint64_t* lineEnds, std::uint64_t* candidates);

// MarkLineBytes by `pass`, which must be available: for tests, which hold
// every pass to the plain loop's marks.
void MarkLineBytesBy(ByteSearchPass pass, const SearchBytes& bytes, const char* text,
                     std::size_t from, std::size_t to, std::uint64_t* lineEnds,
                     std::uint64_t* candidates);

// The offset of the first `text` (of 2 to kMaxLineText bytes) in `line`, or
// npos. `line` must be followed in memory by kLineSlack bytes that may be
// read, as every line and piece of a line in a reader's block is: the vector
// pass looks 32 places at a time for the text's first two bytes, reading
// past the line's end, and checks each place found. For the short lines of a
// log, where a library search costs more than the bytes in front of the text.
std::size_t FindInSlackedLine(std::string_view line, std::string_view text);

// FindInSlackedLine by `pass` (the SSE2 pass serves for the AVX2 one too),
// which must be available: for tests, which hold it to the plain search.
std::size_t FindInSlackedLineBy(ByteSearchPass pass, std::string_view line, std::string_view text);
