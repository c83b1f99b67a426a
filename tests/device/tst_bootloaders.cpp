// The controller bootloaders against the simulated unit: the LPC HID bootloader report by report (transfer, probe,
// identity, waiting for it), the worker's probe at connect time, the XMEGA flash through a stand-in DFU tool, and
// both bootloaders through the worker loop, from the request to the unit coming back with its new firmware.
#include "HidBootloader.h"
#include "RequestBits.h"
#include "SimController.h"
#include "SimDfuTool.h"
#include "SimEnvironment.h"
#include "SimLpcBootloader.h"
#include "SimRadioModule.h"
#include "SimXmegaDfu.h"
#include "WorkerProbe.h"
#include "WrgbCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>

namespace {

using Results = QList<QVariantList>;

// ---- The reports as the bootloader's documentation lays them out, written out here on their own ----

QByteArray report(std::initializer_list<std::pair<int, int>> bytes)
{
    // Bytes that are not listed stay zero, so a comparison against such a report also checks the
    // filler. Byte 0 is 1 in the commands below and 2 in a data report, and byte 4 of a command
    // tells which command it is; exchange() reads the same two places.
    QByteArray r(36, '\0');
    for (const auto &b : bytes)
        r[b.first] = char(b.second);
    return r;
}

// Prepare opens a transfer. The constants here are compared with whole written reports, so a
// change to a single byte in the code under test makes a test fail even where the simulated
// bootloader would still answer.
const QByteArray kPrepare = report({{0, 1}, {2, 0x0C}, {4, 0x02}, {7, 0x02}, {14, 0x06}});
const QByteArray kReadInfo = report({{0, 1}, {2, 0x0C}, {4, 0x03}, {7, 0x02}, {9, 0xFE}, {10, 0x07}, {12, 0x18}});
// Execute has two uses: after a whole image it starts the application, and without one it only
// draws an answer, which is what the probe builds on. That is why the probe tests expect this same
// report and no application start.
const QByteArray kExecute = report({{0, 1}, {2, 0x04}, {4, 0x0B}});

// Takes the length as three ready-made bytes, lowest first, so the expected byte order is spelled
// out by the test row and not computed the way the tested code might compute it. 70 bytes is 46 00
// 00 and 0x012345 is 45 23 01. The argument must hold exactly three bytes, or the replace below
// changes the length of the report.
QByteArray sizeReport(const QByteArray &lengthBytes)
{
    QByteArray r = report({{0, 1}, {2, 0x0C}, {4, 0x04}, {5, 0x01}, {7, 0x02}});
    r.replace(12, 3, lengthBytes);
    return r;
}

// Payload starts at byte 4 and its length goes into byte 2. At most 32 bytes fit, since 4 + 32 is
// the full 36; more would make the array grow. A 6-byte remainder sets byte 2 to 6, fills bytes 4
// to 9 and leaves 10 to 35 zero.
QByteArray dataReport(const QByteArray &bytes)
{
    QByteArray r(36, '\0');
    r[0] = 2;
    r[2] = char(bytes.size());
    r.replace(4, bytes.size(), bytes);
    return r;
}

// A repeating pattern that still tells neighbouring blocks apart: the value climbs by 7 per byte,
// so with seed 1 the image starts 1, 8, 15. Each 32-byte block starts 224 further on, modulo 256,
// so a block sent twice or swapped with its neighbour changes the flashed image. The pattern
// repeats after 256 bytes.
QByteArray image(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// The pointer belongs to the array passed in, so that array must outlive the call that uses it and
// stay unmodified meanwhile.
const quint8 *bytesOf(const QByteArray &b)
{
    return reinterpret_cast<const quint8 *>(b.constData());
}

// The order of what crossed the HID link: P prepare, I identity request, S size, D data, E execute, r an answer
// read, - a read that got nothing, x a write that failed.
QString exchange(const QVector<SimHidReport> &reports)
{
    // One letter per report, in the order they crossed the link. Direction is looked at first,
    // then whether the report got through, and only then its kind, so a failed write is an x
    // whatever it carried. A second block that cannot be written gives PrSrDx, and a command that
    // gets no answer in three reads gives P---.
    QString s;
    for (const SimHidReport &r : reports) {
        if (!r.fromHost) {
            s += r.result > 0 ? QLatin1Char('r') : QLatin1Char('-');
            continue;
        }
        // A write that moved zero bytes counts as failed just like one that returned an error,
        // which is what lets the rows with 99 and 100 empty writes count their x marks.
        if (r.result <= 0) {
            s += QLatin1Char('x');
            continue;
        }
        // Data reports must be sorted out before the switch: their byte 4 is the first payload
        // byte, and an image block that begins with 0x04 would otherwise be taken for a size
        // command.
        if (r.data.at(0) == 2) {
            s += QLatin1Char('D');
            continue;
        }
        switch (quint8(r.data.at(4))) {
        case 0x02: s += QLatin1Char('P'); break;
        case 0x03: s += QLatin1Char('I'); break;
        case 0x04: s += QLatin1Char('S'); break;
        case 0x0B: s += QLatin1Char('E'); break;
        default: s += QLatin1Char('?'); break;
        }
    }
    return s;
}

// The controller-image progress reports as "done/total" pairs.
QString progressOf(const QSignalSpy &spy, int fileId = FileId::Controller)
{
    // Reports for other file ids are skipped, so a turn that uploads several images can still be
    // checked for one of them. With no matching report the result is an empty string, which is
    // what the rows that fail before the transfer expect.
    QStringList parts;
    for (const QVariantList &args : spy) {
        if (args.at(2).toInt() == fileId)
            parts.append(QStringLiteral("%1/%2").arg(args.at(0).toLongLong()).arg(args.at(1).toLongLong()));
    }
    return parts.join(QLatin1Char(' '));
}

// Copies the recorded signals into a plain list that one QCOMPARE can hold against a literal. An
// entry of upgradeFinished reads success, file id, failure code and a fourth value, so {false, 1,
// 10, 0} is a controller image that failed with code 10.
Results resultsOf(const QSignalSpy &spy)
{
    Results r;
    for (const QVariantList &args : spy)
        r.append(args);
    return r;
}

// ---- The debug log, caught for the lines the bootloader code writes ----

QMutex g_logMutex;
// Guarded by g_logMutex, since a message handler can be called from whichever thread logs.
QStringList g_log;
// Null until initTestCase() stores the handler it replaced, hence the check before the call in
// catchLog().
QtMessageHandler g_previousHandler = nullptr;

void catchLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Debug lines are kept and not printed; anything more serious goes on to the handler that was
    // installed before. The lock is held only inside this branch, so the other handler runs
    // without it and may log by itself.
    if (type == QtDebugMsg) {
        QMutexLocker lock(&g_logMutex);
        g_log.append(text);
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

QStringList takeLog()
{
    // Swapping under the lock hands over the lines and empties the log in one step, so no line can
    // slip in between reading and clearing. Tests also call this just to throw away what was
    // logged during their preparation.
    QMutexLocker lock(&g_logMutex);
    QStringList lines;
    lines.swap(g_log);
    return lines;
}

SimProfile lpcProfile()
{
    // The application side of the simulated unit. Its serial number is the model followed by a
    // five-digit running number: 2302 * 100000 + 12 = 230200012. It has to agree with
    // lpcIdentity(), because the worker rebuilds the same number from what the bootloader reports
    // and then looks for the same unit by it. The XMEGA tests take this profile and change the
    // controller type from 3 to 2.
    SimProfile p;
    p.modelId = 2302;
    p.serialNumber = 230200012;
    p.controllerType = 3;
    p.controllerSubtype = 0;
    p.controllerVersion = FwVersion3{2, 34, 1};
    return p;
}

SimLpcIdentity lpcIdentity()
{
    // The same unit as seen through its bootloader, which knows only the running number 12 and not
    // the serial number with the model in front.
    SimLpcIdentity id;
    id.modelId = 2302;
    id.serialNumber = 12;
    id.hwRevision = 5;
    return id;
}

bool processAlive(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. An error other than
    // ESRCH, such as missing permission, still means that it does. A killed child that was not
    // waited for also still exists, so false here proves that the tool was reaped as well as
    // killed.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

// QTest stores column values in QVariant, which needs these types declared before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(SimLpcFault)
Q_DECLARE_METATYPE(SimLpcRequest)
Q_DECLARE_METATYPE(QVector<QByteArray>)

// The worker with the bootloader flags in reach as well.
class BootProbe : public WorkerProbe
{
public:
    using WorkerProbe::WorkerProbe;
    using VornCommsThread::bootloaderRecoveryPending;
    using VornCommsThread::lpcBootloaderDetected;
};

// Each data row gets a fresh environment, bootloader and worker from init() and passes through the
// checks in cleanup(). The worker is not given a thread: tests call its functions or run single
// turns on the test's own thread, so signals arrive before the call returns and the results can be
// compared right after it.
class TestBootloaders : public QObject
{
    Q_OBJECT

private:
    // Declared first so that it is destroyed last: the worker and the units use the simulated
    // buses and the clock that it owns.
    std::unique_ptr<SimEnvironment> m_env;
    // Shared with the bus once it is attached, so its transcript and its flashed image can still
    // be read after the unit has left the bus.
    std::shared_ptr<SimLpcBootloader> m_boot;
    std::unique_ptr<BootProbe> m_worker;
    // The spies record the signals of m_worker from its creation on, with nothing filtered out. A
    // test that wants only what follows its own action has to clear them first, as connectUnit()
    // does for the connection spy.
    std::unique_ptr<QSignalSpy> m_progress;
    std::unique_ptr<QSignalSpy> m_finished;
    std::unique_ptr<QSignalSpy> m_connection;
    std::unique_ptr<QSignalSpy> m_console;
    // Where the program looks for the DFU tool: beside this test binary.
    QString m_utils;

    SimHidBus &hid() { return m_env->hid(); }
    SimBus &bus() { return m_env->bus(); }
    // Milliseconds on the virtual clock. Differences between two readings are exact, so tests can
    // compare a wait with 500 or 3000 and need no tolerance.
    qint64 now() { return m_env->clock().monotonicMs(); }

    // Arms the fault that the current row describes and must run before the code under test.
    // Occurrences count from 1, so Data with 2 hits the second data report, and 0 hits each one of
    // that kind. With a negative value the other two columns are placeholders and are not even
    // fetched.
    void injectFaultFromRow()
    {
        QFETCH(int, faultOccurrence);
        if (faultOccurrence < 0)
            return;
        QFETCH(SimLpcRequest, faultRequest);
        QFETCH(SimLpcFault, fault);
        m_boot->injectFault(faultRequest, faultOccurrence, fault);
    }
    // The three columns go in at the point of the call, so a row must stream request, occurrence
    // and fault at that same position among its other values.
    static void addFaultColumns()
    {
        QTest::addColumn<SimLpcRequest>("faultRequest");
        QTest::addColumn<int>("faultOccurrence"); // -1: no fault
        QTest::addColumn<SimLpcFault>("fault");
    }

    // The text of each console signal in the order sent, line ends included; the expected strings
    // have to carry their newline too.
    QStringList console() const
    {
        QStringList lines;
        for (const QVariantList &args : *m_console)
            lines.append(args.at(0).toString());
        return lines;
    }

    // Connects and reads the unit, as the first turns after it was plugged in do.
    void connectUnit(const std::shared_ptr<SimController> &unit)
    {
        // Two turns are enough here to open the unit and read its identity. Afterwards the
        // connection spy and the unit's received commands are cleared, so a test sees only what
        // its own request causes. A failed check in this helper leaves only the helper: the
        // calling test is marked failed but carries on.
        m_worker->runTurn();
        m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getModelInfo().controllerType, quint32(unit->profileSnapshot().controllerType));
        m_connection->clear();
        unit->clearReceived();
    }

    // Runs turns, 2 s apart on the virtual clock as the loop's wait for work spaces them, until the worker holds a
    // controller link again and has read the controller version it expects.
    bool reconnectedWith(const FwVersion3 &version, int turns)
    {
        // Both conditions are needed. Right after an upload the worker may still hold the link to
        // the application that left, with the old version on record, and an open device alone
        // would pass for a reconnect. The tests therefore flash a version that differs from the
        // profile's 2.34.1.
        const auto done = [&] { return m_worker->isDeviceOpen() && m_worker->getControllerVersion() == version; };
        for (int turn = 0; turn < turns && !done(); ++turn) {
            // Time moves on before the turn, so delayed arrivals on the simulated bus are due when
            // the worker looks. The turn count is an upper limit: six turns give the unit up to 12
            // s of virtual time, and the loop stops at the first turn that succeeds.
            m_env->clock().advance(2000);
            m_worker->runTurn();
        }
        return done();
    }

    // The worker says on the console that it started a step of the DFU tool right after starting it.
    int toolRunsStarted() const
    {
        static const QStringList steps{QStringLiteral("Erasing Controller\n"), QStringLiteral("Flashing Controller\n"),
                                       QStringLiteral("Starting Controller\n")};
        // Counts exact console texts, so rewording one of these lines in the worker would make the
        // count fall short and let the clock run while the tool is still working.
        int started = 0;
        for (const QVariantList &args : *m_console)
            started += steps.contains(args.at(0).toString()) ? 1 : 0;
        return started;
    }

    // While a run of the stand-in tool is at work (started, neither ended nor at its hang), virtual time stands still:
    // the tool's 30-second limit passes in a fraction of a real second, and on a loaded machine the script could
    // otherwise be killed as hung before it even got going. Released when the object goes.
    struct ClockHeldWhileToolWorks
    {
        ClockHeldWhileToolWorks(TestBootloaders &test, const SimDfuTool &tool) : clock(test.m_env->clock())
        {
            // Waiting is let through once the tool has settled as many runs as were started. With
            // erase finished and flash just announced that is 1 against 2, so the clock stands;
            // when flash ends or reaches its hang it is 2 against 2 and the time limit can run.
            // The gate refers to the test and the tool, so this object has to go before either of
            // them.
            clock.setWaitGate([&test, &tool] { return tool.settledRuns() >= test.toolRunsStarted(); });
        }
        ~ClockHeldWhileToolWorks() { clock.setWaitGate({}); }
        VirtualClock &clock;
    };

private slots:
    void initTestCase()
    {
        // Installed once for the whole run. The log is emptied per row in init(), not here.
        g_previousHandler = qInstallMessageHandler(catchLog);
        m_utils = QCoreApplication::applicationDirPath() + QStringLiteral("/utils");
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previousHandler);
    }

    void init()
    {
        // The environment is set up before the worker is built, so the worker finds the simulated
        // buses and clock from its first call. The cap keeps waits on the virtual clock from
        // costing their length in real time.
        m_env = std::make_unique<SimEnvironment>();
        m_env->clock().setRealWaitCapMs(1);
        m_boot = std::make_shared<SimLpcBootloader>(lpcIdentity());
        m_worker = std::make_unique<BootProbe>();
        // hidWriteFirmware() and the other HID functions are passed no worker, yet their progress
        // is expected on this worker's signals. They reach it through this global, so it must be
        // set before they are called and cleared before the worker is destroyed.
        gCommsThread = m_worker.get();
        m_progress = std::make_unique<QSignalSpy>(m_worker.get(), &VornCommsThread::upgradeProgess);
        m_finished = std::make_unique<QSignalSpy>(m_worker.get(), &VornCommsThread::upgradeFinished);
        m_connection = std::make_unique<QSignalSpy>(m_worker.get(), &VornCommsThread::connectionChange);
        m_console = std::make_unique<QSignalSpy>(m_worker.get(), &VornCommsThread::sendDebugOutput);
        // Discards lines left by the previous row or logged during setup, so that log checks start
        // from an empty list.
        takeLog();
    }

    void cleanup()
    {
        // The global goes first, then the spies, so closing the link below is not recorded
        // anywhere. Only after that are the simulated buses checked for leftovers, and the objects
        // are released last, the environment after everything that uses it.
        gCommsThread = nullptr;
        m_progress.reset();
        m_finished.reset();
        m_connection.reset();
        m_console.reset();
        // A test may end with the unit still connected. Its handle has to be closed before the
        // counts below, which would otherwise report an ordinary open link as a leak.
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        // Every HID device and USB handle that was opened has been closed again, and the host kept to the protocol.
        QCOMPARE(hid().openDeviceCount(), 0);
        // A test that provokes errors on purpose has to clear them itself before it returns, since
        // this holds for each row whatever the row was about.
        QCOMPARE(hid().errors(), QStringList());
        QCOMPARE(bus().openHandleCount(), 0);
        QCOMPARE(m_boot->protocolErrors(), QStringList());
        m_worker.reset();
        m_boot.reset();
        m_env.reset();
    }

    // ---- The image transfer ----

    void imageTransfer_data()
    {
        // The progress column shows two units of count: first bytes, then full 32-byte blocks,
        // then bytes again at the end. For 70 bytes that is 0/70, then 0/2 and 2/2 for the two
        // full blocks, then 70/70; the remaining 6 bytes are not counted as a block. The sizes sit
        // around the block limit: below one block, exact multiples, and multiples with a
        // remainder.
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("sizeBytes"); // bytes 12..14 of the size command
        QTest::addColumn<QString>("progress");
        // Less than one block means no full blocks at all, so the block progress is 0/0, and
        // whoever shows it must cope with a total of zero.
        QTest::newRow("1 byte") << 1 << QByteArray::fromHex("010000") << "0/1 0/0 0/0 1/1";
        QTest::newRow("31 bytes") << 31 << QByteArray::fromHex("1f0000") << "0/31 0/0 0/0 31/31";
        QTest::newRow("32 bytes") << 32 << QByteArray::fromHex("200000") << "0/32 0/1 1/1 32/32";
        QTest::newRow("64 bytes") << 64 << QByteArray::fromHex("400000") << "0/64 0/2 2/2 64/64";
        QTest::newRow("70 bytes") << 70 << QByteArray::fromHex("460000") << "0/70 0/2 2/2 70/70";
        // The one row whose three size bytes all differ, so a wrong byte order cannot pass. 74565
        // bytes are 2330 full blocks and 5 bytes more.
        QTest::newRow("0x012345 bytes") << 0x012345 << QByteArray::fromHex("452301") << "0/74565 0/2330 2330/2330 74565/74565";
    }

    void imageTransfer()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, sizeBytes);
        QFETCH(QString, progress);
        bus().attach(m_boot);
        const QByteArray firmware = image(size, size);
        const qint64 start = now();

        QVERIFY(hidWriteFirmware(bytesOf(firmware), firmware.size()));

        // Prepare, size, the data reports without reads between them, one answer for the image, execute.
        const int full = size / 32;
        const int rest = size % 32;
        // Built from the image alone. 70 bytes give two full blocks and one of 6, so the host has
        // to write six reports: prepare, size, three data reports and execute. An exact multiple
        // of 32 must not be followed by an empty data report.
        QVector<QByteArray> expected{kPrepare, sizeReport(sizeBytes)};
        for (int block = 0; block < full; ++block)
            expected.append(dataReport(firmware.mid(block * 32, 32)));
        if (rest)
            expected.append(dataReport(firmware.right(rest)));
        expected.append(kExecute);
        QCOMPARE(m_boot->writtenReports(), expected);
        // The written reports alone do not show when the host reads. This adds the order: one
        // answer after prepare, one after size, a single one after the last data report, and none
        // after execute.
        QCOMPARE(exchange(m_boot->reports()),
                 QStringLiteral("PrSr") + QString(full + (rest ? 1 : 0), QLatin1Char('D')) + QStringLiteral("rE"));
        QCOMPARE(progressOf(*m_progress), progress);
        QCOMPARE(m_boot->flashedImage(), firmware);
        // Half a second for the bootloader to settle before it is opened.
        QCOMPARE(m_boot->reports().first().atMs - start, qint64(500));
        // The execute after a whole image started the application: the bootloader left the bus.
        QCOMPARE(m_boot->applicationStarts(), 1);
        QVERIFY(!m_boot->isAttached());
        QVERIFY(takeLog().contains(QStringLiteral("hid_device_init(): Enumerated USB connection !!")));
    }

