#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

class Clock;

// One run of an outside program, started with an argument list (never through a shell), its output discarded.
// The time allowed is measured on the clock seam, so the same code waits real seconds in the program and virtual
// ones in tests: the program is polled in short real slices, and between polls the clock is waited on in steps that
// a virtual clock passes at once. A program that overruns its time is killed and reaped, and so is one still running
// when the object goes.
class ExternalProcess
{
public:
    enum class Outcome {
        Exited,        // ran to its end; exitCode() holds its code
        FailedToStart, // missing, not executable, ...
        Crashed,       // ended by a signal
        TimedOut,      // still running when the time was up: killed
        Stopped,       // still running when the caller's stop check said so: killed
    };

    // Real time of one poll of the program, and the clock step between polls: a program that ends is noticed within
    // about kPollRealMs + kClockStepMs on the real clock.
    static constexpr int kPollRealMs = 10;
    static constexpr qint64 kClockStepMs = 500;
    // Real time allowed for a killed program to be reaped.
    static constexpr int kReapRealMs = 5000;

    explicit ExternalProcess(Clock &clock);
    ~ExternalProcess();
    ExternalProcess(const ExternalProcess &) = delete;
    ExternalProcess &operator=(const ExternalProcess &) = delete;

    void start(const QString &program, const QStringList &arguments);
    // stopped, when given, is asked at every poll: a program still running when it says true is killed at once.
    Outcome waitForFinished(qint64 timeoutMs, const std::function<bool()> &stopped = {});
    int exitCode() const;

private:
    void killAndReap();

    Clock &m_clock;
    QProcess m_process;
};
