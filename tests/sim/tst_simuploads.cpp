/*
 * Drives a simulated USB unit through firmware uploads, restarts and bootloader entry, and checks
 * both the replies the host reads and what the unit recorded. The helpers frame a request with
 * wrgb, cut it into USB transfers, send it through a Rig and reduce the reply to one status
 * number; sendUpload strings these into start, data chunks and end. Upload commands, CRC and image
 * bytes are produced here, so the unit is measured against a second source. Waiting runs on a
 * virtual clock that the tests step by exact milliseconds. Each test row builds its own Rig or
 * bus, so no device state carries over. The DFU bootloader and radio module tests attach their
 * devices to a bus directly.
 */
#include "SimBus.h"
#include "SimController.h"
#include "SimRadioModule.h"
#include "SimTestHost.h"
#include "SimXmegaDfu.h"
#include "VirtualClock.h"

#include <QElapsedTimer>
#include <QtTest>

#include <array>
#include <memory>

// QtTest stores table cells as QVariant, so a type needs this declaration before addColumn and
// QFETCH can carry it. The macro specialises a Qt template and therefore stands at global scope.
Q_DECLARE_METATYPE(SimFault)

using namespace simtest;

namespace {

// The upload commands as the host knows them, written out here and not taken from the simulated unit.
struct ComponentCommands
{
    // The reply to a command carries the same command number, which is how statusExchange tells
    // that an answer belongs to its request.
    quint8 start;
    quint8 data;
    quint8 end;
    quint8 version;
};

ComponentCommands commandsOf(SimComponent component)
{
    // The bridge's case leaves the switch for the return at the end, which gives the function a
    // value on every path while the switch still names the components one by one, without a
    // default.
    switch (component) {
    case SimComponent::Controller: return {17, 18, 19, 16};
    case SimComponent::VideoProcessor: return {33, 34, 35, 32};
    case SimComponent::UsbBridge: break;
    }
    return {65, 66, 67, 64};
}

const SimComponent kAllComponents[] = {SimComponent::Controller, SimComponent::VideoProcessor,
                                       SimComponent::UsbBridge};

// High byte first, whatever the byte order of the machine running the test: be16(1000) gives 03
// E8.
QByteArray be16(quint16 v)
{
    QByteArray bytes;
    bytes.append(char(v >> 8)).append(char(v & 0xFF));
    return bytes;
}

// The upper half goes first, so be32(1000) gives 00 00 03 E8.
QByteArray be32(quint32 v)
{
    return be16(quint16(v >> 16)) + be16(quint16(v & 0xFFFF));
}

// Bytes without a short period, so that a chunk sent twice or at the wrong offset shows.
QByteArray noise(int size, quint32 seed)
{
    // The same size and seed give the same bytes on every run, and a longer image with the same
    // seed begins with the shorter one. Tests that need different contents must therefore pass
    // different seeds.
    QByteArray bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32 by definition, here and in the loop, so the overflow
    // is part of the generator.
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator modulo a power of two repeat
        // quickly: the lowest byte would come round again after 256 steps, less than one 505-byte
        // chunk.
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// CRC-16/ARC, table-driven (the simulated unit works bit by bit), continued with 0xFF up to padTo bytes.
quint16 referenceCrc(const QByteArray &bytes, int padTo = 0)
{
    // Built once, on the first call, and shared by later ones. Entry i is the CRC of the single
    // byte i, made by shifting right eight times and applying the reflected polynomial 0xA001
    // whenever a 1 falls out.
    static const std::array<quint16, 256> table = [] {
        std::array<quint16, 256> t{};
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i);
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
            t[size_t(i)] = c;
        }
        return t;
    }();
    // The register starts at 0 and the result is not inverted; both belong to this CRC variant and
    // change every value if altered.
    quint16 crc = 0;
    const auto feed = [&crc](quint8 b) { crc = quint16((crc >> 8) ^ table[(crc ^ b) & 0xFF]); };
    for (char c : bytes)
        feed(quint8(c));
    // Counts from the image's own length, so the fill makes up only the difference: 1000 bytes
    // with padTo 65536 are followed by 64536 bytes of 0xFF. An image as long as padTo or longer
    // gets none, and neither does the default of 0.
    for (int i = bytes.size(); i < padTo; ++i)
        feed(0xFF);
    return crc;
}

// A data frame of chunk + 7 bytes goes out in 512-byte transfers when it fills one, else in 64-byte transfers.
int transferChunkFor(int payloadSize)
{
    // The 7 is the frame around a payload. 505 bytes make a 512-byte frame and go out in one large
    // transfer; 57 bytes make 64 and fill one small transfer; 121 bytes make 128 and take two
    // small ones.
    return payloadSize + 7 == 512 ? 512 : 64;
}

// One request answered by one status byte: that byte, or -1 when the reply is missing or not such a frame.
int statusExchange(Rig &rig, quint8 command, const QByteArray &payload = QByteArray())
{
    // The payload alone decides the transfer size, so an oversized chunk is sent like this too:
    // 506 bytes make a 513-byte frame, which falls back to 64-byte transfers.
    rig.write(hostTransfers(wrgb(command, payload), transferChunkFor(payload.size())));
    const Rig::Read r = rig.read(1024, 1000);
    // A status reply is 8 bytes: 5 before the payload, the status, 2 after it. The size is tested
    // first, so the status at offset 5 exists. Building the expected frame again from that byte
    // and comparing the whole checks the command and everything around the status as well. A real
    // status is 0 to 255, so -1 cannot be mistaken for one.
    if (r.result != LIBUSB_SUCCESS || r.data.size() != 8 || r.data != wrgb(command, r.data.mid(5, 1)))
        return -1;
    return quint8(r.data.at(5));
}

