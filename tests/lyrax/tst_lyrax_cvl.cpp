// The CVL firmware file: its header block and section records, read through the firmware file reader from files
// that tests/lyrax/cvl/make_cvl_fixtures.py laid out with Python's struct (expected.json holds what it wrote).

#include "FirmwareFileReader.h"
#include "LyraxCore.h"

#include <QtTest>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <vector>

namespace {

// The host's side of the reader: a file seeked and read, with every call kept.
struct FileSource
{
    QByteArray bytes;
    // Offset and count of each request, kept in order so that a test can check how the reader
    // split its reads, not only which bytes came back.
    std::vector<std::pair<uint32_t, uint32_t>> calls; // offset, count
    int failAfterCalls = -1;                          // calls after this many deliver nothing; -1: never
};

// Returns the number of bytes delivered: fewer than asked near the end of the data, 0 at or past
// it. The context is the FileSource given to the reader's constructor, so it has to outlive the
// reader.
uint32_t readSource(uint32_t offset, uint8_t *buffer, uint32_t count, void *context)
{
    auto *source = static_cast<FileSource *>(context);
    // Recorded before the checks below, so a request that delivers nothing still counts as a call.
    source->calls.emplace_back(offset, count);
    // The current call is already in the list: with failAfterCalls at 2, the third call is the
    // first to get nothing.
    if (source->failAfterCalls >= 0 && int(source->calls.size()) > source->failAfterCalls)
        return 0;
    // Has to come before the subtraction below, which is unsigned: an offset past the end would
    // wrap to a huge remainder and let memcpy run beyond the array.
    if (offset >= uint32_t(source->bytes.size()))
        return 0;
    // With 1000 bytes, offset 900 and count 256 this gives 100.
    const uint32_t n = std::min<uint32_t>(count, uint32_t(source->bytes.size()) - offset);
    std::memcpy(buffer, source->bytes.constData() + offset, n);
    return n;
}

// Keeps each report as a separate entry, so a test can tell one report of 4 from four reports of
// 1.
struct ProgressLog : ProgressInterface
{
    void ReportProgress(uint64_t byteCount) override { reports.push_back(byteCount); }
    std::vector<uint64_t> reports;
};

// Stops the whole run when the file can't be opened. An empty array returned instead could pass
// for one of the cut files that are meant to be refused.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(VORN_CVL_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// What the generator wrote for one fixture. The JSON is parsed on the first call and kept for all
// later ones. A name it doesn't hold gives an empty object, whose missing numbers read as 0.
QJsonObject expected(const QString &name)
{
    static const QJsonObject all = [] {
        QFile file(QStringLiteral(VORN_CVL_FIXTURES "/expected.json"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("missing expected.json");
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return all.value(name).toObject();
}

QByteArray hexOf(const uint8_t *bytes, int n) { return QByteArray(reinterpret_cast<const char *>(bytes), n).toHex(); }

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data supplies the rows that
// its namesake picks up with QFETCH, one run per row.
class TestLyraxCvl : public QObject
{
    Q_OBJECT

private slots:
    void wholeFiles_data();
    void wholeFiles();
    void refusedHeaders_data();
    void refusedHeaders();
    void reservedBytesRefuseButConsumeTheBlock();
    void sizesAreAddedIn64Bits();
    void sectionRecordByHand();
    void readerCachesOnlyWholeBlocks();
    void progressReportsTheCountAskedFor();
    void skipSeekAndProgressFlag();
    void offsetsBeyond32BitsAreNeverAskedFor();
};

// Four and fourteen are the smallest and largest counts that parse in these tests; refusedHeaders
// takes the neighbours 3 and 15.
void TestLyraxCvl::wholeFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("four sections, one passed over, filler not zero") << "count4.cvl";
    QTest::newRow("fourteen sections, nineteen filler bytes") << "count14.cvl";
}

void TestLyraxCvl::wholeFiles()
{
    QFETCH(QString, name);
    const QJsonObject want = expected(name);
    FileSource source{fixture(name), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    CvlFileHeader header;
    QCOMPARE(FirmwareFileReader::ParseCvlHeader(&reader, &header), 0);
    // The header block is 256 bytes whatever the section count. Fourteen records of 15 bytes take
    // 210, and with nineteen filler bytes that leaves 27 for the fixed fields: 27 + 210 + 19 =
    // 256.
    QCOMPARE(reader.GetSourceOffset(), quint64(256));

    QCOMPARE(int(header.byte0), want["byte0"].toInt());
    QCOMPARE(hexOf(header.version, 4), want["version"].toString().toLatin1());
    QCOMPARE(hexOf(header.productId, 16), want["productId"].toString().toLatin1());
    QCOMPARE(int(header.byte21), want["byte21"].toInt());
    QCOMPARE(int(header.applicationBurnMode), want["burnMode"].toInt());
    const QJsonArray sections = want["sections"].toArray();
    QCOMPARE(int(header.sectionCount), sections.size());
    for (int i = 0; i < sections.size(); ++i) {
        const QJsonObject s = sections[i].toObject();
        const CvlSectionRecord &r = header.sections[i];
        QCOMPARE(int(r.sectionType), s["type"].toInt());
        QCOMPARE(int(r.boardType), s["board"].toInt());
        // Sizes are unsigned 32-bit values, and toInt() would fall back to 0 for one above the int
        // range, so the comparison goes through 64 bits.
        QCOMPARE(qint64(r.sectionSize), s["size"].toVariant().toLongLong());
        QCOMPARE(int(r.highField), s["high"].toInt());
        QCOMPARE(qint64(r.field3to6), s["field3"].toVariant().toLongLong());
        QCOMPARE(qint64(header.SectionOffset(i)), s["offset"].toVariant().toLongLong());
    }
    // SectionOffset also takes the index one past the last record and then gives the end of the
    // last image.
    QCOMPARE(qint64(header.SectionOffset(header.sectionCount)), want["end"].toVariant().toLongLong());
    QCOMPARE(qint64(header.SectionOffset(header.sectionCount)), want["fileSize"].toVariant().toLongLong());
    for (uint32_t i = header.sectionCount; i < CvlFileHeader::kMaxSections; ++i)
        QCOMPARE(header.sections[i].sectionSize, 0u); // entries beyond the count hold nothing

    // The images follow back to back: each section read (or passed over) in record order lands on its own bytes.
    for (int i = 0; i < sections.size(); ++i) {
        const QJsonObject s = sections[i].toObject();
        QCOMPARE(qint64(reader.GetSourceOffset()), s["offset"].toVariant().toLongLong());
        const uint32_t size = header.sections[i].sectionSize;
        // Sections of types 2 and 3 are passed over without looking at their bytes; the offset
        // check at the top of the next turn shows that the position still moved by the full size.
        if (header.sections[i].sectionType == 2 || header.sections[i].sectionType == 3) {
            QCOMPARE(reader.Skip(size), quint64(size));
            continue;
        }
        uint8_t first[8] = {};
        // An image may be shorter than the eight bytes compared, and then the Skip below is asked
        // for 0 bytes.
        const uint32_t head = std::min<uint32_t>(size, 8);
        QCOMPARE(reader.Read(first, head), head);
        QCOMPARE(hexOf(first, int(head)), s["firstBytes"].toString().toLatin1());
        QCOMPARE(reader.Skip(size - head), quint64(size - head));
    }
    uint8_t past = 0;
    QCOMPARE(reader.Read(&past, 1), 0u); // the file ends with the last image
}

void TestLyraxCvl::refusedHeaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("count 3") << "count3.cvl";
    QTest::newRow("count 15") << "count15.cvl";
    // 0x04000000 is 4 with its bytes reversed, so a parser that took the count in the wrong byte
    // order would accept this file.
    QTest::newRow("count 0x04000000") << "count_huge.cvl";
    QTest::newRow("cut inside the fixed fields") << "cut_fixed.cvl";
    QTest::newRow("cut inside the records") << "cut_records.cvl";
    QTest::newRow("cut inside the filler") << "cut_filler.cvl";
}

void TestLyraxCvl::refusedHeaders()
{
    QFETCH(QString, name);
    // Guards the row itself: for a name missing from expected.json this reads 0 and the test fails
    // here.
    QCOMPARE(expected(name)["parse"].toInt(), 1);
    FileSource source{fixture(name), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    CvlFileHeader header;
    QCOMPARE(FirmwareFileReader::ParseCvlHeader(&reader, &header), 1);
    // Where the reader stops after a refusal is left open, apart from never being past the end of
    // the file.
    QVERIFY(reader.GetSourceOffset() <= quint64(source.bytes.size()));
    // Even after a refusal the count has to be usable as a loop bound over the sections array, so
    // 15 or 0x04000000 must not be left in it.
    QVERIFY(header.sectionCount <= CvlFileHeader::kMaxSections);
}

void TestLyraxCvl::reservedBytesRefuseButConsumeTheBlock()
{
    const QJsonObject want = expected("reserved.cvl");
    FileSource source{fixture("reserved.cvl"), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    CvlFileHeader header;
    QCOMPARE(FirmwareFileReader::ParseCvlHeader(&reader, &header), 1);
    // Here the position is fixed exactly, although the header is refused.
    QCOMPARE(qint64(reader.GetSourceOffset()), want["consumed"].toVariant().toLongLong());
    // Records are decoded up to the refused one and no further.
    QCOMPARE(header.sections[2].sectionType, 4u);
    QCOMPARE(header.sections[3].sectionSize, 0u);
    QCOMPARE(header.sections[3].sectionType, 0u);
}

void TestLyraxCvl::sizesAreAddedIn64Bits()
{
    const QJsonObject want = expected("huge_sizes.cvl");
    FileSource source{fixture("huge_sizes.cvl"), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    CvlFileHeader header;
    // Parsing accepts sizes that are too large to use; SectionFits is the separate check that a
    // caller makes for each record.
    QCOMPARE(FirmwareFileReader::ParseCvlHeader(&reader, &header), 0);
    const QJsonArray sizes = want["sizes"].toArray();
    const QJsonArray offsets = want["offsets"].toArray();
    const QJsonArray fits = want["fits"].toArray();
    for (int i = 0; i < sizes.size(); ++i) {
        QCOMPARE(qint64(header.sections[i].sectionSize), sizes[i].toVariant().toLongLong());
        QCOMPARE(qint64(header.SectionOffset(i)), offsets[i].toVariant().toLongLong());
        QCOMPARE(CvlFileHeader::SectionFits(header.sections[i]), fits[i].toBool());
    }
    QCOMPARE(qint64(header.SectionOffset(14)), want["end"].toVariant().toLongLong());
    // The sum needs more than 32 bits. Added in 32 bits it would wrap, and the offsets compared
    // above would fall back to small values.
    QVERIFY(header.SectionOffset(14) > (quint64(1) << 32));
}

void TestLyraxCvl::sectionRecordByHand()
{
    // Byte 0 0xB4: type 4, high field 0xB; board 0x81; bytes 3..6 big-endian; size little-endian.
    const uint8_t bytes[15] = {0xB4, 0x81, 0x99, 0x01, 0x02, 0x03, 0x04, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    CvlSectionRecord r;
    QCOMPARE(FirmwareFileReader::ParseCvlSection(bytes, &r), 0);
    QCOMPARE(r.sectionType, 4u);
    QCOMPARE(int(r.highField), 0xB);
    QCOMPARE(r.boardType, 0x81u);
    QCOMPARE(r.field3to6, 0x01020304u);
    QCOMPARE(r.sectionSize, 0x12345678u);
    // Bytes 11 to 14 are reserved, and any one of them being nonzero is enough to refuse the
    // record, so each is set alone.
    for (int i = 11; i < 15; ++i) {
        uint8_t reserved[15];
        std::memcpy(reserved, bytes, 15);
        reserved[i] = 0x80;
        // A new record each time, so the size checked below can't be left over from an earlier
        // turn.
        CvlSectionRecord refused;
        QCOMPARE(FirmwareFileReader::ParseCvlSection(reserved, &refused), 1);
        QCOMPARE(refused.sectionSize, 0x12345678u); // decoded all the same
    }
}

void TestLyraxCvl::readerCachesOnlyWholeBlocks()
{
    // As 7 is odd, the pattern below runs through all 256 byte values before it repeats, so data
    // taken from an offset a few bytes off doesn't compare equal.
    QByteArray bytes(1000, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    FileSource source{bytes, {}, -1};
    FirmwareFileReader reader(readSource, &source);
    uint8_t out[600];

    // 256 bytes go through the cache; 10 and 300 go straight to the destination. Every byte is fetched once.
    QCOMPARE(reader.Read(out, 256), 256u);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 256), bytes.mid(0, 256));
    QCOMPARE(reader.Read(out, 10), 10u);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 10), bytes.mid(256, 10));
    QCOMPARE(reader.Read(out, 300), 300u);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 300), bytes.mid(266, 300));
    const std::vector<std::pair<uint32_t, uint32_t>> calls = {{0, 256}, {256, 10}, {266, 300}};
    QCOMPARE(source.calls, calls);

    // Near the end: a 256-byte request gets what is left.
    reader.Seek(900);
    QCOMPARE(reader.Read(out, 256), 100u);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 100), bytes.mid(900, 100));
    // The position moves by what was delivered, 100, not by the 256 asked for.
    QCOMPARE(reader.GetSourceOffset(), quint64(1000));
}

