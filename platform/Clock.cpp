/*
 * Hands out the clock that timed code waits on: the installed one if there is one, else a
 * SystemClock built on first use. SystemClock measures against one monotonic timer shared by the
 * process, so setting the wall clock does not move its deadlines.
 */
#include "Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

namespace {
std::atomic<Clock *> g_installed{nullptr};

QElapsedTimer &monotonicBase()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}
} // namespace

Clock::~Clock() = default;

Clock &Clock::instance()
{
    if (Clock *c = g_installed.load())
        return *c;
    static SystemClock systemClock;
    return systemClock;
}

void Clock::setInstance(Clock *clock)
{
    g_installed.store(clock);
}

SystemClock::SystemClock() : m_startNs(monotonicBase().nsecsElapsed()) {}

qint64 SystemClock::monotonicMs() const
{
    // Whole milliseconds, rounded down: 1,999,999 ns after construction reads as 1.
    return (monotonicBase().nsecsElapsed() - m_startNs) / 1000000;
}

qint64 SystemClock::utcSeconds() const
{
    return QDateTime::currentSecsSinceEpoch();
}

void SystemClock::sleepMs(qint64 ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

bool SystemClock::wait(QWaitCondition &cond, QMutex &mutex, qint64 ms)
{
    // The wait takes an unsigned time, so a negative value would become a huge one.
    if (ms <= 0)
        return false;
    return cond.wait(&mutex, static_cast<unsigned long>(ms));
}
