// Counting that stays in range, for the run counts read from a log of any
// size.
#pragma once

// Adds 1 to a count, staying at the largest int instead of overflowing.
void CountUp(int& count);
