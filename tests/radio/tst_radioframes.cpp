// The radio bridge frames and reply readers against a scripted link: every read the code makes is answered from a
// list, time passes only by the reads' own time-outs (and pauses), so a silent radio costs no real time.
#include "RadioBridgeFrames.h"
#include "RadioBridgeOps.h"

#include <libusb.h>

#include <QtTest>

#include <cstring>
#include <deque>

namespace rb = radiobridge;
namespace ro = radioops;

namespace {

// fromHex skips characters that are not hex digits, and two adjacent literals join before the
// call, so a long frame can be split at a field boundary.
QByteArray hx(const char *text)
{
    return QByteArray::fromHex(text);
}

// A reply frame written out by hand: 00 24 01 type 00 op 00 length payload, and a byte no reader looks at.
QByteArray reply(quint8 op, const QByteArray &payload, quint8 type = 1, int lengthByte = -1)
{
    // Built through hx() because a plain C string would end at the leading zero byte.
    QByteArray f = hx("0024");
    f.append('\x01').append(char(type)).append('\0').append(char(op)).append('\0');
    // Without an explicit lengthByte, the payload's size is written, except that an empty payload
    // is announced as 0x8E. An explicit value lets a frame promise more than it carries: 40 for a
    // payload of 3 bytes.
    f.append(char(lengthByte >= 0 ? lengthByte : (payload.isEmpty() ? 0x8E : payload.size())));
    return f + payload + hx("5a");
}

// Builds one trace record: five fixed bytes, a count, 7 bytes per counted entry and one closing
// byte. trace(2) is thus 6 + 14 + 1 = 21 bytes long, which a scanner has to step over as a whole.
QByteArray trace(int records)
{
    QByteArray r = hx("b7aa000000");
    r.append(char(records));
    r.append(QByteArray(7 * records, '\x33'));
    return r + hx("d9");
}

// Stands in for the USB link. Calls are answered in list order and the clock moves only inside
// bulkIn() and sleepMs(), so tests can check exact times. Everything written and every time-out
// asked for is recorded for the tests to compare.
class ScriptedLink : public RadioLink
{
public:
    // One scripted transfer: the bytes it delivers and the libusb code it returns with them.
    struct Read
    {
        QByteArray data;
        int result = LIBUSB_SUCCESS;
    };
    // Readable at once, before the host has written anything. A drain therefore consumes these
    // entries, while those in afterWrite survive it.
    std::deque<Read> reads;
    std::deque<Read> afterWrite; // the radio's answers: readable once the host has written its frame
    QVector<QByteArray> written;
    QVector<unsigned> readTimeouts;
    int outResult = LIBUSB_SUCCESS;
    // The simulated clock in milliseconds; a test may set it beforehand to start at an awkward
    // moment.
    qint64 now = 0;
    bool endlessData = false; // every read brings 64 bytes of trace output
    qint64 stopAtMs = -1;     // a link that can be stopped, and is from this time on

