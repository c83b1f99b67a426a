// The radio host stack's byte buffer, byte helpers, CRC-8, allocation helpers, lock guard and log lines.

#include "ByteBuffer.h"
#include "LyraxBytes.h"
#include "LyraxLog.h"
#include "LyraxTestSupport.h"

#include <QtTest>

#include <stdexcept>

class TestLyraxBytes : public QObject
{
    Q_OBJECT

private slots:
    void bufferGrowsExactly();
    void bufferConstructionAndCopy();
    void bufferOperations();
    void bufferTakesItsOwnBytesWhileItGrows();
    void bufferKeepsItsBytesWhenMemoryRunsOut();
    void byteHelpers();
    void crc8_data();
    void crc8();
    void lockGuardReleasesOnEveryExit();
    void logLines();
};

void TestLyraxBytes::bufferGrowsExactly()
{
    CountingMemory memory;
    {
        ByteBuffer buffer(&memory, nullptr, 0, 0);
        QCOMPARE(memory.requests.size(), size_t(0)); // no storage while the capacity is 0
        QVERIFY(buffer.data() == nullptr);
        QVERIFY(buffer.push_back(0x5A));
        QCOMPARE(memory.requests, std::vector<size_t>({1}));
        QCOMPARE(buffer.capacity(), quint64(1));

        // A full buffer of size s that takes n more bytes has a capacity of exactly s + n, not a doubled one.
        const QByteArray more = hexBytes("01 02 03 04 05 06 07");
        QVERIFY(buffer.append(u8(more), 7));
        QCOMPARE(memory.requests, std::vector<size_t>({1, 8}));
        QCOMPARE(buffer.capacity(), quint64(8));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), int(buffer.size())),
                 hexBytes("5a 01 02 03 04 05 06 07"));
        QCOMPARE(memory.liveBlocks(), size_t(1)); // the old block went back

        QVERIFY(buffer.push_back(0x08));
        QCOMPARE(buffer.capacity(), quint64(9));

        // Room below the capacity is used without a new block; clear keeps the storage.
        QVERIFY(buffer.reserve(20));
        QCOMPARE(buffer.capacity(), quint64(20));
        const size_t requestsBefore = memory.requests.size();
        QVERIFY(buffer.append(u8(more), 7));
        buffer.clear();
        QCOMPARE(buffer.size(), quint64(0));
        QCOMPARE(buffer.capacity(), quint64(20));
        QVERIFY(buffer.reserve(5));
        QCOMPARE(memory.requests.size(), requestsBefore);
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
    QCOMPARE(memory.badFrees, 0);
}

void TestLyraxBytes::bufferConstructionAndCopy()
{
    CountingMemory memory;
    const QByteArray bytes = hexBytes("de ad be ef");
    {
        // The capacity is the larger of the size and the request.
        ByteBuffer a(&memory, u8(bytes), 4, 64);
        QCOMPARE(a.capacity(), quint64(64));
        QCOMPARE(a.size(), quint64(4));
        ByteBuffer b(&memory, u8(bytes), 4, 2);
        QCOMPARE(b.capacity(), quint64(4));
        // Without initial bytes the size is set and the bytes are left for the owner.
        ByteBuffer c(&memory, nullptr, 10, 0);
        QCOMPARE(c.size(), quint64(10));

        ByteBuffer copy(a);
        QCOMPARE(copy.allocator(), &memory);
        QCOMPARE(copy.capacity(), quint64(4));
        QVERIFY(!copy.differs(a));
        QVERIFY(copy.data() != a.data());
        *copy.at(3) = 0;
        QVERIFY(copy.differs(a));
        QCOMPARE(*a.at(3), uint8_t(0xEF));
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
}

void TestLyraxBytes::bufferOperations()
{
    CountingMemory memory;
    ByteBuffer a(&memory);
    ByteBuffer b(&memory);
    QVERIFY(!a.differs(b)); // two empty buffers
    const QByteArray bytes = hexBytes("10 20 30");
    QVERIFY(a.assign(u8(bytes), 3));
    QVERIFY(a.differs(b)); // sizes differ
    QVERIFY(b.assign(a));
    QVERIFY(!a.differs(b));
    QCOMPARE(b.capacity(), quint64(3));
    QVERIFY(b.resize(5));
    QCOMPARE(b.capacity(), quint64(5));
    QCOMPARE(b.size(), quint64(5));
    QVERIFY(b.resize(2)); // shrinking the size keeps the storage
    QCOMPARE(b.capacity(), quint64(5));
    QCOMPARE(*b.at(1), uint8_t(0x20));
    // Assigning a buffer its own bytes leaves them as they were.
    QVERIFY(a.assign(a.data() + 1, 2));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(a.data()), 2), hexBytes("20 30"));
}

