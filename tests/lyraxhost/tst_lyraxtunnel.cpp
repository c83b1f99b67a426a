// The tunnel's frames and byte parsers on their own: bytes in, what reaches the stack and the MAC trace printer out.
// Every expected byte string below is worked out by hand from the frame layout.
#include "LyraxTunnel.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QtTest>

#include <vector>

using Bytes = std::vector<uint8_t>;
// Registers the byte vector with Qt's meta-type system, which addColumn and QFETCH need to carry
// it through a test table.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::vector<Bytes>)

namespace {

// Turns spaced hex text into bytes, so "12 34" gives 0x12 and 0x34; the spaces only help the
// reader.
Bytes hex(const char *text)
{
    const QByteArray b = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return Bytes(b.begin(), b.end());
}

// The comparisons go through this hex text so that a failing QCOMPARE prints the bytes themselves.
QByteArray show(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size())).toHex(' ');
}

// Copies each delivery into a vector of its own, so the tests can check where one frame or record
// ends and the next begins, not just the joined bytes.
struct Recorder : LyraxTunnel::Sink
{
    std::vector<Bytes> radio;
    std::vector<Bytes> mac;
    void radioBytes(const uint8_t *bytes, std::size_t length) override { radio.emplace_back(bytes, bytes + length); }
    void macRecord(const uint8_t *data, std::size_t length) override { mac.emplace_back(data, data + length); }
};

// Hands over one byte at a time and keeps no state here; calling it twice with the same parser
// continues the same stream.
void feed(LyraxTunnel::TunnelParser &parser, const Bytes &bytes, Recorder &sink)
{
    for (uint8_t b : bytes)
        parser.OnUsbByte(b, sink);
}

