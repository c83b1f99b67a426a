// The plain parts of the radio upgrades: Intel-HEX records and images as the radio bootloader is sent them, the
// upgrade line scripts and the MAC image layout. The images are checked against binaries made from the same HEX by
// objcopy and intelhex (fixtures/make_fixtures.sh), the payloads against bytes worked out by hand.
#include "RadioHex.h"
#include "RadioImages.h"
#include "RadioUpgradeScript.h"

#include <QFile>
#include <QMap>
#include <QtTest>

namespace {

// A missing file ends the whole run through qFatal, so no check goes on to compare against empty
// bytes.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(VORN_RADIO_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// fromHex skips characters that are not hex digits, so a slip in a literal shows up as shorter
// bytes and not as an error.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Decodes an image with the production record reader and payload builder the way the transfer sends it, and lays
// every op-142 payload down where its load address says: what a radio bootloader would assemble.
QMap<quint32, quint8> assemble(const QByteArray &text, bool skipFirstLine, bool *ok)
{
    // The map is keyed by absolute address and kept sorted, so callers read the image's extent
    // from its first and last keys; an address without data has no entry.
    QMap<quint32, quint8> memory;
    radiohex::LineReader reader(text.constData(), static_cast<std::size_t>(text.size()));
    const char *line = nullptr;
    std::size_t length = 0;
    // The bootloader images begin with an empty line, which parseRecord refuses, so it has to be
    // taken off before the loop.
    if (skipFirstLine)
        reader.next(&line, &length);
    // The upper address half stays in force for each data record that follows, until another type
    // 04 record replaces it.
    quint16 upper = 0;
    *ok = false;
    radiohex::Record record;
    // An early return leaves *ok false with whatever was laid down so far. Text that runs out
    // without an end record still ends in true here; the demand for an end record is tested
    // through checkImage.
    while (reader.next(&line, &length)) {
        if (!radiohex::parseRecord(line, length, &record))
            return memory;
        if (record.type == radiohex::EndOfFile)
            break;
        // The two bytes come high byte first: 08 01 gives 0x0801, which puts the following records
        // at 0x0801xxxx. A type 04 record with fewer than two data bytes has already been refused
        // by parseRecord.
        if (record.type == radiohex::ExtendedLinear)
            upper = static_cast<quint16>(record.data[0] << 8 | record.data[1]);
        // Start address records (types 03 and 05) are accepted by the parser but place no bytes in
        // memory.
        if (record.type != radiohex::Data)
            continue;
        quint8 payload[radiohex::kDataHeaderBytes + radiohex::kMaxDataBytes];
        const int n = radiohex::dataPayload(record, upper, payload);
        // The payload is eight header bytes and then the data without padding, while its first
        // byte counts words rounded up. Five data bytes give n = 13 and a count of (5 + 3) / 4 =
        // 2.
        if (n != record.length + 8 || payload[0] != (record.length + 3) / 4)
            return memory;
        // The load address is low byte first, the reverse of the HEX text: 34 12 00 08 reads as
        // 0x08001234. The top byte is widened to quint32 before the shift, because a value of 0x80
        // or more shifted by 24 does not fit a signed int.
        const quint32 address = payload[4] | payload[5] << 8 | payload[6] << 16 | quint32(payload[7]) << 24;
        // Addresses are added in 32 bits, so a record that crosses a 64 KiB boundary runs on into
        // the next block instead of wrapping to the start of its own. Where records overlap, the
        // later one wins.
        for (int i = 0; i < record.length; ++i)
            memory[address + quint32(i)] = payload[8 + i];
    }
    *ok = true;
    return memory;
}

} // namespace

class TestRadioHex : public QObject
{
    Q_OBJECT

private slots:
    void records_data();
    void records();
    void imagesAssembleAsObjcopySaysThey_data();
    void imagesAssembleAsObjcopySaysThey();
    void bootloaderStandInsHaveTheirLayout();
    void damagedImagesAreRefusedWithTheirLine_data();
    void damagedImagesAreRefusedWithTheirLine();
    void scriptLines_data();
    void scriptLines();
    void scriptLineSeparatorsAndEntryEnd();
    void macLayout_data();
    void macLayout();
};

