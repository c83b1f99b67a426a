// The controller command exchange against the simulated controller: framing and chunking as the unit receives it,
// both reply parsers with every misbehaviour of the fault script, time-outs on the virtual clock, vanished units,
// the raw bulk writer and the hexadecimal helper.
#include "LyraxHandle.h"
#include "SimController.h"
#include "SimEnvironment.h"
#include "WorkerProbe.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// A command id the controller gives no meaning of its own: the tests choose its replies.
constexpr quint8 kCommand = 0x5A;

// useFirmware() copies these four fields into both the simulated unit's profile and the worker's
// own view of it. The struct also travels through QtTest data columns, which is why it is
// registered as a metatype below.
struct Firmware
{
    quint32 modelId;
    quint8 type;
    quint8 subtype;
    FwVersion3 version;
};

// Typical controllers: which chunk size, padding and reply parser they get follows from the catalogue rules.
const Firmware kPerPacket64{2302, 1, 2, {2, 40, 0}};  // subtype 2: per-packet replies, 64-byte chunks
const Firmware kStreamed64{2302, 1, 0, {2, 40, 0}};   // subtype 0 from 2.33.5: streamed replies
const Firmware kLpcSmall{2302, 3, 0, {2, 34, 0}};     // type 3: padded chunks, still 64 bytes
// One patch level above kLpcSmall: 2.34.0 still gets 64-byte chunks and 2.34.1 gets 512, so the
// two constants pin that boundary from both sides.
const Firmware kLpcLarge{2302, 3, 0, {2, 34, 1}};     // type 3, subtype 0 from 2.34.1: 512-byte chunks

// Keeps the order of the transfers, and a zero-length packet stays in the list as 0. An
// expectation such as {64, 0} therefore checks the split and the closing empty packet together.
QVector<int> sizes(const QVector<SimTransfer> &transfers)
{
    QVector<int> result;
    for (const SimTransfer &t : transfers)
        result.append(t.data.size());
    return result;
}

// The values start 0, 7, 14 for seed 0 and repeat only after 256 bytes, because 7 is odd. Two
// neighbouring 64-byte chunks differ (64 * 7 = 448, which is 192 modulo 256), so lost or swapped
// chunks show up in a comparison.
QByteArray pattern(int n, int seed = 0)
{
    QByteArray bytes(n, '\0');
    for (int i = 0; i < n; ++i)
        bytes[i] = char((i * 7 + seed) & 0xFF);
    return bytes;
}

// Collects the debug log of the code under test.
class LogCapture
{
public:
    // Qt's message handler is a plain function without a context pointer, so the lines live in a
    // static list and only one capture may exist at a time. The list is emptied before the handler
    // is installed, so lines from an earlier test are not counted. While the object lives,
    // messages are stored here and not passed on to the previous handler.
    LogCapture() { s_lines.clear(), m_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // Matches the start of a line, so an expected text may leave out whatever the code under test
    // appends after it.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &line : s_lines)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }
    QStringList lines() const { return s_lines; }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text) { s_lines.append(text); }
    static QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};
QStringList LogCapture::s_lines;

} // namespace

Q_DECLARE_METATYPE(Firmware)
Q_DECLARE_METATYPE(SimFault)

class TestTransport : public QObject
{
    Q_OBJECT

private:
    // m_clock and m_bus below are borrowed from this environment. They are set in init() and must
    // not be used once cleanup() has reset it.
    std::unique_ptr<SimEnvironment> m_env;
    VirtualClock *m_clock = nullptr;
    SimBus *m_bus = nullptr;
    std::shared_ptr<SimController> m_unit;
    std::unique_ptr<WorkerProbe> m_worker;

    // The worker and the unit agree on what the unit is, as after the first reads of a connection.
    void useFirmware(const Firmware &fw)
    {
        // Starts from a snapshot so that the profile fields not named here keep their values.
        // Changing only one side would make the worker frame its commands for another controller
        // than the one that receives them.
        SimProfile profile = m_unit->profileSnapshot();
        profile.modelId = fw.modelId;
        profile.controllerType = fw.type;
        profile.controllerSubtype = fw.subtype;
        profile.controllerVersion = fw.version;
        m_unit->setProfile(profile);
        m_worker->identity.modelId = fw.modelId;
        m_worker->identity.controllerType = fw.type;
        m_worker->identity.controllerSubtype = fw.subtype;
        m_worker->controllerVersion = fw.version;
    }

