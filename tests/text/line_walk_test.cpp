// The walk of a text's lines from the marks of its bytes: every line ending
// with a LF, in order, each marked when it holds a candidate byte, wherever
// the lines and candidates fall against the words and windows marked.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "text/byte_search.h"
#include "text/line_walk.h"

namespace {

struct Walked {
    std::string line;
    bool marked;
    bool operator==(const Walked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Walked& walked) {
    return out << '"' << walked.line << '"' << (walked.marked ? " marked" : "");
}

// The lines of `text` that end with a LF, split one byte at a time.
std::vector<Walked> SplitPlainly(std::string_view text, std::string_view candidates) {
    std::vector<Walked> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            const std::string_view line = text.substr(start, at - start);
            lines.push_back(
                {std::string(line), line.find_first_of(candidates) != std::string_view::npos});
            start = at + 1;
        }
    }
    return lines;
}

std::vector<Walked> Walk(const SearchBytes& bytes, std::string_view text) {
    LineMarks marks;
    LineWalk walk = StartLineWalk(bytes, text, marks);
    std::vector<Walked> lines;
    std::string_view line;
    bool marked = false;
    while (NextWalkedLine(walk, line, marked)) {
        lines.push_back({std::string(line), marked});
        // The line lies in the text, right before its LF.
        EXPECT_EQ(line.data() + line.size(), text.data() + WalkedBytes(walk) - 1);
    }
    return lines;
}

TEST(LineWalkTest, WalksTheLinesAPlainSplitFinds) {
    SearchBytes bytes;
    AddSearchByte(bytes, 'Q', false);
    AddSearchByte(bytes, 'E', false);
    AddSearchByte(bytes, '[', true);  // a line start byte is no candidate
    // Lines of every length around the words and windows, a candidate at
    // each end of a line or none, LFs in runs, and a text that ends with a
    // line without LF (no line of the walk) or with no LF at all.
    std::vector<std::string> texts = {"", "\n", "\n\n\n", "no line end", "Q", "Q\n", "\nQ"};
    for (const std::size_t length :
         {1, 2, 31, 32, 63, 64, 65, 127, 128, 1000, 1023, 1024, 1025, 2100}) {
        std::string text;
        for (int i = 0; text.size() < 3 * kMaxMarkedBytes; ++i) {
            std::string line(length + static_cast<std::size_t>(i % 3), 'a');
            if (i % 4 == 1) {
                line.front() = 'Q';
            } else if (i % 4 == 2) {
                line.back() = 'E';
            } else if (i % 4 == 3) {
                line.front() = '[';
            }
            text += line + (i % 5 == 0 ? "\n\n" : "\n");
        }
        texts.push_back(text);
        texts.push_back(text + "Q unended");
    }
    for (const std::string& text : texts) {
        for (std::size_t from = 0; from < 3 && from <= text.size(); ++from) {
            const std::string_view view = std::string_view(text).substr(from);
            ASSERT_EQ(Walk(bytes, view), SplitPlainly(view, "QE"))
                << text.size() << " bytes from " << from;
        }
    }
}

// A line's mark comes from its own bytes only: a candidate in the line
// before, or right after its LF, leaves it unmarked, across the end of a
// word and of a window.
TEST(LineWalkTest, ACandidateMarksItsOwnLineOnly) {
    SearchBytes bytes;
    AddSearchByte(bytes, 'Q', false);
    for (const std::size_t lineEnd : {std::size_t{62}, std::size_t{63}, std::size_t{64},
                                      kMaxMarkedBytes - 1, kMaxMarkedBytes}) {
        std::string text(lineEnd, 'a');
        text[lineEnd - 1] = 'Q';
        text += "\nbb\nQ\nc\n";
        const std::vector<Walked> expected = {
            {text.substr(0, lineEnd), true}, {"bb", false}, {"Q", true}, {"c", false}};
        EXPECT_EQ(Walk(bytes, text), expected) << lineEnd;
    }
}

}  // namespace