// Each refused row is meant to break one rule, so a new one should keep everything else valid, its
// checksum included. The checksum makes the sum of all the record's bytes zero modulo 256: 04 + 0A
// + 01 + 02 + 03 + 04 is 0x18, hence E8.
void TestRadioHex::records_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("type"); // -1: refused
    QTest::addColumn<quint16>("upper");
    QTest::addColumn<QByteArray>("payload"); // data records: the op-142 payload, worked out by hand

    // The worked example of four bytes at 0x000A (its address and type fields in their places).
    QTest::newRow("example line") << QByteArray(":04000A0001020304E8") << 0 << quint16(0)
                                  << hex("010000000A00000001020304");
    // Same text as the row before; only the upper half passed in differs, and it appears as 08 00
    // in payload bytes 6 and 7.
    QTest::newRow("upper half from an 04 record") << QByteArray(":04000A0001020304E8") << 0 << quint16(0x0008)
                                                  << hex("010000000A00080001020304");
    // The address field 1234 comes out as 34 12, and the word count is 2 although the second word
    // has just one byte.
    QTest::newRow("five bytes are two words") << QByteArray(":05123400AABBCCDDEEB9") << 0 << quint16(0x0800)
                                              << hex("0200000034120008AABBCCDDEE");
    // A trailing CR is tolerated, which lets images with CRLF line ends through; another trailing
    // character is refused, as a row further down shows.
    QTest::newRow("lower-case digits, CR line end") << QByteArray(":04000a0001020304e8\r") << 0 << quint16(0)
                                                    << hex("010000000A00000001020304");
    QTest::newRow("end of file") << QByteArray(":00000001FF") << 1 << quint16(0) << QByteArray();
    QTest::newRow("type 03") << QByteArray(":0400000300003800C1") << 3 << quint16(0) << QByteArray();
    QTest::newRow("type 04") << QByteArray(":020000040008F2") << 4 << quint16(0) << QByteArray();
    QTest::newRow("type 05") << QByteArray(":040000050800598511") << 5 << quint16(0) << QByteArray();
    // The checksum is right here (02 + 02 + 10 + EC is 0x100), so the refusal comes from the type
    // alone. The same holds for the type 06 row.
    QTest::newRow("type 02 refused") << QByteArray(":020000021000EC") << -1 << quint16(0) << QByteArray();
    QTest::newRow("type 06 refused") << QByteArray(":00000006FA") << -1 << quint16(0) << QByteArray();
    // Checksum and type are both good; the record is refused because an upper address half needs
    // two bytes.
    QTest::newRow("04 without its two bytes") << QByteArray(":0100000408F3") << -1 << quint16(0) << QByteArray();
    QTest::newRow("wrong checksum") << QByteArray(":04000A0001020304E9") << -1 << quint16(0) << QByteArray();
    // The length byte promises four data bytes, but with E8 as the checksum there are three.
    QTest::newRow("line shorter than its length byte") << QByteArray(":04000A00010203E8") << -1 << quint16(0)
                                                       << QByteArray();
    QTest::newRow("no checksum") << QByteArray(":04000A0001020304") << -1 << quint16(0) << QByteArray();
    QTest::newRow("0x81 data bytes") << (QByteArray(":81000000") + QByteArray(0x81 * 2 + 2, '0')) << -1
                                     << quint16(0) << QByteArray();
    QTest::newRow("no colon") << QByteArray("04000A0001020304E8") << -1 << quint16(0) << QByteArray();
    QTest::newRow("not a hex digit") << QByteArray(":04000A0001020G04E8") << -1 << quint16(0) << QByteArray();
    QTest::newRow("characters after the checksum") << QByteArray(":00000001FFx") << -1 << quint16(0) << QByteArray();
    QTest::newRow("empty") << QByteArray() << -1 << quint16(0) << QByteArray();

    // 0x80 data bytes is the most a record may carry: 32 words.
    QByteArray longLine(":80000000");
    // The sum starts with the length byte; address and type are zero and add nothing. The data
    // adds 8128, which makes 8256 (0x2040), so the checksum is C0.
    int sum = 0x80;
    for (int i = 0; i < 0x80; ++i) {
        longLine += QByteArray::number(i, 16).rightJustified(2, '0').toUpper();
        sum += i;
    }
    longLine += QByteArray::number((-sum) & 0xFF, 16).rightJustified(2, '0').toUpper();
    // The header is 0x20 words, low byte first, followed by a zero load address.
    QByteArray longPayload = hex("2000000000000000");
    for (int i = 0; i < 0x80; ++i)
        longPayload += char(i);
    QTest::newRow("0x80 data bytes") << longLine << 0 << quint16(0) << longPayload;
}

