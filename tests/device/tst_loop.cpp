// The worker loop's upload chain, turn by turn against the simulated unit: session brackets, the order of the
// uploads, reconnects between them, every result code, the upgrade stamp and cancel.
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadioModule.h"
#include "SimXmegaDfu.h"
#include "WorkerProbe.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

using Results = QList<QVariantList>;

QByteArray image(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + seed) & 0x7F);
    return bytes;
}

QVector<quint8> commandsSent(const SimController &unit)
{
    QVector<quint8> commands;
    for (const SimFrame &f : unit.receivedFrames()) {
        if (commands.isEmpty() || commands.last() != f.command || (f.command != 18 && f.command != 34 && f.command != 66))
            commands.append(f.command);
    }
    return commands;
}

// The fourth-generation receiver the tests use: every component, 512-byte transfers, streamed replies.
SimProfile receiver()
{
    SimProfile p;
    p.modelId = 2302;
    p.serialNumber = 230200012;
    p.controllerType = 1;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 40, 0};
    return p;
}

} // namespace

Q_DECLARE_METATYPE(SimFault)
Q_DECLARE_METATYPE(Results)

class TestLoop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    SimLyraxTunnel *m_radio = nullptr; // the unit's radio behind its tunnel, kept by the unit
    std::unique_ptr<WorkerProbe> m_worker;
    std::unique_ptr<QSignalSpy> m_finished;
    std::unique_ptr<QSignalSpy> m_connection;

    // Connects and reads the unit, as the first turns after it was plugged in do.
    void connectUnit()
    {
        m_worker->runTurn();
        m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getModelInfo().controllerType, quint32(m_unit->profileSnapshot().controllerType));
        m_connection->clear();
        m_unit->clearReceived();
    }

    Results results() const
    {
        Results r;
        for (const QVariantList &args : *m_finished)
            r.append(args);
        return r;
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_unit = std::make_shared<SimController>(receiver());
        m_unit->setRestartDelayMs(3000);
        m_radio = &SimLyraxTunnel::attachTo(*m_unit, m_env->clock()); // answers the first reads once per connection
        m_env->bus().attach(m_unit);
        m_worker = std::make_unique<WorkerProbe>();
        m_finished = std::make_unique<QSignalSpy>(m_worker.get(), &VornCommsThread::upgradeFinished);
        m_connection = std::make_unique<QSignalSpy>(m_worker.get(), &VornCommsThread::connectionChange);
    }

    void cleanup()
    {
        m_finished.reset();
        m_connection.reset();
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        QCOMPARE(m_env->bus().openHandleCount(), 0);
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
    }

    void videoProcessorUploadAlone()
    {
        connectUnit();
        QByteArray fpga = image(5000, 1);
        fpga.append(QByteArray(3 * 256, char(0xFF))); // erased tail, not sent
        m_worker->requestFpgaUpgrade(&fpga);
        QSignalSpy timer(m_worker.get(), &VornCommsThread::upgradeProgressByTimer);
        const qint64 before = m_env->clock().utcSeconds();

        m_worker->runTurn();

        QCOMPARE(results(), (Results{{true, 2, 0, 0}}));
        QCOMPARE(m_unit->flashedImage(SimComponent::VideoProcessor), fpga.left(5000));
        QCOMPARE(commandsSent(*m_unit), (QVector<quint8>{0, 20, 33, 34, 35, 21})); // link test, then the session
        QCOMPARE(timer.count(), 2);
        // The stamp keeps other instances away while the unit restarts.
        WorkerProbe otherInstance;
        QVERIFY(otherInstance.readUpgradeStamp() >= quint32(before));
        QVERIFY(m_connection->isEmpty());

        // The unit restarts after the session: the link is lost, then the same unit is found again.
        m_worker->runTurn();
        QCOMPARE(m_connection->takeFirst(), (QVariantList{false, 1}));
        for (int turn = 0; turn < 5 && !m_worker->isDeviceOpen(); ++turn) {
            m_env->clock().advance(2000);
            m_worker->runTurn();
        }
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_connection->last(), (QVariantList{true, 1}));
        // Back under the same identity: the same-unit search found it.
        QCOMPARE(m_worker->getModelInfo().serialNumber, 230200012u);
    }

    void controllerThenVideoProcessorReconnectsSilently()
    {
        connectUnit();
        const QByteArray controller = image(3000, 2);
        const QByteArray fpga = image(2000, 3);
        m_worker->requestFpgaUpgrade(&fpga);
        m_worker->requestControllerUpgrade(&controller);
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);

        m_worker->runTurn();

        QCOMPARE(results(), (Results{{true, 1, 0, 0}, {true, 2, 0, 0}}));
        QVERIFY(m_connection->isEmpty()); // the reconnect between the uploads is silent
        QCOMPARE(info.count(QVariantList{qlonglong(DeviceInfoBit::ControllerType)}), 2); // silent close, reconnect
        QCOMPARE(m_unit->flashedImage(SimComponent::Controller), controller);
        QVERIFY(m_unit->controllerCrcMatched());
        QCOMPARE(m_unit->flashedImage(SimComponent::VideoProcessor), fpga);
        const QVector<quint8> sent = commandsSent(*m_unit);
        QCOMPARE(sent.mid(0, 6), (QVector<quint8>{0, 20, 17, 18, 19, 21}));
        QCOMPARE(sent.mid(sent.size() - 5), (QVector<quint8>{20, 33, 34, 35, 21}));
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
    }

    // After the restart between two uploads the controller is asked its version again; a read that fails there keeps
    // the version known before, which the rest of the chain talks to the controller by.
    void failedVersionReadAfterAReconnectKeepsTheVersion()
    {
        connectUnit();
        const QByteArray fpga = image(2000, 4);
        const QByteArray fx3 = image(600, 5);
        m_worker->requestFpgaUpgrade(&fpga);
        m_worker->requestFx3Upgrade(&fx3);
        m_unit->injectFault(16, 1, SimFault::silence());

        m_worker->runTurn();

        QCOMPARE(m_unit->commandCount(16), 1);
        QCOMPARE(m_worker->getControllerVersion(), (FwVersion3{2, 40, 0}));
        QCOMPARE(results(), (Results{{true, 2, 0, 0}, {true, 4, 0, 0}}));
    }

    // The window hands an upgrade over while holding the worker back: whatever the turns do meanwhile, no upload
    // starts before the last component is in, and then the chain runs them in its own order.
    void heldUploadsWaitForTheWholeUpgrade()
    {
        connectUnit();
        const QByteArray controller = image(3000, 2);
        const QByteArray fpga = image(2000, 3);
        m_worker->holdUploads(true);
        m_worker->requestFpgaUpgrade(&fpga);
        m_worker->runTurn();
        m_worker->runTurn();
        QVERIFY(results().isEmpty());
        QCOMPARE(m_unit->commandCount(20), 0);
        QCOMPARE(m_unit->commandCount(33), 0);

        m_worker->requestControllerUpgrade(&controller);
        m_worker->holdUploads(false);
        m_worker->runTurn();

        QCOMPARE(results(), (Results{{true, 1, 0, 0}, {true, 2, 0, 0}}));
        QCOMPARE(commandsSent(*m_unit).mid(0, 4), (QVector<quint8>{0, 0, 0, 20}));
        QCOMPARE(m_unit->flashedImage(SimComponent::VideoProcessor), fpga);
    }

    void failuresReportTheirCode_data()
    {
        QTest::addColumn<int>("request");   // fileId bits to request
        QTest::addColumn<quint8>("command"); // the command that misbehaves, 0 for none
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<Results>("expected");

        const SimFault silence = SimFault::silence();
        QTest::newRow("controller start unanswered") << 1 << quint8(17) << silence << Results{{false, 1, 10, 0}};
        QTest::newRow("controller fails, the video processor is dropped")
            << 3 << quint8(18) << silence << Results{{false, 1, 10, 0}};
        QTest::newRow("video processor refuses the erase")
            << 2 << quint8(33) << SimFault::status(1) << Results{{false, 2, 12, 0}};
        QTest::newRow("video processor chunk unanswered") << 2 << quint8(34) << silence << Results{{false, 2, 12, 0}};
        QTest::newRow("video processor end refused")
            << 2 << quint8(35) << SimFault::status(3) << Results{{false, 2, 12, 0}};
        QTest::newRow("USB bridge start unanswered") << 4 << quint8(65) << silence << Results{{false, 4, 14, 0}};
        QTest::newRow("radio application") << 8 << quint8(0) << silence << Results{{false, 8, 7, 0}};
        QTest::newRow("radio MAC") << 16 << quint8(0) << silence << Results{{false, 16, 8, 0}};
        QTest::newRow("radio storage") << 32 << quint8(0) << silence << Results{{false, 32, 9, 0}};
        // The radio answers, so the stack gets as far as the file, which does not open: 20 with the stack's -1.
        QTest::newRow("combined radio file") << 512 << quint8(0) << silence << Results{{false, 512, 20, -1}};
        QTest::newRow("USB bridge works, radio application fails")
            << (4 | 8) << quint8(0) << silence << Results{{true, 4, 0, 0}, {false, 8, 7, 0}};
    }

    void failuresReportTheirCode()
    {
        QFETCH(int, request);
        QFETCH(quint8, command);
        QFETCH(SimFault, fault);
        QFETCH(Results, expected);
        connectUnit();
        if (command)
            m_unit->injectFault(command, 1, fault);
        const QByteArray payload = image(1200, 4);
        if (request & FileId::Controller)
            m_worker->requestControllerUpgrade(&payload);
        if (request & FileId::VideoProcessor)
            m_worker->requestFpgaUpgrade(&payload);
        if (request & FileId::UsbBridge)
            m_worker->requestFx3Upgrade(&payload);
        if (request & FileId::RadioApp)
            m_worker->requestRadio1Upgrade(&payload, nullptr);
        if (request & FileId::RadioMac)
            m_worker->requestRadio2Upgrade(&payload);
        // A storage script fails only through what it asks of the radio: this one restores the radio's storage.
        const QByteArray script("corvelrestore=1\n");
        if (request & FileId::RadioStorage)
            m_worker->requestStorageUpgrade(&script);
        if (request & FileId::DualRadio)
            m_worker->requestDualRadioUpgrade(QStringLiteral("/nonexistent/radio.cvl"));

        m_worker->runTurn();

        QCOMPARE(results(), expected);
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
        // The session is closed whatever happened inside it.
        QCOMPARE(commandsSent(*m_unit).last(), quint8(21));
    }

    // A UNII5 region conversion the radio never confirms (it answers every write and keeps its old region) does not
    // let the combined radio upgrade start on the old region: the console says so and the upgrade fails with the
    // loop's code 15, without a transfer result (1) and without a setting result of its own. Region 255 names no
    // region: no conversion round is run (no region write reaches the radio) and the upgrade starts, here to fail
    // on its missing file (code 20, the stack's -1) rather than on the conversion.
    void failedRegionConversionKeepsTheRadioUpgradeBack_data()
    {
        QTest::addColumn<int>("region");
        QTest::addColumn<int>("regionWrites");
        QTest::addColumn<bool>("started");
        QTest::addColumn<Results>("expected");
        QTest::newRow("a code whose read-back never matches")
            << 20 << 3 << false << Results{{false, 512, 15, 0}};
        QTest::newRow("region 255: no rounds, the upgrade starts")
            << 255 << 0 << true << Results{{false, 512, 20, -1}};
    }

    void failedRegionConversionKeepsTheRadioUpgradeBack()
    {
        QFETCH(int, region);
        QFETCH(int, regionWrites);
        QFETCH(bool, started);
        QFETCH(Results, expected);
        connectUnit();
        m_radio->withPeer([](SimLyraxPeer &radio) { radio.regionWritesIgnored = true; });
        QSignalSpy console(m_worker.get(), &VornCommsThread::sendDebugOutput);
        QSignalSpy settings(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->requestRegion(quint8(region), true);
        m_worker->requestDualRadioUpgrade(QStringLiteral("/nonexistent/radio.cvl"));

        m_worker->runTurn();

        QCOMPARE(results(), expected);
        QStringList lines;
        for (const QVariantList &args : console)
            lines << args.at(0).toString();
        QVERIFY(lines.contains(QStringLiteral("Upgrade Status - Converting Region to UNII5\n")));
        QCOMPARE(lines.contains(QStringLiteral(
                     "Upgrade Status - Region conversion to UNII5 failed, Corvel Dual upgrade not started\n")),
                 !started);
        QCOMPARE(lines.contains(QStringLiteral("Upgrade Status - starting Corvel Dual upgrade\n")), started);
        int writes = 0;
        m_radio->withPeer([&](SimLyraxPeer &radio) {
            writes = int(std::count_if(radio.commands.begin(), radio.commands.end(),
                                       [](const SimLyraxPeer::Command &c) { return c.id == 88; }));
        });
        QCOMPARE(writes, regionWrites);
        QVERIFY(settings.isEmpty());
        QCOMPARE(m_worker->pendingSettingsMask(), quint64(0));
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
    }

    // A stop asked for in the middle of the combined radio upgrade ends the burn at its next step, and the step
    // reports no failure of its own: the radio upgrade stays pending for the stop path, which reports it with the
    // link, and nothing more of the chain is sent.
    void stopDuringTheCombinedRadioUpgradeIsNoFailureOfIt()
    {
        connectUnit();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("radio.cvl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray header(256, '\0');
        header[23] = 4; // four empty sections: the upgrade goes on to the radio's board type after the version
        file.write(header);
        file.close();
        WorkerProbe *worker = m_worker.get();
        // The stop comes as the radio takes the invalidation of its version, the burn's first step.
        m_radio->withPeer([worker](SimLyraxPeer &radio) {
            radio.handlers[1001] = [worker](const SimLyraxPeer::Command &) {
                QMutexLocker lock(&worker->mutex);
                worker->stopRequested = true;
                return SimLyraxPeer::Reply::answer({});
            };
        });
        m_worker->requestDualRadioUpgrade(path);

        m_worker->runTurn();

        QCOMPARE(results(), Results{});
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(FileId::DualRadio));
        // The board type was never asked for, and the session was not ended.
        bool boardTypeAsked = true;
        m_radio->withPeer([&](SimLyraxPeer &radio) {
            const auto invalidation = std::find_if(radio.commands.begin(), radio.commands.end(),
                                                   [](const SimLyraxPeer::Command &c) { return c.id == 1001; });
            boardTypeAsked = invalidation == radio.commands.end() ||
                             std::any_of(invalidation, radio.commands.end(),
                                         [](const SimLyraxPeer::Command &c) { return c.id == 122; });
        });
        QVERIFY(!boardTypeAsked);
        QVERIFY(!commandsSent(*m_unit).contains(quint8(21)));
    }

    void unitThatDoesNotComeBack_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("code");
        QTest::newRow("after the controller") << int(FileId::Controller) << 11;
        QTest::newRow("after the video processor") << int(FileId::VideoProcessor) << 13;
    }

    void unitThatDoesNotComeBack()
    {
        QFETCH(int, first);
        QFETCH(int, code);
        connectUnit();
        m_unit->setRestartDelayMs(60 * 60 * 1000);
        const QByteArray payload = image(600, 5);
        if (first == FileId::Controller)
            m_worker->requestControllerUpgrade(&payload);
        else
            m_worker->requestFpgaUpgrade(&payload);
        m_worker->requestFx3Upgrade(&payload);

        m_worker->runTurn();

        QCOMPARE(results(), (Results{{true, first, 0, 0}, {false, 128, code, 0}}));
        QCOMPARE(m_connection->count(), 1);
        QCOMPARE(m_connection->first(), (QVariantList{false, 1}));
        QVERIFY(!m_worker->isDeviceOpen());
    }

    void cancelBetweenVideoProcessorChunks()
    {
        connectUnit();
        const QByteArray fpga = image(505 * 20, 6);
        m_worker->requestFpgaUpgrade(&fpga);
        // The user cancels while the fifth chunk is on its way.
        const auto chunks = std::make_shared<int>(0);
        WorkerProbe *worker = m_worker.get();
        m_unit->setHandler(34, [chunks, worker](const QByteArray &) -> std::optional<QByteArray> {
            if (++*chunks == 5)
                worker->wrgb_cancel_upgrade();
            return QByteArray(1, '\0');
        });

        m_worker->runTurn();

        QCOMPARE(*chunks, 5); // nothing after the chunk in flight
        QCOMPARE(results(), (Results{{false, 2, 12, 0}}));
        QCOMPARE(commandsSent(*m_unit).last(), quint8(21)); // the session still ends
        QCOMPARE(m_unit->completedUploads(SimComponent::VideoProcessor), 0);
    }

    void cancelDoesNotStopAControllerUpload()
    {
        connectUnit();
        const QByteArray controller = image(57 * 10, 7);
        m_worker->requestControllerUpgrade(&controller);
        WorkerProbe *worker = m_worker.get();
        const auto chunks = std::make_shared<int>(0);
        m_unit->setHandler(18, [chunks, worker](const QByteArray &) -> std::optional<QByteArray> {
            if (++*chunks == 3)
                worker->wrgb_cancel_upgrade();
            return QByteArray(1, '\0');
        });
        m_worker->runTurn();
        QCOMPARE(*chunks, 10);
        QCOMPARE(results(), (Results{{true, 1, 0, 0}}));
    }

    // Between two controller chunks the link is free for a moment; a cancel from the window must not use it to end
    // the session in the middle of the image.
    void cancelBetweenControllerChunksSendsNoSessionEnd()
    {
        connectUnit();
        const QByteArray controller = image(57 * 4, 8);
        const QByteArray fpga = image(1000, 9);
        m_unit->setRestartDelayMs(0); // the unit stays after a session end

        // As the window's cancel arrives while the image is written (the link is free, between two chunks).
        m_unit->clearReceived();
        m_worker->requestFpgaUpgrade(&fpga);
        m_worker->controllerWriteActive = true;
        m_worker->wrgb_cancel_upgrade();
        QCOMPARE(m_unit->commandCount(21), 0);
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0)); // the rest of the queue is dropped all the same
        m_worker->controllerWriteActive = false;
        m_worker->requestFpgaUpgrade(&fpga);
        m_worker->wrgb_cancel_upgrade();
        QCOMPARE(m_unit->commandCount(21), 1);

        // The chain marks the whole controller write.
        m_worker->requestControllerUpgrade(&controller);
        WorkerProbe *worker = m_worker.get();
        const auto writing = std::make_shared<QVector<bool>>();
        m_unit->setHandler(18, [writing, worker](const QByteArray &) -> std::optional<QByteArray> {
            writing->append(worker->controllerWriteActive);
            return QByteArray(1, '\0');
        });
        m_worker->runTurn();
        QCOMPARE(*writing, QVector<bool>(4, true));
        QVERIFY(!m_worker->controllerWriteActive);
    }

    // A cancel from the window around the moment the chain takes the controller image: either the image is not
    // written at all, or it is written whole and the session ends after it; never a session end the unit hears
    // just before its controller image.
    void cancelAsTheControllerStepIsTaken_data()
    {
        QTest::addColumn<bool>("beforeTheStep");
        QTest::addColumn<QVector<quint8>>("sent");
        QTest::addColumn<Results>("reported");
        // (The turn's link test comes first.) While the session begin is answered: the bit is gone before the chain
        // looks at it.
        QTest::newRow("just before") << true << QVector<quint8>{0, 20, 21} << Results{};
        // Right as the chain took the controller write (the link is free then: nothing is being sent).
        QTest::newRow("as it is taken") << false << QVector<quint8>{0, 20, 17, 18, 19, 21}
                                        << Results{{true, FileId::Controller, 0, 0}};
    }

    void cancelAsTheControllerStepIsTaken()
    {
        QFETCH(bool, beforeTheStep);
        QFETCH(QVector<quint8>, sent);
        QFETCH(Results, reported);
        connectUnit();
        const QByteArray controller = image(57 * 4, 12);
        const QByteArray fpga = image(1000, 13);
        m_worker->requestControllerUpgrade(&controller);
        m_worker->requestFpgaUpgrade(&fpga);
        WorkerProbe *worker = m_worker.get();
        const auto cancel = [worker] { worker->wrgb_cancel_upgrade(); };
        if (beforeTheStep) {
            m_unit->setHandler(20, [cancel](const QByteArray &) -> std::optional<QByteArray> {
                cancel();
                return QByteArray();
            });
        } else {
            m_worker->onControllerWriteTaken = cancel;
        }

        m_worker->runTurn();

        QCOMPARE(commandsSent(*m_unit), sent);
        QCOMPARE(results(), reported);
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
        QCOMPARE(m_unit->completedUploads(SimComponent::VideoProcessor), 0);
        if (!beforeTheStep)
            QCOMPARE(m_unit->flashedImage(SimComponent::Controller), controller);
    }

    void lpcControllerGoesThroughItsBootloader_data()
    {
        QTest::addColumn<bool>("freshStamp");
        QTest::addColumn<qint64>("waitedMs");
        QTest::newRow("no other upgrade running") << false << qint64(0);
        // Another instance stamped just now: wait until the stamp is more than 4 s old.
        QTest::newRow("another instance stamped just now") << true << qint64(5000);
    }

    void lpcControllerGoesThroughItsBootloader()
    {
        QFETCH(bool, freshStamp);
        QFETCH(qint64, waitedMs);
        SimProfile lpc = receiver();
        lpc.controllerType = 3;
        m_unit->setProfile(lpc);
        connectUnit();
        QCOMPARE(m_worker->getModelInfo().controllerType, 3u);
        WorkerProbe otherInstance;
        if (freshStamp)
            otherInstance.writeUpgradeStamp(quint32(m_env->clock().utcSeconds()));
        const QByteArray controller = image(2048, 11);
        m_worker->requestControllerUpgrade(&controller);
        QSignalSpy leftInBootloader(m_worker.get(), &VornCommsThread::updateFirmwareUpgradeForLPCBootloader);
        const qint64 start = m_env->clock().monotonicMs();

        m_worker->runTurn();

        QCOMPARE(m_unit->enteredBootloader(), 1);
        const QVector<SimFrame> frames = m_unit->receivedFrames();
        const auto entry = std::find_if(frames.cbegin(), frames.cend(), [](const SimFrame &f) { return f.command == 254; });
        QVERIFY(entry != frames.cend());
        QCOMPARE(entry->atMs - start, waitedMs);
        QVERIFY(otherInstance.readUpgradeStamp() >= quint32(m_env->clock().utcSeconds() - 1));
        // No HID bootloader answers here: the upload fails and the window is told where the unit may be.
        QCOMPARE(results(), (Results{{false, 1, 10, 0}}));
        QCOMPARE(leftInBootloader.count(), 1);
    }

    void xmegaRequestWithoutItsBootloader()
    {
        connectUnit();
        const QByteArray xmega = image(4096, 8);
        m_worker->requestXmegaUpgrade(&xmega);
        QSignalSpy progress(m_worker.get(), &VornCommsThread::upgradeProgess);
        const qint64 start = m_env->clock().monotonicMs();

        m_worker->runTurn();

        QCOMPARE(progress.first(), (QVariantList{qlonglong(-1), qlonglong(4096), 64}));
        QCOMPARE(results(), (Results{{false, 64, 5, 0}}));
        QVERIFY(m_env->clock().monotonicMs() - start >= 90000); // waited its 90 s for the bootloader
        QVERIFY(m_connection->isEmpty()); // the controller was closed silently
    }

    void xmegaBootloaderListedAlone()
    {
        // A unit already in its DFU bootloader: mode 3, and the flash is attempted (the tool is not there here).
        m_env->bus().detach(*m_unit);
        m_env->bus().attach(std::make_shared<SimXmegaDfu>());
        const QByteArray xmega = image(4096, 9);
        m_worker->requestXmegaUpgrade(&xmega);
        QSignalSpy console(m_worker.get(), &VornCommsThread::sendDebugOutput);

        m_worker->runTurn();

        QCOMPARE(m_connection->first(), (QVariantList{true, 3}));
        QCOMPARE(m_worker->getUsbCommsMode(), 3);
        QCOMPARE(console.first(),
                 (QVariantList{QStringLiteral("Upgrade Status - starting XMega upgrade via DFU-Programmer\n")}));
        QCOMPARE(results(), (Results{{false, 64, 3, 0}}));
    }

    void uploadsWaitWhileTheRadioIsAttachedDirectly()
    {
        m_env->bus().detach(*m_unit);
        auto radio = std::make_shared<SimRadioModule>();
        m_env->bus().attach(radio);
        m_worker->runTurn();
        QCOMPARE(m_worker->getUsbCommsMode(), 2);

        // The controller, video processor, USB bridge and combined radio uploads wait for a controller link.
        const QByteArray payload = image(300, 10);
        m_worker->requestControllerUpgrade(&payload);
        m_worker->runTurn();
        QVERIFY(results().isEmpty());
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(FileId::Controller));

        // The radio uploads run; a failure drops everything pending, as on a controller link.
        m_worker->requestRadio2Upgrade(&payload);
        const qint64 start = m_env->clock().monotonicMs();
        m_worker->runTurn();
        QVERIFY(m_env->clock().monotonicMs() - start >= 5000); // the pause before the MAC upload
        QCOMPARE(results(), (Results{{false, 16, 8, 0}}));
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLoop)
#include "tst_loop.moc"
