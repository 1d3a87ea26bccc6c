// Runs one command for bench/run with standard input and output on /dev/null, and prints
// its wall time in nanoseconds, its peak resident memory in KiB, its page faults and its exit
// status (-1 when a signal ended it). A program of its own because a child's peak memory counts its
// parent's at the start, and the Python driver alone is bigger than the checker on a
// small file.
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: measure PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    int input = ::open("/dev/null", O_RDONLY);
    int output = ::open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_t actions;
    if (input < 0 || output < 0 || posix_spawn_file_actions_init(&actions) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, input, 0) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, output, 1) != 0) {
        std::perror("measure");
        return 2;
    }
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    int failure = ::posix_spawn(&child, argv[1], &actions, nullptr, argv + 1, environ);
    if (failure != 0) {
        std::fprintf(stderr, "measure: cannot start %s\n", argv[1]);
        return 2;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("measure");
        return 2;
    }
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    long long elapsed = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    std::printf("%lld %ld %ld %d\n", elapsed, usage.ru_maxrss, usage.ru_minflt + usage.ru_majflt,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
