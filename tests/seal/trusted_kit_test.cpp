// The kit as a check reads it with a trust store: only a kit signed by a
// trusted key is read, from the very bytes whose signature was checked.
#include "seal/trusted_kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/kit_signature.h"
#include "seal/seal.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/scratch_test.h"
#include "tests/support/seal_steps.h"

namespace {

bool AppendText(void* context, const unsigned char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
    return true;
}

const std::string kText =
    "Return#= 1\nTestName= Bus master idle, NumDevices= 2\nTestName= Burst write, NumDevices= 1\n";

// The signature of the file `path` by `privatePem`, into `path`.sig.
void SignFile(const std::string& path, const std::string& privatePem) {
    std::string signature;
    std::string reason;
    ASSERT_TRUE(OkOrReason(SignKitBytes(privatePem, ReadBytes(path), signature), reason)) << reason;
    WriteBytes(path + ".sig", signature);
}

class TrustedKitTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        kit_ = At("pcilatreq.ini");
        store_ = At("trusted");
        WriteBytes(kit_, kText);
        ASSERT_TRUE(Resealed(kit_));
        sealed_ = ReadBytes(kit_);
        std::string reason;
        ASSERT_TRUE(OkOrReason(MakeSigningKey(authorKey_, authorPub_), reason)) << reason;
        ASSERT_TRUE(OkOrReason(MakeSigningKey(otherKey_, otherPub_), reason)) << reason;
        ASSERT_TRUE(OkOrReason(PublicKeyId(authorPub_, authorId_), reason)) << reason;
    }

    // ReadTrustedSealedText of the kit with the store `store`: the code of
    // the result, the reason of a refusal in `untrusted` (empty for any
    // other result) and the text read in `text`.
    StatusCode Read(const std::string& store, std::string& untrusted, std::string& text) {
        SealNotes notes;
        text.clear();
        const Status read = ReadTrustedSealedText(kit_, store, AppendText, &text, notes);
        untrusted = read.code == kStatusRefused ? read.reason : "";
        return read.code;
    }

    void Trust(const std::string& name, const std::string& pem) {
        std::filesystem::create_directories(store_);
        WriteBytes(std::filesystem::path(store_) / name, pem);
    }

    std::string kit_, store_, sealed_;
    std::string authorKey_, authorPub_, otherKey_, otherPub_, authorId_;
};

TEST_F(TrustedKitTest, WithoutKeysInTheStoreNothingChanges) {
    std::string untrusted;
    std::string text;
    // No store, none named, an empty one, and one with files that are no
    // keys by name.
    EXPECT_EQ(Read("", untrusted, text), kStatusOk);
    EXPECT_EQ(untrusted, "");
    EXPECT_EQ(Read(store_, untrusted, text), kStatusOk);
    EXPECT_EQ(untrusted, "");
    EXPECT_EQ(text, AsTextModeWritesIt(kText));
    std::filesystem::create_directories(store_);
    WriteBytes(std::filesystem::path(store_) / "README", "no key\n");
    WriteBytes(std::filesystem::path(store_) / "author.pub.old", authorPub_);
    EXPECT_EQ(Read(store_, untrusted, text), kStatusOk);
    EXPECT_EQ(untrusted, "");
    // A damaged kit is still damaged, and a plain one not sealed.
    WriteBytes(kit_, sealed_.substr(0, sealed_.size() - 1));
    EXPECT_EQ(Read(store_, untrusted, text), kStatusDamaged);
    EXPECT_EQ(untrusted, "");
}

// A store that is there but cannot be read whole is no store without keys:
// the kit is not read, though it is signed by a key the store holds.
TEST_F(TrustedKitTest, AStoreThatCannotBeReadWholeStopsTheRead) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::string why;
    } cases[] = {
        {"a file in the store's place",
         [](const std::string& store) { WriteBytes(store, "no directory\n"); }, "not a directory"},
        {"a key file that is a directory",
         [](const std::string& store) { fs::create_directories(fs::path(store) / "zz.pub"); },
         "zz.pub: not a regular file"},
        {"a key file larger than any key",
         [](const std::string& store) {
             WriteBytes(fs::path(store) / "zz.pub", std::string(64 * 1024 + 1, 'k'));
         },
         "zz.pub: larger than any key"},
    };
    SignFile(kit_, authorKey_);
    for (const auto& c : cases) {
        fs::remove_all(store_);
        if (c.why != "not a directory") {
            Trust("author.pub", authorPub_);
        }
        c.make(store_);
        std::string untrusted;
        std::string text;
        EXPECT_EQ(Read(store_, untrusted, text), kStatusRefused) << c.what;
        EXPECT_EQ(untrusted,
                  "cannot be checked: the trust store " + store_ + " cannot be read: " + c.why)
            << c.what;
        EXPECT_EQ(text, "") << c.what;
    }
}