void TestRadioHex::records()
{
    QFETCH(QByteArray, line);
    QFETCH(int, type);
    QFETCH(quint16, upper);
    QFETCH(QByteArray, payload);
    radiohex::Record record;
    const bool ok = radiohex::parseRecord(line.constData(), static_cast<std::size_t>(line.size()), &record);
    // A refusal is mapped to -1, so one comparison covers both whether the line was accepted and
    // which type it was given.
    QCOMPARE(ok ? record.type : -1, type);
    // Refused lines and records other than data have no payload to compare; for a refused line the
    // record's contents must not be relied on.
    if (type != 0)
        return;
    quint8 out[radiohex::kDataHeaderBytes + radiohex::kMaxDataBytes];
    const int n = radiohex::dataPayload(record, upper, out);
    // Comparing hex text makes a mismatch readable in the log, and it also catches a wrong payload
    // length.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(out), n).toHex(), payload.toHex());
}

// base is the address of the first data byte, and records04 is how many type 04 records the text
// must hold: one for each 64 KiB block the image touches.
void TestRadioHex::imagesAssembleAsObjcopySaysThey_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<bool>("firstLineEmpty");
    QTest::addColumn<QString>("binary");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<int>("records04");

    QTest::newRow("srec_cat, 0x80-byte records across 0x08010000")
        << "app_srec.hex" << false << "app_srec.bin" << 0x0800F800u << 2;
    // The base lies 0x40 bytes below 0x08020000, so the data reaches the boundary after 64 bytes.
    QTest::newRow("one record across 0x08020000") << "app_cross.hex" << false << "app_cross.bin" << 0x0801FFC0u << 2;
    QTest::newRow("receiver bootloader stand-in") << "RadioBootloaderRx.hex" << true << "RadioBootloaderRx.bin"
                                                  << 0x08005800u << 1;
    QTest::newRow("transmitter bootloader stand-in") << "RadioBootloaderTx.hex" << true << "RadioBootloaderTx.bin"
                                                     << 0x08005800u << 1;
}

void TestRadioHex::imagesAssembleAsObjcopySaysThey()
{
    QFETCH(QString, image);
    QFETCH(bool, firstLineEmpty);
    QFETCH(QString, binary);
    QFETCH(quint32, base);
    QFETCH(int, records04);

    const QByteArray text = fixture(image);
    // The production check runs first because it covers what assemble lets pass, such as a missing
    // end record. It also refuses an image without data, which keeps firstKey and lastKey below
    // from being called on an empty map.
    QVERIFY(radiohex::checkImage(text.constData(), std::size_t(text.size()), firstLineEmpty));
    // The pattern is the fixed start of a type 04 record: length 02, address 0000, type 04.
    QCOMPARE(text.count(":02000004"), records04);
    bool ok = false;
    const QMap<quint32, quint8> memory = assemble(text, firstLineEmpty, &ok);
    QVERIFY(ok);
    const QByteArray expected = fixture(binary);
    // The first and last addresses together fix the extent, so bytes outside the reference binary
    // are caught even though the loop below looks only inside it.
    QCOMPARE(memory.firstKey(), base);
    QCOMPARE(memory.lastKey(), base + quint32(expected.size()) - 1);
    // Gaps (the bootloader images have two bytes without data) are 0xFF in the oracle.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(int(memory.value(base + quint32(i), 0xFF)), int(quint8(expected.at(i))));
}

