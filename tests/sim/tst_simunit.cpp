/*
 * Checks a simulated USB controller and its bus from the host's side, in virtual time, so
 * time-outs of a minute and waits of an hour cost almost no real time. A typical test builds a
 * fresh Rig, scripts faults or replies on its controller, sends framed requests through the bus,
 * and compares what comes back with frames written out by hand. It then looks at what the
 * controller recorded: frames, transfers, counts and protocol errors. Faults must be injected
 * before the request they are meant for. The clock, the bus calls and the choice of reply mode are
 * also tested directly.
 */
#include "SimBus.h"
#include "SimController.h"
#include "SimTestHost.h"
#include "VirtualClock.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>

#include <memory>

// QTest stores table cells as QVariant, so SimFault has to be a declared metatype before
// writeErrors_data() can use it as a column and replyFaults_data() can use a QVector of it. The
// macro has to stand at global scope, ahead of both uses.
Q_DECLARE_METATYPE(SimFault)

using namespace simtest;

namespace {
// Selects the branch in leavingTheBus(). The table holds the values as int, so this enum needs no
// metatype declaration of its own.
enum LeaveHow { Detach, Reattach, UnplugFault };
} // namespace

// QTest runs each private slot as a test, except the ones ending in _data, which fill the table
// for the slot of the same name. That slot then runs once per row, and its QFETCH names and types
// must match the columns. Each run makes its own clock, bus or controller, so no test depends on
// what another left behind.
class TestSimUnit : public QObject
{
    Q_OBJECT

private slots:
    void virtualClock();
    void enumerationAndKnobs();
    void leavingTheBus_data();
    void leavingTheBus();
    void readWokenByUnplug();
    void requestReassembly_data();
    void requestReassembly();
    void malformedRequests_data();
    void malformedRequests();
    void tunnelFramesTravelInsideTheBridge();
    void commandTable_data();
    void commandTable();
    void replyFaults_data();
    void replyFaults();
    void faultOccurrence_data();
    void faultOccurrence();
    void writeErrors_data();
    void writeErrors();
    void inQueueTiming();
    void replyMode_data();
    void replyMode();
};

// Monotonic time starts at 0 whatever the UTC start is, and both sleepMs() and advance() move it:
// 1500 + 250 = 1750 ms. UTC shows whole seconds only, so 1000 s plus 1.75 s reads 1001.
void TestSimUnit::virtualClock()
{
    VirtualClock clock(1000);
    QCOMPARE(clock.monotonicMs(), qint64(0));
    clock.sleepMs(1500);
    clock.advance(250);
    QCOMPARE(clock.monotonicMs(), qint64(1750));
    QCOMPARE(clock.utcSeconds(), qint64(1001));
    // Setting UTC does not restart the count of milliseconds within the second. It is set at 1750
    // ms, so 300 ms later the clock has crossed the 2000 ms mark and UTC moves on by one, although
    // less than a second has passed since the call.
    clock.setUtcSeconds(5000);
    QCOMPARE(clock.utcSeconds(), qint64(5000));
    clock.advance(300); // 2050 ms: one more whole second
    QCOMPARE(clock.utcSeconds(), qint64(5001));
    QCOMPARE(clock.monotonicMs(), qint64(2050));

    QMutex mutex;
    QWaitCondition cond;
    QElapsedTimer real;
    real.start();
    {
        QMutexLocker lock(&mutex);
        QVERIFY(!clock.wait(cond, mutex, 60000)); // nobody wakes it: a minute passes, virtually
    }
    QCOMPARE(clock.monotonicMs(), qint64(62050));
    QVERIFY(real.elapsed() < kRealBudgetMs);

    // Woken from another thread: true, and no virtual time spent.
    clock.setRealWaitCapMs(10000);
    // The mutex is held before the waker starts, so wakeAll() cannot run until wait() has released
    // it. Were the thread started first, the wake could come before anyone waits and be lost, and
    // wait() would return false.
    QMutexLocker lock(&mutex);
    std::unique_ptr<QThread> waker(QThread::create([&] {
        QMutexLocker wakerLock(&mutex); // only once the waiter is inside the wait
        cond.wakeAll();
    }));
    waker->start();
    QVERIFY(clock.wait(cond, mutex, 60000));
    lock.unlock();
    waker->wait();
    QCOMPARE(clock.monotonicMs(), qint64(62050));
}

