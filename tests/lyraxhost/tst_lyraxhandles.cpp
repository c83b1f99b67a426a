// The stack's host side against a simulated fourth-generation controller that carries the tunnel to the simulated
// radio host peer: the device's pieces on the bulk link, reading, the handles with their reader thread, the trace
// lines that reach the worker's log signals, and the handle ending cleanly however the link ends.
#include "LyraxHost.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "SimLyraxTunnel.h"
#include "WorkerProbe.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

QByteArray pattern(int n)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char(0x40 + i % 50); // never 12 34 at the start
    return bytes;
}

QVector<int> outSizes(const SimController &unit)
{
    QVector<int> sizes;
    for (const SimTransfer &t : unit.transfers(SimTransfer::Out))
        sizes.append(t.data.size());
    return sizes;
}

// A USB seam that answers every read with a time-out after some bytes came, or with an error.
class TimingOutBackend : public UsbBackend
{
public:
    QByteArray arrived;
    int result = LIBUSB_ERROR_TIMEOUT;
    int init() override { return 0; }
    void exit() override {}
    int listDevices(QVector<UsbDeviceInfo> &) override { return 0; }
    int open(const UsbDeviceInfo &, UsbDeviceHandle **) override { return LIBUSB_ERROR_NOT_SUPPORTED; }
    void close(UsbDeviceHandle *) override {}
    int resetDevice(UsbDeviceHandle *) override { return 0; }
    int kernelDriverActive(UsbDeviceHandle *, int) override { return 0; }
    int detachKernelDriver(UsbDeviceHandle *, int) override { return 0; }
    int claimInterface(UsbDeviceHandle *, int) override { return 0; }
    int releaseInterface(UsbDeviceHandle *, int) override { return 0; }
    int bulkTransfer(UsbDeviceHandle *, quint8, quint8 *data, int length, int *transferred, unsigned) override
    {
        const int n = std::min(length, int(arrived.size()));
        std::memcpy(data, arrived.constData(), size_t(n));
        *transferred = n;
        return result;
    }
};

// Collects debug messages.
class LogCapture
{
public:
    LogCapture() { s_lines.clear(), m_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(text);
    }
    static inline QStringList s_lines;
    static inline QMutex s_mutex;
    QtMessageHandler m_previous = nullptr;
};

// The worker with the state of a combined radio upgrade in reach.
class UpgradeProbe : public WorkerProbe
{
public:
    using VornCommsThread::dualRadioFilePath;
    using VornCommsThread::dualUpgradeActive;
};

} // namespace

