#include "platform/process_env.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    GuardAgainstWantOfMemory(argc, argv);
    // A write past a file-size limit must fail like one on a full disk, so
    // that the check still takes it back and reports its outcome.
    FailWritesPastFileSizeLimit();
    // No module instance and no show mode: there is no window system here.
    return RunChecker(argc, argv, nullptr, 0);
}
