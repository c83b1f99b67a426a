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
#include "SimRadioUpgrades.h"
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
    // The radio's reply waits, the radio going silent at one op (the first radio row comes first):
    RadioAppBootloaderVersion, // the application transfer's op 141, through the controller (10 s)
    RadioAppDirect,            // the same with the radio module attached directly
    RadioMacStart,             // the MAC loader's start (op 245 after op 123, 300 s)
    RadioMacFirstChunk,        // the MAC loader's first chunk request (op 227, 20 s)
    RadioStorageCell,          // a storage script's cell read (op 210, 10 s)
};

bool isRadioWait(Wait wait)
{
    return wait >= Wait::RadioAppBootloaderVersion;
}

// A radio application image of one data record, and a MAC image of three small parts.
const QByteArray kRadioApp(":1001000000112233445566778899AABBCCDDEEFFF7\n:00000001FF\n");

QByteArray macImage()
{
    QByteArray bytes;
    for (const int length : {300, 200, 1000}) {
        QByteArray header(33, 'h');
        header[25] = char(length & 0xFF);
        header[26] = char(length >> 8);
        header[27] = header[28] = 0;
        bytes += header + QByteArray(length, 'p');
    }
    return bytes;
}

// The controller frames among OUT transfers: a controller frame begins 12 34 and names its command in its third
// byte. Radio frames (AA BB) are passed over, the radio's own list of requests counts them; anything else is -1.
QVector<int> controllerCommandsIn(const QVector<SimTransfer> &transfers)
{
    QVector<int> commands;
    for (const SimTransfer &t : transfers) {
        if (t.data.size() > 2 && quint8(t.data.at(0)) == 0x12 && quint8(t.data.at(1)) == 0x34)
            commands.append(quint8(t.data.at(2)));
        else if (t.data.size() < 2 || quint8(t.data.at(0)) != 0xAA || quint8(t.data.at(1)) != 0xBB)
            commands.append(-1);
    }
    return commands;
}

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
    // The radio's transfers, through the controller's bridge (the chunks are radio ops here):
    RadioApp,         // the application image, record by record, inside its line script run
    RadioMac,         // the MAC image, chunk by chunk as the loader asks (no op of the host's own: stopped by
                      // the progress, the loader's bytes are counted)
    RadioStorage,     // a storage script's cell writes
};

bool isRadioTransfer(Transfer transfer)
{
    return transfer >= Transfer::RadioApp;
}

// An Intel-HEX image of `records` data records of 16 bytes and its end record (checksums worked out here).
QByteArray hexImage(int records)
{
    QByteArray text;
    for (int r = 0; r < records; ++r) {
        QByteArray bytes;
        bytes.append(char(16));
        bytes.append(char((r * 16) >> 8));
        bytes.append(char((r * 16) & 0xFF));
        bytes.append(char(0));
        for (int i = 0; i < 16; ++i)
            bytes.append(char(r + i));
        int sum = 0;
        for (char b : qAsConst(bytes))
            sum += quint8(b);
        bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        text += ':' + bytes.toHex().toUpper() + '\n';
    }
    return text + ":00000001FF\n";
}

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

// What a stopped step told the window of its own before the link closed as the worker ended: its results, as
// "upgrade <ok> <fileId> <error>" and "setting <ok> <id>", and the console lines that came once stopAt was set
// (filled on the worker's thread, read only after it ended).
struct StepReports
{
    StepReports(VornCommsThread &worker, const std::atomic<qint64> &stopAt)
    {
        QObject::connect(&worker, &VornCommsThread::connectionChange, &listener, [this](bool connected, int) {
            if (!connected)
                linkClosed = true;
        }, Qt::DirectConnection);
        QObject::connect(&worker, &VornCommsThread::upgradeFinished, &listener,
                         [this](bool ok, int fileId, int error, int) {
            if (!linkClosed)
                ownResults.append(QStringLiteral("upgrade %1 %2 %3").arg(ok).arg(fileId).arg(error));
        }, Qt::DirectConnection);
        QObject::connect(&worker, &VornCommsThread::setFinished, &listener, [this](bool ok, qlonglong id) {
            if (!linkClosed)
                ownResults.append(QStringLiteral("setting %1 %2").arg(ok).arg(id));
        }, Qt::DirectConnection);
        QObject::connect(&worker, &VornCommsThread::sendDebugOutput, &listener, [this, &stopAt](const QString &line) {
            if (stopAt.load() >= 0)
                linesAfterStop.append(line);
        }, Qt::DirectConnection);
    }