void TestRadioHex::bootloaderStandInsHaveTheirLayout()
{
    // records counts the lines after the leading empty one, dataBytes the addresses that hold
    // data, and span the distance from first to last address inclusive. Span exceeds dataBytes by
    // the two-byte gap: 3888 against 3886.
    struct Layout { const char *name; int chars; int records; int dataBytes; int span; };
    for (const Layout &l : {Layout{"RadioBootloaderRx.hex", 10749, 247, 3886, 3888},
                            Layout{"RadioBootloaderTx.hex", 12013, 275, 4350, 4352}}) {
        const QByteArray text = fixture(QString::fromLatin1(l.name));
        QCOMPARE(text.size(), l.chars);
        QVERIFY(text.startsWith("\n:020000040800F2\n"));
        QVERIFY(text.endsWith(":040000050800598511\n:00000001FF\n"));
        // One line feed belongs to the leading empty line and is not a record.
        QCOMPARE(text.count('\n') - 1, l.records);
        bool ok = false;
        const QMap<quint32, quint8> memory = assemble(text, true, &ok);
        QVERIFY(ok);
        // The map holds one entry for each address, so overlapping records would make this count
        // fall short.
        QCOMPARE(memory.size(), l.dataBytes);
        QCOMPARE(memory.lastKey() - memory.firstKey() + 1, quint32(l.span));
    }
}

void TestRadioHex::damagedImagesAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("skipFirst");
    QTest::addColumn<int>("badLine"); // 0: accepted (-1) or refused for a missing end record (0)
    QTest::addColumn<bool>("accepted");

    const QByteArray srec = fixture(QStringLiteral("app_srec.hex"));
    QByteArray flipped = srec;
    // One digit of the fifth line's data changed: only its checksum tells.
    const int fifth = flipped.indexOf('\n', flipped.indexOf('\n', flipped.indexOf('\n', flipped.indexOf('\n') + 1) + 1) + 1) + 1;
    // The index skips the colon and eight header digits and lands on the second digit of the sixth
    // data byte. The replacement is still a hex digit and differs from the old one, so the line
    // stays well formed and its byte sum has to change.
    flipped[fifth + 20] = flipped.at(fifth + 20) == '0' ? '1' : '0';
    QTest::newRow("srec_cat image as made") << srec << false << -1 << true;
    QTest::newRow("one digit changed on line 5") << flipped << false << 5 << false;
    // Every line that remains is good, so there is none to blame and the reported line is 0.
    QByteArray cut = srec.left(srec.lastIndexOf(":00000001FF"));
    QTest::newRow("end record missing (cut short)") << cut << false << 0 << false;
    // The bad line is the unfinished one: the line feeds before the cut, plus one.
    QTest::newRow("cut inside a record") << srec.left(3000) << false << srec.left(3000).count('\n') + 1 << false;
    // replace works in place, so it is given a copy; srec is still needed for the rows below.
    QTest::newRow("CRLF line ends") << QByteArray(srec).replace("\n", "\r\n") << false << -1 << true;
    QTest::newRow("no line feed after the end record") << srec.left(srec.size() - 1) << false << -1 << true;
    QTest::newRow("lines after the end record are not sent") << (srec + "garbage\n") << false << -1 << true;
    QTest::newRow("empty line inside") << QByteArray(":020000040800F2\n\n:00000001FF\n") << false << 2 << false;
    QTest::newRow("type 02 inside") << QByteArray(":020000021000EC\n:00000001FF\n") << false << 1 << false;
    // An image without a data byte would erase the radio and write nothing: its end record is refused.
    QTest::newRow("only an end record") << QByteArray(":00000001FF\n") << false << 1 << false;
    QTest::newRow("an address and an end record")
        << QByteArray(":020000040800F2\n:00000001FF\n") << false << 2 << false;
    QTest::newRow("a data record of no bytes") << QByteArray(":00010000FF\n:00000001FF\n") << false << 2 << false;
    QTest::newRow("bootloader image of an empty line and an end record") << QByteArray("\n:00000001FF\n") << true << 2
                                                                          << false;
    QTest::newRow("one data byte is enough") << QByteArray(":0100000055AA\n:00000001FF\n") << false << -1 << true;
    QByteArray rx = fixture(QStringLiteral("RadioBootloaderRx.hex"));
    QTest::newRow("bootloader stand-in read without skipping its empty line") << rx << false << 1 << false;
    rx.replace(":00000001FF", ":00000001FE");
    QTest::newRow("bootloader stand-in with a bad end record") << rx << true << 248 << false;
}

