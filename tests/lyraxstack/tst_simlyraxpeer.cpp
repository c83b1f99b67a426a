// The simulated radio host peer's own codec against bytes worked out by hand (and Python's arithmetic), and the
// virtual clock's stop at the peer's next answer.

#include "SimLyraxPeer.h"
#include "VirtualClock.h"

#include <QtTest>

using Bytes = SimLyraxPeer::Bytes;

class TestSimLyraxPeer : public QObject
{
    Q_OBJECT

private slots:
    void itsCrcAndPacketsAreTheProtocols()
    {
        const char digits[] = "123456789";
        QCOMPARE(int(SimLyraxPeer::crc8(reinterpret_cast<const uint8_t *>(digits), 9)), 0xF4);
        QCOMPARE(int(SimLyraxPeer::crc8({0x02, 0xA1, 0x03, 0x08, 0x01, 0x00})), 0xBD);
        // READ of command 0x0102 with token 0 and no data: 13 bytes.
        const Bytes command{0x02, 0xA1, 0x03, 0x08, 0x01, 0x00, 0xBD, 0xFF, 0x02, 0x00, 0x02, 0x01, 0x38};
        QCOMPARE(SimLyraxPeer::buildApplication(3, 1, 0, {0xFF, 0x02, 0x00, 0x02, 0x01}), command);
        QCOMPARE(SimLyraxPeer::buildAck(7, 0), (Bytes{0x10, 0x07, 0x00, 0x00, 0x00, SimLyraxPeer::crc8({0x10, 7, 0, 0, 0})}));
        QCOMPARE(SimLyraxPeer::buildAck(5, 7), (Bytes{0x10, 0x05, 0x00, 0x07, 0x00, 0x17}));

        // The host's stream: garbage, a damaged copy, then the good packet and a quick-burn block.
        SimLyraxPeer peer;
        peer.handlers[0x0102] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::answer({0x42}); };
        Bytes stream{0x55, 0xA1};
        Bytes damaged = command;
        damaged.back() ^= 1;
        stream.insert(stream.end(), damaged.begin(), damaged.end());
        stream.insert(stream.end(), command.begin(), command.end());
        Bytes quick(263, 0);
        quick[0] = 0xA1;
        quick[1] = 0xA2;
        quick[2] = 0x03;
        quick[4] = 0xAA;
        quick[260] = 0xA0;
        quick[261] = 0xB1;
        quick[262] = 0xB2;
        stream.insert(stream.end(), quick.begin(), quick.end());
        for (uint8_t b : stream)
            peer.write(&b, 1);
        QCOMPARE(peer.commands.size(), size_t(1));
        QCOMPARE(peer.commands[0].id, uint16_t(0x0102));
        QCOMPARE(int(peer.commands[0].type), 2);
        QVERIFY(peer.badPackets >= 3);
        QCOMPARE(peer.quickBurnIndexes, std::vector<uint16_t>{3});
        QCOMPARE(int(peer.quickBurnImage[3][0]), 0xAA);

        Bytes answer;
        QVERIFY(peer.takeDue(answer));
        QCOMPARE(answer, SimLyraxPeer::buildApplication(3, 1, 0, {0xFF, 0x03, 0x00, 0x02, 0x01, 0x42}));
        QVERIFY(!peer.takeDue(answer));
    }

    // A wait on the virtual clock stops at the peer's next answer, lets it act there, and reports itself woken.
    void aWaitStopsAtTheNextAnswer()
    {
        VirtualClock clock;
        qint64 next = 500;
        int acted = 0;
        clock.setRealWaitCapMs(1);
        clock.setNextEvent([&] { return next; });
        clock.setOnTimeMoved([&](qint64 now) {
            if (now == next) {
                ++acted;
                next = 0;
            }
        });
        QMutex mutex;
        QWaitCondition condition;
        QMutexLocker lock(&mutex);
        QVERIFY(clock.wait(condition, mutex, 8000));
        QCOMPARE(clock.monotonicMs(), qint64(500));
        QCOMPARE(acted, 1);
        QVERIFY(!clock.wait(condition, mutex, 100)); // nothing more to come: the wait runs out
        QCOMPARE(clock.monotonicMs(), qint64(600));
        next = 700;
        QVERIFY(!clock.wait(condition, mutex, 50)); // after the wait's end: not this wait's business
        QCOMPARE(clock.monotonicMs(), qint64(650));
        QCOMPARE(acted, 1);
    }
};

QTEST_GUILESS_MAIN(TestSimLyraxPeer)
#include "tst_simlyraxpeer.moc"
