/*
 * Compares before adding, because signed overflow would already be undefined behaviour.
 */
#include "text/count_up.h"

#include <climits>

void CountUp(int& count) {
    if (count < INT_MAX) {
        ++count;
    }
}
