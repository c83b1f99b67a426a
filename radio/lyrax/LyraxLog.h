#pragma once

#include <cstddef>
#include <cstdint>

// The stack's log switch: the host's log entry of its callback record. The stack writes log lines only while it is
// set; the lines themselves go to the Qt debug log (category "default"), never to the entry.
using LyraxLogSwitch = void (*)(const char *text);

// Formats printf-style into at most 1024 bytes (longer text is cut) and writes one debug message, when the switch is
// set.
void LyraxLog(LyraxLogSwitch logSwitch, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// "label: 0a 1b ...\n"; a dump of more than 340 bytes becomes "label: array is too long\n".
void LyraxLogHex(LyraxLogSwitch logSwitch, const char *label, const uint8_t *bytes, std::size_t length);
