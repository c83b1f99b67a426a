// What the worker reads of a unit after it connects, turn by turn: which reads run for which unit, which item bits
// it announces, and how failed reads are retried.
#include "LutFileSystem.h"
#include "ModelCatalogue.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "SimRadio.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <memory>

namespace {

SimProfile unit(quint32 model, quint8 type = 1, quint8 subtype = 0, FwVersion3 controller = {2, 40, 0})
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 42;
    p.controllerType = type;
    p.controllerSubtype = subtype;
    p.controllerVersion = controller;
    p.bleVersion = 0x1234;
    return p;
}

QList<quint64> announced(const QSignalSpy &spy)
{
    QList<quint64> bits;
    for (const QVariantList &args : spy)
        bits.append(args.first().toULongLong());
    return bits;
}

constexpr quint64 kIdentity = DeviceInfoBit::Identity;
constexpr quint64 kController = DeviceInfoBit::ControllerVersion;
constexpr quint64 kType = DeviceInfoBit::ControllerType;
constexpr quint64 kVideo = DeviceInfoBit::VideoProcessorVersion;
constexpr quint64 kUsb = DeviceInfoBit::UsbDriverVersion;
constexpr quint64 kBle = DeviceInfoBit::BleVersion;
constexpr quint64 kRadio = DeviceInfoBit::RadioAppVersion;
constexpr quint64 kRadioLyrax = DeviceInfoBit::RadioAppVersionLyrax;
constexpr quint64 kSide = DeviceInfoBit::RadioSide;

} // namespace

Q_DECLARE_METATYPE(SimProfile)