// Appending or assigning bytes that lie in the buffer's own storage, when the buffer must grow for them: the old block
// goes back only after they were copied (the test memory overwrites a block as it takes it back).
void TestLyraxBytes::bufferTakesItsOwnBytesWhileItGrows()
{
    CountingMemory memory;
    {
        ByteBuffer buffer(&memory, u8(hexBytes("01 02 03")), 3, 0);
        QVERIFY(buffer.append(buffer.data(), buffer.size()));
        QCOMPARE(buffer.capacity(), quint64(6));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 6), hexBytes("01 02 03 01 02 03"));
        QVERIFY(buffer.append(buffer.at(4), 2));
        QCOMPARE(buffer.capacity(), quint64(8));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 8), hexBytes("01 02 03 01 02 03 02 03"));
        // Room left: no new block, the bytes move within the storage.
        QVERIFY(buffer.reserve(12));
        QVERIFY(buffer.append(buffer.data(), 4));
        QCOMPARE(buffer.capacity(), quint64(12));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 12),
                 hexBytes("01 02 03 01 02 03 02 03 01 02 03 01"));
        QVERIFY(buffer.assign(buffer));
        QCOMPARE(buffer.size(), quint64(12));
        QVERIFY(buffer.assign(buffer.at(6), 6));
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 6), hexBytes("02 03 01 02 03 01"));
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
    QCOMPARE(memory.badFrees, 0);
}

void TestLyraxBytes::bufferKeepsItsBytesWhenMemoryRunsOut()
{
    CountingMemory memory;
    const QByteArray bytes = hexBytes("01 02 03");
    ByteBuffer buffer(&memory, u8(bytes), 3, 0);
    memory.failFrom = int(memory.requests.size());
    QVERIFY(!buffer.push_back(4));
    QVERIFY(!buffer.append(u8(bytes), 3));
    QVERIFY(!buffer.resize(100));
    QVERIFY(!buffer.assign(u8(bytes), 4));
    QCOMPARE(buffer.size(), quint64(3));
    QCOMPARE(buffer.capacity(), quint64(3));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), 3), bytes);

    ByteBuffer none(&memory, u8(bytes), 3, 0); // construction that gets no memory holds nothing
    QCOMPARE(none.size(), quint64(0));
    QVERIFY(none.data() == nullptr);
}

void TestLyraxBytes::byteHelpers()
{
    uint8_t b[4] = {0, 0, 0, 0};
    // A little-endian field at bytes 0 and 1: byte 1 is the place of hi.
    SplitU16(0x1234, &b[1], &b[0]);
    QCOMPARE(b[0], uint8_t(0x34));
    QCOMPARE(b[1], uint8_t(0x12));
    QCOMPARE(MakeU16(b[1], b[0]), uint16_t(0x1234));
    QCOMPARE(MakeU16(0xFF, 0xFE), uint16_t(0xFFFE));

    SplitU32(0xA1B2C3D4, &b[3], &b[2], &b[1], &b[0]);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(b), 4), hexBytes("d4 c3 b2 a1"));
    QCOMPARE(MakeU32(b[3], b[2], b[1], b[0]), 0xA1B2C3D4u);
    SplitU32(0xA1B2C3D4, &b[0], &b[1], &b[2], &b[3]);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(b), 4), hexBytes("a1 b2 c3 d4"));
    QCOMPARE(MakeU32(0xFF, 0, 0, 0x80), 0xFF000080u);
}