// Host calls go through the UsbBackend interface, while the knobs that make them fail are set on
// the bus and on the controllers. The order of the calls matters, because the transcript compared
// at the end lists them one by one.
void TestSimUnit::enumerationAndKnobs()
{
    VirtualClock clock;
    SimBus bus(clock);
    UsbBackend &usb = bus;
    auto first = std::make_shared<SimController>();
    auto second = std::make_shared<SimController>();
    second->setUsbIdentity(SimUsbIdentity{0x22CA, 0x1111, 0, 0});
    bus.attach(first);
    bus.attach(second);

    QCOMPARE(usb.init(), LIBUSB_SUCCESS);
    QVector<UsbDeviceInfo> devices;
    QCOMPARE(usb.listDevices(devices), 2);
    QCOMPARE(devices[0].vendorId, quint16(0x03EB));
    QCOMPARE(devices[0].productId, quint16(0x2FDE));
    QCOMPARE(devices[0].bcdDevice, quint16(0x0100));
    QCOMPARE(devices[0].deviceClass, quint8(0));
    QCOMPARE(devices[1].vendorId, quint16(0x22CA));
    QCOMPARE(devices[0].busNumber, quint8(1));
    QVERIFY(devices[0].address != devices[1].address);
    QCOMPARE(devices[0].address, first->address());

    // A descriptor that cannot be read, and a list that cannot be obtained.
    first->setDescriptorResult(LIBUSB_ERROR_IO);
    // A unit with an unreadable descriptor stays in the list at its usual place, with the error in
    // descriptorResult and its ids left at 0. The other unit's entry is not affected.
    usb.listDevices(devices);
    QCOMPARE(devices[0].descriptorResult, int(LIBUSB_ERROR_IO));
    QCOMPARE(devices[0].vendorId, quint16(0));
    QCOMPARE(devices[1].descriptorResult, int(LIBUSB_SUCCESS));
    first->setDescriptorResult(LIBUSB_SUCCESS);
    // listDevices() returns either the number of devices or a negative libusb code, so a failure
    // of the whole list shows in the return value and not in an entry.
    bus.setListResult(LIBUSB_ERROR_NO_MEM);
    QCOMPARE(usb.listDevices(devices), int(LIBUSB_ERROR_NO_MEM));
    bus.setListResult(LIBUSB_SUCCESS);
    // Listed again because the entries still date from the failed calls above; open() below should
    // start from descriptors that were read properly.
    usb.listDevices(devices);

    // Open refused, then the claim of a unit that another program holds, then a normal open with a kernel driver.
    UsbDeviceHandle *h = nullptr;
    first->setOpenResult(LIBUSB_ERROR_ACCESS);
    QCOMPARE(usb.open(devices[0], &h), int(LIBUSB_ERROR_ACCESS));
    QVERIFY(!h);
    first->setOpenResult(LIBUSB_SUCCESS);
    first->setClaimResult(LIBUSB_ERROR_BUSY);
    first->setKernelDriverActive(1);
    QCOMPARE(usb.open(devices[0], &h), int(LIBUSB_SUCCESS));
    QCOMPARE(usb.kernelDriverActive(h, 1), 1);
    QCOMPARE(usb.detachKernelDriver(h, 1), int(LIBUSB_SUCCESS));
    QCOMPARE(usb.kernelDriverActive(h, 1), 0);
    QCOMPARE(usb.detachKernelDriver(h, 1), int(LIBUSB_ERROR_NOT_FOUND)); // nothing bound any more
    QCOMPARE(usb.claimInterface(h, 1), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(usb.releaseInterface(h, 1), int(LIBUSB_ERROR_NOT_FOUND)); // never claimed
    // A reset leaves the handle usable: the claims that follow go through the same one.
    QCOMPARE(usb.resetDevice(h), int(LIBUSB_SUCCESS));
    first->setClaimResult(LIBUSB_SUCCESS);
    QCOMPARE(usb.claimInterface(h, 0), int(LIBUSB_ERROR_NOT_FOUND)); // the controller's interface is 1
    QCOMPARE(usb.claimInterface(h, 1), int(LIBUSB_SUCCESS));
    QCOMPARE(usb.releaseInterface(h, 1), int(LIBUSB_SUCCESS));

    // Two handles at once, on two units; closing one leaves the other.
    UsbDeviceHandle *h2 = nullptr;
    QCOMPARE(usb.open(devices[1], &h2), int(LIBUSB_SUCCESS));
    QCOMPARE(bus.openHandleCount(), 2);
    usb.close(h);
    QCOMPARE(bus.openHandleCount(), 1);
    QVERIFY(bus.errors().isEmpty());
    usb.close(h); // a host bug the bus reports
    QCOMPARE(bus.errors().size(), 1);
    usb.close(h2);
    QCOMPARE(bus.openHandleCount(), 0);
    usb.exit();
    QCOMPARE(bus.initCount(), 1);
    QCOMPARE(bus.exitCount(), 1);

    // The transcript belongs to one unit and includes refused calls, so the failed open and the
    // failed claims each have an entry. Listing, init and exit are not in it, and neither is the
    // second close of h, which shows up in bus.errors() instead. Index 6 is the claim that
    // returned BUSY, after two opens and four kernel driver calls.
    const QVector<SimCall> calls = first->transcript();
    const QVector<SimCall::Kind> kinds{SimCall::Open,    SimCall::Open,  SimCall::KernelDriverActive,
                                       SimCall::DetachKernelDriver, SimCall::KernelDriverActive,
                                       SimCall::DetachKernelDriver, SimCall::Claim, SimCall::Release,
                                       SimCall::Reset,   SimCall::Claim, SimCall::Claim,
                                       SimCall::Release, SimCall::Close};
    QVector<SimCall::Kind> seen;
    for (const SimCall &c : calls)
        seen.append(c.kind);
    QVERIFY2(seen == kinds, qPrintable(describe(calls)));
    QCOMPARE(calls[0].result, int(LIBUSB_ERROR_ACCESS));
    QCOMPARE(calls[6].result, int(LIBUSB_ERROR_BUSY));
    QCOMPARE(calls[6].interfaceNumber, 1);
    QCOMPARE(second->transcript().size(), 2); // open, close
}

// How a unit leaves the bus: unplugged by the test, restarted with re-enumeration, or unplugged by the fault script
// as a request arrives (with or without coming back). In each case the old handle fails every call with
// LIBUSB_ERROR_NO_DEVICE, close still frees it, and a unit that comes back does so under a new address.
void TestSimUnit::leavingTheBus_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("reattachMs"); // -1: stays away

    QTest::newRow("detach") << int(Detach) << -1;
    QTest::newRow("restart with re-enumeration") << int(Reattach) << 1500;
    QTest::newRow("unplugged by a request") << int(UnplugFault) << -1;
    QTest::newRow("restarted by a request") << int(UnplugFault) << 800;
}