    int bulkOut(const quint8 *data, int length, unsigned timeoutMs) override
    {
        Q_UNUSED(timeoutMs)
        written.append(QByteArray(reinterpret_cast<const char *>(data), length));
        // Each write releases one answer, so an operation that asks twice needs two entries. The
        // answer goes behind whatever is still unread.
        if (!afterWrite.empty()) {
            reads.push_back(afterWrite.front());
            afterWrite.pop_front();
        }
        return outResult;
    }
    int bulkIn(quint8 *data, int length, int *transferred, unsigned timeoutMs) override
    {
        readTimeouts.append(timeoutMs);
        *transferred = 0;
        if (endlessData) {
            // Time has to pass even here, or a drain of a link that never falls silent could not
            // reach stopAtMs.
            now += 1;
            const QByteArray t = trace(8).left(std::min(length, 64));
            std::memcpy(data, t.constData(), size_t(t.size()));
            *transferred = t.size();
            return LIBUSB_SUCCESS;
        }
        if (reads.empty()) {
            // A silent read uses up its whole time-out, as a real one would, so the waiting code
            // sees its deadline come nearer and the test ends.
            now += timeoutMs;
            return LIBUSB_ERROR_TIMEOUT;
        }
        Read r = reads.front();
        reads.pop_front();
        // A scripted read may be longer than the caller's buffer; only what fits is handed over.
        const int n = std::min(length, r.data.size());
        std::memcpy(data, r.data.constData(), size_t(n));
        *transferred = n;
        // The rest goes back to the front with the same result, ahead of later entries, so the
        // byte order holds. 209 bytes read through a 64-byte buffer arrive as 64, 64, 64 and 17.
        if (n < r.data.size())
            reads.push_front(Read{r.data.mid(n), r.result});
        // A read that finds data costs 1 ms, whatever its time-out was.
        now += 1;
        return r.result;
    }
    qint64 nowMs() const override { return now; }
    void sleepMs(qint64 ms) override { now += ms; }
    // The default of -1 means a link nobody can stop. A stopAtMs of 0 is a valid time and means
    // stopped from the outset.
    bool stoppable() override { return stopAtMs >= 0; }
    bool stopped() override { return stopAtMs >= 0 && now >= stopAtMs; }