// The host's whole upload: start with its payload, the image in chunks, end. The status of every reply, in order.
QVector<int> sendUpload(Rig &rig, SimComponent component, const QByteArray &startPayload, const QByteArray &image,
                        int chunk)
{
    // A refused step does not stop the sequence, so the result has two entries more than there are
    // chunks: 600 bytes in chunks of 505 give 4, and 300 bytes in chunks of 57 give 8. An empty
    // image gives just start and end.
    const ComponentCommands c = commandsOf(component);
    QVector<int> statuses{statusExchange(rig, c.start, startPayload)};
    // mid() stops at the end of the image, so the last chunk is shorter when the size is not a
    // multiple of the chunk.
    for (int at = 0; at < image.size(); at += chunk)
        statuses.append(statusExchange(rig, c.data, image.mid(at, chunk)));
    statuses.append(statusExchange(rig, c.end));
    return statuses;
}

QByteArray startPayloadFor(SimComponent component, const QByteArray &image)
{
    // The controller is told a 2-byte CRC of the image filled to 64 KiB, the other two a 4-byte
    // length. The fill suits the default model used by most tests; models that check the bare
    // image need their CRC made separately, as controllerCrc does.
    return component == SimComponent::Controller ? be16(referenceCrc(image, 65536)) : be32(quint32(image.size()));
}

std::shared_ptr<SimController> controllerOf(quint32 modelId, quint8 controllerType = 1)
{
    SimProfile profile;
    profile.modelId = modelId;
    // Gives each model a serial number of its own: model 2302 becomes 230200012.
    profile.serialNumber = modelId * 100000 + 12;
    profile.controllerType = controllerType;
    return std::make_shared<SimController>(profile);
}

// One request of a scripted sequence. An empty payload stands for a command sent without data.
struct Step
{
    quint8 command;
    QByteArray payload;
};
using Steps = QVector<Step>;

} // namespace

// Comes after the unnamed namespace because the macro has to be used at global scope, yet ahead of
// the first addColumn<Steps>.
Q_DECLARE_METATYPE(Steps)

class TestSimUploads : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these slots by name: it calls the _data slot once to fill a table, then runs
    // the slot of the same name without the suffix once per row. A pair must keep its names in
    // step, or the test runs without its rows.
    void uploads_data();
    void uploads();
    void controllerCrc_data();
    void controllerCrc();
    void eraseTime_data();
    void eraseTime();
    void uploadMisuse_data();
    void uploadMisuse();
    void faultedUploadReplies_data();
    void faultedUploadReplies();
    void sessionEndRestart_data();
    void sessionEndRestart();
    void restartAfterUploads_data();
    void restartAfterUploads();
    void enterBootloader_data();
    void enterBootloader();
    void xmegaDfuBootloader();
    void radioModule();
    void longUploadWithoutTranscript();
};

void TestSimUploads::uploads_data()
{
    QTest::addColumn<int>("component");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("imageSize");

    const int ctl = int(SimComponent::Controller);
    const int vp = int(SimComponent::VideoProcessor);
    const int usb = int(SimComponent::UsbBridge);
    // 1000 bytes make 17 full chunks and a last one of 31, while the next row's 570 bytes are
    // exactly 10 chunks, so that upload ends without a short one.
    QTest::newRow("controller, 57-byte chunks") << ctl << 2302 << 57 << 1000;
    QTest::newRow("controller, whole chunks only") << ctl << 2302 << 57 << 570;
    QTest::newRow("controller, 121-byte chunks of model 914") << ctl << 914 << 121 << 5000;
    // The image is a single chunk, so the halfway check in uploads falls on offset 0, where
    // nothing has been received yet.
    QTest::newRow("controller, 121-byte chunks of model 915") << ctl << 915 << 121 << 121;
    QTest::newRow("video processor, 505-byte chunks") << vp << 2302 << 505 << 5000;
    QTest::newRow("video processor, 57-byte chunks") << vp << 2302 << 57 << 1000;
    // No data command is sent at all: the end follows the start directly and still has to count as
    // a completed upload.
    QTest::newRow("video processor, empty image") << vp << 2302 << 505 << 0;
    QTest::newRow("USB bridge") << usb << 2302 << 57 << 1000;
}