// One set of checks serves all the ways of leaving. The old address and the time of leaving are
// noted first, because both are needed once the unit has gone.
void TestSimUnit::leavingTheBus()
{
    QFETCH(int, how);
    QFETCH(int, reattachMs);

    Rig rig;
    QVERIFY(rig.handle);
    const quint8 oldAddress = rig.ctl->address();
    const qint64 leftAt = rig.clock.monotonicMs();
    switch (how) {
    case Detach:
        rig.bus.detach(*rig.ctl);
        break;
    case Reattach:
        rig.bus.reattachAfter(*rig.ctl, reattachMs);
        break;
    case UnplugFault:
        // A time of 0 tells the unplug fault that the unit stays away, so the table's -1 is raised
        // to 0; 800 brings it back after 800 ms. Command 21 only triggers the fault, and its write
        // still succeeds because the unit leaves after taking the request.
        rig.ctl->injectFault(21, 1, SimFault::unplug(qMax(0, reattachMs)));
        QCOMPARE(rig.write(hostTransfers(wrgb(21), 64)), QVector<int>{LIBUSB_SUCCESS}); // the request got there
        break;
    }

    QVERIFY(!rig.ctl->isAttached());
    QVERIFY(rig.list().isEmpty());
    UsbBackend &usb = rig.usb();
    quint8 byte = 0;
    // Starts at -1 so that the 0 checked below must have been written by the failed call.
    int moved = -1;
    QCOMPARE(usb.bulkTransfer(rig.handle, 0x81, &byte, 1, &moved, 100), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(moved, 0);
    QCOMPARE(usb.bulkTransfer(rig.handle, 0x02, &byte, 1, &moved, 100), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(usb.kernelDriverActive(rig.handle, 1), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(usb.claimInterface(rig.handle, 1), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(usb.releaseInterface(rig.handle, 1), int(LIBUSB_ERROR_NO_DEVICE));
    QCOMPARE(usb.resetDevice(rig.handle), int(LIBUSB_ERROR_NO_DEVICE));

    if (reattachMs >= 0) {
        // Stops one millisecond short of the return, then takes the last step. With 1500 the unit
        // is still absent at leftAt + 1499 and listed at leftAt + 1500. Subtracting the current
        // time allows for any virtual time that the calls in between have used.
        rig.clock.advance(leftAt + reattachMs - 1 - rig.clock.monotonicMs());
        QVERIFY(rig.list().isEmpty());
        rig.clock.advance(1);
        const QVector<UsbDeviceInfo> devices = rig.list();
        QCOMPARE(devices.size(), 1);
        QVERIFY(devices[0].address != oldAddress);
        // The old handle belongs to the old attachment.
        QCOMPARE(usb.bulkTransfer(rig.handle, 0x81, &byte, 1, &moved, 100), int(LIBUSB_ERROR_NO_DEVICE));
    } else {
        rig.clock.advance(3600 * 1000);
        QVERIFY(rig.list().isEmpty());
    }
    usb.close(rig.handle);
    // Cleared straight after the close, since closing the same handle twice is reported as a bus
    // error.
    rig.handle = nullptr;
    QCOMPARE(rig.bus.openHandleCount(), 0);

    if (reattachMs >= 0) { // a new handle on the new attachment works
        rig.handle = rig.openFirst();
        QVERIFY(rig.handle);
        QCOMPARE(rig.exchange(0), QVector<QByteArray>{wrgb(0)});
    }
    rig.expectClean();
}

void TestSimUnit::readWokenByUnplug()
{
    Rig rig;
    rig.clock.setRealWaitCapMs(60000); // the read waits real time, so only the unplug can end it early
    // The result starts as 0, which is LIBUSB_SUCCESS, so the NO_DEVICE expected below can only
    // come from the read itself.
    Rig::Read result{0, QByteArray()};
    std::unique_ptr<QThread> reader(QThread::create([&] { result = rig.read(1024, 60000); }));
    QElapsedTimer real;
    real.start();
    reader->start();
    // Gives the reader time to block inside the read. If it were slower than this it would still
    // get NO_DEVICE, from a unit already gone, but the waking of a blocked read would not have
    // been exercised.
    QThread::msleep(50);
    rig.bus.detach(*rig.ctl);
    // Joining the thread also makes it valid to look at result, which the reader writes without a
    // lock.
    QVERIFY(reader->wait(kRealBudgetMs));
    QCOMPARE(result.result, int(LIBUSB_ERROR_NO_DEVICE));
    QVERIFY(real.elapsed() < kRealBudgetMs);
}

// A frame is its payload plus 7 bytes: 12 34, the command, a two-byte length and a two-byte
// trailer. So 57 gives 64 bytes, and 100 gives 107, padded to 112 and sent as 64 + 48 with 5 bytes
// of padding. A zero-length transfer is expected only when the last transfer fills its chunk: 64
// bytes need one with 64-byte chunks and none with 512-byte chunks.
void TestSimUnit::requestReassembly_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("padTo8");
    QTest::addColumn<QVector<int>>("chunkSizes");
    QTest::addColumn<int>("padding");
    QTest::addColumn<bool>("zlp");

    QTest::newRow("7-byte ping") << 0 << 64 << false << QVector<int>{7} << 0 << false;
    QTest::newRow("7-byte ping, type 3") << 0 << 64 << true << QVector<int>{8} << 1 << false;
    QTest::newRow("64-byte frame") << 57 << 64 << false << QVector<int>{64} << 0 << true;
    QTest::newRow("64-byte frame, 512-byte chunks") << 57 << 512 << false << QVector<int>{64} << 0 << false;
    QTest::newRow("120-byte frame") << 113 << 64 << false << QVector<int>{64, 56} << 0 << false;
    QTest::newRow("120-byte frame, type 3") << 113 << 64 << true << QVector<int>{64, 56} << 0 << false;
    QTest::newRow("107-byte frame, type 3") << 100 << 64 << true << QVector<int>{64, 48} << 5 << false;
    QTest::newRow("128-byte frame") << 121 << 64 << false << QVector<int>{64, 64} << 0 << true;
    QTest::newRow("512-byte frame") << 505 << 512 << false << QVector<int>{512} << 0 << true;
    QTest::newRow("1007-byte frame, 512-byte chunks, type 3")
        << 1000 << 512 << true << QVector<int>{512, 496} << 1 << false;
    // The largest payload a two-byte length can hold: 65535 + 7 = 65542 bytes, which is 128
    // transfers of 512 and a last one of 6.
    QTest::newRow("largest frame") << 65535 << 512 << false << QVector<int>(128, 512) + QVector<int>{6} << 0
                                   << false;
}

void TestSimUnit::requestReassembly()
{
    QFETCH(int, payloadSize);
    QFETCH(int, chunk);
    QFETCH(bool, padTo8);
    QFETCH(QVector<int>, chunkSizes);
    QFETCH(int, padding);
    QFETCH(bool, zlp);

    Rig rig;
    // The handler answers with the payload's size in decimal, so the reply shows that the handler
    // was given the whole payload and not one transfer of it: 113 bytes come back as "113".
    rig.ctl->setHandler(0x55, [](const QByteArray &payload) {
        return std::optional<QByteArray>(QByteArray::number(payload.size()));
    });
    const QByteArray payload = pattern(payloadSize);
    const QVector<QByteArray> transfers = hostTransfers(wrgb(0x55, payload), chunk, padTo8);
    QCOMPARE(rig.write(transfers), QVector<int>(transfers.size(), LIBUSB_SUCCESS));

    const QVector<SimFrame> frames = rig.ctl->receivedFrames();
    QCOMPARE(frames.size(), 1);
    const SimFrame &f = frames[0];
    QCOMPARE(f.command, quint8(0x55));
    QVERIFY(f.payload == payload);
    QCOMPARE(f.chunkSizes, chunkSizes);
    QCOMPARE(f.paddingBytes, padding);
    QVERIFY(f.paddingAllZero);
    QVERIFY(f.trailerOk);
    QCOMPARE(f.zlpFollowed, zlp);
    QCOMPARE(f.occurrence, 1);
    QCOMPARE(rig.ctl->commandCount(0x55), 1);
    QCOMPARE(rig.readAll(), QVector<QByteArray>{wrgb(0x55, QByteArray::number(payloadSize))});
    rig.expectClean();
}

// Two kinds of mistake are told apart. A bad start, a short header or a wrong trailer leaves no
// usable frame, so there is no answer. Wrong padding, a misplaced zero-length transfer or odd
// chunk sizes are reported, yet the frame itself is whole and is answered.
void TestSimUnit::malformedRequests_data()
{
    QTest::addColumn<QVector<QByteArray>>("transfers");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("answered");

    const QByteArray frame120 = wrgb(0, pattern(113));
    QTest::newRow("no 12 34") << QVector<QByteArray>{hx("00123400000000")} << "outside a frame" << false;
    QTest::newRow("header cut short") << QVector<QByteArray>{hx("123400")} << "outside a frame" << false;
    QTest::newRow("bad trailer") << QVector<QByteArray>{wrgb(0, {}, hx("0001"))} << "trailer 00 01" << false;
    QTest::newRow("padding not zero") << QVector<QByteArray>{wrgb(0) + hx("01")} << "padding 01" << true;
    // 7 + 9 = 16 is a multiple of 8 too, but one zero byte would have been enough to reach 8;
    // padding that goes further is a mistake even when it is all zero.
    QTest::newRow("padding past a multiple of 8") << QVector<QByteArray>{wrgb(0) + QByteArray(9, '\0')} << "padding"
                                                  << true;
    QTest::newRow("zero-length transfer alone") << QVector<QByteArray>{QByteArray()} << "does not follow" << false;
    QTest::newRow("zero-length transfer after a short one")
        << QVector<QByteArray>{wrgb(0), QByteArray()} << "short last transfer" << true;
    QTest::newRow("zero-length transfer inside a frame")
        << QVector<QByteArray>{frame120.left(64), QByteArray(), frame120.mid(64)} << "inside the frame" << true;
    // 100 + 20 bytes make up the 120-byte frame, but 100 is not a chunk size the controller
    // expects, unlike the 64 + 56 of a regular host.
    QTest::newRow("irregular chunks") << QVector<QByteArray>{frame120.left(100), frame120.mid(100)}
                                      << "transfers of 100+20" << true;
}

// A fourth-generation radio operation is bridge on (49), the radio's tunnel frames (0x95), bridge off (50): the frames
// in between are the tunnel's, not controller commands inside the bridge. Any other command there still is one.
void TestSimUnit::tunnelFramesTravelInsideTheBridge()
{
    Rig rig;
    rig.write(hostTransfers(wrgb(49), 64));
    rig.write(hostTransfers(wrgb(0x95, hx("02a1030801")), 64));
    rig.write(hostTransfers(wrgb(50), 64));
    QCOMPARE(rig.ctl->protocolErrors(), QStringList());
    rig.write(hostTransfers(wrgb(49), 64));
    // Command 20 is one the controller normally answers, as commandTable_data() shows, so only its
    // place between 49 and 50 makes it an error. The error is left standing, which is why this
    // test does not end with expectClean().
    rig.write(hostTransfers(wrgb(20), 64));
    QCOMPARE(rig.ctl->protocolErrors().size(), 1);
    QVERIFY2(rig.ctl->protocolErrors().first().contains(QStringLiteral("command 20 inside the radio bridge")),
             qPrintable(rig.ctl->protocolErrors().first()));
}

// Exactly one error is expected per mistake, so a single fault in the framing must not set off a
// chain of further reports.
void TestSimUnit::malformedRequests()
{
    QFETCH(QVector<QByteArray>, transfers);
    QFETCH(QString, error);
    QFETCH(bool, answered);

    Rig rig;
    rig.write(transfers);
    const QStringList errors = rig.ctl->protocolErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(error), qPrintable(errors[0]));
    QCOMPARE(rig.readAll(), answered ? QVector<QByteArray>{wrgb(0)} : QVector<QByteArray>());

    // The controller is in step again for the next request.
    rig.ctl->clearProtocolErrors();
    QCOMPARE(rig.exchange(0), QVector<QByteArray>{wrgb(0)});
    rig.expectClean();
}

void TestSimUnit::commandTable_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QVector<QByteArray>>("replies");
    QTest::addColumn<bool>("unknown");
    QTest::addColumn<bool>("removeFirst"); // take the command out of the table before sending it

    using Replies = QVector<QByteArray>;
    QTest::newRow("ping") << 0 << QByteArray() << Replies{hx("12340000000000")} << false << false;
    // serial 230200012 = 0x0DB892CC, little-endian, then hardware revision 1
    QTest::newRow("identity") << 2 << QByteArray() << Replies{wrgb(2, hx("cc92b80d01"))} << false << false;
    QTest::newRow("controller type") << 3 << QByteArray() << Replies{wrgb(3, hx("0100"))} << false << false;
    // 02 28 00 is version 2.40.0, one byte per field, as 0x28 is 40.
    QTest::newRow("controller version") << 16 << QByteArray() << Replies{wrgb(16, hx("022800"))} << false << false;
    QTest::newRow("session begin") << 20 << QByteArray() << Replies{wrgb(20)} << false << false;
    QTest::newRow("video processor version")
        << 32 << QByteArray() << Replies{wrgb(32, hx("010c0000000000"))} << false << false;
    QTest::newRow("USB driver version") << 64 << QByteArray() << Replies{wrgb(64, hx("01030000000000"))} << false
                                        << false;
    QTest::newRow("bridge open") << 49 << QByteArray() << Replies{wrgb(49)} << false << false;
    QTest::newRow("bridge close") << 50 << QByteArray() << Replies{wrgb(50)} << false << false;
    // The 64-bit counter is sent high byte first, unlike the little-endian serial number above,
    // and the extra byte follows it. The values are the ones commandTable() passes to setUptime().
    QTest::newRow("uptime") << 78 << QByteArray() << Replies{wrgb(78, hx("0000000100000002ab"))} << false << false;
    QTest::newRow("set reply") << 0x60 << QByteArray() << Replies{wrgb(0x60, "abc")} << false << false;
    QTest::newRow("handler sees the payload")
        << 0x62 << QByteArray("xyz") << Replies{wrgb(0x62, "zyx")} << false << false;
    // A handler that returns no value keeps the controller silent but the command stays known. A
    // command with no handler is silent as well, and is also listed in unknownCommands().
    QTest::newRow("handler that does not answer") << 0x61 << QByteArray() << Replies{} << false << false;
    QTest::newRow("unknown command") << 0x99 << QByteArray() << Replies{} << true << false;
    QTest::newRow("removed built-in command") << 50 << QByteArray() << Replies{} << true << true;
}

void TestSimUnit::commandTable()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QVector<QByteArray>, replies);
    QFETCH(bool, unknown);
    QFETCH(bool, removeFirst);

    Rig rig;
    rig.ctl->setUptime(0x0000000100000002ULL, 0xAB);
    rig.ctl->setReply(0x60, "abc");
    rig.ctl->setHandler(0x61, [](const QByteArray &) { return std::optional<QByteArray>(); });
    rig.ctl->setHandler(0x62, [](const QByteArray &p) {
        QByteArray reversed(p);
        std::reverse(reversed.begin(), reversed.end());
        return std::optional<QByteArray>(reversed);
    });
    // Setting an empty Handler takes a command out of the table, including a built-in one. From
    // then on it is treated like a command that was never there, though commandCount() still
    // counts it.
    if (removeFirst)
        rig.ctl->setHandler(quint8(command), SimController::Handler());

    QCOMPARE(rig.exchange(quint8(command), payload), replies);
    QCOMPARE(rig.ctl->commandCount(quint8(command)), 1);
    QCOMPARE(rig.ctl->unknownCommands(), unknown ? QVector<quint8>{quint8(command)} : QVector<quint8>());
    rig.expectClean();
}