    // replyLength goes in as the capacity of the reply buffer and comes back as the length
    // received. Passing null for both pointers runs the exchange without storing a reply. The
    // time-out is counted on the virtual clock, so long values cost no real waiting.
    int send(quint8 command, const QByteArray &payload, quint8 *reply, int *replyLength, int timeoutMs = 1000)
    {
        return m_worker->wrgb_send_cmd(m_worker->handle, command,
                                       reinterpret_cast<const quint8 *>(payload.constData()), payload.size(), reply,
                                       replyLength, timeoutMs);
    }

private slots:
    // QtTest calls this before every test function and again for every data row, so faults,
    // replies and transfer records never carry over from one row to the next.
    void init()
    {
        m_env = std::make_unique<SimEnvironment>();
        m_clock = &m_env->clock();
        m_bus = &m_env->bus();

        m_unit = std::make_shared<SimController>();
        m_bus->attach(m_unit);
        m_worker = std::make_unique<WorkerProbe>();
        QCOMPARE(linkToOnlyUnit(*m_bus, *m_worker), int(LIBUSB_SUCCESS));
    }

    void cleanup()
    {
        // Framing mistakes that the unit noted fail the test here even when its own checks passed.
        // A test that sends deliberately unframed data has to clear the list first, as
        // rawBulkWrites() does.
        QVERIFY2(m_unit->protocolErrors().isEmpty(), qPrintable(m_unit->protocolErrors().join(QLatin1Char('\n'))));
        QCOMPARE(unlink(*m_bus, *m_worker), 0);
        m_worker.reset();
        m_unit.reset();
        m_env.reset();
    }

    void requestChunking_data()
    {
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<int>("payloadLength");
        QTest::addColumn<QVector<int>>("outTransfers"); // 0 is the zero-length packet

        // Framing adds 7 bytes to the payload, so an empty payload gives 7. Type 3 controllers get
        // the last chunk padded to a multiple of 8, which makes the same command 8 bytes in the
        // next row.
        QTest::newRow("bare command") << kPerPacket64 << 0 << QVector<int>{7};
        QTest::newRow("bare command, padded") << kLpcSmall << 0 << QVector<int>{8};
        // 57 + 7 = 64 fills the chunk exactly, so an empty packet has to mark the end of the
        // transfer. In the next row the same 64 bytes are a short part of a 512-byte chunk and
        // need none.
        QTest::newRow("64-byte frame ends on a packet") << kPerPacket64 << 57 << QVector<int>{64, 0};
        QTest::newRow("64-byte frame, 512 chunks") << kLpcLarge << 57 << QVector<int>{64};
        QTest::newRow("120-byte frame") << kPerPacket64 << 113 << QVector<int>{64, 56};
        QTest::newRow("120-byte frame, padded") << kLpcSmall << 113 << QVector<int>{64, 56};
        // 58 + 7 = 65 leaves one byte after the first chunk, and the padding brings that byte up
        // to 8.
        QTest::newRow("65-byte frame, padded") << kLpcSmall << 58 << QVector<int>{64, 8};
        QTest::newRow("128-byte frame") << kStreamed64 << 121 << QVector<int>{64, 64, 0};
        QTest::newRow("512-byte frame, 512 chunks") << kLpcLarge << 505 << QVector<int>{512, 0};
        // 1000 + 7 = 1007 leaves 495 bytes after the first 512, padded to 496. The last chunk is
        // shorter than 512, so no empty packet follows.
        QTest::newRow("1007-byte frame, 512 chunks, padded") << kLpcLarge << 1000 << QVector<int>{512, 496};
        QTest::newRow("largest payload") << kStreamed64 << 65535
                                         << [] {
                                                // 65535 + 7 = 65542 bytes, which is 1024 chunks of
                                                // 64 and a rest of 6.
                                                QVector<int> v(1024, 64);
                                                v.append(6);
                                                return v;
                                            }();
    }