void TestLyraxCvl::progressReportsTheCountAskedFor()
{
    FileSource source{QByteArray(40, 'x'), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    ProgressLog progress;
    uint8_t out[256];
    QCOMPARE(reader.Read(out, 5), 5u); // no sink yet
    reader.SetProgress(&progress);
    // Five of the 40 bytes are gone, so 35 arrive, yet the sink is told 256.
    QCOMPARE(reader.Read(out, 256), 35u);
    // A read at the end of the data delivers nothing and is still reported, as 3.
    QCOMPARE(reader.Read(out, 3), 0u);
    QCOMPARE(progress.reports, std::vector<uint64_t>({256, 3}));
}

void TestLyraxCvl::skipSeekAndProgressFlag()
{
    FileSource source{QByteArray("abcdefghij"), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    ProgressLog progress;
    reader.SetProgress(&progress);
    // Leaves no trace: the four reports and four calls checked below all belong to Skip(4).
    QCOMPARE(reader.Skip(0), quint64(0));
    QCOMPARE(reader.Skip(4), quint64(4));
    QCOMPARE(progress.reports, std::vector<uint64_t>({1, 1, 1, 1})); // one byte per callback call
    QCOMPARE(source.calls.size(), size_t(4));

    // The quick-burn resend: read again from a remembered offset without reporting.
    const uint64_t mark = reader.GetSourceOffset();
    uint8_t out[4];
    QCOMPARE(reader.Read(out, 4), 4u);
    reader.SetProgressFlag(false);
    reader.Seek(mark);
    QCOMPARE(reader.Read(out, 4), 4u);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 4), QByteArray("efgh"));
    // Four reports from Skip(4) and one from the first Read; the second Read added none.
    QCOMPARE(progress.reports.size(), size_t(5));
    reader.SetProgress(&progress); // turns the flag back on
    // The position is 8 of 10, so Skip gets two bytes and gives up at the first one that fails
    // instead of trying all 100.
    QCOMPARE(reader.Skip(100), quint64(2));
    QCOMPARE(progress.reports.size(), size_t(8)); // two bytes and the failed third
}

