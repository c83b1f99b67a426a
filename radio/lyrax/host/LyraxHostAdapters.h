#pragma once

// The host's implementations of the radio host stack's platform interfaces. They live beside the stack core, not
// in it: they are where the stack meets the program's clock seam, so a test that installs a virtual clock runs
// every wait and pause of the stack in virtual time while the core itself stays free of Qt and of the clock.

#include "LyraxInterfaces.h"

#include <QMutex>
#include <QWaitCondition>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Lock : public LockInterface
{
public:
    void Acquire() override;
    void Release() override;

private:
    QMutex m_mutex; // not recursive
};

class LockFactory : public LockFactoryInterface
{
public:
    LockInterface *CreateLock() override;
    void DestroyLock(LockInterface *lock) override;
};

class MemoryManager : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override;
    void Free(void *pointer) override;
};

// Deadlines are taken on the clock seam's monotonic milliseconds, so a change of the wall clock neither ends a wait
// early nor stretches it. No wait can be aborted here: a wait ends with 0 (signalled) or 3 (time-out).
class EventManager : public EventInterface
{
public:
    void SetEvent(uint8_t id) override;
    void SetEventWithParams(uint8_t id, const uint8_t *bytes, uint16_t length) override;
    void ResetEvent(uint8_t id) override;
    int32_t WaitForEvent(uint8_t id, int32_t timeoutMs) override;
    int32_t WaitForEventWithParams(uint8_t id, int32_t timeoutMs, uint8_t *buffer, uint16_t capacity,
                                   uint16_t *outLength) override;
    // Asked between the slices of every wait: when it answers true the wait ends as timed out, so a stop requested
    // while the stack waits for the radio ends that wait within a slice instead of after the whole time-out.
    void SetStopCheck(std::function<bool()> check);

private:
    struct Record
    {
        bool signalled = false;
        QWaitCondition condition;
        std::vector<uint8_t> parameters;
    };
    std::shared_ptr<Record> record(uint8_t id); // m_mutex held; creates the record when absent

    QMutex m_mutex;
    std::map<uint8_t, std::shared_ptr<Record>> m_records;
    std::function<bool()> m_stopCheck; // under m_mutex
};
