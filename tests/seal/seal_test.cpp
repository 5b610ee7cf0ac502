#include "seal/seal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_ops.h"
#ifndef _WIN32
#include "platform/file_descriptors_posix.h"
#endif
#include "seal/lzw_expand.h"
#include "tests/support/file_fault.h"
#include "tests/support/fixtures.h"
#include "tests/support/plain_lzw.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

const std::string kSignature(kSealSignature, kSealSignatureSize);

class SealTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        file_ = (dir_ / "pcilatreq.ini").string();
    }

    // Seals `text` as the file and returns the sealed bytes.
    std::string Seal(const std::string& text) {
        WriteBytes(file_, text);
        EXPECT_TRUE(Resealed(file_));
        return ReadBytes(file_);
    }

    bool OnlyTheFileIsLeft() {
        return ListDir(dir_) == std::vector<std::string>{"pcilatreq.ini"};
    }

    std::string file_;
};

const std::string kRequirements =
    "Return#= 1\n"
    "TestName= Bus master idle, NumDevices= 2\n"
    "\tindented\r\n"
    "Return#= 2\n"
    "TestName= Burst write, NumDevices= 3\n";

// The golden files: the 15 bytes of the format before the trailer, then the
// trailer, the marker and the CRC-32C of the text (0 for the empty text;
// 0xE16DCDEE for "A", as the bit-at-a-time model gives it).
TEST_F(SealTest, EmptyTextSealsToFifteenBytesAndTheTrailer) {
    EXPECT_EQ(Seal(""), kSignature + std::string("\x80\x40\x00", 3) +
                            std::string("CRC32C\x00\x00\x00\x00", 10));
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

TEST_F(SealTest, SingleByteSealsToItsShiftedCodeAndTheTrailer) {
    // "A" shifted is one 9-bit byte code, then the 9-bit end code.
    const unsigned shifted = (0x41u + SealShift) & 0xFFu;
    const unsigned bits = (shifted << 9) | 256u;  // 18 bits
    const std::string codes = {static_cast<char>(bits >> 10), static_cast<char>(bits >> 2),
                               static_cast<char>((bits & 3u) << 6)};
    EXPECT_EQ(PlainCrc32c("A"), 0xE16DCDEEu);
    EXPECT_EQ(Seal("A"), kSignature + codes + "CRC32C\xE1\x6D\xCD\xEE");
}

TEST_F(SealTest, SealAndUnsealGiveTheTextBack) {
    SealNotes notes;
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        if (FindUnsealableByte(std::string(1, static_cast<char>(byte))) < 0) {
            everyByte += static_cast<char>(byte);
        }
    }
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"requirements text", kRequirements},
        {"no final line end", "Return#= 1\nTestName= A, NumDevices= 1"},
        // A NUL, or a byte whose shifted value is 0, must not cut the line.
        {"NUL inside a line", std::string("Test\0Name\nnext\n", 15)},
        {"byte shifted to NUL", std::string(1, static_cast<char>(256 - SealShift)) + "rest\n"},
        {"every byte that survives", everyByte + everyByte},
        {"long text across dictionary resets",
         [] {
             std::string s;
             for (int i = 0; i < 40000; ++i)
                 s += "TestName= T" + std::to_string(i) + ", NumDevices= 1\n";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        const std::string sealed = Seal(c.text);
        EXPECT_EQ(sealed.substr(0, kSealSignatureSize), kSignature) << c.what;
        EXPECT_EQ(IsSealed(file_).code, kStatusOk) << c.what;
        EXPECT_TRUE(Unsealed(file_)) << c.what;
        EXPECT_TRUE(ReadBytes(file_) == AsTextModeWritesIt(c.text)) << c.what;
        EXPECT_TRUE(OnlyTheFileIsLeft()) << c.what;
    }
}

TEST_F(SealTest, SealedFileIsThePlainCodersFile) {
    // The fuzz targets seal their inputs with the plain coder of the test
    // support, so the two must make the same bytes.
    std::string everyByte;
    std::string resets;
    for (int i = 0; resets.size() < 300000; ++i) {
        everyByte += static_cast<char>(i & 0xFF);
        resets += "TestName= T" + std::to_string(i * 7919 % 100003) + ", NumDevices= 1\n";
    }
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty text", ""},
        {"one byte", "A"},
        {"requirements text", kRequirements},
        {"every byte value", everyByte},
        {"text across dictionary resets and every width", resets},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        if (TextModeConvertsLineEnds()) {
            // Text mode would change these bytes on their way to the coder.
            std::erase_if(text, [](char b) { return b == '\r' || b == '\n' || b == '\x1A'; });
        }
        EXPECT_TRUE(Seal(text) == PlainSealedFile(text)) << c.what;
    }
}

