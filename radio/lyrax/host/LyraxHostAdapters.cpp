/*
 * Implements the stack's locks, memory and events with Qt mutexes, malloc and wait conditions.
 * Events are records kept by id: setting one marks it and stores its parameters, and a wait
 * collects both and erases the record, so each signal satisfies one wait. One mutex guards the
 * records, and waiting releases it while asleep.
 */
#include "LyraxHostAdapters.h"

#include "Clock.h"

#include <algorithm>

namespace {
constexpr qint64 kStopCheckSliceMs = 250;
}
#include <cstdlib>
#include <cstring>

void Lock::Acquire()
{
    m_mutex.lock();
}

void Lock::Release()
{
    m_mutex.unlock();
}

LockInterface *LockFactory::CreateLock()
{
    return new Lock;
}

void LockFactory::DestroyLock(LockInterface *lock)
{
    delete lock;
}

void *MemoryManager::Allocate(std::size_t size)
{
    return std::malloc(size);
}

void MemoryManager::Free(void *pointer)
{
    std::free(pointer);
}

std::shared_ptr<EventManager::Record> EventManager::record(uint8_t id)
{
    auto it = m_records.find(id);
    if (it == m_records.end())
        it = m_records.emplace(id, std::make_shared<Record>()).first;
    return it->second;
}

void EventManager::SetEventWithParams(uint8_t id, const uint8_t *bytes, uint16_t length)
{
    QMutexLocker lock(&m_mutex);
    const std::shared_ptr<Record> r = record(id);
    // The mark stays until a wait or a reset takes it, so an event set before anyone waits is not
    // lost.
    r->signalled = true;
    if (bytes && length > 0)
        r->parameters.assign(bytes, bytes + length);
    else
        r->parameters.clear();
    r->condition.wakeOne();
}

void EventManager::SetEvent(uint8_t id)
{
    SetEventWithParams(id, nullptr, 0);
}

void EventManager::ResetEvent(uint8_t id)
{
    QMutexLocker lock(&m_mutex);
    // An id without a record is already unsignalled, so none is created.
    const auto it = m_records.find(id);
    if (it != m_records.end())
        it->second->signalled = false;
}

void EventManager::SetStopCheck(std::function<bool()> check)
{
    QMutexLocker lock(&m_mutex);
    m_stopCheck = std::move(check);
}

int32_t EventManager::WaitForEvent(uint8_t id, int32_t timeoutMs)
{
    return WaitForEventWithParams(id, timeoutMs, nullptr, 0, nullptr);
}

int32_t EventManager::WaitForEventWithParams(uint8_t id, int32_t timeoutMs, uint8_t *buffer, uint16_t capacity,
                                             uint16_t *outLength)
{
    Clock &clock = Clock::instance();
    QMutexLocker lock(&m_mutex);
    qint64 remaining = timeoutMs;
    for (;;) {
        // Held by the waiter, so the record outlives this wait even if it is erased meanwhile.
        const std::shared_ptr<Record> r = record(id);
        // Tested before the time, so a time-out of 0 still collects an event that is already set.
        if (r->signalled) {
            if (buffer) {
                // Parameters beyond the capacity are dropped, and the length reported is what was
                // copied.
                const uint16_t n = static_cast<uint16_t>(std::min<std::size_t>(r->parameters.size(), capacity));
                if (n > 0)
                    std::memcpy(buffer, r->parameters.data(), n);
                if (outLength)
                    *outLength = n;
            }
            m_records.erase(id);
            return LYRAX_WAIT_SIGNALLED;
        }
        // The check runs with m_mutex held, so it must not call back into this object.
        if (remaining <= 0 || (m_stopCheck && m_stopCheck()))
            return LYRAX_WAIT_TIMED_OUT;
        const qint64 start = clock.monotonicMs();
        // Only a wait that a stop can end is cut into slices; any other waits its whole time at once.
        const qint64 slice = m_stopCheck ? std::min<qint64>(remaining, kStopCheckSliceMs) : remaining;
        const qint64 deadline = start + slice;
        clock.wait(r->condition, m_mutex, slice);
        const qint64 now = clock.monotonicMs();
        // A signal that comes just as the time runs out stays for the next wait or reset.
        if (now >= deadline && slice >= remaining)
            return LYRAX_WAIT_TIMED_OUT;
        // Subtracts the time that really passed, so an early wake-up without a signal does not
        // shorten the wait. With a stop check, 600 ms runs as slices of 250, 250 and 100.
        remaining -= now - start;
    }
}
