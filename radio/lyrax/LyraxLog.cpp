/*
 * Turns the stack's log calls into single Qt debug messages; the switch is only tested, never
 * called.
 */
#include "LyraxLog.h"

#include <QtGlobal>

#include <cstdarg>
#include <cstdio>

namespace {
constexpr std::size_t kLogLineBytes = 1024;
// At three characters a byte, a full dump takes 1020 of the line's 1024 bytes, so its tail is cut
// once the label is added.
constexpr std::size_t kLongestDump = 340;
} // namespace

void LyraxLog(LyraxLogSwitch logSwitch, const char *format, ...)
{
    if (!logSwitch)
        return;
    char line[kLogLineBytes];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return;
    // The text goes in as an argument, so percent signs in it are printed and not taken as a
    // format.
    qDebug("%s", line);
}

void LyraxLogHex(LyraxLogSwitch logSwitch, const char *label, const uint8_t *bytes, std::size_t length)
{
    if (!logSwitch)
        return;
    if (length > kLongestDump) {
        LyraxLog(logSwitch, "%s: array is too long\n", label);
        return;
    }
    static const char digits[] = "0123456789abcdef";
    char dump[kLongestDump * 3 + 1];
    std::size_t at = 0;
    for (std::size_t i = 0; i < length; ++i) {
        dump[at++] = digits[bytes[i] >> 4];
        dump[at++] = digits[bytes[i] & 0x0F];
        dump[at++] = ' ';
    }
    dump[at] = '\0';
    LyraxLog(logSwitch, "%s: %s\n", label, dump);
}