    // For bytes that are there before the host sends; answer() is for those that must only follow
    // a write.
    void queue(const QByteArray &data) { reads.push_back(Read{data, LIBUSB_SUCCESS}); }
    void queueError(int code) { reads.push_back(Read{QByteArray(), code}); }
    void answer(const QByteArray &data) { afterWrite.push_back(Read{data, LIBUSB_SUCCESS}); }
};

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The names and types in QFETCH must match those given to addColumn.
class TestRadioFrames : public QObject
{
    Q_OBJECT

private slots:
    // Check bytes worked out by hand (XOR of every byte before them).
    void framesCarryTheirCheckByte_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("no payload: version") << 226 << QByteArray() << hx("aabbe200f3");
        // 0xAA ^ 0xBB is 0x11, and 0x11 ^ 0xE2 ^ 0x00 gives the check byte 0xF3. The length byte
        // is present even when there is no payload.
        QTest::newRow("API 88 write of 5") << 3 << hx("01580005") << hx("aabb0304015800054a");
        QTest::newRow("key 8") << 32 << hx("ff0000000800" "08") << hx("aabb2007ff000000080008c9");
        QTest::newRow("fourth-generation wrapped API 88 write")
            << 3 << hx("015800123401000105") << hx("aabb030901580012340100010561");
        QTest::newRow("side") << 122 << QByteArray() << hx("aabb7a006b");
    }
    void framesCarryTheirCheckByte()
    {
        QFETCH(int, op);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, frame);
        ScriptedLink link;
        QCOMPARE(rb::sendFrame(link, quint8(op), reinterpret_cast<const quint8 *>(payload.constData()),
                               payload.size(), 10),
                 LIBUSB_SUCCESS);
        // Comparing the whole list also proves that the frame went out in a single write, not in
        // pieces.
        QCOMPARE(link.written, QVector<QByteArray>{frame});
    }

    void operationsSendTheirFrames_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("API 88 write") << "api88" << hx("aabb0304015800054a");
        QTest::newRow("key 8") << "key8" << hx("aabb2007ff000000080008c9");
        QTest::newRow("storage cell 1 read") << "cell1" << hx("aabbd2020100c0");
        // 0x1E3050 little-endian: 50 30 1E 00.
        QTest::newRow("name block read") << "name" << hx("aabb1d045030" "1e00" "76");
        // The address travels low byte first: 0x00040010 becomes 10 00 04 00.
        QTest::newRow("word read at 0x00040010") << "word" << hx("aabb1d041000" "0400" "1c");
    }
    void operationsSendTheirFrames()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, frame);
        // Nothing answers on this link, so the operations run into their time-outs on the
        // simulated clock. Their results are ignored; only what they sent counts.
        ScriptedLink link;
        quint8 buffer[64] = {};
        int length = 64;
        const quint8 five = 5;
        if (operation == "api88")
            ro::apiSet(link, 88, &five, 1);
        else if (operation == "key8")
            ro::osdKey(link, 8);
        else if (operation == "cell1")
            ro::storageGet(link, 1, buffer, &length);
        else if (operation == "name")
            ro::readNameBlock(link, buffer, &length);
        else if (operation == "word")
            ro::readWord(link, buffer, &length, true);
        // value(0) yields an empty array when nothing was written, which makes the comparison fail
        // where at(0) would assert. Frames after the first are not looked at.
        QCOMPARE(link.written.value(0), frame);
    }

    // One table for the reply scan: reads as the radio delivered them -> result, stored bytes, reported length.
    void replyScan_data()
    {
        QTest::addColumn<int>("awaited");
        QTest::addColumn<QVector<QByteArray>>("reads");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("length");
        // The complete frame is 00 24 01 01 00 e2 00 03 07 07 01 5a; the rows below cut it at
        // different places.
        const QByteArray r226 = reply(226, hx("070701"));
        QTest::newRow("whole") << 226 << QVector<QByteArray>{r226} << 128 << 0 << hx("070701") << 3;
        // The cut falls after five bytes, so the op and the length arrive only with the second
        // read.
        QTest::newRow("split in two") << 226 << QVector<QByteArray>{r226.left(5), r226.mid(5)} << 128 << 0
                                      << hx("070701") << 3;
        // The first read ends in a 00 that may or may not begin a frame. It must be kept until the
        // next read brings 24, while the 11 22 before it can go.
        QTest::newRow("lone 00 ends a read") << 226 << QVector<QByteArray>{hx("1122") + r226.left(1), r226.mid(1)}
                                             << 128 << 0 << hx("070701") << 3;
        QTest::newRow("header cut short") << 226 << QVector<QByteArray>{r226.left(3), r226.mid(3, 1), r226.mid(4)}
                                          << 128 << 0 << hx("070701") << 3;
        // 0x8E would be 142 as a count; here it has to be taken as no payload, or the scan would
        // wait for bytes that never come.
        QTest::newRow("length 8E is empty") << 139 << QVector<QByteArray>{reply(139, QByteArray())} << 128 << 0
                                            << QByteArray() << 0;
        QTest::newRow("other op, trace record, stray bytes first")
            << 226 << QVector<QByteArray>{hx("ff0011b7") + reply(122, hx("01")) + trace(2) + r226} << 128 << 0
            << hx("070701") << 3;
        // trace(3) is 28 bytes long and its first 10 hold the count and part of the entries, so
        // the scanner has to remember the unfinished record across reads.
        QTest::newRow("trace record split across reads")
            << 226 << QVector<QByteArray>{trace(3).left(10), trace(3).mid(10) + r226} << 128 << 0 << hx("070701") << 3;
        // A type 2 frame counts as a refusal even though its op, 122, is not the awaited 226. The
        // good reply behind it in the same read is not used.
        QTest::newRow("refusal ends the wait before a later reply")
            << 226 << QVector<QByteArray>{reply(122, QByteArray(), 2) + r226} << 128 << -1 << QByteArray() << 0;
        QTest::newRow("refusal in a read of its own")
            << 226 << QVector<QByteArray>{reply(3, QByteArray(), 2), r226} << 128 << -1 << QByteArray() << 0;
        QTest::newRow("type 3 is a reply too") << 226 << QVector<QByteArray>{reply(226, hx("080001"), 3)} << 128 << 0
                                               << hx("080001") << 3;
        // With type 7 the awaited op and a plausible payload are not enough; the scan moves on to
        // the next frame.
        QTest::newRow("unknown type is no frame start")
            << 226 << QVector<QByteArray>{reply(226, hx("090909"), 7) + r226} << 128 << 0 << hx("070701") << 3;
        // The stored bytes stop at the capacity of 128, yet the reported length stays the declared
        // 200. A caller of receiveReply() must not take that length as the number of bytes in its
        // buffer.
        QByteArray big(200, '\x41');
        QTest::newRow("200 bytes into 128") << 3 << QVector<QByteArray>{reply(3, big).left(100), reply(3, big).mid(100)}
                                            << 128 << 0 << big.left(128) << 200;
        QTest::newRow("silence") << 226 << QVector<QByteArray>{} << 128 << -1 << QByteArray() << 0;
        // The frame promises 40 bytes and brings 3. A partial payload is never handed out; the
        // wait runs out and fails.
        QTest::newRow("declared length never arrives")
            << 226 << QVector<QByteArray>{reply(226, hx("070701"), 1, 40)} << 128 << -1 << QByteArray() << 0;
        // The bootloader start's value sits at offsets 13 to 16 of the frame, past its own payload.
        QTest::newRow("op 140 value") << 140
                                      << QVector<QByteArray>{reply(140, hx("0102")) + hx("a1a2a3a4a5a6")} << 128 << 0
                                      << hx("a3a4a5a6") << 4;
        // This frame ends at offset 10: eight header bytes, two of payload and the closing 5a. As
        // offsets 13 to 16 do not exist, the payload itself is the result.
        QTest::newRow("op 140 without the bytes after it")
            << 140 << QVector<QByteArray>{reply(140, hx("0102"))} << 128 << 0 << hx("0102") << 2;
    }
    void replyScan()
    {
        QFETCH(int, awaited);
        QFETCH(QVector<QByteArray>, reads);
        QFETCH(int, capacity);
        QFETCH(int, result);
        QFETCH(QByteArray, stored);
        QFETCH(int, length);
        ScriptedLink link;
        for (const QByteArray &r : reads)
            link.queue(r);
        // Larger than any capacity in the table and filled with a marker, so a write past the
        // capacity shows up in the check below.
        QByteArray buffer(256, '\xEE');
        // Goes in as the buffer's capacity and comes back as the reply's length.
        int n = capacity;
        QCOMPARE(rb::receiveReply(link, quint8(awaited), reinterpret_cast<quint8 *>(buffer.data()), &n, 10), result);
        // After a failure neither the buffer nor the length is promised, so only the result is
        // checked.
        if (result == 0) {
            QCOMPARE(n, length);
            QCOMPARE(buffer.left(stored.size()), stored);
            QCOMPARE(buffer.at(capacity), '\xEE'); // nothing past the capacity
        }
        // libusb takes a time-out of 0 as no limit, hence the lower bound. The upper one is the
        // full wait of 10 s.
        for (unsigned t : link.readTimeouts)
            QVERIFY(t > 0 && t <= 10000);
        // The extra 10 ms covers the reads that found data, at 1 ms each.
        QVERIFY(link.now <= 10000 + 10);
    }

    void replyScanPassesLibusbErrorsUp()
    {
        for (int code : {LIBUSB_ERROR_IO, LIBUSB_ERROR_NO_DEVICE}) {
            ScriptedLink link;
            // Half a frame is already held when the error comes; it must not turn the error into
            // an ordinary time-out.
            link.queue(reply(226, hx("07")).left(4));
            link.queueError(code);
            quint8 buffer[8];
            int n = 8;
            QCOMPARE(rb::receiveReply(link, 226, buffer, &n, 10), code);
        }
    }

    // Time-outs count in whole seconds from the start; the last read never gets a time-out of 0 or less.
    void replyScanTimeOutsShrinkAndStayPositive()
    {
        ScriptedLink link;
        link.now = 999; // just before a whole second passes
        // These reads bring the clock to 1000, 1001 and 1002 ms, so the first one already crosses
        // the whole second.
        for (int i = 0; i < 3; ++i)
            link.queue(hx("ff"));
        quint8 buffer[8];
        int n = 8;
        QCOMPARE(rb::receiveReply(link, 226, buffer, &n, 2), -1);
        QVERIFY(!link.readTimeouts.isEmpty());
        for (unsigned t : link.readTimeouts)
            QVERIFY(t == 2000 || t == 1000);
    }

    // A caller's time-out of 0 (or less) ends the wait at once: a read of libusb with 0 would wait for ever.
    void noReadWithoutATimeOut()
    {
        for (int seconds : {0, -3}) {
            ScriptedLink link;
            // A good reply is waiting, and both calls still have to fail: no time means no read,
            // even if data is there.
            link.queue(reply(226, hx("070701")));
            quint8 buffer[8];
            int n = 8;
            QCOMPARE(rb::receiveReply(link, 226, buffer, &n, seconds), -1);
            QCOMPARE(rb::receiveMemoryReply(link, 29, buffer, &n, seconds), -1);
            // A negative number of seconds turned into unsigned would be huge: -3000 becomes
            // 4294964296. The upper bound catches that.
            for (unsigned t : link.readTimeouts)
                QVERIFY(t > 0 && t < 0x80000000u);
        }
    }

    // An operation stores no more than its caller holds, whatever length the radio claims.
    void operationsClampTheReplyToTheCaller()
    {
        ScriptedLink link;
        link.answer(reply(210, QByteArray(20, '\x77')));
        QByteArray buffer(16, '\xEE');
        int n = 4;
        QCOMPARE(ro::storageGet(link, 118, reinterpret_cast<quint8 *>(buffer.data()), &n), 0);
        // Unlike receiveReply(), the operation reports what it stored: 20 bytes came, 4 fit, so
        // the length is 4.
        QCOMPARE(n, 4);
        QCOMPARE(buffer, QByteArray(4, '\x77') + QByteArray(12, '\xEE'));

        ScriptedLink version;
        version.answer(reply(226, hx("0708090a0b")));
        n = 3;
        QCOMPARE(ro::getVersion(version, reinterpret_cast<quint8 *>(buffer.data()), &n), 0);
        QCOMPARE(n, 3);
        // The buffer is reused, so the fourth byte is still the 77 from the storage read above; an
        // overrun would have made it 0a.
        QCOMPARE(buffer.left(4), hx("07080977"));
    }

    void windowOverflowFails()
    {
        quint8 buffer[8];
        rb::ReplyScanner scanner(226, buffer, 8);
        // An incomplete trace record kept in the window, then more than the window holds.
        const QByteArray start = trace(255).left(1700);
        // trace(255) is 6 + 1785 + 1 = 1792 bytes long. With 1700 of them the record is unfinished
        // and has to stay in the window.
        QCOMPARE(scanner.feed(reinterpret_cast<const quint8 *>(start.constData()), start.size()), rb::ScanResult::NeedMore);
        // The first 92 of these would complete the record, but 1700 + 400 bytes do not fit
        // together, and the feed has to report that and not drop data silently.
        const QByteArray more(400, '\x01');
        QCOMPARE(scanner.feed(reinterpret_cast<const quint8 *>(more.constData()), more.size()), rb::ScanResult::Overflow);
    }

    void memoryScan_data()
    {
        QTest::addColumn<int>("awaited");
        QTest::addColumn<QVector<QByteArray>>("reads");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("stored");
        QByteArray name("VORN TX 1");
        // Padded with zero bytes to 30, which is 0x1E, the last byte of the unframed header in the
        // rows below.
        name = name.leftJustified(30, '\0');
        QTest::newRow("framed name block") << 29 << QVector<QByteArray>{reply(29, name)} << 0 << name;
        QTest::newRow("framed, split") << 29 << QVector<QByteArray>{reply(29, name).left(20), reply(29, name).mid(20)}
                                       << 0 << name;
        QTest::newRow("write acknowledged with 8E") << 28 << QVector<QByteArray>{reply(28, QByteArray())} << 0
                                                    << QByteArray();
        // Memory replies count only with type 1. receiveReply() would have accepted the type 3
        // frame at the front.
        QTest::newRow("type 3 and other ops do not count")
            << 29 << QVector<QByteArray>{reply(29, hx("01"), 3) + reply(3, hx("02")) + reply(29, hx("0304"))} << 0
            << hx("0304");
        QTest::newRow("no refusals on memory ops: a type-2 frame is passed over")
            << 29 << QVector<QByteArray>{reply(29, hx("01"), 2) + reply(29, hx("0506"))} << 0 << hx("0506");
        // Eleven reads of noise, so that the entry added behind them is the twelfth, the one that
        // is also tried without a frame header.
        QVector<QByteArray> eleven(11, hx("ffff"));
        QTest::newRow("twelfth read: unframed name")
            << 29 << (eleven + QVector<QByteArray>{hx("0000001e") + name}) << 0 << name;
        QByteArray bad = name;
        // Zero padding is accepted in an unframed name, but one control byte inside it rejects the
        // whole block.
        bad[3] = '\x07';
        QTest::newRow("twelfth read: unframed name with a control byte")
            << 29 << (eleven + QVector<QByteArray>{hx("0000001e") + bad}) << -1 << QByteArray();
        // The last byte, 0x1C, is 28, the awaited op. The acknowledgement carries no data, so the
        // length is 0.
        QTest::newRow("twelfth read: unframed write acknowledgement")
            << 28 << (eleven + QVector<QByteArray>{hx("000000001c")}) << 0 << QByteArray();
        // The same bytes that succeed as the twelfth read come one read early. They hold no frame,
        // so the scan passes over them and the wait runs out.
        QTest::newRow("eleventh read is scanned as usual")
            << 29 << (QVector<QByteArray>(10, hx("ffff")) + QVector<QByteArray>{hx("0000001e") + name}) << -1
            << QByteArray();
        QTest::newRow("silence") << 29 << QVector<QByteArray>{} << -1 << QByteArray();
    }
    void memoryScan()
    {
        QFETCH(int, awaited);
        QFETCH(QVector<QByteArray>, reads);
        QFETCH(int, result);
        QFETCH(QByteArray, stored);
        ScriptedLink link;
        for (const QByteArray &r : reads)
            link.queue(r);
        QByteArray buffer(64, '\0');
        int n = 64;
        QCOMPARE(rb::receiveMemoryReply(link, quint8(awaited), reinterpret_cast<quint8 *>(buffer.data()), &n, 10),
                 result);
        if (result == 0) {
            QCOMPARE(n, stored.size());
            QCOMPARE(buffer.left(n), stored);
        }
    }

    void drainEndsOnAnEmptyReadOrError()
    {
        ScriptedLink link;
        link.queue(hx("0102"));
        link.queue(hx("0304"));
        QCOMPARE(rb::drain(link), 0);
        // Two reads with data and a third that times out. That time-out is the normal end of a
        // drain and is not reported as an error.
        QCOMPARE(link.readTimeouts.size(), 3);
        QVERIFY(link.reads.empty());

        ScriptedLink failing;
        failing.queueError(LIBUSB_ERROR_NO_DEVICE);
        QCOMPARE(rb::drain(failing), LIBUSB_ERROR_NO_DEVICE);
    }

    // A radio whose trace output never pauses: the drain gives up after its bounded number of reads.
    void drainIsBounded()
    {
        ScriptedLink link;
        link.endlessData = true;
        QCOMPARE(rb::drain(link), 0);
        // Giving up still counts as success, so an operation can go ahead on a radio that never
        // falls silent.
        QVERIFY(link.readTimeouts.size() <= rb::kDrainMaxReads);
    }

    // A stop ends every wait of a link that can be stopped within one slice of its reads, whatever the wait's own
    // time-out (the MAC loader's start is awaited for 300 s), and once it came no frame goes out: an operation on
    // the stopped link writes nothing. Links nobody can stop read each time-out in one go (the cases above).
    void stopEndsTheWaits_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<qint64>("stopAt");
        QTest::newRow("reply of 300 s") << "reply" << 300 << qint64(2000);
        // The stop comes 1 ms after a whole second, so a slice may just have begun and can run to
        // its end.
        QTest::newRow("reply, stop just after a slice began") << "reply" << 10 << qint64(1001);
        QTest::newRow("reply, stopped before the wait") << "reply" << 10 << qint64(0);
        QTest::newRow("memory reply") << "memory" << 10 << qint64(3100);
        QTest::newRow("drain of a quiet radio") << "drain" << 0 << qint64(300);
        // Every read costs 1 ms here, so the stop arrives only after a hundred reads. The drain
        // has to look for it between reads and not just when one comes back empty.
        QTest::newRow("drain of a radio that keeps talking") << "busy drain" << 0 << qint64(100);
    }

    void stopEndsTheWaits()
    {
        QFETCH(QString, wait);
        QFETCH(int, seconds);
        QFETCH(qint64, stopAt);
        ScriptedLink link;
        // This also makes the link stoppable, which is what makes the code under test cut its
        // waits into slices.
        link.stopAtMs = stopAt;
        link.endlessData = wait == QLatin1String("busy drain");
        quint8 buffer[8];
        int n = 8;
        int result = 0;
        if (wait == QLatin1String("reply"))
            result = rb::receiveReply(link, rb::op::MacBootloaderStarted, buffer, &n, seconds);
        else if (wait == QLatin1String("memory"))
            result = rb::receiveMemoryReply(link, rb::op::MemoryRead, buffer, &n, seconds);
        else
            result = rb::drain(link);

        QCOMPARE(result, rb::kStopped);
        // The wait may not end before the stop, nor more than one slice after it.
        QVERIFY2(link.now >= stopAt && link.now - stopAt <= rb::kStopSliceMs,
                 qPrintable(QStringLiteral("ended at %1 ms").arg(link.now)));
        for (unsigned t : link.readTimeouts)
            QVERIFY(t > 0 && t <= unsigned(rb::kStopSliceMs));
        // The clock stays past stopAt, so everything from here on meets a link that is already
        // stopped.
        QCOMPARE(rb::sendFrame(link, rb::op::MacStart, nullptr, 0, 10), rb::kStopped);
        quint8 cell[8];
        int cellLength = 8;
        // Operations turn the stop into their general failure value 1; only the frame layer
        // returns kStopped.
        QCOMPARE(radioops::storageGet(link, 1, cell, &cellLength), 1);
        int side = 0;
        QCOMPARE(radioops::getSide(link, &side), 1);
        QVERIFY(link.written.isEmpty());
    }

    void sideAcceptsOnlyOneOrTwo_data()
    {
        QTest::addColumn<QVector<QByteArray>>("replies");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("side");
        // How many requests getSide() has to send before it accepts a side or gives up.
        QTest::addColumn<int>("frames");
        QTest::newRow("transmitter") << QVector<QByteArray>{reply(122, hx("01"))} << 0 << 1 << 1;
        // A side of 0 is not an answer yet, so the request goes out again and the second reply
        // decides.
        QTest::newRow("zero, then receiver") << QVector<QByteArray>{reply(122, hx("00")), reply(122, hx("02"))} << 0
                                             << 2 << 2;
        // Five requests are the limit. After that the result is 1 and the side stays 0.
        QTest::newRow("zero five times") << QVector<QByteArray>(5, reply(122, hx("00"))) << 1 << 0 << 5;
        QTest::newRow("a side of 7 is no side") << QVector<QByteArray>(5, reply(122, hx("07"))) << 1 << 0 << 5;
        QTest::newRow("two bytes are no side") << QVector<QByteArray>(5, reply(122, hx("0101"))) << 1 << 0 << 5;
        QTest::newRow("silent") << QVector<QByteArray>{} << 1 << 0 << 5;
    }
    void sideAcceptsOnlyOneOrTwo()
    {
        QFETCH(QVector<QByteArray>, replies);
        QFETCH(int, result);
        QFETCH(int, side);
        QFETCH(int, frames);
        ScriptedLink link;
        // All replies are readable before the first request, and each attempt takes one. A drain
        // inside getSide() would swallow them and break the counts.
        for (const QByteArray &r : replies)
            link.queue(r);
        int got = 0;
        QCOMPARE(ro::getSide(link, &got), result);
        QCOMPARE(got, side);
        QCOMPARE(link.written.size(), frames);
        for (const QByteArray &f : link.written)
            QCOMPARE(f, hx("aabb7a006b"));
    }

    void apiReadDropsTheEchoAndClampsToTheCaller()
    {
        ScriptedLink link;
        link.queue(hx("b7bb")); // left over from before: drained
        // The first three bytes echo the request, 0x5D being 93. Of the 20 bytes behind them, 4
        // fit the caller.
        link.answer(reply(3, hx("025d00") + QByteArray(20, '\x09')));
        quint8 buffer[8] = {};
        int n = 4;
        QCOMPARE(ro::apiGet(link, 93, nullptr, 0, buffer, &n), 0);
        QCOMPARE(n, 4);
        // The fifth byte is still the zero from the initialisation, which shows that nothing was
        // written past n.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 5), hx("0909090900"));

        ScriptedLink shortEcho;
        // A reply shorter than the three echo bytes gives a length of 0 and still succeeds; the
        // subtraction must not go below zero.
        shortEcho.answer(reply(3, hx("02")));
        n = 4;
        QCOMPARE(ro::apiGet(shortEcho, 93, nullptr, 0, buffer, &n), 0);
        QCOMPARE(n, 0);
    }

    void lengthLimitsSendNothing()
    {
        ScriptedLink link;
        const QByteArray data(254, '\x01');
        const auto *d = reinterpret_cast<const quint8 *>(data.constData());
        QCOMPARE(ro::storageSet(link, 1, d, 254), 1);
        // The payload begins with three bytes, as in 01 58 00, so 253 more make 256, one above
        // what the single length byte can express.
        QCOMPARE(ro::apiSet(link, 88, d, 253), 1);
        QVERIFY(link.written.isEmpty());
    }

    void versionRules()
    {
        const quint8 v[3] = {7, 7, 1};
        const quint8 zero[3] = {0, 9, 9};
        QVERIFY(ro::versionUsable(v, 3));
        QVERIFY(!ro::versionUsable(v, 2));
        // Three bytes are not enough if the first is 0, whatever the other two hold.
        QVERIFY(!ro::versionUsable(zero, 3));
    }

    void bracketRules()
    {
        QStringList seen;
        // Makes a step that notes its name and returns a fixed result. The name and result are
        // copied because the parameters are gone by the time the step runs; the list is captured
        // by reference so that all steps share it.
        const auto step = [&](const char *name, int r) {
            return [&seen, name, r] {
                seen << name;
                return r;
            };
        };
        // Under rule A a failing closing step fails the whole, although the operation itself
        // succeeded.
        QCOMPARE(ro::runBracketed(ro::BracketRule::A, step("49", 0), step("op", 0), step("50", 1)), 1);
        // Rule B lets the same closing failure pass.
        QCOMPARE(ro::runBracketed(ro::BracketRule::B, step("49", 0), step("op", 0), step("50", 1)), 0);
        // Under rule C even a failed operation counts as success; the next line shows rule A
        // reporting it.
        QCOMPARE(ro::runBracketed(ro::BracketRule::C, step("49", 0), step("op", 1), step("50", 0)), 0);
        QCOMPARE(ro::runBracketed(ro::BracketRule::A, step("49", 0), step("op", 1), step("50", 0)), 1);
        // The four runs above have filled the list.
        seen.clear();
        // If the opening step fails, its own code comes back unchanged and neither the operation
        // nor the closing step runs.
        QCOMPARE(ro::runBracketed(ro::BracketRule::A, step("49", -7), step("op", 0), step("50", 0)), -7);
        QCOMPARE(seen, QStringList{"49"});
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestRadioFrames)
#include "tst_radioframes.moc"
