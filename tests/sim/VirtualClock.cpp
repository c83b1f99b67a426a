/*
 * Keeps virtual time in an atomic counter that sleeps, unanswered waits and advance move forward.
 * A wait first blocks in real time so that other threads can signal it, then holds while the gate
 * is shut, and finally jumps to its own end or to an earlier event.
 */
#include "VirtualClock.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>

VirtualClock::VirtualClock(qint64 startUtcSeconds) : m_utcBase(startUtcSeconds) {}

qint64 VirtualClock::monotonicMs() const
{
    return m_ms.load();
}

qint64 VirtualClock::utcSeconds() const
{
    return m_utcBase.load() + m_ms.load() / 1000;
}

void VirtualClock::sleepMs(qint64 ms)
{
    advance(ms);
    timeMoved();
    QThread::yieldCurrentThread();
}

bool VirtualClock::wait(QWaitCondition &cond, QMutex &mutex, qint64 ms)
{
    return wait(cond, mutex, ms, m_realWaitCapMs.load());
}

bool VirtualClock::wait(QWaitCondition &cond, QMutex &mutex, qint64 ms, qint64 realCapMs)
{
    if (ms <= 0)
        return false;
    // The smallest limit wins, but at least 1 ms: a 250 ms wait under caps of 1 and 20 blocks for
    // 1 real ms.
    const qint64 realMs = std::max<qint64>(1, std::min({ms, realCapMs, m_realWaitCapMs.load()}));
    if (cond.wait(&mutex, static_cast<unsigned long>(realMs)))
        return true;
    QElapsedTimer closed;
    closed.start();
    while (!gateOpen()) {
        if (closed.elapsed() >= kGateLimitRealMs) {
            QMutexLocker lock(&m_gateMutex);
            m_gateGivenUp = true; // for the rest of this gate's life
            break;
        }
        if (cond.wait(&mutex, static_cast<unsigned long>(realMs)))
            return true;
    }
    const qint64 now = m_ms.load();
    const qint64 next = nextEventMs();
    // At 1000 with ms 250, an event at 1100 advances time by 100 and returns true; one at 1250 is
    // not earlier than the end, so the full 250 pass and the result is false.
    const bool eventFirst = next > now && next - now < ms;
    advance(eventFirst ? next - now : ms);
    if (hasHook()) {
        mutex.unlock();
        timeMoved();
        mutex.lock();
    }
    return eventFirst;
}

void VirtualClock::setNextEvent(std::function<qint64()> nextEventMs)
{
    QMutexLocker lock(&m_nextEventMutex);
    m_nextEvent = std::move(nextEventMs);
}

qint64 VirtualClock::nextEventMs() const
{
    std::function<qint64()> next;
    {
        QMutexLocker lock(&m_nextEventMutex);
        // Called from a copy outside the lock, so the callback may itself call setNextEvent.
        next = m_nextEvent;
    }
    return next ? next() : 0;
}

bool VirtualClock::hasHook() const
{
    QMutexLocker lock(&m_hookMutex);
    return static_cast<bool>(m_onTimeMoved);
}

void VirtualClock::setOnTimeMoved(std::function<void(qint64)> hook)
{
    QMutexLocker lock(&m_hookMutex);
    m_onTimeMoved = std::move(hook);
}

void VirtualClock::timeMoved()
{
    std::function<void(qint64)> hook;
    {
        QMutexLocker lock(&m_hookMutex);
        hook = m_onTimeMoved;
    }
    if (hook)
        hook(m_ms.load());
}

void VirtualClock::setWaitGate(std::function<bool()> gate)
{
    QMutexLocker lock(&m_gateMutex);
    m_gate = std::move(gate);
    m_gateGivenUp = false;
}

bool VirtualClock::gateOpen() const
{
    QMutexLocker lock(&m_gateMutex);
    // The gate runs with m_gateMutex held, so it must not call setWaitGate.
    return !m_gate || m_gateGivenUp || m_gate();
}

void VirtualClock::advance(qint64 ms)
{
    if (ms > 0)
        m_ms.fetch_add(ms);
}

void VirtualClock::setUtcSeconds(qint64 seconds)
{
    // Takes off the seconds already elapsed, so that utcSeconds reports the given value now: at
    // 5000 ms the base is seconds - 5.
    m_utcBase.store(seconds - m_ms.load() / 1000);
}

qint64 VirtualClock::realWaitCapMs() const
{
    return m_realWaitCapMs.load();
}

void VirtualClock::setRealWaitCapMs(qint64 ms)
{
    m_realWaitCapMs.store(std::max<qint64>(1, ms));
}
