// The LUT flash file system image: header, directory and data encoding, allocation, parsing of what a unit holds
// (including directories and data a damaged or hostile unit could hand us), locking and the one setting.
//
// Expected bytes and sums are built here with plain loops and literal tables, never with the production encoders.
#include "LutByteSum.h"
#include "LutFileSystem.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QSettings>
#include <QtTest>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

// The size in bytes of the LUT buffer and of a record's data, written out as a literal so that a
// changed library constant shows up as a failure. A 33-point grid needs 143,748 bytes and fits.
constexpr quint32 kCap = 152592;

// The cast to quint8 matters where char is signed: 0xFF has to add 255 and not take 1 away. The
// range from .. from + count must lie inside bytes, and the total wraps modulo 2^32.
quint32 plainSum(const QByteArray &bytes, int from, int count)
{
    quint32 sum = 0;
    for (int i = from; i < from + count; ++i)
        sum += quint8(bytes.at(i));
    return sum;
}

// Overwrites four bytes in place, most significant first, so the array must already reach at + 4.
// The value 19652 is stored as 00 00 4C C4.
void putBe32(QByteArray &bytes, int at, quint32 v)
{
    bytes[at] = char(v >> 24);
    bytes[at + 1] = char(v >> 16);
    bytes[at + 2] = char(v >> 8);
    bytes[at + 3] = char(v);
}

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// The (i >> 8) term keeps the pages apart. Because 7 * 256 is a multiple of 256, the bytes would
// otherwise repeat on each page and data shifted by a page would compare equal. With seed 1, byte
// 0 is 31 and byte 256 is 32.
QByteArray pattern(int size, int seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed * 31 + (i >> 8)) & 0xFF);
    return out;
}

// One directory entry as the unit stores it, described field by field.
struct RawEntry
{
    // Marks an entry in use. The parser stops at the first entry whose marker is something else,
    // such as the 0xFF of erased flash.
    quint8 marker = 0xA5;
    quint8 type = 1;
    // Counted from the base of the file system, not from the start of the flash.
    quint32 offset = 0;
    // Kept apart from the payload's length so that a case can claim a size that the data does not
    // have.
    quint32 size = 0;
    QByteArray payload; // what the flash read appended to the data image for this entry
    QByteArray name;
    quint8 lutSize = 17;
    quint8 hwSize = 17;
    quint8 slot = 0;
    quint8 presetIndex = 0;
    quint32 frequencyKHz = 0;
    // These two add 1 to the stored sum while the entry is encoded. They are independent: a broken
    // data sum still gets an entry checksum that matches.
    bool breakChecksum = false;
    bool breakDataSum = false;
};

// Lays out the 64 bytes: marker, type, offset at 2, size at 6, data sum at 10, name at 14, fields
// that depend on the type from 30, and at 60 the sum of the 60 bytes before it. Numbers are
// big-endian and unused bytes of the type's fields are 0xFF.
QByteArray encodeEntry(const RawEntry &r)
{
    QByteArray b(64, '\0');
    b[0] = char(r.marker);
    b[1] = char(r.type);
    putBe32(b, 2, r.offset);
    putBe32(b, 6, r.size);
    // Sums the payload that is really there and not r.size bytes, so an entry with a made-up size
    // can still be encoded. A frequency preset has no data and stores 0.
    quint32 dataSum = r.type == 2 ? 0 : plainSum(r.payload, 0, r.payload.size());
    if (r.breakDataSum)
        dataSum += 1;
    putBe32(b, 10, dataSum);
    // At most 16 bytes are taken. A shorter name leaves NULs behind it from the initial fill, and
    // a name of exactly 16 has no terminator.
    for (int i = 0; i < 16 && i < r.name.size(); ++i)
        b[14 + i] = r.name.at(i);
    if (r.type == 2) {
        b[30] = char(r.presetIndex);
        // The frequency sits at 31 to 34, right after the index byte and not aligned to four.
        putBe32(b, 31, r.frequencyKHz);
        for (int i = 35; i < 60; ++i)
            b[i] = char(0xFF);
    } else {
        b[30] = char(r.lutSize);
        b[31] = char(r.hwSize);
        b[32] = char(r.slot);
        for (int i = 33; i < 60; ++i)
            b[i] = char(0xFF);
    }
    // Has to come last, because the sum covers the 60 bytes filled in above, the data sum
    // included.
    putBe32(b, 60, plainSum(b, 0, 60) + (r.breakChecksum ? 1 : 0));
    return b;
}

// Size and payload agree here, which makes the entry valid as it stands; cases that need a
// mismatch change one of the two afterwards.
RawEntry rawLut(quint8 type, quint32 offset, int size, const char *name, quint8 slot, int seed)
{
    RawEntry r;
    r.type = type;
    r.offset = offset;
    r.size = quint32(size);
    r.payload = pattern(size, seed);
    r.name = name;
    r.slot = slot;
    // 1D presets carry 10 in both size fields in place of the 17 that RawEntry starts with.
    if (type == 3) {
        r.lutSize = 10;
        r.hwSize = 10;
    }
    return r;
}

// Offset, size and payload stay zero or empty, since a frequency preset is stored wholly in its
// directory entry.
RawEntry rawPreset(const char *name, quint8 index, quint32 kHz)
{
    RawEntry r;
    r.type = 2;
    r.name = name;
    r.presetIndex = index;
    r.frequencyKHz = kHz;
    return r;
}

// The directory and data images of a flash read, built from entry descriptions.
struct RawImage
{
    QVector<RawEntry> entries;
    QByteArray header;
    // Runs after encoding and padding, so it can damage or cut the images without the sums
    // following along.
    std::function<void(QByteArray &directory, QByteArray &data)> patchBytes;

    void applyTo(LutFileSystem &fs) const
    {
        // Drops the lists and images of an earlier read. The base, the next address, the end and
        // the grid size survive a clear, so a caller's layout stays in force.
        fs.clear();
        fs.header = header;
        for (const RawEntry &r : entries) {
            fs.directory += encodeEntry(r);
            // LUT data is appended back to back, without the page gaps the offsets have in flash.
            // The second LUT therefore starts at the first one's size, 19,652, and not at its
            // offset, 19,712. Other types add nothing.
            if (r.type == 1 || r.type == 3)
                fs.data += r.payload;
        }
        // Four entries fill a 256-byte block exactly and get no padding; six take 384 bytes and
        // are filled up to 512. An empty directory stays empty.
        if (fs.directory.size() % 256) // the erased rest of the block
            fs.directory.append(256 - fs.directory.size() % 256, char(0xFF));
        if (patchBytes)
            patchBytes(fs.directory, fs.data);
    }
};

// Two 3D presets of 17^3 words, a 1D preset and a frequency preset, laid out as the program allocates them.
RawImage typicalImage()
{
    RawImage image;
    // 19,652 bytes occupy 77 pages of 256, or 19,712 = 0x4D00, so the second LUT starts there and
    // the third at 0x9A00.
    image.entries = {rawLut(1, 0, 19652, "Warm", 0, 1), rawLut(1, 0x4D00, 19652, "Cool", 1, 2),
                     rawLut(3, 0x9A00, 4096, "Gamma", 0, 3), rawPreset("Studio", 4, 5180000)};
    return image;
}

// A failing QCOMPARE in here returns from this helper alone: the failure is recorded, but the
// caller's loop goes on to the next record.
void checkRecordMatches(const Preset3DLUTStruct &record, const PresetEntryStruct &entry, const RawEntry &raw)
{
    QCOMPARE(entry.type, raw.type);
    QCOMPARE(entry.offset, raw.offset);
    QCOMPARE(entry.size, raw.size);
    // A record keeps the full buffer length however short the LUT is, so just the first raw.size
    // bytes are compared with the payload.
    QCOMPARE(record.data.size(), int(kCap));
    QCOMPARE(record.data.left(int(raw.size)), raw.payload);
    // The name as UTF-8 up to its first NUL.
    QCOMPARE(record.name.toUtf8(), raw.name.left(int(qstrnlen(raw.name.constData(), 16))));
    QCOMPARE(record.lutSize, raw.lutSize);
    QCOMPARE(record.hwSize, raw.hwSize);
    QCOMPARE(record.slot, raw.slot);
}

// The pattern is copied over the front of the data the record was constructed with. std::copy does
// not grow the array, so size may not exceed kCap.
Preset3DLUTStruct lutRecord(const QString &name, int size, int seed, quint8 slot = 0, quint8 lutSize = 17,
                            quint8 hwSize = 17)
{
    Preset3DLUTStruct r;
    r.name = name;
    r.lutSize = lutSize;
    r.hwSize = hwSize;
    r.slot = slot;
    const QByteArray bytes = pattern(size, seed);
    std::copy(bytes.begin(), bytes.end(), r.data.begin());
    return r;
}

using Mutation = std::function<void(RawImage &)>;

} // namespace

// Needed for addColumn and QFETCH to carry these types in a QVariant. The macro must stand at
// global scope, after the types are known.
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(LutFsProblem)

class TestLutFileSystem : public QObject
{
    Q_OBJECT