// A check reads the kit through the stream its probe opened: a kit put in
// its place between the two (a reseal), or its name removed, changes
// nothing, with the store empty and with a trusted key (whose signature, of
// the bytes read, stays beside it). Where an open file cannot be replaced,
// the replacement fails instead; the text read is the old one all the same.
TEST_F(TrustedKitTest, AKitIsReadThroughTheStreamItsProbeOpened) {
    SignFile(kit_, authorKey_);
    const std::string other = At("other.ini");
    WriteBytes(other, "Return#= 9\n");
    ASSERT_TRUE(Resealed(other));
    const std::string otherSealed = ReadBytes(other);
    for (const bool keys : {false, true}) {
        if (keys) {
            Trust("author.pub", authorPub_);
        }
        for (const bool removed : {false, true}) {
            WriteBytes(kit_, sealed_);
            WriteBytes(other, otherSealed);
            SealNotes notes;
            std::FILE* kit = nullptr;
            ASSERT_EQ(ProbeKit(kit_, kit).code, kStatusOk);
            ASSERT_NE(kit, nullptr);
            std::error_code error;
            if (removed) {
                std::filesystem::remove(kit_, error);
            } else {
                std::filesystem::rename(other, kit_, error);
            }
#ifndef _WIN32
            ASSERT_FALSE(error) << error.message();
#endif
            std::string text;
            const Status read = ReadTrustedKit(kit_, kit, store_, AppendText, &text, notes);
            EXPECT_EQ(read.code, kStatusOk)
                << "keys " << keys << ", removed " << removed << ": " << read.reason;
            EXPECT_EQ(text, AsTextModeWritesIt(kText))
                << "keys " << keys << ", removed " << removed;
        }
    }
}

// Each case signs the kit one way with the author's key trusted (beside the
// other key, and a file that is no key) and expects it read or refused.
TEST_F(TrustedKitTest, OnlyAKitSignedByATrustedKeyIsRead) {
    Trust("author.pub", authorPub_);
    Trust("broken.pub", "not a key\n");
    const std::string sig = kit_ + ".sig";
    const auto flipLast = [](const std::string& path) {
        std::string bytes = ReadBytes(path);
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        WriteBytes(path, bytes);
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* refusal;  // a part of the refusal, or null: read
    };
    const std::vector<Case> cases = {
        {"signed by the trusted key", [&] { SignFile(kit_, authorKey_); }, nullptr},
        {"a changed byte in the kit",
         [&] {
             SignFile(kit_, authorKey_);
             flipLast(kit_);
         },
         ".sig is no signature of it by any of the keys tried: "},
        {"a changed byte in the signature",
         [&] {
             SignFile(kit_, authorKey_);
             flipLast(sig);
         },
         ".sig is no signature of it"},
        {"signed by a key that is not trusted", [&] { SignFile(kit_, otherKey_); },
         ".sig is no signature of it"},
        {"no signature", [] {}, ".sig is missing (trusted keys: "},
        {"the signature a directory", [&] { std::filesystem::create_directory(sig); },
         ".sig is not a regular file"},
        {"the signature a link to a good signature elsewhere",
         [&] {
             SignFile(kit_, authorKey_);
             std::filesystem::rename(sig, At("elsewhere.sig"));
             std::filesystem::create_symlink(At("elsewhere.sig"), sig);
         },
         ".sig is a symlink, not a file of its own"},
        {"an empty signature", [&] { WriteBytes(sig, ""); }, ".sig is no signature of it"},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        std::filesystem::remove_all(sig, ignored);
        WriteBytes(kit_, sealed_);
        c.prepare();
        std::string untrusted;
        std::string text;
        const StatusCode result = Read(store_, untrusted, text);
        if (c.refusal == nullptr) {
            EXPECT_EQ(result, kStatusOk) << c.what;
            EXPECT_EQ(untrusted, "") << c.what;
            EXPECT_EQ(text, AsTextModeWritesIt(kText)) << c.what;
            continue;
        }
        EXPECT_EQ(result, kStatusRefused) << c.what;
        EXPECT_NE(untrusted.find(c.refusal), std::string::npos) << c.what << ": " << untrusted;
        EXPECT_EQ(untrusted.rfind("is not signed by a trusted key: ", 0), 0u) << c.what;
        // The keys tried, by id, the one that is no key by its file's name.
        EXPECT_NE(untrusted.find(authorId_), std::string::npos) << c.what << ": " << untrusted;
        EXPECT_NE(untrusted.find("broken.pub (unusable: "), std::string::npos) << c.what;
        EXPECT_EQ(text, "") << c.what << ": nothing is decoded from a refused kit";
    }
}

