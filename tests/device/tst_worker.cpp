// The worker object: request setters and masks, getters, the shared upgrade stamp, the uptime query and the loop's
// start, wait and stop.
#include "ModelCatalogue.h"
#include "PlatformFacts.h"
#include "SharedStamp.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "VornCommsThread.h"
#include "WorkerProbe.h"

#include <QtTest>
#include <QLockFile>
#include <QSystemSemaphore>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using Worker = WorkerProbe;

namespace {

// Counts a signal that the worker thread emits, on the test thread: each emission reaches the count through the event
// loop, so the test never reads what the worker thread is writing. (A QSignalSpy records in the emitting thread;
// read while that thread runs, it races.)
class QueuedCount : public QObject
{
public:
    template <typename Signal>
    QueuedCount(const VornCommsThread *sender, Signal signal)
    {
        connect(sender, signal, this, [this] { ++m_count; }, Qt::QueuedConnection);
    }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;

private slots:
    void init() { m_env = std::make_unique<SimEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void settersRaiseTheirBitAndWake_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<quint64>("settingBit");
        QTest::addColumn<quint64>("upgradeBit");
        const quint64 none = 0;
        QTest::newRow("region") << 0 << SettingBit::Region << none;
        QTest::newRow("region UNII5") << 1 << SettingBit::Unii5Region << none;
        QTest::newRow("channels") << 2 << SettingBit::Channels << none;
        QTest::newRow("channels ex") << 3 << SettingBit::Channels << none;
        QTest::newRow("osd name") << 4 << SettingBit::OsdName << none;
        QTest::newRow("fan") << 5 << SettingBit::FanMode << none;
        QTest::newRow("audio") << 6 << SettingBit::AudioPhase << none;
        QTest::newRow("quality") << 7 << SettingBit::QualityMode << none;
        QTest::newRow("broadcast") << 8 << SettingBit::BroadcastMode << none;
        QTest::newRow("pair mode") << 9 << SettingBit::StartPairMode << none;
        QTest::newRow("scan for tx") << 10 << SettingBit::ScanForTx << none;
        QTest::newRow("select tx") << 11 << SettingBit::SelectTx << none;
        QTest::newRow("unpair all") << 12 << SettingBit::UnpairAll << none;
        QTest::newRow("flash read") << 13 << SettingBit::FlashRead << none;
        QTest::newRow("lut on") << 14 << SettingBit::LutOn << none;
        QTest::newRow("lut off") << 15 << SettingBit::LutOff << none;
        QTest::newRow("split screen") << 16 << SettingBit::SplitScreen << none;
        QTest::newRow("wired pairing") << 17 << SettingBit::WiredPairing << none;
        QTest::newRow("paired devices") << 18 << SettingBit::PairedDevices << none;
        QTest::newRow("screen control") << 19 << SettingBit::ScreenControl << none;
        QTest::newRow("send message") << 20 << SettingBit::SendMessage << none;
        QTest::newRow("trace level") << 21 << SettingBit::TraceLevel << none;
        QTest::newRow("trace mode") << 22 << SettingBit::TraceMode << none;
        QTest::newRow("flash write") << 23 << SettingBit::FlashWrite << none;
        QTest::newRow("lut upload") << 24 << SettingBit::LutUpload << none;
        QTest::newRow("fx3") << 25 << none << quint64(4);
        QTest::newRow("fpga") << 26 << none << quint64(2);
        QTest::newRow("radio 2") << 27 << none << quint64(16);
        QTest::newRow("storage") << 28 << none << quint64(32);
        QTest::newRow("controller") << 29 << none << quint64(1);
        QTest::newRow("xmega") << 30 << none << quint64(64);
        QTest::newRow("radio 1") << 31 << none << quint64(8);
        QTest::newRow("dual radio") << 32 << none << quint64(512);
    }