    void imagesTheSizeFieldCannotCarryAreRefused_data()
    {
        // The size command has three bytes for the length, so 0xFFFFFF is the most it can
        // announce. 16 MiB would be sent as 0 and 16 MiB + 5 as 5, and the bootloader would be
        // told of a quite different image. The null row passes a valid length of 64, so the
        // pointer is the only reason to refuse it.
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("nullImage");
        QTest::newRow("no image") << 64 << true;
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("negative length") << -1 << false;
        QTest::newRow("16 MiB") << (1 << 24) << false;
        QTest::newRow("16 MiB and more") << (1 << 24) + 5 << false;
    }

    void imagesTheSizeFieldCannotCarryAreRefused()
    {
        QFETCH(int, size);
        QFETCH(bool, nullImage);
        bus().attach(m_boot);
        // A negative length cannot size an array, so the buffer is empty there while the call
        // below still gets -1. For the large rows the buffer really has the stated length.
        const QByteArray firmware(std::max(size, 0), 'i');
        const qint64 start = now();

        QVERIFY(!hidWriteFirmware(nullImage ? nullptr : bytesOf(firmware), size));

        QCOMPARE(hid().openAttempts(), 0);
        QCOMPARE(now(), start); // refused at once, before the pause
        QVERIFY(m_boot->reports().isEmpty());
        QCOMPARE(m_progress->count(), 0);
    }

