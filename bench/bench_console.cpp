// The status console under a steady stream of lines: 100,000 appends of 80-character lines to the real window's
// console. The cost per line must stop growing once the console holds its 10000 characters (the time per line
// around the 1,000th and the 100,000th line about the same), and a full console takes a line in at most 0.1 ms:
// radio tracing can bring hundreds of lines a second.
#include "SimEnvironment.h"
#include "updatesdialog.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kWindow = 500; // lines timed around each sample point
constexpr double kAllowedGrowth = 1.5;
constexpr double kTargetUs = 100.0; // per line in a full console

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A shorter run for a quick look: bench_console <lines> (at least 2,000).
    const int kLines = argc > 1 ? qMax(2000, atoi(argv[1])) : 100000;
    SimEnvironment env; // no unit attached: the worker idles
    updatesdialog window;

    const QString body(79 - 12, QLatin1Char('x'));
    QElapsedTimer timer;
    double atThousand = 0;
    double atEnd = 0;
    timer.start();
    qint64 windowStart = 0;
    for (int i = 1; i <= kLines; ++i) {
        if (i == 1000 - kWindow / 2 || i == kLines - kWindow + 1)
            windowStart = timer.nsecsElapsed();
        window.appendDebugOutput(QStringLiteral("Line %1 ").arg(i, 6, 10, QLatin1Char('0')) + body
                                 + QLatin1Char('\n'));
        if (i == 1000 + kWindow / 2 - 1)
            atThousand = double(timer.nsecsElapsed() - windowStart) / kWindow / 1000.0;
        if (i == kLines)
            atEnd = double(timer.nsecsElapsed() - windowStart) / kWindow / 1000.0;
    }
    const double total = double(timer.nsecsElapsed()) / 1e9;
    std::printf("console appends: %d lines of 80 characters in %.2f s\n", kLines, total);
    std::printf("time per line at 1,000 lines:   %8.1f us\n", atThousand);
    std::printf("time per line at %d lines: %8.1f us\n", kLines, atEnd);
    const bool flat = atEnd <= atThousand * kAllowedGrowth;
    std::printf("%s (limit: %.1fx)\n", flat ? "flat" : "GROWS", kAllowedGrowth);
    std::printf("time per line in a full console %.1f us (target at most %.0f us): %s\n", atEnd, kTargetUs,
                atEnd <= kTargetUs ? "met" : "NOT met");
    return flat ? 0 : 1;
}
