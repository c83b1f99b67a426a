// The status console under a steady stream of 80-character lines in the real window, delivered two ways, each at
// 100, 500, 2,000 and 10,000 lines a second (about 5 s of each, at most the lines asked for) and back to back:
//  - by the window's own calls (appendDebugOutput) from the GUI thread, which runs its event loop between calls;
//    back to back, 100,000 lines: the cost per line must stop growing once the console holds its 10000 characters
//    (the time per line over the first and the second half of the lines about the same);
//  - as the worker sends them from another thread while the GUI thread runs its event loop.
// Timed is the GUI thread's time in the window's own calls and in the window's events (see Timing), until the last
// line is shown.
// A full console should take a line in at most 0.1 ms: radio tracing can bring hundreds of lines a second.
#include "BenchSmoke.h"
#include "FormLookup.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"
#include "updatesdialog.h"

#include <QApplication>
#include <QElapsedTimer>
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
bool gSmoke = false;

QString line(int i)
{
    i += gFirst;
    static const QString body(79 - 12, QLatin1Char('x'));
    return QStringLiteral("Line %1 ").arg(i, 6, 10, QLatin1Char('0')) + body + QLatin1Char('\n');
}

// Times every event the window or anything in it handles, from the event loop: the queued calls that bring the
// worker's lines, the timer that puts them in, and what the console's text layout leaves for later (its own timer
// events). Events sent while one is handled are part of that one's time. The worker idles, so nearly all of it is the
// console's.
struct Timing
{
    QObject *target = nullptr;
    qint64 handling = 0;
    int calls = 0;
    int depth = 0;
    void reset() { handling = 0; calls = 0; }
    bool inTarget(const QObject *receiver) const
    {
        for (; receiver; receiver = receiver->parent()) {
            if (receiver == target)
                return true;
        }
        return false;
    }
} gTiming;

class TimingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!gTiming.target || gTiming.depth > 0 || !gTiming.inTarget(receiver))
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        ++gTiming.depth;
        const bool result = QApplication::notify(receiver, event);
        --gTiming.depth;
        gTiming.handling += timer.nsecsElapsed();
        ++gTiming.calls;
        return result;
    }
};

const char *verdict(double us) { return us <= kTargetUs ? "met" : "NOT met"; }

