#include "platform/process_start.h"
#include "run/run_driver.h"

int main(int argc, char** argv) {
    RecordArguments(argc, argv);
    // No module instance and no show mode: there is no window system here.
    return RunChecker(nullptr, 0);
}