// Each component's upload recorded byte for byte, twice over (the second replaces the first), without touching the
// other components.
void TestSimUploads::uploads()
{
    QFETCH(int, component);
    QFETCH(int, model);
    QFETCH(int, chunk);
    QFETCH(int, imageSize);

    const auto c = SimComponent(component);
    const ComponentCommands commands = commandsOf(c);
    Rig rig(controllerOf(quint32(model)));
    for (int round = 1; round <= 2; ++round) {
        // The round is the seed, so the second image differs from the first and a unit that kept
        // the old one would be caught.
        const QByteArray image = noise(imageSize, quint32(round));
        const QByteArray start = startPayloadFor(c, image);
        QCOMPARE(statusExchange(rig, commands.start, start), 0);
        QVERIFY(rig.ctl->uploadInProgress(c));
        QVERIFY(rig.ctl->receivingImage(c).isEmpty());
        // Rounded down to a chunk boundary so that the loop really lands on it. For 1000 bytes in
        // chunks of 57 that is 17 / 2 = 8 chunks, or 456 bytes; the check runs before the chunk at
        // that offset is sent.
        const int half = (imageSize / chunk / 2) * chunk;
        for (int at = 0; at < imageSize; at += chunk) {
            if (at == half) // what a cancel test sees of an upload half done
                QCOMPARE(rig.ctl->receivingImage(c), image.left(half));
            QCOMPARE(statusExchange(rig, commands.data, image.mid(at, chunk)), 0);
        }
        QCOMPARE(statusExchange(rig, commands.end), 0);

        QVERIFY(!rig.ctl->uploadInProgress(c));
        QVERIFY(rig.ctl->receivingImage(c).isEmpty());
        QVERIFY2(rig.ctl->flashedImage(c) == image, qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(rig.ctl->completedUploads(c), round);
        // The unit's count runs on over both rounds, hence the factor. The division rounds up to
        // include a short last chunk: 1000 bytes in chunks of 57 are 18 commands after round one
        // and 36 after round two.
        QCOMPARE(rig.ctl->commandCount(commands.data), round * ((imageSize + chunk - 1) / chunk));
        if (c == SimComponent::Controller) {
            QCOMPARE(rig.ctl->announcedCrc(), referenceCrc(image, 65536));
            QVERIFY(rig.ctl->controllerCrcMatched());
            // The controller's start carries a CRC and no length, so its announced length stays 0.
            QCOMPARE(rig.ctl->announcedLength(c), quint32(0));
        } else {
            QCOMPARE(rig.ctl->announcedLength(c), quint32(imageSize));
        }
    }
    for (SimComponent other : kAllComponents) {
        if (other == c)
            continue;
        QCOMPARE(rig.ctl->completedUploads(other), 0);
        QVERIFY(rig.ctl->flashedImage(other).isEmpty());
    }
    QCOMPARE(rig.ctl->unknownCommands(), QVector<quint8>());
    rig.expectClean();
}

void TestSimUploads::controllerCrc_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("imageSize");
    // Together with the model this decides the result. Some models check the image filled to 64
    // KiB and others the bare image, so the same host CRC is right for one and wrong for the
    // other.
    QTest::addColumn<int>("hostPadsTo"); // the length up to which the host continued its CRC with 0xFF
    QTest::addColumn<bool>("corrupted"); // one byte of the image changes after the host computed the CRC
    QTest::addColumn<bool>("matched");

    QTest::newRow("filled to 64 KiB") << 2302 << 1000 << 65536 << false << true;
    QTest::newRow("without the fill") << 2302 << 1000 << 0 << false << false;
    QTest::newRow("model 1806 is filled too") << 1806 << 1000 << 65536 << false << true;
    QTest::newRow("model 939 without the fill") << 939 << 1000 << 0 << false << true;
    QTest::newRow("model 939 filled") << 939 << 1000 << 65536 << false << false;
    QTest::newRow("model 968 without the fill") << 968 << 3000 << 0 << false << true;
    QTest::newRow("model 998 without the fill") << 998 << 57 << 0 << false << true;
    QTest::newRow("model 1906 without the fill") << 1906 << 1000 << 0 << false << true;
    QTest::newRow("model 1906 filled") << 1906 << 1000 << 65536 << false << false;
    // At 64 KiB and above there is nothing left to fill, so a CRC made without the fill matches
    // even on a model that fills.
    QTest::newRow("exactly 64 KiB") << 2302 << 65536 << 0 << false << true;
    QTest::newRow("longer than 64 KiB") << 2302 << 70000 << 0 << false << true;
    // With no data at all, the CRC is that of 65536 bytes of 0xFF.
    QTest::newRow("empty image") << 2302 << 0 << 65536 << false << true;
    QTest::newRow("one byte changed") << 2302 << 1000 << 65536 << true << false;
    QTest::newRow("one byte changed, model 939") << 939 << 1000 << 0 << true << false;
}

void TestSimUploads::controllerCrc()
{
    QFETCH(int, model);
    QFETCH(int, imageSize);
    QFETCH(int, hostPadsTo);
    QFETCH(bool, corrupted);
    QFETCH(bool, matched);

    QCOMPARE(referenceCrc("123456789"), quint16(0xBB3D)); // the reference itself: CRC-16/ARC's check value

    Rig rig(controllerOf(quint32(model)));
    QByteArray image = noise(imageSize, 7);
    // Taken before the image is altered, so the start announces the CRC of the good image and the
    // data that follows no longer fits it. A CRC detects every single-bit change, so flipping one
    // bit is sure to give a mismatch. The byte in the middle is picked, which needs an image that
    // is not empty.
    const quint16 crc = referenceCrc(image, hostPadsTo);
    if (corrupted)
        image[imageSize / 2] = char(image.at(imageSize / 2) ^ 0x10);
    const QVector<int> statuses = sendUpload(rig, SimComponent::Controller, be16(crc), image, 57);

    QCOMPARE(statuses.last(), matched ? 0 : 1); // the end's reply
    // The mismatch may show only in the reply to the end: the start and every chunk must have been
    // accepted with 0.
    QCOMPARE(statuses.mid(0, statuses.size() - 1), QVector<int>(statuses.size() - 1, 0));
    QCOMPARE(rig.ctl->announcedCrc(), crc);
    QCOMPARE(rig.ctl->controllerCrcMatched(), matched);
    QVERIFY(rig.ctl->flashedImage(SimComponent::Controller) == image); // received whole, good or bad
    // An upload counts as completed even when its CRC is wrong, so this count alone does not tell
    // a good image from a bad one.
    QCOMPARE(rig.ctl->completedUploads(SimComponent::Controller), 1);
    const QStringList errors = rig.ctl->protocolErrors();
    QCOMPARE(errors.size(), matched ? 0 : 1);
    if (!matched)
        QVERIFY2(errors[0].contains(QLatin1String("does not match")), qPrintable(errors[0]));
}

void TestSimUploads::eraseTime_data()
{
    QTest::addColumn<int>("component");
    QTest::addColumn<qint64>("eraseMs"); // -1: left at its default

    QTest::newRow("video processor") << int(SimComponent::VideoProcessor) << qint64(45000);
    QTest::newRow("USB bridge") << int(SimComponent::UsbBridge) << qint64(20000);
    QTest::newRow("controller") << int(SimComponent::Controller) << qint64(5000);
    QTest::newRow("video processor by default") << int(SimComponent::VideoProcessor) << qint64(-1);
}