    void settersRaiseTheirBitAndWake()
    {
        QFETCH(int, which);
        QFETCH(quint64, settingBit);
        QFETCH(quint64, upgradeBit);

        Worker w;
        QSignalSpy woken(&w, &VornCommsThread::killTaskWait);
        const quint8 block[52] = {};
        const QByteArray image("image");
        bool returned = true;
        switch (which) {
        case 0: returned = w.requestRegion(3, false); break;
        case 1: returned = w.requestRegion(3, true); break;
        case 2: returned = w.requestChannels(block); break;
        case 3: returned = w.requestChannelsEx(block, 10, 1); break;
        case 4: returned = w.requestOsdName(QStringLiteral("Camera A")); break;
        case 5: returned = w.requestFanMode(1); break;
        case 6: returned = w.requestAudioPhase(1); break;
        case 7: returned = w.requestQualityMode(1); break;
        case 8: returned = w.requestBroadcastMode(1); break;
        case 9: returned = w.requestStartPairMode(); break;
        case 10: returned = w.requestScanForTx(); break;
        case 11: returned = w.requestSelectTx(); break;
        case 12: returned = w.requestUnpairAll(); break;
        case 13: returned = w.requestFlashRead(); break;
        case 14: returned = w.requestLutOn(); break;
        case 15: returned = w.requestLutOff(); break;
        case 16: returned = w.requestSplitScreen(); break;
        case 17: returned = w.requestWiredPairing(1); break;
        case 18: returned = w.requestPairedDevices(2); break;
        case 19: returned = w.requestScreenControl(8); break;
        case 20: returned = w.requestSendMessage(QStringLiteral("corvelside")); break;
        case 21: returned = w.requestTraceLevel(3); break;
        case 22: returned = w.requestTraceMode(true); break;
        case 23: returned = w.requestFlashWrite(nullptr); break;
        case 24: returned = w.requestLutUpload(nullptr); break;
        case 25: w.requestFx3Upgrade(&image); break;
        case 26: w.requestFpgaUpgrade(&image); break;
        case 27: w.requestRadio2Upgrade(&image); break;
        case 28: w.requestStorageUpgrade(&image); break;
        case 29: w.requestControllerUpgrade(&image); break;
        case 30: w.requestXmegaUpgrade(&image); break;
        case 31: w.requestRadio1Upgrade(&image, nullptr); break;
        case 32: w.requestDualRadioUpgrade(QStringLiteral("/tmp/radio.cvl")); break;
        }
        QVERIFY(returned);
        QCOMPARE(w.pendingSettingsMask(), settingBit);
        QCOMPARE(w.pendingUpgradeMask(), upgradeBit);
        QCOMPARE(woken.count(), 1);
    }

    void storedArguments()
    {
        Worker w;
        // Two requests before the worker serves them: one bit, the last argument.
        w.requestFanMode(1);
        w.requestFanMode(2);
        QCOMPARE(w.pendingSettingsMask(), SettingBit::FanMode);
        QCOMPARE(w.requestedFanMode, quint8(2));

        w.requestRegion(16, true);
        QCOMPARE(w.requestedRegion, quint8(16));
        QVERIFY(!(w.pendingSettingsMask() & SettingBit::Region));

        quint8 block[52];
        for (int i = 0; i < 52; ++i)
            block[i] = quint8(i + 1);
        w.requestChannelsEx(block, 28, 5);
        QCOMPARE(int(w.requestedChannelBlock[51]), 52);
        QCOMPARE(w.requestedChannelBlockLength, quint8(28));
        QCOMPARE(w.channelOption, quint8(5));

        int action = -1;
        w.requestPairedDevices(2);
        QVERIFY(w.getPairedDevicesAction(&action));
        QCOMPARE(action, 2);

        // The worker holds its own share of an image: the package may drop its copy meanwhile.
        QByteArray image(1000, 'x');
        w.requestControllerUpgrade(&image);
        image.fill('y');
        QCOMPARE(w.controllerImage, QByteArray(1000, 'x'));
        w.requestRadio1Upgrade(&image, nullptr);
        QVERIFY(w.radioAppScript.isNull());
        QCOMPARE(w.radioAppImage.size(), 1000);
    }