void TestLyraxCvl::offsetsBeyond32BitsAreNeverAskedFor()
{
    // Section sizes add up past 4 GiB; the callback's offset is 32 bits, so such a position must end the data
    // instead of reading the file's start again.
    FileSource source{QByteArray(300, 'z'), {}, -1};
    FirmwareFileReader reader(readSource, &source);
    uint8_t out[256];
    // The low 32 bits of this position are 10, which lies inside the 300 bytes: an offset cut to
    // 32 bits would deliver data here.
    reader.Seek((quint64(1) << 32) + 10);
    // One byte and a whole block, because the reader serves these two sizes in different ways.
    QCOMPARE(reader.Read(out, 1), 0u);
    QCOMPARE(reader.Read(out, 256), 0u);
    QVERIFY(source.calls.empty());

    // A request that straddles the limit is cut at it.
    reader.Seek((quint64(1) << 32) - 2);
    reader.Read(out, 10);
    QCOMPARE(source.calls.size(), size_t(1));
    // From 0xFFFFFFFE only two bytes can still be addressed with 32 bits.
    QCOMPARE(source.calls[0].second, 2u);
}

// Runs the tests without creating an application object. The .moc include below is needed because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_APPLESS_MAIN(TestLyraxCvl)
#include "tst_lyrax_cvl.moc"
