// The combined radio upgrade from the upgrade tab on a fourth-generation unit, end to end: the real window and worker,
// the simulated controller whose tunnel carries the radio host protocol to the simulated radio and its bootloader.
// The CVL file is laid out by a Python struct script that also says where each section lies; what the radio's flash
// holds afterwards is compared with the file's own bytes there, and the configuration cells with what Python's
// ElementTree reads from the document. Also: the UNII5 region question and its conversion, a conversion the radio
// never confirms, burns that fail, a unit unplugged in the middle of a burn and burned again, and a window closed in
// the middle of a burn.
#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"
#include "PackageFixtures.h"
#include "PlatformFacts.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "UpgradeFixture.h"
#include "WindowTestSupport.h"
#include "WorkerTurns.h"

#include <QtTest>
#include <QtWidgets>

#include <algorithm>
#include <memory>

using namespace UpgradeFixture;
using Bytes = SimLyraxPeer::Bytes;
using Reply = SimLyraxPeer::Reply;

namespace {

enum { kRadio = 5 };
constexpr quint8 kTunnelData = SimLyraxTunnel::kTypeRadioData;

const QString kSucceeded = QStringLiteral("Upgrade Status|Firmware upgrade completed successfully.");
const QString kFailed =
    QStringLiteral("Upgrade Status|Radio firmware upgrade appears to have failed.\nPlease try again.");
const QString kConfig = QStringLiteral(VORN_CONFIG_FIXTURES "/laidout.xml");
const FwVersion3 kNewController{2, 40, 0}; // takes the radio's bytes wrapped, without the bracket of 49 and 50

QByteArray bytesOf(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
}

QString run(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) {
        *exitCode = -1;
        return QString();
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

SimProfile unitProfile(quint32 model)
{
    SimProfile p;
    p.modelId = model;
    p.serialNumber = model * 100000 + 12;
    return p;
}

// A CVL file as the script laid it out.
struct Cvl
{
    QByteArray file;
    QJsonObject layout;
    QByteArray section(int type, int board) const
    {
        for (const QJsonValue &v : layout.value(QStringLiteral("sections")).toArray()) {
            const QJsonObject s = v.toObject();
            if (s.value(QStringLiteral("type")).toInt() == type && s.value(QStringLiteral("board")).toInt() == board)
                return file.mid(s.value(QStringLiteral("offset")).toInt(), s.value(QStringLiteral("size")).toInt());
        }
        return QByteArray();
    }
    QByteArray hexField(const char *name) const
    {
        return QByteArray::fromHex(layout.value(QLatin1String(name)).toString().toLatin1());
    }
};

enum class Fault {
    Command62Unanswered,
    RadioWakesAt51,
    Command51Unanswered,
    RadioSilent,
    PacketAlwaysLost,
    ChecksumAlwaysOff,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestRadioBurnRun : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_packages;
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_data;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<SimLyraxTunnel> m_tunnel;
    ScriptedPrompts m_prompts;
    QMap<int, Cvl> m_cvl;          // by board type
    QStringList m_cellsWanted;     // "cell:ID:HEX" lines of the configuration document, by ElementTree
    QByteArray m_bootWanted;       // its eight boot parameter bytes
    // The fourth-generation unit: a transmitter (2301, radio board 1) or a receiver (2302, board 2), its radio in a
    // region (0: none the UNII5 conversion asks about).
    void attach(quint32 model, const Bytes &radioVersion = {7, 8, 13}, FwVersion3 controller = kNewController,
                uint8_t region = 0)
    {
        SimProfile profile = unitProfile(model);
        profile.controllerVersion = controller;
        m_unit = std::make_shared<SimController>(profile);
        m_env->bus().attach(m_unit);
        m_tunnel = std::make_unique<SimLyraxTunnel>(*m_unit, m_env->clock());
        m_tunnel->withPeer([&](SimLyraxPeer &peer) {
            peer.boardType = model % 10 == 1 ? 1 : 2;
            peer.cvlVersion = radioVersion;
            peer.region = region;
        });
    }

    // The regions the radio was told to take (API 88), in order.
    QList<int> regionsWritten()
    {
        return peer<QList<int>>([](SimLyraxPeer &p) {
            QList<int> written;
            for (const SimLyraxPeer::Command &c : p.commands) {
                if (c.id == 88 && c.data.size() == 1)
                    written << c.data[0];
            }
            return written;
        });
    }

    template <typename T>
    T peer(const std::function<T(SimLyraxPeer &)> &f)
    {
        T value{};
        m_tunnel->withPeer([&](SimLyraxPeer &p) { value = f(p); });
        return value;
    }

    // What the radio's flash holds at the start of a region of its lookup table.
    QByteArray flashRegion(uint8_t region, int length)
    {
        return peer<QByteArray>([&](SimLyraxPeer &p) {
            const int64_t at = p.regionAddress(region);
            if (at < 0 || size_t(at) + size_t(length) > p.flash.size())
                return QByteArray();
            return bytesOf(Bytes(p.flash.begin() + at, p.flash.begin() + at + length));
        });
    }

    std::unique_ptr<Window> openWithPackage(const QString &packageName)
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlags(mainWindowFlags());
        bool shown = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(window->downloadManager.status == DM_STATUS_FINISHED ||
                                         window->downloadManager.status == DM_STATUS_FAILED,
                                     10000);
            QTRY_VERIFY_WITH_TIMEOUT(gCommsThread->getControllerVersion() != FwVersion3{} &&
                                         gFirmwarePackageInfo.deviceModelName != QLatin1String("...retrieving..."),
                                     10000);
            shown = true;
        }();
        if (!shown)
            return nullptr;
        if (!window->loadFirmwarePackage(PackageFixtures::read(m_packages.filePath(packageName + ".bin")), false,
                                         false)) {
            QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
            qWarning().noquote() << "package not loaded:" << packageName << console(*window)
                                 << settings.value("Settings/PackagePassphrase4K6").toString()
                                 << named<QStackedWidget>(*window, "upgradeStackedWidget")->currentIndex()
                                 << named<QComboBox>(*window, "s1_modelComboBox")->currentIndex()
                                 << named<QComboBox>(*window, "s2_modelComboBox")->currentIndex()
                                 << PackageFixtures::read(m_packages.filePath(packageName + ".bin")).size();
            return nullptr;
        }
        return window;
    }

