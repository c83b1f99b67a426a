#pragma once

#include <cstdlib>
#include <cstring>

// The smoke run CTest makes of every benchmark (environment VORN_BENCH_SMOKE set and not "0"): the smallest workload,
// which shows that the benchmark runs to its end and prints its figures, in a second or two. The figures of such a run
// say nothing about speed, so its exit status says only whether the work was done right, never whether a target was
// met.
inline bool benchSmokeRun()
{
    const char *value = std::getenv("VORN_BENCH_SMOKE");
    return value && *value && std::strcmp(value, "0") != 0;
}