    void largestImageTheSizeFieldCarries()
    {
        bus().attach(m_boot);
        // Without a transcript the individual reports cannot be compared, so this test relies on
        // the announced size, the flashed image and the progress. 16777215 bytes are 524287 full
        // blocks and a last one of 31 bytes.
        m_boot->setTranscriptEnabled(false); // half a million reports
        const QByteArray firmware = image((1 << 24) - 1, 3);

        QVERIFY(hidWriteFirmware(bytesOf(firmware), firmware.size()));

        QCOMPARE(m_boot->announcedSize(), 0xFFFFFFu);
        QCOMPARE(m_boot->flashedImage(), firmware);
        QCOMPARE(progressOf(*m_progress), QStringLiteral("0/16777215 0/524287 524287/524287 16777215/16777215"));
    }

    void imageTransferFailures_data()
    {
        // One row per point at which a transfer can break. Progress and exchange together show how
        // far it got, and that nothing more was sent once it had failed.
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("failedOpens");
        addFaultColumns();
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("progress"); // 100 bytes: 3 full reports and 4 bytes
        QTest::addColumn<QString>("exchanged");

        // What a transfer of 100 bytes reports when all blocks get through: three full blocks of
        // 32 make 96, and the last 4 bytes do not count as a block.
        const QString all = QStringLiteral("0/100 0/3 3/3 100/100");
        const SimLpcFault none;
        QTest::newRow("bootloader never shows up") << false << 0 << SimLpcRequest::Prepare << -1 << none << false
                                                   << QString() << QString();
        QTest::newRow("found at the last of 10000 attempts") << true << 9999 << SimLpcRequest::Prepare << -1 << none
                                                             << true << all << "PrSrDDDDrE";
        QTest::newRow("missed by all 10000 attempts") << true << 10000 << SimLpcRequest::Prepare << -1 << none
                                                      << false << QString() << QString();
        QTest::newRow("prepare cannot be written") << true << 0 << SimLpcRequest::Prepare << 1
                                                   << SimLpcFault::writeError() << false << QString() << "x";
        QTest::newRow("prepare unanswered") << true << 0 << SimLpcRequest::Prepare << 1 << SimLpcFault::noAnswer()
                                            << false << QString() << "P---";
        // An answer is read for at most three times, then the transfer gives up without sending
        // the size command.
        QTest::newRow("a read error is tried again") << true << 0 << SimLpcRequest::Prepare << 1
                                                     << SimLpcFault::readError() << true << all << "P-rSrDDDDrE";
        // A read that returns an error uses up one of the three tries and no more: the next one
        // fetches the answer and the transfer goes on as usual.
        QTest::newRow("size cannot be written") << true << 0 << SimLpcRequest::Size << 1 << SimLpcFault::writeError()
                                                << false << "0/100" << "Prx";
        QTest::newRow("size unanswered") << true << 0 << SimLpcRequest::Size << 1 << SimLpcFault::noAnswer() << false
                                         << "0/100" << "PrS---";
        // The block number is reported before the block is written, so a failure in the second
        // block leaves 2/3 as the last progress although only one block arrived.
        QTest::newRow("second block cannot be written") << true << 0 << SimLpcRequest::Data << 2
                                                        << SimLpcFault::writeError() << false << "0/100 0/3 2/3"
                                                        << "PrSrDx";
        QTest::newRow("unit vanishes in the second block") << true << 0 << SimLpcRequest::Data << 2
                                                           << SimLpcFault::vanish() << false << "0/100 0/3 2/3"
                                                           << "PrSrDx";
        // A write that moves no bytes is repeated, unlike one that returns an error. After 99
        // empty writes the hundredth carries the first block, and the other three follow, which
        // gives four D marks.
        QTest::newRow("99 writes that move nothing are retried") << true << 0 << SimLpcRequest::Data << 1
                                                                 << SimLpcFault::writeNothing(99) << true << all
                                                                 << QStringLiteral("PrSr") + QString(99, QLatin1Char('x'))
                                                                        + QStringLiteral("DDDDrE");
        // The hundredth empty write is the last one allowed. No data report got through, and the
        // progress stops at the first block, 1/3.
        QTest::newRow("100 writes that move nothing fail") << true << 0 << SimLpcRequest::Data << 1
                                                           << SimLpcFault::writeNothing(100) << false
                                                           << "0/100 0/3 1/3"
                                                           << QStringLiteral("PrSr") + QString(100, QLatin1Char('x'));
        // The fourth data report holds the last 4 bytes. The block progress has already reached
        // 3/3 by then, so that value does not mean that all data was sent.
        QTest::newRow("last short block cannot be written") << true << 0 << SimLpcRequest::Data << 4
                                                            << SimLpcFault::writeError() << false << "0/100 0/3 3/3"
                                                            << "PrSrDDDx";
        // The fault sits on the fourth data report because the bootloader's single answer for the
        // image comes after the last of them. The image has arrived in full, yet without that
        // answer the host must not send execute.
        QTest::newRow("image never acknowledged") << true << 0 << SimLpcRequest::Data << 4 << SimLpcFault::noAnswer()
                                                  << false << "0/100 0/3 3/3" << "PrSrDDDD---";
        // The final 100/100 is reported before execute is sent, so the transfer can still fail
        // after full progress. Only the return value tells whether it worked.
        QTest::newRow("execute cannot be written") << true << 0 << SimLpcRequest::Execute << 1
                                                   << SimLpcFault::writeError() << false << all << "PrSrDDDDrx";
    }

    void imageTransferFailures()
    {
        QFETCH(bool, present);
        QFETCH(int, failedOpens);
        QFETCH(bool, succeeds);
        QFETCH(QString, progress);
        QFETCH(QString, exchanged);
        if (present)
            bus().attach(m_boot);
        hid().failNextOpens(failedOpens);
        injectFaultFromRow();
        const QByteArray firmware = image(100, 1);

        QCOMPARE(hidWriteFirmware(bytesOf(firmware), firmware.size()), succeeds);

        QCOMPARE(progressOf(*m_progress), progress);
        QCOMPARE(exchange(m_boot->reports()), exchanged);
        // The simulated bootloader holds an image only after all four data reports, whatever
        // happens next. The rows with a missing answer or a failed execute therefore have an image
        // but no application start.
        QCOMPARE(m_boot->flashedImage().isEmpty(), !exchanged.contains(QStringLiteral("DDDD")));
        // Only an execute that went through after the whole image starts the application.
        QCOMPARE(m_boot->applicationStarts(), succeeds ? 1 : 0);
        // The first open that works ends the search, so 9999 misses make 10000 attempts. If none
        // works, the search stops at exactly 10000.
        QCOMPARE(hid().openAttempts(), present && failedOpens < 10000 ? failedOpens + 1 : 10000);
    }

    // ---- Single reports and their answers ----