    void startRadioUpgrade(Window &window)
    {
        QCheckBox *box = checkBox(window, kRadio);
        QVERIFY2(box && box->isEnabled(), "the Radio row is not offered");
        box->setChecked(true);
        named<QPushButton>(window, "upgradeBtn")->click();
    }

    void waitForBox(const QString &box)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!m_prompts.boxes.isEmpty() && m_prompts.boxes.last().line() == box, 30000);
    }

    // The file's sections for the radio's board are in its flash, byte for byte; nothing of another board's.
    void checkBurned(const Cvl &cvl, int board)
    {
        const QByteArray mac = cvl.section(0, board);
        const QByteArray application = cvl.section(1, board);
        QVERIFY(!mac.isEmpty() && !application.isEmpty());
        QCOMPARE(flashRegion(SimLyraxPeer::RegionMac, mac.size()), mac);
        QCOMPARE(flashRegion(SimLyraxPeer::RegionApplication, application.size()), application);
        // The file's version last, after the invalidation; the product id and the burn mode from the header.
        const QList<QByteArray> versions = peer<QList<QByteArray>>([](SimLyraxPeer &p) {
            QList<QByteArray> v;
            for (const Bytes &b : p.cvlVersionsWritten)
                v << bytesOf(b);
            return v;
        });
        QCOMPARE(versions.size(), 2);
        QCOMPARE(versions.first(), QByteArray(4, char(0xFF)));
        QCOMPARE(versions.last(), cvl.hexField("version"));
        QCOMPARE(peer<QByteArray>([](SimLyraxPeer &p) { return bytesOf(p.productId); }), cvl.hexField("productId"));
        QVERIFY(peer<bool>([&](SimLyraxPeer &p) {
            return !p.burnModes.empty() && p.burnModes.back() == cvl.layout.value("burnMode").toInt();
        }));
        // The configuration's cells and boot parameters, as ElementTree reads the document.
        for (const QString &line : m_cellsWanted) {
            const QStringList parts = line.split(QLatin1Char(':'));
            const uint16_t id = uint16_t(parts[1].toUInt());
            QCOMPARE(peer<QByteArray>([&](SimLyraxPeer &p) {
                         return p.storageCells.count(id) ? bytesOf(p.storageCells[id]) : QByteArray("absent");
                     }),
                     QByteArray::fromHex(parts[2].toLatin1()));
        }
        QCOMPARE(peer<QByteArray>([](SimLyraxPeer &p) { return bytesOf(p.bootParams); }), m_bootWanted);
        // It was restarted into its new application.
        QVERIFY(peer<bool>([](SimLyraxPeer &p) { return p.mode == SimLyraxPeer::Mode::Application; }));
    }

    // Images the radio was asked to take: quick burns started, or legacy burns' sector erases (one per small image).
    int imagesStarted(bool quickBurn)
    {
        return peer<int>([&](SimLyraxPeer &p) {
            if (quickBurn)
                return int(std::count_if(p.commands.begin(), p.commands.end(),
                                         [](const SimLyraxPeer::Command &c) { return c.id == 3000; }));
            return int(std::count_if(p.bootPackets.begin(), p.bootPackets.end(), [](const SimLyraxPeer::BootPacket &b) {
                return b.type == SimLyraxPeer::BlShortWrite && b.id == 18;
            }));
        });
    }

    int finalVersionsWritten()
    {
        return peer<int>([](SimLyraxPeer &p) {
            int n = 0;
            for (const Bytes &b : p.cvlVersionsWritten)
                n += b != Bytes{0xFF, 0xFF, 0xFF, 0xFF} ? 1 : 0;
            return n;
        });
    }