    enum Breakage { NoEntry, ShortRecord, FrequencyEntry, OversizedEntry };

private slots:
    void defaults();
    void gridSizeFromUnit_data();
    void gridSizeFromUnit();
    void workBuffer();

    void header_data();
    void header();
    void checkHeader_data();
    void checkHeader();
    void resetAndClear();
    void dataAreaEnd_data();
    void dataAreaEnd();

    void readBe32_data();
    void readBe32();
    void sumBytes_data();
    void sumBytes();
    void byteSumValues_data();
    void byteSumValues();

    void serializeKnownEntry();
    void entryRoundTrip_data();
    void entryRoundTrip();
    void parseShortEntry();
    void lutMetaAndNames_data();
    void lutMetaAndNames();
    void presetFromEntryFields();
    void typeNames_data();
    void typeNames();

    void allocationSequence();
    void allocationPages_data();
    void allocationPages();
    void allocationRefused_data();
    void allocationRefused();

    void buildAndParseRoundTrip();
    void parseDirectoryEnds_data();
    void parseDirectoryEnds();
    void parseBadInput_data();
    void parseBadInput();
    void parseReplacesEarlierLists();
    void nextAfterEntries_data();
    void nextAfterEntries();

    void buildDataRefused_data();
    void buildDataRefused();
    void writeHelpers();
    void readHelpers_data();
    void readHelpers();

    void tryLockNeverWaits();
    void saveFpgaFirmwareSize();
};

// --- State ---------------------------------------------------------------------------------------------------

void TestLutFileSystem::defaults()
{
    LutFileSystem fs;
    // With nothing allocated, next equals base. The end is 8 MiB, and the last 64 KiB below it are
    // the directory's block.
    QCOMPARE(fs.base, 0x320000u);
    QCOMPARE(fs.next, 0x320000u);
    QCOMPARE(fs.end, 0x800000u);
    QCOMPARE(fs.hwSize, 17u);
    QVERIFY(fs.header.isEmpty());
    QVERIFY(fs.directory.isEmpty());
    QVERIFY(fs.data.isEmpty());
    QVERIFY(fs.luts.isEmpty());
    QVERIFY(fs.freqPresets.isEmpty());
    QVERIFY(fs.entries.isEmpty());
    QCOMPARE(Preset3DLUTStruct().data.size(), int(kCap));
}

void TestLutFileSystem::gridSizeFromUnit_data()
{
    QTest::addColumn<quint32>("reported");
    QTest::addColumn<quint32>("expected");
    // A reported size from 1 to 64 is taken as it is; anything outside falls back to 17.
    QTest::newRow("zero") << 0u << 17u;
    QTest::newRow("one") << 1u << 1u;
    QTest::newRow("33") << 33u << 33u;
    QTest::newRow("64") << 64u << 64u;
    QTest::newRow("65") << 65u << 17u;
    QTest::newRow("all ones") << 0xFFFFFFFFu << 17u;
}

void TestLutFileSystem::gridSizeFromUnit()
{
    QFETCH(quint32, reported);
    QFETCH(quint32, expected);
    LutFileSystem fs;
    // A start value that is neither 17 nor a size in the table, so the rows that fall back show
    // that 17 is assigned and the former value is not simply kept.
    fs.hwSize = 9;
    fs.setHwSizeFromUnit(reported);
    QCOMPARE(fs.hwSize, expected);
}

void TestLutFileSystem::workBuffer()
{
    LutFileSystem fs;
    // Two areas of 152,592 bytes, the LUT words and the module image, followed by a four-byte
    // count at 305,184.
    QCOMPARE(LutFileSystem::kWorkBufferSize, 305188);
    QCOMPARE(fs.lutWords(), fs.workBuffer());
    QCOMPARE(fs.moduleImage(), fs.workBuffer() + 152592);
    // A plain comparison with one QFAIL keeps the loop quick and names the first byte that
    // differs.
    for (int i = 0; i < LutFileSystem::kWorkBufferSize; ++i) {
        if (fs.workBuffer()[i] != 0)
            QFAIL(qPrintable(QStringLiteral("work buffer byte %1 not zero").arg(i)));
    }
    QCOMPARE(fs.workByteCount(), 0u);

    QVERIFY(fs.setWorkByteCount(19652));
    QCOMPARE(fs.workByteCount(), 19652u);
    quint32 stored = 0;
    // memcpy reads the count without assuming that its place in the buffer is aligned for a
    // quint32.
    std::memcpy(&stored, fs.workBuffer() + 305184, 4); // native order at its fixed place
    QCOMPARE(stored, 19652u);
    QVERIFY(fs.setWorkByteCount(kCap));
    QCOMPARE(fs.workByteCount(), kCap);

    // A count past the LUT buffer would send module-image bytes or run off the buffer.
    QVERIFY(!fs.setWorkByteCount(kCap + 1));
    // A refused count leaves the former one standing.
    QCOMPARE(fs.workByteCount(), kCap);
    // Goes around the setter, as a write straight into the shared buffer would. Reading then has
    // to limit the value itself and returns kCap for 0xFFFFFFFF.
    const quint32 raw = 0xFFFFFFFF;
    std::memcpy(fs.workBuffer() + 305184, &raw, 4);
    QCOMPARE(fs.workByteCount(), kCap);
}

// --- Header --------------------------------------------------------------------------------------------------

void TestLutFileSystem::header_data()
{
    QTest::addColumn<quint32>("base");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<QByteArray>("first8");
    QTest::addColumn<quint32>("checksum");
    // The eight bytes are marker, version, then three 16-bit block numbers: directory 0x7F, base
    // 0x32 and span 0x4E (0x80 - 0x32), each in units of 64 KiB. They add up to 426; with 244
    // bytes of 0xFF, 62,220, that gives 0xF4B6.
    QTest::newRow("8 MiB") << 0x320000u << 0x800000u << hex("AA01007F0032004E") << 0xF4B6u;
    QTest::newRow("16 MiB") << 0x320000u << 0x1000000u << hex("AA0100FF003200CE") << 0xF5B6u;
    // Base and directory need the high byte of their 16-bit fields here, so a header that stored a
    // single byte for either would fail this row.
    QTest::newRow("32 MiB") << 0x1000000u << 0x2000000u << hex("AA0101FF01000100") << 0xF4B9u;
}

void TestLutFileSystem::header()
{
    QFETCH(quint32, base);
    QFETCH(quint32, end);
    QFETCH(QByteArray, first8);
    QFETCH(quint32, checksum);

    LutFileSystem fs;
    fs.base = base;
    fs.end = end;
    fs.buildHeader();
    QCOMPARE(fs.header.size(), 256);
    QCOMPARE(fs.header.left(8), first8);
    QCOMPARE(fs.header.mid(8, 244), QByteArray(244, char(0xFF)));
    QCOMPARE(plainSum(fs.header, 0, 252), checksum);
    // The number is padded to eight hex digits before it is turned into bytes: f4b6 becomes 00 00
    // F4 B6, which is the big-endian sum at offset 252.
    QCOMPARE(fs.header.mid(252), hex(QByteArray::number(checksum, 16).rightJustified(8, '0').constData()));

    const LutFsHeader h = LutFsHeader::decode(fs.header);
    QCOMPARE(h.marker, quint8(0xAA));
    QCOMPARE(h.version, quint8(1));
    QCOMPARE(h.base(), base);
    QCOMPARE(h.directoryAddress(), end - 0x10000);
    QCOMPARE(quint32(h.blockSpan), (end >> 16) - (base >> 16));
    // Decoding keeps the stored and the recomputed sum side by side, so it can describe a damaged
    // header as well; the comparison is made by checkHeader.
    QCOMPARE(h.storedSum, checksum);
    QCOMPARE(h.computedSum, checksum);

    // Round trip: a unit handing back these bytes gives back the base.
    LutFileSystem other;
    other.header = fs.header;
    QCOMPARE(other.adoptHeader(), 0);
    QCOMPARE(other.base, base);
}

void TestLutFileSystem::checkHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");
    QTest::addColumn<quint32>("base");

    const QByteArray good = LutFsHeader::encode(0x1000000, 0x2000000);
    QByteArray wrongMarker = good;
    wrongMarker[0] = char(0xAB);
    putBe32(wrongMarker, 252, plainSum(wrongMarker, 0, 252)); // a consistent sum does not rescue it
    QByteArray sumOff = good;
    // Changes the stored sum from 0xF4B9 to 0xF4BA and leaves the body alone. The next variant
    // does the reverse: a body byte goes from 0xFF to 0 under an unchanged sum.
    sumOff[255] = char(quint8(sumOff.at(255)) + 1);
    QByteArray bodyChanged = good;
    bodyChanged[100] = char(0x00);
    QByteArray erased(256, char(0xFF));

    QTest::newRow("good") << good << 0 << 0x1000000u;
    // The first 256 bytes decide; what a longer read brings after them is ignored.
    QTest::newRow("good with trailing bytes") << good + QByteArray(16, char(0x5A)) << 0 << 0x1000000u;
    QTest::newRow("empty") << QByteArray() << -1 << 0u;
    QTest::newRow("one byte short") << good.left(255) << -1 << 0u;
    QTest::newRow("marker only") << hex("AA") << -1 << 0u;
    // Both the marker and the sum are wrong here, and the answer is -1: the marker is looked at
    // first, and -2 is kept for a header that has the marker but fails its sum.
    QTest::newRow("erased flash") << erased << -1 << 0u;
    QTest::newRow("wrong marker") << wrongMarker << -1 << 0u;
    QTest::newRow("stored sum off by one") << sumOff << -2 << 0u;
    QTest::newRow("body changed") << bodyChanged << -2 << 0u;
}

