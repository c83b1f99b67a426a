// Start-up of the real main window (no unit attached, offscreen) against a bare Qt widgets program that shows an
// empty dialog of the same size: wall time from launching the process to the window's first paint, and the peak
// resident memory of the process. Targets: within 2.5x the time and within 30 MB of the memory. The window starts
// as every start after the first does: with its settings already stored (one home folder for all runs, written by
// the unmeasured first run).
//
// Linux only (fork/exec and wait4's resource usage). The smoke run (VORN_BENCH_SMOKE) measures one start of each.
#include "BenchSmoke.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr double kTimeRatioTarget = 2.5;
constexpr double kMemoryTargetMB = 30.0;

struct Sample
{
    bool ok = false;
    double launchToShownMs = 0; // measured here, from just before fork
    double reportedMs = 0;      // the program's own count, from its main
    double peakRssMB = 0;       // ru_maxrss of the whole process life
};

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

Sample runOnce(const std::vector<std::string> &argv)
{
    Sample s;
    int out[2];
    if (pipe(out) != 0)
        return s;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    const double t0 = nowMs();
    const pid_t pid = fork();
    if (pid < 0)
        return s;
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // Qt's and the window's own diagnostics would drown the table; run vorn_simwindow by hand to see its stages.
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, STDERR_FILENO);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);

    // The programs print "shown <ms>" the moment their window has been painted.
    std::string text;
    char buffer[256];
    double shownAt = -1;
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
        const std::size_t at = text.find("shown ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            shownAt = nowMs();
            s.reportedMs = std::atof(text.c_str() + at + 6);
            break;
        }
    }
    close(out[0]);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    s.ok = shownAt >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    s.launchToShownMs = shownAt - t0;
    s.peakRssMB = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series
{
    const char *name;
    std::vector<std::string> argv;
    std::vector<double> launch, reported, memory;
};

} // namespace

int main()
{
    const int runs = benchSmokeRun() ? 1 : 9;
    char homeTemplate[] = "/tmp/bench_startup-XXXXXX";
    const char *home = mkdtemp(homeTemplate);
    if (!home) {
        std::perror("mkdtemp");
        return 1;
    }
    struct RemoveHome
    {
        const char *path;
        ~RemoveHome()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removeHome{home};

    Series window{
        "main window (no unit)", {VORN_SIMWINDOW_PATH, "--none", "--measure-startup", "--home", home}, {}, {}, {}};
    Series bare{"bare 650x609 dialog", {VORN_BARE_DIALOG_PATH}, {}, {}, {}};

    // One unmeasured run each first, so that neither pays alone for a cold file cache.
    for (Series *series : {&window, &bare}) {
        if (!runOnce(series->argv).ok) {
            std::fprintf(stderr, "%s did not report its window: %s\n", series->name, series->argv[0].c_str());
            return 1;
        }
    }
    // Interleaved, so that a busy machine slows both alike.
    for (int run = 0; run < runs; ++run) {
        for (Series *series : {&window, &bare}) {
            const Sample s = runOnce(series->argv);
            if (!s.ok) {
                std::fprintf(stderr, "%s failed in run %d\n", series->name, run + 1);
                return 1;
            }
            series->launch.push_back(s.launchToShownMs);
            series->reported.push_back(s.reportedMs);
            series->memory.push_back(s.peakRssMB);
        }
    }

    for (const Series *series : {&window, &bare}) {
        std::printf("%-24s launch to first paint %7.1f ms (from its main %7.1f ms), peak RSS %6.1f MB  [median of %d]\n",
                    series->name, median(series->launch), median(series->reported), median(series->memory), runs);
    }
    const double ratio = median(window.launch) / median(bare.launch);
    const double memoryDiff = median(window.memory) - median(bare.memory);
    std::printf("time ratio %.2fx (target at most %.1fx): %s\n", ratio, kTimeRatioTarget,
                ratio <= kTimeRatioTarget ? "met" : "NOT met");
    std::printf("memory difference %+.1f MB (target at most %.0f MB): %s\n", memoryDiff, kMemoryTargetMB,
                memoryDiff <= kMemoryTargetMB ? "met" : "NOT met");
    return 0;
}