void TestSimUnit::replyFaults_data()
{
    QTest::addColumn<QVector<SimFault>>("faults");
    QTest::addColumn<QVector<QByteArray>>("chunks");

    using Faults = QVector<SimFault>;
    using Chunks = QVector<QByteArray>;
    // These nine bytes must match the setUptime() call in replyFaults(): 01 to 08 are the counter
    // and 09 the extra byte. With 7 bytes of framing the reply is 16 bytes, the length on which
    // the split positions below rely.
    const QByteArray body = hx("0102030405060708" "09");
    const QByteArray reply = wrgb(78, body); // 16 bytes
    const QByteArray garbage = hx("ee1235001212");

    QTest::newRow("no fault") << Faults{} << Chunks{reply};
    QTest::newRow("silence") << Faults{SimFault::silence()} << Chunks{};
    QTest::newRow("garbage in the same chunk") << Faults{SimFault::garbageBefore()} << Chunks{garbage + reply};
    QTest::newRow("garbage of its own") << Faults{SimFault::garbageBefore(hx("ff"), true)} << Chunks{hx("ff"), reply};
    QTest::newRow("next command first") << Faults{SimFault::otherCommandFirst()} << Chunks{wrgb(79), reply};
    // Only the low byte of the number is used, so 256 stands for command 0. Without a number the
    // fault takes the command after the one asked for, 79 in the row above.
    QTest::newRow("command 0 first") << Faults{SimFault::otherCommandFirst(256, "p")} << Chunks{wrgb(0, "p"), reply};
    QTest::newRow("bad trailer") << Faults{SimFault::badTrailer()} << Chunks{wrgb(78, body, hx("0102"))};
    QTest::newRow("bad trailer, then the reply")
        << Faults{SimFault::badTrailer(hx("00ff"), true)} << Chunks{wrgb(78, body, hx("00ff")), reply};
    QTest::newRow("split after the header") << Faults{SimFault::splitReply()} << Chunks{reply.left(5), reply.mid(5)};
    // Split positions may come in any order: they are sorted, the repeated 7 counts once, and 99
    // lies past the end of 16 bytes and is ignored. The cuts at 2 and 7 leave pieces of 2, 5 and 9
    // bytes.
    QTest::newRow("split three ways") << Faults{SimFault::splitReply({7, 2, 7, 99})}
                                      << Chunks{reply.left(2), reply.mid(2, 5), reply.mid(7)};
    QTest::newRow("oversize reply") << Faults{SimFault::oversizeReply(20)} << Chunks{wrgb(78, pattern(20))};
    // 1100 + 7 = 1107 bytes, which arrive as 1024 and then 83, before the proper reply.
    QTest::newRow("oversize reply, then the reply")
        << Faults{SimFault::oversizeReply(1100, true)} << Chunks{wrgb(78, pattern(1100)).left(1024),
                                                                 wrgb(78, pattern(1100)).mid(1024), reply};
    // The order of injection does not decide the order on the wire. The split is injected first
    // here, yet the garbage and the other command still come ahead of the reply, and only the
    // reply is split.
    QTest::newRow("garbage, another command, a split reply")
        << Faults{SimFault::splitReply(), SimFault::garbageBefore(hx("aa"), true), SimFault::otherCommandFirst(5)}
        << Chunks{hx("aa"), wrgb(5), reply.left(5), reply.mid(5)};
    QTest::newRow("silence wins") << Faults{SimFault::garbageBefore(), SimFault::silence()} << Chunks{};
    // The status replaces the first payload byte and keeps only its low eight bits: 0x1FE puts FE
    // where 01 was.
    QTest::newRow("status byte") << Faults{SimFault::status(0x1FE)} << Chunks{wrgb(78, hx("fe02030405060708" "09"))};
    QTest::newRow("empty reply") << Faults{SimFault::emptyReply()} << Chunks{wrgb(78)};
    QTest::newRow("empty reply wins over the status byte")
        << Faults{SimFault::status(7), SimFault::emptyReply()} << Chunks{wrgb(78)};
    QTest::newRow("status byte, bad trailer") << Faults{SimFault::badTrailer(), SimFault::status(0)}
                                              << Chunks{wrgb(78, hx("0002030405060708" "09"), hx("0102"))};
}

