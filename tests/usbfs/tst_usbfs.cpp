// The shipped libusb backend, with the real libusb and its Linux usbfs code path, against the simulated controller
// behind an emulated usbfs device: listing by USB identity, open and claim, the command exchange in both reply modes
// and both chunk sizes, libusb's own time-out, a unit that vanishes in the middle of an exchange, a unit the worker's
// loop finds after it started, and a video processor upload compared with what the unit received.
//
// libusb's time-outs here are real milliseconds; the worker's own waits run on the virtual clock.
#include "SimController.h"
#include "SimEnvironment.h"
#include "UsbfsSimAdapter.h"
#include "WorkerProbe.h"
#include "WrgbCommands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// A command id the controller gives no meaning of its own: the tests choose its replies.
constexpr quint8 kCommand = 0x5A;
constexpr int kGenerousMs = 10000;

struct Firmware
{
    quint32 modelId;
    quint8 type;
    quint8 subtype;
    FwVersion3 version;
};

// Which chunk size, padding and reply parser the exchange uses follows from the catalogue's rules.
const Firmware kPerPacket64{2302, 1, 2, {2, 40, 0}}; // one reply per read, 64-byte transfers
const Firmware kStreamed64{2302, 1, 0, {2, 40, 0}};  // replies parsed as a stream, 64-byte transfers
const Firmware kLarge512{2302, 3, 0, {2, 34, 1}};    // 512-byte transfers, short ones padded to 8 bytes

SimProfile profileOf(const Firmware &fw)
{
    SimProfile p;
    p.modelId = fw.modelId;
    p.serialNumber = fw.modelId * 100000 + 12;
    p.controllerType = fw.type;
    p.controllerSubtype = fw.subtype;
    p.controllerVersion = fw.version;
    return p;
}

QByteArray pattern(int n, int seed = 0)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

QVector<int> sizes(const QVector<SimTransfer> &transfers)
{
    QVector<int> result;
    for (const SimTransfer &t : transfers)
        result.append(t.data.size());
    return result;
}

// The unit's transcript without its bulk transfers, one line per call.
QStringList linkCalls(const SimUnit &unit)
{
    QStringList lines;
    for (const SimCall &call : unit.transcript()) {
        if (call.kind != SimCall::Bulk)
            lines.append(call.describe());
    }
    return lines;
}

// The worker's reports, taken on the test thread through queued connections as the window takes them.
class Reports : public QObject
{
public:
    explicit Reports(VornCommsThread &worker)
    {
        connect(&worker, &VornCommsThread::connectionChange, this,
                [this](bool connected, int mode) { connections.append({connected, mode}); }, Qt::QueuedConnection);
        connect(&worker, &VornCommsThread::upgradeFinished, this,
                [this](bool ok, int fileId, int code, int libusbCode) {
                    uploads.append({ok, fileId, code, libusbCode});
                },
                Qt::QueuedConnection);
        connect(&worker, &VornCommsThread::updateRadioNoteLabelonAdvFwUpgrade, this, [this] { ++turns; },
                Qt::QueuedConnection);
    }
    QList<QVariantList> connections;
    QList<QVariantList> uploads;
    int turns = 0;
};

} // namespace

Q_DECLARE_METATYPE(Firmware)
Q_DECLARE_METATYPE(SimFault)

class TestUsbfs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimEnvironment> m_env;
    std::unique_ptr<UsbfsSimAdapter> m_usbfs;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<WorkerProbe> m_worker;

    void plugIn(const Firmware &fw = kStreamed64)
    {
        m_unit->setProfile(profileOf(fw));
        m_env->bus().attach(m_unit);
        m_usbfs->sync();
    }

    // The worker's own connect step, then the worker and the unit agree on the firmware as after the first reads.
    void connectAs(const Firmware &fw)
    {
        plugIn(fw);
        QVERIFY(m_worker->connectController(false));
        m_worker->identity = VornModelInfo{fw.modelId, profileOf(fw).serialNumber, 1, fw.type, fw.subtype};
        m_worker->controllerVersion = fw.version;
        m_unit->clearReceived();
        m_unit->clearTranscript();
    }

    int send(quint8 command, const QByteArray &payload, quint8 *reply, int *replyLength, int timeoutMs)
    {
        return m_worker->wrgb_send_cmd(m_worker->handle, command,
                                       reinterpret_cast<const quint8 *>(payload.constData()), payload.size(), reply,
                                       replyLength, timeoutMs);
    }

