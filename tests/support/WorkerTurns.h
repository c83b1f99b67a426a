#pragma once

// Waiting for the worker rather than for a while: a suite that drives the real window and must see that the worker
// has done (or has not done) something waits for whole turns of the worker's loop, however slowly the machine runs
// it. A suite includes "WorkerTurns.h" and links vorn_app.

#include "VornCommsThread.h"

#include <QObject>
#include <QTest>

namespace WorkerTurns {

// Runs the event loop until the worker (gCommsThread) has begun and finished `turns` whole turns of its loop after
// the call, and the window has taken in everything the worker reported in them. Every turn begins with the same
// signal (updateRadioNoteLabelonAdvFwUpgrade): turn n is complete when turn n + 1 announces itself, and what turn n
// reported to the window reached the window's thread before that announcement did. A request raised before the call
// has been served by then (the worker serves what is pending in every turn), so a check that something was NOT sent
// needs no time of its own. False when the worker did not get that far within timeoutMs of real time.
[[nodiscard]] inline bool wait(int turns = 2, int timeoutMs = 30000)
{
    if (!gCommsThread)
        return false;
    int begun = 0;
    QObject receiver; // on this thread: the count is kept here, in the order the window gets the worker's reports
    QObject::connect(gCommsThread, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade, &receiver,
                     [&begun] { ++begun; });
    return QTest::qWaitFor([&begun, turns] { return begun > turns; }, timeoutMs);
}

} // namespace WorkerTurns