    // Empty when the stopped step said nothing of its own: no result, and no failure line after the stop.
    QString ownWords() const
    {
        QStringList words = ownResults;
        for (const QString &line : linesAfterStop)
            if (line.contains(QStringLiteral("fail"), Qt::CaseInsensitive))
                words.append(line);
        return words.join(QStringLiteral("; "));
    }

    QObject listener;
    bool linkClosed = false;
    QStringList ownResults;
    QStringList linesAfterStop;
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

    // The radio rows of stopCutsATransfer: a radio behind the controller's bridge, stopped as it takes the
    // stopAfter-th request of the first of ops, which it leaves unanswered (the MAC image: as the upload's progress
    // first moves past its header), after which it gets no further frame of any op and the controller only the
    // bridge's close.
    void cutRadioTransfer(Transfer transfer, const QVector<quint8> &ops, int stopAfter)
    {
        VirtualClock &clock = m_env->clock();
        // A controller of subtype 5 wants the bracket of commands 49 and 50, and passes the MAC image's raw chunks
        // to the radio only inside it.
        SimProfile unitProfile = profile(941, 1);
        unitProfile.controllerSubtype = 5;
        auto unit = std::make_shared<SimController>(unitProfile);
        auto radio = std::make_shared<SimRadio>();
        unit->attachRadio(radio);
        m_env->bus().attach(unit);
        SimRadioUpgrades loaders(radio, unit.get());
        auto worker = std::make_unique<StopProbe>();
        worker->runTurn();
        worker->runTurn();
        QVERIFY(worker->isDeviceOpen());

        std::atomic<qint64> stopAt{-1};
        int requestsAtStop = 0;
        int controllerOutAtStop = 0;
        int macBytesAtStop = 0;
        const auto macBytes = [&] {
            return loaders.with([](SimRadioBootloader &b) {
                return b.macHeaderC().size() + b.macPartC().size() + b.macSidePart().size();
            });
        };
        const auto stop = [&] {
            if (stopAt.load() >= 0)
                return;
            requestsAtStop = radio->requests().size();
            controllerOutAtStop = unit->transfers(SimTransfer::Out).size();
            macBytesAtStop = macBytes();
            stopAt.store(clock.monotonicMs());
            worker->requestStop();
        };

        const QByteArray app = hexImage(40);
        const QByteArray mac = macImage();
        const QByteArray script("1=1\n2=2\n3=3\n4=4\n5=5");
        QObject listener;
        SimRadio::OpHandler original;
        int seen = 0;
        if (transfer == Transfer::RadioMac) {
            worker->requestRadio2Upgrade(&mac);
            connect(worker.get(), &VornCommsThread::upgradeProgess, &listener,
                    [&](qlonglong done, qlonglong total, int fileId) {
                        if (fileId == FileId::RadioMac && total > 0 && done * 1000 / total > 100)
                            stop();
                    }, Qt::DirectConnection);
        } else {
            if (transfer == Transfer::RadioApp)
                worker->requestRadio1Upgrade(&app, nullptr);
            else
                worker->requestStorageUpgrade(&script);
            original = radio->opHandler(ops.first());
            // The stop comes as the radio takes the request, which it then leaves unanswered: the worker is
            // waiting for the answer when the stop comes.
            radio->setOpHandler(ops.first(), [&, original](const SimRadioRequest &r) {
                if (++seen != stopAfter)
                    return original(r);
                stop();
                return std::optional<SimRadioReply>{};
            });
        }

        const StepReports reports(*worker, stopAt);
        const qint64 endAt = runUntilStopped(*worker, clock);
        if (original)
            radio->setOpHandler(ops.first(), original);
        QVERIFY(endAt >= 0);

        QVERIFY2(stopAt.load() >= 0, "the worker never got into the transfer");
        QVERIFY2(endAt - stopAt.load() <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the stop").arg(endAt - stopAt.load())));
        QVERIFY(!worker->isDeviceOpen());
        // Nothing more for the radio: no request of any op, no MAC byte; the controller only closes the bridge.
        QCOMPARE(radio->requests().size(), requestsAtStop);
        QCOMPARE(macBytes(), macBytesAtStop);
        const QVector<int> afterStop = controllerCommandsIn(unit->transfers(SimTransfer::Out).mid(controllerOutAtStop));
        QCOMPARE(afterStop, QVector<int>{50});
        QVERIFY(!unit->bridgeOpen());
        for (const quint8 op : ops)
            QVERIFY2(op == ops.first() ? radio->count(op) == stopAfter : radio->count(op) == 0,
                     qPrintable(QStringLiteral("op %1 sent %2 times").arg(op).arg(radio->count(op))));
        loaders.with([](SimRadioBootloader &b) {
            QCOMPARE(b.applicationsCompleted(), 0);
            QVERIFY(!b.macDone());
        });
        // The stopped step reports nothing of its own: no result, no failure line.
        QVERIFY2(reports.ownWords().isEmpty(), qPrintable(reports.ownWords()));
    }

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
        QTest::newRow("radio application, bootloader version unanswered")
            << Wait::RadioAppBootloaderVersion << qint64(3000);
        QTest::newRow("radio application, radio attached directly") << Wait::RadioAppDirect << qint64(3000);
        QTest::newRow("radio MAC, loader never starts") << Wait::RadioMacStart << qint64(60000);
        QTest::newRow("radio MAC, first chunk never asked for") << Wait::RadioMacFirstChunk << qint64(5000);
        QTest::newRow("radio storage, cell read unanswered") << Wait::RadioStorageCell << qint64(3000);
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
        const bool radioRow = isRadioWait(wait);
        const quint32 model = wait == Wait::RadioAppPause ? 1806 : radioRow ? 941 : 2302;
        auto unit = std::make_shared<SimController>(profile(model, xmega ? 2 : lpc ? 3 : 1));
        unit->setRestartDelayMs(6000);
        auto radio = std::make_shared<SimRadioModule>();
        // The radio of the radio rows, with its bootloader and MAC loader: behind the controller's bridge, or the
        // module attached by itself.
        const bool radioDirect = wait == Wait::RadioAppDirect;
        std::shared_ptr<SimRadio> talking;
        std::unique_ptr<SimRadioUpgrades> loaders;
        if (radioRow) {
            talking = radioDirect ? radio->radioPtr() : std::make_shared<SimRadio>();
            if (!radioDirect)
                unit->attachRadio(talking);
            loaders = std::make_unique<SimRadioUpgrades>(talking, radioDirect ? static_cast<SimUnit *>(radio.get())
                                                                              : static_cast<SimUnit *>(unit.get()));
        }
        auto dfu = std::make_shared<SimXmegaDfu>();
        std::unique_ptr<SimDfuTool> tool;
        if (wait == Wait::DfuTool || wait == Wait::XmegaReconnect) {
            tool = std::make_unique<SimDfuTool>(m_utils);
            if (wait == Wait::DfuTool)
                tool->setHang(QStringLiteral("start"));
        }

        auto worker = std::make_unique<StopProbe>();
        if (wait == Wait::XmegaBootloaderFromRadio || radioDirect) {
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
        case Wait::RadioAppBootloaderVersion:
        case Wait::RadioAppDirect:
        case Wait::RadioMacStart:
        case Wait::RadioMacFirstChunk:
        case Wait::RadioStorageCell:
            break;
        }
        // The wait starts as the radio takes the op it leaves unanswered (or, for the first chunk request, the op
        // whose answers stop short of it).
        const QByteArray macBytes = macImage();
        const QByteArray storageScript("storageread=127");
        quint8 silentOp = 141;
        SimRadio::OpHandler original;
        if (radioRow) {
            bool answer = false;
            switch (wait) {
            case Wait::RadioMacStart:
                silentOp = 123;
                break;
            case Wait::RadioMacFirstChunk:
                silentOp = 123;
                answer = true;
                loaders->with([](SimRadioBootloader &b) { b.addFault(227, 1, SimRadioBootloader::Fault::Silence); });
                break;
            case Wait::RadioStorageCell:
                silentOp = 210;
                break;
            default:
                break;
            }
            original = talking->opHandler(silentOp);
            talking->setOpHandler(silentOp, [&mark, original, answer](const SimRadioRequest &r) {
                mark();
                return answer ? original(r) : std::optional<SimRadioReply>{};
            });
            if (wait == Wait::RadioMacStart || wait == Wait::RadioMacFirstChunk)
                worker->requestRadio2Upgrade(&macBytes);
            else if (wait == Wait::RadioStorageCell)
                worker->requestStorageUpgrade(&storageScript);
            else
                worker->requestRadio1Upgrade(&kRadioApp, nullptr);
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
        int radioRequestsAtStop = 0;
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
            radioRequestsAtStop = talking ? talking->requests().size() : 0;
            stopAt.store(now);
            worker->requestStop();
        });
        const StepReports reports(*worker, stopAt);
        const qint64 endAt = runUntilStopped(*worker, clock);
        if (talking)
            talking->setOpHandler(silentOp, original);
        QVERIFY(endAt >= 0);
        clock.setOnTimeMoved({});

