// Numbers and words read as the "%d" and "%s" formats read them.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "text/text_scan.h"

namespace {

TEST(TextScanTest, ScanDecimalReadsWhatPercentDReads) {
    struct Case {
        const char* text;
        std::size_t from;
        bool read;
        int value;
    };
    const Case cases[] = {
        {"2", 0, true, 2},
        {"   \t7 rest", 0, true, 7},
        {"-r2", 2, true, 2},
        {"-5", 0, true, -5},
        {"+5", 0, true, 5},
        {"12abc", 0, true, 12},
        {"007", 0, true, 7},
        {"2147483647", 0, true, INT_MAX},
        {"-2147483648", 0, true, INT_MIN},
        {"2147483648", 0, true, INT_MAX},               // beyond the range: its end
        {"99999999999999999999999", 0, true, INT_MAX},  // any number of digits
        {"-99999999999999999999999", 0, true, INT_MIN},
        {"", 0, false, 0},
        {"   ", 0, false, 0},
        {"abc", 0, false, 0},
        {"-", 0, false, 0},
        {"- 5", 0, false, 0},  // the sign must touch the digits
        {"-l", 0, false, 0},
        {"5", 1, false, 0},  // at the end
        {"5", 9, false, 0},  // past the end
    };
    for (const Case& c : cases) {
        int value = 12345;
        EXPECT_EQ(ScanDecimal(c.text, c.from, value), c.read) << '"' << c.text << '"';
        EXPECT_EQ(value, c.read ? c.value : 12345) << '"' << c.text << '"';
    }
}

TEST(TextScanTest, ScanWordReadsWhatPercentSReads) {
    struct Case {
        const char* text;
        std::size_t from;
        const char* word;
    };
    const Case cases[] = {
        {"path rest", 0, "path"},
        {"  \tpath", 0, "path"},
        {"-lres.log -r 2", 2, "res.log"},
        {"-l -r 2", 2, "-r"},
        {"\"my log\"", 0, "\"my"},  // quotes are kept and do not hold spaces
        {"", 0, ""},
        {"   ", 0, ""},
        {"x", 5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanWord(c.text, c.from), c.word) << '"' << c.text << '"';
    }
}

}  // namespace