class TestFirstReads : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<WorkerProbe> m_worker;

    void plugIn(const SimProfile &profile)
    {
        m_unit = std::make_shared<SimController>(profile);
        m_env->bus().attach(m_unit);
        m_worker->runTurn(); // connect
        QVERIFY(m_worker->isDeviceOpen());
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_worker = std::make_unique<WorkerProbe>();
    }

    void cleanup()
    {
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
    }

    void readsByUnit_data()
    {
        QTest::addColumn<SimProfile>("profile");
        QTest::addColumn<quint64>("bits");

        // Every radio read fails here (no radio answers), but its bit is announced with the attempt.
        QTest::newRow("fourth-generation receiver") << unit(2302) << (kIdentity | kController | kType | kVideo | kBle | kRadioLyrax);
        QTest::newRow("fourth-generation Kalo5: no video processor, no BLE")
            << unit(2139) << (kIdentity | kController | kType | kRadioLyrax);
        QTest::newRow("third-generation receiver with a USB bridge")
            << unit(987) << (kIdentity | kController | kType | kVideo | kUsb | kRadio);
        QTest::newRow("second-generation transmitter") << unit(911) << (kIdentity | kController | kType | kRadio);
        QTest::newRow("unlisted model above 2100: controller only, radio of the newest kind")
            << unit(4000) << (kIdentity | kController | kType | kRadioLyrax);
    }

    void readsByUnit()
    {
        QFETCH(SimProfile, profile);
        QFETCH(quint64, bits);
        plugIn(profile);
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);

        m_worker->runTurn();

        QCOMPARE(announced(info).last(), bits);
        const VornModelInfo identity = m_worker->getModelInfo();
        QCOMPARE(identity.modelId, profile.modelId);
        QCOMPARE(identity.serialNumber, profile.serialNumber);
        QCOMPARE(identity.controllerType, quint32(profile.controllerType));
        QCOMPARE(m_worker->getControllerVersion(), profile.controllerVersion);
        if (bits & kBle)
            QCOMPARE(m_worker->getBleVersion(), quint16(0x1234));

        // Known items are not asked again.
        m_unit->clearReceived();
        info.clear();
        m_worker->runTurn();
        for (quint8 command : {2, 3, 16, 32, 64, 77})
            QCOMPARE(m_unit->commandCount(command), 0);
    }

    void shortControllerVersionGivesPatch255()
    {
        plugIn(unit(2302));
        m_unit->setReply(16, QByteArray::fromHex("0222"));
        m_worker->runTurn();
        QCOMPARE(m_worker->getControllerVersion(), (FwVersion3{2, 34, 255}));
    }

    void failedReadsAreRetriedNextTurn()
    {
        plugIn(unit(2302));
        m_unit->injectFault(32, 1, SimFault::silence());
        m_unit->injectFault(32, 2, SimFault::silence());
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        m_worker->runTurn();
        QVERIFY(!(announced(info).last() & kVideo));
        m_worker->runTurn();
        QVERIFY(!(announced(info).last() & kVideo));
        m_worker->runTurn();
        QVERIFY(announced(info).last() & kVideo);
        QCOMPARE(m_worker->getVideoProcessorVersion(), m_unit->profileSnapshot().videoProcessorVersion);
    }

    void silentBleModuleIsReportedAsVersionZero()
    {
        plugIn(unit(2302));
        m_unit->injectFault(77, 0, SimFault::silence());
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        for (int turn = 1; turn <= 3; ++turn) {
            m_worker->runTurn();
            QVERIFY2(!(announced(info).last() & kBle), qPrintable(QStringLiteral("turn %1").arg(turn)));
        }
        m_worker->runTurn(); // the fourth failure in a row
        QVERIFY(announced(info).last() & kBle);
        QCOMPARE(m_worker->getBleVersion(), quint16(0));
        m_unit->clearReceived();
        m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(77), 0);
    }

    void unreadableRadioVersionIsAnnouncedAtOnceFromTheSecondFailure()
    {
        plugIn(unit(987));
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        QList<int> emissionsPerTurn;
        for (int turn = 1; turn <= 7; ++turn) {
            info.clear();
            m_worker->runTurn();
            emissionsPerTurn.append(info.count());
            QVERIFY(announced(info).last() & kRadio);
        }
        // Failures 2 to 5 announce at once as well as at the end; the fifth starts the count again.
        QCOMPARE(emissionsPerTurn, (QList<int>{1, 2, 2, 2, 2, 1, 2}));
    }

    // A fourth-generation radio that never answers its version is told the trace level 3 (API 1007) after every
    // fifth failed version read, as a radio flooding its link with traces would need; nothing else is asked of it.
    void silentFourthGenerationRadioGetsTraceLevel3AfterFiveFailures()
    {
        m_unit = std::make_shared<SimController>(unit(2302));
        SimLyraxTunnel &tunnel = SimLyraxTunnel::attachTo(*m_unit, m_env->clock());
        tunnel.setSilent(true);
        m_env->bus().attach(m_unit);
        m_worker->runTurn(); // connect
        QVERIFY(m_worker->isDeviceOpen());
        QList<int> levelWritesAfterTurn;
        for (int turn = 1; turn <= 6; ++turn) {
            m_worker->runTurn();
            int writes = 0;
            tunnel.withPeer([&](SimLyraxPeer &radio) {
                for (const SimLyraxPeer::Command &c : radio.commands) {
                    if (c.id == 1007) {
                        ++writes;
                        QCOMPARE(c.data, SimLyraxPeer::Bytes{3});
                    }
                    QVERIFY2(c.id == 1002 || c.id == 1007, qPrintable(QString::number(c.id)));
                }
            });
            levelWritesAfterTurn.append(writes);
        }
        // The write is tried three times, as the radio answers none.
        QCOMPARE(levelWritesAfterTurn, (QList<int>{0, 0, 0, 0, 3, 3}));
    }

    // An answering fourth-generation radio: version, then the trace level 3, side, region, range (bytes 48 and 49
    // of API 334) and the name with its bytes outside 0x20..0x7E as 0, cut to ten.
    void fourthGenerationRadioReads()
    {
        m_unit = std::make_shared<SimController>(unit(2301));
        SimLyraxTunnel &tunnel = SimLyraxTunnel::attachTo(*m_unit, m_env->clock());
        tunnel.withPeer([](SimLyraxPeer &radio) {
            radio.cvlVersion = {4, 2, 200};
            radio.region = 11;
            radio.range = 0xBEEF;
            radio.osdName = {'T', 'X', 0x7F, '1', 0x1F, 'A', 'B', 'C', 'D', 'E', 'F', 'G'};
        });
        m_env->bus().attach(m_unit);
        m_worker->runTurn(); // connect
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);

        m_worker->runTurn();

        QVERIFY(announced(info).last() & (kRadioLyrax | kSide | DeviceInfoBit::Region | DeviceInfoBit::RadioRange
                                          | DeviceInfoBit::OsdName | DeviceInfoBit::RadioMacVersion));
        std::vector<uint16_t> ids;
        tunnel.withPeer([&](SimLyraxPeer &radio) { ids = radio.commandIds(); });
        QCOMPARE(ids, (std::vector<uint16_t>{1002, 1007, 122, 87, 334, 346}));
        const RadioVersionRecord v = m_worker->getRadioVersions();
        QCOMPARE(QVector<int>(v.begin(), v.begin() + 6), (QVector<int>{4, 2, 200, 4, 2, 200}));
        QCOMPARE(m_worker->getRadioSide(), 1);
        quint8 region = 0;
        QVERIFY(m_worker->getRegion(&region));
        QCOMPARE(region, quint8(11));
        quint16 range = 0;
        QVERIFY(m_worker->getRadioRange(&range));
        QCOMPARE(range, quint16(0xBEEF));
        char name[31];
        std::fill(std::begin(name), std::end(name), 'x');
        QVERIFY(m_worker->getOsdName(name));
        QCOMPARE(QByteArray(name, 11), QByteArray("TX\0" "1\0" "ABCDE\0", 11));
    }

    void firstGenerationModel725()
    {
        SimProfile firstGeneration = unit(725);
        firstGeneration.fanMode = 2;
        plugIn(firstGeneration);
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        m_worker->runTurn();
        m_worker->runTurn();
        // The fan mode is announced in every turn once known; the user must confirm the model.
        QVERIFY(announced(info).at(0) & DeviceInfoBit::FanMode);
        QVERIFY(announced(info).at(1) & DeviceInfoBit::FanMode);
        quint8 fan = 0;
        m_worker->getFanMode(&fan);
        QCOMPARE(fan, quint8(2));
        QVERIFY(m_worker->isModelSelectionPending());
        // Once the user has confirmed the model, later turns do not ask again.
        m_worker->clearModelSelectionPending();
        m_worker->runTurn();
        QVERIFY(!m_worker->isModelSelectionPending());
        QCOMPARE(m_worker->getModelInfo().hwRevision, 3u);
    }

    void thirdGenerationTransmitterAudioPhase()
    {
        SimProfile transmitter = unit(936);
        transmitter.audioPhase = 1;
        plugIn(transmitter);
        m_worker->conn.radioVersionRead = true; // the radio answered already
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        m_worker->runTurn(); // identity; the side follows from the model
        QCOMPARE(m_worker->getRadioSide(), 1);
        m_worker->runTurn(); // the audio phase of a transmitter
        QVERIFY(announced(info).last() & DeviceInfoBit::AudioPhase);
        quint8 phase = 0;
        m_worker->getAudioPhase(&phase);
        QCOMPARE(phase, quint8(1));
    }

    void audioPhaseTimeoutsAreBounded()
    {
        plugIn(unit(936));
        m_worker->conn.radioVersionRead = true;
        m_unit->injectFault(4, 0, SimFault::silence());
        for (int turn = 0; turn < 6; ++turn)
            m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(4), 2);
    }

    // Once the radio is read, a unit costs its link no more than the ping: no read is made again, and only what is
    // repeated by rule (a transmitter's audio phase below the fourth generation) is announced. A unit without a
    // channel block to read must not announce its side on every turn for ever.
    void settledUnitAnnouncesOnlyTheRepeatedItems_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<int>("side");
        QTest::addColumn<quint64>("steady"); // what every later turn announces (0: nothing)
        QTest::addColumn<bool>("channelBlock");
        QTest::newRow("second-generation transmitter") << 912u << 1 << quint64(DeviceInfoBit::AudioPhase) << false;
        QTest::newRow("second-generation receiver") << 912u << 2 << quint64(0) << false;
        QTest::newRow("2000 SDI transmitter, channel block in storage")
            << 768u << 1 << quint64(DeviceInfoBit::AudioPhase) << true;
    }

    void settledUnitAnnouncesOnlyTheRepeatedItems()
    {
        QFETCH(quint32, model);
        QFETCH(int, side);
        QFETCH(quint64, steady);
        QFETCH(bool, channelBlock);
        SimProfile p = unit(model);
        p.audioPhase = 1;
        m_unit = std::make_shared<SimController>(p);
        SimRadioProfile r;
        r.side = quint8(side);
        r.version = {7, 6, 0};
        r.cells.insert(127, QByteArray(28, '\0'));
        r.cells.insert(118, QByteArray(28, '\0'));
        auto radio = std::make_shared<SimRadio>(r);
        m_unit->attachRadio(radio);
        m_env->bus().attach(m_unit);
        m_worker->runTurn(); // connect
        QVERIFY(m_worker->isDeviceOpen());
        for (int turn = 0; turn < 4; ++turn)
            m_worker->runTurn();
        bool region = false;
        m_worker->isRegionRead(&region);
        QVERIFY(region);
        QCOMPARE(m_worker->getRadioSide(), side);
        bool block = false;
        m_worker->isChannelBlockRead(&block);
        QCOMPARE(block, channelBlock);

        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        m_unit->clearReceived();
        radio->clearRequests();
        for (int turn = 0; turn < 3; ++turn)
            m_worker->runTurn();
        const QList<quint64> expected = steady ? QList<quint64>{steady, steady, steady} : QList<quint64>();
        QCOMPARE(announced(info), expected);
        QCOMPARE(m_unit->commandCount(0), 3);
        QCOMPARE(m_unit->receivedFrames().size(), 3);
        QCOMPARE(radio->ops(), QVector<quint8>());
    }

    void lutGridSizeIsAskedWhereTheVideoProcessorKeepsLuts_data()
    {
        QTest::addColumn<quint32>("model");
        QTest::addColumn<FwVersion3>("videoProcessor");
        QTest::addColumn<int>("reported");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<quint32>("stored");
        QTest::newRow("third generation, video processor 2.1.9") << 987u << FwVersion3{2, 1, 9} << 33 << false << 17u;
        QTest::newRow("third generation, video processor 2.2.0") << 987u << FwVersion3{2, 2, 0} << 33 << true << 33u;
        // A version compared as text would put 10.0.0 before 2.2.0.
        QTest::newRow("third generation, video processor 10.0.0") << 987u << FwVersion3{10, 0, 0} << 9 << true << 9u;
        QTest::newRow("fourth-generation receiver") << 2302u << FwVersion3{1, 0, 0} << 65 << true << 17u;
        QTest::newRow("fourth-generation receiver reporting 0") << 2302u << FwVersion3{1, 0, 0} << 0 << true << 17u;
        QTest::newRow("fourth-generation transmitter") << 2301u << FwVersion3{3, 0, 0} << 33 << false << 17u;
        QTest::newRow("Kalo5 receiver") << 2239u << FwVersion3{3, 0, 0} << 33 << false << 17u;
    }

    void lutGridSizeIsAskedWhereTheVideoProcessorKeepsLuts()
    {
        QFETCH(quint32, model);
        QFETCH(FwVersion3, videoProcessor);
        QFETCH(int, reported);
        QFETCH(bool, asked);
        QFETCH(quint32, stored);
        LutFileSystem fs;
        m_worker->setLutFileSystem(&fs);
        SimProfile profile = unit(model);
        profile.videoProcessorVersion = videoProcessor;
        profile.lutGridSize = quint8(reported);
        plugIn(profile);
        m_worker->runTurn();
        m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(40), asked ? 1 : 0);
        QCOMPARE(fs.hwSize, stored);
    }

    void flashIsReadAgainAfterAVideoProcessorUpload()
    {
        LutFileSystem fs;
        m_worker->setLutFileSystem(&fs);
        plugIn(unit(2302));
        m_worker->runTurn();
        QSignalSpy results(m_worker.get(), &VornCommsThread::setFinished);
        m_worker->flashRereadPending = true; // as a finished video processor upload leaves it
        m_worker->runTurn();
        // The re-read announces itself, then reports; the flash transfer is not available here, so it fails as a
        // read, not as a flash without a file system.
        QCOMPARE(results.count(), 2);
        QCOMPARE(results.at(0), (QVariantList{false, qlonglong(SettingResult::FlashReread)}));
        QCOMPARE(results.at(1), (QVariantList{false, qlonglong(SettingBit::FlashRead)}));
        m_worker->runTurn();
        QCOMPARE(results.count(), 2); // once only
    }

    void chosenModelIsNotReadFromTheUnit()
    {
        VornModelInfo chosen;
        chosen.modelId = 800;
        chosen.serialNumber = 80000001;
        m_worker->setModelInfo(chosen, true);
        plugIn(unit(2302));
        QSignalSpy info(m_worker.get(), &VornCommsThread::deviceInfoChanged);
        m_worker->runTurn();
        QCOMPARE(m_unit->commandCount(2), 0);
        QCOMPARE(m_worker->getModelInfo().modelId, 800u);
        // Model 800 has a controller and nothing else; no radio read without an identity read.
        QCOMPARE(announced(info).last(), kController);
    }
};

QTEST_GUILESS_MAIN(TestFirstReads)
#include "tst_firstreads.moc"