TEST_F(SealTest, ResealingTheSameTextGivesTheSameBytes) {
    const std::string first = Seal(kRequirements);
    ASSERT_TRUE(Unsealed(file_));
    ASSERT_TRUE(Resealed(file_));
    EXPECT_EQ(ReadBytes(file_), first);
}

TEST_F(SealTest, ShiftTextKeepsTabLineFeedAndCarriageReturn) {
    const unsigned char source[] = {'\t', '\n', '\r', 0, 'A', 0xFF, 3};
    unsigned char target[sizeof source];
    ShiftText(source, target, sizeof source, 253);
    const unsigned char expected[] = {'\t', '\n', '\r', 253, 'A' - 3, 0xFC, 0};
    EXPECT_EQ(std::string(target, target + sizeof target),
              std::string(expected, expected + sizeof expected));
}

TEST_F(SealTest, FindUnsealableByteNamesBytesThatShiftOntoKeptOnes) {
    int found = 0;
    for (const char kept : {'\t', '\n', '\r'}) {
        const char bad = static_cast<char>(static_cast<unsigned char>(kept) - SealShift);
        EXPECT_EQ(FindUnsealableByte(std::string("ok ") + kept), -1) << int(kept);
        // A byte that shifts onto a kept one but is kept itself is never shifted.
        if (bad == '\t' || bad == '\n' || bad == '\r') {
            continue;
        }
        EXPECT_EQ(FindUnsealableByte(std::string("ok ") + bad), 3) << int(bad);
        ++found;
    }
    EXPECT_GE(found, 2);
}

// Windows' text mode ends a text at Ctrl-Z, so a kit holding it, plain or
// once shifted, would lose its tail there: refused on every platform, as a
// kit sealed on one is judged on the other.
TEST_F(SealTest, FindUnsealableByteNamesCtrlZOnEveryPlatform) {
    const unsigned char ctrlZ = 0x1A;
    for (const unsigned char bad : {ctrlZ, static_cast<unsigned char>(ctrlZ - SealShift)}) {
        if (bad == '\t' || bad == '\n' || bad == '\r') {
            continue;  // kept bytes are never shifted
        }
        EXPECT_EQ(FindUnsealableByte(std::string("ok ") + static_cast<char>(bad) + "x"), 3)
            << int(bad);
    }
}

TEST_F(SealTest, IsSealedProbesTheNameOrTheNameWithLog) {
    SealNotes notes;
    const std::string sealed = Seal("x\n");
    struct Case {
        std::string name;    // what IsSealed is asked about
        std::string sealed;  // a file that exists, sealed
        std::string plain;   // a file that exists, plain, or none
        StatusCode expected;
    };
    const std::string base = (dir_ / "req").string();
    const std::vector<Case> cases = {
        {base + ".ini", base + ".ini", "", kStatusOk},
        {base + ".log", base + ".log", "", kStatusOk},
        {base + ".ini.bak", base + ".ini.bak", "", kStatusOk},  // ".ini" anywhere
        {base, base + ".log", "", kStatusOk},                   // probes req.log
        {base, base + ".log", base, kStatusOk},                 // and only req.log when it is there
        {base, base, base + ".log", kStatusNotSealed},
        // Without req.log the file itself answers: a plain file is refused
        // under any name.
        {base, base, "", kStatusOk},
        {base, "", base, kStatusNotSealed},
        {base, "", "", kStatusFailed},
        // The extensions are case-sensitive.
        {base + ".INI", base + ".INI.log", base + ".INI", kStatusOk},
        {base + ".INI", base + ".INI", base + ".INI.log", kStatusNotSealed},
    };
    for (const Case& c : cases) {
        if (!c.sealed.empty()) {
            WriteBytes(c.sealed, sealed);
        }
        if (!c.plain.empty()) {
            WriteBytes(c.plain, "Return#= 1\n");
        }
        EXPECT_EQ(IsSealed(c.name).code, c.expected)
            << c.name << " with " << c.sealed << " sealed and " << c.plain << " plain";
        // The probe a check makes answers alike, and keeps the stream it
        // read only where that is the file itself, sealed.
        std::FILE* kit = nullptr;
        EXPECT_EQ(ProbeKit(c.name, kit).code, c.expected) << c.name;
        EXPECT_EQ(kit != nullptr, c.expected == kStatusOk && c.sealed == c.name) << c.name;
        IgnoreStatus(CloseFileStream(kit));  // only read
        std::error_code ignored;
        std::filesystem::remove(c.sealed, ignored);
        std::filesystem::remove(c.plain, ignored);
    }
}

