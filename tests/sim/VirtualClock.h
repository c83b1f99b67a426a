#pragma once

#include "Clock.h"

#include <QMutex>

#include <atomic>
#include <functional>

// A clock whose time moves only when someone sleeps on it, times out on it or advances it. Device code run on it
// waits no real seconds: a sleep or an unanswered wait costs (almost) no real time and moves virtual time instead.
// Thread-safe.
class VirtualClock : public Clock
{
public:
    explicit VirtualClock(qint64 startUtcSeconds = 1800000000);

    qint64 monotonicMs() const override;
    // The start time plus the virtual time elapsed, in whole seconds; setUtcSeconds moves it without touching
    // monotonicMs.
    qint64 utcSeconds() const override;
    // Advances virtual time by ms and returns at once (after yielding, so that other threads get a turn).
    void sleepMs(qint64 ms) override;
    // Waits real time on cond, at most realWaitCapMs() (and never longer than ms), so that another thread can still
    // wake it. Woken: true, virtual time unchanged. Not woken: virtual time advances by the full ms, false.
    bool wait(QWaitCondition &cond, QMutex &mutex, qint64 ms) override;
    // The same with a real wait of at most realCapMs instead of realWaitCapMs(): for a waiter that has already given
    // the other threads their chance in the same quiet spell (a read cut into short slices by its caller).
    bool wait(QWaitCondition &cond, QMutex &mutex, qint64 ms, qint64 realCapMs);

    void advance(qint64 ms);
    void setUtcSeconds(qint64 seconds);

    qint64 realWaitCapMs() const;
    void setRealWaitCapMs(qint64 ms);

    // While the gate is set and answers false, a wait lets no virtual time pass: it goes on waiting in real time,
    // woken or not, until the gate opens (or, once, kGateLimitRealMs have passed: from then on the gate is ignored,
    // so that a gate that never opens fails the test instead of hanging it). For code that waits on something real, an outside program for one: virtual time
    // must not run out while that program is merely slow to get going on a loaded machine. Cleared with {}.
    static constexpr qint64 kGateLimitRealMs = 20000;
    void setWaitGate(std::function<bool()> gate);

    // Called with the new time after every sleep and every wait that ran out, on the thread that slept or waited,
    // with no lock of the clock held; a wait has let go of its mutex for the call, as it does while it waits. A test
    // acts through it at a chosen moment of a long wait (a stop request, say). Empty: nothing is called.
    void setOnTimeMoved(std::function<void(qint64 nowMs)> hook);

    // The virtual time of the next thing a simulated peer will do on its own (an answer that comes after a delay),
    // or a time not after now when there is none. While set, a wait that is not woken lets virtual time pass only up
    // to that moment when it comes before the wait's end, runs the time-moved hook there (which lets the peer act)
    // and returns as woken, so that the waiter looks again: answers arrive at their own virtual time, one by one,
    // with no thread of their own. Empty: waits run out as above.
    void setNextEvent(std::function<qint64()> nextEventMs);

private:
    bool gateOpen() const;
    bool hasHook() const;
    void timeMoved();

    mutable QMutex m_hookMutex;
    std::function<void(qint64)> m_onTimeMoved;

    qint64 nextEventMs() const; // 0 when none is set
    mutable QMutex m_nextEventMutex;
    std::function<qint64()> m_nextEvent;

    mutable QMutex m_gateMutex;
    std::function<bool()> m_gate;
    bool m_gateGivenUp = false; // under m_gateMutex
    std::atomic<qint64> m_ms{0};
    std::atomic<qint64> m_utcBase; // utcSeconds() at virtual time 0
    std::atomic<qint64> m_realWaitCapMs{20};
};
