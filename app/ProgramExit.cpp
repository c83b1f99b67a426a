#include "ProgramExit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void limitTeardownTime(int exitCode)
{
    // A thread of its own that touches nothing but the C streams: it may outlive every other object of the process.
    // When the teardown ends first, the process ends with it and the thread never wakes.
    std::thread([exitCode] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kTeardownGraceMs));
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }).detach();
}
