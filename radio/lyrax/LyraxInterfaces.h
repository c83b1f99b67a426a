#pragma once

#include <cstddef>
#include <cstdint>

// The four services the radio host stack is written against. The host supplies one implementation of each for the
// whole process; the stack takes its locks, memory and events from nowhere else. The byte device the stack writes to
// is the host's write callback and its DeviceInterface (LyraxHandle.h).

class LockInterface
{
public:
    virtual ~LockInterface();
    virtual void Acquire() = 0;
    virtual void Release() = 0;
};

class LockFactoryInterface
{
public:
    virtual ~LockFactoryInterface();
    virtual LockInterface *CreateLock() = 0;
    // Nothing for a null lock.
    virtual void DestroyLock(LockInterface *lock) = 0;
};

class MemoryManagerInterface
{
public:
    virtual ~MemoryManagerInterface();
    // Null when no memory could be had; the stack then leaves the work undone instead of writing through it.
    virtual void *Allocate(std::size_t size) = 0;
    virtual void Free(void *pointer) = 0;
};

// Results of the waits.
enum LyraxWaitResult : int32_t {
    LYRAX_WAIT_SIGNALLED = 0,
    LYRAX_WAIT_ABORTED = 1,
    LYRAX_WAIT_TIMED_OUT = 3,
};

// One signal per id, consumed by the wait that sees it, with the parameters of the last set.
class EventInterface
{
public:
    virtual ~EventInterface();
    virtual void SetEvent(uint8_t id) = 0;
    virtual void SetEventWithParams(uint8_t id, const uint8_t *bytes, uint16_t length) = 0;
    virtual void ResetEvent(uint8_t id) = 0;
    virtual int32_t WaitForEvent(uint8_t id, int32_t timeoutMs) = 0;
    // Copies at most capacity parameter bytes into buffer (when given) and their number into *outLength.
    virtual int32_t WaitForEventWithParams(uint8_t id, int32_t timeoutMs, uint8_t *buffer, uint16_t capacity,
                                           uint16_t *outLength) = 0;
};

// The events through which the reader thread hands what it received to the thread that waits for it.
enum LyraxEventId : uint8_t {
    LYRAX_EVENT_PROGRESS = 0,               // burn progress in percent, 1 byte
    LYRAX_EVENT_COMMAND_RESPONSE = 200,     // command response (whole packet), ACK (none) or NACK (1 byte)
    LYRAX_EVENT_BOOTLOADER_DATA = 201,      // a whole bootloader data packet
    LYRAX_EVENT_SHORT_WRITE_RESPONSE = 202, // a whole short-write packet
    LYRAX_EVENT_APPLICATION_EVENT = 203,    // never set: received events are only logged
    LYRAX_EVENT_DEVICE_RESTART = 204,       // never set: waited on as a fixed pause
    LYRAX_EVENT_DATA_TRANSFER = 205,        // a whole data transfer not meant for the host's data callback
};
