// sectorsmith_peak_memory REPORT PROGRAM ARGS...: runs PROGRAM and writes the most memory
// it held at once (its peak resident set, in KiB) into REPORT, then exits as it did. A
// process's peak counts the memory of the one that started it until it runs a program of
// its own, so a test measures through this small starter instead of itself.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 125;
    pid_t child;
    if (posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ) != 0)
        return 126;
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child)
        return 127;
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr || std::fprintf(report, "%ld\n", usage.ru_maxrss) < 0
        || std::fclose(report) != 0)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
