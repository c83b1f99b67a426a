// The radio host packet reader on byte streams: each packet kind to its listeners, garbage and damaged packets
// skipped with the packets inside them still found, every split of a stream, and its log lines.

#include "LyraxTestSupport.h"
#include "PacketReader.h"

#include <QtTest>

namespace {

// Both listeners, writing what reached them into one list: "<who> <kind> <bytes in hex>", who being B (bootloader
// listener) or A (application listener).
class Recorder : public BootloaderPacketListenerInterface
{
public:
    QStringList calls;

    struct AppSide : ApplicationPacketListenerInterface
    {
        Recorder *r;
        void OnApplicationPacket(ApplicationPacket *p) override { r->note("A app", p); }
        void OnAckPacket(AckPacket *p) override { r->note("A ack", p); }
        void OnNackPacket(NackPacket *p) override { r->note("A nack", p); }
    } app;

    Recorder() { app.r = this; }

    void OnDataPacket(DataPacket *p) override { note("B data", p); }
    void OnApplicationPacket(ApplicationPacket *p) override { note("B app", p); }
    void OnShortWritePacket(ShortWritePacket *p) override { note("B sw", p); }
    void OnAckPacket(AckPacket *p) override { note("B ack", p); }
    void OnNackPacket(NackPacket *p) override { note("B nack", p); }

private:
    void note(const char *what, PacketInterface *p)
    {
        calls << QString("%1 %2").arg(what, QString(toQByteArray(p->GetData(), p->GetSize()).toHex(' ')));
    }
};

// What the listeners get for one whole packet of each kind, in order.
QStringList delivered(const QByteArray &packet)
{
    const QString hex = QString(packet.toHex(' '));
    switch (quint8(packet[0])) {
    case 0x02:
        return quint8(packet[1]) == 0xA1 ? QStringList{"B app " + hex, "A app " + hex} : QStringList{"B sw " + hex};
    case 0x04:
        return {"B data " + hex};
    case 0x10:
        return {"B ack " + hex, "A ack " + hex};
    case 0x11:
        return {"B nack " + hex, "A nack " + hex};
    }
    return {};
}

// Good packets of every kind the reader recognises, encoded by the tests' own encoder.
const QByteArray kCommandResponse = encodeApplicationPacket(3, 0, 1, hexBytes("00 03 07 0a 04 2a"));
const QByteArray kTrace = encodeApplicationPacket(1, 0, 1, QByteArray("\xffready", 6));
const QByteArray kLongest = encodeApplicationPacket(2, 0, 1, QByteArray(255, '\x10')); // length byte 02: 263 bytes
const QByteArray kAck = withCrc(hexBytes("10 0a 00 03 00"));
const QByteArray kNack = withCrc(hexBytes("11 0a 00 03 00 34 12"));
const QByteArray kData = withCrc(hexBytes("04 0a 00 02 00 03 61 62 63"));
const QByteArray kShortWrite = withCrc(hexBytes("02 03 00 03 01 02 03"));
const QByteArray kEmptyShortWrite = withCrc(hexBytes("02 03 00 00"));

// Damaged bytes may start a packet by chance (02, 04, 10, 11) whose length then takes in the bytes behind it; they
// are examined again only once that false packet is complete and rejected. Bytes that start nothing, enough to
// complete the longest false start, let such a stream end with everything found.
const QByteArray kFlush(300, '\xff');

QByteArray corruptLast(QByteArray packet)
{
    packet[packet.size() - 1] = char(packet[packet.size() - 1] ^ 0x5A);
    return packet;
}

QStringList feed(const QList<QByteArray> &chunks, LyraxLogSwitch log = nullptr)
{
    CountingMemory memory;
    Recorder recorder;
    {
        PacketReader reader(&memory, log, &recorder.app, &recorder);
        for (const QByteArray &chunk : chunks)
            reader.ReceivePacket(u8(chunk), quint64(chunk.size()));
    }
    if (memory.liveBlocks() != 0)
        recorder.calls << "leaked memory";
    return recorder.calls;
}

} // namespace

class TestLyraxReader : public QObject
{
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void everySplitDeliversOnce_data();
    void everySplitDeliversOnce();
    void partialPacketWaitsForTheNextChunk();
    void logLines();
};

