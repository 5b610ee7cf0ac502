#include "text/byte_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LATCHECK_SSE2 1
#endif
// The AVX2 pass is compiled for its own functions only, so the program still
// runs on a processor without it; GCC and Clang can do that and tell at run
// time whether the processor has it.
#if defined(LATCHECK_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define LATCHECK_AVX2 1
#define LATCHECK_TARGET_AVX2 __attribute__((target("avx2,popcnt,bmi")))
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

// The plain marks of text[from, to) from bit `bit` of the words on, one
// byte at a time; the words are cleared first.
void MarkPlainly(const SearchBytes& bytes, const char* text, std::size_t from, std::size_t to,
                 std::uint64_t* lineEnds, std::uint64_t* candidates, std::size_t bit) {
    for (std::size_t at = from; at < to; ++at, ++bit) {
        const std::uint64_t one = std::uint64_t{1} << (bit % 64);
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            lineEnds[bit / 64] |= one;
        }
        if ((bytes.kinds[byte] & kAnywhereByte) != 0) {
            candidates[bit / 64] |= one;
        }
    }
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

// The number of compares a padded list of `count` bytes takes: none for an
// empty list, whose lanes hold NUL bytes that must not be looked for.
int Rounds(std::size_t count) {
    return count == 0 ? 0 : count <= 2 ? 2 : count <= 4 ? 4 : 8;
}

// The marks of the whole 16-byte chunks of text[from, to), 64 bytes to a
// word, from bit `bit` (a multiple of 16) of the words on, looking for
// `Rounds` anywhere bytes (a padded list); returns the bytes marked.
template <int Rounds>
std::size_t MarkInChunks(const SearchBytes& bytes, const char* text, std::size_t from,
                         std::size_t to, std::uint64_t* lineEnds, std::uint64_t* candidates,
                         std::size_t bit) {
    const __m128i lineEnd = _mm_set1_epi8('\n');
    std::size_t done = 0;
    for (; from + done + 16 <= to; done += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from + done));
        __m128i found = _mm_setzero_si128();
        for (int i = 0; i < Rounds; ++i) {
            const __m128i lanes =
                _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.anywhereLanes[i]));
            found = _mm_or_si128(found, _mm_cmpeq_epi8(chunk, lanes));
        }
        const std::size_t at = bit + done;
        lineEnds[at / 64] |=
            static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lineEnd)))
            << (at % 64);
        candidates[at / 64] |= static_cast<std::uint64_t>(_mm_movemask_epi8(found)) << (at % 64);
    }
    return done;
}

#endif

#ifdef LATCHECK_AVX2

// FindInChunks with 32-byte chunks. The line starts are told from the bit
// masks: a byte starts a line when the bit of the byte before it is set in
// the mask of LFs, the top bit of the chunk before carried into bit 0.
template <int Anywhere, int AtLineStart>
LATCHECK_TARGET_AVX2 std::size_t FindInWideChunks(const SearchBytes& bytes, const char* text,
                                                  std::size_t from, std::size_t to,
                                                  long long& lineEnds) {
    __m256i anywhere[Anywhere > 0 ? Anywhere : 1];
    __m256i atLineStart[AtLineStart > 0 ? AtLineStart : 1];
    for (int i = 0; i < Anywhere; ++i) {
        anywhere[i] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.anywhereLanes[i])));
    }
    for (int i = 0; i < AtLineStart; ++i) {
        atLineStart[i] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.atLineStartLanes[i])));
    }
    const __m256i lineEnd = _mm256_set1_epi8('\n');
    std::uint32_t endBefore = text[from - 1] == '\n' ? 1u : 0u;
    long long ends = 0;
    for (; from + 32 <= to; from += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from));
        const auto endMask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, lineEnd)));
        __m256i found = _mm256_setzero_si256();
        for (int i = 0; i < Anywhere; ++i) {
            found = _mm256_or_si256(found, _mm256_cmpeq_epi8(chunk, anywhere[i]));
        }
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(found));
        if (AtLineStart > 0) {
            __m256i starting = _mm256_setzero_si256();
            for (int i = 0; i < AtLineStart; ++i) {
                starting = _mm256_or_si256(starting, _mm256_cmpeq_epi8(chunk, atLineStart[i]));
            }
            const std::uint32_t lineStarts = (endMask << 1) | endBefore;
            mask |= static_cast<std::uint32_t>(_mm256_movemask_epi8(starting)) & lineStarts;
        }
        if (mask != 0) {
            const std::uint32_t before = (mask & (0u - mask)) - 1u;  // the bits below the first
            lineEnds += ends + std::popcount(endMask & before);
            return from + static_cast<std::size_t>(std::countr_zero(mask));
        }
        ends += std::popcount(endMask);
        endBefore = endMask >> 31;
    }
    lineEnds += ends;
    return from;
}

