#include "tests/check/check_fixture.h"

#include "platform/file_fault.h"
#include "run/run_state.h"
#include "seal/seal.h"

void CheckTest::SetUp() {
    home_ = std::filesystem::current_path();
    scratch_ = MakeScratchDir("latcheck-check");
    std::filesystem::create_directories(scratch_ / "work");
    std::filesystem::current_path(scratch_ / "work");
    ArmFileFault(0, false);
    ResetRunState();
    ClearTestTable();
}

void CheckTest::TearDown() {
    ArmFileFault(0, false);
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(scratch_);
}

std::string CheckTest::Beside(const std::string& name) const {
    return (scratch_ / name).string();
}

std::string TextLines(std::string_view text) {
#ifdef _WIN32
    std::string lines;
    for (const char c : text) {
        lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return lines;
#else
    return std::string(text);
#endif
}

std::string NoticeOnStandardError() {
#ifdef _WIN32
    return "";
#else
    return std::string(kNotRunCaption) + "\n" + kNotRunBody + "\n";
#endif
}

std::string WriteSealed(const std::string& path, std::string_view text) {
    WriteBytes(path, std::string(text));
    EXPECT_TRUE(ResealInPlace(path)) << path;
    return ReadBytes(path);
}

std::vector<std::string> LeftoverWorkFiles(const std::filesystem::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".tmp" || extension == ".xxx") {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::string TestLineFor(std::string_view name, int devices) {
    return "TestName= " + std::string(name) + ", NumDevices= " + std::to_string(devices) + "\n";
}
