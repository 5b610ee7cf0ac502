// Starts a program and kills it with SIGKILL (or the signal KILL_SIGNAL
// names: TERM, INT) once a given time has passed, unless it has ended by
// then; for the crash test.
//
// Usage: latcheck_kill_runner MICROSECONDS PROGRAM [ARGUMENT...]
//
// Prints "killed US" when the kill ended the program, "finished US" when the
// program had ended by itself first, US being the microseconds from its start
// to its end. Exits 0 then, 2 on a wrong call or when the program cannot be
// started.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace {

// Whole microseconds from `start` to now.
long long MicrosecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MICROSECONDS PROGRAM [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const long long delay = std::atoll(argv[1]);
    const char* named = std::getenv("KILL_SIGNAL");
    const std::string_view name = named != nullptr ? named : "KILL";
    const int signal = name == "TERM" ? SIGTERM : name == "INT" ? SIGINT : SIGKILL;
    // SIGCHLD stays blocked so that its arrival can be waited for with a
    // deadline; the child unblocks it before it starts the program.
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }

    const timespec timeout{static_cast<time_t>(delay / 1000000),
                           static_cast<long>(delay % 1000000) * 1000};
    int status = 0;
    // A signal other than SIGCHLD cannot arrive here (only SIGCHLD is waited
    // for), so a timeout is the only other way out of the wait.
    if (sigtimedwait(&childSignal, nullptr, &timeout) < 0) {
        kill(child, signal);
    }
    if (waitpid(child, &status, 0) != child) {
        std::perror("waitpid");
        return 2;
    }
    const long long elapsed = MicrosecondsSince(start);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return 2;
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == signal;
    std::printf("%s %lld\n", killed ? "killed" : "finished", elapsed);
    return 0;
}