// All the faults of a row are put on the first occurrence of command 78, so this also tests how
// they combine. The time check makes sure that even a silent controller is waited for in virtual
// time.
void TestSimUnit::replyFaults()
{
    QFETCH(QVector<SimFault>, faults);
    QFETCH(QVector<QByteArray>, chunks);

    Rig rig;
    rig.ctl->setUptime(0x0102030405060708ULL, 0x09);
    for (const SimFault &f : faults)
        rig.ctl->injectFault(78, 1, f);
    QElapsedTimer real;
    real.start();
    QCOMPARE(rig.exchange(78), chunks);
    QVERIFY(real.elapsed() < kRealBudgetMs);
    QCOMPARE(rig.ctl->commandCount(78), 1);
    rig.expectClean();
}

// Occurrences count from 1, and 0 means every one. With 2, the first and third pings are answered
// and the second is not.
void TestSimUnit::faultOccurrence_data()
{
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<QVector<bool>>("answered");

    QTest::newRow("first") << 1 << QVector<bool>{false, true, true};
    QTest::newRow("second") << 2 << QVector<bool>{true, false, true};
    QTest::newRow("every") << 0 << QVector<bool>{false, false, false};
}

void TestSimUnit::faultOccurrence()
{
    QFETCH(int, occurrence);
    QFETCH(QVector<bool>, answered);

    Rig rig;
    rig.ctl->injectFault(0, occurrence, SimFault::silence());
    rig.ctl->injectFault(16, occurrence, SimFault::silence()); // another command's script stays its own
    QVector<bool> seen;
    for (int i = 0; i < answered.size(); ++i) {
        seen.append(!rig.exchange(0).isEmpty());
        // A silenced request has still been received, so it moves the occurrence count on like an
        // answered one.
        QCOMPARE(rig.ctl->receivedFrames().last().occurrence, i + 1);
    }
    QCOMPARE(seen, answered);
    rig.expectClean();
}