// The start command's reply comes after the erase, on the virtual clock only; each component has its own time.
void TestSimUploads::eraseTime()
{
    QFETCH(int, component);
    QFETCH(qint64, eraseMs);

    const auto c = SimComponent(component);
    Rig rig;
    // Waits of many virtual seconds must cost next to no real time; the elapsed-time check at the
    // end of the test holds this to a budget.
    rig.clock.setRealWaitCapMs(1);
    for (SimComponent other : kAllComponents) {
        if (other != c)
            rig.ctl->setEraseTimeMs(other, 99999); // must not leak into this component's start
    }
    if (eraseMs >= 0)
        rig.ctl->setEraseTimeMs(c, eraseMs);
    // Without a setting of its own, a component is expected to erase in no time at all.
    const qint64 expected = eraseMs >= 0 ? eraseMs : 0;
    QCOMPARE(rig.ctl->eraseTimeMs(c), expected);

    QElapsedTimer real;
    real.start();
    const QByteArray image = noise(100, 3);
    const ComponentCommands commands = commandsOf(c);
    // A start frame is at most 11 bytes and fits one transfer, so exactly one result is expected.
    QCOMPARE(rig.write(hostTransfers(wrgb(commands.start, startPayloadFor(c, image)), 64)),
             QVector<int>{LIBUSB_SUCCESS});
    const qint64 sentAt = rig.clock.monotonicMs();
    // Reading up to one millisecond before the erase ends must time out, which shows that the
    // reply is not early: for 45000 ms this read waits 44999. With an erase time of 0 the step has
    // to be skipped, since 0 - 1 turned into an unsigned timeout would be enormous.
    if (expected > 0) {
        QCOMPARE(rig.read(1024, unsigned(expected - 1)).result, int(LIBUSB_ERROR_TIMEOUT));
        QVERIFY(rig.ctl->uploadInProgress(c)); // erasing: the start was taken
    }
    // The timeout is longer than any erase time in the table, so the moment this read returns is
    // set by the unit. Comparing the clock with sentAt then gives the erase time exactly.
    const Rig::Read r = rig.read(1024, 90000);
    QCOMPARE(r.result, int(LIBUSB_SUCCESS));
    QCOMPARE(r.data, wrgb(commands.start, hx("00")));
    QCOMPARE(rig.clock.monotonicMs() - sentAt, expected);

    // Data and end are answered at once.
    const qint64 dataAt = rig.clock.monotonicMs();
    QCOMPARE(statusExchange(rig, commands.data, image.left(57)), 0);
    QCOMPARE(statusExchange(rig, commands.data, image.mid(57)), 0);
    QCOMPARE(statusExchange(rig, commands.end), 0);
    QCOMPARE(rig.clock.monotonicMs(), dataAt);
    QVERIFY(rig.ctl->flashedImage(c) == image);
    QVERIFY(real.elapsed() < kRealBudgetMs);
    rig.expectClean();
}

void TestSimUploads::uploadMisuse_data()
{
    QTest::addColumn<Steps>("steps");
    // One status for each step: 0 where the unit took the request, 1 where it refused it. The last
    // three rows expect only zeros with an error, because those requests are accepted and still
    // reported.
    QTest::addColumn<QVector<int>>("statuses");
    QTest::addColumn<QStringList>("errors"); // text found in each protocol error, in order

    const QByteArray b57 = noise(57, 1);
    QTest::newRow("data without a start") << Steps{{34, "ab"}} << QVector<int>{1}
                                          << QStringList{"video processor data without an upload in progress"};
    QTest::newRow("end without a start") << Steps{{67, {}}} << QVector<int>{1}
                                         << QStringList{"USB bridge upload end without an upload in progress"};
    QTest::newRow("data after the end") << Steps{{33, be32(3)}, {34, "abc"}, {35, {}}, {34, "d"}}
                                        << QVector<int>{0, 0, 0, 1} << QStringList{"without an upload in progress"};
    // A refused start opens no upload, so the data after it is refused as well and two errors are
    // expected.
    QTest::newRow("length of 3 bytes") << Steps{{33, hx("000010")}, {34, "x"}} << QVector<int>{1, 1}
                                       << QStringList{"3 payload bytes, not 4", "without an upload"};
    QTest::newRow("CRC of 3 bytes") << Steps{{17, hx("000010")}} << QVector<int>{1}
                                    << QStringList{"controller upload start with 3 payload bytes, not 2"};
    QTest::newRow("video processor chunk over 505 bytes")
        << Steps{{33, be32(1000)}, {34, noise(506, 2)}} << QVector<int>{0, 1} << QStringList{"506 bytes, at most 505"};
    // The CRC of 0 does not matter here, as the sequence stops before the end command would check
    // it.
    QTest::newRow("controller chunk of 121 bytes on a model that takes 57")
        << Steps{{17, be16(0)}, {18, noise(121, 2)}} << QVector<int>{0, 1} << QStringList{"121 bytes, at most 57"};
    QTest::newRow("USB bridge chunk over 57 bytes")
        << Steps{{65, be32(1000)}, {66, noise(58, 2)}} << QVector<int>{0, 1} << QStringList{"58 bytes, at most 57"};
    // The first chunk brings the total to 57, the second would bring it to 114.
    QTest::newRow("data past the announced length")
        << Steps{{65, be32(100)}, {66, b57}, {66, b57}} << QVector<int>{0, 0, 1}
        << QStringList{"past the announced 100 bytes"};
    QTest::newRow("end short of the announced length")
        << Steps{{33, be32(1000)}, {34, noise(505, 3)}, {35, {}}} << QVector<int>{0, 0, 1}
        << QStringList{"ended after 505 of the announced 1000 bytes"};
    // The three chunks add up to 144 of 200 bytes, so the length is respected and only the order
    // of sizes is at fault. Only an upload's last chunk may be short, which makes the 30-byte
    // chunk look like the end.
    QTest::newRow("chunk after a shorter one")
        << Steps{{65, be32(200)}, {66, b57}, {66, noise(30, 4)}, {66, b57}} << QVector<int>{0, 0, 0, 0}
        << QStringList{"57 bytes after the upload's last chunk"};
    QTest::newRow("chunk larger than the first") << Steps{{33, be32(1000)}, {34, b57}, {34, noise(505, 5)}}
                                                 << QVector<int>{0, 0, 0}
                                                 << QStringList{"505 bytes after the upload's last chunk"};
    QTest::newRow("empty chunk") << Steps{{65, be32(10)}, {66, {}}} << QVector<int>{0, 0}
                                 << QStringList{"empty USB bridge data chunk"};
}