// The lines come back to back (intervalUs 0) or one every intervalUs microseconds, from the worker on another thread
// or from the window's own calls on the GUI thread, which runs its event loop between them; the GUI thread then runs
// its event loop until the last one is shown. Timed: the window's own calls and the events the window and what is in
// it handle. Returns whether the time per line stays flat (over the first and the second half of the lines).
bool stream(updatesdialog &window, QTextBrowser *console, bool fromWorker, int lines, int intervalUs)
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
    // What the window's start-up, the window's own calls or the run before left for the event loop is not part of
    // these lines' cost.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < (gSmoke ? 50 : 500))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int edits = 0;
    const QMetaObject::Connection counting = QObject::connect(
        console->document(), &QTextDocument::contentsChange, [&edits](int, int, int added) { edits += added > 0; });
    gTiming.reset();
    gTiming.target = console->window();
    const QString last = line(lines);
    qint64 atHalf = 0;
    QElapsedTimer wall;
    wall.start();
    if (fromWorker) {
        sender->start();
    } else {
        QElapsedTimer call;
        for (int i = 1; i <= lines; ++i) {
            if (intervalUs > 0) {
                while (wall.nsecsElapsed() < qint64(i) * intervalUs * 1000) {
                    QCoreApplication::processEvents();
                    QThread::usleep(50);
                }
            }
            if (i == lines / 2 + 1)
                atHalf = gTiming.handling;
            call.start();
            ++gTiming.depth; // what the call sends at once is its own time
            window.appendDebugOutput(line(i));
            --gTiming.depth;
            gTiming.handling += call.nsecsElapsed();
            QCoreApplication::processEvents();
        }
        done = true;
    }
    // The console's own widget is looked at, as the screen does: reading the window's console text would put in
    // every waiting line at once.
    while (!done || !console->toPlainText().endsWith(last))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const qint64 wallTotal = wall.nsecsElapsed();
    const qint64 busyTotal = gTiming.handling;
    const int calls = gTiming.calls;
    gTiming.target = nullptr;
    QObject::disconnect(counting);
    if (fromWorker)
        sender->wait();
    const double us = double(busyTotal) / lines / 1000.0;
    const char *who = fromWorker ? "worker, from another thread" : "window's own calls";
    if (intervalUs > 0)
        std::printf("%s, one line every %d us (%d a second): %d lines\n", who, intervalUs, 1000000 / intervalUs, lines);
    else
        std::printf("%s, back to back: %d lines\n", who, lines);
    std::printf("  full console: %.1f us per line in the GUI thread, %.1f us per line wall time "
                "(target at most %.0f us: %.2fx the target): %s\n",
                us, double(wallTotal) / lines / 1000.0, kTargetUs, us / kTargetUs, verdict(us));
    // Each time lines are put in, text is added at the console's end once.
    std::printf("  events handled: %d; about %.2f lines put in at a time\n", calls,
                edits > 0 ? double(lines) / edits : 0.0);
    if (fromWorker || intervalUs > 0)
        return true;
    const double firstHalf = double(atHalf) / (lines / 2) / 1000.0;
    const double secondHalf = double(busyTotal - atHalf) / (lines - lines / 2) / 1000.0;
    // A difference under a microsecond a line is the noise of a few edits in each half, not a cost that grows.
    const bool flat = secondHalf <= firstHalf * kAllowedGrowth || secondHalf - firstHalf < 1.0;
    std::printf("  time per line over the first half: %.1f us, over the second half: %.1f us: %s (limit: %.1fx)\n",
                firstHalf, secondHalf, flat ? "flat" : "GROWS", kAllowedGrowth);
    return flat;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimingApplication app(argc, argv);
    // A shorter run for a quick look: bench_console <lines> (at least 2,000); one way of delivering only:
    // bench_console <lines> direct|stream; at one rate only (0: back to back): bench_console <lines> direct|stream
    // <lines a second>. The smoke run takes 2,000 lines back to back and a tenth of a second at each rate.
    gSmoke = benchSmokeRun();
    const int kLines = argc > 1 ? qMax(2000, atoi(argv[1])) : gSmoke ? 2000 : 100000;
    const double secondsPerRate = gSmoke ? 0.1 : 5.0;
    const QString only = argc > 2 ? QString::fromLatin1(argv[2]) : QString();
    const auto runs = [&only](const char *way) { return only.isEmpty() || only == QLatin1String(way); };
    const int kStreamLines = qMin(kLines, 20000);
    SimEnvironment env; // no unit attached: the worker idles
    updatesdialog window;
    // Through the window, which builds the Status page the first time it is asked for a widget on it.
    auto *console = formChild<QTextBrowser>(window, "debugOutputTextBrowser");
    if (!console) {
        std::fprintf(stderr, "the window has no status console\n");
        return 1;
    }
    gTiming.target = &window;

    // The figures are for a full console.
    for (int i = 1; i <= 200; ++i)
        window.appendDebugOutput(line(i));
    window.consoleText();
    gFirst += 200;
    bool flat = true;
    const int onlyRate = argc > 3 ? atoi(argv[3]) : -1;
    for (const char *way : {"direct", "stream"}) {
        if (!runs(way))
            continue;
        const bool fromWorker = QLatin1String(way) == QLatin1String("stream");
        for (int rate : {100, 500, 2000, 10000, 0}) {
            if (onlyRate >= 0 && rate != onlyRate)
                continue;
            // The window's own calls back to back: all the lines asked for.
            const int lines = rate > 0 ? qMin(kStreamLines, int(rate * secondsPerRate))
                                       : fromWorker ? kStreamLines : kLines;
            flat = stream(window, console, fromWorker, lines, rate > 0 ? 1000000 / rate : 0) && flat;
            gFirst += lines;
        }
    }
    // Whether the cost per line stays flat is a speed verdict, which a smoke run's few lines cannot give.
    return flat || gSmoke ? 0 : 1;
}