private slots:
    void initTestCase()
    {
        VORN_ISOLATE_SETTINGS(m_home.path());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/data")).toLocal8Bit());
        QVERIFY(m_packages.isValid());
        // The stack's packet dumps would bury everything else.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

        int exitCode = 0;
        const QString cells = run(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral(VORN_CONFIG_FIXTURES "/config_cells.py"), kConfig}, &exitCode);
        QCOMPARE(exitCode, 0);
        m_cellsWanted = cells.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(m_cellsWanted.size() >= 2 && m_cellsWanted.last().startsWith(QLatin1String("boot:")));
        m_bootWanted = QByteArray::fromHex(m_cellsWanted.takeLast().mid(5).toLatin1());

        using namespace PackageFixtures;
        QList<Package> packages;
        for (int board : {1, 2}) {
            const QString path = m_packages.filePath(QStringLiteral("board%1.cvl").arg(board));
            const QString layout = run(QStringLiteral("/usr/bin/python3"),
                                       {QStringLiteral(VORN_RADIO_CVL_SCRIPT), path, QString::number(board), kConfig},
                                       &exitCode);
            QVERIFY2(exitCode == 0, qPrintable(layout));
            Cvl cvl;
            cvl.file = read(path);
            cvl.layout = QJsonDocument::fromJson(layout.toUtf8()).object();
            QCOMPARE(cvl.layout.value(QStringLiteral("size")).toInt(), cvl.file.size());
            m_cvl[board] = cvl;
            const QString model = QString::number(2300 + board);
            const QJsonObject radio{{"corveldual", component("7.9.0", "dual.cvl")}};
            packages.append({QStringLiteral("radio") + model + QStringLiteral(".bin"),
                             {{"packageinfo.json", index("5.1.0", model + ".", {{model, QJsonObject{{"@-Z", radio}}}})},
                              {"dual.cvl", cvl.file}}});
        }
        const QString error = make(m_packages.path(), packages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        UpgradeFixture::startPackageCase(m_env, m_data, m_prompts);
    }

    void cleanup()
    {
        QCOMPARE(m_prompts.unscriptedQuestions, 0);
        Prompts::setInstance(nullptr);
        m_tunnel.reset();
        m_unit.reset();
        m_env.reset();
    }

    // ---- The file reaches the radio's flash ----

    void burnsTheFileIntoTheRadio_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<bool>("quickBurn");
        QTest::addColumn<bool>("checksum"); // the legacy burn checks its blocks by word sum, else by reading back
        QTest::addColumn<int>("eraseStatus"); // the quick burn's erase answer: 2 is done; any other is asked five
                                              // times and then let pass
        QTest::addColumn<FwVersion3>("controller");
        QTest::newRow("receiver, quick burn") << 2302 << true << true << 2 << kNewController;
        QTest::newRow("receiver, legacy burn checked by word sum") << 2302 << false << true << 2 << kNewController;
        QTest::newRow("receiver, legacy burn checked by reading back") << 2302 << false << false << 2 << kNewController;
        QTest::newRow("transmitter, quick burn") << 2301 << true << true << 2 << kNewController;
        QTest::newRow("receiver, quick burn whose erase never says done")
            << 2302 << true << true << 3 << kNewController;
        // Controller firmware that wants the bracket of 49 and 50 takes the radio's bytes bare once 62 handed the
        // link over.
        QTest::newRow("receiver, controller that wants the bracket")
            << 2302 << true << true << 2 << FwVersion3{2, 20, 0};
    }
    void burnsTheFileIntoTheRadio()
    {
        QFETCH(int, model);
        QFETCH(bool, quickBurn);
        QFETCH(bool, checksum);
        QFETCH(int, eraseStatus);
        QFETCH(FwVersion3, controller);
        const int board = model % 10;
        attach(quint32(model), {7, 8, 13}, controller);
        m_tunnel->withPeer([&](SimLyraxPeer &p) {
            p.quickBurnSupported = quickBurn;
            p.checksumSupported = checksum;
            p.eraseStatus = uint8_t(eraseStatus);
        });
        QMutex progressMutex;
        QList<QPair<qlonglong, qlonglong>> progress;
        auto window = openWithPackage(QStringLiteral("radio%1").arg(model));
        QVERIFY(window);
        connect(gCommsThread, &VornCommsThread::upgradeProgess, this,
                [&](qlonglong done, qlonglong total, int fileId) {
                    QMutexLocker lock(&progressMutex);
                    if (fileId == FileId::DualRadio)
                        progress.append({done, total});
                },
                Qt::DirectConnection);
        const QString before = console(*window);
        startRadioUpgrade(*window);
        QVERIFY(window->busyDialog()->isVisible());
        const QString tempFile = window->dualRadioTempFile;
        QCOMPARE(PackageFixtures::read(tempFile), m_cvl[board].file);

        waitForBox(kSucceeded);
        QCOMPARE(m_prompts.lines(), QStringList{kSucceeded});
        const QStringList lines = linesSince(*window, before);
        QVERIFY(lines.contains(QStringLiteral("Upgrade Status - starting Corvel Dual upgrade")));
        QVERIFY(lines.contains(QStringLiteral("Upgrade Status - Radio firmware upgrade completed successfully.")));
        QVERIFY(!lines.contains(QStringLiteral("Upgrade Status - Converting Region to UNII5")));
        checkBurned(m_cvl[board], board);
        // Two images went to the flash, the MAC and the application of this board; the other board's MAC, which comes
        // first in the file, did not (a quick burn starts each image once; a legacy burn erases one sector for each).
        QCOMPARE(imagesStarted(quickBurn), 2);
        // The controller handed the tunnel to the radio's updater and took it back.
        QCOMPARE(m_unit->commandCount(62), 1);
        QCOMPARE(m_unit->commandCount(52), 1);
        // Quick burns go at the high speed and come back to the low one; the legacy burn stays low.
        const QVector<quint8> speeds = m_tunnel->speedFrames();
        QVERIFY(!speeds.isEmpty());
        QCOMPARE(speeds.last(), SimLyraxTunnel::kTypeSlow);
        QCOMPARE(speeds.contains(SimLyraxTunnel::kTypeFast), quickBurn);

        // The burn's progress, in bytes of the file, never goes back and ends whole; the row's bar is full.
        {
            QMutexLocker lock(&progressMutex);
            QVERIFY(progress.size() >= 2);
            for (int i = 0; i < progress.size(); ++i) {
                QCOMPARE(progress[i].second, qlonglong(m_cvl[board].file.size()));
                if (i > 0)
                    QVERIFY(progress[i].first >= progress[i - 1].first);
            }
            QVERIFY(progress.last().first <= qlonglong(m_cvl[board].file.size()));
            QVERIFY(progress.last().first > 0);
        }
        QCOMPARE(rowBar(*window, kRadio)->value(), 100);
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(!QFileInfo::exists(tempFile));
        QVERIFY2(m_unit->protocolErrors().isEmpty(), qPrintable(m_unit->protocolErrors().join('\n')));
        QCOMPARE(peer<int>([](SimLyraxPeer &p) { return p.badPackets; }), 0);
    }

    // ---- The UNII5 region question before the burn ----

    // A transmitter with radio 7.6.9 in region 20 is asked to move to region 4 (the second region table). Yes: the
    // radio is set to 4, restarted and read back before the file is burned. No: the radio is left alone and nothing
    // is upgraded. A radio that never reads back the new region is not burned: the console says so and the upgrade
    // fails with 15.
    void unii5Conversion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("writesIgnored"); // the radio answers API 88 but keeps its region
        QTest::addColumn<QList<int>>("written");
        QTest::addColumn<QString>("box"); // empty: none
        QTest::newRow("yes") << int(QMessageBox::Yes) << false << QList<int>{4} << kSucceeded;
        QTest::newRow("no") << int(QMessageBox::No) << false << QList<int>{} << QString();
        QTest::newRow("yes, never read back") << int(QMessageBox::Yes) << true << QList<int>{4, 4, 4} << kFailed;
    }
    void unii5Conversion()
    {
        QFETCH(int, answer);
        QFETCH(bool, writesIgnored);
        QFETCH(QList<int>, written);
        QFETCH(QString, box);
        attach(2301, {7, 6, 9}, kNewController, 20);
        auto window = openWithPackage(QStringLiteral("radio2301"));
        QVERIFY(window);
        // The question needs the radio's version, side and region.
        QTRY_COMPARE_WITH_TIMEOUT(gCommsThread->getRadioSide(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT([] {
            bool read = false;
            gCommsThread->isRegionRead(&read);
            return read;
        }(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(gFirmwarePackageInfo.corveldual.installedVersion, QStringLiteral("7.6.9"), 20000);
        const int restartsBefore = peer<int>([](SimLyraxPeer &p) { return p.restarts; });
        m_tunnel->withPeer([&](SimLyraxPeer &p) { p.regionWritesIgnored = writesIgnored; });
        m_prompts.answers << QMessageBox::StandardButton(answer);
        const QString before = console(*window);
        startRadioUpgrade(*window);
        const QString question = QStringLiteral(
            "Radio Upgrade Status|Continuing will update this device's wireless settings.\nIt's required to repair any "
            "connected device for this to take effect.\nContinue?");
        if (box.isEmpty()) {
            QCOMPARE(m_prompts.lines(), QStringList{question});
            QVERIFY(!window->busyDialog()->isVisible());
            QVERIFY(!checkBox(*window, kRadio)->isChecked());
            QCOMPARE(gCommsThread->pendingUpgradeMask(), quint64(0));
            QVERIFY(WorkerTurns::wait()); // a region write handed to the worker would have been made by then
        } else {
            waitForBox(box);
            QCOMPARE(m_prompts.lines(), (QStringList{question, box}));
        }
        QCOMPARE(regionsWritten(), written);
        QCOMPARE(peer<int>([](SimLyraxPeer &p) { return p.region; }), writesIgnored || written.isEmpty() ? 20 : 4);
        const QStringList lines = linesSince(*window, before);
        const bool asked = answer == QMessageBox::Yes;
        QCOMPARE(lines.contains(QStringLiteral("Upgrade Status - Converting Region to UNII5")), asked);
        // Each round restarts the radio (API 255) before reading the region back.
        if (asked)
            QVERIFY(peer<int>([](SimLyraxPeer &p) { return p.restarts; }) >= restartsBefore + written.size());
        const bool burned = box == kSucceeded;
        QCOMPARE(m_unit->commandCount(62), burned ? 1 : 0);
        QCOMPARE(finalVersionsWritten(), burned ? 1 : 0);
        if (burned)
            checkBurned(m_cvl[1], 1);
        if (box == kFailed) {
            QVERIFY(lines.contains(
                QStringLiteral("Upgrade Status - Region conversion to UNII5 failed, Corvel Dual upgrade not started")));
            QVERIFY(lines.contains(QStringLiteral("\tError Codes: 15, 0")));
        }
        // The conversion had no result of its own, and nothing of it is left waiting.
        QCOMPARE(gCommsThread->pendingSettingsMask() & SettingBit::Unii5Region, quint64(0));
        QVERIFY(!window->ignoreNextSetFinished);
        QVERIFY(!window->busyDialog()->isVisible());
    }

    // ---- The tunnel's hand-over, and burns that fail ----

    void handOverAndFailures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("codes"); // empty: the upgrade succeeds
        QTest::addColumn<bool>("reachedTheFile");
        // The controller does not hand its tunnel over (its silence is -7): nothing goes to the radio.
        QTest::newRow("command 62 unanswered") << Fault::Command62Unanswered << "\tError Codes: 16, -7" << false;
        // The radio is silent until command 51 wakes it: the burn goes on.
        QTest::newRow("radio wakes at command 51") << Fault::RadioWakesAt51 << QString() << true;
        QTest::newRow("radio silent, command 51 unanswered")
            << Fault::Command51Unanswered << "\tError Codes: 17, -7" << false;
        // The radio stays silent before and after command 51 (3: no answer in time).
        QTest::newRow("radio silent") << Fault::RadioSilent << "\tError Codes: 18, 3" << false;
        // A section whose burn fails: a quick-burn packet that never arrives however often it is sent again, or a
        // legacy block whose word sum is always off.
        QTest::newRow("quick-burn packet always lost") << Fault::PacketAlwaysLost << "\tError Codes: 24, 1" << true;
        QTest::newRow("legacy word sums always off") << Fault::ChecksumAlwaysOff << "\tError Codes: 24, 1" << true;
    }
    void handOverAndFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, codes);
        QFETCH(bool, reachedTheFile);
        attach(2302);
        auto window = openWithPackage(QStringLiteral("radio2302"));
        QVERIFY(window);
        SimLyraxTunnel *tunnel = m_tunnel.get();
        switch (fault) {
        case Fault::Command62Unanswered:
            m_unit->injectFault(62, 0, SimFault::silence());
            break;
        case Fault::RadioWakesAt51:
            m_tunnel->setSilent(true);
            m_unit->setHandler(51, [tunnel](const QByteArray &) -> std::optional<QByteArray> {
                tunnel->setSilent(false);
                return QByteArray();
            });
            break;
        case Fault::Command51Unanswered:
            m_tunnel->setSilent(true);
            m_unit->injectFault(51, 0, SimFault::silence());
            break;
        case Fault::RadioSilent:
            m_tunnel->setSilent(true);
            break;
        case Fault::PacketAlwaysLost:
            m_tunnel->withPeer([](SimLyraxPeer &p) { p.quickBurnAlwaysLost = {5}; });
            break;
        case Fault::ChecksumAlwaysOff:
            m_tunnel->withPeer([](SimLyraxPeer &p) {
                p.quickBurnSupported = false;
                p.checksumMismatches = 1 << 20;
            });
            break;
        }
        const QString before = console(*window);
        startRadioUpgrade(*window);
        const QString tempFile = window->dualRadioTempFile;
        const QString box = codes.isEmpty() ? kSucceeded : kFailed;
        waitForBox(box);
        QCOMPARE(m_prompts.lines(), QStringList{box});
        const QStringList lines = linesSince(*window, before);
        if (!codes.isEmpty())
            QVERIFY2(lines.contains(codes), qPrintable(lines.join('\n')));
        // Command 51 is asked for only when the radio did not answer after 62.
        const bool silentAt62 = fault == Fault::RadioWakesAt51 || fault == Fault::Command51Unanswered ||
                                fault == Fault::RadioSilent;
        QCOMPARE(m_unit->commandCount(51), silentAt62 ? 1 : 0);
        QCOMPARE(finalVersionsWritten(), codes.isEmpty() ? 1 : 0);
        if (codes.isEmpty())
            checkBurned(m_cvl[2], 2);
        // The tunnel is taken back after a burn that reached the file, and not otherwise.
        QCOMPARE(m_unit->commandCount(52), reachedTheFile ? 1 : 0);
        QVERIFY(!window->busyDialog()->isVisible());
        QVERIFY(!QFileInfo::exists(tempFile));
    }

    // A burn cut off in the middle of the MAC image's quick burn, by pulling the unit out or by the radio losing power
    // by itself: the upgrade fails (a section that failed: 24) and the window hears of it. With the power back, the
    // radio comes up in the bootloader the burn left it in, and a second upgrade from the tab burns the whole file.
    void cutOffMidBurnThenBurnedAgain_data()
    {
        QTest::addColumn<bool>("wholeUnit");
        QTest::addColumn<QString>("codes");
        // The link is gone: the next write fails (2).
        QTest::newRow("unit unplugged") << true << "\tError Codes: 24, 2";
        // The radio falls silent: the quick burn's list of missing packets never comes (1).
        QTest::newRow("radio cut off, controller stays") << false << "\tError Codes: 24, 1";
    }
    void cutOffMidBurnThenBurnedAgain()
    {
        QFETCH(bool, wholeUnit);
        QFETCH(QString, codes);
        attach(2302);
        auto window = openWithPackage(QStringLiteral("radio2302"));
        QVERIFY(window);
        // Armed when the first quick burn switches to the high speed: gone a few packets into the image.
        std::shared_ptr<SimController> unit = m_unit;
        m_tunnel->withPeer([unit, wholeUnit](SimLyraxPeer &p) {
            p.handlers[361] = [unit, wholeUnit, &p](const SimLyraxPeer::Command &c) {
                p.baudRates.push_back(c.data.empty() ? 0 : c.data[0]);
                if (p.baudRates.size() == 1 && wholeUnit)
                    unit->injectFault(kTunnelData, unit->commandCount(kTunnelData) + 6, SimFault::unplug());
                else if (p.baudRates.size() == 1)
                    p.unplugAfter(6);
                return Reply::answer({});
            };
        });
        const QString first = console(*window);
        startRadioUpgrade(*window);
        waitForBox(kFailed);
        QVERIFY2(linesSince(*window, first).contains(codes), qPrintable(linesSince(*window, first).join('\n')));
        // Nothing was finished, and the radio's boot sources still send it to its bootloader.
        QCOMPARE(finalVersionsWritten(), 0);
        QVERIFY(peer<bool>([](SimLyraxPeer &p) { return p.bootSourceApp != 0 || p.bootSourceMac != 0; }));
        QVERIFY(flashRegion(SimLyraxPeer::RegionMac, m_cvl[2].section(0, 2).size()) != m_cvl[2].section(0, 2));
        if (!wholeUnit)
            m_tunnel->withPeer([](SimLyraxPeer &p) { p.plugIn(); });

        // The unit restarts after the upgrade session (or comes back on the bus): once the window has seen it go and
        // come back, a second press burns the file.
        const QString gone = QStringLiteral("Connection Status - Disconnected from Vorn device.");
        QTRY_VERIFY_WITH_TIMEOUT(linesSince(*window, first).contains(gone), 20000);
        // Plugged in again only now: back after a fixed time, it could be back before the worker looked (a wait that
        // a busy machine lets run out moves the clock by its whole length).
        if (wholeUnit)
            m_env->bus().reattachAfter(*m_unit, 0);
        QTRY_VERIFY_WITH_TIMEOUT(linesSince(*window, first).lastIndexOf(gone) <
                                     linesSince(*window, first).lastIndexOf(
                                         QStringLiteral("Connection Status - Connected to Vorn device.")),
                                 20000);
        QTRY_COMPARE_WITH_TIMEOUT(gFirmwarePackageInfo.deviceModelName, getModelName(2302), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(checkBox(*window, kRadio)->isEnabled(), 20000);
        m_prompts.boxes.clear();
        const QString second = console(*window);
        startRadioUpgrade(*window);
        waitForBox(kSucceeded);
        if (QTest::currentTestFailed())
            qWarning().noquote() << m_prompts.lines() << linesSince(*window, second);
        checkBurned(m_cvl[2], 2);
    }

    // The window is closed while the radio's application image is being burned: the burn stops at its next wait,
    // the worker ends and the window goes, without the rest of the file being sent.
    void windowClosedMidBurn()
    {
        attach(2302);
        auto window = openWithPackage(QStringLiteral("radio2302"));
        QVERIFY(window);
        // The application image's burn mode is the moment: the worker is asked to stop there, which is the first thing
        // the window's close does; the close itself then waits for the worker.
        m_tunnel->withPeer([](SimLyraxPeer &p) {
            p.handlers[501] = [&p](const SimLyraxPeer::Command &c) {
                if (p.mode != SimLyraxPeer::Mode::Bootloader || c.data.size() != 1)
                    return Reply::nack(2);
                p.burnModes.push_back(c.data[0]);
                gCommsThread->requestStop();
                return Reply::answer({});
            };
        });
        startRadioUpgrade(*window);
        QTRY_VERIFY_WITH_TIMEOUT(peer<bool>([](SimLyraxPeer &p) { return !p.burnModes.empty(); }), 30000);
        window.reset(); // stops the worker and waits for its thread
        QCOMPARE(finalVersionsWritten(), 0);
        const QByteArray application = m_cvl[2].section(1, 2);
        QVERIFY(flashRegion(SimLyraxPeer::RegionApplication, application.size()) != application);
        QVERIFY(!m_prompts.lines().contains(kSucceeded));
    }
};

QTEST_MAIN(TestRadioBurnRun)
#include "tst_radioburnrun.moc"