    void answerReads_data()
    {
        // The log column lists the lines from the sending of execute to the end of the read, and
        // waitedMs covers the read alone.
        addFaultColumns();
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<qint64>("waitedMs");

        const QString read36 = QStringLiteral("HID: Read 36 bytes");
        const QString retry = QStringLiteral("USB_Get() retry...");
        QTest::newRow("answer at once") << SimLpcRequest::Execute << -1 << SimLpcFault() << 36 << QStringList{read36}
                                        << qint64(0);
        QTest::newRow("read error, then the answer")
            << SimLpcRequest::Execute << 1 << SimLpcFault::readError() << 36
            << QStringList{"HID: Read -1 bytes", "HID READ ERROR FOUND", retry, read36} << qint64(0);
        // Each read waits one second for an answer, so three of them take 3000 ms. The retry line
        // appears only between reads, twice for three reads.
        QTest::newRow("no answer: three reads of a second")
            << SimLpcRequest::Execute << 1 << SimLpcFault::noAnswer() << 0
            << QStringList{"HID: Read 0 bytes", retry, "HID: Read 0 bytes", retry, "HID: Read 0 bytes"} << qint64(3000);
        // The write is the first to fail, and the read is tried regardless. Reads from a unit that
        // is gone return at once, so all three tries pass without any time on the clock.
        QTest::newRow("unit gone") << SimLpcRequest::Execute << 1 << SimLpcFault::vanish() << 0
                                   << QStringList{"HID WRITE ERROR", "HID: Read -1 bytes", "HID READ ERROR FOUND",
                                                  retry, "HID: Read -1 bytes", "HID READ ERROR FOUND", retry,
                                                  "HID: Read -1 bytes", "HID READ ERROR FOUND"}
                                   << qint64(0);
        // Ten bytes count as an answer and are not asked for again. Checking that an answer is
        // long enough is left to the caller, as the probe and identity rows show.
        QTest::newRow("short answer") << SimLpcRequest::Execute << 1 << SimLpcFault::shortAnswer(10) << 10
                                      << QStringList{"HID: Read 10 bytes"} << qint64(0);
    }

    void answerReads()
    {
        QFETCH(int, count);
        QFETCH(QStringList, log);
        QFETCH(qint64, waitedMs);
        bus().attach(m_boot);
        injectFaultFromRow();
        HidDevice *device = hid_device_init();
        QVERIFY(device);
        // Emptied after the open and before the send, so the log holds no lines from the search
        // for the device but does hold a failed write.
        takeLog();
        hidSendExecute(device);
        quint8 buffer[36];
        // Filled with a value that is neither zero nor part of the expected answer, so a byte that
        // USB_Get() left untouched shows up in the comparison below.
        std::memset(buffer, 0xAA, sizeof buffer);
        const qint64 start = now();

        QCOMPARE(USB_Get(device, buffer), count);

        QCOMPARE(takeLog(), log);
        QCOMPARE(now() - start, waitedMs);
        // What did not come is zero, never what the buffer held before.
        const QByteArray got(reinterpret_cast<const char *>(buffer), 36);
        QCOMPARE(got.mid(count), QByteArray(36 - count, '\0'));
        // The expected answer to execute: byte 4 is 0xA0 and byte 12 repeats the command, 0x0B.
        // For a short answer only the part that arrived is compared.
        if (count > 0)
            QCOMPARE(got.left(count), report({{0, 3}, {2, 0x0C}, {4, 0xA0}, {7, 0x02}, {12, 0x0B}}).left(count));
        // The caller of hid_device_init() owns the device and has to close it; cleanup() expects
        // no HID device to be left open.
        HidBackend::instance().close(device);
    }

    void nothingIsSentWithoutADevice()
    {
        quint8 buffer[36] = {1};
        QVERIFY(!USB_Put(nullptr, bytesOf(kExecute)));
        QCOMPARE(USB_Get(nullptr, buffer), 0);
        QVERIFY(!hidSendExecute(nullptr));
        // The fields start out non-zero, so the zeros below prove that they were cleared and not
        // just left alone. Of the hardware revision only the low byte is cleared: 0x1209 becomes
        // 0x1200.
        VornModelInfo info;
        info.modelId = 7;
        info.serialNumber = 8;
        info.hwRevision = 0x1209;
        hidReadDeviceInfo(nullptr, &info);
        QCOMPARE(info.modelId, 0u);
        QCOMPARE(info.serialNumber, 0u);
        QCOMPARE(info.hwRevision, 0x1200u);
        QCOMPARE(hid().openAttempts(), 0);
    }

    // ---- The probe ----

    void probe_data()
    {
        // The probe sends execute and accepts the unit only if the entire 36-byte answer matches.
        // The wrong-answer rows each change a single byte of it, at the start, in the middle or at
        // the very end.
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("failedOpens");
        addFaultColumns();
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("exchanged");

        const SimLpcRequest execute = SimLpcRequest::Execute;
        // Er is the full exchange of a probe: one command and one answer, with no prepare, so no
        // transfer is begun.
        QTest::newRow("answers as expected") << true << 0 << execute << -1 << SimLpcFault() << true << "Er";
        QTest::newRow("found at the last of 10000 attempts") << true << 9999 << execute << -1 << SimLpcFault() << true
                                                             << "Er";
        QTest::newRow("not there") << false << 0 << execute << -1 << SimLpcFault() << false << QString();
        QTest::newRow("missed by all 10000 attempts") << true << 10000 << execute << -1 << SimLpcFault() << false
                                                      << QString();
        QTest::newRow("0xA1 in byte 4") << true << 0 << execute << 1
                                        << SimLpcFault::wrongAnswer(4, QByteArray("\xA1", 1)) << false << "Er";
        QTest::newRow("another kind in byte 0") << true << 0 << execute << 1
                                                << SimLpcFault::wrongAnswer(0, QByteArray("\x02", 1)) << false << "Er";
        QTest::newRow("another command in byte 12") << true << 0 << execute << 1
                                                    << SimLpcFault::wrongAnswer(12, QByteArray("\x0C", 1)) << false
                                                    << "Er";
        QTest::newRow("a stray byte at the end") << true << 0 << execute << 1
                                                 << SimLpcFault::wrongAnswer(35, QByteArray("\x01", 1)) << false
                                                 << "Er";
        // Its missing tail would compare equal to the zeros behind byte 12: too short is not found.
        QTest::newRow("answer cut short") << true << 0 << execute << 1 << SimLpcFault::shortAnswer(13) << false
                                          << "Er";
        QTest::newRow("no answer") << true << 0 << execute << 1 << SimLpcFault::noAnswer() << false << "E---";
        QTest::newRow("execute cannot be written") << true << 0 << execute << 1 << SimLpcFault::writeError() << false
                                                   << "x";
    }

    void probe()
    {
        QFETCH(bool, present);
        QFETCH(int, failedOpens);
        QFETCH(bool, found);
        QFETCH(QString, exchanged);
        if (present)
            bus().attach(m_boot);
        hid().failNextOpens(failedOpens);
        injectFaultFromRow();

        QCOMPARE(hidCheckBootloader(), found);

        QCOMPARE(hid().openAttempts(), present && failedOpens < 10000 ? failedOpens + 1 : 10000);
        QCOMPARE(exchange(m_boot->reports()), exchanged);
        // Writes that failed are not among the written reports, so the row whose execute cannot be
        // written expects an empty list here and an x in the exchange.
        QCOMPARE(m_boot->writtenReports(), exchanged.startsWith(QLatin1Char('E')) ? QVector<QByteArray>{kExecute}
                                                                                 : QVector<QByteArray>{});
        // A bootloader without a new image stays where it is after the probe's execute.
        QCOMPARE(m_boot->applicationStarts(), 0);
        QCOMPARE(m_boot->isAttached(), present);
    }