// The marks of 32 bytes at `at` by the AVX2 pass: the LFs in `ends`, the
// anywhere bytes in `found`.
template <int Rounds>
LATCHECK_TARGET_AVX2 void MarkWideChunk(const __m256i* anywhere, const char* at,
                                        std::uint64_t& ends, std::uint64_t& found) {
    const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i matches = _mm256_setzero_si256();
    for (int i = 0; i < Rounds; ++i) {
        matches = _mm256_or_si256(matches, _mm256_cmpeq_epi8(chunk, anywhere[i]));
    }
    ends = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, _mm256_set1_epi8('\n'))));
    found = static_cast<std::uint32_t>(_mm256_movemask_epi8(matches));
}

// MarkInChunks with 32-byte chunks, two to a word, each word stored whole.
template <int Rounds>
LATCHECK_TARGET_AVX2 std::size_t MarkInWideChunks(const SearchBytes& bytes, const char* text,
                                                  std::size_t from, std::size_t to,
                                                  std::uint64_t* lineEnds,
                                                  std::uint64_t* candidates) {
    __m256i anywhere[Rounds > 0 ? Rounds : 1];
    for (int i = 0; i < Rounds; ++i) {
        anywhere[i] = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(bytes.anywhereLanes[i])));
    }
    std::size_t done = 0;
    std::uint64_t lowEnds = 0;
    std::uint64_t lowFound = 0;
    std::uint64_t highEnds = 0;
    std::uint64_t highFound = 0;
    for (; from + done + 64 <= to; done += 64) {
        MarkWideChunk<Rounds>(anywhere, text + from + done, lowEnds, lowFound);
        MarkWideChunk<Rounds>(anywhere, text + from + done + 32, highEnds, highFound);
        lineEnds[done / 64] = lowEnds | (highEnds << 32);
        candidates[done / 64] = lowFound | (highFound << 32);
    }
    if (from + done + 32 <= to) {
        MarkWideChunk<Rounds>(anywhere, text + from + done, lowEnds, lowFound);
        lineEnds[done / 64] = lowEnds;
        candidates[done / 64] = lowFound;
        done += 32;
    }
    return done;
}

// Whether the processor, and the system for its registers, can run the AVX2
// pass: asked once.
bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                            __builtin_cpu_supports("bmi");
    return has;
}

#endif

#ifdef LATCHECK_SSE2

// The pass `Wide` (32-byte chunks) or not, compiled for the given numbers of
// compares.
template <bool Wide, int Anywhere, int AtLineStart>
std::size_t FindInChunksBy(const SearchBytes& bytes, const char* text, std::size_t from,
                           std::size_t to, long long& lineEnds) {
#ifdef LATCHECK_AVX2
    if constexpr (Wide) {
        return FindInWideChunks<Anywhere, AtLineStart>(bytes, text, from, to, lineEnds);
    }
#endif
    return FindInChunks<Anywhere, AtLineStart>(bytes, text, from, to, lineEnds);
}

// The pass `Wide` or not, compiled for `Anywhere` anywhere compares, with the
// line start compares chosen from `bytes`.
template <bool Wide, int Anywhere>
std::size_t FindInChunksWith(const SearchBytes& bytes, const char* text, std::size_t from,
                             std::size_t to, long long& lineEnds) {
    switch (Rounds(bytes.atLineStartCount)) {
        case 0:
            return FindInChunksBy<Wide, Anywhere, 0>(bytes, text, from, to, lineEnds);
        case 2:
            return FindInChunksBy<Wide, Anywhere, 2>(bytes, text, from, to, lineEnds);
        default:
            return FindInChunksBy<Wide, Anywhere, 8>(bytes, text, from, to, lineEnds);
    }
}

// The pass `Wide` or not, for the list lengths of `bytes`.
template <bool Wide>
std::size_t FindInChunksOf(const SearchBytes& bytes, const char* text, std::size_t from,
                           std::size_t to, long long& lineEnds) {
    switch (Rounds(bytes.anywhereCount)) {
        case 0:
            return FindInChunksWith<Wide, 0>(bytes, text, from, to, lineEnds);
        case 2:
            return FindInChunksWith<Wide, 2>(bytes, text, from, to, lineEnds);
        case 4:
            return FindInChunksWith<Wide, 4>(bytes, text, from, to, lineEnds);
        default:
            return FindInChunksWith<Wide, 8>(bytes, text, from, to, lineEnds);
    }
}

#endif

#ifdef LATCHECK_SSE2

