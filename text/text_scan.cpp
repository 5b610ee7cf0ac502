#include "text/text_scan.h"

#include <climits>

namespace {

// The first position at or after `from` that is not white space, at most the
// end of the text.
std::size_t SkipScanSpace(std::string_view text, std::size_t from) {
    if (from > text.size()) {
        return text.size();
    }
    while (from < text.size() && IsScanSpace(text[from])) {
        ++from;
    }
    return from;
}

// Whether `c` is a decimal digit, in any locale.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool ScanDecimal(std::string_view text, std::size_t from, int& value) {
    std::size_t at = SkipScanSpace(text, from);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    if (at >= text.size() || !IsDigit(text[at])) {
        return false;
    }
    // Digits past the limit only keep the magnitude above it, which a long
    // long holds, so any number of digits is read without overflow.
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        if (magnitude < limit) {
            magnitude = magnitude * 10 + (text[at] - '0');
        }
    }
    if (magnitude > limit) {
        magnitude = limit;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

std::string ScanWord(std::string_view text, std::size_t from) {
    const std::size_t start = SkipScanSpace(text, from);
    std::size_t end = start;
    while (end < text.size() && !IsScanSpace(text[end])) {
        ++end;
    }
    return std::string(text.substr(start, end - start));
}
