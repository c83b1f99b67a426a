#pragma once

#include "SimController.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QWaitCondition>

#include <memory>
#include <optional>

// Keeps the worker inside one ping of the unit until released: the unit is slow to answer, so the worker holds the
// link's transfer lock meanwhile, serves no request, and the test alone answers the window's requests.
class HeldWorker
{
public:
    explicit HeldWorker(SimController &unit) : m_state(std::make_shared<State>())
    {
        auto state = m_state;
        unit.setHandler(0, [state](const QByteArray &) {
            QMutexLocker lock(&state->mutex);
            state->inside = true;
            while (state->holding)
                state->released.wait(&state->mutex);
            return std::optional<QByteArray>(QByteArray());
        });
    }
    ~HeldWorker() { release(); }
    HeldWorker(const HeldWorker &) = delete;
    HeldWorker &operator=(const HeldWorker &) = delete;

    bool waitUntilInside()
    {
        return QTest::qWaitFor(
            [this] {
                QMutexLocker lock(&m_state->mutex);
                return m_state->inside;
            },
            10000);
    }
    void release()
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->holding = false;
        m_state->released.wakeAll();
    }

private:
    struct State
    {
        QMutex mutex;
        QWaitCondition released;
        bool inside = false;
        bool holding = true;
    };
    std::shared_ptr<State> m_state;
};