void TestRadioHex::damagedImagesAreRefusedWithTheirLine()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, skipFirst);
    QFETCH(int, badLine);
    QFETCH(bool, accepted);
    // An accepted image must leave -1 here, so the line number is compared for accepted and
    // refused rows alike.
    int line = -1;
    QCOMPARE(radiohex::checkImage(text.constData(), std::size_t(text.size()), skipFirst, &line), accepted);
    QCOMPARE(line, badLine);
}

// Qt Test stores column values by their meta type, so the enum has to be declared before it is
// used in addColumn and QFETCH.
Q_DECLARE_METATYPE(RadioUpgradeScript::Kind)

void TestRadioHex::scriptLines_data()
{
    using K = RadioUpgradeScript::Kind;
    QTest::addColumn<QString>("line");
    QTest::addColumn<RadioUpgradeScript::Kind>("kind");
    QTest::addColumn<QString>("operands"); // cells as "127,118", or "cell:hexbytes"

    QTest::newRow("read, any case, blanks") << "StorageRead = 127, 118" << K::StorageRead << "127,118";
    QTest::newRow("write back") << "storagewriteback=127" << K::WriteBack << "127";
    // 65663 - 65536 = 127. Pieces that are no number or are empty drop out without spoiling the
    // rest of the list.
    QTest::newRow("cell ids cut to 16 bits, bad ones passed over") << "storageread=65663,x,,1" << K::StorageRead
                                                                   << "127,1";
    QTest::newRow("restore") << "  CorvelRestore=1  " << K::Restore << "";
    QTest::newRow("restart, empty value") << "corvelrestart=" << K::Restart << "";
    QTest::newRow("upgradeapp") << "upgradeapp=1" << K::UpgradeApp << "";
    // 300 is 0x12C, of which 2c is kept.
    QTest::newRow("bytes keep their low byte") << "127=1,2,300" << K::CellWrite << "127:01022c";
    QTest::newRow("blanks around the cell id") << " 124 = 5" << K::CellWrite << "124:05";
    QTest::newRow("only the second piece counts") << "1=4=5" << K::CellWrite << "1:04";
    // The line is still a cell write, with an empty byte list, so code that handles this kind has
    // to expect no bytes.
    QTest::newRow("no bytes: nothing to write") << "127=" << K::CellWrite << "127:";
    // A negative number is dropped like text; it is not cut down to its low byte.
    QTest::newRow("bytes that do not read") << "127=x,y,-1" << K::CellWrite << "127:";
    // A cell id used as the key is not cut to 16 bits as those in a read list are; the whole line
    // is ignored.
    QTest::newRow("cell id above 16 bits") << "65536=1" << K::Ignored << "";
    QTest::newRow("key no number") << "12a=1" << K::Ignored << "";
    QTest::newRow("section header") << "[radio]=1" << K::Ignored << "";
    QTest::newRow("comment") << ";127=1" << K::Ignored << "";
    QTest::newRow("no '=': even the bare word") << "upgradeapp" << K::Ignored << "";
    QTest::newRow("empty") << "" << K::Ignored << "";
}

void TestRadioHex::scriptLines()
{
    QFETCH(QString, line);
    QFETCH(RadioUpgradeScript::Kind, kind);
    QFETCH(QString, operands);
    const RadioUpgradeScript script = RadioUpgradeScript::parse(line);
    // Even an empty string parses to one line. The check also guards at(0), since a failed
    // QCOMPARE leaves the function.
    QCOMPARE(script.lines().size(), 1);
    const RadioUpgradeScript::Line &parsed = script.lines().at(0);
    QCOMPARE(int(parsed.kind), int(kind));
    QString got;
    if (kind == RadioUpgradeScript::Kind::CellWrite) {
        got = QString::number(parsed.cell) + QLatin1Char(':') + QString::fromLatin1(parsed.bytes.toHex());
    } else {
        QStringList cells;
        for (quint16 c : parsed.cells)
            cells << QString::number(c);
        // For kinds without operands the join gives an empty string, so these rows also check that
        // no cells were collected.
        got = cells.join(QLatin1Char(','));
    }
    QCOMPARE(got, operands);
}

