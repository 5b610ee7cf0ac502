// Counting that stays in range, for the run counts read from a log of any
// size.
#pragma once

#include <climits>

// Adds 1 to a count, staying at the largest int instead of overflowing. In
// line: a scan counts once or twice for every block of the log.
inline void CountUp(int& count) {
    if (count < INT_MAX) {
        ++count;
    }
}