void TestLyraxBytes::crc8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    // Expected values from Python: crcmod.predefined.mkCrcFun('crc-8') over the same bytes.
    QTest::newRow("empty") << QByteArray() << 0x00;
    QTest::newRow("check 123456789") << QByteArray("123456789") << 0xF4;
    QTest::newRow("command header") << hexBytes("02 a1 03 08 01 00") << 0xBD;
    QTest::newRow("00") << hexBytes("00") << 0x00;
    QTest::newRow("01") << hexBytes("01") << 0x07;
    QTest::newRow("80") << hexBytes("80") << 0x89;
    QTest::newRow("ff") << hexBytes("ff") << 0xF3;
    const struct { quint32 seed; int length; int crc; } random[] = {
        {1, 1, 0x5C},   {2, 2, 0xAD},   {3, 7, 0x21},    {4, 31, 0x44},    {5, 64, 0x5A},
        {6, 255, 0xB9}, {7, 263, 0x8B}, {8, 1000, 0x65}, {9, 65536, 0x3D},
    };
    for (const auto &r : random)
        QTest::addRow("random seed %u, %d bytes", r.seed, r.length) << lcgBytes(r.seed, r.length) << r.crc;
}

void TestLyraxBytes::crc8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    QCOMPARE(int(Crc8(u8(bytes), size_t(bytes.size()))), crc);
    // The tests' own bitwise encoder agrees with crcmod too.
    QCOMPARE(int(referenceCrc8(bytes)), crc);
}

namespace {
class RecordingLock : public LockInterface
{
public:
    void Acquire() override { calls += 'A'; }
    void Release() override { calls += 'R'; }
    QString calls;
};
} // namespace

void TestLyraxBytes::lockGuardReleasesOnEveryExit()
{
    RecordingLock lock;
    {
        LockGuard guard(&lock);
        QCOMPARE(lock.calls, QString("A"));
    }
    QCOMPARE(lock.calls, QString("AR"));
    try {
        LockGuard guard(&lock);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(lock.calls, QString("ARAR"));

    CountingMemory memory;
    auto *buffer = LyraxNew<ByteBuffer>(&memory, &memory, nullptr, 0, 16);
    QVERIFY(buffer);
    QCOMPARE(memory.requests, std::vector<size_t>({sizeof(ByteBuffer), 16}));
    LyraxDelete(buffer, &memory);
    QCOMPARE(memory.liveBlocks(), size_t(0));
    memory.failFrom = 0;
    QVERIFY(LyraxNew<ByteBuffer>(&memory, &memory) == nullptr);
}

void TestLyraxBytes::logLines()
{
    LogCapture log;
    QByteArray bytes(341, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);

    LyraxLog(nullptr, "not written %d\n", 1);
    LyraxLogHex(nullptr, "L", u8(bytes), 3);
    QVERIFY(log.lines.isEmpty());

    LyraxLog(&lyraxLogOn, "AppBoardWorker::SendCommand %s(%d) Size = %d\n", "IS_BOOTLDR", 148, 13);
    LyraxLogHex(&lyraxLogOn, "Label", u8(bytes), 3);
    LyraxLogHex(&lyraxLogOn, "Label", u8(bytes), 0);
    LyraxLogHex(&lyraxLogOn, "L", u8(bytes), 341);
    LyraxLogHex(&lyraxLogOn, "L", u8(bytes), 340);
    LyraxLog(&lyraxLogOn, "%s", QByteArray(2000, 'x').constData());

    QCOMPARE(log.lines.size(), 6);
    QCOMPARE(log.lines[0], QString("AppBoardWorker::SendCommand IS_BOOTLDR(148) Size = 13\n"));
    QCOMPARE(log.lines[1], QString("Label: 00 01 02 \n"));
    QCOMPARE(log.lines[2], QString("Label: \n"));
    QCOMPARE(log.lines[3], QString("L: array is too long\n"));
    // 340 bytes are dumped; the line is then cut at the 1023 characters a log line holds.
    QVERIFY(log.lines[4].startsWith("L: 00 01 02 "));
    QVERIFY(log.lines[4].contains(" fe ff 00 01 "));
    QCOMPARE(log.lines[4].size(), 1023);
    QVERIFY(log.lines[4].endsWith("53 "));
    QCOMPARE(log.lines[5].size(), 1023);
    for (const QString &category : log.categories)
        QCOMPARE(category, QString("default"));
}

QTEST_APPLESS_MAIN(TestLyraxBytes)
#include "tst_lyrax_bytes.moc"