TEST_F(SealTest, ProbeAnswersNotSealedForNearMisses) {
    SealNotes notes;
    struct Case {
        const char* what;
        std::string bytes;
        StatusCode expected;
    };
    const std::vector<Case> cases = {
        {"signature alone", kSignature, kStatusOk},
        {"signature and codes", kSignature + "\x80\x40", kStatusOk},
        {"eleven bytes of it", kSignature.substr(0, 11), kStatusNotSealed},
        {"empty file", "", kStatusNotSealed},
        {"line end inside", "Crypt-95\n1116", kStatusNotSealed},
        {"one byte off", "Crypt-951117\x80\x40", kStatusNotSealed},
        {"lower case", "crypt-951116\x80\x40", kStatusNotSealed},
        {"plain text", kRequirements, kStatusNotSealed},
    };
    for (const Case& c : cases) {
        WriteBytes(file_, c.bytes);
        EXPECT_EQ(IsSealed(file_).code, c.expected) << c.what;
    }
    std::filesystem::remove(file_);
    EXPECT_EQ(IsSealed(file_).code, kStatusFailed);
}

TEST_F(SealTest, FailedSignatureReadAnswersNo) {
    SealNotes notes;
    Seal(kRequirements);
    ArmFileFault(2, false);  // the open succeeds, the first read fails
    EXPECT_EQ(ProbeSealedFile(file_).code, kStatusNotSealed);
    EXPECT_EQ(FaultedOperation(), kReadOperation);
}

TEST_F(SealTest, UnsealRefusesWhatItCannotUnpack) {
    SealNotes notes;
    WriteBytes(file_, kRequirements);
    EXPECT_EQ(UnsealFileInPlace(file_, notes).code, kStatusNotSealed);
    EXPECT_EQ(ReadBytes(file_), kRequirements);
    EXPECT_TRUE(OnlyTheFileIsLeft());
    ASSERT_EQ(notes.messages.size(), 1u);
    EXPECT_EQ(notes.messages[0].text, "Input file is incompatible for decryption.");
    EXPECT_EQ(notes.messages[0].times, 1);

    std::filesystem::remove(file_);
    EXPECT_FALSE(Unsealed(file_));
    EXPECT_FALSE(Resealed(file_));
    EXPECT_TRUE(ListDir(dir_).empty()) << "a missing file must not be created";
}

TEST_F(SealTest, DamagedSealedFileIsLeftAsItWas) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "TestName= Test " + std::to_string(i) + ", NumDevices= 1\n";
    }
    const std::string sealed = Seal(text);
    struct Case {
        const char* fault;
        std::string bytes;
    };
    std::string flipped = sealed;
    flipped[kSealSignatureSize + 40] = static_cast<char>(flipped[kSealSignatureSize + 40] ^ 0xFF);
    std::string badStart = sealed;
    badStart[kSealSignatureSize] = '\xFF';  // first code becomes a string code
    const std::vector<Case> cases = {
        {"cut in the middle", sealed.substr(0, sealed.size() / 2)},
        {"last byte missing", sealed.substr(0, sealed.size() - 1)},
        {"signature only", kSignature},
        {"bits flipped", flipped},
        {"first code not a byte", badStart},
    };
    for (const Case& c : cases) {
        WriteBytes(file_, c.bytes);
        EXPECT_FALSE(Unsealed(file_)) << c.fault;
        EXPECT_TRUE(ReadBytes(file_) == c.bytes) << c.fault;
        EXPECT_TRUE(OnlyTheFileIsLeft()) << c.fault;
    }
}

