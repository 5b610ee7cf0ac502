// A driver that runs the requirements fuzz target over random requirement
// texts made from the lines authors write and the ways they go wrong:
// section lines, test lines, comments that describe or hold test lines,
// words that only end in a marker, mistyped and doubled test lines, all
// joined by LF, CR LF, lone CR or nothing. The target compares the loader
// with its plain reading of the section rules on each, so this is a model
// comparison over far more such texts than a seed corpus holds.
//
// Usage: <driver> CASES [SEED]; runs CASES texts made from SEED (default 1)
// and exits 0 when all were run (a broken check aborts), 2 for a bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The pieces a random text is made of.
const std::vector<std::string> kLines = {
    "Return#= 0",
    "Return#= 1",
    "Return#= 2",
    "Return#= 12",
    "Return#= -1",
    "Return#= 1 ; bus tests",
    "Return#=2",
    "Return#= 02",
    "; Return#= 1",
    "TestName= A, NumDevices= 1",
    "TestName= B, NumDevices= 2",
    "TestName= A, NumDevices= -1",
    "TestName= C, NumDevices= 0",
    "TestName= D , NumDevices= abc",
    "TestName= , NumDevices= 0x10",
    "TestName= E, NumDevices= 1 TestName= F, NumDevices= 1",
    "TestName= G, NumDevices= 1, testname=H",
    "TestName= I Return#= 2, NumDevices= 1",
    "; TestName= J, NumDevices= 1",
    "  # TestName= K, NumDevices= 3",
    "; Format: TestName=<name>, NumDevices=<n>",
    "# numdevices = how many devices must pass",
    "DefaultNumDevices=1",
    "MyTestName= L",
    "TestName= M, NumDevices=1",
    "Testname= N, NumDevices= 1",
    "TestName = O, NumDevices= 1",
    "TestName=\tP, NumDevices= 1",
    "NumDevices= 2",
    "x ; TestName=Q",
    "(testname= R)",
    "; plain comment",
    "",
    "   ",
};
const std::vector<std::string> kLineEnds = {"\n", "\n", "\n", "\r\n", "\r", " ", ""};
const std::vector<int> kReturnNumbers = {0, 1, 2, 12, -1, 3};

template <typename T>
const T& Pick(const std::vector<T>& from, std::mt19937& random) {
    return from[random() % from.size()];
}

// One input of the target: the return number byte, then the text.
std::string MakeInput(std::mt19937& random) {
    std::string input(1, static_cast<char>(static_cast<std::int8_t>(Pick(kReturnNumbers, random))));
    const int lines = 1 + static_cast<int>(random() % 12);
    // One text in four keeps one kind of line end throughout: all lone CR,
    // as a text from an old editor, among them.
    const bool oneKind = random() % 4 == 0;
    const std::string& kind = Pick(kLineEnds, random);
    for (int i = 0; i < lines; ++i) {
        input += Pick(kLines, random);
        // The last line goes without a line end now and then.
        if (i + 1 < lines || random() % 3 != 0) {
            input += oneKind ? kind : Pick(kLineEnds, random);
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CASES [SEED]\n", argv[0]);
        return 2;
    }
    const long cases = std::strtol(argv[1], nullptr, 10);
    const unsigned long seed = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 1;
    if (cases <= 0) {
        std::fprintf(stderr, "usage: %s CASES [SEED]\n", argv[0]);
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    for (long i = 0; i < cases; ++i) {
        const std::string input = MakeInput(random);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
    std::fprintf(stderr, "%ld random texts run (seed %lu)\n", cases, seed);
    return 0;
}
