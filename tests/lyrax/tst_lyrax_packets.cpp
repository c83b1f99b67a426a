// Radio host packets: their bytes laid out by hand (CRCs from Python's crcmod, or the tests' bitwise CRC where the
// token varies), the readers on short input, fragmentation, reassembly and its refusals, and trace arguments.

#include "ByteBuffer.h"
#include "LyraxTestSupport.h"
#include "Packets.h"

#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(std::shared_ptr<PacketInterface>)

namespace {

// The packet's bytes as they stand, without calling Serialize first.
QByteArray bytesOf(const PacketInterface &packet) { return toQByteArray(packet.GetData(), packet.GetSize()); }

// An empty array stands for a packet that has no buffer to give. The buffer isn't freed here: it
// stays with the packet, as the liveBlocks checks at the end of the tests confirm.
QByteArray serialized(PacketInterface &packet)
{
    ByteBuffer *b = packet.Serialize();
    return b ? toQByteArray(b->data(), b->size()) : QByteArray();
}

// Consecutive byte values, wrapping after 0xFF: counting(10, 1) gives 01 to 0a. A lost, doubled or
// moved byte shows up in a comparison.
QByteArray counting(int length, int from = 0)
{
    QByteArray out(length, '\0');
    for (int i = 0; i < length; ++i)
        out[i] = char((i + from) & 0xFF);
    return out;
}

// A received packet: its own buffer and a view over it, as the reader hands them out.
struct Received
{
    Received(MemoryManagerInterface *memory, const QByteArray &bytes)
        : buffer(memory, u8(bytes), quint64(bytes.size()), 0), packet(memory, &buffer)
    {
    }
    // Has to be declared before the packet, which takes its address: members are built in this
    // order and destroyed in reverse, so the view goes before the buffer it looks at.
    ByteBuffer buffer;
    ApplicationPacket packet;
};

} // namespace

class TestLyraxPackets : public QObject
{
    Q_OBJECT

private slots:
    void bootloaderAndQuickBurnBytes();
    void commandBytesAndReaders();
    void readersStayInsideShortPackets();
    void builtViewedAndCopiedOwnership();
    void oversizedPayloadsAreRefused();
    void fragmentation_data();
    void fragmentation();
    void reassembly_data();
    void reassembly();
    void traceArguments_data();
    void traceArguments();
    void macTraceArguments_data();
    void macTraceArguments();
};

