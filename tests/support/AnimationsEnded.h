#pragma once

// A line edit's clear button fades in and out (160 ms) through an animation that has no parent and that Qt frees only
// when the fade ends: a suite that ends during a fade leaves it to the leak checker. Such a suite makes a Driver
// before its first widget (it then drives the application's animations, as Qt's own driver would) and, at its end,
// waits until no animation runs any more. Header-only; the suite links Qt5::Widgets.

#include <QAbstractAnimation>
#include <QBasicTimer>
#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <QTimerEvent>

namespace AnimationsEnded {

class Driver : public QAnimationDriver
{
public:
    Driver() { install(); }
    ~Driver() override { uninstall(); }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    // Runs the event loop until no animation has run through three passes of it (an animation just started gets
    // going only two queued calls later), then deletes what the ended ones left to be deleted.
    [[nodiscard]] bool waitUntilNoneRuns(int timeoutMs = 10000)
    {
        int quietPasses = 0;
        const bool ended = QTest::qWaitFor(
            [this, &quietPasses] {
                quietPasses = isRunning() ? 0 : quietPasses + 1;
                return quietPasses > 3;
            },
            timeoutMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ended;
    }

protected:
    void start() override
    {
        QAnimationDriver::start();
        m_tick.start(16, this); // a frame
    }
    void stop() override
    {
        m_tick.stop();
        QAnimationDriver::stop();
    }
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() == m_tick.timerId())
            advance();
        else
            QAnimationDriver::timerEvent(event);
    }

private:
    QBasicTimer m_tick;
};

} // namespace AnimationsEnded