        QVERIFY2(stopAt.load() >= 0, "the worker never got into the wait");
        // Within a second of the stop, and the step ended there: nothing reached a unit, the bootloader or the tool.
        QVERIFY2(endAt - stopAt.load() <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the stop").arg(endAt - stopAt.load())));
        const Sent after = sentSoFar();
        if (radioRow) {
            // The stop came when it was asked for, not when a long radio wait let the clock move again.
            QVERIFY2(stopAt.load() - startedAt.load() - into <= 250,
                     qPrintable(QStringLiteral("the stop came %1 ms into the wait")
                                    .arg(stopAt.load() - startedAt.load())));
            // No radio frame after the stop. The controller hears one frame more where a bridge was open: its
            // close (command 50), so that it does not go on passing every byte to the radio.
            QCOMPARE(talking->requests().size(), radioRequestsAtStop);
            const QVector<SimTransfer> controllerOut = unit->transfers(SimTransfer::Out);
            const QVector<int> afterStop = controllerCommandsIn(controllerOut.mid(atStop.outTransfers[0]));
            QVERIFY2(afterStop.isEmpty() || afterStop == QVector<int>{50},
                     qPrintable(QStringLiteral("%1 controller transfers after the stop").arg(afterStop.size())));
            QCOMPARE(after.outTransfers.mid(1), atStop.outTransfers.mid(1));
            QVERIFY2(reports.ownWords().isEmpty(), qPrintable(reports.ownWords()));
        } else {
            QCOMPARE(after.outTransfers, atStop.outTransfers);
        }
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
        QTest::newRow("radio application image") << Transfer::RadioApp << QVector<quint8>{142, 143, 144, 255} << 10
                                                 << false;
        QTest::newRow("radio MAC image") << Transfer::RadioMac << QVector<quint8>{} << 1 << false;
        QTest::newRow("radio storage script") << Transfer::RadioStorage << QVector<quint8>{139} << 3 << false;
    }