// A file sealed by another run after this one looked at it is never sealed a
// second time: the signature is looked for in the very bytes being packed.
TEST_F(SealTest, ASealedFileIsNeverSealedAgain) {
    SealNotes notes;
    const std::string sealed = Seal(kRequirements);
    ASSERT_EQ(ResealFileInPlace(file_, notes).code, kStatusAlreadySealed);
    EXPECT_EQ(ReadBytes(file_), sealed);
    long long unsealableAt = 0;
    EXPECT_EQ(ResealFileInPlaceChecked(file_, unsealableAt, notes).code, kStatusAlreadySealed);
    EXPECT_EQ(ReadBytes(file_), sealed);
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

// Files of other programs under the names beside the file are neither read
// into the sealed file nor touched.
TEST_F(SealTest, FilesBesideTheFileNeverReachTheSealedFile) {
    const std::string clean = Seal(kRequirements);
    ASSERT_TRUE(Unsealed(file_));
    WriteBytes(file_ + ".xxx", "someone's shifted text\n");
    WriteBytes(file_ + ".tmp", "someone's plain text\n");
    ASSERT_TRUE(Resealed(file_));
    EXPECT_EQ(ReadBytes(file_), clean);
    EXPECT_EQ(ReadBytes(file_ + ".xxx"), "someone's shifted text\n");
    EXPECT_EQ(ReadBytes(file_ + ".tmp"), "someone's plain text\n");
    std::filesystem::remove(file_ + ".xxx");
    std::filesystem::remove(file_ + ".tmp");
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

// Makes every file operation of `procedure` fail in turn, with and without a
// short write, and checks the file is always whole: its old bytes when the
// procedure answered false, its new bytes when it answered true.
void SweepFaults(const std::filesystem::path& dir, const std::string& file,
                 const std::string& before, const std::string& after,
                 bool (*procedure)(const std::string&)) {
    WriteBytes(file, before);
    ArmFileFault(0, false);
    ASSERT_TRUE(procedure(file));
    ASSERT_EQ(ReadBytes(file), after);
    const long operations = FileOperationCount();
    ASSERT_GT(operations, 5);
    for (const bool shortWrite : {false, true}) {
        for (long failAt = 1; failAt <= operations; ++failAt) {
            WriteBytes(file, before);
            ArmFileFault(failAt, shortWrite);
            const bool done = procedure(file);
            const FileOperation faulted = FaultedOperation();
            ArmFileFault(0, false);
            const std::string now = ReadBytes(file);
            const std::string where = "fault at operation " + std::to_string(failAt) + " of kind " +
                                      std::to_string(faulted) + (shortWrite ? ", short write" : "");
            EXPECT_TRUE(now == (done ? after : before)) << where;
            if (faulted != kRemoveOperation) {
                EXPECT_EQ(ListDir(dir).size(), 1u) << where;
            }
            for (const std::string& leftover : LeftoverWorkFiles(dir)) {
                std::filesystem::remove(leftover);
            }
        }
    }
}

// The kinds of work file the in-place procedures make: with no name until
// the move where the file system allows it, and the named ones made where it
// does not (forced here); each is swept on its own.
std::vector<bool> WorkFileKinds() {
#ifdef _WIN32
    return {true};
#else
    return {true, false};
#endif
}

void UseWorkFileKind(bool unnamed) {
#ifdef _WIN32
    static_cast<void>(unnamed);
#else
    UseUnnamedWorkFiles(unnamed);
#endif
}

TEST_F(SealTest, EveryFailureOfResealLeavesTheFileWhole) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "TestName= T" + std::to_string(i) + ", NumDevices= 1\n";
    }
    const std::string sealed = Seal(text);
    for (const bool unnamed : WorkFileKinds()) {
        SCOPED_TRACE(unnamed ? "unnamed work files" : "named work files");
        UseWorkFileKind(unnamed);
        SweepFaults(dir_, file_, text, sealed, Resealed);
        UseWorkFileKind(true);
    }
}

TEST_F(SealTest, EveryFailureOfUnsealLeavesTheFileWhole) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "TestName= T" + std::to_string(i) + ", NumDevices= 1\n";
    }
    const std::string sealed = Seal(text);
    for (const bool unnamed : WorkFileKinds()) {
        SCOPED_TRACE(unnamed ? "unnamed work files" : "named work files");
        UseWorkFileKind(unnamed);
        SweepFaults(dir_, file_, sealed, AsTextModeWritesIt(text), Unsealed);
        UseWorkFileKind(true);
    }
}

TEST_F(SealTest, ReadSealedTextLeavesTheFileAlone) {
    SealNotes notes;
    const std::string sealed = Seal(kRequirements);
    std::string shown;
    const auto append = [](void* context, const unsigned char* data, std::size_t size) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    EXPECT_EQ(ReadSealedText(file_, append, &shown, notes).code, kStatusOk);
    EXPECT_EQ(shown, AsTextModeWritesIt(kRequirements));
    EXPECT_EQ(ReadBytes(file_), sealed);
    EXPECT_TRUE(OnlyTheFileIsLeft());
}

TEST_F(SealTest, TextsWhoseStringsOutliveTheReadersWindowComeBack) {
    SealNotes notes;
    // A run of one letter long enough to keep a segment going for megabytes
    // puts the strings of the lines before it far behind the lines after it,
    // so the readers rebuild those strings from the dictionary instead of
    // copying them: the bytes they rebuild must come out unshifted too.
    std::string lines;
    for (int i = 0; i < 400; ++i) {
        lines += "TestName= Burst write " + std::to_string(i) + ", NumDevices= 3\n";
    }
    const std::string text = lines + std::string(3000000, 'x') + "\n" + lines + "xxxxbx\n" + lines;
    const std::string sealed = Seal(text);
    std::string shown;
    const auto append = [](void* context, const unsigned char* data, std::size_t size) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    EXPECT_EQ(ReadSealedText(file_, append, &shown, notes).code, kStatusOk);
    EXPECT_TRUE(shown == AsTextModeWritesIt(text));
    std::string inMemory;
    EXPECT_EQ(ReadSealedTextInto(file_, inMemory, notes).code, kStatusOk);
    EXPECT_TRUE(inMemory == AsTextModeWritesIt(text));
    ASSERT_TRUE(Unsealed(file_));
    EXPECT_TRUE(ReadBytes(file_) == AsTextModeWritesIt(text));
}