// Requests no correct host sends: the unit refuses what its firmware would, reports each as a protocol error, and
// takes a good upload afterwards.
void TestSimUploads::uploadMisuse()
{
    QFETCH(Steps, steps);
    QFETCH(QVector<int>, statuses);
    QFETCH(QStringList, errors);

    Rig rig;
    // All steps run before anything is compared, so a failure shows the whole list of statuses.
    QVector<int> seen;
    for (const Step &s : qAsConst(steps))
        seen.append(statusExchange(rig, s.command, s.payload));
    QCOMPARE(seen, statuses);
    const QStringList reported = rig.ctl->protocolErrors();
    // Checked before the loop because a failed QCOMPARE leaves the test, which keeps the index
    // into reported within bounds.
    QCOMPARE(reported.size(), errors.size());
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(reported[i].contains(errors[i]), qPrintable(reported[i]));

    // The errors provoked above have been checked; clearing them leaves the good upload to be
    // judged by itself. Several rows break off with an upload still open, so this also shows that
    // a new start takes over from an unfinished one.
    rig.ctl->clearProtocolErrors();
    const QByteArray image = noise(600, 9);
    QCOMPARE(sendUpload(rig, SimComponent::VideoProcessor, be32(600), image, 505), QVector<int>(4, 0));
    QVERIFY(rig.ctl->flashedImage(SimComponent::VideoProcessor) == image);
    rig.expectClean();
}

void TestSimUploads::faultedUploadReplies_data()
{
    QTest::addColumn<int>("command");
    // Counted from 1 among requests with the same command, not among all requests. The 1200-byte
    // image goes out as 505, 505 and 190 bytes, so occurrence 3 of command 34 is the last chunk.
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<QVector<QByteArray>>("reply"); // what the faulted request gets

    using Chunks = QVector<QByteArray>;
    QTest::newRow("status byte of a data reply") << 34 << 2 << SimFault::status(3) << Chunks{wrgb(34, hx("03"))};
    QTest::newRow("empty reply to the end") << 35 << 1 << SimFault::emptyReply() << Chunks{wrgb(35)};
    QTest::newRow("empty reply to the start") << 33 << 1 << SimFault::emptyReply() << Chunks{wrgb(33)};
    QTest::newRow("silent data reply") << 34 << 3 << SimFault::silence() << Chunks{};
    // Command 20 is normally answered by a frame without payload, so here the fault adds a status
    // byte where there was none.
    QTest::newRow("status byte of an empty reply") << 20 << 1 << SimFault::status(0x81)
                                                   << Chunks{wrgb(20, hx("81"))};
}

// A fault changes what the unit answers, not what it takes: the image is flashed whole all the same.
void TestSimUploads::faultedUploadReplies()
{
    QFETCH(int, command);
    QFETCH(int, occurrence);
    QFETCH(SimFault, fault);
    QFETCH(QVector<QByteArray>, reply);

    Rig rig;
    rig.clock.setRealWaitCapMs(1);
    // Set before the first request so that the unit's count of occurrences and the test's own
    // count below start together.
    rig.ctl->injectFault(quint8(command), occurrence, fault);
    const QByteArray image = noise(1200, 11);
    Steps steps{{20, {}}, {33, be32(1200)}};
    for (int at = 0; at < image.size(); at += 505)
        steps.append(Step{34, image.mid(at, 505)});
    steps.append(Step{35, {}});

    QHash<quint8, int> occurrences;
    for (const Step &s : qAsConst(steps)) {
        rig.write(hostTransfers(wrgb(s.command, s.payload), transferChunkFor(s.payload.size())));
        // The counter goes up only when the command matches, because && skips its right side
        // otherwise. The comparison is thus true for a single request, and the requests before and
        // after it must get their normal replies.
        const bool faulted = s.command == command && ++occurrences[s.command] == occurrence;
        const QVector<QByteArray> normal{s.command == 20 ? wrgb(20) : wrgb(s.command, hx("00"))};
        // An empty list stands for silence, so this also fails if a silenced request is answered
        // after all.
        QCOMPARE(rig.readAll(), faulted ? reply : normal);
    }
    QVERIFY(rig.ctl->flashedImage(SimComponent::VideoProcessor) == image);
    QCOMPARE(rig.ctl->completedUploads(SimComponent::VideoProcessor), 1);
    rig.expectClean();
}

void TestSimUploads::sessionEndRestart_data()
{
    QTest::addColumn<qint64>("restartDelayMs"); // -1: left at its default
    QTest::addColumn<bool>("hostReads");
    QTest::addColumn<SimFault>("fault");
    QTest::addColumn<bool>("restarts");

    // Every row injects a fault, and a delay of 0 is the one that changes nothing.
    const SimFault none = SimFault::delay(0);
    QTest::newRow("default delay") << qint64(-1) << true << none << true;
    QTest::newRow("short delay") << qint64(500) << true << none << true;
    QTest::newRow("reply never read") << qint64(3000) << false << none << true;
    // The silence branch of the test is chosen before hostReads is looked at, so that column has
    // no effect here.
    QTest::newRow("reply silenced") << qint64(3000) << false << SimFault::silence() << true;
    QTest::newRow("reply delayed") << qint64(2000) << true << SimFault::delay(300) << true;
    // A delay of 0 or below turns the restart off. The negative row uses -5 because -1 already
    // means that the default is left alone.
    QTest::newRow("restart off") << qint64(0) << true << none << false;
    QTest::newRow("negative delay") << qint64(-5) << true << none << false;
}