void TestLutFileSystem::checkHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    QFETCH(quint32, base);

    // A recognisable value that none of the headers holds, so a write on a failed check would be
    // noticed.
    quint32 out = 0x12345678;
    QCOMPARE(LutFileSystem::checkHeader(bytes, &out), expected);
    QCOMPARE(out, expected == 0 ? base : 0x12345678u); // untouched on failure

    LutFileSystem fs;
    fs.header = bytes;
    // adoptHeader has to return the same code as the static check and move base on success alone;
    // after a failure the default 0x320000 remains.
    QCOMPARE(fs.adoptHeader(), expected);
    QCOMPARE(fs.base, expected == 0 ? base : 0x320000u);
}

void TestLutFileSystem::resetAndClear()
{
    LutFileSystem fs;
    // Set before reset, because reset builds the header from the new base and the end it finds.
    fs.end = 0x2000000;
    fs.reset(0x1000000);
    QCOMPARE(fs.base, 0x1000000u);
    QCOMPARE(fs.next, 0x1000000u);
    QCOMPARE(fs.header, LutFsHeader::encode(0x1000000, 0x2000000));

    RawImage image = typicalImage();
    image.header = fs.header;
    image.applyTo(fs);
    QVERIFY(fs.parse().ok());
    // Parsing fills the lists and leaves next as it was; this separate call moves it behind the
    // parsed entries, so that the comparison after clear is made with a value other than the base.
    fs.updateNext();
    fs.hwSize = 33;
    const quint32 nextBefore = fs.next;
    QVERIFY(!fs.entries.isEmpty() && !fs.luts.isEmpty() && !fs.freqPresets.isEmpty());

    fs.clear();
    QVERIFY(fs.entries.isEmpty());
    QVERIFY(fs.luts.isEmpty());
    QVERIFY(fs.freqPresets.isEmpty());
    QVERIFY(fs.directory.isEmpty());
    QVERIFY(fs.data.isEmpty());
    // What describes the flash outlives a clear: the header, base, next, end and grid size. The
    // lists and the two images are what goes.
    QCOMPARE(fs.header, LutFsHeader::encode(0x1000000, 0x2000000));
    QCOMPARE(fs.base, 0x1000000u);
    QCOMPARE(fs.next, nextBefore);
    QCOMPARE(fs.end, 0x2000000u);
    QCOMPARE(fs.hwSize, 33u);
}

void TestLutFileSystem::dataAreaEnd_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<quint32>("end");
    QTest::addColumn<quint64>("expected");

    // One flipped bit in the stored sum is enough to make the header unusable, and the end in the
    // image decides instead.
    QByteArray broken = LutFsHeader::encode(0x1000000, 0x2000000);
    broken[255] = char(quint8(broken.at(255)) ^ 1);
    // The data area stops one 64 KiB block below the end, where the directory starts: 0x800000 -
    // 0x10000 = 0x7F0000.
    QTest::newRow("no header: image end") << QByteArray() << 0x800000u << quint64(0x7F0000);
    // After a read the image's end can still be the default while the unit's header says 32 MiB.
    QTest::newRow("valid header wins") << LutFsHeader::encode(0x1000000, 0x2000000) << 0x800000u
                                       << quint64(0x1FF0000);
    QTest::newRow("broken header: image end") << broken << 0x1000000u << quint64(0xFF0000);
    // 0x8000 - 0x10000 would wrap to a huge unsigned address, so an end inside the first block has
    // to give an empty data area.
    QTest::newRow("end below one block") << QByteArray() << 0x8000u << quint64(0);
}

void TestLutFileSystem::dataAreaEnd()
{
    QFETCH(QByteArray, header);
    QFETCH(quint32, end);
    QFETCH(quint64, expected);
    LutFileSystem fs;
    fs.header = header;
    fs.end = end;
    QCOMPARE(fs.dataAreaEnd(), expected);
}

// --- Byte helpers --------------------------------------------------------------------------------------------

void TestLutFileSystem::readBe32_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("index");
    QTest::addColumn<quint32>("expected");
    const QByteArray b = hex("0102030405FF");
    QTest::newRow("start") << b << qint64(0) << 0x01020304u;
    QTest::newRow("last whole") << b << qint64(2) << 0x030405FFu;
    QTest::newRow("high bit") << hex("FFFFFFFE") << qint64(0) << 0xFFFFFFFEu;
    // Index 4 leaves just 05 and FF. They keep their places as the high bytes, and the two missing
    // ones count as 0.
    QTest::newRow("runs off: missing bytes 0") << b << qint64(4) << 0x05FF0000u;
    QTest::newRow("past the end") << b << qint64(6) << 0u;
    // A negative index gives 0 outright, although three of the four bytes it would cover do exist.
    QTest::newRow("negative") << b << qint64(-1) << 0u;
    // Adding even 1 to this index would overflow a signed 64-bit number, so the range has to be
    // checked without first computing index + 3.
    QTest::newRow("huge index") << b << std::numeric_limits<qint64>::max() << 0u;
    QTest::newRow("empty") << QByteArray() << qint64(0) << 0u;
}

void TestLutFileSystem::readBe32()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, index);
    QFETCH(quint32, expected);
    QCOMPARE(LutFileSystem::readBe32(bytes, index), expected);
}

void TestLutFileSystem::sumBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("summed"); // how many leading bytes the plain loop adds

    const QByteArray ff(300, char(0xFF));
    QTest::newRow("none") << ff << 0 << 0;
    QTest::newRow("negative") << ff << -5 << 0;
    QTest::newRow("header body") << pattern(256, 9) << 252 << 252;
    QTest::newRow("entry") << pattern(64, 4) << 60 << 60;
    QTest::newRow("255 allowed") << ff << 255 << 255;
    // sumBytes stops at 255 bytes, which is enough for the 252 of a header and the 60 of an entry.
    // LUT data is longer and goes through byteSum.
    QTest::newRow("above 255 limited") << ff << 300 << 255;
    // The count is also limited to the array's length: the two bytes give 3, and nothing behind
    // them is read.
    QTest::newRow("more than the array") << hex("0102") << 60 << 2;
}

void TestLutFileSystem::sumBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, n);
    QFETCH(int, summed);
    QCOMPARE(LutFileSystem::sumBytes(bytes, n), plainSum(bytes, 0, summed));
}

void TestLutFileSystem::byteSumValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("01 02 FF") << hex("0102FF") << qint64(3) << 258u;
    QTest::newRow("n zero") << hex("0102FF") << qint64(0) << 0u;
    QTest::newRow("n negative") << hex("0102FF") << qint64(-3) << 0u;
    const QByteArray largest = pattern(int(kCap), 5);
    // A length far above the 255 at which sumBytes stops, to show that byteSum has no such limit.
    QTest::newRow("largest LUT") << largest << qint64(kCap) << plainSum(largest, 0, int(kCap));
    // 16,843,010 bytes of 0xFF add up to 2^32 + 254: the sum wraps like the unit's.
    QTest::newRow("wraps modulo 2^32") << QByteArray(16843010, char(0xFF)) << qint64(16843010) << 254u;
}

void TestLutFileSystem::byteSumValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, n);
    QFETCH(quint32, expected);
    QCOMPARE(byteSum(reinterpret_cast<const std::uint8_t *>(bytes.constData()), n), expected);
    // A null pointer gives 0 whatever n says, including the rows where n is positive.
    QCOMPARE(byteSum(nullptr, n), 0u);
}

// --- Entries -------------------------------------------------------------------------------------------------

void TestLutFileSystem::serializeKnownEntry()
{
    // A six-letter 3D preset of a 33-point source packed at 17, slot 0, 19,652 bytes at offset 0.
    const Preset3DLUTStruct record = lutRecord(QStringLiteral("Sunset"), 19652, 11, 0, 33, 17);
    PresetEntryStruct entry;
    // The size goes in through the entry and must be set before makeLutEntry, which takes it from
    // there to reserve space and to sum the data.
    entry.size = 19652;
    LutFileSystem fs;
    QVERIFY(fs.makeLutEntry(entry, record, 1));

    // Marker and type, then offset 0, then the size: 0x4CC4 is 19,652.
    QByteArray expected = hex("A501") + hex("00000000") + hex("00004CC4");
    QByteArray sum(4, '\0');
    putBe32(sum, 0, plainSum(record.data, 0, 19652));
    // After the name and its ten NULs come 0x21 and 0x11, the grid sizes 33 and 17, then slot 0.
    // With 27 bytes of 0xFF this fills the entry up to byte 60.
    expected += sum + QByteArray("Sunset") + QByteArray(10, '\0') + hex("211100") + QByteArray(27, char(0xFF));
    QByteArray tail(4, '\0');
    putBe32(tail, 0, plainSum(expected, 0, 60));
    expected += tail;

    const QByteArray bytes = LutFileSystem::serializeEntry(entry);
    QCOMPARE(bytes.size(), 64);
    QCOMPARE(bytes, expected);
    // makeLutEntry already leaves the checksum in the entry, so it can be serialised without
    // another step.
    QCOMPARE(entry.checksum, plainSum(expected, 0, 60));
    QCOMPARE(LutFileSystem::entryChecksum(entry), plainSum(expected, 0, 60));
}

