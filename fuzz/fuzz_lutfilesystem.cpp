// libFuzzer target: the LUT file system images as a unit's flash might hold them, fed to the parser.
// The parse must end with a report, never read outside the images (AddressSanitizer watches that), and leave lists
// that form a sound file system: LUT entries first and paired with their records, every LUT inside the data area
// and the 152,592-byte buffer, sums right, no two LUTs sharing bytes. Building those lists and parsing the result
// again must accept everything and give the same lists.
//
// Input: byte 0 flags (bit 0 a header follows, bit 1 mend the header's marker and sum, bit 2 mend each entry's
// checksum, bit 3 mend the data sums in directory order, bit 4 take base from the header); bytes 1..2 the directory
// length (big-endian); bytes 3..6 base; bytes 7..10 end; then the header (256 bytes when flagged), the directory,
// and the rest as the data image.
#include "LutByteSum.h"
#include "LutFileSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

quint32 be32(const uint8_t *p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

void putBe32(char *p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

quint32 sum(const char *p, qint64 n) { return byteSum(reinterpret_cast<const std::uint8_t *>(p), n); }

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Without the mends almost every input dies at the first sum; with them the fuzzer reaches the size, offset,
// overlap and truncation rules.
void mendEntries(QByteArray &directory, const QByteArray &data, bool entrySums, bool dataSums)
{
    qint64 cursor = 0;
    for (int at = 0; at + 64 <= directory.size(); at += 64) {
        char *e = directory.data() + at;
        if (quint8(e[0]) != 0xA5)
            break;
        const quint8 type = quint8(e[1]);
        if (dataSums && (type == 1 || type == 3)) {
            const quint32 size = be32(reinterpret_cast<const uint8_t *>(e) + 6);
            const qint64 n = std::min<qint64>(size, data.size() - cursor);
            putBe32(e + 10, sum(data.constData() + cursor, n));
            cursor += n;
        }
        if (entrySums)
            putBe32(e + 60, sum(e, 60));
    }
}

void checkSound(const LutFileSystem &fs, const LutFsParseReport &report)
{
    check(fs.entries.size() == fs.luts.size() + fs.freqPresets.size());
    check(fs.entries.size() <= LutFs::kMaxDirectoryEntries);
    check(report.ok() == (report.problem == LutFsProblem::None));
    check(report.ok() == (report.problemIndex < 0));
    check(report.refusedEntries >= (report.ok() ? 0 : 1));
    const quint64 dataEnd = fs.dataAreaEnd();
    for (int i = 0; i < fs.entries.size(); ++i) {
        const PresetEntryStruct &e = fs.entries.at(i);
        check(e.marker == LutFs::kEntryMarker);
        if (i >= fs.luts.size()) {
            check(e.type == LutFs::kTypeFreqPreset);
            continue;
        }
        check(LutFs::isLutType(e.type));
        check(e.size <= LutFs::kLutDataCapacity);
        check(quint64(fs.base) + e.offset + e.size <= dataEnd);
        check(LutFileSystem::entryChecksum(e) == e.checksum);
        const QByteArray &d = fs.luts.at(i).data;
        check(d.size() == int(LutFs::kLutDataCapacity));
        check(sum(d.constData(), e.size) == e.dataSum);
        // UTF-8 up to the first NUL of the 16-byte field: at most one character per byte, no NUL.
        check(fs.luts.at(i).name.size() <= LutFs::kNameBytes);
        check(!fs.luts.at(i).name.contains(QChar(0)));
        for (int j = 0; j < i; ++j) {
            const PresetEntryStruct &o = fs.entries.at(j);
            check(quint64(e.offset) + e.size <= o.offset || quint64(o.offset) + o.size <= e.offset);
        }
    }
    const quint32 next = fs.nextAfterEntries();
    check(next >= fs.base);
    for (int i = 0; i < fs.luts.size(); ++i)
        check(quint64(next) >= quint64(fs.base) + fs.entries.at(i).offset + fs.entries.at(i).size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 11)
        return 0;
    const quint8 flags = input[0];
    size_t dirLength = size_t(input[1]) << 8 | input[2];
    LutFileSystem fs;
    fs.base = be32(input + 3);
    fs.end = be32(input + 7);
    const char *p = reinterpret_cast<const char *>(input) + 11;
    size_t left = size - 11;

    if (flags & 1) {
        const size_t n = std::min<size_t>(left, LutFs::kHeaderSize);
        fs.header = QByteArray(p, int(n));
        p += n;
        left -= n;
        if ((flags & 2) && fs.header.size() == LutFs::kHeaderSize) {
            fs.header[0] = char(LutFs::kHeaderMarker);
            putBe32(fs.header.data() + 252, sum(fs.header.constData(), 252));
        }
    }
    dirLength = std::min(dirLength, left);
    fs.directory = QByteArray(p, int(dirLength));
    fs.data = QByteArray(p + dirLength, int(left - dirLength));
    mendEntries(fs.directory, fs.data, flags & 4, flags & 8);

    quint32 headerBase = 0;
    const int headerResult = LutFileSystem::checkHeader(fs.header, &headerBase);
    check(headerResult == 0 || headerResult == -1 || headerResult == -2);
    if ((flags & 16) && fs.adoptHeader() == 0)
        check(fs.base == headerBase);

    const QByteArray directory = fs.directory;
    const QByteArray data = fs.data;
    const LutFsParseReport report = fs.parse();
    check(fs.directory == directory && fs.data == data);
    checkSound(fs, report);

    // What was accepted survives a write and a read unchanged.
    check(fs.build());
    LutFileSystem again;
    again.base = fs.base;
    again.end = fs.end;
    again.header = fs.header;
    again.directory = fs.directory;
    again.data = fs.data;
    const LutFsParseReport second = again.parse();
    check(second.ok() && !second.reordered);
    check(again.entries == fs.entries);
    for (int i = 0; i < fs.luts.size(); ++i)
        check(again.luts.at(i).data == fs.luts.at(i).data);
    return 0;
}
