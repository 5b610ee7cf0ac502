/*
 * Gives the check tests a scratch directory and fresh global state, fills the test table with
 * ready counts, and makes sealed files. WriteSealed seals a file in place on disk. SealedWithRun
 * builds the sealed bytes in memory instead, and RunCodes works out the codes of a long run by
 * arithmetic, without a buffer of that length.
 */
#include "tests/check/check_fixture.h"

#include "seal/seal.h"
#include "state/run_state.h"
#include "tests/support/file_fault.h"
#include "tests/support/plain_lzw.h"
#include "tests/support/seal_steps.h"

void CheckTest::SetUp() {
    home_ = std::filesystem::current_path();
    scratch_ = MakeScratchDir("latcheck-check");
    std::filesystem::create_directories(scratch_ / "work");
    // One level below scratch_, so that the default requirements file, looked for in the parent
    // directory, stays inside the scratch tree.
    std::filesystem::current_path(scratch_ / "work");
    ArmFileFault(0, false);
    ResetRunState();
    ClearTestTable();
}

void CheckTest::TearDown() {
    ArmFileFault(0, false);
    // Windows does not remove a process's current directory, so the test leaves it first.
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(scratch_);
}

std::string CheckTest::Beside(const std::string& name) const {
    return (scratch_ / name).string();
}

std::string NoticeOnStandardError() {
#ifdef _WIN32
    return "";
#else
    return std::string(kNotRunCaption) + "\n" + kNotRunBody + "\n";
#endif
}

// The records must fit in the free part of the table, as AddTest's index is used unchecked. Failed
// runs count within runsFound: 3 and 1 mean three runs, one of them failed.
void ListJudged(const std::vector<TestRecord>& records) {
    for (const TestRecord& record : records) {
        const int index = AddTest(record.name, record.requiredRuns);
        for (int run = 0; run < record.runsFound; ++run) {
            CountTestRun(index);
        }
        for (int run = 0; run < record.failedRuns; ++run) {
            CountFailedRun(index);
        }
    }
}

std::string WriteSealed(const std::string& path, std::string_view text) {
    WriteBytes(path, std::string(text));
    EXPECT_TRUE(Resealed(path)) << path;
    return ReadBytes(path);
}

// `count` must be at least 1. A count of 5 is sent as strings of 1, 2 and 2 bytes: `byte`,
// kFirstFreeCode, kFirstFreeCode, then the end-of-data code.
std::vector<std::uint32_t> RunCodes(unsigned char byte, unsigned long long count) {
    // Of one byte repeated, the coder knows the strings of 1 to `known`
    // bytes; each code it sends is the longest, and the string one byte
    // longer is added, until the input ends inside a string.
    const auto codeOfLength = [byte](unsigned long long length) {
        return length == 1 ? std::uint32_t{byte}
                           : static_cast<std::uint32_t>(kFirstFreeCode + length - 2);
    };
    std::vector<std::uint32_t> codes;
    unsigned long long remaining = count;
    for (;;) {
        std::uint32_t nextFree = kFirstFreeCode;
        std::uint32_t threshold = kFirstWidenThreshold;
        for (unsigned long long known = 1;; ++known) {
            if (remaining <= known) {
                codes.push_back(codeOfLength(remaining));
                codes.push_back(kEndOfDataCode);
                return codes;
            }
            ++nextFree;
            codes.push_back(codeOfLength(known));
            remaining -= known;
            // A full table is reset, not widened, and the outer loop starts again at one byte.
            // `remaining` exceeded `known`, so at least one byte is left to send.
            if (nextFree > static_cast<std::uint32_t>(kLastCode)) {
                codes.push_back(kResetCode);
                break;
            }
            if (nextFree > threshold) {
                codes.push_back(kWidenCode);
                threshold = threshold * 2 + 1;
            }
        }
    }
}

std::string SealedWithRun(std::string_view head, unsigned char byte, unsigned long long count) {
    std::string shifted(head);
    for (char& c : shifted) {
        const bool kept = c == '\t' || c == '\n' || c == '\r';
        c = static_cast<char>(static_cast<unsigned char>(c) + (kept ? 0 : SealShift));
    }
    const bool keptByte = byte == '\t' || byte == '\n' || byte == '\r';
    const auto storedByte = static_cast<unsigned char>(byte + (keptByte ? 0 : SealShift));
    std::vector<std::uint32_t> codes;
    if (!shifted.empty()) {
        codes = PlainLzwCodes(shifted);
        // RunCodes counts from an empty string table, so the head's strings must be dropped before
        // the run.
        codes.back() = kResetCode;  // in place of the end-of-data code
    }
    const std::vector<std::uint32_t> run = RunCodes(storedByte, count);
    codes.insert(codes.end(), run.begin(), run.end());
    return std::string(kSealSignature, kSealSignatureSize) + PackPlainCodes(codes);
}