    // Waiting differs from probing in that it only opens the device and closes it again. It tells
    // that something with the right ids is there, not that it answers.
    void waitForDevice_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("failedOpens");
        QTest::addColumn<bool>("found");
        QTest::newRow("there") << true << 0 << true;
        QTest::newRow("there after 9999 misses") << true << 9999 << true;
        QTest::newRow("missed by all 10000 attempts") << true << 10000 << false;
        QTest::newRow("not there") << false << 0 << false;
    }

    void waitForDevice()
    {
        QFETCH(bool, present);
        QFETCH(int, failedOpens);
        QFETCH(bool, found);
        if (present)
            bus().attach(m_boot);
        hid().failNextOpens(failedOpens);
        const qint64 start = now();

        QCOMPARE(hidWaitForDevice(), found);

        QCOMPARE(hid().openAttempts(), found ? failedOpens + 1 : 10000);
        QCOMPARE(hid().successfulOpens(), found ? 1 : 0);
        QVERIFY(m_boot->reports().isEmpty()); // opened and let go, nothing said
        // The attempts follow each other without a pause on the clock: the limit is their number,
        // not a time.
        QCOMPARE(now(), start);
    }

    // ---- The identity ----

    void deviceInfo_data()
    {
        // One request brings three answers, and the identity is in the second. The masks in the
        // faults choose the answers concerned, lowest bit first: 0b110 drops the second and third,
        // and 0b010 touches only the identity.
        addFaultColumns();
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("exchanged");

        QTest::newRow("three answers") << SimLpcRequest::ReadInfo << -1 << SimLpcFault() << true << "Irrr";
        QTest::newRow("request cannot be written") << SimLpcRequest::ReadInfo << 1 << SimLpcFault::writeError()
                                                   << false << "x";
        QTest::newRow("no answer at all") << SimLpcRequest::ReadInfo << 1 << SimLpcFault::noAnswer() << false << "I---";
        // The second answer is tried three times. Once it is given up, the third is not read at
        // all, so the exchange ends after these tries.
        QTest::newRow("only the first answer") << SimLpcRequest::ReadInfo << 1 << SimLpcFault::noAnswer(0b110) << false
                                               << "Ir---";
        QTest::newRow("third answer missing: not looked at")
            << SimLpcRequest::ReadInfo << 1 << SimLpcFault::noAnswer(0b100) << true << "Irr---";
        // Thirteen bytes are one too few and fourteen are enough, as the next row shows. The model
        // number alone reaches into bytes 12 and 13, so a shorter answer would give a model made
        // partly of zeros.
        QTest::newRow("identity answer too short") << SimLpcRequest::ReadInfo << 1
                                                   << SimLpcFault::shortAnswer(13, 0b010) << false << "Irr";
        QTest::newRow("identity answer just long enough") << SimLpcRequest::ReadInfo << 1
                                                          << SimLpcFault::shortAnswer(14, 0b010) << true << "Irrr";
    }

    void deviceInfo()
    {
        QFETCH(bool, read);
        QFETCH(QString, exchanged);
        // Each byte within the model and serial numbers is different, so a swapped byte order or a
        // shifted offset gives another number.
        SimLpcIdentity id;
        id.modelId = 0x1A2B;
        id.serialNumber = 0x01020304;
        id.hwRevision = 0x77;
        m_boot->setIdentity(id);
        bus().attach(m_boot);
        injectFaultFromRow();
        HidDevice *device = hid_device_init();
        QVERIFY(device);
        VornModelInfo info;
        // Starting values that the bootloader does not report. They show whether a field was
        // overwritten, cleared or left alone: the revision 0x1203 becomes 0x1277 after a good read
        // and 0x1200 after a failed one.
        info.modelId = 1;
        info.serialNumber = 2;
        info.hwRevision = 0x1203;
        info.controllerType = 1;

        hidReadDeviceInfo(device, &info);

        QCOMPARE(exchange(m_boot->reports()), exchanged);
        // The default value lets the row pass in which the request could not be written and the
        // list is empty; in that row the exchange check does the work.
        QCOMPARE(m_boot->writtenReports().value(0, kReadInfo), kReadInfo);
        QCOMPARE(info.modelId, read ? 0x1A2Bu : 0u);
        QCOMPARE(info.serialNumber, read ? 0x01020304u : 0u);
        QCOMPARE(info.hwRevision, read ? 0x1277u : 0x1200u); // only the low byte is the bootloader's
        QCOMPARE(info.controllerType, 1u);
        HidBackend::instance().close(device);
    }

    // ---- The simulated bootloader as a peer: what no correct host sends is reported ----

    void bootloaderReportsWhatNoCorrectHostSends_data()
    {
        // These rows test the simulation itself. The other tests trust cleanup() to find protocol
        // errors, and that is worth something only if the simulated bootloader really complains
        // about them.
        QTest::addColumn<QVector<QByteArray>>("reports");
        QTest::addColumn<QString>("complaint");

        const QByteArray size64 = sizeReport(QByteArray::fromHex("400000"));
        const QByteArray block = dataReport(QByteArray(32, 'd'));
        // Byte 20 is zero in a correct prepare report. The dirty data report further down carries
        // 5 bytes in 4 to 8, so its byte 30 lies outside the payload and has to be zero as well.
        QByteArray strayByte = kPrepare;
        strayByte[20] = 1;
        QByteArray dirtyData = dataReport(QByteArray(5, 'd'));
        dirtyData[30] = 1;
        QTest::newRow("size before prepare") << QVector<QByteArray>{size64} << "image size without prepare";
        QTest::newRow("data before size") << QVector<QByteArray>{kPrepare, block} << "without an announced image";
        QTest::newRow("report of 35 bytes") << QVector<QByteArray>{kExecute.left(35)} << "report of 35 bytes";
        QTest::newRow("stray byte in a command") << QVector<QByteArray>{strayByte} << "prepare report differs";
        QTest::newRow("data not zero-filled") << QVector<QByteArray>{kPrepare, size64, dirtyData} << "not zero-filled";
        QTest::newRow("data after a short report")
            << QVector<QByteArray>{kPrepare, size64, dataReport(QByteArray(5, 'd')), block} << "after a short one";
        // 0x21 announces 33 bytes. The first block brings 32 of them, and the second would bring
        // 32 more where only one is due.
        QTest::newRow("data past the announced length")
            << QVector<QByteArray>{kPrepare, sizeReport(QByteArray::fromHex("210000")), block, block} << "past the announced";
        QTest::newRow("unknown command") << QVector<QByteArray>{report({{0, 1}, {2, 0x0C}, {4, 0x07}})} << "does not know";
    }

    void bootloaderReportsWhatNoCorrectHostSends()
    {
        QFETCH(QVector<QByteArray>, reports);
        QFETCH(QString, complaint);
        bus().attach(m_boot);
        // The reports go straight to the HID backend, since the upload functions would not produce
        // such sequences.
        HidBackend &backend = HidBackend::instance();
        HidDevice *device = backend.open(SimLpcBootloader::kVendorId, SimLpcBootloader::kProductId);
        QVERIFY(device);

        for (const QByteArray &r : reports)
            backend.write(device, bytesOf(r), size_t(r.size()));
        backend.close(device);

        const QStringList complaints = m_boot->protocolErrors();
        // The column holds only part of the message, so a complaint can be worded more fully
        // without breaking the row.
        QVERIFY2(!complaints.filter(complaint).isEmpty(), qPrintable(complaints.join(QLatin1Char('\n'))));
        // Cleared here because cleanup() would otherwise fail the test for the very errors it
        // asked for. The bus errors are cleared at the end for the same reason.
        m_boot->clearProtocolErrors();
        // A device used after it was closed is the host's fault as well.
        QCOMPARE(backend.write(device, bytesOf(kExecute), 36), -1);
        QCOMPARE(hid().errors(), QStringList{QStringLiteral("write with a device that is not open")});
        QCOMPARE(m_boot->flashedImage(), QByteArray());
        m_env->hid().clearErrors();
    }

    // ---- The worker's probe when it looks for a unit ----

    void connectProbe_data()
    {
        // With the prompt the worker offers to recover the unit; without it the same find is
        // announced as a failed upgrade. All else about the find is expected to be the same in
        // both cases.
        QTest::addColumn<bool>("prompt");
        addFaultColumns();
        QTest::addColumn<int>("identityRequests");
        QTest::addColumn<quint32>("modelId");
        QTest::addColumn<quint32>("serialNumber");

        const QStringList noFault;
        // The expected serial number is the model times 100000 plus the bootloader's running
        // number: 2302 and 12 give 230200012, and 500 and 12 give 50000012.
        QTest::newRow("with the recovery prompt") << true << SimLpcRequest::ReadInfo << -1 << SimLpcFault() << 1
                                                  << 2302u << 230200012u;
        QTest::newRow("without the prompt") << false << SimLpcRequest::ReadInfo << -1 << SimLpcFault() << 1 << 2302u
                                            << 230200012u;
        // A bootloader that reports a model of 499 or less is asked once more.
        QTest::newRow("model 499 at first") << true << SimLpcRequest::ReadInfo << 1
                                            << SimLpcFault::wrongAnswer(12, QByteArray::fromHex("f301"), 0b010) << 2
                                            << 2302u << 230200012u;
        QTest::newRow("model 500 is taken") << true << SimLpcRequest::ReadInfo << 1
                                            << SimLpcFault::wrongAnswer(12, QByteArray::fromHex("f401"), 0b010) << 1
                                            << 500u << 50000012u;
        // Occurrence 0 silences both requests. The bootloader still counts as found, with model
        // and serial number zero, so a true result does not promise a usable identity.
        QTest::newRow("identity never readable") << true << SimLpcRequest::ReadInfo << 0 << SimLpcFault::noAnswer()
                                                 << 2 << 0u << 0u;
    }

    void connectProbe()
    {
        QFETCH(bool, prompt);
        QFETCH(int, identityRequests);
        QFETCH(quint32, modelId);
        QFETCH(quint32, serialNumber);
        bus().attach(m_boot);
        injectFaultFromRow();
        // One list for four signals, because their order matters as well as their number. The
        // listener is declared after the list and so is destroyed before it, which cuts the
        // connections while the list still exists.
        QStringList signalOrder;
        QObject listener;
        // Makes one slot per signal that ignores the arguments and notes the name. Only the
        // pointer to the name is kept, so it has to be a string literal or something that lives as
        // long.
        const auto record = [&](const char *name) { return [&signalOrder, name] { signalOrder.append(QLatin1String(name)); }; };
        connect(m_worker.get(), &VornCommsThread::updateFirmwareUpgradeForLPCBootloader, &listener, record("update"));
        connect(m_worker.get(), &VornCommsThread::connectionChange, &listener, record("connectionChange"));
        connect(m_worker.get(), &VornCommsThread::promptRecoverBrickedBootloaderDevice, &listener, record("prompt"));
        connect(m_worker.get(), &VornCommsThread::upgradeFailed, &listener, record("upgradeFailed"));

        QVERIFY(m_worker->checkLpcBootloader(prompt));

        QCOMPARE(signalOrder, (QStringList{"update", "connectionChange", prompt ? "prompt" : "upgradeFailed"}));
        QCOMPARE(m_connection->first(), (QVariantList{false, 0}));
        QCOMPARE(m_boot->writtenReports(), QVector<QByteArray>(identityRequests, kReadInfo));
        QVERIFY(m_worker->isHidBootloaderOpen());
        // Set as well in the row where no identity could be read: it says that reading was done,
        // not that it gave anything.
        QVERIFY(m_worker->isBootloaderInfoRead());
        QCOMPARE(bool(m_worker->bootloaderRecoveryPending), prompt);
        QCOMPARE(m_worker->getUsbCommsMode(), 0);
        const VornModelInfo info = m_worker->getModelInfo();
        QCOMPARE(info.controllerType, 3u);
        QCOMPARE(info.modelId, modelId);
        QCOMPARE(info.hwRevision & 0xFF, modelId ? 5u : 0u);
        // The bootloader's running number gets its model prefix.
        QCOMPARE(m_worker->getSerialNumber(), serialNumber);
        QCOMPARE(hid().openAttempts(), 1);
        // Nothing was sent that would start anything.
        QCOMPARE(m_boot->executeCount(), 0);
    }

    void connectProbeFindsNothing()
    {
        // Set beforehand as if left over from an earlier find, so the check below shows that an
        // unsuccessful search clears it.
        m_worker->hidBootloaderOpen = true;
        QSignalSpy failed(m_worker.get(), &VornCommsThread::upgradeFailed);

        QVERIFY(!m_worker->checkLpcBootloader(true));

        // The search made while looking for a unit gives up after 100 attempts and not after 10000
        // as in an upload, since normally no bootloader is there and it would hold up each turn.
        QCOMPARE(hid().openAttempts(), 100);
        QVERIFY(!m_worker->isHidBootloaderOpen());
        QVERIFY(!m_worker->bootloaderRecoveryPending);
        QVERIFY(m_connection->isEmpty());
        QVERIFY(failed.isEmpty());
    }

    // ---- The LPC upload through the worker loop ----

    void lpcUploadThroughTheLoop_data()
    {
        // The image has 1000 bytes, 31 full blocks and 8 bytes more, so the fault in the fifth
        // data report hits the middle of the transfer. The bare vanish() keeps the unit away for
        // good, while vanish(0) brings it back at once.
        addFaultColumns();
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<bool>("leftInBootloader"); // lpcBootloaderDetected after the failure

        QTest::newRow("flashed and back") << SimLpcRequest::Data << -1 << SimLpcFault() << true << false;
        // The unit drops out mid-transfer and comes straight back in its bootloader: the failure tail finds it there.
        QTest::newRow("cut off, back in the bootloader") << SimLpcRequest::Data << 5 << SimLpcFault::vanish(0)
                                                         << false << true;
        QTest::newRow("cut off, gone") << SimLpcRequest::Data << 5 << SimLpcFault::vanish() << false << false;
        // The bootloader stays on the bus here and just does not answer once, so the worker is
        // expected to find it again after the failure.
        QTest::newRow("prepare unanswered") << SimLpcRequest::Prepare << 1 << SimLpcFault::noAnswer() << false << true;
    }

    void lpcUploadThroughTheLoop()
    {
        QFETCH(bool, succeeds);
        QFETCH(bool, leftInBootloader);
        auto unit = std::make_shared<SimController>(lpcProfile());
        bus().attach(unit);
        // Ties the application and the bootloader together as one unit: the command to enter the
        // bootloader replaces the first by the second, and an execute after a whole image brings
        // the application back with the version set in the next line.
        connectLpcBootloader(bus(), unit, m_boot, 200, 1000);
        m_boot->setVersionAfterFlash(FwVersion3{3, 1, 0});
        injectFaultFromRow();
        connectUnit(unit);
        const QByteArray firmware = image(1000, 9);
        // The request gets a pointer to the image, so the array has to live until the turn that
        // uploads it is over.
        m_worker->requestControllerUpgrade(&firmware);
        QSignalSpy hidden(m_worker.get(), &VornCommsThread::hide_recoveryUpgradeBtn);
        QSignalSpy hidden2(m_worker.get(), &VornCommsThread::hide_recoveryUpgradeBtn_2);
        QSignalSpy whereabouts(m_worker.get(), &VornCommsThread::updateFirmwareUpgradeForLPCBootloader);

        m_worker->runTurn();

        // The application was sent to its bootloader with 254, and the image went in through the HID reports.
        QCOMPARE(unit->enteredBootloader(), 1);
        QCOMPARE(m_boot->writtenReports().value(0), kPrepare);
        if (succeeds) {
            // The four values are success, file id 1 for the controller image, failure code 0 and
            // a last 0. The failures below carry code 10, whichever fault caused them.
            QCOMPARE(resultsOf(*m_finished), (Results{{true, 1, 0, 0}}));
            QCOMPARE(m_boot->flashedImage(), firmware);
            QCOMPARE(progressOf(*m_progress), QStringLiteral("0/1000 0/31 31/31 1000/1000"));
            QCOMPARE(hidden.count(), 1);
            QCOMPARE(hidden2.count(), 1);
            QVERIFY(whereabouts.isEmpty());
        } else {
            QCOMPARE(resultsOf(*m_finished), (Results{{false, 1, 10, 0}}));
            QVERIFY(m_boot->flashedImage().isEmpty());
            QVERIFY(hidden.isEmpty());
            QCOMPARE(whereabouts.count(), 1);
        }
        // This flag survives the end of the upload and tells later turns that the unit is waiting
        // in its bootloader. The open flag, in contrast, is cleared in all rows.
        QCOMPARE(m_worker->isLpcBootloaderDetected(), leftInBootloader);
        QVERIFY(!m_worker->isHidBootloaderOpen());
        // The request is dropped after a failure too, so the worker does not start the same upload
        // again by itself in the next turn.
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));

        if (!succeeds)
            return;
        // The link to the application that left is noticed as lost; the same unit comes back with its new firmware.
        QVERIFY(reconnectedWith(FwVersion3{3, 1, 0}, 6));
        QCOMPARE(m_connection->first(), (QVariantList{false, 1}));
        QCOMPARE(m_connection->last(), (QVariantList{true, 1}));
        QCOMPARE(m_worker->getModelInfo().serialNumber, 230200012u);
    }

    // A transfer that was cut off leaves the unit in its bootloader: the next search finds it there without the
    // prompt, and the next request probes it and writes the image without sending 254 again.
    void lpcRecoveryAfterACutOffTransfer_data()
    {
        QTest::addColumn<bool>("probeAnswers");
        QTest::newRow("probe answers") << true;
        QTest::newRow("probe answers wrong") << false;
    }

    void lpcRecoveryAfterACutOffTransfer()
    {
        QFETCH(bool, probeAnswers);
        auto unit = std::make_shared<SimController>(lpcProfile());
        bus().attach(unit);
        connectLpcBootloader(bus(), unit, m_boot, 200, 1000);
        m_boot->setVersionAfterFlash(FwVersion3{3, 2, 0});
        // 500 bytes make 16 data reports, so the third is well inside the image. The unit comes
        // back at once, still in its bootloader and without a usable application.
        m_boot->injectFault(SimLpcRequest::Data, 3, SimLpcFault::vanish(0));
        // Applies to each execute, so none of the repeated probes can succeed. The first upload is
        // not affected, because it is cut off before it gets to its execute.
        if (!probeAnswers)
            m_boot->injectFault(SimLpcRequest::Execute, 0, SimLpcFault::wrongAnswer(4, QByteArray("\xA1", 1)));
        connectUnit(unit);
        const QByteArray firmware = image(500, 4);
        m_worker->requestControllerUpgrade(&firmware);
        m_worker->runTurn();
        QVERIFY(m_worker->isLpcBootloaderDetected());
        // Drops the failure of the first upload, so that the results below belong to the second
        // request alone.
        m_finished->clear();
        QSignalSpy failed(m_worker.get(), &VornCommsThread::upgradeFailed);
        QSignalSpy prompt(m_worker.get(), &VornCommsThread::promptRecoverBrickedBootloaderDevice);

        // The controller link is found lost, then the same-unit search finds the bootloader.
        for (int turn = 0; turn < 3 && !m_worker->isHidBootloaderOpen(); ++turn)
            m_worker->runTurn();
        QVERIFY(m_worker->isHidBootloaderOpen());
        // The search was made without the prompt, and in that case the find is signalled as a
        // failed upgrade, as in connectProbe(). One signal means that the unit was found once and
        // not reported again on each turn.
        QCOMPARE(failed.count(), 1);
        QVERIFY(prompt.isEmpty());
        QVERIFY(!m_worker->isDeviceOpen());

        // Removes the identity request that the search sent, so the transcript of the next turn
        // begins with the probe.
        m_boot->clearReports();
        m_worker->requestControllerUpgrade(&firmware);
        m_worker->runTurn();

        QCOMPARE(unit->enteredBootloader(), 1); // not sent again
        if (probeAnswers) {
            QCOMPARE(resultsOf(*m_finished), (Results{{true, 1, 0, 0}}));
            // Er is the probe and PrSr the start of the transfer. Only once the probe has answered
            // correctly does the worker touch the flash.
            QCOMPARE(exchange(m_boot->reports()).left(6), QStringLiteral("ErPrSr"));
            QCOMPARE(m_boot->flashedImage(), firmware);
            QVERIFY(!m_worker->isLpcBootloaderDetected());
            // The bootloader's running number got its model prefix back, so the same-unit search finds the
            // restarted application at once.
            QVERIFY(reconnectedWith(FwVersion3{3, 2, 0}, 4));
        } else {
            // Ten probes miss: the unit is left where it is, and said to be there.
            QCOMPARE(resultsOf(*m_finished), (Results{{false, 1, 10, 0}}));
            // Ten execute reports and no prepare: after an answer that does not fit, nothing is
            // written to the unit. It stays marked as waiting in its bootloader, so a later
            // request can try again.
            QCOMPARE(m_boot->writtenReports(), QVector<QByteArray>(10, kExecute));
            QVERIFY(m_worker->isLpcBootloaderDetected());
            QVERIFY(!m_worker->isHidBootloaderOpen());
        }
    }

    // A unit found in its bootloader when nothing else is attached: the recovery prompt, then the image from a
    // request goes in through a probe, and the application comes back.
    void bootloaderFoundWhenLookingForAUnit()
    {
        // The application is only tied to the bootloader here and not attached, so at first the
        // worker can find nothing but the bootloader.
        auto unit = std::make_shared<SimController>(lpcProfile());
        m_boot->setApplication(unit, 1000);
        m_boot->setVersionAfterFlash(FwVersion3{3, 0, 0});
        bus().attach(m_boot);
        QSignalSpy prompt(m_worker.get(), &VornCommsThread::promptRecoverBrickedBootloaderDevice);

        m_worker->runTurn();

        QCOMPARE(prompt.count(), 1);
        QCOMPARE(m_connection->first(), (QVariantList{false, 0}));
        QVERIFY(m_worker->isHidBootloaderOpen());
        QVERIFY(!m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getSerialNumber(), 230200012u);
        QCOMPARE(m_worker->getModelInfo().controllerType, 3u);

        // Turns while the bootloader is open watch the listing only and send nothing.
        m_worker->runTurn();
        QVERIFY(m_worker->isHidBootloaderOpen());
        // Still the single identity request from the first turn, which shows that the second turn
        // wrote nothing to the bootloader.
        QCOMPARE(m_boot->writtenReports(), QVector<QByteArray>{kReadInfo});

        const QByteArray firmware = image(300, 2);
        m_worker->requestControllerUpgrade(&firmware);
        m_worker->runTurn();

        QCOMPARE(resultsOf(*m_finished), (Results{{true, 1, 0, 0}}));
        // The transcript was not cleared, so its first four marks are Irrr from the identity
        // request. The probe and the start of the transfer follow from position 4.
        QCOMPARE(exchange(m_boot->reports()).mid(4, 6), QStringLiteral("ErPrSr"));
        QCOMPARE(m_boot->flashedImage(), firmware);
        QVERIFY(!m_worker->bootloaderRecoveryPending);
        QVERIFY(!m_worker->isHidBootloaderOpen());
        QVERIFY(!m_worker->isBootloaderInfoRead());
        // The unit was in its bootloader from the start. The command to enter it is meant for a
        // running application, and the restarted one must not receive it.
        QCOMPARE(unit->commandCount(WrgbCommand::EnterBootloader), 0);
        // The application is taken like any unit once it has re-enumerated.
        QVERIFY(reconnectedWith(FwVersion3{3, 0, 0}, 4));
        QCOMPARE(m_connection->last(), (QVariantList{true, 1}));
    }

    // ---- The XMEGA controller through the DFU tool ----

    void dfuTool_data()
    {
        QTest::addColumn<QString>("behaviour"); // "<step> <code>", "<step> hang" or "<step> slow"; "not executable"
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("console");

        const QString erasing = QStringLiteral("Erasing Controller\n");
        const QString flashing = QStringLiteral("Flashing Controller\n");
        const QString starting = QStringLiteral("Starting Controller\n");
        const QStringList all{"erase", "flash", "start"};
        QTest::newRow("every step succeeds") << QString() << 0 << all << QStringList{erasing, flashing, starting};
        // A second of real time before the tool does anything is not thirty seconds of the clock: slow is not hung.
        QTest::newRow("flash slow to start") << "flash slow" << 0 << all << QStringList{erasing, flashing, starting};
        QTest::newRow("erase fails") << "erase 1" << 1 << QStringList{"erase"} << QStringList{erasing};
        QTest::newRow("erase hangs") << "erase hang" << 1 << QStringList{"erase"} << QStringList{erasing};
        QTest::newRow("flash fails") << "flash 2" << 1 << QStringList{"erase", "flash"}
                                     << QStringList{erasing, flashing};
        QTest::newRow("flash hangs") << "flash hang" << 1 << QStringList{"erase", "flash"}
                                     << QStringList{erasing, flashing};
        // By the time of the start step the image is already flashed, so neither an error nor a
        // hang of that step turns the result into a failure.
        QTest::newRow("start fails: not looked at") << "start 5" << 0 << all
                                                    << QStringList{erasing, flashing, starting};
        QTest::newRow("start hangs: not looked at") << "start hang" << 0 << all
                                                    << QStringList{erasing, flashing, starting};
        // The erase line is on the console although the tool could not be started, so the console
        // shows what was tried and not what ran.
        QTest::newRow("tool cannot be run") << "not executable" << 1 << QStringList() << QStringList{erasing};
    }

    void dfuTool()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, result);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, console);
        SimDfuTool tool(m_utils);
        // An empty behaviour splits into one empty part, so none of the rules below applies. The
        // text "not executable" also splits into two parts and has to be checked before the
        // general case, which would take it for an exit code.
        const QStringList rule = behaviour.split(QLatin1Char(' '));
        // A tool that cannot be run never starts working: nothing to hold the clock for.
        std::unique_ptr<ClockHeldWhileToolWorks> held;
        // Holding the clock would block this row: the erase line counts as one started run, while
        // a tool that cannot run settles none, so the gate would stay shut.
        if (behaviour != QLatin1String("not executable"))
            held = std::make_unique<ClockHeldWhileToolWorks>(*this, tool);
        if (behaviour == QLatin1String("not executable"))
            tool.makeNotExecutable();
        else if (rule.size() == 2 && rule[1] == QLatin1String("hang"))
            tool.setHang(rule[0]);
        else if (rule.size() == 2 && rule[1] == QLatin1String("slow"))
            tool.setSlow(rule[0]);
        else if (rule.size() == 2)
            tool.setExitCode(rule[0], rule[1].toInt());
        const QByteArray firmware = image(4096, 6);
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(firmware);
        // The tool is a process of its own and opens the file by name. Without the flush it could
        // see an empty or partial image.
        file.flush();
        QElapsedTimer real;
        real.start();
        // Two clocks are read, because the hang rows must use up the tool's time limit on the
        // virtual clock and yet end quickly in real time.
        const qint64 start = now();

        // The result is 1 for any failure that counts; the tool's own exit code, such as 2 in one
        // of the rows, is not passed on.
        QCOMPARE(m_worker->upgradeXmegaWithDfuTool(file.fileName()), result);

        const QString target = QStringLiteral("atxmega128a4u");
        QList<QStringList> expected;
        for (const QString &step : steps) {
            if (step == QLatin1String("flash"))
                expected.append({target, step, QStringLiteral("--suppress-bootloader-mem"), file.fileName()});
            else
                expected.append({target, step});
        }
        QCOMPARE(tool.invocations(), expected);
        // The member function is named explicitly because the fetched column of the same name
        // hides it.
        QCOMPARE(this->console(), console);
        const QStringList log = takeLog();
        QCOMPARE(log.value(0), QStringLiteral("utils path=") + m_utils);
        QCOMPARE(log.value(1), QStringLiteral("dfu-programmer absolute file location=") + QDir::toNativeSeparators(tool.path()));
        // Only a flash step that returns an error or hangs logs the failure line. A slow flash is
        // no failure, and an erase that fails ends the run without this line.
        const bool flashFails = rule.value(0) == QLatin1String("flash") && rule.value(1) != QLatin1String("slow");
        QCOMPARE(log.contains(QStringLiteral("Upgrade Failed!")), flashFails);
        if (steps.contains(QLatin1String("flash")))
            QCOMPARE(tool.flashedImage(), firmware);
        // The controller gets a second between flashing and starting.
        if (steps.contains(QLatin1String("start")))
            QVERIFY(now() - start >= 1000);
        if (behaviour.endsWith(QLatin1String("hang"))) {
            // Thirty seconds on the clock, not in real time; the tool was killed and reaped.
            QVERIFY(now() - start >= 30000);
            QVERIFY2(real.elapsed() < 10000, qPrintable(QString::number(real.elapsed())));
            QCOMPARE(tool.hungProcessIds().size(), 1);
            QVERIFY(!processAlive(tool.hungProcessIds().first()));
        } else {
            // In the slow row this shows that the clock really was held: the tool's idle second of
            // real time did not run into the limit on the virtual clock.
            QVERIFY(now() - start < 30000);
        }
    }

    void dfuToolMissing()
    {
        QDir().mkpath(m_utils);
        // The folder exists and only the program is missing, which is the case under test.
        // Removing a file that is not there does no harm.
        QFile::remove(m_utils + QLatin1Char('/') + SimDfuTool::programName());

        QCOMPARE(m_worker->upgradeXmegaWithDfuTool(QStringLiteral("/nonexistent/image.bin")), 1);

        const QString toolPath = QDir::toNativeSeparators(m_utils + QLatin1Char('/') + SimDfuTool::programName());
        // The message arrives as three separate console signals, with the path in the middle one,
        // so it is compared as a list of three.
        QCOMPARE(console(), (QStringList{"dfup_dir does not exist\ndfup_abs_filename=", toolPath, "\n"}));
    }

    void xmegaUploadThroughTheLoop_data()
    {
        QTest::addColumn<bool>("startInDfu");   // the unit is already in its DFU bootloader when the worker looks
        QTest::addColumn<bool>("entersDfu");    // the application restarts into the DFU bootloader when asked
        QTest::addColumn<QString>("toolFails"); // the step that exits with 1
        QTest::addColumn<bool>("comesBack");    // the application re-enumerates after "start"
        QTest::addColumn<bool>("noTempFile");
        QTest::addColumn<Results>("results");

        // The number at the end of a row's name is the failure code, the third value of the
        // expected result.
        QTest::newRow("flashed and back") << false << true << QString() << true << false << Results{{true, 64, 0, 0}};
        QTest::newRow("from the DFU bootloader found alone") << true << false << QString() << true << false
                                                             << Results{{true, 64, 0, 0}};
        QTest::newRow("DFU bootloader never listed: 5") << false << false << QString() << false << false
                                                        << Results{{false, 64, 5, 0}};
        QTest::newRow("tool fails: 3") << false << true << "flash" << false << false << Results{{false, 64, 3, 0}};
        QTest::newRow("tool fails, found alone: 3") << true << false << "erase" << false << false
                                                    << Results{{false, 64, 3, 0}};
        // One request ends in two results here: the flash succeeded under id 64, and the missing
        // controller is then reported under id 128 with code 6. A listener must not take the first
        // success as the end of the matter.
        QTest::newRow("controller does not come back: 6") << false << true << QString() << false << false
                                                          << Results{{true, 64, 0, 0}, {false, 128, 6, 0}};
        QTest::newRow("no temporary file: 2") << false << true << QString() << false << true
                                              << Results{{false, 64, 2, 0}};
    }

    void xmegaUploadThroughTheLoop()
    {
        QFETCH(bool, startInDfu);
        QFETCH(bool, entersDfu);
        QFETCH(QString, toolFails);
        QFETCH(bool, comesBack);
        QFETCH(bool, noTempFile);
        QFETCH(Results, results);
        SimDfuTool tool(m_utils);
        ClockHeldWhileToolWorks held(*this, tool);
        if (!toolFails.isEmpty())
            tool.setExitCode(toolFails, 1);
        SimProfile profile = lpcProfile();
        profile.controllerType = 2;
        auto unit = std::make_shared<SimController>(profile);
        auto dfu = std::make_shared<SimXmegaDfu>();
        if (startInDfu) {
            bus().attach(dfu);
        } else {
            bus().attach(unit);
            connectUnit(unit);
        }
        QObject listener;
        // The application restarts into its DFU bootloader when the worker lets go of it for the flash.
        connect(m_worker.get(), &VornCommsThread::upgradeProgess, &listener, [&](qlonglong done, qlonglong, int fileId) {
            // A count of -1 is the worker's sign that it is about to wait for the bootloader. The
            // slot runs inside that signal, so the units have been swapped before the worker
            // begins its wait. A worker that found the bootloader by itself does not send this
            // value.
            if (entersDfu && done == -1 && fileId == FileId::XmegaController) {
                bus().detach(*unit);
                bus().attach(dfu);
            }
        });
        // "start" restarts the controller into its new application.
        connect(m_worker.get(), &VornCommsThread::upgradeFinished, &listener, [&](bool ok, int fileId) {
            // The success signal alone is not enough: the start step must have run exactly once
            // before the controller may come back.
            if (comesBack && ok && fileId == FileId::XmegaController && tool.startCount() == 1) {
                bus().detach(*dfu);
                SimProfile updated = unit->profileSnapshot();
                updated.controllerVersion = FwVersion3{4, 0, 0};
                unit->setProfile(updated);
                // A unit that the bus already has returns after 1.5 s, which makes the worker wait
                // for it as after a real restart. In the row that starts in the bootloader it was
                // not attached before and is added now.
                if (bus().units().contains(unit))
                    bus().reattachAfter(*unit, 1500);
                else
                    bus().attach(unit);
            }
        });
        // A temporary folder that is a file: no temporary file can be made in it.
        QTemporaryFile notAFolder;
        // This file has to be made while the usual temporary folder is still in force, before the
        // variable is pointed at it.
        QVERIFY(notAFolder.open());
        const QByteArray tmpdir = qgetenv("TMPDIR");
        if (noTempFile)
            qputenv("TMPDIR", QFile::encodeName(notAFolder.fileName()));
        const QByteArray firmware = image(8192, 5);
        m_worker->requestXmegaUpgrade(&firmware);
        const qint64 start = now();

        m_worker->runTurn();

        // Restored before the first comparison, since a failed check leaves the function at once
        // and the changed variable would spoil the rows that follow. A null value means that it
        // was not set, so it is removed again.
        if (noTempFile) {
            if (tmpdir.isNull())
                qunsetenv("TMPDIR");
            else
                qputenv("TMPDIR", tmpdir);
        }
        QCOMPARE(resultsOf(*m_finished), results);
        QCOMPARE(m_worker->pendingUpgradeMask(), quint64(0));
        const bool flashed = results.first().first().toBool();
        // The tool is started only if an image file could be made and the bootloader was there,
        // either from the start or after the restart.
        const bool ran = !noTempFile && (entersDfu || startInDfu);
        // The number of runs follows from the step that fails: one if it is erase, two if it is
        // flash, three if none fails.
        QCOMPARE(tool.invocations().size(), !ran ? 0 : toolFails == QLatin1String("erase") ? 1 : toolFails.isEmpty() ? 3 : 2);
        if (ran)
            QVERIFY(console().contains(QStringLiteral("Upgrade Status - starting XMega upgrade via DFU-Programmer\n")));
        if (flashed) {
            // The second run is the flash step, and its fourth argument is the name of the
            // temporary file that is checked below.
            const QStringList flashRun = tool.invocations().value(1);
            QCOMPARE(flashRun.mid(0, 3), (QStringList{"atxmega128a4u", "flash", "--suppress-bootloader-mem"}));
            // The tool got the whole image, in a temporary file that is gone again.
            QCOMPARE(tool.flashedImage(), firmware);
            QVERIFY(!QFile::exists(flashRun.value(3)));
            QCOMPARE(progressOf(*m_progress, FileId::XmegaController),
                     startInDfu ? QStringLiteral("0/8192 8192/8192") : QStringLiteral("-1/8192 0/8192 8192/8192"));
        }
        if (!entersDfu && !startInDfu)
            QVERIFY(now() - start >= 90000); // waited its 90 s for the bootloader
        if (startInDfu) {
            // Found alone in its bootloader, the controller is announced as connected with mode 3,
            // unlike the LPC bootloader, which is announced as not connected with mode 0.
            QCOMPARE(m_connection->first(), (QVariantList{true, 3}));
        } else if (flashed && comesBack) {
            // Reconnected within the turn and a new session begun on the restarted controller.
            QVERIFY(m_worker->isDeviceOpen());
            QVERIFY(unit->commandCount(WrgbCommand::SessionBegin) >= 2);
        } else if (flashed) {
            QCOMPARE(m_connection->last(), (QVariantList{false, 1}));
        }
        // Whichever way it went, the restarted controller is found with its new firmware.
        if (flashed && comesBack)
            QVERIFY(reconnectedWith(FwVersion3{4, 0, 0}, 12));
    }

    // ---- Upgrade sessions around the bootloaders: every session the worker begins, it ends ----

    // With the radio module attached directly, the controller found after its DFU flash is let go again at once for
    // the next turn to find afresh: no session is begun on it, since only a session end (a restart) could close it.
    void radioDirectXmegaFlashBeginsNoSession()
    {
        SimDfuTool tool(m_utils);
        SimProfile profile = lpcProfile();
        profile.controllerType = 2;
        auto unit = std::make_shared<SimController>(profile);
        auto radio = std::make_shared<SimRadioModule>();
        auto dfu = std::make_shared<SimXmegaDfu>();
        bus().attach(radio);
        m_worker->runTurn();
        // Mode 2 is the radio module attached directly and mode 1 a controller. The test depends
        // on starting from 2, because what happens after the flash differs between them.
        QCOMPARE(m_worker->getUsbCommsMode(), 2);
        QObject listener;
        // The module makes way for the controller's DFU bootloader; "start" brings the controller's application.
        connect(m_worker.get(), &VornCommsThread::upgradeProgess, &listener, [&](qlonglong done, qlonglong, int fileId) {
            if (done == -1 && fileId == FileId::XmegaController) {
                bus().detach(*radio);
                bus().attach(dfu);
            }
        });
        connect(m_worker.get(), &VornCommsThread::upgradeFinished, &listener, [&](bool ok, int fileId) {
            if (ok && fileId == FileId::XmegaController) {
                bus().detach(*dfu);
                bus().attach(unit);
            }
        });
        const QByteArray firmware = image(4096, 12);
        m_worker->requestXmegaUpgrade(&firmware);

        m_worker->runTurn();

        QCOMPARE(resultsOf(*m_finished), (Results{{true, 64, 0, 0}}));
        QCOMPARE(tool.startCount(), 1);
        // The controller was reached and closed again, with no session on it.
        QVERIFY(!unit->transfers(SimTransfer::Out).isEmpty());
        QVERIFY(!m_worker->isDeviceOpen());
        QCOMPARE(unit->commandCount(WrgbCommand::SessionBegin), 0);
        QCOMPARE(unit->commandCount(WrgbCommand::SessionEnd), 0);
        QCOMPARE(unit->restartCount(), 0);
        // The next turn takes it like any unit.
        m_worker->runTurn();
        QVERIFY(m_worker->isDeviceOpen());
        QCOMPARE(m_worker->getUsbCommsMode(), 1);
    }

    // A turn with the HID bootloader open begins no session before the controller image; the one it begins on the
    // restarted application for the uploads after it is its own, and its last step ends it.
    void hidBootloaderTurnEndsTheSessionItBegan()
    {
        // Only the bootloader is attached, so the session commands counted at the end can come
        // only from the application that starts after the flash.
        auto unit = std::make_shared<SimController>(lpcProfile());
        m_boot->setApplication(unit, 1000);
        m_boot->setVersionAfterFlash(FwVersion3{3, 0, 0});
        bus().attach(m_boot);
        m_worker->runTurn();
        QVERIFY(m_worker->isHidBootloaderOpen());
        const QByteArray firmware = image(300, 2);
        const QByteArray fpga = image(2000, 7);
        // Both requests are made before the turn, so one turn has to flash the controller through
        // its bootloader, wait for the application and then send it the second image.
        m_worker->requestControllerUpgrade(&firmware);
        m_worker->requestFpgaUpgrade(&fpga);

        m_worker->runTurn();

        QCOMPARE(resultsOf(*m_finished), (Results{{true, 1, 0, 0}, {true, 2, 0, 0}}));
        QCOMPARE(m_boot->flashedImage(), firmware);
        QCOMPARE(unit->flashedImage(SimComponent::VideoProcessor), fpga);
        QCOMPARE(unit->commandCount(WrgbCommand::SessionBegin), 1);
        QCOMPARE(unit->commandCount(WrgbCommand::SessionEnd), 1);
        // The session end has to be the last command, because the unit restarts on it and anything
        // sent afterwards would meet a unit that is leaving the bus.
        QCOMPARE(unit->receivedFrames().last().command, WrgbCommand::SessionEnd);
        QCOMPARE(unit->restartCount(), 1);
    }
};

// Runs the tests with a QCoreApplication and no display. That object is needed for the program's
// folder, under which initTestCase() looks for the utils directory.
QTEST_GUILESS_MAIN(TestBootloaders)
#include "tst_bootloaders.moc"