// After answering a session end the unit leaves the bus once its reply has been read (or shortly after it was due,
// when nobody reads it), and is listed again under a new address after the restart delay.
void TestSimUploads::sessionEndRestart()
{
    QFETCH(qint64, restartDelayMs);
    QFETCH(bool, hostReads);
    QFETCH(SimFault, fault);
    QFETCH(bool, restarts);

    Rig rig;
    rig.clock.setRealWaitCapMs(1);
    if (restartDelayMs != -1)
        rig.ctl->setRestartDelayMs(restartDelayMs);
    const qint64 delay = rig.ctl->restartDelayMs();
    QCOMPARE(delay, restartDelayMs == -1 ? qint64(3000) : restartDelayMs);
    rig.ctl->injectFault(21, 1, fault);
    // Taken before the session end is sent, because the unit comes back with another address and
    // the old one could no longer be asked for.
    const quint8 oldAddress = rig.ctl->address();
    const qint64 sentAt = rig.clock.monotonicMs();
    QCOMPARE(rig.write(hostTransfers(wrgb(21), 64)), QVector<int>{LIBUSB_SUCCESS});

    if (!restarts) {
        QCOMPARE(rig.readAll(), QVector<QByteArray>{wrgb(21)});
        // Far longer than the default delay of 3000 ms, so a restart that was merely late would
        // show.
        rig.clock.advance(60000);
        QVERIFY(rig.ctl->isAttached());
        QCOMPARE(rig.exchange(0), QVector<QByteArray>{wrgb(0)}); // the same link goes on
        QCOMPARE(rig.ctl->restartCount(), 0);
        rig.expectClean();
        return;
    }

    if (fault.kind == SimFault::Silence) {
        QVERIFY(!rig.ctl->isAttached()); // nothing to wait for: gone at once
    } else if (hostReads) {
        const Rig::Read r = rig.read(1024, 2000);
        QCOMPARE(r.result, int(LIBUSB_SUCCESS));
        QCOMPARE(r.data, wrgb(21));
        // Reading takes no virtual time unless the reply is delayed; with the 300 ms fault it
        // arrives exactly 300 ms after the request.
        QCOMPARE(rig.clock.monotonicMs() - sentAt, qint64(fault.kind == SimFault::Delay ? fault.param : 0));
        QVERIFY(!rig.ctl->isAttached()); // gone as soon as the reply was taken
    } else {
        // Nobody reads the reply: the unit is still listed after 99 ms and gone at 100 ms.
        QCOMPARE(rig.list().size(), 1);
        rig.clock.advance(99);
        QCOMPARE(rig.list().size(), 1);
        rig.clock.advance(1);
        QVERIFY(rig.list().isEmpty());
    }
    // The restart delay counts from the moment the unit leaves, not from the request, so this is
    // the base for the times below.
    const qint64 leftAt = rig.clock.monotonicMs();
    // The count goes up when the unit leaves; coming back must not raise it again, as the last
    // check of the test shows.
    QCOMPARE(rig.ctl->restartCount(), 1);
    QCOMPARE(rig.read(1024, 100).result, int(LIBUSB_ERROR_NO_DEVICE));

    // Stops one millisecond short of the return. Subtracting the current time allows for whatever
    // the read above used up: with a delay of 500 the clock ends at leftAt + 499 either way, and
    // the next step of 1 brings the unit back.
    rig.clock.advance(leftAt + delay - 1 - rig.clock.monotonicMs());
    QVERIFY(rig.list().isEmpty());
    rig.clock.advance(1);
    const QVector<UsbDeviceInfo> devices = rig.list();
    QCOMPARE(devices.size(), 1);
    QVERIFY(devices[0].address != oldAddress);
    QCOMPARE(devices[0].vendorId, SimController::kVendorId);
    // The old handle belongs to the device that left, so the host has to open the new one before
    // it can talk again.
    QVERIFY(rig.reopen());
    QCOMPARE(rig.exchange(0), QVector<QByteArray>{wrgb(0)});
    QCOMPARE(rig.ctl->restartCount(), 1);
    rig.expectClean();
}

void TestSimUploads::restartAfterUploads_data()
{
    QTest::addColumn<int>("component");
    QTest::addColumn<QByteArray>("oldVersion"); // as the version command's reply
    QTest::addColumn<QByteArray>("newVersion");

    // The controller's version reply has 3 bytes, the others have 7, of which the version fills
    // the first three and zeros the rest. Version 9.8.7 therefore reads 090807 in one form and
    // 09080700000000 in the other.
    QTest::newRow("controller") << int(SimComponent::Controller) << hx("022800") << hx("090807");
    QTest::newRow("video processor") << int(SimComponent::VideoProcessor) << hx("010c0000000000")
                                     << hx("09080700000000");
    QTest::newRow("USB bridge") << int(SimComponent::UsbBridge) << hx("01030000000000") << hx("09080700000000");
}