// The first argument of writeError() is the index of the transfer that fails, from 0. A payload of
// 113 gives 120 bytes, sent as 64 + 56, and losing either part loses the frame. A payload of 57
// gives exactly 64 bytes, so index 1 is the zero-length transfer; the frame was complete before it
// and is answered all the same.
void TestSimUnit::writeErrors_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<QVector<int>>("writeResults");
    QTest::addColumn<bool>("received");

    QTest::newRow("first of two transfers")
        << 113 << SimFault::writeError(0) << QVector<int>{LIBUSB_ERROR_IO, LIBUSB_SUCCESS} << false;
    QTest::newRow("last of two transfers") << 113 << SimFault::writeError(1, LIBUSB_ERROR_TIMEOUT)
                                           << QVector<int>{LIBUSB_SUCCESS, LIBUSB_ERROR_TIMEOUT} << false;
    QTest::newRow("zero-length transfer") << 57 << SimFault::writeError(1, LIBUSB_ERROR_PIPE)
                                          << QVector<int>{LIBUSB_SUCCESS, LIBUSB_ERROR_PIPE} << true;
}

void TestSimUnit::writeErrors()
{
    QFETCH(int, payloadSize);
    QFETCH(SimFault, fault);
    QFETCH(QVector<int>, writeResults);
    QFETCH(bool, received);

    Rig rig;
    rig.ctl->injectFault(0x55, 1, fault);
    rig.ctl->setReply(0x55, "ok");
    QCOMPARE(rig.write(hostTransfers(wrgb(0x55, pattern(payloadSize)), 64)), writeResults);
    QCOMPARE(rig.ctl->commandCount(0x55), received ? 1 : 0);
    QCOMPARE(rig.readAll(), received ? QVector<QByteArray>{wrgb(0x55, "ok")} : QVector<QByteArray>());
    if (received)
        QVERIFY(!rig.ctl->receivedFrames().last().zlpFollowed);

    // Failed transfers are recorded too, in the order they were sent. The sizes are compared
    // first, because the loop indexes both lists.
    const QVector<SimTransfer> out = rig.ctl->transfers(SimTransfer::Out);
    QCOMPARE(out.size(), writeResults.size());
    for (int i = 0; i < out.size(); ++i)
        QCOMPARE(out[i].result, writeResults[i]);

    // The next request of the same command gets through whole.
    rig.write(hostTransfers(wrgb(0x55, pattern(payloadSize)), 64));
    QCOMPARE(rig.readAll(), QVector<QByteArray>{wrgb(0x55, "ok")});
    // The failed attempt used up occurrence 1, even in the rows where commandCount() stayed at 0,
    // so the fault does not strike this request and it is numbered 2.
    QCOMPARE(rig.ctl->receivedFrames().last().occurrence, 2);
    rig.expectClean();
}