    void requestChunking()
    {
        QFETCH(Firmware, fw);
        QFETCH(int, payloadLength);
        QFETCH(QVector<int>, outTransfers);
        useFirmware(fw);
        const QByteArray payload = pattern(payloadLength);
        // An empty reply lets the exchange finish with 0, so that only the outgoing side is under
        // test.
        m_unit->setReply(kCommand, QByteArray());

        QCOMPARE(send(kCommand, payload, nullptr, nullptr), 0);

        QCOMPARE(sizes(m_unit->transfers(SimTransfer::Out)), outTransfers);
        const QVector<SimFrame> frames = m_unit->receivedFrames();
        QCOMPARE(frames.size(), 1);
        QCOMPARE(int(frames[0].command), kCommand);
        QCOMPARE(frames[0].payload, payload);
        QVERIFY(frames[0].trailerOk);
        QVERIFY(frames[0].paddingAllZero);
        // The empty packet must be seen by the receiver exactly when the expected list ends in 0;
        // an unnecessary one fails the row as well.
        QCOMPARE(frames[0].zlpFollowed, outTransfers.last() == 0);
    }

    void bareCommandBytes()
    {
        useFirmware(kLpcSmall);
        QCOMPARE(send(0, QByteArray(), nullptr, nullptr), 0);
        // Pins the literal bytes of the smallest frame: 7 framing bytes with command 0 and no
        // payload, plus one zero byte of padding to reach 8.
        QCOMPARE(m_unit->transfers(SimTransfer::Out).first().data, QByteArray::fromHex("1234000000000000"));
    }

    void oversizedPayloadIsRefused()
    {
        useFirmware(kStreamed64);
        // One byte more than the largest payload accepted in requestChunking(). The refusal has to
        // come before the first transfer, so the unit must not see even a partial frame.
        const QByteArray payload(65536, 'a');
        QCOMPARE(send(kCommand, payload, nullptr, nullptr), int(LIBUSB_ERROR_INVALID_PARAM));
        QVERIFY(m_unit->transfers().isEmpty());
    }

    void bridgeCommandsOnlyWhereNeeded_data()
    {
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<bool>("sent");
        // Where the commands are not needed the worker still returns 0, so the result alone cannot
        // tell the cases apart; the unit's command counter does. The rows around 2.30.3 differ in
        // one patch level and check both sides of the limit.
        QTest::newRow("no model read") << Firmware{0, 1, 0, {2, 0, 0}} << false;
        QTest::newRow("LPC controller") << Firmware{2302, 3, 1, {1, 0, 0}} << false;
        QTest::newRow("subtype 0 before 2.30.3") << Firmware{1936, 1, 0, {2, 30, 2}} << true;
        QTest::newRow("subtype 0 from 2.30.3") << Firmware{1936, 1, 0, {2, 30, 3}} << false;
        QTest::newRow("subtype 2 before 2.27.11") << Firmware{1936, 1, 2, {2, 27, 10}} << true;
    }

    void bridgeCommandsOnlyWhereNeeded()
    {
        QFETCH(Firmware, fw);
        QFETCH(bool, sent);
        useFirmware(fw);
        for (quint8 command : {quint8(49), quint8(50)}) {
            QCOMPARE(send(command, QByteArray(), nullptr, nullptr, 7000), 0);
            QCOMPARE(m_unit->commandCount(command), sent ? 1 : 0);
        }
        if (!sent)
            QVERIFY(m_unit->transfers().isEmpty());
    }