// A restart ends the upload in progress (its bytes stay visible for cancel tests) and makes the version set for a
// completed upload current, once; an upload cut off by the restart changes no version.
void TestSimUploads::restartAfterUploads()
{
    QFETCH(int, component);
    QFETCH(QByteArray, oldVersion);
    QFETCH(QByteArray, newVersion);

    const auto c = SimComponent(component);
    const ComponentCommands commands = commandsOf(c);
    Rig rig;
    rig.clock.setRealWaitCapMs(1);
    // Reading the reply makes the unit leave at once, so advancing by the full restart delay is
    // enough to have it listed again.
    const auto restart = [&rig] {
        rig.write(hostTransfers(wrgb(21), 64));
        QCOMPARE(rig.read().data, wrgb(21));
        rig.clock.advance(rig.ctl->restartDelayMs());
        QVERIFY(rig.reopen());
    };
    // Asks all three components, so that a version changed on the wrong one is noticed.
    const auto versions = [&rig] {
        QVector<QByteArray> replies;
        for (quint8 command : {16, 32, 64})
            replies += rig.exchange(command);
        return replies;
    };
    const QVector<QByteArray> before = versions();

    rig.ctl->setVersionAfterUpload(c, FwVersion3{9, 8, 7});
    const QByteArray image = noise(300, 5);
    QCOMPARE(sendUpload(rig, c, startPayloadFor(c, image), image, 57), QVector<int>(8, 0));
    // The upload is complete, yet the old version is still reported: the new one takes effect with
    // the restart.
    QCOMPARE(rig.exchange(commands.version), QVector<QByteArray>{wrgb(commands.version, oldVersion)});

    // A second upload, cut off after one chunk by the session end.
    rig.ctl->setVersionAfterUpload(c, FwVersion3{1, 1, 1}); // for an upload that completes; this one will not
    QCOMPARE(statusExchange(rig, commands.start, startPayloadFor(c, image)), 0);
    QCOMPARE(statusExchange(rig, commands.data, image.left(57)), 0);
    QVERIFY(rig.ctl->uploadInProgress(c));
    restart();
    QVERIFY(!rig.ctl->uploadInProgress(c));
    // The cut-off bytes are kept apart from the flashed image, which is still the one from the
    // completed upload.
    QCOMPARE(rig.ctl->receivingImage(c), image.left(57));
    QVERIFY(rig.ctl->flashedImage(c) == image);
    QCOMPARE(rig.ctl->completedUploads(c), 1);
    QCOMPARE(rig.ctl->restartCount(), 1);

    const QVector<QByteArray> after = versions();
    QCOMPARE(after.size(), 3);
    for (int i = 0; i < after.size(); ++i) {
        // Byte 2 of a frame is its command number, which picks out the reply of the uploaded
        // component; the other two must be exactly as before.
        if (after[i].at(2) == char(commands.version))
            QCOMPARE(after[i], wrgb(commands.version, newVersion));
        else
            QCOMPARE(after[i], before[i]);
    }
    // The cut-off upload left nothing to change, and a data chunk without a new start is refused.
    restart();
    QCOMPARE(rig.exchange(commands.version), QVector<QByteArray>{wrgb(commands.version, newVersion)});
    QCOMPARE(statusExchange(rig, commands.data, image.left(57)), 1);
    // The refused chunk is the only error expected in the whole test. It is cleared so that the
    // final check starts from none.
    QCOMPARE(rig.ctl->protocolErrors().size(), 1);
    rig.ctl->clearProtocolErrors();
    rig.expectClean();
}

void TestSimUploads::enterBootloader_data()
{
    QTest::addColumn<int>("controllerType");
    QTest::addColumn<bool>("leaves");

    QTest::newRow("type 3") << 3 << true;
    QTest::newRow("type 1") << 1 << false;
    QTest::newRow("type 2") << 2 << false;
}