void TestLutFileSystem::entryRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("3D LUT") << encodeEntry(rawLut(1, 0x4D00, 19652, "Cool", 1, 2));
    QTest::newRow("1D LUT") << encodeEntry(rawLut(3, 0x9A00, 4096, "Gamma", 3, 3));
    QTest::newRow("frequency preset") << encodeEntry(rawPreset("Studio B", 7, 5805000));
    // Built with size 0 so that no 4 GiB payload is made; the size field is raised to its maximum
    // afterwards.
    RawEntry extreme = rawLut(1, 0xFFFFFFFF, 0, "0123456789ABCDEF", 255, 0);
    extreme.size = 0xFFFFFFFF;
    extreme.lutSize = extreme.hwSize = 0xFF;
    QTest::newRow("extreme fields") << encodeEntry(extreme);
    // parseEntry does not judge what it reads. An entry without the 0xA5 marker is decoded like
    // one that has it, and refusing it is left to parse.
    QTest::newRow("all bytes FF") << QByteArray(64, char(0xFF));
    QTest::newRow("all bytes 00") << QByteArray(64, '\0');
}

void TestLutFileSystem::entryRoundTrip()
{
    QFETCH(QByteArray, bytes);
    const PresetEntryStruct e = LutFileSystem::parseEntry(bytes);
    QCOMPARE(e.marker, quint8(bytes.at(0)));
    QCOMPARE(e.type, quint8(bytes.at(1)));
    QCOMPARE(e.offset, quint32(quint8(bytes[2])) << 24 | quint32(quint8(bytes[3])) << 16
                           | quint32(quint8(bytes[4])) << 8 | quint32(quint8(bytes[5])));
    QCOMPARE(e.size, quint32(quint8(bytes[6])) << 24 | quint32(quint8(bytes[7])) << 16
                         | quint32(quint8(bytes[8])) << 8 | quint32(quint8(bytes[9])));
    // The 46 meta bytes are entry bytes 14 to 59: the name and the fields that depend on the type,
    // kept raw so that nothing unknown in them is lost.
    for (int i = 0; i < 46; ++i)
        QCOMPARE(e.meta[size_t(i)], quint8(bytes.at(14 + i)));
    // Serialising writes the checksum the entry holds and does not work out a new one. The row of
    // all FF shows it: its 60 bytes add up to 15,300, yet FF FF FF FF has to come back.
    QCOMPARE(LutFileSystem::serializeEntry(e), bytes);
    // The stored checksum is kept as read; entryChecksum says what it should be.
    QCOMPARE(LutFileSystem::entryChecksum(e), plainSum(bytes, 0, 60));
}

void TestLutFileSystem::parseShortEntry()
{
    const PresetEntryStruct none = LutFileSystem::parseEntry(QByteArray());
    QCOMPARE(none, PresetEntryStruct());

    // Seven bytes: marker, type, offset and one byte of the size; the rest reads as 0.
    const PresetEntryStruct e = LutFileSystem::parseEntry(hex("A50312345678AB"));
    QCOMPARE(e.marker, quint8(0xA5));
    QCOMPARE(e.type, quint8(3));
    QCOMPARE(e.offset, 0x12345678u);
    // The one byte present is the top byte of the size, so it stays in the high position and the
    // three missing ones count as 0.
    QCOMPARE(e.size, 0xAB000000u);
    QCOMPARE(e.dataSum, 0u);
    QCOMPARE(e.checksum, 0u);
    QCOMPARE(e.meta, (std::array<quint8, 46>{}));
}

void TestLutFileSystem::lutMetaAndNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("storedName"); // the 16 name bytes of the entry

    QTest::newRow("short") << QStringLiteral("Warm") << QByteArray("Warm") + QByteArray(12, '\0');
    // Sixteen bytes fill the field, so there is no NUL behind them and a reader has to stop at the
    // field's length.
    QTest::newRow("exactly 16") << QStringLiteral("0123456789ABCDEF") << QByteArray("0123456789ABCDEF");
    QTest::newRow("longer: first 16 bytes") << QStringLiteral("0123456789ABCDEFGHIJ") << QByteArray("0123456789ABCDEF");
    QTest::newRow("empty") << QString() << QByteArray(16, '\0');
    // Nine two-byte characters: eight fit whole in the 16 bytes.
    const QString accented = QString::fromUtf8("ÄÖÜäöüßéè");
    // The nine characters take 18 bytes; the first eight make exactly 16 and the ninth is dropped
    // whole.
    QTest::newRow("utf-8 whole characters") << accented
        << QByteArray("\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9", 16);
    // 15 ASCII bytes then a two-byte character: its lead byte alone would not decode, so it is left out.
    QTest::newRow("utf-8 cut before a split character") << QString::fromUtf8("ABCDEFGHIJKLMNOé")
        << QByteArray("ABCDEFGHIJKLMNO") + QByteArray(1, '\0');
    // A three-byte character at bytes 15..17.
    QTest::newRow("utf-8 three-byte character") << QString::fromUtf8("ABCDEFGHIJKLMN€")
        << QByteArray("ABCDEFGHIJKLMN") + QByteArray(2, '\0');
}

void TestLutFileSystem::lutMetaAndNames()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, storedName);

    // Five different values for name, slot and the two grid sizes would hide nothing: 33, 17 and 5
    // differ, so fields stored in the wrong order show up.
    Preset3DLUTStruct record = lutRecord(name, 64, 1, 5, 33, 17);
    PresetEntryStruct entry;
    entry.meta.fill(0x77); // whatever was there before is replaced
    LutFileSystem::fillLutEntryMeta(record, entry);
    // The name takes meta 0 to 15, which are entry bytes 14 to 29; the two grid sizes and the slot
    // follow at 16, 17 and 18.
    for (int i = 0; i < 16; ++i)
        QCOMPARE(entry.meta[size_t(i)], quint8(storedName.at(i)));
    QCOMPARE(entry.meta[16], quint8(33));
    QCOMPARE(entry.meta[17], quint8(17));
    QCOMPARE(entry.meta[18], quint8(5));
    for (int i = 19; i < 46; ++i)
        QCOMPARE(entry.meta[size_t(i)], quint8(0xFF));

    // Read back as UTF-8 up to the first NUL: the name comes back as stored, whole characters only.
    Preset3DLUTStruct back;
    LutFileSystem::lutRecordFromEntry(back, entry);
    QCOMPARE(back.name, QString::fromUtf8(storedName.constData(), int(qstrnlen(storedName.constData(), 16))));
    // U+FFFD is what Qt puts in for bytes that are not valid UTF-8, so finding it would mean that
    // a character was cut in half.
    QVERIFY(!back.name.contains(QChar(0xFFFD)));
    QCOMPARE(back.lutSize, quint8(33));
    QCOMPARE(back.hwSize, quint8(17));
    QCOMPARE(back.slot, quint8(5));
}

void TestLutFileSystem::presetFromEntryFields()
{
    // The bytes of the frequency, 00 58 9D 38, are all different, so a swapped byte order cannot
    // pass.
    const PresetEntryStruct e = LutFileSystem::parseEntry(encodeEntry(rawPreset("Venue 12", 9, 0x00589D38)));
    FreqPresetStruct p;
    LutFileSystem::presetFromEntry(p, e);
    QCOMPARE(p.name, QStringLiteral("Venue 12"));
    QCOMPARE(p.index, quint8(9));
    QCOMPARE(p.frequencyKHz, 0x00589D38u);
}

void TestLutFileSystem::typeNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QStringLiteral("UNKNOWN");
    QTest::newRow("1") << 1 << QStringLiteral("3D LUT");
    QTest::newRow("2") << 2 << QStringLiteral("Frequency Preset");
    QTest::newRow("3") << 3 << QStringLiteral("1D LUT");
    QTest::newRow("4") << 4 << QStringLiteral("UNKNOWN");
    QTest::newRow("255") << 255 << QStringLiteral("UNKNOWN");
}

void TestLutFileSystem::typeNames()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    PresetEntryStruct e;
    e.type = quint8(type);
    QCOMPARE(entryTypeDisplayName(e), text);
}

// --- Allocation ----------------------------------------------------------------------------------------------

