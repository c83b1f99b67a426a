/*
 * Converts between the editable lists of LUTs and frequency presets and the raw header, directory
 * and data images kept in flash. After a read, a verified header supplies the base, the directory
 * image becomes entries, and the data image is cut into LUT records by walking those entries with
 * a running cursor. Before a write the same lists are serialised back, each entry carrying a sum
 * of its data and a checksum of its own bytes. Both directions rely on luts[i] belonging to
 * entries[i], with frequency presets behind the LUT entries. The header must be in place before
 * entries are parsed or space is allocated, because it decides where the data area ends.
 */
#include "LutFileSystem.h"

#include "LutByteSum.h"

#include <QSettings>

#include <algorithm>
#include <cstring>

using namespace LutFs;

namespace {

// Reads outside the array give 0, which lets the decoders work on short input. The narrowing to
// int is done only after the range check.
quint8 byteAt(const QByteArray &bytes, qint64 index)
{
    return index >= 0 && index < bytes.size() ? quint8(bytes.at(int(index))) : 0;
}

void putBe16(char *p, quint16 v)
{
    p[0] = char(v >> 8);
    p[1] = char(v);
}

void putBe32(char *p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

// Does no bounds check of its own: callers must first make sure that from + count lies inside the
// array.
quint32 sumOf(const QByteArray &bytes, qint64 from, qint64 count)
{
    return byteSum(reinterpret_cast<const std::uint8_t *>(bytes.constData()) + from, count);
}

// Space makeLutEntry gives a LUT of this size: whole pages, one more than the size's full pages.
quint64 allocatedSpace(quint32 size) { return quint64(size & ~quint32(0xFF)) + kPageSize; }

} // namespace

// --- Header --------------------------------------------------------------------------------------------------

QByteArray LutFsHeader::encode(quint32 base, quint32 end)
{
    // Bytes 8..251 stay 0xFF and count towards the sum, so they are as much a part of a valid
    // header as the fields.
    QByteArray h(kHeaderSize, char(0xFF));
    char *p = h.data();
    p[0] = char(kHeaderMarker);
    p[1] = char(kHeaderVersion);
    // Only whole 64 KiB blocks are stored, so the low 16 bits of base are lost and base should be
    // a multiple of 0x10000. With base 0x320000 and end 0x800000 the three fields are 0x7F, 0x32
    // and 0x4E.
    putBe16(p + 2, quint16((end - kDirectoryDistance) >> 16));
    putBe16(p + 4, quint16(base >> 16));
    putBe16(p + 6, quint16((end >> 16) - (base >> 16)));
    putBe32(p + 252, sumOf(h, 0, 252));
    return h;
}

LutFsHeader LutFsHeader::decode(const QByteArray &bytes)
{
    LutFsHeader h;
    h.marker = byteAt(bytes, 0);
    h.version = byteAt(bytes, 1);
    h.directoryBlock = quint16(byteAt(bytes, 2) << 8 | byteAt(bytes, 3));
    h.baseBlock = quint16(byteAt(bytes, 4) << 8 | byteAt(bytes, 5));
    h.blockSpan = quint16(byteAt(bytes, 6) << 8 | byteAt(bytes, 7));
    h.storedSum = LutFileSystem::readBe32(bytes, 252);
    // Bytes 252..255 hold the stored sum and stay out of the computed one. The limit keeps the sum
    // inside a shorter array.
    h.computedSum = sumOf(bytes, 0, std::min<qint64>(bytes.size(), 252));
    return h;
}

// --- Construction ----------------------------------------------------------------------------------------------

LutFileSystem::LutFileSystem() : m_work(new quint8[kWorkBufferSize]())
{
}

LutFileSystem::~LutFileSystem() = default;

void LutFileSystem::setHwSizeFromUnit(quint32 reported)
{
    hwSize = reported >= 1 && reported <= 64 ? reported : kDefaultHwSize;
}

// The count lives in the last four bytes of the work buffer, in native byte order. It is limited
// again on reading because workBuffer() hands out a writable pointer through which those bytes can
// change without setWorkByteCount.
quint32 LutFileSystem::workByteCount() const
{
    quint32 count;
    std::memcpy(&count, m_work.get() + kWorkCountOffset, sizeof count);
    return std::min(count, kLutDataCapacity);
}

bool LutFileSystem::setWorkByteCount(quint32 count)
{
    const bool fits = count <= kLutDataCapacity;
    count = std::min(count, kLutDataCapacity);
    std::memcpy(m_work.get() + kWorkCountOffset, &count, sizeof count);
    return fits;
}

// --- Layout ----------------------------------------------------------------------------------------------------

void LutFileSystem::buildHeader()
{
    header = LutFsHeader::encode(base, end);
}

// The header is built from end as well, so end must already have its final value when this is
// called.
void LutFileSystem::reset(quint32 address)
{
    base = address;
    next = address;
    buildHeader();
}

void LutFileSystem::clear()
{
    entries.clear();
    luts.clear();
    freqPresets.clear();
    directory.clear();
    data.clear();
}

// The size test comes before the first byte is looked at, so an empty array gives -1. baseOut is
// written only on success; on failure the caller's value stays as it was.
int LutFileSystem::checkHeader(const QByteArray &bytes, quint32 *baseOut)
{
    // A header cut short is treated like a missing one: its sum and base cannot be trusted.
    if (bytes.size() < kHeaderSize || quint8(bytes.at(0)) != kHeaderMarker)
        return -1;
    const LutFsHeader h = LutFsHeader::decode(bytes.left(kHeaderSize));
    if (h.storedSum != h.computedSum)
        return -2;
    if (baseOut)
        *baseOut = h.base();
    return 0;
}

// Only base changes here. next still refers to the earlier layout until the entries are parsed and
// updateNext is called.
int LutFileSystem::adoptHeader()
{
    quint32 headerBase = 0;
    const int result = checkHeader(header, &headerBase);
    if (result == 0)
        base = headerBase;
    return result;
}

// A valid header wins over end, so after changing end the header must be rebuilt, or the old
// directory address keeps limiting allocations. The fallback gives 0 for an end below 64 KiB
// instead of letting the subtraction wrap.
quint64 LutFileSystem::dataAreaEnd() const
{
    // The image's end is not taken from the flash, so after a read it may still be the default of a smaller
    // layout; the verified header tells where this unit's directory (and so the end of its data) really is.
    if (checkHeader(header) == 0)
        return LutFsHeader::decode(header).directoryAddress();
    return end >= kDirectoryDistance ? quint64(end - kDirectoryDistance) : 0;
}

// --- Entries ---------------------------------------------------------------------------------------------------

bool LutFileSystem::makeLutEntry(PresetEntryStruct &entry, const Preset3DLUTStruct &record, quint8 type)
{
    // Every refusal happens before the first assignment, which leaves both entry and next
    // untouched. The test of next against base keeps the offset computed below from wrapping
    // around.
    if (!isLutType(type) || entry.size > kLutDataCapacity || qint64(entry.size) > record.data.size()
        || next < base)
        return false;
    // For the largest LUT, 152592 bytes (0x25410), this takes 0x25500 bytes. A size that is
    // already a multiple of 256 still gets one page more: 512 bytes take 768. The sum is 64-bit so
    // that it cannot wrap before the comparison.
    const quint64 spaceEnd = quint64(next) + allocatedSpace(entry.size);
    if (spaceEnd > dataAreaEnd())
        return false;

    entry.marker = kEntryMarker;
    entry.type = type;
    entry.offset = next - base;
    next = quint32(spaceEnd);
    entry.dataSum = sumOf(record.data, 0, entry.size);
    fillLutEntryMeta(record, entry);
    // Must come last, because the checksum covers the type, offset, size, data sum and meta bytes
    // set above.
    entry.checksum = entryChecksum(entry);
    return true;
}

QByteArray utf8NameField(const QString &name)
{
    // Cut before a character that would not fit whole: a lead byte without all its continuation bytes would come
    // back as a replacement character.
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= kNameBytes)
        return bytes;
    int cut = kNameBytes;
    // bytes[cut] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. For 15 ASCII letters and a two-byte character, byte 16 is a continuation and byte
    // 15 its lead, so the cut moves to 15.
    while (cut > 0 && (quint8(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

QString nameFromField(const quint8 *field)
{
    // The field keeps no length: the name ends at its first NUL or after 16 bytes.
    int n = 0;
    while (n < kNameBytes && field[n] != 0)
        ++n;
    return QString::fromUtf8(reinterpret_cast<const char *>(field), n);
}

void LutFileSystem::fillLutEntryMeta(const Preset3DLUTStruct &record, PresetEntryStruct &entry)
{
    entry.meta.fill(0);
    const QByteArray name = utf8NameField(record.name);
    // utf8NameField returns at most 16 bytes, so the copy cannot reach the fields from meta[16]
    // on. A shorter name is ended by the zeros filled in above, which is how nameFromField finds
    // its end.
    std::memcpy(entry.meta.data(), name.constData(), size_t(name.size()));
    entry.meta[16] = record.lutSize;
    entry.meta[17] = record.hwSize;
    entry.meta[18] = record.slot;
    std::fill(entry.meta.begin() + 19, entry.meta.end(), quint8(0xFF));
}

quint32 LutFileSystem::entryChecksum(const PresetEntryStruct &entry)
{
    // The serialised form includes the entry's current checksum field, but that starts at byte 60
    // and is not summed, so a stale value there does no harm.
    return sumOf(serializeEntry(entry), 0, kEntrySummedBytes);
}

// The byte positions here and in parseEntry must stay in step: marker 0, type 1, offset 2, size 6,
// data sum 10, meta 14..59, checksum 60.
QByteArray LutFileSystem::serializeEntry(const PresetEntryStruct &entry)
{
    QByteArray out(kEntrySize, '\0');
    char *p = out.data();
    p[0] = char(entry.marker);
    p[1] = char(entry.type);
    putBe32(p + 2, entry.offset);
    putBe32(p + 6, entry.size);
    putBe32(p + 10, entry.dataSum);
    std::memcpy(p + 14, entry.meta.data(), kMetaSize);
    putBe32(p + 60, entry.checksum);
    return out;
}

PresetEntryStruct LutFileSystem::parseEntry(const QByteArray &bytes)
{
    PresetEntryStruct e;
    e.marker = byteAt(bytes, 0);
    e.type = byteAt(bytes, 1);
    e.offset = readBe32(bytes, 2);
    e.size = readBe32(bytes, 6);
    e.dataSum = readBe32(bytes, 10);
    for (int i = 0; i < kMetaSize; ++i)
        e.meta[size_t(i)] = byteAt(bytes, 14 + i);
    e.checksum = readBe32(bytes, 60);
    return e;
}

quint32 LutFileSystem::readBe32(const QByteArray &bytes, qint64 index)
{
    if (index < 0 || index >= bytes.size()) // also keeps index + 3 from overflowing
        return 0;
    // Each byte is widened to quint32 before the shift, as a byte of 0x80 or more shifted by 24 as
    // a plain int would run into the sign bit.
    return quint32(byteAt(bytes, index)) << 24 | quint32(byteAt(bytes, index + 1)) << 16
           | quint32(byteAt(bytes, index + 2)) << 8 | quint32(byteAt(bytes, index + 3));
}

quint32 LutFileSystem::sumBytes(const QByteArray &bytes, int n)
{
    // The format never sums more than one 256-byte block less its stored sum.
    const int count = std::clamp(n, 0, std::min(255, bytes.size()));
    return sumOf(bytes, 0, count);
}

void LutFileSystem::lutRecordFromEntry(Preset3DLUTStruct &record, const PresetEntryStruct &entry)
{
    record.name = nameFromField(entry.meta.data());
    record.lutSize = entry.meta[16];
    record.hwSize = entry.meta[17];
    record.slot = entry.meta[18];
}

void LutFileSystem::presetFromEntry(FreqPresetStruct &preset, const PresetEntryStruct &entry)
{
    preset.name = nameFromField(entry.meta.data());
    preset.index = entry.meta[16];
    // The frequency is big-endian in meta[17..20]: bytes 00 09 10 50 give 594000 kHz.
    preset.frequencyKHz = quint32(entry.meta[17]) << 24 | quint32(entry.meta[18]) << 16
                          | quint32(entry.meta[19]) << 8 | quint32(entry.meta[20]);
}

LutFsProblem LutFileSystem::checkLutEntryBounds(const PresetEntryStruct &entry, quint32 base, quint64 dataEnd)
{
    if (entry.size > kLutDataCapacity)
        return LutFsProblem::Oversized;
    // 64-bit: base + offset + size cannot wrap.
    if (quint64(base) + entry.offset + entry.size > dataEnd)
        return LutFsProblem::OutsideDataArea;
    return LutFsProblem::None;
}

LutFsProblem LutFileSystem::checkLutEntrySums(const QByteArray &entryBytes, const QByteArray &entryData)
{
    const PresetEntryStruct e = parseEntry(entryBytes);
    // The length is tested first because the sum reads 60 bytes without a check. parseEntry above
    // copes with a short array by itself.
    if (entryBytes.size() < kEntrySize || sumOf(entryBytes, 0, kEntrySummedBytes) != e.checksum)
        return LutFsProblem::BadChecksum;
    if (qint64(e.size) != entryData.size() || sumOf(entryData, 0, entryData.size()) != e.dataSum)
        return LutFsProblem::BadDataSum;
    return LutFsProblem::None;
}

// --- Raw images from the lists ---------------------------------------------------------------------------------

void LutFileSystem::buildDirectory()
{
    directory.clear();
    directory.reserve(entries.size() * kEntrySize);
    for (const PresetEntryStruct &e : entries)
        directory += serializeEntry(e);
}

// Walks luts, not entries, so the frequency presets behind the LUT entries are not visited. Only
// e.size bytes of each record go in, without padding, which is the back-to-back layout
// parseRecords expects.
bool LutFileSystem::buildData()
{
    data.clear();
    for (int i = 0; i < luts.size(); ++i) {
        if (i >= entries.size())
            return false;
        const PresetEntryStruct &e = entries.at(i);
        if (!isLutType(e.type) || e.size > kLutDataCapacity || qint64(e.size) > luts.at(i).data.size())
            return false;
        data.append(luts.at(i).data.constData(), int(e.size));
    }
    return true;
}

bool LutFileSystem::build()
{
    directory.clear();
    data.clear();
    buildDirectory();
    return buildData();
}

// Five entries make 320 bytes and are filled up to 512. The 0xFF filling is not the entry marker,
// so parseDirectory stops at it. Call this after build or buildDirectory, since both start the
// directory afresh.
void LutFileSystem::padDirectory()
{
    const int rem = directory.size() % int(kPageSize);
    if (rem)
        directory.append(int(kPageSize) - rem, char(0xFF));
}

QByteArray LutFileSystem::lutWriteImage(int i) const
{
    if (i < 0 || i >= entries.size() || i >= luts.size())
        return {};
    const PresetEntryStruct &e = entries.at(i);
    if (e.marker != kEntryMarker || !isLutType(e.type) || e.size > kLutDataCapacity
        || qint64(e.size) > luts.at(i).data.size())
        return {};
    QByteArray out = luts.at(i).data.left(int(e.size));
    // 152592 bytes leave 16 over, so 240 bytes of 0xFF bring the image to 152832. The padded image
    // never exceeds the space makeLutEntry reserved for that size.
    const int rem = out.size() % int(kPageSize);
    if (rem)
        out.append(int(kPageSize) - rem, char(0xFF));
    return out;
}

quint32 LutFileSystem::eraseEndAddress() const
{
    // next equal to base is the sign that no LUT holds space.
    const quint32 limit = next == base ? end : next;
    return limit & ~(kDirectoryDistance - 1);
}

// --- Lists from the raw images ---------------------------------------------------------------------------------

LutFsParseReport LutFileSystem::parseDirectory()
{
    LutFsParseReport report;
    // The lists are rebuilt from the image, never appended to an earlier parse.
    entries.clear();
    const qint64 steps = directory.size() / kEntrySize;
    qint64 i = 0;
    // The first slot without the marker ends the directory, and anything behind it is ignored.
    for (; i < steps && quint8(directory.at(int(i * kEntrySize))) == kEntryMarker; ++i) {
        if (i >= kMaxDirectoryEntries) {
            report.problem = LutFsProblem::TooManyEntries;
            report.problemIndex = int(i);
            // The entries already taken are kept. The rest of the unbroken run of marked slots is
            // only counted: 33 used slots give 30 entries, problem index 30 and 3 refused.
            while (i < steps && quint8(directory.at(int(i * kEntrySize))) == kEntryMarker) {
                ++report.refusedEntries;
                ++i;
            }
            return report;
        }
        entries.append(parseEntry(directory.mid(int(i * kEntrySize), kEntrySize)));
    }
    // Reached with i == steps only if every whole slot was used. The remainder test guarantees
    // that a byte exists at that position: 130 bytes hold two entries, and byte 128 is the start
    // of a third.
    if (i == steps && directory.size() % kEntrySize && quint8(directory.at(int(i * kEntrySize))) == kEntryMarker) {
        report.problem = LutFsProblem::TruncatedEntry;
        report.problemIndex = int(i);
        report.refusedEntries = 1;
    }
    return report;
}

// Works on the entries left by parseDirectory, and on base, the header and the data image, which
// must all be in place. The data image has no positions of its own, so a LUT is found only by
// adding up the sizes of the LUT entries before it.
LutFsParseReport LutFileSystem::parseRecords()
{
    LutFsParseReport report;
    luts.clear();
    freqPresets.clear();

    QVector<PresetEntryStruct> lutEntries;
    QVector<PresetEntryStruct> presetEntries;
    const quint64 dataEnd = dataAreaEnd();
    qint64 cursor = 0;
    bool lutDataLost = false; // after a refused LUT entry the position of later LUT data is unknown

    // Only the first problem is recorded, while the count goes on rising for later ones.
    auto refuse = [&](int index, LutFsProblem problem) {
        ++report.refusedEntries;
        if (report.ok()) {
            report.problem = problem;
            report.problemIndex = index;
        }
    };

    for (int i = 0; i < entries.size(); ++i) {
        const PresetEntryStruct &e = entries.at(i);
        // Handled ahead of the lutDataLost test: a preset has no bytes in the data image, so it
        // survives a refused LUT before it.
        if (e.type == kTypeFreqPreset) {
            FreqPresetStruct preset;
            presetFromEntry(preset, e);
            freqPresets.append(preset);
            presetEntries.append(e);
            continue;
        }
        if (!isLutType(e.type)) {
            refuse(i, LutFsProblem::UnknownType);
            continue;
        }
        if (lutDataLost) {
            ++report.refusedEntries;
            continue;
        }

        LutFsProblem problem = LutFsProblem::None;
        // The order of these checks matters. The checksum vouches for the size and offset, and the
        // bounds and length tests must pass before the data are summed, as sumOf would otherwise
        // read past the image.
        if (entryChecksum(e) != e.checksum)
            problem = LutFsProblem::BadChecksum;
        if (problem == LutFsProblem::None)
            problem = checkLutEntryBounds(e, base, dataEnd);
        if (problem == LutFsProblem::None && cursor + qint64(e.size) > data.size())
            problem = LutFsProblem::TruncatedData;
        if (problem == LutFsProblem::None && sumOf(data, cursor, e.size) != e.dataSum)
            problem = LutFsProblem::BadDataSum;
        if (problem == LutFsProblem::None) {
            const quint64 from = e.offset;
            const quint64 to = from + e.size;
            for (const PresetEntryStruct &other : qAsConst(lutEntries)) {
                // Two half-open ranges share bytes when each starts before the other ends. Data at
                // 0..299 clash with data starting at 256, but not with data starting at 300.
                if (from < quint64(other.offset) + other.size && quint64(other.offset) < to) {
                    problem = LutFsProblem::Overlap;
                    break;
                }
            }
        }
        if (problem != LutFsProblem::None) {
            refuse(i, problem);
            lutDataLost = true;
            continue;
        }

        // A preset was already met before this LUT, so joining the two lists below changes the
        // directory order.
        if (!presetEntries.isEmpty())
            report.reordered = true;
        Preset3DLUTStruct record;
        lutRecordFromEntry(record, e);
        // Fits because the bounds check limited the size to the capacity with which a new record's
        // data are created. Bytes behind e.size stay zero.
        std::memcpy(record.data.data(), data.constData() + cursor, e.size);
        cursor += e.size;
        luts.append(record);
        lutEntries.append(e);
    }

    // LUT entries first: entry i must describe luts[i] for every edit and for the write.
    entries = lutEntries + presetEntries;
    return report;
}

LutFsParseReport LutFileSystem::parse()
{
    const LutFsParseReport dir = parseDirectory();
    LutFsParseReport records = parseRecords();
    records.refusedEntries += dir.refusedEntries;
    // A problem from parseRecords takes precedence: it concerns an entry that parseDirectory
    // accepted, which stands before the slot where that scan stopped. This keeps the reported
    // problem the first in directory order.
    if (records.ok()) {
        records.problem = dir.problem;
        records.problemIndex = dir.problemIndex;
    }
    return records;
}

quint32 LutFileSystem::nextAfterEntries() const
{
    // Only LUT entries own data space; a frequency preset carries none, whatever its offset field says.
    quint64 furthest = 0;
    bool any = false;
    for (const PresetEntryStruct &e : entries) {
        if (!isLutType(e.type))
            continue;
        any = true;
        // Uses the same rounding as makeLutEntry, so the next LUT starts where it would have after
        // a fresh allocation. The furthest end is taken, not the last entry's, because offsets
        // need not rise with the entry order.
        furthest = std::max(furthest, quint64(e.offset) + allocatedSpace(e.size));
    }
    if (!any)
        return base;
    // Limited to the largest 32-bit address, so that a huge offset cannot wrap around to a low
    // free address.
    return quint32(std::min<quint64>(quint64(base) + furthest, 0xFFFFFFFFu));
}

// --- Settings --------------------------------------------------------------------------------------------------

void LutFileSystem::saveFpgaFirmwareSize(quint32 value)
{
    QSettings settings(QStringLiteral("Marovin"), QStringLiteral("VornManager"));
    // The group becomes a prefix of the key, so a reader must open the same group or ask for
    // Settings/FPGAFirmwareSize.
    settings.beginGroup(QStringLiteral("Settings"));
    settings.setValue(QStringLiteral("FPGAFirmwareSize"), value);
    settings.endGroup();
}

// --- Names -----------------------------------------------------------------------------------------------------

const char *lutFsProblemText(LutFsProblem problem)
{
    switch (problem) {
    case LutFsProblem::None: return "no problem";
    case LutFsProblem::TruncatedEntry: return "directory ends inside an entry";
    case LutFsProblem::TooManyEntries: return "more directory entries than a unit holds";
    case LutFsProblem::UnknownType: return "entry of unknown type";
    case LutFsProblem::BadChecksum: return "entry checksum wrong";
    case LutFsProblem::Oversized: return "LUT data larger than 152592 bytes";
    case LutFsProblem::OutsideDataArea: return "LUT data outside the data area";
    case LutFsProblem::TruncatedData: return "data image ends before the LUT data";
    case LutFsProblem::BadDataSum: return "LUT data sum wrong";
    case LutFsProblem::Overlap: return "LUT data overlap an earlier entry";
    }
    // Reached only for a value outside the enumeration. With no default in the switch, a compiler
    // can warn when a new problem has no text.
    return "unknown problem";
}

QString entryTypeDisplayName(const PresetEntryStruct &entry)
{
    switch (entry.type) {
    case kType3DLut: return QStringLiteral("3D LUT");
    case kTypeFreqPreset: return QStringLiteral("Frequency Preset");
    case kType1DLut: return QStringLiteral("1D LUT");
    default: return QStringLiteral("UNKNOWN");
    }
}