    void stopCutsATransfer()
    {
        QFETCH(Transfer, transfer);
        QFETCH(QVector<quint8>, chunks);
        QFETCH(int, stopAfter);
        QFETCH(bool, whole);
        if (isRadioTransfer(transfer)) {
            cutRadioTransfer(transfer, chunks, stopAfter);
            return;
        }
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
        case Transfer::RadioApp:
        case Transfer::RadioMac:
        case Transfer::RadioStorage:
            break; // cutRadioTransfer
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

        const StepReports reports(*worker, stopAt);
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
            QVERIFY2(reports.ownResults.isEmpty(), qPrintable(QStringLiteral("the stopped step reported: ")
                                                              + reports.ownResults.join(QStringLiteral("; "))));
            return;
        }

        // Written whole, closed, and nothing after the close.
        QVERIFY2(endAt - frames.last().atMs <= 1000,
                 qPrintable(QStringLiteral("%1 ms after the last exchange").arg(endAt - frames.last().atMs)));
        if (transfer == Transfer::Controller) {
            QCOMPARE(frames.last().command, kControllerEnd);
            QCOMPARE(unit->flashedImage(SimComponent::Controller), payload);
            QVERIFY(unit->controllerCrcMatched());
            QCOMPARE(reports.ownResults, QStringList{QStringLiteral("upgrade 1 %1 0").arg(FileId::Controller)});
        } else {
            QCOMPARE(frames.last().command, kFlashWriteClose);
            const SimFsImage written = flash.fileSystem(kFlashLayout);
            QVERIFY(written.headerMarked && written.headerSumOk);
            QCOMPARE(written.base, kFlashBase);
            QCOMPARE(written.entries.size(), 1);
            QCOMPARE(written.entries[0].data, lut);
            QCOMPARE(*written.entries[0].dataSum, SimFlash::sum(lut));
            QCOMPARE(reports.ownResults, QStringList{QStringLiteral("setting 1 %1").arg(SettingBit::FlashWrite)});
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
