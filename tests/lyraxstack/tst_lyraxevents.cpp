// The host's event service of the radio host stack: one-shot signals with bytes, on the clock seam's steady time.

#include "LyraxHostAdapters.h"
#include "VirtualClock.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <vector>

// Sets signals on the event service and reads them back through waits, which return 0 when the
// signal was there and 3 when the time ran out. The tests run on a virtual clock, so a time-out
// moves that clock instead of costing real seconds. Signals come from the waiting thread
// beforehand, from a clock hook that fires while the wait moves time, or from a second thread. The
// last test turns to the locks and has two threads compete for one.
class TestLyraxEvents : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and each data row, so no hook, cap or elapsed time
    // carries over.
    void init()
    {
        m_clock = new VirtualClock;
        Clock::setInstance(m_clock);
    }
    void cleanup()
    {
        // Taken out before the delete, so the seam is not left pointing at a destroyed clock.
        Clock::setInstance(nullptr);
        delete m_clock;
        m_clock = nullptr;
    }

    void parametersAreCutToTheCapacityAndDeliveredOnce()
    {
        EventManager events;
        std::vector<uint8_t> sent(300);
        // The byte after the cut, at index 256, is 1 (1793 modulo 256), so the zero expected there
        // later would show a copy that ran one byte too far.
        for (size_t i = 0; i < sent.size(); ++i)
            sent[i] = static_cast<uint8_t>(i * 7 + 1);
        events.SetEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, sent.data(), 300);
        uint8_t buffer[300] = {};
        uint16_t length = 0;
        QCOMPARE(events.WaitForEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, 1000, buffer, 256, &length), 0);
        QCOMPARE(int(length), 256);
        QVERIFY(std::equal(buffer, buffer + 256, sent.begin()));
        QCOMPARE(int(buffer[256]), 0); // nothing past the capacity
        // A time-out of 0 only polls. The first wait used the signal up, so this one finds none.
        QCOMPARE(events.WaitForEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, 0, buffer, 256, &length), 3);
    }

    void aResetSignalIsGoneAndASecondSetReplacesTheFirst()
    {
        EventManager events;
        events.SetEvent(LYRAX_EVENT_APPLICATION_EVENT);
        events.ResetEvent(LYRAX_EVENT_APPLICATION_EVENT);
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_APPLICATION_EVENT, 0), 3);

        const uint8_t first = 40, second = 41;
        events.SetEventWithParams(LYRAX_EVENT_PROGRESS, &first, 1);
        // Set again before anyone waited: one wait gets 41 and the next gets 3, so sets are not
        // queued.
        events.SetEventWithParams(LYRAX_EVENT_PROGRESS, &second, 1);
        uint8_t got = 0;
        uint16_t length = 0;
        QCOMPARE(events.WaitForEventWithParams(LYRAX_EVENT_PROGRESS, 0, &got, 1, &length), 0);
        QCOMPARE(int(got), 41);
        QCOMPARE(int(length), 1);
        QCOMPARE(events.WaitForEventWithParams(LYRAX_EVENT_PROGRESS, 0, &got, 1, &length), 3);

        // A set without bytes after one with bytes leaves none behind.
        events.SetEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, &first, 1);
        events.SetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
        // Preset to a value no branch here would produce, so the 0 below must have been written by
        // the wait.
        length = 99;
        QCOMPARE(events.WaitForEventWithParams(LYRAX_EVENT_COMMAND_RESPONSE, 0, &got, 1, &length), 0);
        QCOMPARE(int(length), 0);
    }

    void anUnansweredWaitCostsItsTimeOutInVirtualTimeOnly()
    {
        EventManager events;
        QElapsedTimer real;
        real.start();
        const qint64 before = m_clock->monotonicMs();
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_DEVICE_RESTART, 4000), 3);
        QCOMPARE(m_clock->monotonicMs() - before, qint64(4000));
        // Well under the 4000 ms asked for, so a wait that really slept would fail here.
        QVERIFY(real.elapsed() < 2000);

    }

    // A stop that comes while the stack waits for the radio ends the wait within a quarter second of virtual time;
    // without a stop the wait still runs its whole time and a signal still ends it.
    void aStopEndsTheWaitPromptly_data()
    {
        QTest::addColumn<qint64>("stopAtMs");   // -1: never
        QTest::addColumn<qint64>("signalAtMs"); // -1: never
        QTest::addColumn<int>("expected");
        QTest::addColumn<qint64>("earliestEndMs");
        QTest::addColumn<qint64>("latestEndMs");
        QTest::newRow("stop already set") << qint64(0) << qint64(-1) << 3 << qint64(0) << qint64(0);
        // The stop may be noticed up to 250 ms late, hence 1200 to 1450.
        QTest::newRow("stop in the middle") << qint64(1200) << qint64(-1) << 3 << qint64(1200) << qint64(1450);
        QTest::newRow("no stop") << qint64(-1) << qint64(-1) << 3 << qint64(3000) << qint64(3000);
        // The hook sees time only where the clock halts, so the signal may be set somewhat after
        // 700.
        QTest::newRow("signal before any stop") << qint64(-1) << qint64(700) << 0 << qint64(700) << qint64(1000);
    }
    void aStopEndsTheWaitPromptly()
    {
        QFETCH(qint64, stopAtMs);
        QFETCH(qint64, signalAtMs);
        QFETCH(int, expected);
        QFETCH(qint64, earliestEndMs);
        QFETCH(qint64, latestEndMs);
        EventManager events;
        const qint64 start = m_clock->monotonicMs();
        // Times count from the start of the wait. A stopAtMs of -1 fails the first condition, so
        // the check stays false.
        events.SetStopCheck([&] { return stopAtMs >= 0 && m_clock->monotonicMs() - start >= stopAtMs; });
        bool signalled = false;
        // Runs inside the wait, as that is what moves the clock here. The flag limits it to one
        // signal, at the first halt at or past signalAtMs.
        m_clock->setOnTimeMoved([&](qint64 now) {
            if (signalAtMs >= 0 && !signalled && now - start >= signalAtMs) {
                signalled = true;
                events.SetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
            }
        });
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 3000), expected);
        // The hook refers to locals of this function, so it is removed before they go.
        m_clock->setOnTimeMoved({});
        const qint64 took = m_clock->monotonicMs() - start;
        QVERIFY2(took >= earliestEndMs && took <= latestEndMs, qPrintable(QString::number(took)));
    }

    void aSignalThatComesLateStaysForTheNextWait()
    {
        EventManager events;
        // Nobody is waiting any more when the signal is set next; it has to be kept until the
        // following poll.
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 100), 3);
        events.SetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 0), 0);

        // Signalled just as the time runs out: the wait reports the time-out and the signal waits for the next one.
        m_clock->setOnTimeMoved([&](qint64) { events.SetEvent(LYRAX_EVENT_COMMAND_RESPONSE); });
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 500), 3);
        m_clock->setOnTimeMoved({});
        QCOMPARE(events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 0), 0);
    }

    void aSignalFromAnotherThreadWakesTheWaiterWithItsBytes()
    {
        EventManager events;
        m_clock->setRealWaitCapMs(10000); // the other thread has all the time it needs to come first
        const uint8_t answer[3] = {1, 2, 3};
        QThread *setter = QThread::create([&] {
            // Gives the main thread time to start waiting. Should the signal come first after all,
            // it is kept and the wait still succeeds.
            QThread::msleep(30);
            events.SetEventWithParams(LYRAX_EVENT_BOOTLOADER_DATA, answer, 3);
        });
        setter->start();
        uint8_t got[64] = {};
        uint16_t length = 0;
        const qint64 before = m_clock->monotonicMs();
        QCOMPARE(events.WaitForEventWithParams(LYRAX_EVENT_BOOTLOADER_DATA, 4000, got, 64, &length), 0);
        setter->wait();
        delete setter;
        QCOMPARE(int(length), 3);
        QCOMPARE(int(got[2]), 3);
        QCOMPARE(m_clock->monotonicMs(), before); // woken, not timed out
    }

    // The deadline is kept on steady time: a wall clock put forward an hour while a command waits for its answer
    // must not turn the answer into a time-out.
    void aWallClockJumpDoesNotEndAWait()
    {
        EventManager events;
        m_clock->setRealWaitCapMs(10000);
        QThread *setter = QThread::create([&] {
            // The first pause lets the wait begin, the second gives a wait counted in wall time
            // the chance to give up: the jump is 3600 s against a time-out of 8 s.
            QThread::msleep(30);
            m_clock->setUtcSeconds(m_clock->utcSeconds() + 3600);
            QThread::msleep(30);
            events.SetEvent(LYRAX_EVENT_COMMAND_RESPONSE);
        });
        setter->start();
        // Kept in a variable and compared after the join, because a failing QCOMPARE returns at
        // once and would leave the thread using dead locals.
        const int32_t result = events.WaitForEvent(LYRAX_EVENT_COMMAND_RESPONSE, 8000);
        setter->wait();
        delete setter;
        QCOMPARE(result, 0);
    }

    void locksExcludeEachOther()
    {
        LockFactory factory;
        LockInterface *lock = factory.CreateLock();
        QVERIFY(lock);
        int shared = 0;
        auto work = [&] {
            for (int i = 0; i < 20000; ++i) {
                lock->Acquire();
                // A plain int on purpose: the read and the write are separate steps, so without
                // exclusion increments could be lost and the sum fall short of 2 * 20000.
                shared = shared + 1;
                lock->Release();
            }
        };
        QThread *a = QThread::create(work);
        QThread *b = QThread::create(work);
        a->start();
        b->start();
        a->wait();
        b->wait();
        delete a;
        delete b;
        QCOMPARE(shared, 40000);
        factory.DestroyLock(lock);
        factory.DestroyLock(nullptr);
    }

private:
    // Owned by the fixture: made in init, deleted in cleanup, null between tests.
    VirtualClock *m_clock = nullptr;
};

QTEST_GUILESS_MAIN(TestLyraxEvents)
#include "tst_lyraxevents.moc"