void TestSimUnit::inQueueTiming()
{
    Rig rig;
    QElapsedTimer real;
    real.start();

    // A silent controller: the read times out after its full time-out, in virtual time only.
    qint64 start = rig.clock.monotonicMs();
    Rig::Read r = rig.read(1024, 60000);
    QCOMPARE(r.result, int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(r.data.size(), 0);
    QCOMPARE(rig.clock.monotonicMs() - start, qint64(60000));

    // A delayed reply: a shorter read misses it, a longer one gets it as soon as it is due.
    rig.ctl->injectFault(0, 1, SimFault::delay(300));
    rig.write(hostTransfers(wrgb(0), 64));
    start = rig.clock.monotonicMs();
    // The reply is due at start + 300. This read gives up at start + 100, and the next one waits
    // only the remaining 200 ms of its 1000, so 300 ms have passed in all.
    QCOMPARE(rig.read(1024, 100).result, int(LIBUSB_ERROR_TIMEOUT));
    r = rig.read(1024, 1000);
    QCOMPARE(r.result, int(LIBUSB_SUCCESS));
    QCOMPARE(r.data, wrgb(0));
    QCOMPARE(rig.clock.monotonicMs() - start, qint64(300));
    QCOMPARE(rig.ctl->transfers(SimTransfer::In).last().atMs, start + 300);

    // A read shorter than the chunk takes its front; the rest is the next read.
    rig.ctl->queueIn(hx("0102030405"));
    rig.ctl->queueIn(hx("06"));
    QCOMPARE(rig.read(3).data, hx("010203"));
    QCOMPARE(rig.read(1024).data, hx("0405"));
    QCOMPARE(rig.read(1024).data, hx("06"));
    QCOMPARE(rig.ctl->pendingInChunks(), 0);

    // An IN read with no time-out would block for ever: refused at once.
    QCOMPARE(rig.read(1024, 0).result, int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(rig.ctl->protocolErrors().size(), 1);
    rig.ctl->clearProtocolErrors();

    QVERIFY(real.elapsed() < kRealBudgetMs);
    rig.expectClean();
}

void TestSimUnit::replyMode_data()
{
    QTest::addColumn<int>("subtype");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("streamed");

    QTest::newRow("0: 2.33.4") << 0 << "2.33.4" << false;
    QTest::newRow("0: 2.33.5") << 0 << "2.33.5" << true;
    QTest::newRow("0: 1.99.99") << 0 << "1.99.99" << false;
    QTest::newRow("0: 3.0.0") << 0 << "3.0.0" << true;
    QTest::newRow("1: 2.0.200") << 1 << "2.0.200" << false;
    QTest::newRow("1: 2.1.7") << 1 << "2.1.7" << false;
    QTest::newRow("1: 2.1.8") << 1 << "2.1.8" << true;
    QTest::newRow("2: 9.9.9") << 2 << "9.9.9" << false;
    QTest::newRow("3: 1.255.255") << 3 << "1.255.255" << false;
    QTest::newRow("3: 2.0.48") << 3 << "2.0.48" << false;
    QTest::newRow("3: 2.0.49") << 3 << "2.0.49" << true;
    QTest::newRow("3: 2.1.0") << 3 << "2.1.0" << true;
    QTest::newRow("4: 0.0.0") << 4 << "0.0.0" << true;
    QTest::newRow("255: 0.0.0") << 255 << "0.0.0" << true;
}

void TestSimUnit::replyMode()
{
    QFETCH(int, subtype);
    QFETCH(QString, version);
    QFETCH(bool, streamed);

    const QStringList fields = version.split(QLatin1Char('.'));
    SimProfile profile;
    profile.controllerSubtype = quint8(subtype);
    profile.controllerVersion =
        FwVersion3{quint8(fields[0].toInt()), quint8(fields[1].toInt()), quint8(fields[2].toInt())};
    // No bus is needed, since in Auto mode the answer follows from the profile alone.
    SimController ctl(profile);
    QCOMPARE(ctl.replyMode(), SimController::ReplyMode::Auto);
    QCOMPARE(ctl.streamedReplies(), streamed);
    // Forces the opposite of what Auto chose, so the second check can pass only if the explicit
    // mode overrides the subtype and version.
    ctl.setReplyMode(streamed ? SimController::ReplyMode::PerPacket : SimController::ReplyMode::Streamed);
    QCOMPARE(ctl.streamedReplies(), !streamed);
}

// Runs the tests under a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a .cpp file, so its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSimUnit)
#include "tst_simunit.moc"