// An LPC-class controller leaves for its HID bootloader without a reply and stays off the bus; the others have no
// HID bootloader and simply do not answer.
void TestSimUploads::enterBootloader()
{
    QFETCH(int, controllerType);
    QFETCH(bool, leaves);

    Rig rig(controllerOf(2302, quint8(controllerType)));
    rig.clock.setRealWaitCapMs(1);
    QCOMPARE(rig.write(hostTransfers(wrgb(254), 64, controllerType == 3)), QVector<int>{LIBUSB_SUCCESS});
    // The two outcomes differ for the host: a unit that left gives a missing device, one that
    // stays silent gives a timeout.
    QCOMPARE(rig.read(1024, 1000).result, int(leaves ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(rig.ctl->isAttached(), !leaves);
    QCOMPARE(rig.ctl->enteredBootloader(), leaves ? 1 : 0);
    QCOMPARE(rig.ctl->commandCount(254), 1);
    // The types that do not answer still recognise the command, so it must not be listed as
    // unknown.
    QCOMPARE(rig.ctl->unknownCommands(), QVector<quint8>());
    // An hour is far beyond the restart delay, so a unit that has entered its bootloader is shown
    // not to come back by itself; that departure does not count as a restart either.
    rig.clock.advance(3600 * 1000);
    QCOMPARE(rig.list().size(), leaves ? 0 : 1);
    QCOMPARE(rig.ctl->restartCount(), 0);
    if (!leaves)
        QCOMPARE(rig.exchange(0), QVector<QByteArray>{wrgb(0)});
    rig.expectClean();
}

// Listed beside the controller application with the same vendor and product; the application's claim of interface
// 1 fails on it, and any bulk traffic is a protocol error.
void TestSimUploads::xmegaDfuBootloader()
{
    VirtualClock clock;
    clock.setRealWaitCapMs(1);
    // The bus is given the clock, so the clock is declared first and outlives it.
    SimBus bus(clock);
    UsbBackend &usb = bus;
    auto app = std::make_shared<SimController>();
    auto dfu = std::make_shared<SimXmegaDfu>();
    // Attached ahead of the application, and the list below is expected in the same order.
    bus.attach(dfu);
    bus.attach(app);

    QVector<UsbDeviceInfo> devices;
    QCOMPARE(usb.listDevices(devices), 2);
    QCOMPARE(devices[0].vendorId, quint16(0x03EB));
    QCOMPARE(devices[0].productId, quint16(0x2FDE));
    // Vendor and product are shared with the application, so the device release number is what
    // tells the two apart.
    QCOMPARE(devices[0].bcdDevice, quint16(4));
    QCOMPARE(devices[0].deviceClass, quint8(0));
    QCOMPARE(devices[0].address, dfu->address());
    QVERIFY(devices[1].bcdDevice != 4);

    UsbDeviceHandle *h = nullptr;
    QCOMPARE(usb.open(devices[0], &h), int(LIBUSB_SUCCESS));
    QCOMPARE(usb.kernelDriverActive(h, 1), 0);
    // The refused claim is an ordinary answer and not misuse, which is why the error list is still
    // empty two checks further down.
    QCOMPARE(usb.claimInterface(h, 1), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(usb.resetDevice(h), int(LIBUSB_SUCCESS));
    QVERIFY(dfu->protocolErrors().isEmpty()); // what the walk over the list does is in order
    QCOMPARE(usb.claimInterface(h, 0), int(LIBUSB_SUCCESS)); // its DFU interface: no host of ours claims it

    QByteArray ping = wrgb(0);
    // Starts at -1 so that the 0 checked afterwards must have been written by the call.
    int moved = -1;
    QCOMPARE(usb.bulkTransfer(h, 0x02, reinterpret_cast<quint8 *>(ping.data()), ping.size(), &moved, 1000),
             int(LIBUSB_ERROR_IO));
    QCOMPARE(moved, 0);
    quint8 buffer[64];
    // Bit 7 of an endpoint address gives the direction: 0x81 is an IN endpoint, 0x02 above an OUT
    // endpoint. Each direction must add one error of its own.
    QCOMPARE(usb.bulkTransfer(h, 0x81, buffer, sizeof buffer, &moved, 1000), int(LIBUSB_ERROR_IO));
    const QStringList errors = dfu->protocolErrors();
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].contains(QLatin1String("DFU")), qPrintable(errors[0]));
    QVERIFY2(errors[1].contains(QLatin1String("IN transfer on endpoint 0x81")), qPrintable(errors[1]));
    usb.close(h);
    QCOMPARE(bus.openHandleCount(), 0);
    // Shows that none of this traffic reached the application attached beside it.
    QCOMPARE(app->transcript().size(), 0);
    QCOMPARE(bus.errors(), QStringList());
}

// The radio module attached by itself: its identity, interface 0, and every OUT transfer kept in order.
void TestSimUploads::radioModule()
{
    VirtualClock clock;
    clock.setRealWaitCapMs(1);
    SimBus bus(clock);
    UsbBackend &usb = bus;
    auto radio = std::make_shared<SimRadioModule>();
    radio->setTranscriptEnabled(false); // the writes are kept all the same
    bus.attach(radio);

    QVector<UsbDeviceInfo> devices;
    QCOMPARE(usb.listDevices(devices), 1);
    QCOMPARE(devices[0].vendorId, quint16(0x22CA));
    QCOMPARE(devices[0].productId, quint16(0x1111));
    QCOMPARE(devices[0].bcdDevice, quint16(0));
    QCOMPARE(devices[0].deviceClass, quint8(0));

    UsbDeviceHandle *h = nullptr;
    QCOMPARE(usb.open(devices[0], &h), int(LIBUSB_SUCCESS));
    QCOMPARE(usb.claimInterface(h, 1), int(LIBUSB_ERROR_NOT_FOUND));
    QCOMPARE(usb.claimInterface(h, 0), int(LIBUSB_SUCCESS));

    // Includes a transfer of no bytes, which must be kept as an entry of its own, and a full
    // 64-byte one.
    const QVector<QByteArray> writes{hx("a5010203"), QByteArray(), noise(64, 1)};
    // Each write is copied because bulkTransfer takes a pointer to writable bytes. Calling data()
    // on the copy detaches it, so the list stays as it was for the comparison below.
    for (QByteArray w : writes) {
        int moved = -1;
        QCOMPARE(usb.bulkTransfer(h, 0x02, reinterpret_cast<quint8 *>(w.data()), w.size(), &moved, 1000),
                 int(LIBUSB_SUCCESS));
        QCOMPARE(moved, w.size());
    }
    QCOMPARE(radio->receivedWrites(), writes);
    quint8 buffer[128];
    int moved = -1;
    // Reading is permitted but brings nothing: a timeout with 0 bytes moved and no protocol error.
    QCOMPARE(usb.bulkTransfer(h, 0x81, buffer, sizeof buffer, &moved, 1000), int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(moved, 0);
    QVERIFY(radio->protocolErrors().isEmpty());

    QByteArray stray = hx("01");
    // A write to another OUT endpoint fails, is reported, and must not show up among the received
    // writes.
    QCOMPARE(usb.bulkTransfer(h, 0x01, reinterpret_cast<quint8 *>(stray.data()), 1, &moved, 1000),
             int(LIBUSB_ERROR_IO));
    QCOMPARE(radio->protocolErrors().size(), 1);
    QCOMPARE(radio->receivedWrites().size(), writes.size());
    radio->clearReceivedWrites();
    QVERIFY(radio->receivedWrites().isEmpty());
    usb.close(h);
    QCOMPARE(bus.errors(), QStringList());
}

// A 16 MiB video processor image in 505-byte chunks, as the benchmarks send it: taken whole, with no frame kept while
// the transcript is off.
void TestSimUploads::longUploadWithoutTranscript()
{
    constexpr int kSize = 16 << 20;
    constexpr int kChunk = 505;
    Rig rig;
    rig.ctl->setTranscriptEnabled(false);
    // Taken after the transcript is switched off, so it counts only what opening the device had
    // recorded. The same number at the end proves that the upload added nothing.
    const int callsBefore = rig.ctl->transcript().size(); // opening and claiming
    const QByteArray image = noise(kSize, 21);

    QElapsedTimer real;
    real.start();
    QCOMPARE(statusExchange(rig, 33, be32(kSize)), 0);
    // Counts failures over 33223 chunks and checks once after the loop. A missing reply gives -1
    // and so counts as bad too. Each chunk only points into image without copying it, so image
    // must live until the exchange is over. The last chunk has 106 bytes.
    int bad = 0;
    for (int at = 0; at < kSize; at += kChunk)
        bad += statusExchange(rig, 34, QByteArray::fromRawData(image.constData() + at, qMin(kChunk, kSize - at))) != 0;
    QCOMPARE(bad, 0);
    QCOMPARE(statusExchange(rig, 35), 0);
    // The real time is only printed; no limit is set on it, so a slow machine does not fail the
    // test.
    qInfo("16 MiB in %d-byte chunks: %lld ms", kChunk, real.elapsed());

    QVERIFY(rig.ctl->flashedImage(SimComponent::VideoProcessor) == image);
    QCOMPARE(rig.ctl->commandCount(34), (kSize + kChunk - 1) / kChunk);
    QVERIFY(rig.ctl->receivedFrames().isEmpty());
    QCOMPARE(rig.ctl->transcript().size(), callsBefore);
    rig.expectClean();
}

// Runs the tests with a QCoreApplication, as nothing here needs a display. The moc output is
// included after it because a class with Q_OBJECT that is defined in a .cpp file needs its
// generated code in the same translation unit.
QTEST_GUILESS_MAIN(TestSimUploads)
#include "tst_simuploads.moc"
