#pragma once

// A line edit's clear button fades in and out (160 ms) through an animation that Qt frees only when the fade ends:
// a suite that ends during a fade leaves it to the leak checker. Such a suite ends once no fade is running.
// Header-only; the suite links Qt5::Widgets.

#include <QAbstractAnimation>
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace AnimationsEnded {

inline bool noneRunning()
{
    for (const QWidget *w : QApplication::allWidgets()) {
        const auto animations = w->findChildren<QAbstractAnimation *>(QString(), Qt::FindDirectChildrenOnly);
        for (const QAbstractAnimation *a : animations) {
            if (a->state() == QAbstractAnimation::Running)
                return false;
        }
    }
    return true;
}

// Runs the event loop until every widget's animation has ended (and what it deletes on ending is deleted).
[[nodiscard]] inline bool wait(int timeoutMs = 10000)
{
    return QTest::qWaitFor(noneRunning, timeoutMs);
}

} // namespace AnimationsEnded
