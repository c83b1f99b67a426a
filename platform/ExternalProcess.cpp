/*
 * Runs a program through QProcess and waits for it in a loop that alternates a short real poll
 * with a step on the clock. start() comes first, then waitForFinished(); exitCode() is meaningful
 * only after Exited. Restart, stop, time-out and destruction all end a running program through
 * killAndReap().
 */
#include "ExternalProcess.h"

#include "Clock.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <algorithm>

ExternalProcess::ExternalProcess(Clock &clock) : m_clock(clock)
{
    // Nobody reads the program's output: a pipe nobody empties could stall a talkative program.
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

ExternalProcess::~ExternalProcess()
{
    killAndReap();
}

void ExternalProcess::start(const QString &program, const QStringList &arguments)
{
    // QProcess refuses to start while its program is still running, so an earlier run is ended
    // first.
    killAndReap();
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start(QIODevice::NotOpen);
}

ExternalProcess::Outcome ExternalProcess::waitForFinished(qint64 timeoutMs, const std::function<bool()> &stopped)
{
    // The pause between polls is a timed wait nobody wakes: real time on the real clock, virtual time in tests.
    QMutex pauseMutex;
    QWaitCondition neverWoken;
    QMutexLocker pauseLock(&pauseMutex);

    const qint64 deadline = m_clock.monotonicMs() + timeoutMs;
    for (;;) {
        // The state is checked too because waitForFinished() also returns false for a program that
        // has already ended.
        if (m_process.waitForFinished(kPollRealMs) || m_process.state() == QProcess::NotRunning)
            break;
        if (stopped && stopped()) {
            killAndReap();
            return Outcome::Stopped;
        }
        const qint64 now = m_clock.monotonicMs();
        if (now >= deadline) {
            killAndReap();
            return Outcome::TimedOut;
        }
        // The last step is cut to the time left: 1200 ms on a virtual clock passes as 500, 500 and
        // 200.
        m_clock.wait(neverWoken, pauseMutex, std::min(kClockStepMs, deadline - now));
    }
    // Tested before exitStatus(), since a program that never started did not crash and would
    // otherwise pass as Exited.
    if (m_process.error() == QProcess::FailedToStart)
        return Outcome::FailedToStart;
    if (m_process.exitStatus() == QProcess::CrashExit)
        return Outcome::Crashed;
    return Outcome::Exited;
}

int ExternalProcess::exitCode() const
{
    return m_process.exitCode();
}

void ExternalProcess::killAndReap()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(kReapRealMs);
}