Bytes repeat(uint8_t value, int n)
{
    // Parentheses pick the count-and-value constructor; with braces this would be a list of two
    // elements.
    return Bytes(size_t(n), value);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace

// Qt runs each test once per row of the function with the same name plus _data. QFETCH finds
// columns by name, so the column strings and the variable names must match.
class TestLyraxTunnel : public QObject
{
    Q_OBJECT

private slots:
    void outgoingFrames_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<bool>("needsBridge");
        QTest::addColumn<Bytes>("sent");
        // The wrapped form is 12 34 95, a two-byte length with the high byte first, the data, then
        // 00 00. Three data bytes give the length 00 03.
        QTest::newRow("radio bytes wrapped") << hex("01 02 03") << false << hex("12 34 95 00 03 01 02 03 00 00");
        QTest::newRow("two bytes wrapped") << hex("aa 55") << false << hex("12 34 95 00 02 aa 55 00 00");
        // Wrapping starts at two bytes: a single byte or an empty write goes out unchanged.
        QTest::newRow("one byte as it is") << hex("7e") << false << hex("7e");
        QTest::newRow("nothing as it is") << Bytes() << false << Bytes();
        QTest::newRow("controller frame as it is") << hex("12 34 31 00 00 00 00") << false << hex("12 34 31 00 00 00 00");
        // Only both bytes make a controller frame: radio data beginning 12 or with 34 second is still radio data.
        QTest::newRow("starts 12 only") << hex("12 35 01") << false << hex("12 34 95 00 03 12 35 01 00 00");
        QTest::newRow("34 second only") << hex("13 34 01") << false << hex("12 34 95 00 03 13 34 01 00 00");
        // The same data as the first row; the flag alone turns wrapping off.
        QTest::newRow("old controller: as it is") << hex("01 02 03") << true << hex("01 02 03");
        // 300 is 0x012c, so the length bytes are 01 2c. A swapped or truncated length would pass
        // the short rows and fail here.
        QTest::newRow("length high byte") << repeat(0x5a, 300) << false
                                          << cat({hex("12 34 95 01 2c"), repeat(0x5a, 300), hex("00 00")});
    }
    void outgoingFrames()
    {
        QFETCH(Bytes, data);
        QFETCH(bool, needsBridge);
        QFETCH(Bytes, sent);
        // writesUnwrapped decides first, and wrap is called only when it says no.
        const Bytes got = LyraxTunnel::writesUnwrapped(data.data(), data.size(), needsBridge)
                              ? data
                              : LyraxTunnel::wrap(data.data(), data.size());
        QCOMPARE(show(got), show(sent));
    }

    // 921600 selects 80 in the third byte; the two lower rates tried share 81, and the rest of the
    // frame stays zero.
    void speedFrames()
    {
        QCOMPARE(show(LyraxTunnel::speedFrame(921600)), show(hex("12 34 80 00 00 00 00")));
        QCOMPARE(show(LyraxTunnel::speedFrame(115200)), show(hex("12 34 81 00 00 00 00")));
        QCOMPARE(show(LyraxTunnel::speedFrame(9600)), show(hex("12 34 81 00 00 00 00")));
    }

    // Incoming frames carry 12 34, a type byte, a two-byte length with the high byte first, and
    // the payload. Type 00 is radio data.
    void incomingFrames_data()
    {
        QTest::addColumn<Bytes>("in");
        QTest::addColumn<std::vector<Bytes>>("radio");
        QTest::newRow("one frame") << hex("12 34 00 00 03 aa bb cc 00 00") << std::vector<Bytes>{hex("aa bb cc")};
        // After a 12 the parser keeps looking for 34 past other bytes. The frame here has no
        // trailer, so its payload must come out with its last byte, without waiting for 00 00.
        QTest::newRow("stray bytes before 34") << hex("12 55 66 34 00 00 01 07") << std::vector<Bytes>{hex("07")};
        QTest::newRow("12 12 34") << hex("12 12 34 00 00 01 08") << std::vector<Bytes>{hex("08")};
        QTest::newRow("garbage and trailers between frames")
            << hex("99 00 12 34 00 00 01 01 00 00 ff 12 34 00 00 02 02 03 00 00")
            << std::vector<Bytes>{hex("01"), hex("02 03")};
        // The next header follows the zero length directly, so the parser must be searching for 12
        // again right after the length bytes.
        QTest::newRow("length 0 dropped") << hex("12 34 00 00 00 12 34 00 00 01 09 00 00")
                                          << std::vector<Bytes>{hex("09")};
        // 02 00 is 512, one above the largest accepted length. The zero filler cannot be taken for
        // a header, so only the following frame comes out.
        QTest::newRow("length 512 dropped")
            << cat({hex("12 34 00 02 00"), repeat(0x00, 512), hex("00 00 12 34 00 00 01 5a 00 00")})
            << std::vector<Bytes>{hex("5a")};
        // The parser must not count off 65535 bytes after refusing the length, or it would swallow
        // the good frame behind it.
        QTest::newRow("length 65535 dropped") << hex("12 34 00 ff ff 12 34 00 00 01 5b")
                                              << std::vector<Bytes>{hex("5b")};
        // 01 ff is 511, the largest payload delivered.
        QTest::newRow("length 511 delivered") << cat({hex("12 34 00 01 ff"), repeat(0x01, 511), hex("00 00")})
                                              << std::vector<Bytes>{repeat(0x01, 511)};
        // Payload is taken by count, so a 12 34 inside it does not start a new frame.
        QTest::newRow("payload holding 12 34") << hex("12 34 00 00 04 12 34 00 00 00 00")
                                               << std::vector<Bytes>{hex("12 34 00 00")};
        QTest::newRow("MAC frame is no radio data") << hex("12 34 05 00 02 aa bb 00 00") << std::vector<Bytes>{};
        QTest::newRow("frame cut short waits") << hex("12 34 00 00 05 01 02") << std::vector<Bytes>{};
    }
    void incomingFrames()
    {
        QFETCH(Bytes, in);
        QFETCH(std::vector<Bytes>, radio);
        Recorder sink;
        LyraxTunnel::TunnelParser parser;
        feed(parser, in, sink);
        // Comes before the loop because a failed QCOMPARE returns from the test, which keeps the
        // indexing below in range.
        QCOMPARE(sink.radio.size(), radio.size());
        for (size_t i = 0; i < radio.size(); ++i)
            QCOMPARE(show(sink.radio[i]), show(radio[i]));
    }

    // The parser's state lasts from one read to the next: a frame cut anywhere comes out whole, once.
    void frameSplitAnywhere()
    {
        const Bytes frame = hex("12 34 00 00 03 aa bb cc 00 00 12 34 00 00 01 dd 00 00");
        // The cut runs from 0 to the full 18 bytes, both included, so an empty first part and an
        // empty second part are tried too. Each cut gets a fresh parser and sink.
        for (size_t cut = 0; cut <= frame.size(); ++cut) {
            Recorder sink;
            LyraxTunnel::TunnelParser parser;
            feed(parser, Bytes(frame.begin(), frame.begin() + long(cut)), sink);
            feed(parser, Bytes(frame.begin() + long(cut), frame.end()), sink);
            QCOMPARE(sink.radio.size(), size_t(2));
            QCOMPARE(show(sink.radio[0]), show(hex("aa bb cc")));
            QCOMPARE(show(sink.radio[1]), show(hex("dd")));
        }
    }

    // A record is B7, a side byte (AA or BB), a channel from 00 to 03, data, then D9 followed by
    // B7. Only the data reaches the sink.
    void macRecords_data()
    {
        QTest::addColumn<Bytes>("stream");
        QTest::addColumn<std::vector<Bytes>>("records");
        // D9 ends a record only when B7 follows. Here 22 follows, so the held D9 and the 22 both
        // join the data.
        QTest::newRow("D9 inside the data") << hex("b7 aa 01 10 d9 22 d9 b7") << std::vector<Bytes>{hex("10 d9 22")};
        QTest::newRow("printed only at the next B7") << hex("b7 aa 01 10 d9") << std::vector<Bytes>{};
        // The B7 that closes the first record also opens the second.
        QTest::newRow("two records") << hex("b7 bb 03 01 d9 b7 aa 00 02 03 d9 b7")
                                     << std::vector<Bytes>{hex("01"), hex("02 03")};
        QTest::newRow("empty record") << hex("b7 aa 00 d9 b7") << std::vector<Bytes>{Bytes()};
        QTest::newRow("bad side dropped") << hex("b7 cc 01 10 d9 b7 aa 01 11 d9 b7") << std::vector<Bytes>{hex("11")};
        QTest::newRow("bad channel dropped") << hex("b7 aa 04 10 d9 b7 bb 02 12 d9 b7") << std::vector<Bytes>{hex("12")};
        QTest::newRow("bytes before the first B7 skipped") << hex("00 d9 01 b7 aa 01 13 d9 b7")
                                                            << std::vector<Bytes>{hex("13")};
        // Of the three D9 bytes only the last is followed by B7, so the first two are data.
        QTest::newRow("D9 D9 is data") << hex("b7 aa 01 d9 d9 d9 b7") << std::vector<Bytes>{hex("d9 d9")};
        QTest::newRow("512 data bytes") << cat({hex("b7 aa 01"), repeat(0x41, 512), hex("d9 b7")})
                                        << std::vector<Bytes>{repeat(0x41, 512)};
        // 512 data bytes is the limit; one more drops the whole record instead of shortening it.
        QTest::newRow("513 data bytes dropped") << cat({hex("b7 aa 01"), repeat(0x41, 513), hex("d9 b7")})
                                                << std::vector<Bytes>{};
        // 511 bytes held, then D9 and another byte: both would have to fit, and they do not.
        QTest::newRow("late D9 that no longer fits")
            << cat({hex("b7 aa 01"), repeat(0x41, 511), hex("d9 42 d9 b7 aa 01 43 d9 b7")})
            << std::vector<Bytes>{hex("43")};
        // 510 held bytes plus the late D9 and 42 make exactly 512, so the record is kept.
        QTest::newRow("late D9 that just fits") << cat({hex("b7 aa 01"), repeat(0x41, 510), hex("d9 42 d9 b7")})
                                                << std::vector<Bytes>{cat({repeat(0x41, 510), hex("d9 42")})};
    }
    void macRecords()
    {
        QFETCH(Bytes, stream);
        QFETCH(std::vector<Bytes>, records);
        // Through the tunnel, in frames of a non-zero type, cut every 7 bytes.
        Recorder sink;
        LyraxTunnel::TunnelParser parser;
        // Frame borders fall inside records: an 8-byte stream travels as frames of 7 and 1, so
        // record state must survive from frame to frame.
        for (size_t i = 0; i < stream.size(); i += 7) {
            const size_t n = std::min<size_t>(7, stream.size() - i);
            // The braces around n make one length byte; parentheses would make n zero bytes. n is
            // at most 7, so the high length byte can stay 00.
            feed(parser, cat({hex("12 34 01 00"), Bytes{uint8_t(n)}, Bytes(stream.begin() + long(i),
                              stream.begin() + long(i + n)), hex("00 00")}), sink);
        }
        QVERIFY(sink.radio.empty());
        QCOMPARE(sink.mac.size(), records.size());
        for (size_t i = 0; i < records.size(); ++i)
            QCOMPARE(show(sink.mac[i]), show(records[i]));
    }

    void tracePrefix_data()
    {
        QTest::addColumn<qlonglong>("elapsedMs");
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<QByteArray>("prefix");
        // The part after the dot is the remaining milliseconds without leading zeros: 12034 gives
        // 12 and 34, and 5007 gives 5.7. Side 1 prints TX, 2 prints RX, and the other values tried
        // print UNDEF.
        QTest::newRow("receiver, 12.034 s") << 12034LL << 2 << false << QByteArray("[12.34] RX APP: ");
        QTest::newRow("transmitter, 5.007 s") << 5007LL << 1 << true << QByteArray("[5.7] TX MAC: ");
        QTest::newRow("no side read yet") << 0LL << 0 << false << QByteArray("[0.0] UNDEF APP: ");
        QTest::newRow("unknown side") << 999LL << 3 << true << QByteArray("[0.999] UNDEF MAC: ");
        QTest::newRow("long session") << 3600000LL << 1 << false << QByteArray("[3600.0] TX APP: ");
    }
    void tracePrefix()
    {
        QFETCH(qlonglong, elapsedMs);
        QFETCH(int, side);
        QFETCH(bool, mac);
        QFETCH(QByteArray, prefix);
        char line[512];
        // The returned length leaves out the closing zero, as the comparison with prefix.size()
        // shows.
        const std::size_t n = LyraxTunnel::tracePrefix(line, sizeof line, elapsedMs, side, mac);
        QCOMPARE(QByteArray(line), prefix);
        QCOMPARE(n, std::size_t(prefix.size()));
        // A line too small for the prefix gets what fits, closed.
        char small[6];
        // Six bytes hold five characters and the closing zero, so the first row leaves "[12.3" and
        // the return value counts what was written, not the full prefix.
        QCOMPARE(LyraxTunnel::tracePrefix(small, sizeof small, elapsedMs, side, mac), std::size_t(5));
        QCOMPARE(QByteArray(small), prefix.left(5));
    }

    // Whatever the unit sends, nothing larger than a frame or a record comes out and nothing crashes.
    void arbitraryBytes()
    {
        // The fixed seed gives the same byte sequence on every run, so a failure can be repeated.
        QRandomGenerator random(19);
        Recorder sink;
        LyraxTunnel::TunnelParser parser;
        // About three bytes in four come from these marker, type and length values; purely random
        // bytes would seldom form a whole frame or record.
        const uint8_t alphabet[] = {0x12, 0x34, 0x00, 0x01, 0x02, 0xff, 0xb7, 0xaa, 0xbb, 0xd9, 0x03};
        for (int i = 0; i < 400000; ++i) {
            const uint8_t b = random.bounded(4) == 0 ? uint8_t(random.bounded(256))
                                                     : alphabet[random.bounded(int(sizeof alphabet))];
            parser.OnUsbByte(b, sink);
        }
        for (const Bytes &r : sink.radio)
            QVERIFY(r.size() >= 1 && r.size() <= 511);
        // No lower bound here, since an empty record is a valid delivery, unlike an empty radio
        // frame.
        for (const Bytes &m : sink.mac)
            QVERIFY(m.size() <= 512);
        // Without at least one delivered frame the radio size loop above would pass without
        // checking anything.
        QVERIFY(!sink.radio.empty());
    }
};

// The main function it generates creates no application object; these tests call the code directly
// and need no event loop.
QTEST_APPLESS_MAIN(TestLyraxTunnel)
#include "tst_lyraxtunnel.moc"
