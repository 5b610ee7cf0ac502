#include "text/byte_search.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LATCHECK_SSE2 1
#endif

namespace {

// Whether the byte at `at` of `text` is one the search stops at.
bool IsSearchByte(const SearchBytes& bytes, const char* text, std::size_t at, bool startsLine) {
    const std::uint8_t kind = bytes.kinds[static_cast<unsigned char>(text[at])];
    if ((kind & kAnywhereByte) != 0) {
        return true;
    }
    const bool lineStart = at > 0 ? text[at - 1] == '\n' : startsLine;
    return (kind & kLineStartByte) != 0 && lineStart;
}

// The plain loop: one byte at a time through the table of kinds.
std::size_t FindSearchBytePlainly(const SearchBytes& bytes, const char* text, std::size_t from,
                                  std::size_t to, bool startsLine, long long& lineEnds) {
    for (std::size_t at = from; at < to; ++at) {
        if (IsSearchByte(bytes, text, at, startsLine)) {
            return at;
        }
        lineEnds += text[at] == '\n' ? 1 : 0;
    }
    return to;
}

#ifdef LATCHECK_SSE2

// The number of bits set in the 16 bits of `mask`, without a library call
// where the processor has no instruction for it.
int CountBits(unsigned mask) {
    mask = mask - ((mask >> 1) & 0x5555u);
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0F0Fu;
    return static_cast<int>((mask + (mask >> 8)) & 0x1Fu);
}

// The vector pass counts LFs in 16 lanes, each counting up (a match is -1,
// taken away) for at most 255 chunks before the lanes are summed.
constexpr int kRoundsPerSum = 255;

long long SumOfLanes(__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// A bit for each of the 16 bytes of `chunk` that a search stops at, looking
// for `Anywhere` anywhere bytes and `AtLineStart` line start bytes (padded
// lists); `lineEnds` marks the LFs of the chunk, `lineEndsBefore` those of
// the 16 bytes before it.
template <int Anywhere, int AtLineStart>
unsigned SearchByteMask(const SearchBytes& bytes, __m128i chunk, __m128i lineEnds,
                        __m128i lineEndsBefore) {
    __m128i found = _mm_setzero_si128();
    for (int i = 0; i < Anywhere; ++i) {
        const __m128i lanes =
            _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.anywhereLanes[i]));
        found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, lanes));
    }
    if (AtLineStart > 0) {
        __m128i starting = _mm_setzero_si128();
        for (int i = 0; i < AtLineStart; ++i) {
            const __m128i lanes =
                _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.atLineStartLanes[i]));
            starting = _mm_or_si128(starting, _mm_cmpeq_epi8(chunk, lanes));
        }
        // The bytes that follow a LF: this chunk's LFs one byte on, with the
        // last byte of the chunk before in front.
        const __m128i shifted =
            _mm_or_si128(_mm_slli_si128(lineEnds, 1), _mm_srli_si128(lineEndsBefore, 15));
        found = _mm_or_si128(found, _mm_and_si128(starting, shifted));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(found));
}

// The vector pass over [from, to) (from > 0), whole chunks of 16 only,
// adding the LFs passed to `lineEnds`. Returns where it stopped: at a byte the search stops
// at, or where fewer than 16 bytes are left.
template <int Anywhere, int AtLineStart>
std::size_t FindInChunks(const SearchBytes& bytes, const char* text, std::size_t from,
                         std::size_t to, long long& lineEnds) {
    const __m128i lineEnd = _mm_set1_epi8('\n');
    __m128i lanes = _mm_setzero_si128();
    // Only the top lane of the LFs before matters: the byte before `from`.
    __m128i endsBefore = _mm_slli_si128(_mm_cvtsi32_si128(text[from - 1] == '\n' ? 0xFF : 0), 15);
    int rounds = 0;
    for (; from + 16 <= to; from += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        const __m128i ends = _mm_cmpeq_epi8(chunk, lineEnd);
        const unsigned mask = SearchByteMask<Anywhere, AtLineStart>(bytes, chunk, ends, endsBefore);
        if (mask != 0) {
            const int first = std::countr_zero(mask);
            const unsigned before =
                static_cast<unsigned>(_mm_movemask_epi8(ends)) & ((1u << first) - 1u);
            lineEnds += SumOfLanes(lanes) + CountBits(before);
            return from + static_cast<std::size_t>(first);
        }
        endsBefore = ends;
        lanes = _mm_sub_epi8(lanes, ends);
        if (++rounds == kRoundsPerSum) {
            lineEnds += SumOfLanes(lanes);
            lanes = _mm_setzero_si128();
            rounds = 0;
        }
    }
    lineEnds += SumOfLanes(lanes);
    return from;
}

// The number of compares a padded list of `count` bytes takes.
int Rounds(std::size_t count) {
    return count == 0 ? 0 : count <= 2 ? 2 : count <= 4 ? 4 : 8;
}

// FindInChunks for the list lengths of `bytes`.
std::size_t FindInChunksOf(const SearchBytes& bytes, const char* text, std::size_t from,
                           std::size_t to, long long& lineEnds) {
    const int anywhere = Rounds(bytes.anywhereCount);
    const int atLineStart = Rounds(bytes.atLineStartCount);
    if (anywhere <= 4 && atLineStart <= 2) {
        if (atLineStart == 0) {
            return anywhere <= 2 ? FindInChunks<2, 0>(bytes, text, from, to, lineEnds)
                                 : FindInChunks<4, 0>(bytes, text, from, to, lineEnds);
        }
        return anywhere <= 2 ? FindInChunks<2, 2>(bytes, text, from, to, lineEnds)
                             : FindInChunks<4, 2>(bytes, text, from, to, lineEnds);
    }
    return FindInChunks<8, 8>(bytes, text, from, to, lineEnds);
}

#endif

}  // namespace

bool AddSearchByte(SearchBytes& bytes, unsigned char byte, bool atLineStart) {
    const std::uint8_t kind = atLineStart ? kLineStartByte : kAnywhereByte;
    if ((bytes.kinds[byte] & kind) != 0) {
        return true;
    }
    unsigned char* list = atLineStart ? bytes.atLineStart : bytes.anywhere;
    std::size_t& count = atLineStart ? bytes.atLineStartCount : bytes.anywhereCount;
    if (count == kMaxSearchBytes) {
        return false;
    }
    list[count++] = byte;
    bytes.kinds[byte] = static_cast<std::uint8_t>(bytes.kinds[byte] | kind);
    // Every lane list is padded with its first byte, which compares the same.
    unsigned char(*lanes)[16] = atLineStart ? bytes.atLineStartLanes : bytes.anywhereLanes;
    for (std::size_t i = 0; i < kMaxSearchBytes; ++i) {
        std::memset(lanes[i], i < count ? list[i] : list[0], 16);
    }
    return true;
}

std::size_t FindSearchByte(const SearchBytes& bytes, const char* text, std::size_t from,
                           std::size_t to, bool startsLine, long long& lineEnds) {
#ifdef LATCHECK_SSE2
    // The vector pass reads the byte before each chunk: the first byte of
    // the text is looked at on its own.
    if (from == 0 && to > 0) {
        if (IsSearchByte(bytes, text, 0, startsLine)) {
            return 0;
        }
        lineEnds += text[0] == '\n' ? 1 : 0;
        from = 1;
    }
    if (to - from >= 16) {
        from = FindInChunksOf(bytes, text, from, to, lineEnds);
        if (to - from >= 16) {
            return from;
        }
    }
#endif
    return FindSearchBytePlainly(bytes, text, from, to, startsLine, lineEnds);
}
