// A stop request ends every long wait of the worker within about a second of virtual time, and the step whose wait it
// ended sends nothing more. Each row drives the worker thread into one wait against the simulated unit, asks for the
// stop a moment into it (from inside the clock, so the moment is exact), and then looks at how long the thread took
// to finish and at what reached the units and the DFU tool after the stop. A second table does the same in the
// middle of the transfers of many exchanges, two of which are not to be cut short.
#include "LutFileSystem.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimDfuTool.h"
#include "SimEnvironment.h"
#include "SimFlash.h"
#include "SimLpcBootloader.h"
#include "SimRadioModule.h"
#include "SimXmegaDfu.h"
#include "WorkerProbe.h"

#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>

namespace {

enum class Wait {
    XmegaBootloader,          // up to 90 s for the XMEGA DFU bootloader, from a controller link
    XmegaBootloaderFromRadio, // the same wait with the radio module attached directly
    DfuTool,                  // the DFU tool's start step when it does not end (30 s)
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

enum class Transfer {
    VideoProcessor,   // the video processor's image after its erase, chunk by chunk
    UsbBridge,        // the USB bridge's image
    Lut,              // the live LUT
    FlashReadHeader,  // the flash file system read, in its header
    FlashReadData,    // the same read, in a LUT's data
    FlashWriteBefore, // a flash file system write, stopped as it is about to begin
    FlashWrite,       // the same write, stopped in its blocks: it runs to its close
    Controller,       // the controller's own image: it runs to its end command
};

// The wrgb commands of the transfers.
constexpr quint8 kControllerData = 18, kControllerEnd = 19;
constexpr quint8 kVideoProcessorData = 34, kVideoProcessorEnd = 35;
constexpr quint8 kUsbBridgeData = 66, kUsbBridgeEnd = 67;
constexpr quint8 kFlashErase = 80, kFlashWriteBegin = 81, kFlashWriteData = 82, kFlashWriteClose = 83;
constexpr quint8 kFlashReadBlock = 85;
constexpr quint8 kLutBegin = 106, kLutData = 107, kLutEnd = 108;

// The fourth-generation unit's flash: a 32 MiB layout with its data from 16 MiB.
constexpr quint32 kFlashLayout = 0x2000000;
constexpr quint32 kFlashBase = 0x1000000;
constexpr int kLutBytes = 17 * 17 * 17 * 4;

} // namespace

Q_DECLARE_METATYPE(Wait)
Q_DECLARE_METATYPE(Transfer)

class StopProbe : public WorkerProbe
{
public:
    using WorkerProbe::WorkerProbe;
    using VornCommsThread::lpcBootloaderDetected;
};

// Runs the worker on a thread of its own until it stops by itself and that thread has ended. The virtual time at
// which it reported its stop, or -1 when it did not stop within a minute.
qint64 runUntilStopped(StopProbe &worker, const VirtualClock &clock)
{
    QObject listener;
    std::atomic<qint64> endAt{-1};
    QObject::connect(&worker, &VornCommsThread::threadStopped, &listener, [&] { endAt.store(clock.monotonicMs()); },
                     Qt::DirectConnection);
    WorkerThread thread(worker);
    worker.requestStart();
    if (!QTest::qWaitFor([&] { return endAt.load() >= 0; }, 60000) || !thread.thread().wait(10000))
        return -1;
    return endAt.load();
}

// The same, with the worker's upgrade results as "upgrade <ok> <fileId> <error>" in results (filled on the worker's
// thread, read only after it ended).
bool runUntilStopped(StopProbe &worker, const VirtualClock &clock, QStringList *results)
{
    QObject listener;
    QObject::connect(&worker, &VornCommsThread::upgradeFinished, &listener, [results](bool ok, int fileId, int error,
                                                                                      int) {
        results->append(QStringLiteral("upgrade %1 %2 %3").arg(ok).arg(fileId).arg(error));
    }, Qt::DirectConnection);
    return runUntilStopped(worker, clock) >= 0;
}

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
                tool->setHang(QStringLiteral("start"));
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
                startLine = QStringLiteral("Starting Controller\n");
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
            // The tool's start step was launched before its wait began, and notes its run only once it is going,
            // which a busy machine can put off until after the stop: that run came before the stop.
            if (wait == Wait::DfuTool) {
                QDeadlineTimer deadline(20000);
                while (tool->invocations().size() < 3 && !deadline.hasExpired())
                    QThread::msleep(5);
            }
            atStop = sentSoFar();
            stopAt.store(now);
            worker->requestStop();
        });
        const qint64 endAt = runUntilStopped(*worker, clock);
        QVERIFY(endAt >= 0);
        clock.setOnTimeMoved({});

        QVERIFY2(stopAt.load() >= 0, "the worker never got into the wait");
        // Within a second of the stop, and the step ended there: nothing reached a unit, the bootloader or the tool.
        QVERIFY2(endAt - stopAt.load() <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the stop").arg(endAt - stopAt.load())));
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

    // A stop in the middle of a transfer of many exchanges ends it between two of them: the thread is done within a
    // second, the unit gets no further chunk, and the step reports no failure of its own (what is left pending goes
    // with the link as the worker ends). The controller's image and a flash write that has erased its area are
    // the exceptions: cut short, they would leave the unit without a controller application or without its
    // presets, so they run to their end and the worker stops right after.
    void stopCutsATransfer_data()
    {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QVector<quint8>>("chunks"); // the commands of which no more may come after the stop
        QTest::addColumn<int>("stopAfter");          // chunks of the first of them before the stop; 0: at the start
        QTest::addColumn<bool>("whole");             // the transfer runs to its end regardless

        QTest::newRow("video processor image")
            << Transfer::VideoProcessor << QVector<quint8>{kVideoProcessorData, kVideoProcessorEnd} << 10 << false;
        QTest::newRow("USB bridge image") << Transfer::UsbBridge << QVector<quint8>{kUsbBridgeData, kUsbBridgeEnd}
                                          << 10 << false;
        QTest::newRow("live LUT") << Transfer::Lut << QVector<quint8>{kLutData, kLutEnd} << 50 << false;
        QTest::newRow("flash read, header") << Transfer::FlashReadHeader << QVector<quint8>{kFlashReadBlock} << 2
                                            << false;
        QTest::newRow("flash read, LUT data") << Transfer::FlashReadData << QVector<quint8>{kFlashReadBlock} << 100
                                              << false;
        QTest::newRow("flash write, before the erase")
            << Transfer::FlashWriteBefore << QVector<quint8>{kFlashErase, kFlashWriteBegin, kFlashWriteData} << 0
            << false;
        QTest::newRow("flash write, in its blocks") << Transfer::FlashWrite << QVector<quint8>{kFlashWriteData} << 100
                                                    << true;
        QTest::newRow("controller image") << Transfer::Controller << QVector<quint8>{kControllerData} << 10 << true;
    }

    void stopCutsATransfer()
    {
        QFETCH(Transfer, transfer);
        QFETCH(QVector<quint8>, chunks);
        QFETCH(int, stopAfter);
        QFETCH(bool, whole);
        VirtualClock &clock = m_env->clock();

        auto unit = std::make_shared<SimController>(profile(2302, 1));
        unit->setRestartDelayMs(6000);
        SimFlash flash(kFlashLayout);
        flash.attachTo(*unit);
        m_env->bus().attach(unit);
        LutFileSystem fs; // outlives the worker that is handed it
        auto worker = std::make_unique<StopProbe>();
        worker->runTurn();
        worker->runTurn();
        QVERIFY(worker->isDeviceOpen());

        const QByteArray payload = image(20000, 5);
        const QByteArray lut = image(kLutBytes, 9);
        QString startLine;
        switch (transfer) {
        case Transfer::VideoProcessor:
            worker->requestFpgaUpgrade(&payload);
            break;
        case Transfer::UsbBridge:
            worker->requestFx3Upgrade(&payload);
            break;
        case Transfer::Lut: {
            unit->setReply(kLutBegin, QByteArray(1, '\1')); // the unit takes the loaded words as they are
            unit->setReply(kLutData, QByteArray(1, '\0'));
            unit->setReply(kLutEnd, QByteArray(1, '\0'));
            std::memcpy(fs.lutWords(), lut.constData(), size_t(lut.size()));
            const quint32 count = quint32(lut.size());
            std::memcpy(fs.workBuffer() + LutFileSystem::kWorkCountOffset, &count, sizeof count);
            worker->setLutType(QStringLiteral("3D"));
            worker->requestLutUpload(&fs);
            break;
        }
        case Transfer::FlashReadHeader:
        case Transfer::FlashReadData: {
            SimFsEntry entry;
            entry.data = lut;
            entry.name = "Warm";
            flash.layFileSystem(kFlashLayout, kFlashBase, {entry});
            worker->setLutFileSystem(&fs);
            worker->requestFlashRead();
            break;
        }
        case Transfer::FlashWriteBefore:
        case Transfer::FlashWrite: {
            // The image as the colour tab builds it: one 3D LUT.
            fs.end = kFlashLayout;
            fs.reset(kFlashBase);
            Preset3DLUTStruct record;
            record.name = QStringLiteral("Warm");
            record.lutSize = 17;
            record.hwSize = 17;
            record.data.replace(0, lut.size(), lut);
            PresetEntryStruct entry;
            entry.size = quint32(lut.size());
            QVERIFY(fs.makeLutEntry(entry, record, LutFs::kType3DLut));
            fs.luts.append(record);
            fs.entries.append(entry);
            QVERIFY(fs.build());
            worker->requestFlashWrite(&fs);
            if (transfer == Transfer::FlashWriteBefore)
                startLine = QStringLiteral("Upgrade Status - Writing Flash Filesystem\n");
            break;
        }
        case Transfer::Controller:
            worker->requestControllerUpgrade(&payload);
            break;
        }
        unit->clearReceived();

        const auto sentSoFar = [&] {
            QVector<int> counts;
            for (quint8 command : chunks)
                counts.append(unit->commandCount(command));
            return counts;
        };
        std::atomic<qint64> stopAt{-1};
        QVector<int> atStop;
        const auto stop = [&] {
            if (stopAt.load() >= 0)
                return;
            atStop = sentSoFar();
            stopAt.store(clock.monotonicMs());
            worker->requestStop();
        };
        // The stop comes as the unit has taken the chunk, before the worker hears back.
        int seen = 0;
        if (stopAfter > 0) {
            unit->setReplyDelay(chunks.first(), [&] {
                if (++seen == stopAfter)
                    stop();
                return qint64(0);
            });
        }
        QObject listener;
        if (!startLine.isEmpty()) {
            connect(worker.get(), &VornCommsThread::sendDebugOutput, &listener, [&](const QString &line) {
                if (line == startLine)
                    stop();
            }, Qt::DirectConnection);
        }

        // The results the step gave itself, before the link was closed as the worker ended.
        bool linkClosed = false;
        QStringList ownResults;
        connect(worker.get(), &VornCommsThread::connectionChange, &listener, [&](bool connected, int) {
            if (!connected)
                linkClosed = true;
        }, Qt::DirectConnection);
        connect(worker.get(), &VornCommsThread::upgradeFinished, &listener, [&](bool ok, int fileId, int error, int) {
            if (!linkClosed)
                ownResults.append(QStringLiteral("upgrade %1 %2 %3").arg(ok).arg(fileId).arg(error));
        }, Qt::DirectConnection);
        connect(worker.get(), &VornCommsThread::setFinished, &listener, [&](bool ok, qlonglong id) {
            if (!linkClosed)
                ownResults.append(QStringLiteral("setting %1 %2").arg(ok).arg(id));
        }, Qt::DirectConnection);
        const qint64 endAt = runUntilStopped(*worker, clock);
        QVERIFY(endAt >= 0);
        if (stopAfter > 0)
            unit->setReplyDelay(chunks.first(), {});

        QVERIFY2(stopAt.load() >= 0, "the worker never got into the transfer");
        const QVector<SimFrame> frames = unit->receivedFrames();
        QVERIFY(!frames.isEmpty());
        QVERIFY(!worker->isDeviceOpen());
        if (!whole) {
            QVERIFY2(endAt - stopAt.load() <= 1000,
                     qPrintable(QStringLiteral("%1 ms after the stop").arg(endAt - stopAt.load())));
            QCOMPARE(sentSoFar(), atStop);
            QVERIFY2(ownResults.isEmpty(), qPrintable(QStringLiteral("the stopped step reported: ")
                                                      + ownResults.join(QStringLiteral("; "))));
            return;
        }

        // Written whole, closed, and nothing after the close.
        QVERIFY2(endAt - frames.last().atMs <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the last exchange").arg(endAt - frames.last().atMs)));
        if (transfer == Transfer::Controller) {
            QCOMPARE(frames.last().command, kControllerEnd);
            QCOMPARE(unit->flashedImage(SimComponent::Controller), payload);
            QVERIFY(unit->controllerCrcMatched());
            QCOMPARE(ownResults, QStringList{QStringLiteral("upgrade 1 %1 0").arg(FileId::Controller)});
        } else {
            QCOMPARE(frames.last().command, kFlashWriteClose);
            const SimFsImage written = flash.fileSystem(kFlashLayout);
            QVERIFY(written.headerMarked && written.headerSumOk);
            QCOMPARE(written.base, kFlashBase);
            QCOMPARE(written.entries.size(), 1);
            QCOMPARE(written.entries[0].data, lut);
            QCOMPARE(*written.entries[0].dataSum, SimFlash::sum(lut));
            QCOMPARE(ownResults, QStringList{QStringLiteral("setting 1 %1").arg(SettingBit::FlashWrite)});
        }
        QVERIFY(flash.hostErrors().isEmpty());
    }

    // The XMEGA controller's image is not cut short either: from the DFU tool's erase on, the controller has no
    // application until the flash is through. A stop during the erase lets erase and flash finish and ends the
    // procedure after them, before the start step, with no result of its own.
    void stopLetsTheDfuToolFinishTheImage()
    {
        SimBus &bus = m_env->bus();
        auto unit = std::make_shared<SimController>(profile(2302, 2));
        auto dfu = std::make_shared<SimXmegaDfu>();
        SimDfuTool tool(m_utils);
        // Steps that outlast the worker's first look at them, so that the stop finds them running.
        tool.setDurationMs(QStringLiteral("erase"), 50);
        tool.setDurationMs(QStringLiteral("flash"), 50);
        bus.attach(unit);
        auto worker = std::make_unique<StopProbe>();
        worker->runTurn();
        worker->runTurn();
        QVERIFY(worker->isDeviceOpen());
        const QByteArray payload = image(2000, 3);
        worker->requestXmegaUpgrade(&payload);

        QObject listener;
        connect(worker.get(), &VornCommsThread::upgradeProgess, &listener,
                [&](qlonglong done, qlonglong, int fileId) {
                    if (done == -1 && fileId == FileId::XmegaController) {
                        bus.detach(*unit);
                        bus.attach(dfu);
                    }
                }, Qt::DirectConnection);
        std::atomic<bool> stopped{false};
        connect(worker.get(), &VornCommsThread::sendDebugOutput, &listener, [&](const QString &line) {
            if (line == QStringLiteral("Erasing Controller\n")) {
                stopped = true;
                worker->requestStop();
            }
        }, Qt::DirectConnection);
        QStringList results;
        QVERIFY(runUntilStopped(*worker, m_env->clock(), &results));

        QVERIFY(stopped.load());
        const QList<QStringList> runs = tool.invocations();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0].value(1), QStringLiteral("erase"));
        QCOMPARE(runs[1].value(1), QStringLiteral("flash"));
        QCOMPARE(tool.flashedImage(), payload);
        QCOMPARE(tool.startCount(), 0);
        QVERIFY(tool.hungProcessIds().isEmpty());
        QVERIFY2(results.isEmpty(), qPrintable(results.join(QStringLiteral("; "))));
    }

    // The same for the LPC-class controller's image through its HID bootloader: a stop as the data reports are about
    // to go lets them all go, and the bootloader starts the new application.
    void stopLetsTheLpcBootloaderTakeTheWholeImage()
    {
        SimBus &bus = m_env->bus();
        auto unit = std::make_shared<SimController>(profile(2302, 3));
        auto boot = std::make_shared<SimLpcBootloader>();
        bus.attach(unit);
        connectLpcBootloader(bus, unit, boot, 200, 1000);
        auto worker = std::make_unique<StopProbe>();
        worker->runTurn();
        worker->runTurn();
        QVERIFY(worker->isDeviceOpen());
        const QByteArray firmware = image(1000, 9);
        worker->requestControllerUpgrade(&firmware);
        gCommsThread = worker.get(); // the bootloader's progress goes out through it

        QObject listener;
        std::atomic<bool> stopped{false};
        // Progress 0 of the 31 whole data reports comes right before the first of them.
        connect(worker.get(), &VornCommsThread::upgradeProgess, &listener, [&](qlonglong done, qlonglong total, int) {
            if (done == 0 && total == firmware.size() / 32) {
                stopped = true;
                worker->requestStop();
            }
        }, Qt::DirectConnection);
        QStringList results;
        QVERIFY(runUntilStopped(*worker, m_env->clock(), &results));
        gCommsThread = nullptr;

        QVERIFY(stopped.load());
        QCOMPARE(boot->flashedImage(), firmware);
        QCOMPARE(boot->executeCount(), 1);
        QVERIFY(boot->protocolErrors().isEmpty());
        QCOMPARE(results, QStringList{QStringLiteral("upgrade 1 %1 0").arg(FileId::Controller)});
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
