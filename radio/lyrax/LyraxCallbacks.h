#pragma once

// The host's callback record that configures one radio host stack instance. The stack keeps a copy and reaches the
// radio, the host's services and the host's trace and data sinks through it alone.

#include "LyraxInterfaces.h"
#include "LyraxLog.h"

#include <cstdint>

// Sends bytes to the radio module; returns how many the device took (anything but the length is a failed write).
using LyraxWriteFunction = int32_t (*)(const uint8_t *bytes, uint32_t length, void *context);
using LyraxBytesFunction = void (*)(const uint8_t *bytes, uint32_t length);
using LyraxSetBaudFunction = void (*)(uint32_t baud);
// Reads count bytes of a file at offset into buffer; returns the number read. The context is the write context.
using LyraxReadFunction = uint32_t (*)(uint32_t offset, uint8_t *buffer, uint32_t count, void *context);

struct LyraxCallbacks
{
    LockFactoryInterface *lockFactory = nullptr;
    EventInterface *events = nullptr;
    MemoryManagerInterface *memory = nullptr;
    LyraxWriteFunction alternativeWrite = nullptr; // left empty by this host
    uint32_t reserved = 0;
    LyraxWriteFunction write = nullptr;
    void *writeContext = nullptr;
    // The log switch: the stack writes its log lines (to the debug log) only while it is set.
    LyraxLogSwitch log = nullptr;
    LyraxBytesFunction applicationTrace = nullptr; // every whole application trace packet
    LyraxBytesFunction dataTransfer = nullptr;     // the data of data transfers meant for the host
    LyraxSetBaudFunction setBaud = nullptr;
};
