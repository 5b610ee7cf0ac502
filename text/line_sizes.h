// The sizes a line reader works in: its block, and the longest text a search
// of its lines looks for. Both the reader's callers and its record need them.
#pragma once

#include <cstddef>

inline constexpr std::size_t kLineBlockSize = 256 * 1024;
// The longest text ReadLinesThrough looks for, and the most overlap a piece
// may ask for.
inline constexpr std::size_t kMaxLineText = 120;
// The smallest block: it holds the longest text looked for and more.
inline constexpr std::size_t kMinLineBlockSize = 2 * kMaxLineText + 16;
// Bytes after a reader's block that hold no file bytes but may be read: a
// vector compare of a line in the block may read up to this many bytes past
// the line's end, and never leaves the allocation.
inline constexpr std::size_t kLineSlack = 64;
