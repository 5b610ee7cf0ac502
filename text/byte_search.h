// Looking through a block of text for a few bytes at once, counting its line
// ends on the way, with vector instructions where the processor has them:
// 32-byte AVX2 chunks where a check at run time finds them, else 16-byte
// SSE2 chunks (every x86-64 has those), and a plain loop elsewhere. The line
// reader's searches are built on this one pass.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LATCHECK_SLACKED_SSE2 1
#endif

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

// Whether the `size` bytes at `a` and at `b` are the same: eight at a time,
// in line, for the short texts a search looks for, where a library call
// costs more than the compare.
inline bool SameShortBytes(const char* a, const char* b, std::size_t size) {
    for (; size >= 8; size -= 8, a += 8, b += 8) {
        std::uint64_t wordA = 0;
        std::uint64_t wordB = 0;
        std::memcpy(&wordA, a, 8);
        std::memcpy(&wordB, b, 8);
        if (wordA != wordB) {
            return false;
        }
    }
    for (; size > 0; --size, ++a, ++b) {
        if (*a != *b) {
            return false;
        }
    }
    return true;
}

// FindInSlackedLine's passes, in line: a scan of short lines looks for the
// name marker in every name line, where a call, and the setting up of the
// texts' bytes that the compiler can make once in the caller, cost as much
// as the search.
namespace slacked_search {

// Whether `text` stands at `at` of `line`, wholly within it.
inline bool TextStandsAt(std::string_view line, std::string_view text, std::size_t at) {
    return at + text.size() <= line.size() &&
           SameShortBytes(line.data() + at, text.data(), text.size());
}

#ifdef LATCHECK_SLACKED_SSE2

// The places in the 16 bytes at `at` where `first` is followed by `second`.
inline unsigned PairsIn16(const char* at, __m128i first, __m128i second) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(after, second))));
}

// Whether the 16 bytes at `a` and at `b` are the same.
inline bool SameChunk(const char* a, const char* b) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
}

// Whether the `size` bytes at `a` and at `b` are the same, for 16 to 32
// bytes: their first and last 16, overlapping, compared in two chunks.
inline bool SameBytesByChunks(const char* a, const char* b, std::size_t size) {
    return SameChunk(a, b) && SameChunk(a + size - 16, b + size - 16);
}

inline std::size_t FindByVectors(std::string_view line, std::string_view text) {
    const bool byChunks = text.size() >= 16 && text.size() <= 32;
    const __m128i first = _mm_set1_epi8(text[0]);
    const __m128i second = _mm_set1_epi8(text[1]);
    // Each step reads 33 bytes from `at`, where the text still fits in the
    // line: at most 31 past its end.
    for (std::size_t at = 0; at + text.size() <= line.size(); at += 32) {
        std::uint32_t pairs = PairsIn16(line.data() + at, first, second) |
                              (PairsIn16(line.data() + at + 16, first, second) << 16);
        for (; pairs != 0; pairs &= pairs - 1) {
            const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(pairs));
            if (place + text.size() > line.size()) {
                return std::string_view::npos;
            }
            const char* const at = line.data() + place;
            if (byChunks ? SameBytesByChunks(at, text.data(), text.size())
                         : SameShortBytes(at, text.data(), text.size())) {
                return place;
            }
        }
    }
    return std::string_view::npos;
}

#endif

inline std::size_t FindPlainly(std::string_view line, std::string_view text) {
    for (std::size_t at = 0; at + text.size() <= line.size(); ++at) {
        if (line[at] == text[0] && TextStandsAt(line, text, at)) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace slacked_search

// The offset of the first `text` (of 2 to kMaxLineText bytes) in `line`, or
// npos. `line` must be followed in memory by kLineSlack bytes that may be
// read, as every line and piece of a line in a reader's block is: the vector
// pass looks 32 places at a time for the text's first two bytes, reading
// past the line's end, and checks each place found. For the short lines of a
// log, where a library search costs more than the bytes in front of the text.
inline std::size_t FindInSlackedLine(std::string_view line, std::string_view text) {
#ifdef LATCHECK_SLACKED_SSE2
    return slacked_search::FindByVectors(line, text);
#else
    return slacked_search::FindPlainly(line, text);
#endif
}

// FindInSlackedLine by `pass` (the SSE2 pass serves for the AVX2 one too),
// which must be available: for tests, which hold it to the plain search.
std::size_t FindInSlackedLineBy(ByteSearchPass pass, std::string_view line, std::string_view text);