// The marks of the chunks of text[from, to) by the vector pass `pass`, for
// `Rounds` anywhere compares: the AVX2 pass marks what its 32-byte chunks
// can, the SSE2 pass what is left in 16-byte ones. Returns the bytes marked.
template <int Rounds>
std::size_t MarkInChunksBy(ByteSearchPass pass, const SearchBytes& bytes, const char* text,
                           std::size_t from, std::size_t to, std::uint64_t* lineEnds,
                           std::uint64_t* candidates) {
    std::size_t done = 0;
#ifdef LATCHECK_AVX2
    if (pass == kAvx2Pass) {
        done = MarkInWideChunks<Rounds>(bytes, text, from, to, lineEnds, candidates);
    }
#else
    (void)pass;
#endif
    return done + MarkInChunks<Rounds>(bytes, text, from + done, to, lineEnds, candidates, done);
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

bool ByteSearchPassAvailable(ByteSearchPass pass) {
#ifdef LATCHECK_SSE2
    constexpr bool kSse2Built = true;
#else
    constexpr bool kSse2Built = false;
#endif
    switch (pass) {
        case kPlainPass:
            return true;
        case kSse2Pass:
            return kSse2Built;
        case kAvx2Pass:
#ifdef LATCHECK_AVX2
            return HasAvx2();
#else
            return false;
#endif
    }
    return false;
}

std::size_t FindSearchByteBy(ByteSearchPass pass, const SearchBytes& bytes, const char* text,
                             std::size_t from, std::size_t to, bool startsLine,
                             long long& lineEnds) {
#ifdef LATCHECK_SSE2
    if (pass != kPlainPass) {
        // The vector passes read the byte before each chunk: the first byte
        // of the text is looked at on its own.
        if (from == 0 && to > 0) {
            if (IsSearchByte(bytes, text, 0, startsLine)) {
                return 0;
            }
            lineEnds += text[0] == '\n' ? 1 : 0;
            from = 1;
        }
        // Each pass stops at a byte looked for or where its chunks no longer
        // fit; what is left goes to the narrower pass, which finds that byte
        // again.
#ifdef LATCHECK_AVX2
        if (pass == kAvx2Pass && to - from >= 32) {
            from = FindInChunksOf<true>(bytes, text, from, to, lineEnds);
            if (to - from >= 32) {
                return from;
            }
        }
#endif
        if (to - from >= 16) {
            from = FindInChunksOf<false>(bytes, text, from, to, lineEnds);
            if (to - from >= 16) {
                return from;
            }
        }
    }
#else
    (void)pass;
#endif
    return FindSearchBytePlainly(bytes, text, from, to, startsLine, lineEnds);
}

std::size_t FindLineEnd(const char* text, std::size_t from, std::size_t to) {
#ifdef LATCHECK_SSE2
    const __m128i lineEnd = _mm_set1_epi8('\n');
    for (int chunk = 0; chunk < 4 && to - from >= 16; ++chunk, from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineEnd)));
        if (mask != 0) {
            return from + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    const void* found = from < to ? std::memchr(text + from, '\n', to - from) : nullptr;
    return found == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(found) - text);
}

namespace {

// The widest pass this build has and this processor runs.
ByteSearchPass WidestPass() {
#if defined(LATCHECK_AVX2)
    return HasAvx2() ? kAvx2Pass : kSse2Pass;
#elif defined(LATCHECK_SSE2)
    return kSse2Pass;
#else
    return kPlainPass;
#endif
}

}  // namespace

std::size_t FindSearchByte(const SearchBytes& bytes, const char* text, std::size_t from,
                           std::size_t to, bool startsLine, long long& lineEnds) {
    return FindSearchByteBy(WidestPass(), bytes, text, from, to, startsLine, lineEnds);
}

void MarkLineBytesBy(ByteSearchPass pass, const SearchBytes& bytes, const char* text,
                     std::size_t from, std::size_t to, std::uint64_t* lineEnds,
                     std::uint64_t* candidates) {
    to = std::min(to, from + kMaxMarkedBytes);
    const std::size_t words = (to - from + 63) / 64;
    for (std::size_t i = 0; i < words; ++i) {
        lineEnds[i] = 0;
        candidates[i] = 0;
    }
    // Each pass marks the chunks it can, the next narrower one what is left.
    std::size_t done = 0;
#ifdef LATCHECK_SSE2
    if (pass != kPlainPass) {
        switch (Rounds(bytes.anywhereCount)) {
            case 0:
                done = MarkInChunksBy<0>(pass, bytes, text, from, to, lineEnds, candidates);
                break;
            case 2:
                done = MarkInChunksBy<2>(pass, bytes, text, from, to, lineEnds, candidates);
                break;
            case 4:
                done = MarkInChunksBy<4>(pass, bytes, text, from, to, lineEnds, candidates);
                break;
            default:
                done = MarkInChunksBy<8>(pass, bytes, text, from, to, lineEnds, candidates);
                break;
        }
    }
#else
    (void)pass;
#endif
    MarkPlainly(bytes, text, from + done, to, lineEnds, candidates, done);
}

void MarkLineBytes(const SearchBytes& bytes, const char* text, std::size_t from, std::size_t to,
                   std::uint64_t* lineEnds, std::uint64_t* candidates) {
    MarkLineBytesBy(WidestPass(), bytes, text, from, to, lineEnds, candidates);
}

std::size_t FindInSlackedLineBy(ByteSearchPass pass, std::string_view line, std::string_view text) {
#ifdef LATCHECK_SLACKED_SSE2
    if (pass != kPlainPass) {
        return slacked_search::FindByVectors(line, text);
    }
#else
    (void)pass;
#endif
    return slacked_search::FindPlainly(line, text);
}