void TestLutFileSystem::allocationSequence()
{
    LutFileSystem fs;
    const quint32 sizes[] = {19652, 19652, 4096};
    const quint8 types[] = {1, 1, 3};
    // A LUT takes (size / 256 + 1) pages: 19,652 gives 76 + 1 = 77 pages or 19,712 bytes, so the
    // second starts at 19,712 and the third at 39,424. The last one, 4,096 bytes, takes 17 pages
    // or 4,352.
    const quint32 offsets[] = {0, 19712, 39424};
    const quint32 nexts[] = {0x320000 + 19712, 0x329A00, 0x329A00 + 4352};
    for (int i = 0; i < 3; ++i) {
        Preset3DLUTStruct record = lutRecord(QStringLiteral("P%1").arg(i), int(sizes[i]), i, quint8(i == 2 ? 0 : i));
        PresetEntryStruct entry;
        entry.size = sizes[i];
        QVERIFY(fs.makeLutEntry(entry, record, types[i]));
        QCOMPARE(entry.marker, quint8(0xA5));
        QCOMPARE(entry.type, types[i]);
        QCOMPARE(entry.offset, offsets[i]);
        QCOMPARE(fs.next, nexts[i]);
        QCOMPARE(entry.dataSum, plainSum(record.data, 0, int(sizes[i])));
        // The checksum must have been made after offset and data sum were filled in, or the
        // serialised bytes would not add up to it.
        QCOMPARE(entry.checksum, plainSum(LutFileSystem::serializeEntry(entry), 0, 60));
        // makeLutEntry fills in the entry and advances next, while adding entry and record to the
        // lists is the caller's part. Both have to go in together to keep entry i paired with
        // record i.
        fs.entries.append(entry);
        fs.luts.append(record);
    }
    // After a parse the caller lands on the same next.
    QCOMPARE(fs.nextAfterEntries(), nexts[2]);
}

void TestLutFileSystem::allocationPages_data()
{
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("space");
    // Even a LUT without data takes one page, so two entries never share an offset.
    QTest::newRow("empty") << 0u << 256u;
    QTest::newRow("one byte") << 1u << 256u;
    QTest::newRow("255") << 255u << 256u;
    QTest::newRow("256: one page more than it fills") << 256u << 512u;
    QTest::newRow("4096") << 4096u << 4352u;
    QTest::newRow("17^3 words") << 19652u << 19712u;
    // 152,592 / 256 is 596 and a remainder, so 597 pages or 152,832 bytes are taken.
    QTest::newRow("largest") << kCap << 152832u;
}

void TestLutFileSystem::allocationPages()
{
    QFETCH(quint32, size);
    QFETCH(quint32, space);
    LutFileSystem fs;
    // Sets next back to the base, which is why the line below has to follow it and not come first.
    fs.reset(0x320000);
    fs.next = 0x320100; // allocations continue from wherever next stands
    Preset3DLUTStruct record = lutRecord(QStringLiteral("x"), int(size), 3);
    PresetEntryStruct entry;
    entry.size = size;
    QVERIFY(fs.makeLutEntry(entry, record, 1));
    // The offset is next minus base: 0x320100 - 0x320000.
    QCOMPARE(entry.offset, 0x100u);
    QCOMPARE(fs.next, 0x320100u + space);
}

void TestLutFileSystem::allocationRefused_data()
{
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<int>("recordBytes");
    QTest::addColumn<quint32>("next");
    QTest::addColumn<bool>("accepted");

    // Leaves a single page, 0x7EFF00 up to 0x7F0000.
    const quint32 lastFit = 0x7F0000 - 256; // data area of the default layout ends at 0x7F0000
    QTest::newRow("frequency type") << quint8(2) << 64u << int(kCap) << 0x320000u << false;
    QTest::newRow("type 0") << quint8(0) << 64u << int(kCap) << 0x320000u << false;
    // The record is made longer than the size asked for, so the limit of the LUT buffer is what
    // refuses it and not a lack of data.
    QTest::newRow("size above the LUT buffer") << quint8(1) << kCap + 1 << int(kCap) + 16 << 0x320000u << false;
    QTest::newRow("size above the record's data") << quint8(1) << 1000u << 999 << 0x320000u << false;
    // An offset of next minus base would be negative here and would wrap to a huge unsigned
    // number.
    QTest::newRow("next below base") << quint8(1) << 64u << int(kCap) << 0x31FF00u << false;
    // 256 bytes need two pages and just one is left, although the data alone would fit.
    QTest::newRow("space past the data area") << quint8(3) << 256u << int(kCap) << lastFit << false;
    // One page on from 0xFFFFFF00 is 0 in 32 bits, which would look like an address below the
    // limit; the sum needs more width or another form of comparison.
    QTest::newRow("next far past the data area") << quint8(1) << 64u << int(kCap) << 0xFFFFFF00u << false;
    // The positive boundary: a one-page allocation that ends exactly at the directory.
    QTest::newRow("last page fits") << quint8(1) << 255u << int(kCap) << lastFit << true;
}

void TestLutFileSystem::allocationRefused()
{
    QFETCH(quint8, type);
    QFETCH(quint32, size);
    QFETCH(int, recordBytes);
    QFETCH(quint32, next);
    QFETCH(bool, accepted);

    LutFileSystem fs;
    fs.next = next;
    Preset3DLUTStruct record;
    record.name = QStringLiteral("r");
    record.data = pattern(recordBytes, 2);
    PresetEntryStruct entry;
    entry.size = size;
    // A value makeLutEntry would have to overwrite, so that a half-done refusal is noticed.
    entry.offset = 0xDEAD;
    const PresetEntryStruct before = entry;
    QCOMPARE(fs.makeLutEntry(entry, record, type), accepted);
    if (accepted) {
        QCOMPARE(fs.next, 0x7F0000u);
        return;
    }
    // A refusal changes neither the entry nor next, and the caller can go on with the same image.
    QCOMPARE(entry, before);
    QCOMPARE(fs.next, next);
}

// --- Raw images and parsing ----------------------------------------------------------------------------------

void TestLutFileSystem::buildAndParseRoundTrip()
{
    // The colour tab's lists, built into raw images, read back by a fresh image as after a flash read.
    LutFileSystem fs;
    fs.end = 0x1000000;
    fs.reset(0x320000);
    // The sizes are four bytes times 17 cubed, 33 cubed and, for the 1D preset, 1,024.
    const int sizes[] = {19652, 143748, 4096};
    const quint8 types[] = {1, 1, 3};
    for (int i = 0; i < 3; ++i) {
        Preset3DLUTStruct record = lutRecord(QStringLiteral("Preset %1").arg(i), sizes[i], 20 + i,
                                             quint8(i == 2 ? 0 : i), quint8(i == 2 ? 10 : 33),
                                             quint8(i == 2 ? 10 : (i == 1 ? 33 : 17)));
        PresetEntryStruct entry;
        entry.size = quint32(sizes[i]);
        QVERIFY(fs.makeLutEntry(entry, record, types[i]));
        fs.entries.append(entry);
        fs.luts.append(record);
    }
    // A frequency preset from the unit rides along unchanged.
    fs.entries.append(LutFileSystem::parseEntry(encodeEntry(rawPreset("Stage", 2, 5745000))));
    QVERIFY(fs.build());

    // build writes the bare entries without rounding up to a block; filling the rest is done by
    // padDirectory before a write.
    QCOMPARE(fs.directory.size(), 4 * 64);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(fs.directory.mid(i * 64, 64), LutFileSystem::serializeEntry(fs.entries.at(i)));
    // The data image has no page gaps: 19,652 + 143,748 + 4,096 bytes. The second LUT is therefore
    // looked up at sizes[0] and not at its flash offset.
    QCOMPARE(fs.data.size(), sizes[0] + sizes[1] + sizes[2]);
    QCOMPARE(fs.data.mid(sizes[0], sizes[1]), fs.luts.at(1).data.left(sizes[1]));

    LutFileSystem back;
    back.header = fs.header;
    back.directory = fs.directory;
    back.data = fs.data;
    // Four entries are exactly 256 bytes, so nothing is added here. The expression holds for up to
    // four entries; more would make the count negative.
    back.directory.append(256 - back.directory.size(), char(0xFF));
    const LutFsParseReport report = back.parse();
    QVERIFY2(report.ok(), lutFsProblemText(report.problem));
    QCOMPARE(report.refusedEntries, 0);
    QVERIFY(!report.reordered);
    QCOMPARE(back.entries, fs.entries);
    QCOMPARE(back.luts.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(back.luts.at(i).data.left(sizes[i]), fs.luts.at(i).data.left(sizes[i]));
        QCOMPARE(back.luts.at(i).name, fs.luts.at(i).name);
        QCOMPARE(back.luts.at(i).lutSize, fs.luts.at(i).lutSize);
        QCOMPARE(back.luts.at(i).hwSize, fs.luts.at(i).hwSize);
        QCOMPARE(back.luts.at(i).slot, fs.luts.at(i).slot);
        // The entry has no field for a file path, so a record read from flash comes back without
        // one.
        QVERIFY(back.luts.at(i).lutFile.isEmpty());
    }
    QCOMPARE(back.freqPresets.size(), 1);
    QCOMPARE(back.freqPresets.at(0).frequencyKHz, 5745000u);
    // back was not given the base explicitly, but its default is the same 0x320000, which is what
    // makes the two next addresses comparable.
    back.updateNext();
    QCOMPARE(back.next, fs.next);

    // And once more: building the parsed lists reproduces the same images.
    const QByteArray directory = fs.directory;
    // build replaces the images it finds: the padded directory and the data taken over above would
    // otherwise be doubled.
    QVERIFY(back.build());
    QCOMPARE(back.directory, directory);
    QCOMPARE(back.data, fs.data);
}

