#pragma once

#include <QtGlobal>

class QMutex;
class QWaitCondition;

// Every fixed pause and time-out of the device code goes through this seam with its real value, so that tests can
// run the very same code on a virtual clock instead of waiting real seconds.
class Clock
{
public:
    virtual ~Clock();

    // Milliseconds from an arbitrary fixed start; never runs backwards.
    virtual qint64 monotonicMs() const = 0;
    // Wall-clock time: whole seconds since the Unix epoch, UTC.
    virtual qint64 utcSeconds() const = 0;
    virtual void sleepMs(qint64 ms) = 0;
    // Waits on cond (mutex held by the caller, released while waiting) for at most ms milliseconds.
    // Returns true when woken, false when the time ran out.
    virtual bool wait(QWaitCondition &cond, QMutex &mutex, qint64 ms) = 0;

    // The clock in use. Tests install their own before creating the objects that use it; nullptr restores the
    // system clock. The installed object is not owned.
    static Clock &instance();
    static void setInstance(Clock *clock);
};

class SystemClock : public Clock
{
public:
    SystemClock();
    qint64 monotonicMs() const override;
    qint64 utcSeconds() const override;
    void sleepMs(qint64 ms) override;
    bool wait(QWaitCondition &cond, QMutex &mutex, qint64 ms) override;

private:
    qint64 m_startNs;
};