// The sealed bytes of `text` as a shift pass through the platform's text mode
// makes them: the plain file read and the shifted text written by the C
// library's text streams, then packed as it is, and the trailer of what
// unsealing gives back of it (none of the cases is the empty text).
std::string SealedThroughTextMode(const std::filesystem::path& dir, const std::string& text) {
    SealNotes notes;
    const std::string plain = (dir / "through-plain").string();
    const std::string shifted = (dir / "through-shifted").string();
    const std::string sealed = (dir / "through-sealed").string();
    WriteBytes(plain, text);
    std::FILE* in = std::fopen(plain.c_str(), "r");
    std::FILE* out = std::fopen(shifted.c_str(), "w");
    EXPECT_TRUE(in != nullptr && out != nullptr);
    unsigned char block[4096];
    std::size_t got;
    while (in != nullptr && out != nullptr && (got = std::fread(block, 1, sizeof block, in)) > 0) {
        ShiftText(block, block, got, SealShift);
        std::fwrite(block, 1, got, out);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    if (out != nullptr) {
        std::fclose(out);
    }
    EXPECT_EQ(PackBytesAsTheyAre(shifted, sealed, notes).code, kStatusOk);
    const std::string bytes = ReadBytes(sealed) + PlainTrailer(ReadBytes(shifted));
    for (const std::string& file : {plain, shifted, sealed}) {
        std::filesystem::remove(file);
    }
    return bytes;
}

// What the platform's own text-mode shift pass leaves of `bytes`: read
// through its text mode, shifted by `delta` and written back through it. The
// model ShiftThroughTextMode must follow.
std::string ShiftedThroughTheTextMode(const std::filesystem::path& dir, const std::string& bytes,
                                      std::uint8_t delta) {
    const std::string from = (dir / "text-mode-from").string();
    const std::string to = (dir / "text-mode-to").string();
    WriteBytes(from, bytes);
    std::FILE* in = std::fopen(from.c_str(), "r");
    std::FILE* out = std::fopen(to.c_str(), "w");
    EXPECT_TRUE(in != nullptr && out != nullptr);
    unsigned char block[4096];
    std::size_t got;
    while (in != nullptr && out != nullptr && (got = std::fread(block, 1, sizeof block, in)) > 0) {
        ShiftText(block, block, got, delta);
        std::fwrite(block, 1, got, out);
    }
    if (in != nullptr) {
        std::fclose(in);
    }
    if (out != nullptr) {
        std::fclose(out);
    }
    const std::string passed = ReadBytes(to);
    std::filesystem::remove(from);
    std::filesystem::remove(to);
    return passed;
}

// The bytes ShiftThroughTextMode makes of `bytes` handed over in two blocks,
// the first `split` bytes long.
std::string ShiftedInTwoBlocks(const std::string& bytes, std::size_t split, std::uint8_t delta) {
    TextModePass pass;
    std::vector<unsigned char> out(2 * bytes.size() + 1);
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t made = ShiftThroughTextMode(pass, from, split, delta, out.data());
    made +=
        ShiftThroughTextMode(pass, from + split, bytes.size() - split, delta, out.data() + made);
    return std::string(reinterpret_cast<const char*>(out.data()), made);
}

TEST_F(SealTest, TextModeShiftIsWhatThePlatformsTextModePassLeaves) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"CR LF and lone LF line ends", "a\r\nb\nc\r\n"},
        {"LF first, lone CR, CR CR LF and a CR at the end", "\na\rb\r\r\nc\r"},
        {"LF LF and CR LF LF", "a\n\nb\r\n\n"},
        {"a Ctrl-Z byte, which ends text-mode input where there is one", "before\n\x1A after\n"},
        {"a CR before a Ctrl-Z byte", "line\r\x1Amore"},
        {"every byte value",
         [] {
             std::string all;
             for (int byte = 0; byte < 256; ++byte) {
                 all += static_cast<char>(byte);
             }
             return all;
         }()},
    };
    // Sealing shifts the plain text, unsealing takes the shift off the
    // shifted text; the bytes shifted onto LF differ between the two.
    for (const std::uint8_t delta : {SealShift, kUnsealShift}) {
        for (const Case& c : cases) {
            const std::string expected = ShiftedThroughTheTextMode(dir_, c.bytes, delta);
            // Every split, so that a CR LF cut between blocks is one of them.
            for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
                EXPECT_TRUE(ShiftedInTwoBlocks(c.bytes, split, delta) == expected)
                    << c.what << ", shift " << int{delta} << ", split after " << split;
            }
        }
    }
}