    void osdNameKeepsThirtyBytesAtWholeCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("short") << QStringLiteral("Cam 1") << QByteArray("Cam 1");
        QTest::newRow("40 characters") << QString(40, QLatin1Char('N')) << QByteArray(30, 'N');
        // 29 ASCII bytes then a two-byte character: it does not fit whole and is left out.
        QTest::newRow("cut before a two-byte character")
            << QString(29, QLatin1Char('a')) + QStringLiteral("\u00e9z") << QByteArray(29, 'a');
        QTest::newRow("ten three-byte characters")
            << QString(11, QChar(0x20AC)) << QString(10, QChar(0x20AC)).toUtf8();
    }

    void osdNameKeepsThirtyBytesAtWholeCharacters()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, stored);
        Worker w;
        w.requestOsdName(name);
        char out[31];
        std::memset(out, 'Z', sizeof out);
        QVERIFY(w.getOsdName(out));
        QCOMPARE(out[30], '\0');
        QCOMPARE(QByteArray(out), stored);
    }

    void requestsThatRaiseNoBit()
    {
        Worker w;
        QSignalSpy woken(&w, &VornCommsThread::killTaskWait);
        w.requestCancelWiredPairing();
        QVERIFY(w.wiredPairingCancel);
        QCOMPARE(woken.count(), 0);
        w.setLutType(QStringLiteral("1D"));
        QCOMPARE(woken.count(), 0);
        w.setAppTraceFile(QStringLiteral("/tmp/app.xml"));
        QCOMPARE(woken.count(), 1);
        QCOMPARE(w.pendingSettingsMask(), quint64(0));
        QCOMPARE(w.pendingUpgradeMask(), quint64(0));
    }

    // A queued UNII5 conversion goes when its combined radio upgrade was never handed over, and stays while that
    // upgrade is pending (an earlier press's run carries it out).
    void regionConversionIsDroppedOnlyWithoutItsRadioUpgrade()
    {
        Worker w;
        w.requestRegion(4, true);
        w.holdUploads(true);
        w.requestDualRadioUpgrade(QStringLiteral("/tmp/radio.cvl"));
        QVERIFY(!w.dropRegionConversion());
        QCOMPARE(w.pendingSettingsMask(), SettingBit::Unii5Region);

        w.PendingUpgradeMask = 0;
        QVERIFY(w.dropRegionConversion());
        QCOMPARE(w.pendingSettingsMask(), quint64(0));
        QVERIFY(w.dropRegionConversion()); // nothing queued
    }

    void identityGetters()
    {
        Worker w;
        const VornModelInfo fresh = w.getModelInfo();
        QCOMPARE(fresh.modelId, 0u);
        QCOMPARE(fresh.controllerType, 0xFFu);
        QCOMPARE(fresh.controllerSubtype, 0xFFu);

        VornModelInfo chosen;
        chosen.modelId = 800;
        chosen.serialNumber = 80000123;
        w.setModelInfo(chosen, true);
        QCOMPARE(w.getModelInfo().modelId, 800u);
        w.setModelInfo(VornModelInfo(), false); // clears the override only
        QCOMPARE(w.getModelInfo().modelId, 800u);
        QCOMPARE(w.getSerialNumber(), 80000123u);

        // The HID bootloader reports the running number without the model prefix.
        w.identity.modelId = 2201;
        w.identity.serialNumber = 12;
        w.bootloaderInfoRead = true;
        QCOMPARE(w.getSerialNumber(), 2201u * 100000u + 12u);
    }

    void flashSizeByModelAndVersion_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::addColumn<quint32>("size");
        QTest::newRow("entry tier below 2.26.1") << 2201u << 2 << 26 << 0 << 0x800000u;
        QTest::newRow("entry tier at 2.26.1") << 2201u << 2 << 26 << 1 << 0x1000000u;
        QTest::newRow("entry tier 3.0.0") << 2412u << 3 << 0 << 0 << 0x1000000u;
        QTest::newRow("entry tier 2.9.9") << 2262u << 2 << 9 << 9 << 0x800000u;
        QTest::newRow("fourth generation") << 2302u << 1 << 0 << 0 << 0x2000000u;
        QTest::newRow("third generation") << 1936u << 9 << 9 << 9 << 0x800000u;
        QTest::newRow("no unit") << 0u << 0 << 0 << 0 << 0x800000u;
    }

    void flashSizeByModelAndVersion()
    {
        QFETCH(quint32, model);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        QFETCH(quint32, size);
        Worker w;
        w.identity.modelId = model;
        w.controllerVersion = FwVersion3{quint8(major), quint8(minor), quint8(patch)};
        QCOMPARE(w.flashSize(), size);
    }

    void upgradeStampIsSharedBetweenInstances()
    {
        Worker first;
        QCOMPARE(first.readUpgradeStamp(), 0u); // the creator starts it at 0
        first.writeUpgradeStamp(1800000123u);
        Worker second;
        QCOMPARE(second.readUpgradeStamp(), 1800000123u);
        second.writeUpgradeStamp(7u);
        QCOMPARE(first.readUpgradeStamp(), 7u);
    }

    void instancesStartedTogetherShareOneStamp()
    {
        // Several instances coming up at the same moment must all share the one stamp, none without it.
        constexpr int kInstances = 8;
        QVector<Worker *> workers(kInstances, nullptr);
        std::vector<std::thread> starting;
        for (int i = 0; i < kInstances; ++i)
            starting.emplace_back([&workers, i] { workers[i] = new Worker; });
        for (auto &t : starting)
            t.join();
        workers[0]->writeUpgradeStamp(424242u);
        for (Worker *w : workers)
            QCOMPARE(w->readUpgradeStamp(), 424242u);
        qDeleteAll(workers);
    }

    // The stamp's file as another program, a crash or an older format may leave it: only four bytes are a stamp;
    // anything else reads 0, and the next stamp is written over it.
    void upgradeStampFile_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<quint32>("read");
        QTest::newRow("a stamp: four bytes, little-endian") << QByteArray::fromHex("7b07492b") << 726206331u;
        QTest::newRow("empty") << QByteArray() << 0u;
        QTest::newRow("three bytes") << QByteArray::fromHex("7b0749") << 0u;
        QTest::newRow("five bytes") << QByteArray::fromHex("7b07492b00") << 0u;
    }

    void upgradeStampFile()
    {
        QFETCH(QByteArray, contents);
        QFETCH(quint32, read);
        const QString path = SharedStamp::upgradeStamp(m_env->clock()).filePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(contents), qint64(contents.size()));
        }
        Worker w;
        QCOMPARE(w.readUpgradeStamp(), read);
        w.writeUpgradeStamp(1800000123u);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::fromHex("7bd2496b"));
    }

    // Another instance that holds the stamp's lock and does not let it go (stopped in the middle of a write) costs a
    // read or a write half a second, never more: the read yields 0 and the write is skipped, as for a stamp that is
    // not there, and the stamp is the worker's again once the lock is given back.
    void stampLockHeldElsewhereIsWaitedForBriefly()
    {
        Worker w;
        w.writeUpgradeStamp(1800000000u);
        QLockFile held(SharedStamp::upgradeStamp(m_env->clock()).lockFilePath());
        QVERIFY(held.tryLock(0));
        const qint64 start = m_env->clock().monotonicMs();
        QCOMPARE(w.readUpgradeStamp(), 0u);
        const qint64 readWait = m_env->clock().monotonicMs() - start;
        QVERIFY2(readWait >= SharedStamp::kLockWaitMs && readWait < 2 * SharedStamp::kLockWaitMs,
                 qPrintable(QString::number(readWait)));
        w.writeUpgradeStamp(1800000099u);
        QVERIFY(m_env->clock().monotonicMs() - start < 4 * SharedStamp::kLockWaitMs);
        held.unlock();
        QCOMPARE(w.readUpgradeStamp(), 1800000000u); // the write made while the lock was held was skipped
        w.writeUpgradeStamp(1800000099u);
        QCOMPARE(w.readUpgradeStamp(), 1800000099u);
    }

    // An application-data folder that cannot be made (a file stands where it should be): the stamp is not there,
    // reads yield 0 and writes are skipped, at once.
    void stampWithoutAFolderIsGivenUpAtOnce()
    {
        QTemporaryFile blocker;
        QVERIFY(blocker.open());
        PlatformFacts facts = platformFacts();
        facts.appDataDir = blocker.fileName() + QStringLiteral("/Marovin/");
        setPlatformFacts(facts);
        Worker w;
        const qint64 start = m_env->clock().monotonicMs();
        w.writeUpgradeStamp(1800000000u);
        QCOMPARE(w.readUpgradeStamp(), 0u);
        QCOMPARE(m_env->clock().monotonicMs(), start);
    }

    // A System V semaphore of another program can share the key that Qt's shared memory locks derive from a file's
    // inode; held at zero there, it stopped every instance in its start-up, for ever. Such a semaphore under the very
    // key a shared memory segment of the stamp's name would lock with no longer concerns the worker.
    void semaphoreTakenForEverUnderTheStampsKeyDoesNotStopTheWorker()
    {
        QSystemSemaphore takenForEver(platformFacts().sharedMemoryKey, 0, QSystemSemaphore::Create);
        QCOMPARE(takenForEver.error(), QSystemSemaphore::NoError);
        std::atomic<bool> done{false};
        quint32 stamp = 0;
        std::thread instance([&] {
            {
                Worker w;
                w.writeUpgradeStamp(1800000042u);
                stamp = w.readUpgradeStamp();
            }
            done = true;
        });
        QDeadlineTimer bound(10000);
        while (!done && !bound.hasExpired())
            QThread::msleep(5);
        const bool finished = done;
        takenForEver.release(); // lets a worker that waits on it go, so that the test ends either way
        instance.join();
        QVERIFY2(finished, "the worker waited for ever on the semaphore");
        QCOMPARE(stamp, 1800000042u);
    }

    void uptimeQuery()
    {
        Worker w;
        QCOMPARE(w.wrgb_get_uptime(), qint64(-1)); // no link

        auto unit = std::make_shared<SimController>();
        m_env->bus().attach(unit);
        QVector<UsbDeviceInfo> devices;
        QCOMPARE(m_env->bus().listDevices(devices), 1);
        QCOMPARE(m_env->bus().open(devices.first(), &w.handle), int(LIBUSB_SUCCESS));

        unit->setUptime(0x100, 5); // reply 00 00 00 00 00 00 01 00 05
        QCOMPARE(w.wrgb_get_uptime(), qint64(261));
        QCOMPARE(unit->commandCount(78), 1);

        // Only the low 32 bits of the tick count count.
        unit->setUptime(0x1'0000'0010ULL, 1);
        QCOMPARE(w.wrgb_get_uptime(), qint64(0x11));

        // A short reply is no answer.
        unit->setReply(78, QByteArray(8, '\0'));
        QCOMPARE(w.wrgb_get_uptime(), qint64(-1));

        // While the worker holds the link the query waits for it, but no longer than the command's own second.
        unit->setUptime(1, 0);
        w.transferMutex.lock();
        const int before = unit->commandCount(78);
        const qint64 start = m_env->clock().monotonicMs();
        QCOMPARE(w.wrgb_get_uptime(), qint64(-1));
        const qint64 waited = m_env->clock().monotonicMs() - start;
        QVERIFY2(waited >= 1000 && waited < 1100, qPrintable(QString::number(waited)));
        QCOMPARE(unit->commandCount(78), before);
        w.transferMutex.unlock();

        unit->injectFault(78, 0, SimFault::silence());
        QCOMPARE(w.wrgb_get_uptime(), qint64(-1));

        m_env->bus().close(w.handle);
        w.handle = nullptr;
    }

    // The worker's exchange ends while the query waits: the query takes the link then and gets its answer. The
    // exchange is played by a thread holding the link until the query's clock has run 300 ms.
    void uptimeQueryWaitsForTheExchangeUnderWay()
    {
        Worker w;
        auto unit = std::make_shared<SimController>();
        m_env->bus().attach(unit);
        QVector<UsbDeviceInfo> devices;
        QCOMPARE(m_env->bus().listDevices(devices), 1);
        QCOMPARE(m_env->bus().open(devices.first(), &w.handle), int(LIBUSB_SUCCESS));
        unit->setUptime(0x100, 5);

        std::atomic<bool> held{false}, release{false}, released{false};
        std::thread exchange([&] {
            w.transferMutex.lock();
            held = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            w.transferMutex.unlock();
            released = true;
        });
        // However the test ends, the exchange ends with it.
        const std::shared_ptr<void> ending(nullptr, [&](void *) {
            m_env->clock().setOnTimeMoved({});
            release = true;
            exchange.join();
        });
        QTRY_VERIFY(held.load());
        const qint64 start = m_env->clock().monotonicMs();
        m_env->clock().setOnTimeMoved([&](qint64 now) {
            if (now - start < 300 || release)
                return;
            release = true;
            // The query looks again only once the link is free.
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });

        const qint64 uptime = w.wrgb_get_uptime();
        const qint64 waited = m_env->clock().monotonicMs() - start;
        m_env->bus().close(w.handle);
        w.handle = nullptr;
        QCOMPARE(uptime, qint64(261));
        QVERIFY2(waited >= 300 && waited < 400, qPrintable(QString::number(waited)));
        QCOMPARE(unit->commandCount(78), 1);
    }

    void loopRunsUntilStopped()
    {
        Worker w;
        WorkerThread thread(w);
        QueuedCount turns(&w, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade);
        // Read only after the thread has ended.
        QSignalSpy stopped(&w, &VornCommsThread::threadStopped);
        QSignalSpy started(&w, &VornCommsThread::threadStartRequested);

        w.requestStart();
        QCOMPARE(started.count(), 1);
        QTRY_VERIFY(turns.count() >= 3); // each turn waits 2 s of the virtual clock
        QCOMPARE(m_env->bus().initCount(), 1);

        w.requestStop();
        QVERIFY(thread.thread().wait(5000));
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(m_env->bus().exitCount(), 1);
    }

    void setterWakesTheWaitingLoopAndStopEndsAWait()
    {
        // With a long real wait, a turn only ends early when something wakes it.
        m_env->clock().setRealWaitCapMs(60000);
        Worker w;
        WorkerThread thread(w);
        QueuedCount turns(&w, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade);
        QueuedCount stopped(&w, &VornCommsThread::threadStopped);
        w.requestStart();

        // A wake that comes while the loop is not yet waiting is not remembered, so the request is repeated until a
        // turn follows; none of the waits may have run out.
        const qint64 before = m_env->clock().monotonicMs();
        QTRY_VERIFY_WITH_TIMEOUT((w.requestFanMode(1), turns.count() >= 1), 10000);
        QCOMPARE(m_env->clock().monotonicMs(), before); // woken, not timed out

        QTRY_VERIFY_WITH_TIMEOUT((w.requestStop(), stopped.count() == 1), 10000);
        QVERIFY(thread.thread().wait(5000));
        QCOMPARE(m_env->clock().monotonicMs(), before);
    }

    void usbLibraryFailureStopsAtOnce()
    {
        m_env->bus().setInitResult(LIBUSB_ERROR_OTHER);
        Worker w;
        WorkerThread thread(w);
        // Both read only after the thread has ended.
        QSignalSpy stopped(&w, &VornCommsThread::threadStopped);
        QSignalSpy turns(&w, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade);
        QTest::ignoreMessage(QtDebugMsg, "Error initializing USB library");
        w.requestStart();
        QVERIFY(thread.thread().wait(5000));
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(turns.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