void TestLyraxReader::streams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("command response") << kCommandResponse << delivered(kCommandResponse);
    QTest::newRow("native trace") << kTrace << delivered(kTrace);
    QTest::newRow("longest application packet") << kLongest << delivered(kLongest);
    QTest::newRow("ack to both, bootloader first") << kAck << delivered(kAck);
    QTest::newRow("nack to both, bootloader first") << kNack << delivered(kNack);
    QTest::newRow("data packet to the bootloader only") << kData << delivered(kData);
    QTest::newRow("short write to the bootloader only") << kShortWrite << delivered(kShortWrite);
    QTest::newRow("short write without data") << kEmptyShortWrite << delivered(kEmptyShortWrite);

    QTest::newRow("FF before a packet is dropped") << hexBytes("ff") + kCommandResponse << delivered(kCommandResponse);
    QTest::newRow("garbage between packets")
        << hexBytes("ff 00 55 aa 13 a1") + kAck + hexBytes("00 01 03 05 07 b1 b2") + kNack + hexBytes("99")
        << delivered(kAck) + delivered(kNack);
    // Requests the host sends and quick-burn blocks are not recognised on the way in.
    QTest::newRow("host-only packets are skipped")
        << withCrc(hexBytes("03 10 00 78 56 34 12")) + withCrc(hexBytes("01 0a 00 78 00 00 00")) + kAck
        << delivered(kAck);

    // Header CRC wrong: rejected at its seventh byte; the ACK that starts at its third byte is found.
    QTest::newRow("wrong header CRC, packet inside")
        << hexBytes("02 a1") + kAck + kData << delivered(kAck) + delivered(kData);
    // Packet CRC wrong: the ACK inside its payload is delivered, and everything after it is examined again in order.
    QTest::newRow("wrong packet CRC, packet inside the payload")
        << corruptLast(encodeApplicationPacket(3, 0, 1, hexBytes("ff") + kAck + hexBytes("11 02"))) + kNack + kFlush
        << delivered(kAck) + delivered(kNack);
    QTest::newRow("wrong CRC of each bootloader kind")
        << corruptLast(kAck) + corruptLast(kNack) + corruptLast(kData) + corruptLast(kShortWrite) + kAck + kFlush
        << delivered(kAck);
    QTest::newRow("truncated ack before a good one") << hexBytes("10 0a 00") + kAck << delivered(kAck);
    QTest::newRow("truncated application header before a packet")
        << kCommandResponse.left(5) + kTrace << delivered(kTrace);
    QTest::newRow("truncated short write before a packet")
        << hexBytes("02 05 00 09 01") + kAck + kNack << delivered(kAck) + delivered(kNack);
    QTest::newRow("a packet left unfinished at the end") << kAck + kCommandResponse.chopped(1) << delivered(kAck);
}

void TestLyraxReader::streams()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QCOMPARE(feed({stream}), expected);
    // Byte by byte the same.
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes << QByteArray(1, c);
    QCOMPARE(feed(bytes), expected);
}

void TestLyraxReader::everySplitDeliversOnce_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("every kind")
        << kCommandResponse + kAck + kTrace + kNack + kData + kShortWrite + kLongest
        << delivered(kCommandResponse) + delivered(kAck) + delivered(kTrace) + delivered(kNack) + delivered(kData) +
               delivered(kShortWrite) + delivered(kLongest);
    QTest::newRow("with garbage and damage")
        << hexBytes("ff 13") + kAck + hexBytes("02 a1") + kNack + corruptLast(kCommandResponse) + kData
        << delivered(kAck) + delivered(kNack) + delivered(kData);
}

void TestLyraxReader::everySplitDeliversOnce()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    for (int at = 0; at <= stream.size(); ++at)
        QVERIFY2(feed({stream.left(at), stream.mid(at)}) == expected, qPrintable(QString("split at %1").arg(at)));
    // Three chunks around each packet boundary region.
    for (int at = 1; at + 3 <= stream.size(); at += 7)
        QVERIFY2(feed({stream.left(at), stream.mid(at, 3), stream.mid(at + 3)}) == expected,
                 qPrintable(QString("chunks at %1").arg(at)));
}

void TestLyraxReader::partialPacketWaitsForTheNextChunk()
{
    CountingMemory memory;
    Recorder recorder;
    PacketReader reader(&memory, nullptr, &recorder.app, &recorder);
    reader.ReceivePacket(u8(kCommandResponse), quint64(kCommandResponse.size() - 1));
    QVERIFY(recorder.calls.isEmpty());
    reader.ReceivePacket(nullptr, 0);
    QVERIFY(recorder.calls.isEmpty());
    reader.ReceivePacket(u8(kCommandResponse.right(1)), 1);
    QCOMPARE(recorder.calls, delivered(kCommandResponse)); // delivered when its last byte came, once

    // ProcessByte alone: a byte that cannot start a packet is rejected, a start is accepted.
    QCOMPARE(reader.ProcessByte(0x33), PacketReader::Rejected);
}

void TestLyraxReader::logLines()
{
    LogCapture log;
    const QByteArray badHeader = hexBytes("02 a1 03 08 01 00 00");
    QCOMPARE(feed({badHeader}, &lyraxLogOn), QStringList());
    QCOMPARE(log.lines, QStringList({"PacketReader::ReceivePacket Data Size = 7",
                                     "PacketReader::ReceivePacket: 02 a1 03 08 01 00 00 \n",
                                     "PacketReader::ErrorHeader: 02 a1 03 08 01 00 \n",
                                     "PacketReader::ReceiveApplicationPacket incorrect header checksum\n"}));
    log.lines.clear();
    QCOMPARE(feed({corruptLast(kTrace)}, &lyraxLogOn), QStringList());
    QCOMPARE(log.lines.size(), 3);
    QCOMPARE(log.lines[2], QString("PacketReader::ReceiveApplicationPacket incorrect payload CRC\n"));
    log.lines.clear();
    // Switched off: nothing at all.
    QCOMPARE(feed({badHeader + corruptLast(kTrace)}), QStringList());
    QVERIFY(log.lines.isEmpty());
}

QTEST_APPLESS_MAIN(TestLyraxReader)
#include "tst_lyrax_reader.moc"