    void replies_data()
    {
        QTest::addColumn<Firmware>("fw");
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<int>("capacity"); // -1: no reply buffer at all
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("received");

        const QByteArray good = pattern(20, 3);
        const int timeout = LIBUSB_ERROR_TIMEOUT;
        const QByteArray none;
        // A delay of 0 stands in for "no fault", so that the plain rows can go through the same
        // injectFault() call as the faulty ones.
        const SimFault noFault = SimFault::delay(0); // the unit answers at once, as it normally does

        for (const auto &[name, fw] : {std::pair{"per-packet", kPerPacket64}, std::pair{"streamed", kStreamed64}}) {
            auto row = [&](const char *what) -> QTestData & { return QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(name, what))); };
            const bool streamed = fw.subtype == 0;
            row("plain") << fw << noFault << 64 << 0 << good;
            row("no reply buffer") << fw << noFault << -1 << 0 << none;
            row("another command first") << fw << SimFault::otherCommandFirst(0x30, pattern(4)) << 64 << 0 << good;
            row("garbage in a read of its own") << fw << SimFault::garbageBefore(QByteArray(), true) << 64 << 0 << good;
            // 65 bytes is one more than the capacity of 64. Such a reply is dropped and not cut to
            // size, so the exchange goes on waiting; it ends in a time-out here, and in success in
            // the next row where a fitting reply follows.
            row("reply longer than the buffer") << fw << SimFault::oversizeReply(65) << 64 << timeout << none;
            row("reply longer than the buffer, then a fitting one")
                << fw << SimFault::oversizeReply(65, true) << 64 << 0 << good;
            row("silent controller") << fw << SimFault::silence() << 64 << timeout << none;
            // A stream parser finds the frame anywhere; a per-packet reply must start its read.
            row("garbage in front, same read") << fw << SimFault::garbageBefore() << 64 << (streamed ? 0 : timeout)
                                               << (streamed ? good : none);
            row("split after the header") << fw << SimFault::splitReply() << 64 << (streamed ? 0 : timeout)
                                          << (streamed ? good : none);
            // The whole frame is 20 + 7 = 27 bytes, so a split at 26 holds back just the last
            // byte. The payload is complete in the first read, which is enough for the per-packet
            // parser, while the stream parser joins the two reads.
            row("split in the trailer") << fw << SimFault::splitReply({26}) << 64 << 0 << good;
            // The per-packet parser never looks at the trailer.
            row("bad trailer") << fw << SimFault::badTrailer() << 64 << (streamed ? timeout : 0)
                               << (streamed ? none : good);
            row("bad trailer, then a good frame") << fw << SimFault::badTrailer(QByteArray(), true) << 64 << 0 << good;
            // A buffer of no capacity: the per-packet parser takes the header alone, the stream parser drops every
            // frame with a payload.
            row("capacity 0") << fw << noFault << 0 << (streamed ? timeout : 0) << none;
        }
    }

    void replies()
    {
        QFETCH(Firmware, fw);
        QFETCH(SimFault, fault);
        QFETCH(int, capacity);
        QFETCH(int, result);
        QFETCH(QByteArray, received);
        useFirmware(fw);
        const QByteArray good = pattern(20, 3);
        m_unit->setReply(kCommand, good);
        m_unit->injectFault(kCommand, 1, fault);

        // The buffer is larger than the capacity of 64 that is announced, and 0xEE marks bytes
        // nobody has written. For the rows without a reply buffer the length is -1 and neither
        // variable is passed to the worker.
        quint8 reply[128];
        std::memset(reply, 0xEE, sizeof reply);
        int replyLength = capacity;
        const qint64 start = m_clock->monotonicMs();
        const int r = capacity < 0 ? send(kCommand, pattern(3), nullptr, nullptr) : send(kCommand, pattern(3), reply, &replyLength);

        QCOMPARE(r, result);
        if (result == 0 && capacity > 0) {
            QCOMPARE(replyLength, received.size());
            QCOMPARE(QByteArray(reinterpret_cast<char *>(reply), replyLength), received);
        }
        // The virtual clock moves only as far as the exchange waits, so the elapsed time can be
        // compared for equality with the 1000 ms default of send().
        if (result != 0) {
            QCOMPARE(replyLength, capacity); // only a taken reply sets the length
            QCOMPARE(m_clock->monotonicMs() - start, qint64(1000));
        }
        if (capacity <= 0)
            QCOMPARE(reply[0], quint8(0xEE)); // nothing stored
    }

    void emptyReplyWithNoCapacity()
    {
        // A payload-free reply fits a buffer of no capacity in both parsers.
        for (const Firmware &fw : {kPerPacket64, kStreamed64}) {
            useFirmware(fw);
            m_unit->setReply(kCommand, QByteArray());
            quint8 reply[4] = {};
            int replyLength = 0;
            QCOMPARE(send(kCommand, QByteArray(), reply, &replyLength), 0);
            QCOMPARE(replyLength, 0);
        }
    }

    void perPacketReplyLimit_data()
    {
        QTest::addColumn<int>("payloadLength");
        QTest::addColumn<int>("result");
        // The two rows sit on either side of the limit: one more payload byte turns the result
        // from 0 into a time-out.
        QTest::newRow("1019 bytes fit one read") << 1019 << 0;
        QTest::newRow("1020 bytes do not") << 1020 << int(LIBUSB_ERROR_TIMEOUT);
    }

    void perPacketReplyLimit()
    {
        QFETCH(int, payloadLength);
        QFETCH(int, result);
        useFirmware(kPerPacket64);
        m_unit->setReply(kCommand, pattern(payloadLength));
        // With 2048 bytes of room, the buffer's capacity cannot be the reason why the longer reply
        // is refused.
        QByteArray reply(2048, '\0');
        int replyLength = reply.size();
        QCOMPARE(send(kCommand, QByteArray(), reinterpret_cast<quint8 *>(reply.data()), &replyLength), result);
        if (result == 0)
            QCOMPARE(reply.left(replyLength), pattern(payloadLength));
    }

    void streamedReplyAcrossManyReads()
    {
        useFirmware(kStreamed64);
        // 3000 bytes is well beyond the 1019 that a per-packet reply can carry, so this length
        // works only because the stream parser collects a frame over several reads.
        const QByteArray payload = pattern(3000, 9);
        m_unit->setReply(kCommand, payload);
        QByteArray reply(4096, '\0');
        int replyLength = reply.size();
        QCOMPARE(send(kCommand, QByteArray(), reinterpret_cast<quint8 *>(reply.data()), &replyLength), 0);
        QCOMPARE(reply.left(replyLength), payload);
    }

    void timeUsedUpByOtherFrames()
    {
        // Frames for other commands keep coming until the time is gone: result 1, not a read error.
        useFirmware(kStreamed64);
        // The command itself stays unanswered; the frames queued below carry command 0x30 instead.
        // The last one arrives at 1000 ms, just as the time runs out, so the wait ends with a
        // frame read and not with a failed read.
        m_unit->injectFault(kCommand, 1, SimFault::silence());
        for (int at : {250, 500, 750, 1000})
            m_unit->queueIn(SimController::frame(0x30, pattern(2)), at);
        LogCapture log;
        QCOMPARE(send(kCommand, QByteArray(), nullptr, nullptr, 1000), 1);
        QCOMPARE(log.count(QStringLiteral("wrgb_send_cmd(): libusb read bulk error")), 0);
    }

    void silentControllerLogsOneReadError()
    {
        useFirmware(kPerPacket64);
        m_unit->injectFault(kCommand, 1, SimFault::silence());
        LogCapture log;
        const qint64 start = m_clock->monotonicMs();
        QCOMPARE(send(kCommand, QByteArray(), nullptr, nullptr, 2000), int(LIBUSB_ERROR_TIMEOUT));
        QCOMPARE(m_clock->monotonicMs() - start, qint64(2000));
        // -7 is LIBUSB_ERROR_TIMEOUT. The full 2000 ms still being left shows that a single read
        // was given the whole time-out and not a series of short polls.
        QCOMPARE(log.count(QStringLiteral("wrgb_send_cmd(): libusb read bulk error : -7 Time Left: 2000")), 1);
        QCOMPARE(log.lines().size(), 1);
    }

    void writeErrorIsLoggedNotReturned()
    {
        useFirmware(kPerPacket64);
        // The 107-byte frame goes out as 64 and 43 bytes. The fault index counts from 0, so index
        // 1 breaks the second transfer; -9 in the log line below is LIBUSB_ERROR_PIPE.
        m_unit->injectFault(kCommand, 1, SimFault::writeError(1, LIBUSB_ERROR_PIPE));
        LogCapture log;
        // The frame never arrives whole, so the controller stays silent: the read's time-out is the result.
        QCOMPARE(send(kCommand, pattern(100), nullptr, nullptr), int(LIBUSB_ERROR_TIMEOUT));
        QCOMPARE(log.count(QStringLiteral("wrgb_send_cmd(): libusb write bulk error : -9")), 1);
    }

    void unitGoneWhileWritingEndsTheExchangeAtOnce()
    {
        useFirmware(kPerPacket64);
        m_unit->injectFault(kCommand, 1, SimFault::writeError(1, LIBUSB_ERROR_NO_DEVICE));
        const qint64 start = m_clock->monotonicMs();
        QCOMPARE(send(kCommand, pattern(200), nullptr, nullptr, 5000), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(m_clock->monotonicMs(), start); // no reply phase
        QVERIFY(m_unit->transfers(SimTransfer::In).isEmpty());
        // 200 + 7 = 207 bytes would need four transfers. The second one fails and is still
        // recorded, so two entries mean that the remaining two were never tried.
        QCOMPARE(sizes(m_unit->transfers(SimTransfer::Out)), (QVector<int>{64, 64})); // nothing after the failure
    }

    void unitGoneBeforeItAnswersEndsTheReplyPhase()
    {
        useFirmware(kStreamed64);
        // Here the command arrives whole and the unit disappears instead of replying. The read has
        // to return the error at once, without using up any of the 5000 ms.
        m_unit->injectFault(kCommand, 1, SimFault::unplug());
        const qint64 start = m_clock->monotonicMs();
        QCOMPARE(send(kCommand, pattern(10), nullptr, nullptr, 5000), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(m_clock->monotonicMs(), start);
        QVERIFY(!m_unit->isAttached());
    }

    void rawBulkWrites_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("length");
        QTest::addColumn<QVector<int>>("outTransfers");
        // Only the 64-byte write on a controller link is closed by an empty packet. The 128 bytes
        // go out as one transfer, not split into 64-byte chunks as command frames are.
        QTest::newRow("64 bytes on a controller link") << 1 << 64 << QVector<int>{64, 0};
        QTest::newRow("128 bytes on a controller link") << 1 << 128 << QVector<int>{128};
        QTest::newRow("64 bytes to a radio attached directly") << 2 << 64 << QVector<int>{64};
    }

    void rawBulkWrites()
    {
        QFETCH(int, mode);
        QFETCH(int, length);
        QFETCH(QVector<int>, outTransfers);
        m_worker->usbCommsMode = mode;
        const QByteArray data = pattern(length);
        QCOMPARE(m_worker->sendRawBulk(reinterpret_cast<const quint8 *>(data.constData()), length, 2), 0);
        QCOMPARE(sizes(m_unit->transfers(SimTransfer::Out)), outTransfers);
        QCOMPARE(m_unit->transfers(SimTransfer::Out).first().data, data);
        // Raw image data is no controller frame; the controller model rightly complains about it.
        m_unit->clearProtocolErrors();
    }

    void rawBulkWriteToAVanishedUnit()
    {
        m_bus->detach(*m_unit);
        const QByteArray data = pattern(64);
        QCOMPARE(m_worker->sendRawBulk(reinterpret_cast<const quint8 *>(data.constData()), 64, 2),
                 int(LIBUSB_ERROR_NO_DEVICE));
    }

    void framesForTheRadioStackNeedAnOpenStack()
    {
        // Checked first, because the expected result 1 is meaningful only while no radio stack
        // handle is open.
        QVERIFY(gLyraxPersistentHandle == nullptr);
        QCOMPARE(m_worker->sendWrgbViaLyrax(kCommand, nullptr, 0), 1);
        QVERIFY(m_unit->transfers().isEmpty());
    }

    void hexByteValues_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("3A") << QByteArray("3A") << 0x3A;
        QTest::newRow("0F") << QByteArray("0F") << 0x0F;
        QTest::newRow("lower case") << QByteArray("ff") << 0xFF;
        QTest::newRow("stops at a non-digit") << QByteArray("7G") << 0x7;
        QTest::newRow("no digit") << QByteArray("G7") << 0;
        QTest::newRow("end of text") << QByteArray("5\0", 2) << 0x5;
        // The literal is split because a hexadecimal escape takes every hex digit that follows it;
        // written in one piece, the A would become part of the escape.
        QTest::newRow("top bit in the first") << QByteArray("\xC3" "A") << 0xC3;
        QTest::newRow("top bit in the second") << QByteArray("A\xA9") << 0xA9;
    }

    void hexByteValues()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, value);
        QCOMPARE(hexByte(text.constData()), value);
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
