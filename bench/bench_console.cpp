// The status console under a steady stream of 80-character lines in the real window, delivered three ways:
//  - by the window's own calls (appendDebugOutput), 100,000 lines: the cost per line must stop growing once the
//    console holds its 10000 characters (the time per line around the 1,000th and the last line about the same);
//  - as the worker sends them, queued signals from another thread, one line per pass of the event loop (a slow
//    trickle: each line is in the console before the next is sent); only the GUI thread's handling is timed;
//  - as the worker sends them from another thread while the GUI thread runs its event loop: 2,000 and 10,000 lines a
//    second, and back to back; timed is the GUI thread's busy time.
// A full console should take a line in at most 0.1 ms: radio tracing can bring hundreds of lines a second.
#include "SimEnvironment.h"
#include "VornCommsThread.h"
#include "updatesdialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kWindow = 500; // lines timed around each sample point
constexpr double kAllowedGrowth = 1.5;
constexpr double kTargetUs = 100.0; // per line in a full console

int gFirst = 0; // every run sends lines of its own, so the last line of one is not found in the console again

QString line(int i)
{
    i += gFirst;
    static const QString body(79 - 12, QLatin1Char('x'));
    return QStringLiteral("Line %1 ").arg(i, 6, 10, QLatin1Char('0')) + body + QLatin1Char('\n');
}

// Times the queued calls the window handles: the worker's lines and what they leave for the end of the pass.
struct Timing
{
    QObject *target = nullptr;
    qint64 handling = 0;
    int calls = 0;
    void reset() { handling = 0; calls = 0; }
} gTiming;

class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (receiver != gTiming.target || event->type() != QEvent::MetaCall)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        gTiming.handling += timer.nsecsElapsed();
        ++gTiming.calls;
        return result;
    }
};

const char *verdict(double us) { return us <= kTargetUs ? "met" : "NOT met"; }

// The window's own calls; returns whether the time per line stays flat.
bool direct(updatesdialog &window, int lines)
{
    QElapsedTimer timer;
    double atThousand = 0;
    double atEnd = 0;
    timer.start();
    qint64 windowStart = 0;
    for (int i = 1; i <= lines; ++i) {
        if (i == 1000 - kWindow / 2 || i == lines - kWindow + 1)
            windowStart = timer.nsecsElapsed();
        window.appendDebugOutput(line(i));
        if (i == 1000 + kWindow / 2 - 1)
            atThousand = double(timer.nsecsElapsed() - windowStart) / kWindow / 1000.0;
        if (i == lines)
            atEnd = double(timer.nsecsElapsed() - windowStart) / kWindow / 1000.0;
    }
    const double total = double(timer.nsecsElapsed()) / 1e9;
    std::printf("window's own calls: %d lines in %.2f s\n", lines, total);
    std::printf("  time per line at 1,000 lines:   %8.1f us\n", atThousand);
    std::printf("  time per line at %d lines: %8.1f us\n", lines, atEnd);
    const bool flat = atEnd <= atThousand * kAllowedGrowth;
    std::printf("  %s (limit: %.1fx)\n", flat ? "flat" : "GROWS", kAllowedGrowth);
    std::printf("  full console: %.1f us per line (target at most %.0f us): %s\n", atEnd, kTargetUs, verdict(atEnd));
    return flat;
}

// One queued line per pass: the other thread sends a line only when the console shows the one before.
void workerOnePerPass(QTextBrowser *console, int lines)
{
    QSemaphore go;
    QSemaphore sent;
    std::unique_ptr<QThread> sender(QThread::create([&] {
        for (int i = 1; i <= lines; ++i) {
            go.acquire();
            emit gCommsThread->sendDebugOutput(line(i));
            sent.release();
        }
    }));
    sender->start();
    const QString last = line(lines);
    QElapsedTimer timer;
    qint64 handling = 0;
    for (int i = 1; i <= lines; ++i) {
        go.release();
        sent.acquire();
        timer.start();
        // The line's queued call, then whatever it left for the end of the pass.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        if (i > lines - 2000)
            handling += timer.nsecsElapsed();
    }
    sender->wait();
    const bool shown = console->toPlainText().endsWith(last);
    const double us = double(handling) / 2000 / 1000.0;
    std::printf("worker, one line per pass: %d lines%s\n", lines, shown ? "" : " (LAST LINE NOT SHOWN)");
    std::printf("  full console: %.1f us per line in the GUI thread (target at most %.0f us): %s\n", us, kTargetUs,
                verdict(us));
}

// The other thread sends the lines, back to back or one every intervalUs microseconds; the GUI thread runs its event
// loop until the last one is shown. Timed: the window's handling of the queued calls.
void workerStream(QTextBrowser *console, int lines, int intervalUs)
{
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> sender(QThread::create([&] {
        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i <= lines; ++i) {
            if (intervalUs > 0) {
                while (clock.nsecsElapsed() < qint64(i) * intervalUs * 1000)
                    QThread::usleep(50);
            }
            emit gCommsThread->sendDebugOutput(line(i));
        }
        done = true;
    }));
    gTiming.reset();
    gTiming.target = console->window();
    const QString last = line(lines);
    QElapsedTimer wall;
    wall.start();
    sender->start();
    while (!done || !console->toPlainText().endsWith(last))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 wallTotal = wall.nsecsElapsed();
    const qint64 busyTotal = gTiming.handling;
    const int calls = gTiming.calls;
    gTiming.target = nullptr;
    sender->wait();
    const double us = double(busyTotal) / lines / 1000.0;
    if (intervalUs > 0)
        std::printf("worker, one line every %d us from another thread (%d a second): %d lines\n", intervalUs,
                    1000000 / intervalUs, lines);
    else
        std::printf("worker, lines sent back to back by another thread: %d lines\n", lines);
    std::printf("  full console: %.1f us per line handling queued calls in the GUI thread, %.1f us per line wall time "
                "(target at most %.0f us): %s\n",
                us, double(wallTotal) / lines / 1000.0, kTargetUs, verdict(us));
    // Each line is one queued call; what the window leaves for the end of a pass adds one call per pass (and the
    // worker's few other signals a call each, so the figure is a little low).
    std::printf("  queued calls handled: %d, about %.2f lines per pass\n", calls,
                calls > lines ? double(lines) / (calls - lines) : 0.0);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    // A shorter run for a quick look: bench_console <lines> (at least 2,000); one way of delivering only:
    // bench_console <lines> direct|pass|stream.
    const int kLines = argc > 1 ? qMax(2000, atoi(argv[1])) : 100000;
    const QString only = argc > 2 ? QString::fromLatin1(argv[2]) : QString();
    const auto runs = [&only](const char *way) { return only.isEmpty() || only == QLatin1String(way); };
    const int kWorkerLines = qMin(kLines, 20000);
    SimEnvironment env; // no unit attached: the worker idles
    updatesdialog window;
    auto *console = window.findChild<QTextBrowser *>(QStringLiteral("debugOutputTextBrowser"));
    gTiming.target = &window;

    const bool flat = !runs("direct") || direct(window, kLines);
    gFirst += kLines;
    if (runs("pass"))
        workerOnePerPass(console, kWorkerLines);
    for (int intervalUs : {500, 100, 0}) {
        gFirst += kWorkerLines;
        if (runs("stream"))
            workerStream(console, kWorkerLines, intervalUs);
    }
    return flat ? 0 : 1;
}