void TestRadioHex::scriptLineSeparatorsAndEntryEnd()
{
    // LF, CRLF, LFCR and CR each end one line; every line counts, the empty ones too.
    const RadioUpgradeScript script = RadioUpgradeScript::parse(
        QStringLiteral("corvelrestore=1\r\n1=2\n\rcorvelrestart=1\r127=3\n\nupgradeapp=1"));
    using K = RadioUpgradeScript::Kind;
    QVector<int> kinds;
    for (const auto &line : script.lines())
        kinds << int(line.kind);
    // The two line feeds after 127=3 enclose an empty line, which takes its own Ignored place; the
    // CRLF and LFCR pairs add none. That makes six lines.
    QCOMPARE(kinds, (QVector<int>{int(K::Restore), int(K::CellWrite), int(K::Restart), int(K::CellWrite),
                                  int(K::Ignored), int(K::UpgradeApp)}));
    // A package entry ends at its first zero byte.
    const RadioUpgradeScript entry = RadioUpgradeScript::fromEntry(QByteArray("1=2\n", 4) + '\0' + "corvelrestart=1");
    // The text before the zero byte ends in a line feed, so an empty second line follows it. Had
    // parsing run past the zero byte, corvelrestart would have been part of that second line.
    QCOMPARE(entry.lines().size(), 2);
    QCOMPARE(int(entry.lines().at(0).kind), int(K::CellWrite));
    QCOMPARE(int(entry.lines().at(1).kind), int(K::Ignored));
}

void TestRadioHex::macLayout_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<qint64>>("parts"); // partA, lengthA, partB, lengthB, partC, lengthC

    // Builds a 33-byte header with its length in bytes 25 to 28, low byte first. The other bytes
    // hold nonzero filler, so a length read from the wrong offset comes out wrong instead of
    // passing as zero.
    auto header = [](quint32 length) {
        QByteArray h(33, '\0');
        for (int i = 0; i < 33; ++i)
            h[i] = char(0x40 + i);
        h[25] = char(length);
        h[26] = char(length >> 8);
        h[27] = char(length >> 16);
        h[28] = char(length >> 24);
        return h;
    };
    // Part A starts at 33, after its header. Part B starts at 33 + 5 + 33 = 71 and part C at 71 +
    // 3 + 33 = 107. Header C says 0, yet length C is expected to be 4: it is taken from what is
    // left of the image.
    const QByteArray good = header(5) + QByteArray(5, 'a') + header(3) + QByteArray(3, 'b') + header(0) + "cccc";
    QTest::newRow("three parts") << good << true << QList<qint64>{33, 5, 71, 3, 107, 4};
    QTest::newRow("empty part C") << good.left(107) << true << QList<qint64>{33, 5, 71, 3, 107, 0};
    // One byte less than the 107 that three headers and parts A and B need, so the last header is
    // incomplete.
    QTest::newRow("header C cut") << good.left(106) << false << QList<qint64>{};
    QTest::newRow("part A beyond the end")
        << header(1000) + QByteArray(5, 'a') + header(3) + QByteArray(3, 'b') + header(0) << false << QList<qint64>{};
    // Lengths near 2^32 would wrap 32-bit sums back inside the image.
    QTest::newRow("lengths that wrap 32 bits") << header(0xFFFFFFF0u) + header(0x10u) + QByteArray(0x10, 'b')
                                                      + header(0) + QByteArray(40, 'c')
                                               << false << QList<qint64>{};
    // One byte short of a single header.
    QTest::newRow("shorter than a header") << QByteArray(32, '\0') << false << QList<qint64>{};
}

void TestRadioHex::macLayout()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, ok);
    QFETCH(QList<qint64>, parts);
    MacImageLayout layout;
    QCOMPARE(layout.parse(reinterpret_cast<const quint8 *>(image.constData()), image.size()), ok);
    // The offsets are compared only after a successful parse; a refused image promises nothing
    // about them.
    if (ok)
        QCOMPARE((QList<qint64>{layout.partA, layout.lengthA, layout.partB, layout.lengthB, layout.partC,
                                layout.lengthC}),
                 parts);
}

// The tests need no windows, so this main creates a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestRadioHex)
#include "tst_radiohex.moc"
