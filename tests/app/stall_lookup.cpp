// A preload library for tst_programexit: every host-name lookup blocks, as it does when the resolver does not answer.
// VORN_STALL_LOOKUP_SECONDS sets how long (default 120); VORN_STALL_LOOKUP_MARK names a file that is created when a
// lookup starts, so the test knows one was really in flight. Linux only (LD_PRELOAD).
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int getaddrinfo(const char *node, const char *, const struct addrinfo *, struct addrinfo **res)
{
    if (res)
        *res = nullptr;
    if (const char *mark = std::getenv("VORN_STALL_LOOKUP_MARK")) {
        if (FILE *f = std::fopen(mark, "a")) {
            std::fprintf(f, "%s\n", node ? node : "");
            std::fclose(f);
        }
    }
    const char *seconds = std::getenv("VORN_STALL_LOOKUP_SECONDS");
    unsigned left = seconds ? unsigned(std::strtoul(seconds, nullptr, 10)) : 120u;
    while (left > 0)
        left = sleep(left);
    return EAI_AGAIN;
}