class TestLyraxHandles : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<SimLyraxTunnel> m_tunnel;
    std::unique_ptr<UpgradeProbe> m_worker;
    QMutex m_linesMutex;
    QStringList m_appLinesSeen;
    QStringList m_macLinesSeen;
    // Deep copies: Qt's sharing counts live inside Qt, where ThreadSanitizer cannot see them.
    QStringList copyOf(const QStringList &lines)
    {
        QMutexLocker lock(&m_linesMutex);
        QStringList copy;
        for (const QString &l : lines)
            copy.append(QString(l.constData(), l.size()));
        return copy;
    }
    QStringList appLines() { return copyOf(m_appLinesSeen); }
    QStringList macLines() { return copyOf(m_macLinesSeen); }

    void useController(quint8 type, FwVersion3 version)
    {
        SimProfile profile = m_unit->profileSnapshot();
        profile.controllerType = type;
        profile.controllerVersion = version;
        m_unit->setProfile(profile);
        m_worker->identity.modelId = profile.modelId;
        m_worker->identity.controllerType = type;
        m_worker->identity.controllerSubtype = profile.controllerSubtype;
        m_worker->controllerVersion = version;
    }

    bool readerRunning() const { return gLyraxHandle.readerThread.joinable(); }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_unit = std::make_shared<SimController>();
        m_env->bus().attach(m_unit);
        m_tunnel = std::make_unique<SimLyraxTunnel>(*m_unit, m_env->clock());
        m_worker = std::make_unique<UpgradeProbe>();
        QCOMPARE(linkToOnlyUnit(m_env->bus(), *m_worker), int(LIBUSB_SUCCESS));
        useController(1, {2, 40, 0}); // a fourth-generation controller that takes radio bytes wrapped
        gCommsThread = m_worker.get();
        gLyraxSide = 0;
        m_appLinesSeen.clear();
        m_macLinesSeen.clear();
        // Taken on the reader thread as it emits, under a lock of the test's own.
        connect(m_worker.get(), &VornCommsThread::sendAppLogOutput, this,
                [this](const QString &l) { QMutexLocker lock(&m_linesMutex); m_appLinesSeen << QString(l.constData(), l.size()); }, Qt::DirectConnection);
        connect(m_worker.get(), &VornCommsThread::sendMacLogOutput, this,
                [this](const QString &l) { QMutexLocker lock(&m_linesMutex); m_macLinesSeen << QString(l.constData(), l.size()); }, Qt::DirectConnection);
    }

    void cleanup()
    {
        LyraxSetPersistentHandle(nullptr, false, nullptr, nullptr);
        QVERIFY(!readerRunning());
        QVERIFY(!gLyraxHandle.facade.IsCreated());
        QVERIFY2(m_unit->protocolErrors().isEmpty(), qPrintable(m_unit->protocolErrors().join(QLatin1Char('\n'))));
        gCommsThread = nullptr;
        QCOMPARE(unlink(m_env->bus(), *m_worker), 0);
        m_worker.reset();
        m_tunnel.reset();
        m_unit.reset();
        m_env.reset();
    }

    // The pieces on bulk OUT, as the controller received them.
    void devicePieces_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("controllerType");
        QTest::addColumn<QVector<int>>("pieces");
        QTest::newRow("57 bytes: one full piece and a zero-length one") << 57 << 1 << QVector<int>{64, 0};
        QTest::newRow("58 bytes: 64 and 1") << 58 << 1 << QVector<int>{64, 1};
        QTest::newRow("121 bytes: two full pieces") << 121 << 1 << QVector<int>{64, 64, 0};
        QTest::newRow("3 bytes") << 3 << 1 << QVector<int>{10};
        QTest::newRow("3 bytes, type 3: padded to 16") << 3 << 3 << QVector<int>{16};
        QTest::newRow("9 bytes, type 3: already 16") << 9 << 3 << QVector<int>{16};
        QTest::newRow("58 bytes, type 3: last piece of 1 padded to 8") << 58 << 3 << QVector<int>{64, 8};
        QTest::newRow("57 bytes, type 3: full piece, no padding") << 57 << 3 << QVector<int>{64, 0};
    }
    void devicePieces()
    {
        QFETCH(int, length);
        QFETCH(int, controllerType);
        QFETCH(QVector<int>, pieces);
        useController(quint8(controllerType), {2, 40, 0});
        Uart uart;
        uart.Bind({&m_env->bus(), m_worker->handle, false, controllerType == 3});
        const QByteArray data = pattern(length);
        QCOMPARE(uart.Write(reinterpret_cast<const quint8 *>(data.constData()), length), length);
        QCOMPARE(outSizes(*m_unit), pieces);
        QCOMPARE(m_tunnel->radioBytesReceived(), data);
    }

    void speedFrameOnTypeThree()
    {
        useController(3, {2, 40, 0});
        Uart uart;
        uart.Bind({&m_env->bus(), m_worker->handle, false, true});
        const std::vector<uint8_t> frame = LyraxTunnel::speedFrame(115200);
        QCOMPARE(uart.Write(frame.data(), int(frame.size())), 7);
        QCOMPARE(outSizes(*m_unit), QVector<int>{8});
        QCOMPARE(m_unit->transfers(SimTransfer::Out).first().data, QByteArray::fromHex("1234810000000000"));
        QCOMPARE(m_tunnel->speedFrames(), QVector<quint8>{0x81});
    }

    void olderControllerTakesBytesAsTheyAre()
    {
        Uart uart;
        uart.Bind({&m_env->bus(), m_worker->handle, true, false});
        const QByteArray data = QByteArray::fromHex("010203");
        QCOMPARE(uart.Write(reinterpret_cast<const quint8 *>(data.constData()), 3), 3);
        QCOMPARE(m_unit->transfers(SimTransfer::Out).first().data, data);
        m_unit->clearProtocolErrors(); // bare radio bytes are no frame of the controller's own
    }

    void failedPieceIsAShortWrite()
    {
        LogCapture log;
        m_unit->injectFault(SimLyraxTunnel::kTypeRadioData, 1, SimFault::writeError(0, LIBUSB_ERROR_PIPE));
        Uart uart;
        uart.Bind({&m_env->bus(), m_worker->handle, false, false});
        const QByteArray data = pattern(100);
        const int written = uart.Write(reinterpret_cast<const quint8 *>(data.constData()), 100);
        QVERIFY2(written < 100, qPrintable(QString::number(written)));
        // The later piece still went out.
        QCOMPARE(outSizes(*m_unit), (QVector<int>{64, 43}));
        QVERIFY(log.lines().contains(QStringLiteral("Write Callback: libusb read bulk error : -9")));
        m_unit->clearProtocolErrors(); // the controller saw half a frame
    }

    void unboundWritesNothing()
    {
        Uart uart;
        const quint8 byte = 1;
        QCOMPARE(uart.Write(&byte, 1), 0);
        quint8 buffer[4];
        QCOMPARE(uart.Read(buffer, 4), 0);
        QVERIFY(m_unit->transfers().isEmpty());
    }

    // Bytes that came before a read's time-out belong to the radio's stream like any others.
    void readKeepsBytesBeforeATimeOut()
    {
        TimingOutBackend usb;
        usb.arrived = QByteArray::fromHex("1234000001");
        Uart uart;
        uart.Bind({&usb, m_worker->handle, false, false});
        quint8 buffer[128] = {};
        QCOMPARE(uart.Read(buffer, 128), 5);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 5), usb.arrived);
        usb.result = LIBUSB_ERROR_NO_DEVICE;
        QCOMPARE(uart.Read(buffer, 128), int(LIBUSB_ERROR_NO_DEVICE));
    }

    void temporaryHandleForOneCall()
    {
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.boardType = 2; });
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), 0);
        QCOMPARE(type, 2u);
        QCOMPARE(gLyraxSide.load(), 2);
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!readerRunning());
        QVERIFY(!gLyraxHandle.facade.IsCreated());
        QVERIFY(!m_tunnel->radioBytesReceived().isEmpty());
    }

    void versionNumbers()
    {
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.cvlVersion = {5, 1, 12}; });
        quint8 numbers[3] = {};
        quint32 count = 0;
        QCOMPARE(LyraxGetVersion(m_worker->handle, numbers, 3, &count), 0);
        QCOMPARE(count, 3u);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(numbers), 3), QByteArray::fromHex("05010c"));
    }

    void readCommandAnswerFitsTheRoom()
    {
        m_tunnel->withPeer([](SimLyraxPeer &peer) {
            peer.handlers[334] = [](const SimLyraxPeer::Command &) {
                return SimLyraxPeer::Reply::answer({1, 2, 3, 4, 5});
            };
        });
        quint8 out[3] = {};
        quint32 length = sizeof out;
        QCOMPARE(LyraxSendReadCommand(m_worker->handle, 334, nullptr, 0, out, &length, nullptr, nullptr), 0);
        QCOMPARE(length, 3u);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 3), QByteArray::fromHex("010203"));
    }

    void persistentHandleServesEveryCall()
    {
        m_tunnel->withPeer([](SimLyraxPeer &peer) {
            peer.handlers[97] = [](const SimLyraxPeer::Command &) { return SimLyraxPeer::Reply::answer({}); };
        });
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        LyraxHandle *persistent = gLyraxPersistentHandle;
        QVERIFY(persistent);
        QVERIFY(readerRunning());
        // Opening again keeps the one handle there is.
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        QCOMPARE(gLyraxPersistentHandle, persistent);
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), 0);
        QCOMPARE(type, 1u);
        QCOMPARE(gLyraxPersistentHandle, persistent);
        QVERIFY(readerRunning());
        QCOMPARE(LyraxSendCommand(m_worker->handle, 97, nullptr, 0, nullptr, nullptr), 0);
        QVERIFY(readerRunning());
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, false, nullptr, nullptr), 0);
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!readerRunning());
    }

    // While one unit's radio holds the one handle there is, another unit cannot get one: the call fails and the
    // open handle goes on serving its own unit.
    void persistentHandleOfAnotherUnitIsRefused()
    {
        auto other = std::make_shared<SimController>();
        m_env->bus().attach(other);
        QVector<UsbDeviceInfo> devices;
        UsbBackend::instance().listDevices(devices);
        QCOMPARE(devices.size(), 2);
        UsbDeviceHandle *otherHandle = nullptr; // the unit attached last is listed last
        QCOMPARE(UsbBackend::instance().open(devices.last(), &otherHandle), int(LIBUSB_SUCCESS));
        QVERIFY(otherHandle && otherHandle != m_worker->handle);

        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        LyraxHandle *persistent = gLyraxPersistentHandle;
        QCOMPARE(LyraxSetPersistentHandle(otherHandle, true, nullptr, nullptr), -1);
        QCOMPARE(gLyraxPersistentHandle, persistent);
        QVERIFY(LyraxPersistentHandleOn(m_worker->handle));
        QVERIFY(!LyraxPersistentHandleOn(otherHandle));
        QVERIFY(readerRunning());
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), 0);
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, false, nullptr, nullptr), 0);
        QVERIFY(!readerRunning());
        UsbBackend::instance().close(otherHandle);
    }

    // The radio's answers come back cut anywhere, with stray bytes and frames the controller never sends in between.
    void answersThroughAnUntidyStream_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<QByteArray>("stray");
        QTest::newRow("one byte a read") << 1 << QByteArray();
        QTest::newRow("7 bytes a read") << 7 << QByteArray();
        // Any stray byte but 12 (which would begin a frame of its own and take the next one's bytes as its header).
        QTest::newRow("stray bytes") << 0 << QByteArray::fromHex("ff0034993400");
        QTest::newRow("frame of length 0 first") << 0 << QByteArray::fromHex("1234000000");
        QTest::newRow("frame of length 512 first") << 5 << (QByteArray::fromHex("1234000200") + QByteArray(512, 'x'));
    }
    void answersThroughAnUntidyStream()
    {
        QFETCH(int, chunk);
        QFETCH(QByteArray, stray);
        m_tunnel->setChunkSize(chunk);
        m_tunnel->strayBytesBeforeNextFrame(stray);
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.boardType = 2; });
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), 0);
        QCOMPARE(type, 2u);
    }

    void silentRadioTimesOut()
    {
        m_tunnel->setSilent(true);
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), -1);
        QCOMPARE(LyraxSendCommand(m_worker->handle, 97, nullptr, 0, nullptr, nullptr), 3);
        QVERIFY(!readerRunning());
    }

    // The worker's stop flag ends a command to a silent radio within a second, and the alive tries with it.
    void stopEndsTheWaitForASilentRadio()
    {
        m_tunnel->setSilent(true);
        Clock &clock = Clock::instance();
        const qint64 start = clock.monotonicMs();
        constexpr qint64 kStopAtMs = 1700;
        LyraxSetStopCheck([&] { return clock.monotonicMs() - start >= kStopAtMs; });
        QVERIFY(LyraxSendCommand(m_worker->handle, 97, nullptr, 0, nullptr, nullptr) != 0);
        const qint64 commandEnded = clock.monotonicMs() - start;
        QVERIFY(LyraxWaitAlive(m_worker->handle) != 0);
        const qint64 aliveEnded = clock.monotonicMs() - start;
        LyraxSetStopCheck({});
        QVERIFY2(commandEnded >= kStopAtMs && commandEnded <= kStopAtMs + 1000, qPrintable(QString::number(commandEnded)));
        QVERIFY2(aliveEnded - commandEnded <= 1000, qPrintable(QString::number(aliveEnded - commandEnded)));
        QVERIFY(!readerRunning());
    }

    // With the trace session open, the combined upgrade closes the persistent handle for the burn and opens it again
    // once the burn has reached the file, whatever its result; one that stopped at command 62 leaves it closed.
    void dualUpgradeReopensTheTraceHandle_data()
    {
        QTest::addColumn<bool>("command62Answered");
        QTest::addColumn<int>("code");
        QTest::newRow("the burn reached the file (which is not there)") << true << 20;
        QTest::newRow("command 62 unanswered") << false << 16;
    }
    void dualUpgradeReopensTheTraceHandle()
    {
        QFETCH(bool, command62Answered);
        QFETCH(int, code);
        if (!command62Answered)
            m_unit->injectFault(62, 0, SimFault::silence());
        QCOMPARE(m_worker->vorn_lyrax_keep_open(m_worker->handle, true), 0);
        QVERIFY(gLyraxPersistentHandle);
        m_worker->traceSessionOpen = true;
        const int opensBefore = m_unit->commandCount(54);
        int errorCode = 15;
        QVERIFY(m_worker->vorn_lyrax_dual_upgrade("/nonexistent/radio.cvl", &errorCode) != 0);
        QCOMPARE(errorCode, code);
        QCOMPARE(m_unit->commandCount(55), 1);
        QCOMPARE(m_unit->commandCount(52), command62Answered ? 1 : 0);
        QCOMPARE(gLyraxPersistentHandle != nullptr, command62Answered);
        QCOMPARE(readerRunning(), command62Answered);
        QCOMPARE(m_unit->commandCount(54) - opensBefore, command62Answered ? 1 : 0);
        m_worker->traceSessionOpen = false;
        m_unit->clearProtocolErrors(); // controller commands met a controller in a tunnel session
    }

    // Once the worker is asked to stop, the stack sends the radio nothing more, even a radio that would answer at
    // once: a burn ends at its next step instead of running on to the end of the file.
    void stopSendsTheRadioNothingMore()
    {
        LyraxSetStopCheck([] { return true; });
        const int32_t command = LyraxSendCommand(m_worker->handle, 97, nullptr, 0, nullptr, nullptr);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("radio.cvl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray header(256, '\0');
        header[23] = 4; // four empty sections: the header parses, and the next step asks the radio
        file.write(header);
        file.close();
        quint32 code = 0;
        const int32_t upgrade =
            LyraxCvlFirmwareUpgrade(m_worker->handle, QFile::encodeName(path).constData(), nullptr, nullptr, &code);
        LyraxSetStopCheck({});
        QVERIFY(command != 0);
        QVERIFY(upgrade != 0);
        QCOMPARE(code, 23u); // the board type, asked before anything is written, could not be asked
        QCOMPARE(m_tunnel->radioBytesReceived(), QByteArray());
        QVERIFY(!readerRunning());
    }

    void traceLinesReachTheWorkersSignals()
    {
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.boardType = 2; });
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), 0);
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.sendNativeTrace("radio says hello"); });
        QTRY_COMPARE(appLines().size(), 1);
        const QRegularExpression appPrefix(QStringLiteral("^\\[\\d+\\.\\d+\\] RX APP: "));
        QVERIFY2(appPrefix.match(appLines().first()).hasMatch(), qPrintable(appLines().first()));

        m_tunnel->sendMacRecord(0xAA, 1, QByteArray::fromHex("10d922"));
        m_tunnel->sendMacRecord(0xBB, 2, QByteArray::fromHex("11"));
        QTRY_COMPARE(macLines().size(), 1); // the second record is printed when a third begins
        const QRegularExpression macPrefix(QStringLiteral("^\\[\\d+\\.\\d+\\] RX MAC: "));
        QVERIFY2(macPrefix.match(macLines().first()).hasMatch(), qPrintable(macLines().first()));
        m_unit->clearProtocolErrors();
    }

    // With dictionaries loaded at the opening, the lines read as the radio meant them (texts worked out by hand:
    // big-endian values, -60 from ff ff ff c4, 500 and -10 from 01 f4 and ff f6; a %s names another entry).
    void dictionaryTraceLines()
    {
        QTemporaryDir dir;
        const QString app = dir.filePath(QStringLiteral("app.xml"));
        const QString mac = dir.filePath(QStringLiteral("mac.xml"));
        for (const auto &[path, xml] :
             {std::pair{app, QByteArray("<root><trace><index>7</index><string>link up: rssi %d dBm, %s</string>"
                                        "</trace><trace><index>9</index><string>tx</string></trace></root>")},
              std::pair{mac, QByteArray("<root><trace><index>4660</index><string>rate %u, snr %d</string>"
                                        "</trace></root>")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(xml);
        }
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.boardType = 2; });
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, QFile::encodeName(app).constData(),
                                          QFile::encodeName(mac).constData()),
                 0);
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), 0);
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.sendAppTrace(3, 2, 7, {{0xff, 0xff, 0xff, 0xc4}, {0, 0, 0, 9}}); });
        m_tunnel->sendMacRecord(0xBB, 0, QByteArray::fromHex("12340211000201f4110002fff6"));
        m_tunnel->sendMacRecord(0xBB, 0, QByteArray()); // its B7 ends the record before
        const QRegularExpression app1(QStringLiteral("^\\[\\d+\\.\\d+\\] RX APP: link up: rssi -60 dBm, tx$"));
        QTRY_COMPARE(appLines().size(), 1);
        QVERIFY2(app1.match(appLines().first()).hasMatch(), qPrintable(appLines().first()));
        // The MAC parser's state outlives a handle (a record an earlier session left may come first): the last line.
        const QRegularExpression mac1(QStringLiteral("^\\[\\d+\\.\\d+\\] RX MAC: rate 500, snr -10$"));
        QTRY_VERIFY2(!macLines().isEmpty() && mac1.match(macLines().last()).hasMatch(),
                     qPrintable(macLines().join(QLatin1Char('|'))));
    }

    void dictionaryThatDoesNotLoad()
    {
        QTemporaryDir dir;
        const QString app = dir.filePath(QStringLiteral("app.xml"));
        QFile file(app);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<root><trace><index>7</index><string>cut");
        file.close();
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, QFile::encodeName(app).constData(), nullptr), -1);
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!readerRunning());
        QVERIFY(!gLyraxHandle.facade.IsCreated());
        // A dictionary that is not there is passed over.
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, "/nonexistent/app.xml", nullptr), 0);
    }

    void dataTransferToTheHostIsLogged()
    {
        LogCapture log;
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        m_tunnel->withPeer([](SimLyraxPeer &peer) { peer.sendDataTransfer(2 /* to the host */, {0x0a, 0xff}); });
        QTRY_VERIFY(log.lines().contains(QStringLiteral("Lyrax DataTransfer(2)[ 0A FF ]")));
    }

    // Unplugged while the reader reads: the reader neither spins on the failing reads nor holds up the close.
    void unplugWhileTheReaderRuns()
    {
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        const qint64 before = m_env->clock().monotonicMs();
        m_env->bus().detach(*m_unit);
        auto failed = [this] {
            int n = 0;
            for (const SimTransfer &t : m_unit->transfers(SimTransfer::In))
                n += t.result == LIBUSB_ERROR_NO_DEVICE ? 1 : 0;
            return n;
        };
        // A few failed reads, so that the pauses between them show; a reader that spun would make many more.
        QTRY_VERIFY_WITH_TIMEOUT(failed() >= 3, 20000);
        const int failedReads = failed();
        const qint64 elapsed = m_env->clock().monotonicMs() - before;
        // Each failed read is followed by a pause as long as a read's time-out.
        QVERIFY2(failedReads <= elapsed / Uart::kReadTimeoutMs + 2,
                 qPrintable(QStringLiteral("%1 reads in %2 ms").arg(failedReads).arg(elapsed)));
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, false, nullptr, nullptr), 0);
        QVERIFY(!readerRunning());
        // A later call cannot open a handle on a unit that is gone: it fails and leaves nothing running.
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), -1);
        QVERIFY(!readerRunning());
    }

    void unplugMidExchange()
    {
        m_unit->injectFault(SimLyraxTunnel::kTypeRadioData, 1, SimFault::unplug());
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(m_worker->handle, &type), -1);
        QVERIFY(!readerRunning());
    }

    void endlessTracesDoNotHoldUpTheClose()
    {
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        m_tunnel->withPeer([](SimLyraxPeer &peer) {
            for (int i = 0; i < 3000; ++i)
                peer.sendNativeTrace("trace that goes on and on");
        });
        QTRY_VERIFY(!appLines().isEmpty());
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, false, nullptr, nullptr), 0);
        QVERIFY(!readerRunning());
    }

    // The worker's link close (after an unplug, at a stop) ends the persistent handle and its reader before the USB
    // handle goes, and ends the trace session with it.
    void linkCloseEndsThePersistentHandleFirst_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("unit still there") << false;
        QTest::newRow("unit unplugged") << true;
    }
    void linkCloseEndsThePersistentHandleFirst()
    {
        QFETCH(bool, unplugged);
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        m_worker->traceSessionOpen = true;
        m_worker->deviceOpen = true;
        if (unplugged)
            m_env->bus().detach(*m_unit);
        m_worker->disconnectAll(true, true);
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QVERIFY(!readerRunning());
        QVERIFY(!m_worker->traceSessionOpen);
        QVERIFY(m_worker->handle == nullptr);
        // Nothing was read from the unit once its handle was closed.
        const QVector<SimCall> calls = m_unit->transcript();
        int closedAt = -1;
        for (int i = 0; i < calls.size(); ++i) {
            if (calls[i].kind == SimCall::Close)
                closedAt = i;
        }
        QVERIFY(closedAt >= 0);
        for (int i = closedAt + 1; i < calls.size(); ++i)
            QVERIFY2(calls[i].kind != SimCall::Bulk, qPrintable(calls[i].describe()));
        m_unit->clearProtocolErrors(); // the worker's own close commands met a controller in a tunnel session
    }

    // The stack's burn progress in percent becomes bytes of the image the worker installs, only while the worker
    // forwards it; none is reported while it does not.
    void upgradeProgressReachesTheWorker()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("radio.cvl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(999, 'c'));
        file.close();
        QMutex mutex;
        QList<QList<qlonglong>> reports;
        connect(m_worker.get(), &VornCommsThread::upgradeProgess, this,
                [&](qlonglong done, qlonglong total, int fileId) {
                    QMutexLocker lock(&mutex);
                    reports.append({done, total, qlonglong(fileId)});
                },
                Qt::DirectConnection);
        auto taken = [&] {
            QMutexLocker lock(&mutex);
            return reports;
        };
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        const uint8_t early = 10;
        const int readsBefore = m_unit->transfers(SimTransfer::In).size();
        gLyraxEventManager.SetEventWithParams(LYRAX_EVENT_PROGRESS, &early, 1);
        // The reader looks at the event after every read: two reads later it has looked at least once since.
        QTRY_VERIFY_WITH_TIMEOUT(m_unit->transfers(SimTransfer::In).size() >= readsBefore + 2, 20000);
        QVERIFY(taken().isEmpty());
        {
            QMutexLocker lock(&m_worker->mutex);
            m_worker->dualRadioFilePath = path;
            m_worker->dualUpgradeActive = true;
        }
        const uint8_t percent = 37;
        gLyraxEventManager.SetEventWithParams(LYRAX_EVENT_PROGRESS, &percent, 1);
        QTRY_COMPARE(taken().size(), 1);
        QCOMPARE(taken().first(), (QList<qlonglong>{369, 999, 512})); // 37 x 999 / 100 = 369.63
    }

    void firmwareFileThatIsNotThere()
    {
        QCOMPARE(LyraxSetPersistentHandle(m_worker->handle, true, nullptr, nullptr), 0);
        LyraxHandle *persistent = gLyraxPersistentHandle;
        m_unit->clearTranscript();
        quint32 code = 0;
        QCOMPARE(LyraxCvlFirmwareUpgrade(m_worker->handle, "/nonexistent/radio.cvl", nullptr, nullptr, &code), -1);
        QCOMPARE(code, 20u);
        QCOMPARE(gLyraxPersistentHandle, persistent);
        QVERIFY(readerRunning());
        QVERIFY(m_unit->transfers(SimTransfer::Out).isEmpty()); // no speed frame
    }

    void firmwareUpgradeSendsTheSlowSpeedFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("radio.cvl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(64, 'c'));
        file.close();
        quint32 code = 0;
        // A file whose header does not parse (its section count is 'cccc'): the stack refuses after the slow speed,
        // and the handle is closed again.
        QCOMPARE(LyraxCvlFirmwareUpgrade(m_worker->handle, QFile::encodeName(path).constData(), nullptr, nullptr, &code),
                 1);
        QCOMPARE(code, 21u);
        QCOMPARE(m_tunnel->speedFrames(), QVector<quint8>{0x81});
        QVERIFY(!readerRunning());
    }

    void noHandleOnNoLink()
    {
        quint32 code = 0;
        quint32 type = 0;
        QCOMPARE(LyraxGetSide(nullptr, &type), -1);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("radio.cvl"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(LyraxCvlFirmwareUpgrade(nullptr, QFile::encodeName(path).constData(), nullptr, nullptr, &code), -1);
        QCOMPARE(code, 19u);
        QCOMPARE(LyraxSetPersistentHandle(nullptr, true, nullptr, nullptr), -1);
    }
};

QTEST_GUILESS_MAIN(TestLyraxHandles)
#include "tst_lyraxhandles.moc"