void TestLyraxPackets::bootloaderAndQuickBurnBytes()
{
    // Lives outside the inner block, so that all packets are gone when the live blocks are counted
    // at the end.
    CountingMemory memory;
    {
        const QByteArray ten = counting(10, 1);
        AckPacket ack(&memory, 10, 3);
        ReadPacket read(&memory, 16, 0x12345678);
        WritePacket write(&memory, 10, 120);
        ShortWritePacket shortWrite(&memory, 3, u8(hexBytes("01 02 03")), 3);
        DataPacket data(&memory, 10, 2, u8(QByteArray("abc")), 3);
        DataPacket emptyData(&memory, 10, 1, nullptr, 0);
        QuickBurnPacket block(&memory, 5, u8(ten), 10);
        QuickBurnPacket erase(&memory, QuickBurnPacket::kEraseIndex, nullptr, 0);

        // Laid out by hand; the CRC bytes come from crcmod.
        QCOMPARE(serialized(ack), hexBytes("10 0a 00 03 00 91"));
        // Type 03, id 16 as 10 00, then 0x12345678 with its low byte first, then the CRC.
        QCOMPARE(serialized(read), hexBytes("03 10 00 78 56 34 12 f0"));
        // The last argument takes four bytes here: 120 is 78 00 00 00.
        QCOMPARE(serialized(write), hexBytes("01 0a 00 78 00 00 00 40"));
        // Type 02, id 03 00, a length of one byte, the three data bytes and the CRC.
        QCOMPARE(serialized(shortWrite), hexBytes("02 03 00 03 01 02 03 b0"));
        // Type 04, id 0a 00, block number 02 00, the length byte 03, the text and the CRC.
        QCOMPARE(serialized(data), hexBytes("04 0a 00 02 00 03 61 62 63 6a"));
        // A null pointer is allowed when the size is 0; the packet then ends with a zero length
        // byte and its CRC.
        QCOMPARE(serialized(emptyData), withCrc(hexBytes("04 0a 00 01 00 00")));

        // The quick-burn block is zero-filled after its data and its CRC covers the index, not the A1 A2 marker.
        QCOMPARE(serialized(block), hexBytes("a1 a2 05 00") + ten + QByteArray(246, '\0') + hexBytes("83 b1 b2"));
        // The erase packet is as long as a data block: 4 bytes of marker and index, 256 zeros, the
        // CRC and the two end bytes make 263.
        QCOMPARE(serialized(erase), hexBytes("a1 a2 ff ff") + QByteArray(256, '\0') + hexBytes("fa b1 b2"));
        QCOMPARE(block.GetIndex(), quint16(5));
        QCOMPARE(erase.GetIndex(), quint16(0xFFFF));

        QVERIFY(ack.IsValid());
        QCOMPARE(ack.GetId(), quint16(10));
        QCOMPARE(ack.GetValue(), quint16(3));
        QCOMPARE(data.GetBlockNumber(), quint16(2));
        QCOMPARE(toQByteArray(data.GetPacketData(), data.GetDataSize()), QByteArray("abc"));
        QCOMPARE(toQByteArray(shortWrite.GetPacketData(), shortWrite.GetDataSize()), hexBytes("01 02 03"));
        QCOMPARE(shortWrite.GetId(), quint16(3));

        // A NACK as the radio sends it.
        ByteBuffer nackBytes(&memory, u8(hexBytes("11 0a 00 03 00 34 12 f8")), 8, 0);
        NackPacket nack(&memory, &nackBytes);
        QVERIFY(nack.IsValid());
        QCOMPARE(nack.GetId(), quint16(10));
        // The error code sits in bytes 5 and 6, low byte first.
        QCOMPARE(nack.GetErrorCode(), quint16(0x1234));
        *nackBytes.at(5) = 0x35;
        // Byte 5 was changed after the first check had passed, with the stored CRC left alone. The
        // view has to compute the CRC over the buffer again instead of keeping its earlier answer.
        QVERIFY(!nack.IsValid());
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
}

void TestLyraxPackets::commandBytesAndReaders()
{
    CountingMemory memory;
    const QByteArray data = hexBytes("01 00 aa bb cc");
    Command command(&memory, 97, COMMAND_TYPE_WRITE, u8(data), 5);
    // The token differs from packet to packet, so it is read back here and put into the expected
    // bytes.
    const quint8 token = command.GetToken();
    QVERIFY(token != 0xFF);
    // Header CRC (of 02 a1 03 0d 01 00) from crcmod; the packet CRC depends on the token.
    const QByteArray expected =
        hexBytes("02 a1 03 0d 01 00 7d ff 01") + char(token) + hexBytes("61 00") + data;
    // The packet CRC covers everything before it, the header with its own CRC included. Byte 3 of
    // the header, 0x0d, is the packet's size less 5: 18 - 5 = 13.
    QCOMPARE(serialized(command), expected + char(referenceCrc8(expected)));

    QVERIFY(command.IsHeaderValid());
    QVERIFY(command.IsPayloadValid());
    QVERIFY(command.HasFixedFields());
    QCOMPARE(command.GetType(), quint8(APPLICATION_PACKET_COMMAND));
    QCOMPARE(command.GetFragmentCount(), quint8(1));
    QCOMPARE(command.GetFragmentIndex(), quint8(0));
    // Five fixed bytes, which are ff, the command type, the token and the two id bytes, and then
    // the five data bytes.
    QCOMPARE(command.GetPayloadSize(), quint64(10));
    QCOMPARE(command.GetId(), quint16(97));
    QCOMPARE(command.GetCommandType(), quint8(COMMAND_TYPE_WRITE));
    QCOMPARE(toQByteArray(command.GetCommandData(), command.GetDataSize()), data);

    // A command the radio answers with, built by the test's own encoder, read through a view.
    Received answer(&memory, encodeApplicationPacket(3, 0, 1, hexBytes("00 03 2a 0a 04 07 08 0d")));
    Command response(&memory, &answer.buffer);
    QVERIFY(response.IsHeaderValid() && response.IsPayloadValid());
    // The id is in payload bytes 3 and 4, low byte first: 0a 04 reads as 0x040A.
    QCOMPARE(response.GetId(), quint16(0x040A));
    QCOMPARE(response.GetToken(), quint8(0x2A));
    QCOMPARE(response.GetCommandType(), quint8(COMMAND_TYPE_READ_RESPONSE));
    QCOMPARE(toQByteArray(response.GetCommandData(), response.GetDataSize()), hexBytes("07 08 0d"));

    Received event(&memory, encodeApplicationPacket(4, 0, 1, hexBytes("34 12 99")));
    QCOMPARE(Event(&memory, &event.buffer).GetId(), quint16(0x1234));
    Received transfer(&memory, encodeApplicationPacket(2, 0, 1, hexBytes("02 07 00 de ad")));
    DataTransferPacket dt(&memory, &transfer.buffer);
    QCOMPARE(dt.GetDirection(), quint8(2));
    // The data begins after three fixed bytes: the direction 02 and then 07 00.
    QCOMPARE(toQByteArray(dt.GetTransferData(), dt.GetDataSize()), hexBytes("de ad"));

    // A damaged header or payload is seen as such.
    *answer.buffer.at(6) ^= 1;
    QVERIFY(!response.IsHeaderValid());
    QVERIFY(response.IsPayloadValid() == false); // the packet CRC covered the header CRC too
}

void TestLyraxPackets::readersStayInsideShortPackets()
{
    CountingMemory memory;
    // A command whose payload stops after its first byte: every reader past it gives 0 or nothing.
    Received shortCommand(&memory, encodeApplicationPacket(3, 0, 1, hexBytes("ff")));
    Command command(&memory, &shortCommand.buffer);
    // A command needs five payload bytes before its data and this one has a single byte.
    QVERIFY(!command.HasFixedFields());
    QCOMPARE(command.GetId(), quint16(0));
    QCOMPARE(command.GetToken(), quint8(0));
    QCOMPARE(command.GetDataSize(), quint64(0));
    QVERIFY(command.GetCommandData() == nullptr);

    // Fewer bytes than a frame: no payload at all.
    ByteBuffer three(&memory, u8(hexBytes("02 a1 03")), 3, 0);
    ApplicationPacket stub(&memory, &three);
    QCOMPARE(stub.GetPayloadSize(), quint64(0));
    // The frame takes 8 bytes, seven of header and one of packet CRC, so three bytes can't even
    // hold the header CRC.
    QVERIFY(!stub.IsHeaderValid());
    QVERIFY(!stub.HasFixedFields());

    ByteBuffer two(&memory, u8(hexBytes("10 0a")), 2, 0);
    AckPacket ack(&memory, &two);
    QCOMPARE(ack.GetId(), quint16(0));
    QVERIFY(!ack.IsValid());
    ByteBuffer empty(&memory);
    // A buffer that holds nothing has to be handled as well as one that is merely too short.
    QVERIFY(!AckPacket(&memory, &empty).IsValid());
    DataPacket data(&memory, &two);
    QCOMPARE(data.GetDataSize(), quint64(0));

    // Mostly pairs of one byte too few and just enough. Type 3 needs five payload bytes, type 4
    // two and type 2 three. Type 1 needs seven, or only one when that byte is ff. Type 9 has no
    // fixed fields to miss, so an empty payload is whole.
    struct Row { quint8 type; const char *payload; bool whole; } rows[] = {
        {3, "ff 02 00 0a", false}, {3, "ff 02 00 0a 00", true}, {4, "01", false}, {4, "01 00", true},
        {2, "02 00", false},       {2, "02 00 00", true},       {1, "", false},   {1, "ff", true},
        {1, "01 02 03 04 05 06", false}, {1, "01 02 03 04 05 06 00", true}, {9, "", true},
    };
    for (const Row &row : rows) {
        Received r(&memory, encodeApplicationPacket(row.type, 0, 1, hexBytes(row.payload)));
        QVERIFY2(r.packet.HasFixedFields() == row.whole, row.payload);
    }
}

void TestLyraxPackets::builtViewedAndCopiedOwnership()
{
    CountingMemory memory;
    {
        const QByteArray bytes = encodeApplicationPacket(1, 0, 1, hexBytes("ff 68 69"));
        auto *buffer = new ByteBuffer(&memory, u8(bytes), quint64(bytes.size()), 0);
        // Taken once the buffer exists, so that only what the view itself allocates could change
        // the count.
        const size_t blocksBefore = memory.liveBlocks();
        Trace *view = new Trace(&memory, buffer);
        QCOMPARE(memory.liveBlocks(), blocksBefore); // a view allocates nothing
        QVERIFY(view->GetBytes() == buffer);
        // Copying a view gives a packet that owns its bytes, unlike the view it was made from.
        Trace *copy = new Trace(*view);
        QVERIFY(copy->GetBytes() != buffer);
        QCOMPARE(bytesOf(*copy), bytes);
        delete view; // leaves the viewed buffer alone
        QCOMPARE(toQByteArray(buffer->data(), buffer->size()), bytes);
        // The viewed buffer belongs to this test. It goes after the view and before the copy,
        // whose bytes are then compared once more.
        delete buffer;
        QCOMPARE(bytesOf(*copy), bytes); // the copy holds its own bytes
        delete copy;
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
    // Nothing was given back twice or without having been handed out.
    QCOMPARE(memory.badFrees, 0);

    // Built in memory that runs out: a packet without bytes that says so.
    memory.failFrom = int(memory.requests.size()) + 1; // the buffer object, not its storage
    AckPacket ack(&memory, 1, 2);
    // The constructor has no other way to report the failure here, so a caller has to ask IsBuilt
    // before using the packet.
    QVERIFY(!ack.IsBuilt());
    QCOMPARE(ack.GetSize(), quint64(0));
    QVERIFY(ack.Serialize() == nullptr);
    // Whatever the constructor did obtain before the failure was given back.
    QCOMPARE(memory.liveBlocks(), size_t(0));
}

void TestLyraxPackets::oversizedPayloadsAreRefused()
{
    CountingMemory memory;
    // 255 fragments of 248 bytes carry 63,240 payload bytes; one byte more cannot be counted.
    const QByteArray largest(63240 - 5, 'x');
    Command fits(&memory, 1, COMMAND_TYPE_WRITE, u8(largest), quint64(largest.size()));
    QVERIFY(fits.IsBuilt());
    // A full packet of 256 bytes has 8 bytes of frame, which leaves 248 for payload: 255 * 248 =
    // 63240. Five of these are the command's fixed bytes, hence the 63240 - 5 data bytes above.
    QCOMPARE(fits.GetPayloadSize(), quint64(63240));
    PacketFragmenter fragmenter(&memory);
    QVERIFY(fragmenter.SetPacket(&fits));
    // The fragment count travels in one byte, so 255 is the most it can say.
    QCOMPARE(fragmenter.GetFragmentCount(), quint8(255));

    const QByteArray tooLarge(63240 - 4, 'x');
    Command refused(&memory, 1, COMMAND_TYPE_WRITE, u8(tooLarge), quint64(tooLarge.size()));
    QVERIFY(!refused.IsBuilt());
    // The fragmenter still held the packet accepted above. A refused one clears it, so
    // GetNextFragment gives nothing rather than fragments of the earlier packet.
    QVERIFY(!fragmenter.SetPacket(&refused));
    QVERIFY(fragmenter.GetNextFragment() == nullptr);

    // A packet built whole (as a collected one is) is refused by the fragmenter all the same.
    ApplicationPacket whole(&memory, 3, 0, 1, u8(QByteArray(63241, 'y')), 63241);
    // The general constructor takes a payload of any fragment count's size, here one byte over the
    // limit, so the fragmenter has to check for itself.
    QVERIFY(whole.IsBuilt());
    QVERIFY(!fragmenter.SetPacket(&whole));
    QCOMPARE(fragmenter.GetFragmentCount(), quint8(0));

    // Bootloader and quick-burn fields of one byte or one block.
    QVERIFY(!ShortWritePacket(&memory, 1, u8(QByteArray(256, 'z')), 256).IsBuilt());
    // 255 is the largest value of the one-byte length field; 256 above would be written as 0.
    QVERIFY(ShortWritePacket(&memory, 1, u8(QByteArray(255, 'z')), 255).IsBuilt());
    QVERIFY(!DataPacket(&memory, 1, 1, u8(QByteArray(256, 'z')), 256).IsBuilt());
    QVERIFY(!QuickBurnPacket(&memory, 1, u8(QByteArray(257, 'z')), 257).IsBuilt());
    // The quick-burn packet has no length field and is bounded by its block of 256 bytes.
    QVERIFY(QuickBurnPacket(&memory, 1, u8(QByteArray(256, 'z')), 256).IsBuilt());
}

void TestLyraxPackets::fragmentation_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<QByteArray>("firstHeader");
    QTest::addColumn<QByteArray>("lastHeader");
    // Sizes of whole packets on the wire, each fragment's payload plus the 8 bytes of frame.
    QTest::addColumn<QList<int>>("sizes");
    // Headers laid out by hand, their CRCs from crcmod.
    QTest::newRow("248: one packet of 256")
        << 248 << hexBytes("02 a1 03 fb 01 00 6c") << hexBytes("02 a1 03 fb 01 00 6c") << QList<int>{256};
    // 249 is 248 + 1, so the second fragment is 1 + 8 = 9 bytes. The length bytes are the sizes
    // less 5: 0xfb for 256 and 0x04 for 9.
    QTest::newRow("249: two fragments") << 249 << hexBytes("02 a1 03 fb 02 00 53") << hexBytes("02 a1 03 04 02 01 7f")
                                     << QList<int>{256, 9};
    QList<int> many;
    for (int i = 0; i < 255; ++i)
        many << 256;
    // An empty header means that the test doesn't compare the headers of this row.
    QTest::newRow("63,240: 255 fragments") << 63240 << QByteArray() << QByteArray() << many;
    QTest::newRow("5: the smallest command") << 5 << QByteArray() << QByteArray() << QList<int>{13};
    // An exact multiple of 248 must not leave an empty third fragment behind.
    QTest::newRow("496: two full fragments") << 496 << QByteArray() << QByteArray() << QList<int>{256, 256};
}

void TestLyraxPackets::fragmentation()
{
    QFETCH(int, payload);
    QFETCH(QByteArray, firstHeader);
    QFETCH(QByteArray, lastHeader);
    QFETCH(QList<int>, sizes);
    CountingMemory memory;
    {
        // The column gives the payload size, and a command adds five bytes of its own in front of
        // the data. For the row with 5 the data is empty.
        const QByteArray data = counting(payload - 5);
        Command command(&memory, 0x0102, COMMAND_TYPE_WRITE, u8(data), quint64(data.size()));
        command.Serialize();
        const QByteArray wholePayload = toQByteArray(command.GetPayload(), command.GetPayloadSize());

        PacketFragmenter fragmenter(&memory);
        QVERIFY(fragmenter.SetPacket(&command));
        PacketReassembler reassembler(&memory);
        QList<QByteArray> wire;
        // A null pointer ends the loop. The fragments aren't deleted here: the fragmenter keeps
        // them, and the count of live blocks at the end shows that it frees them.
        while (ApplicationPacket *fragment = fragmenter.GetNextFragment()) {
            const QByteArray bytes = serialized(*fragment);
            wire << bytes;
            // Every fragment is a checked packet of its own.
            QCOMPARE(quint8(bytes[6]), referenceCrc8(bytes.left(6)));
            QCOMPARE(quint8(bytes.back()), referenceCrc8(bytes.chopped(1)));
            QCOMPARE(quint8(bytes[3]), quint8(bytes.size() - 5));
            QCOMPARE(quint8(bytes[4]), quint8(sizes.size()));
            // This fragment is already in the list, so its index, which starts at 0, is one less
            // than the list's size.
            QCOMPARE(quint8(bytes[5]), quint8(wire.size() - 1));
        }
        QList<int> got;
        for (const QByteArray &bytes : wire)
            got << bytes.size();
        QCOMPARE(got, sizes);
        if (!firstHeader.isEmpty()) {
            QCOMPARE(wire.first().left(7), firstHeader);
            QCOMPARE(wire.last().left(7), lastHeader);
        }

        // Back together on the other side, with the whole payload once the last fragment came.
        for (int i = 0; i < wire.size(); ++i) {
            // The received packet dies at the end of each turn, so the reassembler can't rely on
            // earlier fragments still being there and has to keep their bytes.
            Received r(&memory, wire[i]);
            const bool whole = reassembler.AddFragment(&r.packet);
            QCOMPARE(whole, i == wire.size() - 1);
            if (whole) {
                ApplicationPacket *p = reassembler.GetPacket();
                QCOMPARE(p->GetType(), quint8(3));
                QCOMPARE(toQByteArray(p->GetPayload(), p->GetPayloadSize()), wholePayload);
            }
        }
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
}

// One step of a reassembly: a fragment arrives (type, index, count, payload) and the reassembler reports a whole
// packet with that payload, or nothing.
struct Step
{
    quint8 type, index, count;
    QByteArray payload;
    bool whole;
    // Compared only when whole is true; the other steps leave it empty.
    QByteArray wholePayload;
};
// Needed so that a test table can hold a QList<Step> as a column, and it must come before the
// first use of that type in addColumn.
Q_DECLARE_METATYPE(QList<Step>)

void TestLyraxPackets::reassembly_data()
{
    QTest::addColumn<QList<Step>>("steps");
    // The first part alone is a complete command: its six payload bytes cover the five fixed ones
    // and one byte of data. It can therefore serve both as the start of a collection and as a
    // whole packet.
    const QByteArray a = hexBytes("ff 03 01 02 01 aa"), b = hexBytes("bb cc"), c = hexBytes("dd");
    const QByteArray ab = a + b, abc = a + b + c;
    QTest::newRow("three in order") << QList<Step>{{3, 0, 3, a, false, {}}, {3, 1, 3, b, false, {}},
                                                   {3, 2, 3, c, true, abc}};
    // The dropped fragment does no lasting harm: the next index 0 starts a collection that
    // completes.
    QTest::newRow("a later fragment without its start is dropped")
        << QList<Step>{{3, 1, 2, b, false, {}}, {3, 0, 2, a, false, {}}, {3, 1, 2, b, true, ab}};
    // Indexes 1 and 2 then arrive in the right order, but the start is gone and nothing comes of
    // them.
    QTest::newRow("a skipped index drops the collection")
        << QList<Step>{{3, 0, 3, a, false, {}}, {3, 2, 3, c, false, {}}, {3, 1, 3, b, false, {}},
                       {3, 2, 3, c, false, {}}};
    // A repeat is refused even with the same bytes, so the reassembler doesn't try to recognise a
    // fragment sent twice.
    QTest::newRow("a repeated index drops the collection")
        << QList<Step>{{3, 0, 3, a, false, {}}, {3, 1, 3, b, false, {}}, {3, 1, 3, b, false, {}},
                       {3, 2, 3, c, false, {}}};
    // The result is exactly the second start and its follower, without a byte of the two fragments
    // collected before.
    QTest::newRow("index 0 starts again") << QList<Step>{{3, 0, 3, c, false, {}}, {3, 1, 3, c, false, {}},
                                                         {3, 0, 2, a, false, {}}, {3, 1, 2, b, true, ab}};
    // The whole packet is delivered at once, and the fragment that would have completed the
    // interrupted collection finds nothing to join.
    QTest::newRow("a whole packet drops the collection")
        << QList<Step>{{3, 0, 2, a, false, {}}, {3, 0, 1, a, true, a}, {3, 1, 2, b, false, {}}};
    QTest::newRow("another count drops the collection")
        << QList<Step>{{3, 0, 3, a, false, {}}, {3, 1, 2, b, false, {}}, {3, 2, 3, c, false, {}}};
    // The last step would complete the first one if the stray fragment had only been ignored, so
    // it shows that the collection was dropped.
    QTest::newRow("another type drops the collection")
        << QList<Step>{{3, 0, 2, a, false, {}}, {1, 1, 2, b, false, {}}, {3, 1, 2, b, false, {}}};
    // Index 2 of 2 is out of range. It also costs the collection, since the fitting index 1 after
    // it completes nothing.
    QTest::newRow("index at or past the count") << QList<Step>{{3, 0, 2, a, false, {}}, {3, 2, 2, b, false, {}},
                                                               {3, 1, 2, b, false, {}}};
    QTest::newRow("count 0 and a lone index 3") << QList<Step>{{3, 0, 0, a, false, {}}, {3, 3, 1, a, false, {}}};
    // Four payload bytes, one short of a command's fixed fields, so the packet is not delivered
    // although it came whole.
    QTest::newRow("a short whole command") << QList<Step>{{3, 0, 1, hexBytes("ff 03 01 02"), false, {}}};
    // The same check on the joined payload: 2 + 2 bytes are again one short. The first fragment
    // can't be judged alone, as the rest may still come.
    QTest::newRow("a short collected command")
        << QList<Step>{{3, 0, 2, hexBytes("ff 03"), false, {}}, {3, 1, 2, hexBytes("01 02"), false, {}}};
    // Fragments without payload still move the index on. The joined two bytes are just enough for
    // an event's id.
    QTest::newRow("empty fragments") << QList<Step>{{4, 0, 3, {}, false, {}}, {4, 1, 3, hexBytes("34 12"), false, {}},
                                                    {4, 2, 3, {}, true, hexBytes("34 12")}};
    QTest::newRow("a done packet is not continued")
        << QList<Step>{{3, 0, 2, a, false, {}}, {3, 1, 2, b, true, ab}, {3, 2, 3, c, false, {}}};
}

void TestLyraxPackets::reassembly()
{
    QFETCH(QList<Step>, steps);
    CountingMemory memory;
    {
        PacketReassembler reassembler(&memory);
        for (int i = 0; i < steps.size(); ++i) {
            const Step &s = steps[i];
            Received r(&memory, encodeApplicationPacket(s.type, s.index, s.count, s.payload));
            const bool whole = reassembler.AddFragment(&r.packet);
            QVERIFY2(whole == s.whole, qPrintable(QString("step %1").arg(i)));
            if (whole) {
                ApplicationPacket *p = reassembler.GetPacket();
                // Has to be read before the next AddFragment: a later fragment that completes
                // nothing leaves GetPacket null, as the last row of the table shows.
                QCOMPARE(toQByteArray(p->GetPayload(), p->GetPayloadSize()), s.wholePayload);
                QCOMPARE(p->GetType(), s.type);
            } else {
                QVERIFY(reassembler.GetPacket() == nullptr);
            }
        }
    }
    QCOMPARE(memory.liveBlocks(), size_t(0));
}

void TestLyraxPackets::traceArguments_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<quint32>("index");
    QTest::addColumn<QList<QByteArray>>("arguments");
    // The arguments start after seven fixed bytes, with the index in bytes 2 to 5, low byte first.
    // Each argument is a length byte and its data: 02 12 34 and then 01 ff.
    QTest::newRow("two arguments") << hexBytes("01 02 01 02 03 04 02 02 12 34 01 ff") << 0x04030201u
                                   << QList<QByteArray>{hexBytes("12 34"), hexBytes("ff")};
    // The second argument claims five bytes and only four follow. It is left out altogether, not
    // handed over cut short.
    QTest::newRow("last argument claims too much") << hexBytes("01 02 01 00 00 00 02 01 7f 05 01 02 03 04") << 1u
                                                   << QList<QByteArray>{hexBytes("7f")};
    // An argument of length 0 is delivered as an empty one and is not taken for the end of the
    // list. The index has its top bit set, so it has to be read as unsigned.
    QTest::newRow("empty argument") << hexBytes("01 02 00 00 00 80 02 00 01 09") << 0x80000000u
                                    << QList<QByteArray>{QByteArray(), hexBytes("09")};
    QTest::newRow("no arguments") << hexBytes("01 02 05 00 00 00 00") << 5u << QList<QByteArray>{};
    // The length byte says 1 and nothing follows it, so there is no argument.
    QTest::newRow("length byte is the last") << hexBytes("01 02 05 00 00 00 01 01") << 5u << QList<QByteArray>{};
    // After the module byte ff all the rest is one argument, with no index and no length byte. The
    // index column is not compared for these rows.
    QTest::newRow("native text") << QByteArray("\xffhello", 6) << 0u << QList<QByteArray>{"hello"};
    QTest::newRow("native text, empty") << hexBytes("ff") << 0u << QList<QByteArray>{};
}

void TestLyraxPackets::traceArguments()
{
    QFETCH(QByteArray, payload);
    QFETCH(quint32, index);
    QFETCH(QList<QByteArray>, arguments);
    CountingMemory memory;
    // The encoder adds 8 bytes of frame to the payload. Its result is a temporary that is gone
    // after this line, so the trace below reads what the buffer took from it.
    ByteBuffer bytes(&memory, u8(encodeApplicationPacket(1, 0, 1, payload)), quint64(payload.size() + 8), 0);
    Trace trace(&memory, &bytes);
    QCOMPARE(trace.GetModule(), quint8(payload[0]));
    if (trace.GetModule() != Trace::kNativeTextModule)
        QCOMPARE(trace.GetTraceIndex(), index);
    ByteBuffer out(&memory);
    QList<QByteArray> got;
    // The bound of 100 ends the loop if the reader ever stops moving forward, and the comparison
    // below then fails instead of the test hanging.
    while (trace.GetNextArgument(&out) && got.size() < 100)
        got << toQByteArray(out.data(), out.size());
    QCOMPARE(got, arguments);
    QVERIFY(!trace.GetNextArgument(&out)); // and stays at the end
}

void TestLyraxPackets::macTraceArguments_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QByteArray>>("arguments");
    // After the two index bytes and one more byte, each argument has a byte in front of a two-byte
    // length, high byte first. So 00 00 02 gives "ab", 01 00 00 gives an empty argument, and 02 00
    // 05 claims five bytes where two are left and is dropped.
    QTest::newRow("two, then one too long")
        << hexBytes("12 34 03 00 00 02 61 62 01 00 00 02 00 05 78 79") << QList<QByteArray>{"ab", QByteArray()};
    // The length 01 00 is 256; read with the low byte first it would be 1.
    QTest::newRow("big-endian length") << hexBytes("00 01 01 07 01 00") + QByteArray(256, 'q')
                                       << QList<QByteArray>{QByteArray(256, 'q')};
    // Only one of the two length bytes is there, so no argument is read.
    QTest::newRow("length cut off") << hexBytes("00 01 01 07 00") << QList<QByteArray>{};
    QTest::newRow("index only") << hexBytes("00 01") << QList<QByteArray>{};
}

void TestLyraxPackets::macTraceArguments()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<QByteArray>, arguments);
    CountingMemory memory;
    // The buffer holds the bare data without a packet frame, as the reader for these traces starts
    // at its first byte.
    ByteBuffer bytes(&memory, u8(data), quint64(data.size()), 0);
    Trace trace(&memory, &bytes);
    // High byte first, unlike GetTraceIndex: 12 34 reads as 0x1234. The casts keep a byte of 0x80
    // or more from being widened as a negative char.
    QCOMPARE(trace.GetMacTraceIndex(), quint16((quint8(data[0]) << 8) | quint8(data[1])));
    ByteBuffer out(&memory);
    QList<QByteArray> got;
    while (trace.GetNextMacArgument(&out) && got.size() < 100)
        got << toQByteArray(out.data(), out.size());
    // Only complete arguments are in the list; the reader stops at the first one that doesn't fit.
    QCOMPARE(got, arguments);
}

QTEST_APPLESS_MAIN(TestLyraxPackets)
#include "tst_lyrax_packets.moc"