void TestLutFileSystem::parseDirectoryEnds_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<int>("entries");

    const QByteArray a = encodeEntry(rawPreset("A", 0, 1));
    const QByteArray b = encodeEntry(rawPreset("B", 1, 2));
    const QByteArray c = encodeEntry(rawPreset("C", 2, 3));
    // A valid entry but for its marker. Its checksum no longer matches either, and yet no problem
    // is reported, so the marker must be tested before the sum.
    QByteArray notUsed = b;
    notUsed[0] = char(0x00);
    QTest::newRow("three then erased") << a + b + c + QByteArray(64, char(0xFF)) << 3;
    QTest::newRow("three, image ends with them") << a + b + c << 3;
    // The two good entries behind it are not reached: the directory ends at the first unused place
    // and is not searched for later ones.
    QTest::newRow("first byte not A5") << notUsed + a + b << 0;
    QTest::newRow("erased") << QByteArray(256, char(0xFF)) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("unused entry ends it") << a + notUsed + b << 1;
}

void TestLutFileSystem::parseDirectoryEnds()
{
    QFETCH(QByteArray, directory);
    QFETCH(int, entries);
    LutFileSystem fs;
    fs.directory = directory;
    const LutFsParseReport report = fs.parse();
    // Reaching an unused entry, erased flash or the end of the image between entries is a normal
    // end and not a problem.
    QVERIFY(report.ok());
    QCOMPARE(fs.entries.size(), entries);
    QCOMPARE(fs.freqPresets.size(), entries);
    for (int i = 0; i < entries; ++i)
        QCOMPARE(fs.freqPresets.at(i).name.at(0), QChar('A' + i));
}

void TestLutFileSystem::parseBadInput_data()
{
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<LutFsProblem>("problem");
    QTest::addColumn<int>("problemIndex");
    QTest::addColumn<QList<int>>("keptLuts");  // indexes into the described entries
    QTest::addColumn<int>("keptPresets");
    // Counts the refused entry and the LUT entries given up behind it, but not presets, which need
    // no data and are kept.
    QTest::addColumn<int>("refused");
    QTest::addColumn<bool>("reordered");

    using P = LutFsProblem;
    const quint32 area = 0x7F0000 - 0x320000; // default layout, no header: data area size
    auto none = [](RawImage &) {};

    QTest::newRow("intact") << Mutation(none) << P::None << -1 << QList<int>{0, 1, 2} << 1 << 0 << false;

    // Sums.
    QTest::newRow("entry checksum wrong")
        << Mutation([](RawImage &im) { im.entries[1].breakChecksum = true; }) << P::BadChecksum << 1
        << QList<int>{0} << 1 << 2 << false;
    // The last LUT is the bad one, so nothing behind it is lost but the preset's neighbour itself:
    // entries 0 and 1 stay and one is refused.
    QTest::newRow("data sum wrong")
        << Mutation([](RawImage &im) { im.entries[2].breakDataSum = true; }) << P::BadDataSum << 2
        << QList<int>{0, 1} << 1 << 1 << false;
    QTest::newRow("data byte changed after the sum")
        << Mutation([](RawImage &im) {
               // Byte 100 of the second LUT, since its data starts at 19,652 in the image. The
               // entry is intact, so the data sum alone can notice it.
               im.patchBytes = [](QByteArray &, QByteArray &data) { data[19752] = char(data.at(19752) ^ 0x40); };
           })
        << P::BadDataSum << 1 << QList<int>{0} << 1 << 2 << false;
    QTest::newRow("fifth entry data sum wrong")
        << Mutation([](RawImage &im) {
               // The two LUTs go in ahead of the frequency preset, which moves to index 5; index 4
               // is then the fifth LUT. Their offsets leave room for the 4,096 bytes at 0x9A00.
               im.entries.insert(3, rawLut(1, 0xAE00, 19652, "Four", 2, 4));
               im.entries.insert(4, rawLut(1, 0xFB00, 19652, "Five", 3, 5));
               im.entries[4].breakDataSum = true;
           })
        << P::BadDataSum << 4 << QList<int>{0, 1, 2, 3} << 1 << 1 << false;

    // Sizes.
    QTest::newRow("size one above the LUT buffer")
        << Mutation([](RawImage &im) {
               // Size and payload grow together, so the image is long enough and the buffer limit
               // is the sole reason to refuse. The LUTs behind it are given up as well, which
               // makes three.
               im.entries[0].size = kCap + 1;
               im.entries[0].payload = pattern(int(kCap) + 1, 1);
           })
        << P::Oversized << 0 << QList<int>{} << 1 << 3 << false;
    // This size also runs out of the data area and past the image, yet Oversized is the answer:
    // the limit on the size is tested before the others.
    QTest::newRow("size all ones")
        << Mutation([](RawImage &im) { im.entries[2].size = 0xFFFFFFFF; }) << P::Oversized << 2
        << QList<int>{0, 1} << 1 << 1 << false;
    QTest::newRow("size exactly the LUT buffer")
        << Mutation([](RawImage &im) {
               im.entries[2] = rawLut(1, 0x9A00, int(kCap), "Big", 2, 8);
           })
        << P::None << -1 << QList<int>{0, 1, 2} << 1 << 0 << false;
    // Zero bytes have the sum 0, which is what the entry stores, so a LUT without data is valid
    // and keeps its place in the list.
    QTest::newRow("empty LUT")
        << Mutation([](RawImage &im) { im.entries[2] = rawLut(3, 0x9A00, 0, "Nil", 0, 0); }) << P::None << -1
        << QList<int>{0, 1, 2} << 1 << 0 << false;

    // Offsets.
    QTest::newRow("data one byte past the area")
        << Mutation([area](RawImage &im) { im.entries[2].offset = area - 4096 + 1; }) << P::OutsideDataArea << 2
        << QList<int>{0, 1} << 1 << 1 << false;
    // Offset plus size equals the area's length, so the last byte lies just below the directory.
    // The bound uses the bare size; the page rounding of an allocation does not enter.
    QTest::newRow("data ending at the directory")
        << Mutation([area](RawImage &im) { im.entries[2].offset = area - 4096; }) << P::None << -1
        << QList<int>{0, 1, 2} << 1 << 0 << false;
    // 0xFFFFFF00 + 19,652 is 0x4BC4 in 32 bits, which would pass for an end inside the area.
    QTest::newRow("offset wraps the address space")
        << Mutation([](RawImage &im) { im.entries[1].offset = 0xFFFFFF00; }) << P::OutsideDataArea << 1
        << QList<int>{0} << 1 << 2 << false;
    QTest::newRow("overlaps an earlier entry")
        << Mutation([](RawImage &im) { im.entries[1].offset = 0x100; }) << P::Overlap << 1 << QList<int>{0} << 1
        << 2 << false;
    // The first LUT covers 0 to 19,651, so its last byte is shared. The next row moves the offset
    // up by one and is accepted, although it does not start on a page.
    QTest::newRow("overlaps by one byte")
        << Mutation([](RawImage &im) { im.entries[1].offset = 19651; }) << P::Overlap << 1 << QList<int>{0} << 1
        << 2 << false;
    QTest::newRow("adjacent without a gap")
        << Mutation([](RawImage &im) { im.entries[1].offset = 19652; }) << P::None << -1 << QList<int>{0, 1, 2}
        << 1 << 0 << false;

    // Truncated images.
    QTest::newRow("data image one byte short")
        << Mutation([](RawImage &im) { im.patchBytes = [](QByteArray &, QByteArray &data) { data.chop(1); }; })
        << P::TruncatedData << 2 << QList<int>{0, 1} << 1 << 1 << false;
    // The first LUT already lacks its bytes, so all three are refused, while the frequency preset,
    // read from the directory alone, is kept.
    QTest::newRow("no data image")
        << Mutation([](RawImage &im) { im.patchBytes = [](QByteArray &, QByteArray &data) { data.clear(); }; })
        << P::TruncatedData << 0 << QList<int>{} << 1 << 3 << false;
    QTest::newRow("directory ends inside the last entry")
        << Mutation([](RawImage &im) {
               // 232 bytes: three whole entries and 40 bytes of the frequency preset, whose marker
               // is present but whose end is missing.
               im.patchBytes = [](QByteArray &dir, QByteArray &) { dir.truncate(3 * 64 + 40); };
           })
        << P::TruncatedEntry << 3 << QList<int>{0, 1, 2} << 0 << 1 << false;
    QTest::newRow("directory ends inside the second entry")
        << Mutation([](RawImage &im) {
               // 65 bytes hold one entry and the marker of the next. One entry is counted as
               // refused, because what would have come later cannot be seen.
               im.patchBytes = [](QByteArray &dir, QByteArray &) { dir.truncate(64 + 1); };
           })
        << P::TruncatedEntry << 1 << QList<int>{0} << 0 << 1 << false;

    // Kinds and counts.
    QTest::newRow("unknown type skipped, later kept")
        << Mutation([](RawImage &im) { im.entries[1].type = 7; }) << P::UnknownType << 1 << QList<int>{0, 2} << 1
        << 1 << false;
    // Nothing is reported, and the preset behind the erased entry is lost with it, since parsing
    // ends there.
    QTest::newRow("erased marker ends the directory")
        << Mutation([](RawImage &im) { im.entries[2].marker = 0xFF; }) << P::None << -1 << QList<int>{0, 1} << 0
        << 0 << false;
    QTest::newRow("no entries")
        << Mutation([](RawImage &im) { im.entries.clear(); }) << P::None << -1 << QList<int>{} << 0 << 0 << false;
    // LUT entries have to come first for entry i to belong to luts[i], so the parser moves the
    // preset back and says so through reordered. Both presets are kept and no data is lost.
    QTest::newRow("preset between LUTs moves behind them")
        << Mutation([](RawImage &im) { im.entries.insert(1, rawPreset("Front", 1, 5200000)); }) << P::None << -1
        << QList<int>{0, 2, 3} << 2 << 0 << true;
    QList<int> first30;
    for (int i = 0; i < 30; ++i)
        first30.append(i);
    QTest::newRow("more entries than any directory holds")
        << Mutation([](RawImage &im) {
               im.entries.clear();
               // 16 bytes on separate pages, so that no overlap is found before the limit of 30
               // entries. Index 30 is the first one too many, and two are refused.
               for (int i = 0; i < 32; ++i)
                   im.entries.append(rawLut(1, quint32(i) * 256, 16, "n", quint8(i), i));
           })
        << P::TooManyEntries << 30 << first30 << 0 << 2 << false;
}

