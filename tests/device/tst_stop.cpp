// A stop request ends every long wait of the worker within about a second of virtual time, and the step whose wait it
// ended sends nothing more. Each row drives the worker thread into one wait against the simulated unit, asks for the
// stop a moment into it (from inside the clock, so the moment is exact), and then looks at how long the thread took
// to finish and at what reached the units and the DFU tool after the stop.
#include "RequestBits.h"
#include "SimController.h"
#include "SimDfuTool.h"
#include "SimEnvironment.h"
#include "SimFlash.h"
#include "SimRadioModule.h"
#include "SimXmegaDfu.h"
#include "WorkerProbe.h"

#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <memory>
#include <signal.h>

namespace {

enum class Wait {
    XmegaBootloader,          // up to 90 s for the XMEGA DFU bootloader, from a controller link
    XmegaBootloaderFromRadio, // the same wait with the radio module attached directly
    DfuTool,                  // a DFU tool step that does not end (30 s each)
    XmegaReconnect,           // the controller after its DFU flash (5 times 2 s)
    UploadReconnect,          // the unit between two uploads (9 times 2 s)
    LpcStamp,                 // another instance's fresh upgrade stamp before the LPC bootloader entry
    HidProbes,                // ten probes for an LPC bootloader that does not show up
    VideoProcessorPause,      // 2 s after a video processor upload
    RadioAppPause,            // 2 s before a radio application upload (models 1806 and 1807)
    MacPause,                 // 5 s before a radio MAC upload
    Unii5Rounds,              // three rounds of 1 s before the combined radio upgrade
};

QByteArray image(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) & 0x7F);
    return bytes;
}

SimProfile profile(quint32 model, quint32 controllerType)
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 12;
    p.controllerType = controllerType;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 40, 0};
    return p;
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

Q_DECLARE_METATYPE(Wait)

class StopProbe : public WorkerProbe
{
public:
    using WorkerProbe::WorkerProbe;
    using VornCommsThread::lpcBootloaderDetected;
};

class TestStop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    QString m_utils;

    // Everything a unit, the HID side or the tool got so far.
    struct Sent
    {
        QVector<int> outTransfers; // per unit
        int hidOpens = 0;
        int toolRuns = 0;
    };

