// The worker's fourth-generation radio operations against a simulated controller that carries the tunnel to the
// simulated radio: the bracket of commands 49 and 50 and the pause before its close, the retries of API writes and
// reads, side and version, the kept-open session with commands 54 and 55, and a trace session of the running worker
// that ends cleanly when the unit is pulled out or the worker stops.
#include "LyraxHost.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <memory>

namespace {

// A fourth-generation controller that takes the radio's bytes in tunnel frames and wants no bracket of commands 49
// and 50 from the worker's own link (it gets them through the stack's handle while a session is open).
SimProfile tunnelUnit()
{
    SimProfile p;
    p.modelId = 2301;
    p.controllerType = 1;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 40, 0};
    return p;
}

// An answer that fails the first `failures` calls (NACK), then answers `data`.
SimLyraxPeer::Handler failingThen(int failures, SimLyraxPeer::Bytes data, int *calls)
{
    return [=](const SimLyraxPeer::Command &) {
        return ++*calls <= failures ? SimLyraxPeer::Reply::nack(7) : SimLyraxPeer::Reply::answer(data);
    };
}

} // namespace

class TestLyraxOperations : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    SimLyraxTunnel *m_radio = nullptr;
    std::unique_ptr<WorkerProbe> m_worker;

    QVector<quint8> controllerCommands() const
    {
        QVector<quint8> commands;
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command != SimLyraxTunnel::kTypeRadioData && f.command != SimLyraxTunnel::kTypeFast
                && f.command != SimLyraxTunnel::kTypeSlow)
                commands.append(f.command);
        }
        return commands;
    }

    std::vector<uint16_t> radioIds()
    {
        std::vector<uint16_t> ids;
        m_radio->withPeer([&](SimLyraxPeer &radio) { ids = radio.commandIds(); });
        return ids;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_unit = std::make_shared<SimController>(tunnelUnit());
        m_radio = &SimLyraxTunnel::attachTo(*m_unit, m_env->clock());
        m_env->bus().attach(m_unit);
        m_worker = std::make_unique<WorkerProbe>();
        QCOMPARE(linkToOnlyUnit(m_env->bus(), *m_worker), int(LIBUSB_SUCCESS));
        const SimProfile p = m_unit->profileSnapshot();
        m_worker->identity.modelId = p.modelId;
        m_worker->identity.controllerType = p.controllerType;
        m_worker->identity.controllerSubtype = p.controllerSubtype;
        m_worker->controllerVersion = p.controllerVersion;
        gCommsThread = m_worker.get(); // as the window makes it: the stack asks it how the controller takes bytes
        gLyraxSide = 0;
    }

    void cleanup()
    {
        LyraxSetPersistentHandle(nullptr, false, nullptr, nullptr);
        QVERIFY(!gLyraxHandle.readerThread.joinable());
        gCommsThread = nullptr;
        QCOMPARE(unlink(m_env->bus(), *m_worker), 0);
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
    }

    // Retries: a failed call is made again with the same data, three calls at most; the first success or the third
    // call's result is the operation's. The operation ends 1.5 s after the last call (where the bracket closes;
    // this controller wants none from the worker's link).
    void apiWriteAndReadRetries_data()
    {
        QTest::addColumn<bool>("read");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("ok");
        QTest::newRow("write answered at once") << false << 0 << 1 << true;
        QTest::newRow("write: two failures, then success") << false << 2 << 3 << true;
        QTest::newRow("write: three failures") << false << 3 << 3 << false;
        QTest::newRow("read: two failures, then success") << true << 2 << 3 << true;
        QTest::newRow("read: three failures") << true << 5 << 3 << false;
    }
    void apiWriteAndReadRetries()
    {
        QFETCH(bool, read);
        QFETCH(int, failures);
        QFETCH(int, calls);
        QFETCH(bool, ok);
        int taken = 0;
        const SimLyraxPeer::Bytes answer{0x21, 0x22, 0x23};
        m_radio->withPeer([&](SimLyraxPeer &radio) { radio.handlers[500] = failingThen(failures, answer, &taken); });
        const quint8 data[2] = {0x0A, 0x0B};
        quint8 reply[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        int replyLength = 2; // room for two of the three bytes the radio answers
        const int result = read ? m_worker->vorn_lyrax_api_get(m_worker->handle, 500, data, 2, reply, &replyLength)
                                : m_worker->vorn_lyrax_api_set(m_worker->handle, 500, data, 2);

        QCOMPARE(result == 0, ok);
        QCOMPARE(taken, calls);
        m_radio->withPeer([&](SimLyraxPeer &radio) {
            for (const SimLyraxPeer::Command &c : radio.commands)
                QCOMPARE(c.data, (SimLyraxPeer::Bytes{0x0A, 0x0B}));
        });
        if (read && ok) {
            QCOMPARE(replyLength, 2);
            QCOMPARE(QByteArray(reinterpret_cast<char *>(reply), 3), QByteArray::fromHex("2122ee"));
        }
        const qint64 end = m_env->clock().monotonicMs();
        QCOMPARE(controllerCommands(), QVector<quint8>());
        qint64 lastRadio = -1;
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command == SimLyraxTunnel::kTypeRadioData)
                lastRadio = f.atMs;
        }
        QVERIFY(lastRadio >= 0);
        QVERIFY2(end - lastRadio >= 1500, qPrintable(QString::number(end - lastRadio)));
    }

    // Firmware that wants the bracket: 49, the radio's bytes bare (no tunnel frames), and 50 1.5 s after the last.
    void bracketedControllerTakesBareBytes()
    {
        SimProfile p = m_unit->profileSnapshot();
        p.controllerSubtype = 5;
        m_unit->setProfile(p);
        m_worker->identity.controllerSubtype = 5;
        m_radio->withPeer([](SimLyraxPeer &radio) { radio.region = 9; });
        quint8 region = 0;
        int length = 1;

        QCOMPARE(m_worker->vorn_lyrax_api_get(m_worker->handle, 87, nullptr, 0, &region, &length), 0);

        QCOMPARE(region, quint8(9));
        QCOMPARE(controllerCommands(), (QVector<quint8>{49, 50}));
        QCOMPARE(m_unit->commandCount(SimLyraxTunnel::kTypeRadioData), 0);
        qint64 lastBare = -1;
        qint64 closed = -1;
        for (const SimTransfer &t : m_unit->transfers(SimTransfer::Out)) {
            const bool frame = t.data.startsWith(QByteArray::fromHex("1234"));
            if (!frame && !t.data.isEmpty())
                lastBare = t.atMs;
            if (frame && t.data.size() > 2 && quint8(t.data.at(2)) == 50)
                closed = t.atMs;
        }
        QVERIFY(lastBare >= 0);
        QVERIFY2(closed - lastBare >= 1500, qPrintable(QString::number(closed - lastBare)));
        QCOMPARE(m_unit->protocolErrors(), QStringList());
    }

    // The side is the radio's board type; the version its first three numbers; a failed version read gives 0.0.0.
    void sideAndVersion_data()
    {
        QTest::addColumn<QByteArray>("numbers");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("result"); // 0 success, 1 failure
        QTest::addColumn<QByteArray>("version");
        QTest::newRow("5.1.12") << QByteArray::fromHex("05010c") << false << 0 << QByteArray::fromHex("05010c");
        QTest::newRow("five bytes: the first three") << QByteArray::fromHex("0708090a0b") << false << 0
                                                     << QByteArray::fromHex("070809");
        // The stack refuses an answer of two bytes (too short) or four (another kind of answer): a failed read.
        QTest::newRow("two bytes: failure, 0.0.0") << QByteArray::fromHex("0501") << false << 1
                                                   << QByteArray::fromHex("000000");
        QTest::newRow("four bytes: failure, 0.0.0") << QByteArray::fromHex("0708090a") << false << 1
                                                    << QByteArray::fromHex("000000");
        QTest::newRow("no answer: 0.0.0") << QByteArray::fromHex("05010c") << true << 1 << QByteArray::fromHex("000000");
    }
    void sideAndVersion()
    {
        QFETCH(QByteArray, numbers);
        QFETCH(bool, silent);
        QFETCH(int, result);
        QFETCH(QByteArray, version);
        m_radio->withPeer([&](SimLyraxPeer &radio) {
            radio.cvlVersion.assign(numbers.begin(), numbers.end());
            radio.boardType = 2;
        });
        m_radio->setSilent(silent);
        quint8 bytes[3] = {0x63, 0x63, 0x63};
        QCOMPARE(m_worker->vorn_lyrax_get_version(m_worker->handle, bytes) == 0 ? 0 : 1, result);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(bytes), 3), version);

        int side = 0;
        QCOMPARE(m_worker->vorn_lyrax_get_side(m_worker->handle, &side) == 0, !silent);
        QCOMPARE(side, silent ? 0 : 2);
        QCOMPARE(controllerCommands(), QVector<quint8>());
    }

    // The session: 54 (tried twice when unanswered, and the handle opened all the same), the handle kept open with
    // its reader, API calls on it without a handle of their own and with the bracket sent through it; closing
    // closes the handle before 55.
    void keptOpenSession_data()
    {
        QTest::addColumn<int>("unanswered54");
        QTest::addColumn<int>("sent54");
        QTest::newRow("54 answered") << 0 << 1;
        QTest::newRow("54 unanswered twice") << 2 << 2;
    }
    void keptOpenSession()
    {
        QFETCH(int, unanswered54);
        QFETCH(int, sent54);
        for (int i = 1; i <= unanswered54; ++i)
            m_unit->injectFault(54, i, SimFault::silence());

        QCOMPARE(m_worker->vorn_lyrax_keep_open(m_worker->handle, true), 0);
        QCOMPARE(m_unit->commandCount(54), sent54);
        QVERIFY(gLyraxPersistentHandle != nullptr);
        QVERIFY(gLyraxHandle.readerThread.joinable());

        const quint8 level = 5;
        QCOMPARE(m_worker->vorn_lyrax_api_set(m_worker->handle, 1007, &level, 1), 0);
        m_radio->withPeer([](SimLyraxPeer &radio) { QCOMPARE(radio.traceLevels, std::vector<uint8_t>{5}); });
        QCOMPARE(m_unit->commandCount(49), 1);
        QCOMPARE(m_unit->commandCount(50), 1);

        QCOMPARE(m_worker->vorn_lyrax_keep_open(m_worker->handle, false), 0);
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!gLyraxHandle.readerThread.joinable());
        QCOMPARE(m_unit->commandCount(55), 1);
        QVERIFY(!m_radio->tunnelOpen());
    }

    // The running worker's trace session: the unit pulled out (the device listing notices it), or the worker
    // stopped as the window does when it closes. Either way the session's reader is gone before the USB handle is
    // closed (a reader still reading would use a handle the bus no longer knows: the bus records it) and the
    // controller's link is closed.
    void traceSessionEndsWithTheLink_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::newRow("unit pulled out") << true;
        QTest::newRow("worker stopped") << false;
    }
    void traceSessionEndsWithTheLink()
    {
        QFETCH(bool, unplug);
        // This test runs the worker of its own on its thread.
        QCOMPARE(unlink(m_env->bus(), *m_worker), 0);
        m_worker = std::make_unique<WorkerProbe>();
        auto *worker = m_worker.get();
        gCommsThread = worker;
        // Taken on this thread (queued): the worker and the stack's reader emit from threads of their own.
        QList<QVariantList> results;
        QList<bool> connection;
        int lines = 0;
        QObject receiver;
        connect(worker, &VornCommsThread::setFinished, &receiver,
                [&](bool ok, qlonglong id) { results.append({ok, id}); }, Qt::QueuedConnection);
        connect(worker, &VornCommsThread::connectionChange, &receiver,
                [&](bool connected, int) { connection.append(connected); }, Qt::QueuedConnection);
        connect(worker, &VornCommsThread::sendAppLogOutput, &receiver, [&] { ++lines; }, Qt::QueuedConnection);
        {
            WorkerThread thread(*worker);
            worker->requestStart();
            QTRY_VERIFY_WITH_TIMEOUT(worker->isDeviceOpen() && worker->getRadioVersions()[0] != 0, 20000);
            worker->requestTraceMode(true);
            QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 20000);
            QCOMPARE(results.first(), (QVariantList{true, qlonglong(SettingBit::TraceMode)}));
            QTRY_VERIFY_WITH_TIMEOUT(m_radio->tunnelOpen(), 5000);
            // Trace lines reach the worker while the session is open.
            m_radio->withPeer([](SimLyraxPeer &radio) { radio.sendNativeTrace("session running\n"); });
            QTRY_VERIFY_WITH_TIMEOUT(lines > 0, 5000);

            if (unplug) {
                m_env->bus().detach(*m_unit);
                QTRY_VERIFY_WITH_TIMEOUT(!connection.isEmpty() && !connection.last(), 20000);
                QCOMPARE(m_env->bus().openHandleCount(), 0);
                QVERIFY(!worker->isDeviceOpen());
            }
        } // the worker stops and its thread ends
        QCOMPARE(m_env->bus().openHandleCount(), 0);
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!gLyraxHandle.readerThread.joinable());
        QVERIFY(!worker->traceSessionOpen);
        QCOMPARE(m_env->bus().errors(), QStringList());
        if (!unplug)
            QCOMPARE(m_unit->commandCount(55), 1); // the unit stayed: the controller was told the session ended
    }

    // Closing when 55 goes unanswered: sent once more, and the second result is the operation's.
    void closingRetries55()
    {
        QCOMPARE(m_worker->vorn_lyrax_keep_open(m_worker->handle, true), 0);
        m_unit->injectFault(55, 1, SimFault::silence());
        m_unit->injectFault(55, 2, SimFault::silence());
        QVERIFY(m_worker->vorn_lyrax_keep_open(m_worker->handle, false) != 0);
        QCOMPARE(m_unit->commandCount(55), 2);
        QVERIFY(gLyraxPersistentHandle == nullptr);
    }
};

QTEST_MAIN(TestLyraxOperations)
#include "tst_lyraxoperations.moc"