void TestLutFileSystem::parseBadInput()
{
    QFETCH(Mutation, mutate);
    QFETCH(LutFsProblem, problem);
    QFETCH(int, problemIndex);
    QFETCH(QList<int>, keptLuts);
    QFETCH(int, keptPresets);
    QFETCH(int, refused);
    QFETCH(bool, reordered);

    RawImage image = typicalImage();
    // Must come before applyTo, which encodes the entries and works out their sums; damage meant
    // to slip past the sums goes through patchBytes.
    mutate(image);

    LutFileSystem fs;
    image.applyTo(fs);
    // Copies to compare with after the parse, which may not change what was read even when it
    // drops or reorders entries.
    const QByteArray directory = fs.directory;
    const QByteArray data = fs.data;
    const LutFsParseReport report = fs.parse();

    QVERIFY2(report.problem == problem, lutFsProblemText(report.problem));
    QCOMPARE(report.problemIndex, problemIndex);
    QCOMPARE(report.refusedEntries, refused);
    QCOMPARE(report.reordered, reordered);
    QCOMPARE(report.ok(), problem == LutFsProblem::None);

    // Nothing that was good is lost, and the lists stay paired: LUT entries first, entry i for luts[i].
    QCOMPARE(fs.luts.size(), keptLuts.size());
    // The frequency presets have their own list as well as a place in entries, so the two list
    // sizes together must equal that of entries.
    QCOMPARE(fs.freqPresets.size(), keptPresets);
    QCOMPARE(fs.entries.size(), keptLuts.size() + keptPresets);
    for (int j = 0; j < keptLuts.size(); ++j)
        checkRecordMatches(fs.luts.at(j), fs.entries.at(j), image.entries.at(keptLuts.at(j)));
    // Whatever follows the LUT entries has to be a frequency preset, also in the row where one was
    // read from between them.
    for (int j = keptLuts.size(); j < fs.entries.size(); ++j)
        QCOMPARE(fs.entries.at(j).type, quint8(2));

    // The raw images are left as read.
    QCOMPARE(fs.directory, directory);
    QCOMPARE(fs.data, data);

    // What was kept is a sound file system: writing it and reading it back changes nothing.
    QVERIFY(fs.build());
    // A fresh image without a header uses the default layout, the same one the first parse ran
    // with. Entries that passed once, offsets included, must pass again.
    LutFileSystem again;
    again.directory = fs.directory;
    again.data = fs.data;
    QVERIFY(again.parse().ok());
    QCOMPARE(again.entries, fs.entries);
}

void TestLutFileSystem::parseReplacesEarlierLists()
{
    LutFileSystem fs;
    typicalImage().applyTo(fs);
    QVERIFY(fs.parse().ok());
    // A parser that appended would now hold eight entries and six LUTs.
    QVERIFY(fs.parse().ok()); // again, without clearing in between
    QCOMPARE(fs.entries.size(), 4);
    QCOMPARE(fs.luts.size(), 3);
    QCOMPARE(fs.freqPresets.size(), 1);
}

void TestLutFileSystem::nextAfterEntries_data()
{
    QTest::addColumn<QList<quint32>>("triples"); // type, offset, size of each entry
    QTest::addColumn<quint32>("expected");
    const quint32 base = 0x320000;
    QTest::newRow("no entry") << QList<quint32>{} << base;
    QTest::newRow("ascending") << QList<quint32>{1, 0, 19652, 1, 0x4D00, 19652} << 0x329A00u;
    // The LUT at the higher offset is listed first, so taking the last entry would give 0x321100
    // and hand out space that is in use.
    QTest::newRow("furthest is not last") << QList<quint32>{1, 0x4D00, 19652, 3, 0, 4096} << 0x329A00u;
    // 4,096 bytes fill 16 pages exactly and still take 17, the same rule makeLutEntry allocates
    // by; if the two differed, next would shift after a read.
    QTest::newRow("size on a page boundary") << QList<quint32>{3, 0x100, 4096} << base + 0x100 + 4352;
    // A frequency preset owns no data space, whatever its offset field holds.
    QTest::newRow("frequency preset ignored") << QList<quint32>{1, 0, 256, 2, 0xFFFFFF00, 0xFFFFFFFF}
                                              << base + 512;
    QTest::newRow("only frequency presets") << QList<quint32>{2, 0, 0} << base;
}

void TestLutFileSystem::nextAfterEntries()
{
    QFETCH(QList<quint32>, triples);
    QFETCH(quint32, expected);
    LutFileSystem fs;
    // The i + 2 bound keeps an incomplete triple from being read past the list.
    for (int i = 0; i + 2 < triples.size(); i += 3) {
        PresetEntryStruct e;
        e.marker = 0xA5;
        e.type = quint8(triples.at(i));
        e.offset = triples.at(i + 1);
        e.size = triples.at(i + 2);
        fs.entries.append(e);
    }
    QCOMPARE(fs.nextAfterEntries(), expected);
    // Zeroed first, so the value compared below must have been stored by updateNext;
    // nextAfterEntries merely returns it.
    fs.next = 0;
    fs.updateNext();
    QCOMPARE(fs.next, expected);
}

// --- Write and read helpers ----------------------------------------------------------------------------------

void TestLutFileSystem::buildDataRefused_data()
{
    // Passed as int, since Breakage is not declared as a metatype; the rows convert it and the
    // switch compares with the enumerators.
    QTest::addColumn<int>("breakage");
    QTest::newRow("record without an entry") << int(NoEntry);
    QTest::newRow("entry size above the record's data") << int(ShortRecord);
    QTest::newRow("frequency entry paired with a record") << int(FrequencyEntry);
    QTest::newRow("entry size above the LUT buffer") << int(OversizedEntry);
}

void TestLutFileSystem::buildDataRefused()
{
    QFETCH(int, breakage);
    LutFileSystem fs;
    Preset3DLUTStruct first = lutRecord(QStringLiteral("a"), 300, 1);
    PresetEntryStruct firstEntry;
    firstEntry.size = 300;
    QVERIFY(fs.makeLutEntry(firstEntry, first, 1));
    fs.luts.append(first);
    fs.entries.append(firstEntry);

    Preset3DLUTStruct second = lutRecord(QStringLiteral("b"), 500, 2);
    PresetEntryStruct secondEntry;
    secondEntry.size = 500;
    // The entry is made while record and size still agree. The damage comes afterwards, because
    // makeLutEntry would refuse most of it and there would be nothing to build.
    QVERIFY(fs.makeLutEntry(secondEntry, second, 1));
    switch (breakage) {
    case NoEntry: break;
    // One byte less than the 500 the entry claims, so copying entry.size bytes would run past the
    // record.
    case ShortRecord: second.data.truncate(499); break;
    case FrequencyEntry: secondEntry.type = 2; break;
    case OversizedEntry:
        secondEntry.size = kCap + 1;
        // Brings the data to kCap + 16 bytes, more than the entry's size, so that the limit of the
        // buffer is what build has to notice.
        second.data.append(QByteArray(16, 'x'));
        break;
    }
    fs.luts.append(second);
    // Without this append there are two records and one entry, and build may not look for the
    // missing partner past the end of the list.
    if (breakage != NoEntry)
        fs.entries.append(secondEntry);

    QVERIFY(!fs.build());
    QCOMPARE(fs.data, first.data.left(300)); // what came before the bad record
    // The write image for the same index is refused as well, so a caller that overlooks the failed
    // build gets no bytes to send.
    QVERIFY(fs.lutWriteImage(1).isEmpty());
}

