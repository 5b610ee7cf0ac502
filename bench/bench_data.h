// The inputs of the benchmarks, made without any download: a text corpus, a
// latency log and a requirements file. Every file is a function of its
// arguments and the seed alone, made with our own generator, so the same
// call gives the same bytes on every machine and with every compiler. Lines
// end with LF and the text files hold printable ASCII only, so each can be
// sealed.
#pragma once

#include <cstdint>
#include <string>

// Tests in a kit as large as the checker's table holds.
inline constexpr std::uint32_t kKitTests = 400;

// The name of test `index` (from 0); the log and the requirements agree on it.
std::string BenchTestName(std::uint32_t index);

// The required runs of test `index`: from 1 to 4.
std::uint32_t BenchTestDevices(std::uint32_t index);

// Writes exactly `bytes` bytes of prose-like text (paragraphs of sentences,
// wrapped near 72 columns) to `path`. Returns false when it cannot be written.
bool WriteTextCorpus(const std::string& path, std::uint64_t bytes, std::uint64_t seed);

// Writes exactly `bytes` bytes of text that imitates C headers (directives,
// declarations, structures and comments over a vocabulary of names that
// share parts) to `path`. Returns false when it cannot be written.
bool WriteSourceCorpus(const std::string& path, std::uint64_t bytes, std::uint64_t seed);

// Writes `bytes` bytes of uniform random noise, which LZW cannot shrink, to
// `path`. Not sealable: it holds every byte value. Returns false when it
// cannot be written.
bool WriteNoise(const std::string& path, std::uint64_t bytes, std::uint64_t seed);

// What a latency log holds: blocks for tests 0 to `tests` - 1 (tests > 0),
// `blocks` of them, or when `blocks` is 0, whole blocks until the file holds
// at least `bytes` bytes. About `errorPerMille` blocks in a thousand report an
// error. A dense log's blocks have four short lines each, as a lab's short
// runs give; the others have a dozen or more lines of 1 to 2 KB in all.
struct LogShape {
    std::uint32_t tests = 1;
    std::uint64_t blocks = 0;
    std::uint64_t bytes = 0;
    std::uint32_t errorPerMille = 25;
    bool dense = false;
};

// Writes a latency log of the shape `shape` to `path`. Tests take their turns
// round after round in shuffled order, so each has about the same number of
// runs. A block of many lines that reports no error holds lines that only
// resemble errors.
// Now and then, between blocks, stands a verdict line an earlier check
// appended. Returns false when it cannot be written.
bool WriteLatencyLog(const std::string& path, const LogShape& shape, std::uint64_t seed);

// Writes a plain requirements file: a comment, the line "Return#= R", one
// line "TestName= <name>, NumDevices= <n>" for each of tests 0 to `tests` - 1,
// then a second, one-test section for R + 1. Returns false when it cannot be
// written.
bool WriteRequirementsFile(const std::string& path, std::uint32_t tests, int returnNumber);
