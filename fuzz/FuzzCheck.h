#pragma once

// A check of a fuzz target: a false condition ends the run as a crash, so libFuzzer keeps the input that broke it.
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzCheckFailed(const char *file, int line, const char *what)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
#define check(ok) ((ok) ? (void)0 : fuzzCheckFailed(__FILE__, __LINE__, #ok))