TEST_F(TrustedKitTest, AnyTrustedKeyWillDo) {
    Trust("a-author.pub", authorPub_);
    Trust("b-other.pub", otherPub_);
    SignFile(kit_, otherKey_);
    std::string untrusted;
    std::string text;
    EXPECT_EQ(Read(store_, untrusted, text), kStatusOk) << untrusted;
}

// Keys and signatures made by the openssl tool serve as well.
TEST_F(TrustedKitTest, KeysAndSignaturesOfTheOpensslToolServe) {
    if (std::system("openssl version > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no openssl tool";
    }
    const std::string key = At("lab.key");
    std::filesystem::create_directories(store_);
    const std::string make =
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key +
        "' 2>/dev/null && openssl pkey -in '" + key + "' -pubout -out '" + store_ +
        "/lab.pub' 2>/dev/null && openssl dgst -sha256 -sign '" + key + "' -out '" + kit_ +
        ".sig' '" + kit_ + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string untrusted;
    std::string text;
    EXPECT_EQ(Read(store_, untrusted, text), kStatusOk) << untrusted;
    EXPECT_EQ(text, AsTextModeWritesIt(kText));
}

TEST_F(TrustedKitTest, AStoreThatCannotBeReadRefusesTheKit) {
    WriteBytes(store_, "a file, not a folder\n");
    std::string untrusted;
    std::string text;
    EXPECT_EQ(Read(store_, untrusted, text), kStatusRefused);
    EXPECT_EQ(untrusted.rfind("cannot be checked: the trust store " + store_, 0), 0u) << untrusted;
}

// The text read from memory is the text read from the file, for every kind
// of kit: the checked read decodes what it checked, the plain read the file.
TEST_F(TrustedKitTest, ReadingFromMemoryIsReadingTheFile) {
    std::string large;
    while (large.size() < 300000) {
        large += "TestName= T" + std::to_string(large.size()) + ", NumDevices= 1\n";
    }
    WriteBytes(kit_, large);
    ASSERT_TRUE(Resealed(kit_));
    const std::string big = ReadBytes(kit_);
    const std::string kinds[] = {sealed_,
                                 big,
                                 sealed_.substr(0, sealed_.size() - kTrailerSize),
                                 sealed_.substr(0, sealed_.size() - 1),
                                 sealed_ + "x",
                                 sealed_.substr(0, 12),
                                 kText,
                                 ""};
    for (const std::string& bytes : kinds) {
        WriteBytes(kit_, bytes);
        SealNotes fromFile;
        SealNotes fromMemory;
        std::string fileText;
        std::string memoryText;
        const Status read = ReadSealedText(kit_, AppendText, &fileText, fromFile);
        const Status readFromMemory = ReadSealedBytes(bytes, AppendText, &memoryText, fromMemory);
        EXPECT_EQ(read.code, readFromMemory.code) << bytes.size() << " bytes";
        EXPECT_EQ(read.reason, readFromMemory.reason) << bytes.size() << " bytes";
        EXPECT_TRUE(fileText == memoryText) << bytes.size() << " bytes";
        EXPECT_EQ(fromFile.messages.size(), fromMemory.messages.size()) << bytes.size();
    }
}

}  // namespace