TEST_F(SealTest, SealingShiftsTheTextAsTheTextModeShiftPassDoes) {
    SealNotes notes;
    std::string longLines;
    for (int i = 0; i < 20000; ++i) {
        longLines += "TestName= T" + std::to_string(i) + (i % 2 ? ", NumDevices= 1\n" : "\r\n");
    }
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"CR LF and lone LF line ends", "Return#= 1\r\nTestName= A, NumDevices= 1\nB\r\n"},
        {"lone CR, CR CR LF, LF first and a CR at the end", "\na\rb\r\r\nc\r"},
        {"CR LF across blocks of the read", std::string(65535, 'a') + "\r\n" + longLines},
        {"a Ctrl-Z byte, which ends text-mode input where there is one", "before\n\x1A after\n"},
        {"a CR before a Ctrl-Z byte", "line\r\x1Amore"},
    };
    for (const Case& c : cases) {
        const std::string expected = SealedThroughTextMode(dir_, c.text);
        EXPECT_TRUE(Seal(c.text) == expected) << c.what;
        if (FindUnsealableByte(c.text) < 0) {
            WriteBytes(file_, c.text);
            long long unsealableAt = 7;
            EXPECT_EQ(ResealFileInPlaceChecked(file_, unsealableAt, notes).code, kStatusOk)
                << c.what;
            EXPECT_EQ(unsealableAt, -1) << c.what;
            EXPECT_TRUE(ReadBytes(file_) == expected) << c.what;
        }
        EXPECT_TRUE(OnlyTheFileIsLeft()) << c.what;
    }
}

TEST_F(SealTest, CheckedSealRefusesAnUnsealableByteWhereItStands) {
    SealNotes notes;
    char unsealable = 0;
    for (int byte = 1; byte < 256 && unsealable == 0; ++byte) {
        if (FindUnsealableByte(std::string(1, static_cast<char>(byte))) == 0) {
            unsealable = static_cast<char>(byte);
        }
    }
    ASSERT_NE(unsealable, 0);
    std::string text;
    while (text.size() < 400000) {
        text += "TestName= Bus master idle, NumDevices= 2\n";
    }
    // At the start, inside the first block read, past it, and last.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{1000}, std::size_t{300001}, text.size() - 1}) {
        std::string bad = text;
        bad[at] = unsealable;
        WriteBytes(file_, bad);
        long long unsealableAt = -1;
        EXPECT_EQ(ResealFileInPlaceChecked(file_, unsealableAt, notes).code, kStatusFailed) << at;
        EXPECT_EQ(unsealableAt, static_cast<long long>(at));
        EXPECT_TRUE(ReadBytes(file_) == bad) << at;
        EXPECT_TRUE(OnlyTheFileIsLeft()) << at;
    }
}

// Seals `shifted` as it is, without the shift pass: the code stream holds
// exactly these bytes, as a sealed file made on another platform may.
void WriteSealedStream(const std::string& file, const std::string& shifted) {
    SealNotes notes;
    const std::string stream = file + ".stream";
    WriteBytes(stream, shifted);
    ASSERT_EQ(PackBytesAsTheyAre(stream, file, notes).code, kStatusOk);
    std::filesystem::remove(stream);
}

std::string Shifted(const std::string& plain) {
    std::string shifted = plain;
    auto* bytes = reinterpret_cast<unsigned char*>(shifted.data());
    ShiftText(bytes, bytes, shifted.size(), SealShift);
    return shifted;
}