private slots:
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        // The production backend, not the simulated bus: every call goes through libusb to the emulated device.
        UsbBackend::setInstance(nullptr);
        m_usbfs = std::make_unique<UsbfsSimAdapter>(m_env->bus());
        m_unit = std::make_shared<SimController>();
        m_worker = std::make_unique<WorkerProbe>();
        QCOMPARE(UsbBackend::instance().init(), int(LIBUSB_SUCCESS));
    }

    void cleanup()
    {
        // Torn down before anything is checked, so that one failed case leaves nothing behind for the next.
        if (m_worker->isDeviceOpen())
            m_worker->disconnectAll(true, true);
        m_worker.reset();
        // Every libusb handle the code under test opened is closed again: the emulated device sees its fd go.
        const bool handlesClosed = QTest::qWaitFor([this] { return m_usbfs->openClients() == 0; }, kGenerousMs);
        UsbBackend::instance().exit();
        const QStringList unsupported = m_usbfs->unsupported();
        const QStringList protocolErrors = m_unit->protocolErrors();
        m_usbfs.reset();
        const int leakedHandles = m_env->bus().openHandleCount();
        m_unit.reset();
        m_env.reset();
        QVERIFY(handlesClosed);
        QVERIFY2(unsupported.isEmpty(), qPrintable(unsupported.join(QLatin1Char('\n'))));
        QVERIFY2(protocolErrors.isEmpty(), qPrintable(protocolErrors.join(QLatin1Char('\n'))));
        QCOMPARE(leakedHandles, 0);
    }

    void listsUnitsByTheirUsbIdentity_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<int>("bcdDevice");
        QTest::addColumn<int>("deviceClass");
        QTest::addColumn<bool>("controller");
        QTest::addColumn<bool>("xmegaDfu");
        QTest::addColumn<bool>("radioDirect");

        QTest::newRow("controller application") << 0x03EB << 0x2FDE << 0x0100 << 0 << true << false << false;
        QTest::newRow("controller in its DFU bootloader") << 0x03EB << 0x2FDE << 0x0004 << 0 << true << true << false;
        QTest::newRow("DFU release number with a device class")
            << 0x03EB << 0x2FDE << 0x0004 << 0xFF << true << false << false;
        QTest::newRow("radio module attached directly") << 0x22CA << 0x1111 << 0x0000 << 0 << false << false << true;
        QTest::newRow("radio module of another release") << 0x22CA << 0x1111 << 0x0001 << 0 << false << false << false;
        QTest::newRow("another vendor's device") << 0x03EC << 0x2FDE << 0x0100 << 0 << false << false << false;
    }

    void listsUnitsByTheirUsbIdentity()
    {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(int, bcdDevice);
        QFETCH(int, deviceClass);
        QFETCH(bool, controller);
        QFETCH(bool, xmegaDfu);
        QFETCH(bool, radioDirect);

        QVERIFY(!m_worker->isControllerListed());
        m_unit->setUsbIdentity(
            SimUsbIdentity{quint16(vendor), quint16(product), quint16(bcdDevice), quint8(deviceClass)});
        m_env->bus().attach(m_unit);
        m_usbfs->sync();

        // libusb read the descriptor from sysfs; bus and address are those of the emulated device node.
        QVector<UsbDeviceInfo> devices;
        QCOMPARE(UsbBackend::instance().listDevices(devices), 1);
        const UsbDeviceInfo &d = devices.first();
        QCOMPARE(d.descriptorResult, int(LIBUSB_SUCCESS));
        QCOMPARE(int(d.vendorId), vendor);
        QCOMPARE(int(d.productId), product);
        QCOMPARE(int(d.bcdDevice), bcdDevice);
        QCOMPARE(int(d.deviceClass), deviceClass);
        QCOMPARE(d.busNumber, SimBus::kBusNumber);
        QCOMPARE(d.address, m_unit->address());

        QCOMPARE(m_worker->isControllerListed(), controller);
        QCOMPARE(m_worker->isXmegaDfuListed(), xmegaDfu);
        QCOMPARE(m_worker->isRadioDirectListed(), radioDirect);

        m_env->bus().detach(*m_unit);
        m_usbfs->sync();
        QVERIFY(!m_worker->isControllerListed() && !m_worker->isRadioDirectListed());
    }

    void opensAndClaimsInterfaceOne_data()
    {
        QTest::addColumn<int>("kernelDriver");
        QTest::addColumn<int>("claimResult");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("free interface")
            << 0 << int(LIBUSB_SUCCESS) << true
            << QStringList{"open -> 0", "kernel-driver-active 1 -> 0", "claim 1 -> 0", "release 1 -> 0", "close -> 0"};
        // libusb asks for the driver again before it detaches it.
        QTest::newRow("kernel driver bound to it")
            << 1 << int(LIBUSB_SUCCESS) << true
            << QStringList{"open -> 0",    "kernel-driver-active 1 -> 1", "kernel-driver-active 1 -> 1",
                           "detach-kernel-driver 1 -> 0", "claim 1 -> 0", "release 1 -> 0", "close -> 0"};
        QTest::newRow("held by another program: no reset")
            << 0 << int(LIBUSB_ERROR_BUSY) << false
            << QStringList{"open -> 0", "kernel-driver-active 1 -> 0", "claim 1 -> -6", "close -> 0"};
        QTest::newRow("claim refused: reset, then closed")
            << 0 << int(LIBUSB_ERROR_NOT_FOUND) << false
            << QStringList{"open -> 0", "kernel-driver-active 1 -> 0", "claim 1 -> -5", "reset -> 0", "close -> 0"};
    }

    void opensAndClaimsInterfaceOne()
    {
        QFETCH(int, kernelDriver);
        QFETCH(int, claimResult);
        QFETCH(bool, connected);
        QFETCH(QStringList, calls);

        m_unit->setKernelDriverActive(kernelDriver);
        m_unit->setClaimResult(claimResult);
        plugIn();
        QSignalSpy connection(m_worker.get(), &VornCommsThread::connectionChange);

        QCOMPARE(m_worker->connectController(false), connected);
        QCOMPARE(m_worker->isDeviceOpen(), connected);
        if (connected) {
            QCOMPARE(connection.takeFirst(), (QVariantList{true, 1}));
            // The probe that took the unit was a ping on the claimed interface.
            QCOMPARE(m_unit->receivedFrames().size(), 1);
            QCOMPARE(m_unit->receivedFrames().first().command, quint8(WrgbCommand::Ping));
            QCOMPARE(send(WrgbCommand::Ping, QByteArray(), nullptr, nullptr, 2000), 0);
            m_worker->disconnectAll(false, false);
            QCOMPARE(connection.takeFirst(), (QVariantList{false, 1}));
        }
        QVERIFY(connection.isEmpty());
        // The close reaches the unit when libusb has closed the file descriptor.
        QTRY_COMPARE_WITH_TIMEOUT(linkCalls(*m_unit), calls, kGenerousMs);
    }

    void exchangesReachTheUnitByteForByte_data()
    {
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<int>("payloadLength");
        QTest::addColumn<int>("replyLength");
        QTest::addColumn<bool>("faulty");
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<QVector<int>>("outTransfers"); // 0 is the zero-length packet

        const SimFault none;
        QTest::newRow("per-packet, bare command") << kPerPacket64 << 0 << 0 << false << none << QVector<int>{7};
        QTest::newRow("per-packet, frame fills one 64-byte packet")
            << kPerPacket64 << 57 << 3 << false << none << QVector<int>{64, 0};
        QTest::newRow("per-packet, 120-byte frame")
            << kPerPacket64 << 113 << 8 << false << none << QVector<int>{64, 56};
        QTest::newRow("per-packet, reply of 1000 bytes")
            << kPerPacket64 << 4 << 1000 << false << none << QVector<int>{11};
        QTest::newRow("streamed, reply split over three reads")
            << kStreamed64 << 57 << 100 << true << SimFault::splitReply({3, 60}) << QVector<int>{64, 0};
        QTest::newRow("streamed, garbage read before the reply")
            << kStreamed64 << 5 << 20 << true << SimFault::garbageBefore(QByteArray(), true) << QVector<int>{12};
        QTest::newRow("512-byte chunks, frame fills one transfer")
            << kLarge512 << 505 << 1 << false << none << QVector<int>{512, 0};
        QTest::newRow("512-byte chunks, short last chunk padded")
            << kLarge512 << 590 << 1 << false << none << QVector<int>{512, 88};
        QTest::newRow("512-byte chunks, bare command padded")
            << kLarge512 << 0 << 0 << false << none << QVector<int>{8};
    }

    void exchangesReachTheUnitByteForByte()
    {
        QFETCH(Firmware, fw);
        QFETCH(int, payloadLength);
        QFETCH(int, replyLength);
        QFETCH(bool, faulty);
        QFETCH(SimFault, fault);
        QFETCH(QVector<int>, outTransfers);

        connectAs(fw);
        const QByteArray payload = pattern(payloadLength, 1);
        const QByteArray answer = pattern(replyLength, 2);
        m_unit->setReply(kCommand, answer);
        if (faulty)
            m_unit->injectFault(kCommand, 1, fault);

        QByteArray reply(1024, '\0');
        int length = reply.size();
        QCOMPARE(send(kCommand, payload, reinterpret_cast<quint8 *>(reply.data()), &length, 2000), 0);
        QCOMPARE(reply.left(length), answer);

        const QVector<SimFrame> frames = m_unit->receivedFrames();
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.first().payload, payload);
        QVERIFY(frames.first().trailerOk);
        QVERIFY(frames.first().paddingAllZero);
        QCOMPARE(sizes(m_unit->transfers(SimTransfer::Out)), outTransfers);
        QCOMPARE(m_unit->streamedReplies(), fw.subtype != 2);
    }

    void silentUnitTimesOutThroughDiscard_data()
    {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<int>("discards"); // libusb's time-outs, each a discarded URB

        QTest::newRow("no reply") << SimFault::silence() << 1;
        // The write itself never completes: it is abandoned, then the reply phase waits for nothing.
        QTest::newRow("request never taken") << SimFault::writeError(0, LIBUSB_ERROR_TIMEOUT) << 2;
    }

    void silentUnitTimesOutThroughDiscard()
    {
        QFETCH(SimFault, fault);
        QFETCH(int, discards);

        connectAs(kStreamed64);
        m_unit->setReply(kCommand, QByteArray("late"));
        m_unit->injectFault(kCommand, 1, fault);
        const int timeoutMs = 250;

        QElapsedTimer timer;
        timer.start();
        quint8 reply[16] = {};
        int length = sizeof reply;
        QCOMPARE(send(kCommand, QByteArray(), reply, &length, timeoutMs), int(LIBUSB_ERROR_TIMEOUT));
        QVERIFY2(timer.elapsed() >= timeoutMs, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(m_usbfs->discardedUrbs(), discards);
        QCOMPARE(m_usbfs->parkedInUrbs(), 0);

        // Nothing of the abandoned transfers is left to confuse the next exchange.
        length = sizeof reply;
        QCOMPARE(send(kCommand, QByteArray(), reply, &length, 2000), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply), length), QByteArray("late"));
        QCOMPARE(m_unit->pendingInChunks(), 0);
    }

    void unitVanishingMidExchangeEndsIt_data()
    {
        QTest::addColumn<bool>("whileWaiting"); // else as the request arrives

        QTest::newRow("as the request arrives") << false;
        QTest::newRow("while the reply is awaited") << true;
    }

    void unitVanishingMidExchangeEndsIt()
    {
        QFETCH(bool, whileWaiting);

        connectAs(kStreamed64);
        const int timeoutMs = 8000;
        std::atomic<int> result{1000};
        QElapsedTimer timer;
        timer.start();
        if (whileWaiting) {
            m_unit->injectFault(kCommand, 1, SimFault::silence());
            std::thread exchange([&] { result = send(kCommand, QByteArray("x"), nullptr, nullptr, timeoutMs); });
            const bool waiting = QTest::qWaitFor([this] { return m_usbfs->parkedInUrbs() == 1; }, kGenerousMs);
            m_env->bus().detach(*m_unit);
            exchange.join();
            QVERIFY(waiting);
        } else {
            m_unit->injectFault(kCommand, 1, SimFault::unplug());
            result = send(kCommand, QByteArray("x"), nullptr, nullptr, timeoutMs);
        }
        QCOMPARE(result.load(), int(LIBUSB_ERROR_NO_DEVICE));
        QVERIFY2(timer.elapsed() < timeoutMs, qPrintable(QString::number(timer.elapsed())));

        // The handle is dead at once, and libusb hears of the removal.
        QCOMPARE(send(WrgbCommand::Ping, QByteArray(), nullptr, nullptr, timeoutMs), int(LIBUSB_ERROR_NO_DEVICE));
        QTRY_VERIFY_WITH_TIMEOUT(!m_worker->isControllerListed(), kGenerousMs);
        QVERIFY(timer.elapsed() < timeoutMs);
    }

    void workerFindsAUnitPluggedInLater()
    {
        Reports reports(*m_worker);
        WorkerThread thread(*m_worker);
        m_worker->requestStart();
        // Turns without a unit: the loop lists the emulated bus through libusb and finds nothing.
        QTRY_VERIFY_WITH_TIMEOUT(reports.turns >= 2, kGenerousMs);
        QVERIFY(reports.connections.isEmpty());

        plugIn(kStreamed64);
        QTRY_VERIFY_WITH_TIMEOUT(reports.connections.contains(QVariantList{true, 1}), kGenerousMs);
        // Its first reads went through the same link.
        QTRY_COMPARE_WITH_TIMEOUT(m_worker->getModelInfo().serialNumber, profileOf(kStreamed64).serialNumber,
                                  kGenerousMs);

        // Unplugged: the link closes, and the next turn finds nothing at all; the loss is reported once.
        m_env->bus().detach(*m_unit);
        QTRY_COMPARE_WITH_TIMEOUT(m_worker->getUsbCommsMode(), 0, kGenerousMs);
        const int turns = reports.turns;
        QTRY_VERIFY_WITH_TIMEOUT(reports.turns >= turns + 2, kGenerousMs);
        QCOMPARE(reports.connections.last(), (QVariantList{false, 1}));
        QCOMPARE(reports.connections.count(QVariantList{false, 1}), 1);
        QVERIFY(!reports.connections.contains(QVariantList{false, 0}));
        QVERIFY(!m_worker->isDeviceOpen());
    }

    void videoProcessorUploadMatchesWhatTheUnitReceived_data()
    {
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<int>("chunkTransfer"); // the one OUT transfer that carries each full data chunk

        QTest::newRow("57-byte chunks in 64-byte transfers") << kStreamed64 << 64;
        QTest::newRow("505-byte chunks in 512-byte transfers") << kLarge512 << 512;
    }

    void videoProcessorUploadMatchesWhatTheUnitReceived()
    {
        QFETCH(Firmware, fw);
        QFETCH(int, chunkTransfer);

        m_unit->setRestartDelayMs(3000);
        plugIn(fw);
        Reports reports(*m_worker);
        WorkerThread thread(*m_worker);
        m_worker->requestStart();
        QTRY_VERIFY_WITH_TIMEOUT(reports.connections.contains(QVariantList{true, 1}), kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_worker->getModelInfo().serialNumber, profileOf(fw).serialNumber, kGenerousMs);

        QByteArray image = pattern(3000, 5);
        image.append(QByteArray(2 * 256, char(0xFF))); // an erased tail, never sent
        m_unit->clearReceived();
        reports.connections.clear();
        m_worker->requestFpgaUpgrade(&image);

        QTRY_VERIFY_WITH_TIMEOUT(!reports.uploads.isEmpty(), kGenerousMs);
        QCOMPARE(reports.uploads.first(), (QVariantList{true, FileId::VideoProcessor, 0, 0}));
        QCOMPARE(m_unit->flashedImage(SimComponent::VideoProcessor), image.left(3000));
        QVector<SimFrame> data;
        QByteArray received;
        for (const SimFrame &f : m_unit->receivedFrames()) {
            if (f.command == WrgbCommand::VideoProcessorUploadData) {
                data.append(f);
                received.append(f.payload);
            }
        }
        QCOMPARE(received, image.left(3000));
        // Each full chunk filled one transfer exactly and was ended by a zero-length packet.
        for (int i = 0; i + 1 < data.size(); ++i) {
            QCOMPARE(data[i].chunkSizes, QVector<int>{chunkTransfer});
            QVERIFY(data[i].zlpFollowed);
        }
        QVERIFY(!data.last().zlpFollowed);

        // The unit restarts after the session and comes back under a new address; the worker takes it again.
        QTRY_VERIFY_WITH_TIMEOUT(reports.connections.contains(QVariantList{false, 1}), kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(reports.connections.last(), (QVariantList{true, 1}), kGenerousMs);
        QCOMPARE(m_unit->restartCount(), 1);
    }
};

int main(int argc, char **argv)
{
    // libusb must see the emulated devices from its first call: the process runs with umockdev's preload library.
    if (!UsbfsSimAdapter::ensurePreload(argv)) {
        std::fprintf(stderr, "tst_usbfs: cannot load libumockdev-preload.so.0\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestUsbfs test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_usbfs.moc"