private slots:
    void initTestCase() { m_utils = QCoreApplication::applicationDirPath() + QStringLiteral("/utils"); }

    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
    }

    void cleanup()
    {
        m_env->clock().setOnTimeMoved({});
        QCOMPARE(m_env->hid().openDeviceCount(), 0);
        QCOMPARE(m_env->bus().openHandleCount(), 0);
        m_env.reset();
    }

    void stopEndsTheWait_data()
    {
        QTest::addColumn<Wait>("wait");
        QTest::addColumn<qint64>("into"); // virtual ms from the start of the wait to the stop

        QTest::newRow("XMEGA bootloader") << Wait::XmegaBootloader << qint64(10000);
        QTest::newRow("XMEGA bootloader, radio attached directly") << Wait::XmegaBootloaderFromRadio << qint64(10000);
        QTest::newRow("DFU tool step") << Wait::DfuTool << qint64(0);
        QTest::newRow("controller back after the DFU flash") << Wait::XmegaReconnect << qint64(3000);
        QTest::newRow("unit back between uploads") << Wait::UploadReconnect << qint64(3000);
        QTest::newRow("LPC upgrade stamp") << Wait::LpcStamp << qint64(2000);
        QTest::newRow("LPC bootloader probes") << Wait::HidProbes << qint64(3000);
        QTest::newRow("after the video processor") << Wait::VideoProcessorPause << qint64(1000);
        QTest::newRow("before the radio application") << Wait::RadioAppPause << qint64(1000);
        QTest::newRow("before the radio MAC") << Wait::MacPause << qint64(2000);
        QTest::newRow("UNII5 region rounds") << Wait::Unii5Rounds << qint64(1500);
    }

    void stopEndsTheWait()
    {
        QFETCH(Wait, wait);
        QFETCH(qint64, into);
        VirtualClock &clock = m_env->clock();
        SimBus &bus = m_env->bus();

        const bool xmega = wait == Wait::XmegaBootloader || wait == Wait::XmegaBootloaderFromRadio
                           || wait == Wait::DfuTool || wait == Wait::XmegaReconnect;
        const bool lpc = wait == Wait::LpcStamp || wait == Wait::HidProbes;
        const quint32 model = wait == Wait::RadioAppPause ? 1806 : 2302;
        auto unit = std::make_shared<SimController>(profile(model, xmega ? 2 : lpc ? 3 : 1));
        unit->setRestartDelayMs(6000);
        auto radio = std::make_shared<SimRadioModule>();
        auto dfu = std::make_shared<SimXmegaDfu>();
        std::unique_ptr<SimDfuTool> tool;
        if (wait == Wait::DfuTool || wait == Wait::XmegaReconnect) {
            tool = std::make_unique<SimDfuTool>(m_utils);
            if (wait == Wait::DfuTool)
                tool->setHang(QStringLiteral("erase"));
        }

        auto worker = std::make_unique<StopProbe>();
        if (wait == Wait::XmegaBootloaderFromRadio) {
            bus.attach(radio); // the thread's first turn finds it
        } else {
            bus.attach(unit);
            worker->runTurn();
            worker->runTurn();
            QVERIFY(worker->isDeviceOpen());
        }

        // The moment the wait starts, told by what the worker does just before it.
        std::atomic<qint64> startedAt{-1};
        const auto mark = [&] {
            qint64 none = -1;
            startedAt.compare_exchange_strong(none, clock.monotonicMs());
        };
        QObject listener;
        QString startLine;
        const QByteArray payload = image(2000, 3);
        switch (wait) {
        case Wait::XmegaBootloader:
        case Wait::XmegaBootloaderFromRadio:
            worker->requestXmegaUpgrade(&payload);
            connect(worker.get(), &VornCommsThread::upgradeProgess, &listener,
                    [&](qlonglong done, qlonglong, int fileId) {
                        if (done == -1 && fileId == FileId::XmegaController)
                            mark();
                    }, Qt::DirectConnection);
            break;
        case Wait::DfuTool:
        case Wait::XmegaReconnect:
            worker->requestXmegaUpgrade(&payload);
            // The controller restarts into its DFU bootloader when let go of; after the flash it takes 6 s to come
            // back with its application.
            connect(worker.get(), &VornCommsThread::upgradeProgess, &listener,
                    [&](qlonglong done, qlonglong, int fileId) {
                        if (done == -1 && fileId == FileId::XmegaController) {
                            bus.detach(*unit);
                            bus.attach(dfu);
                        }
                    }, Qt::DirectConnection);
            connect(worker.get(), &VornCommsThread::upgradeFinished, &listener, [&](bool ok, int fileId) {
                if (ok && fileId == FileId::XmegaController) {
                    bus.detach(*dfu);
                    bus.attach(unit);
                    bus.reattachAfter(*unit, 6000);
                    mark();
                }
            }, Qt::DirectConnection);
            if (wait == Wait::DfuTool)
                startLine = QStringLiteral("Erasing Controller\n");
            break;
        case Wait::UploadReconnect:
            worker->requestControllerUpgrade(&payload);
            worker->requestFpgaUpgrade(&payload);
            connect(worker.get(), &VornCommsThread::upgradeFinished, &listener, [&](bool ok, int fileId) {
                if (ok && fileId == FileId::Controller)
                    mark();
            }, Qt::DirectConnection);
            break;
        case Wait::LpcStamp: {
            // Another instance stamped a step that is still going on.
            StopProbe otherInstance;
            otherInstance.writeUpgradeStamp(quint32(clock.utcSeconds() + 4));
            worker->requestControllerUpgrade(&payload);
            startLine = QStringLiteral("Upgrade Status - starting LPC upgrade\n");
            break;
        }
        case Wait::HidProbes:
            // An earlier transfer was cut off: the worker probes for the bootloader, which never answers. Every
            // attempt to open it costs a millisecond, as an enumeration does.
            worker->lpcBootloaderDetected = true;
            m_env->hid().setOpenCostMs(1);
            worker->requestControllerUpgrade(&payload);
            startLine = QStringLiteral("Upgrade Status - starting LPC upgrade\n");
            break;
        case Wait::VideoProcessorPause:
            // A USB bridge upload after it would need a reconnect.
            worker->requestFpgaUpgrade(&payload);
            worker->requestFx3Upgrade(&payload);
            connect(worker.get(), &VornCommsThread::upgradeProgess, &listener,
                    [&](qlonglong done, qlonglong total, int fileId) {
                        if (fileId == FileId::VideoProcessor && total > 0 && done == total)
                            mark();
                    }, Qt::DirectConnection);
            break;
        case Wait::RadioAppPause:
            worker->requestRadio1Upgrade(&payload, nullptr);
            startLine = QStringLiteral("Upgrade Status - starting APP upgrade\n");
            break;
        case Wait::MacPause:
            worker->requestRadio2Upgrade(&payload);
            startLine = QStringLiteral("Upgrade Status - starting MAC upgrade\n");
            break;
        case Wait::Unii5Rounds:
            worker->requestRegion(20, true);
            worker->requestDualRadioUpgrade(QStringLiteral("/nonexistent/radio.cvl"));
            startLine = QStringLiteral("Upgrade Status - Converting Region to UNII5\n");
            break;
        }
        if (!startLine.isEmpty()) {
            connect(worker.get(), &VornCommsThread::sendDebugOutput, &listener, [&](const QString &line) {
                if (line == startLine)
                    mark();
            }, Qt::DirectConnection);
        }

        const QVector<std::shared_ptr<SimUnit>> units{unit, radio, dfu};
        const auto sentSoFar = [&] {
            Sent s;
            for (const auto &u : units)
                s.outTransfers.append(u->transfers(SimTransfer::Out).size());
            s.hidOpens = m_env->hid().openAttempts();
            s.toolRuns = tool ? tool->invocations().size() : 0;
            return s;
        };

        // The stop, from the worker's own clock as soon as the wait has run for `into`.
        std::atomic<qint64> stopAt{-1};
        Sent atStop;
        clock.setOnTimeMoved([&](qint64 now) {
            const qint64 start = startedAt.load();
            if (stopAt.load() >= 0 || start < 0 || now - start < into)
                return;
            atStop = sentSoFar();
            stopAt.store(now);
            worker->requestStop();
        });
        std::atomic<qint64> endAt{-1};
        connect(worker.get(), &VornCommsThread::threadStopped, &listener, [&] { endAt.store(clock.monotonicMs()); },
                Qt::DirectConnection);

        {
            WorkerThread thread(*worker);
            worker->requestStart();
            QVERIFY(QTest::qWaitFor([&] { return endAt.load() >= 0; }, 60000));
            QVERIFY(thread.thread().wait(10000));
        }
        clock.setOnTimeMoved({});

        QVERIFY2(stopAt.load() >= 0, "the worker never got into the wait");
        // Within a second of the stop, and the step ended there: nothing reached a unit, the bootloader or the tool.
        QVERIFY2(endAt.load() - stopAt.load() <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the stop").arg(endAt.load() - stopAt.load())));
        const Sent after = sentSoFar();
        QCOMPARE(after.outTransfers, atStop.outTransfers);
        QCOMPARE(after.hidOpens, atStop.hidOpens);
        QCOMPARE(after.toolRuns, atStop.toolRuns);
        if (tool) {
            for (qint64 pid : tool->hungProcessIds())
                QVERIFY(!processAlive(pid)); // killed and reaped
        }
        QVERIFY(!worker->isDeviceOpen());
    }

    // A flash block read that went unanswered is asked for once more after a short pause, unless a stop came
    // meanwhile.
    void stopDuringAFlashReadSendsNoRetry()
    {
        auto unit = std::make_shared<SimController>(profile(2302, 1));
        SimFlash flash(0x2000000);
        flash.attachTo(*unit);
        m_env->bus().attach(unit);
        StopProbe worker;
        worker.runTurn();
        worker.runTurn();
        QVERIFY(worker.isDeviceOpen());
        worker.requestStart(); // only a running worker takes a stop
        constexpr quint8 kReadBlock = 85;
        unit->injectFault(kReadBlock, 1, SimFault::silence());
        QCOMPARE(worker.wrgb_flash_read_begin(), 0);
        // The stop comes while the worker waits for the answer that does not come.
        m_env->clock().setOnTimeMoved([&](qint64) {
            if (unit->commandCount(kReadBlock) == 1)
                worker.requestStop();
        });

        QByteArray read;
        QVERIFY(worker.wrgb_flash_read(0, read, 256) != 0);

        m_env->clock().setOnTimeMoved({});
        QCOMPARE(unit->commandCount(kReadBlock), 1);
        QVERIFY(read.isEmpty());
        worker.disconnectAll(true, true);
    }

    // A stop that comes after the loop looked at the flag, before it went to wait for work, has woken nobody: the
    // wait must not last a turn's 2 s for it.
    void stopJustBeforeTheWaitForWork()
    {
        StopProbe worker;
        worker.requestStart(); // only a running worker takes a stop
        worker.requestStop();
        const qint64 start = m_env->clock().monotonicMs();
        worker.waitForWork(2000);
        QCOMPARE(m_env->clock().monotonicMs() - start, qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestStop)
#include "tst_stop.moc"