void TestLutFileSystem::writeHelpers()
{
    LutFileSystem fs;
    fs.end = 0x1000000;
    fs.reset(0x320000);

    // Nothing to write: erase up to the end, no directory bytes.
    QCOMPARE(fs.eraseEndAddress(), 0x1000000u);
    // Padding an empty directory must not produce a block of 0xFF: the size is already a multiple
    // of 256.
    fs.buildDirectory();
    fs.padDirectory();
    QVERIFY(fs.directory.isEmpty());

    Preset3DLUTStruct record = lutRecord(QStringLiteral("w"), 19652, 6);
    PresetEntryStruct entry;
    entry.size = 19652;
    QVERIFY(fs.makeLutEntry(entry, record, 1));
    fs.luts.append(record);
    fs.entries.append(entry);
    QVERIFY(fs.build());
    fs.padDirectory();
    QCOMPARE(fs.directory.size(), 256);
    // One entry leaves 192 bytes of the block, filled with 0xFF, which the parser reads as the end
    // of the directory.
    QCOMPARE(fs.directory.mid(64), QByteArray(192, char(0xFF)));
    fs.padDirectory();
    QCOMPARE(fs.directory.size(), 256); // already whole

    const QByteArray image = fs.lutWriteImage(0);
    // Rounded up to whole pages: 19,652 bytes and 60 of filling make 77 pages. A size that already
    // fills its pages is not shown by this case.
    QCOMPARE(image.size(), 19712);
    QCOMPARE(image.left(19652), record.data.left(19652));
    QCOMPARE(image.mid(19652), QByteArray(60, char(0xFF)));
    QVERIFY(fs.lutWriteImage(1).isEmpty());
    QVERIFY(fs.lutWriteImage(-1).isEmpty());

    // 0x320000 plus the 0x4D00 bytes taken. Clearing the low 16 bits gives the 0x320000 below,
    // while an address on a block boundary stays as it is.
    QCOMPARE(fs.next, 0x324D00u);
    QCOMPARE(fs.eraseEndAddress(), 0x320000u); // largest 64 KiB multiple not above next
    fs.next = 0x330000;
    QCOMPARE(fs.eraseEndAddress(), 0x330000u);
}

void TestLutFileSystem::readHelpers_data()
{
    QTest::addColumn<QByteArray>("entryBytes");
    QTest::addColumn<QByteArray>("entryData");
    QTest::addColumn<quint32>("base");
    QTest::addColumn<quint64>("dataEnd");
    // The two checks are independent and a row can fail one and pass the other: bounds look at
    // size and position, sums at the entry's bytes and the data.
    QTest::addColumn<LutFsProblem>("bounds");
    QTest::addColumn<LutFsProblem>("sums");

    using P = LutFsProblem;
    const RawEntry good = rawLut(1, 0x4D00, 19652, "g", 0, 3);
    RawEntry badSum = good;
    badSum.breakChecksum = true;
    RawEntry badData = good;
    badData.breakDataSum = true;
    RawEntry big = good;
    // The checksum is worked out over the enlarged size, so the entry itself is consistent. Its
    // bounds fail, and the empty data does not match the stored sum.
    big.size = kCap + 1;
    QTest::newRow("good") << encodeEntry(good) << good.payload << 0x320000u << quint64(0x7F0000) << P::None
                          << P::None;
    QTest::newRow("entry sum") << encodeEntry(badSum) << good.payload << 0x320000u << quint64(0x7F0000) << P::None
                               << P::BadChecksum;
    QTest::newRow("data sum") << encodeEntry(badData) << good.payload << 0x320000u << quint64(0x7F0000) << P::None
                              << P::BadDataSum;
    QTest::newRow("data shorter than size") << encodeEntry(good) << good.payload.left(100) << 0x320000u
                                            << quint64(0x7F0000) << P::None << P::BadDataSum;
    // Without the last four bytes there is no checksum to compare with. The fields in front of it
    // still parse, so the bounds are fine.
    QTest::newRow("short entry bytes") << encodeEntry(good).left(60) << good.payload << 0x320000u
                                       << quint64(0x7F0000) << P::None << P::BadChecksum;
    QTest::newRow("oversized") << encodeEntry(big) << QByteArray() << 0x320000u << quint64(0x7F0000)
                               << P::Oversized << P::BadDataSum;
    // 0x7E8000 + 0x4D00 + 19,652 is 0x7F19C4, beyond the directory's start at 0x7F0000.
    QTest::newRow("past the directory") << encodeEntry(good) << good.payload << 0x7E8000u << quint64(0x7F0000)
                                        << P::OutsideDataArea << P::None;
    // Base plus offset is 0x4C00 when cut to 32 bits, which would look like a low, valid address.
    QTest::newRow("base at the top of the address space")
        << encodeEntry(good) << good.payload << 0xFFFFFF00u << quint64(0x1FF0000) << P::OutsideDataArea << P::None;
}

void TestLutFileSystem::readHelpers()
{
    QFETCH(QByteArray, entryBytes);
    QFETCH(QByteArray, entryData);
    QFETCH(quint32, base);
    QFETCH(quint64, dataEnd);
    QFETCH(LutFsProblem, bounds);
    QFETCH(LutFsProblem, sums);
    const PresetEntryStruct e = LutFileSystem::parseEntry(entryBytes);
    // The bounds work on the parsed entry, the sums on the raw bytes, because the stored checksum
    // has to be compared with the bytes as they were read.
    QVERIFY(LutFileSystem::checkLutEntryBounds(e, base, dataEnd) == bounds);
    QVERIFY(LutFileSystem::checkLutEntrySums(entryBytes, entryData) == sums);
}

// --- Threads and settings ------------------------------------------------------------------------------------

void TestLutFileSystem::tryLockNeverWaits()
{
    LutFileSystem fs;
    // Two semaphores fix the order without sleeping: held tells this thread that the worker has
    // the lock, and release tells the worker to give it up.
    QSemaphore held;
    QSemaphore release;
    std::thread worker([&] {
        LutFileSystem::Locker lock(fs);
        held.release();
        release.acquire();
    });
    // Without this wait the TryLocker could come first and get the lock.
    held.acquire();

    QElapsedTimer timer;
    timer.start();
    {
        LutFileSystem::TryLocker gui(fs);
        QVERIFY(!gui.isLocked());
    }
    // The worker keeps the lock until release is signalled below, so an attempt that waited would
    // hang here. The one-second limit is wide enough for a slow machine.
    QVERIFY(timer.elapsed() < 1000);

    release.release();
    // The worker's Locker is gone once the thread has ended, so the next attempt must succeed.
    worker.join();
    {
        LutFileSystem::TryLocker gui(fs);
        QVERIFY(gui.isLocked());
        // While the GUI holds it the worker would wait: a second try from here fails too.
        bool otherGotIt = true;
        std::thread other([&] { otherGotIt = fs.tryLock(); });
        // Joining before the read makes the other thread's result visible here and keeps the two
        // from racing on otherGotIt.
        other.join();
        QVERIFY(!otherGotIt);
    }
    QVERIFY(fs.tryLock()); // the TryLocker released it
    // This lock was taken by hand and has no guard object, so it has to be released before fs goes
    // out of scope.
    fs.unlock();
}

void TestLutFileSystem::saveFpgaFirmwareSize()
{
    LutFileSystem::saveFpgaFirmwareSize(1234567);
    {
        // Read back through a QSettings object of its own and under the full key, so the name and
        // the group are checked along with the value.
        QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
        QCOMPARE(settings.value(QStringLiteral("Settings/FPGAFirmwareSize")).toUInt(), 1234567u);
        // Where the variable is set, QSettings on Linux keeps its files below that directory. The
        // check makes sure that the run writes there and not into the user's own settings.
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        if (!configHome.isEmpty())
            QVERIFY2(QFileInfo(settings.fileName()).absoluteFilePath().startsWith(QString::fromLocal8Bit(configHome)),
                     qPrintable(settings.fileName()));
    }
    // The second write has to replace the first. The value does not fit a signed 32-bit number, so
    // one stored as int would not come back the same.
    LutFileSystem::saveFpgaFirmwareSize(0xFFFFFFFF);
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    QCOMPARE(settings.value(QStringLiteral("Settings/FPGAFirmwareSize")).toUInt(), 0xFFFFFFFFu);
}

// Supplies a main with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLutFileSystem)
#include "tst_lutfilesystem.moc"
