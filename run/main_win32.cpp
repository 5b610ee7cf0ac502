#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "run/run_driver.h"

// The GUI entry point. Only the module instance and the show mode are used;
// the checker reads the whole command line itself, program path included.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showMode) {
    GuardAgainstWantOfMemory(0, nullptr);
    return RunChecker(0, nullptr, instance, showMode);
}