TEST_F(SealTest, TextInMemoryIsWhatTheInPlaceUnsealLeaves) {
    SealNotes notes;
    // Each stream is the shifted text a sealed file holds; those that differ
    // from what sealing here writes stand for files sealed elsewhere.
    const char kByteUnshiftedToLineFeed = static_cast<char>('\n' - (256 - SealShift));
    struct Case {
        const char* what;
        std::string shifted;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"CR LF line ends", Shifted("Return#= 1\r\nTestName= A, NumDevices= 1\r\n")},
        {"lone LF line ends", Shifted("Return#= 1\nTestName= A, NumDevices= 1\n")},
        {"lone CR, CR CR LF and a CR at the end", Shifted("a\rb\r\r\nc\r")},
        {"CR LF split by nothing but a TAB", Shifted("x\r\t\ny\n")},
        {"a byte that unshifts to LF", std::string("ab") + kByteUnshiftedToLineFeed + "cd"},
        {"a Ctrl-Z byte in the stream", Shifted("before\n") + "\x1A" + Shifted("after\n")},
        {"a CR before a Ctrl-Z byte", Shifted("line\r") + "\x1A" + Shifted("more")},
        {"long text across resets",
         [] {
             std::string s;
             for (int i = 0; i < 30000; ++i)
                 s += "TestName= T" + std::to_string(i) + (i % 3 ? ", NumDevices= 1\n" : "\r\n");
             return Shifted(s);
         }()},
    };
    for (const Case& c : cases) {
        WriteSealedStream(file_, c.shifted);
        const std::string sealed = ReadBytes(file_);
        std::string text = "left over";
        EXPECT_EQ(ReadSealedTextInto(file_, text, notes).code, kStatusOk) << c.what;
        EXPECT_TRUE(ReadBytes(file_) == sealed) << c.what << ": the read changed the file";
        // The unseal's shift pass as the platform's own text mode makes it.
        const std::string expected = ShiftedThroughTheTextMode(dir_, c.shifted, kUnsealShift);
        EXPECT_TRUE(text == expected) << c.what << ": the read is not the text-mode pass";
        ASSERT_TRUE(Unsealed(file_)) << c.what;
        EXPECT_TRUE(ReadBytes(file_) == text) << c.what;
        EXPECT_TRUE(OnlyTheFileIsLeft()) << c.what;
    }
}

// The reason, as the platform words it, of an open of a file that is not
// there.
std::string MissingFileReason() {
    std::string reason;
    std::FILE* const file = OpenFileStream("no such file here", "rb", reason);
    EXPECT_EQ(file, nullptr);
    EXPECT_FALSE(reason.empty());
    return reason;
}

TEST_F(SealTest, TextInMemoryOfWhatCannotBeReadIsEmpty) {
    const std::string sealed = Seal(kRequirements);
    struct Case {
        const char* what;
        std::string bytes;  // the file's bytes; none for a missing file
        bool present;
        StatusCode expected;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"plain text", kRequirements, true, kStatusNotSealed, kNotSealedReason},
        {"cut in the middle", sealed.substr(0, sealed.size() / 2), true, kStatusDamaged,
         kDamagedStreamMessage},
        {"signature only", kSignature, true, kStatusDamaged, kDamagedStreamMessage},
        {"missing file", "", false, kStatusFailed, MissingFileReason()},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file_);
        if (c.present) {
            WriteBytes(file_, c.bytes);
        }
        std::string text = "left over";
        SealNotes notes;
        const Status read = ReadSealedTextInto(file_, text, notes);
        EXPECT_EQ(read.code, c.expected) << c.what;
        EXPECT_EQ(text, "") << c.what;
        // What the read had to say: the damage, after the bit reader's
        // message; for a file that could not be opened, the system's reason
        // in the result.
        if (c.expected == kStatusDamaged) {
            ASSERT_EQ(notes.messages.size(), 2u) << c.what;
            EXPECT_EQ(notes.messages[0].text, "Fatal error in InputBit!\n") << c.what;
            EXPECT_EQ(notes.messages[1].text, "Input file is damaged and cannot be decrypted.")
                << c.what;
        } else {
            EXPECT_TRUE(notes.messages.empty()) << c.what;
        }
        EXPECT_EQ(read.reason, c.reason) << c.what;
        if (c.present) {
            EXPECT_TRUE(ReadBytes(file_) == c.bytes) << c.what;
            EXPECT_TRUE(OnlyTheFileIsLeft()) << c.what;
        } else {
            EXPECT_TRUE(ListDir(dir_).empty()) << c.what;
        }
    }
}

// A reader of the format before the trailer (the signature, then the codes
// up to the end-of-data code, nothing after it looked at) reads a kit that
// has one as it reads any other: it stops before the trailer.
TEST_F(SealTest, AReaderOfTheOldFormatStopsBeforeTheTrailer) {
    for (const std::string& text : {std::string(), std::string("A"), kRequirements}) {
        const std::string sealed = Seal(text);
        ASSERT_GT(sealed.size(), kTrailerSize) << text;
        EXPECT_EQ(sealed.substr(sealed.size() - kTrailerSize, kTrailerMarkerSize), "CRC32C");
        SealNotes notes;
        BitFile* bitFile = nullptr;
        ASSERT_TRUE(IsOk(OpenBitFileForRead(file_, notes, bitFile)));
        ASSERT_TRUE(HasSignature(bitFile));
        std::string shown;
        const auto append = [](void* context, const unsigned char* data, std::size_t size) {
            static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
            return true;
        };
        EXPECT_TRUE(IsOk(ExpandToSink(bitFile, UnshiftedBytes(), append, &shown))) << text;
        ReleaseBitFile(bitFile);
        EXPECT_EQ(shown, AsTextModeWritesIt(text));
        EXPECT_TRUE(notes.messages.empty()) << text;
    }
}

// The trailer is checked wherever the whole file is read; each case damages
// a good kit one way after its code stream.
TEST_F(SealTest, WhatFollowsTheCodeStreamIsOneMatchingTrailerOrNothing) {
    const std::string withTrailer = Seal(kRequirements);
    const std::string codes = withTrailer.substr(0, withTrailer.size() - kTrailerSize);
    const std::string trailer = withTrailer.substr(codes.size());
    // "A" packs into 18 bits, so the low bit of its last code byte is padding.
    const std::string a = Seal("A");
    const std::string aCodes = a.substr(0, a.size() - kTrailerSize);
    const auto withLowBitSet = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] | 1);
        return bytes;
    };
    const auto withByteChanged = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        return bytes;
    };
    const std::string empty = Seal("");
    const std::string emptyCodes = empty.substr(0, empty.size() - kTrailerSize);
    struct Case {
        const char* what;
        std::string bytes;
        StatusCode expected;
        const char* message;  // the last message the read records, or null for none
    };
    const std::vector<Case> cases = {
        {"the kit as sealed", withTrailer, kStatusOk, nullptr},
        {"no trailer: the format before it", codes, kStatusOk, nullptr},
        {"the empty text as sealed", empty, kStatusOk, nullptr},
        {"the empty text without a trailer", emptyCodes, kStatusOk, nullptr},
        {"the trailer's first byte only", codes + trailer.substr(0, 1), kStatusDamaged,
         kTrailerWrongMessage},
        {"the trailer's last byte missing", codes + trailer.substr(0, kTrailerSize - 1),
         kStatusDamaged, kTrailerWrongMessage},
        {"a byte after the trailer", withTrailer + "\n", kStatusDamaged, kTrailerWrongMessage},
        {"the trailer twice", withTrailer + trailer, kStatusDamaged, kTrailerWrongMessage},
        {"other bytes instead of a trailer", codes + "trailing b", kStatusDamaged,
         kTrailerWrongMessage},
        {"a marker byte changed", withByteChanged(withTrailer, codes.size() + 2), kStatusDamaged,
         kTrailerWrongMessage},
        {"the checksum's first byte changed", withByteChanged(withTrailer, codes.size() + 6),
         kStatusDamaged, kChecksumMismatchMessage},
        {"the checksum's last byte changed", withByteChanged(withTrailer, withTrailer.size() - 1),
         kStatusDamaged, kChecksumMismatchMessage},
        {"the trailer of another text", codes + a.substr(aCodes.size()), kStatusDamaged,
         kChecksumMismatchMessage},
        {"the empty text with another text's trailer", emptyCodes + trailer, kStatusDamaged,
         kChecksumMismatchMessage},
        {"a padding bit set before the trailer", withLowBitSet(a, aCodes.size() - 1),
         kStatusDamaged, kTrailerWrongMessage},
        // Padding was never looked at before the trailer: a file without one
        // is read as it was.
        {"a padding bit set without a trailer", withLowBitSet(aCodes, aCodes.size() - 1), kStatusOk,
         nullptr},
        {"the empty text's second end code changed", withLowBitSet(empty, emptyCodes.size() - 1),
         kStatusDamaged, kTrailerWrongMessage},
    };
    for (const Case& c : cases) {
        WriteBytes(file_, c.bytes);
        SealNotes notes;
        std::string text;
        const Status read = ReadSealedTextInto(file_, text, notes);
        EXPECT_EQ(read.code, c.expected) << c.what;
        if (c.message == nullptr) {
            EXPECT_TRUE(notes.messages.empty()) << c.what;
        } else {
            ASSERT_FALSE(notes.messages.empty()) << c.what;
            EXPECT_EQ(notes.messages.back().text, c.message) << c.what;
            // The damage the read reports is the one it records last.
            EXPECT_EQ(read.reason, c.message) << c.what;
        }
        // The in-place unseal reads the shifted text, not the plain one, and
        // must come to the same answer.
        EXPECT_EQ(Unsealed(file_), c.expected == kStatusOk) << c.what;
        if (c.expected != kStatusOk) {
            EXPECT_TRUE(ReadBytes(file_) == c.bytes) << c.what;
        }
        EXPECT_TRUE(OnlyTheFileIsLeft()) << c.what;
    }
}

}  // namespace
