/*
 * Plays a NOR flash chip behind the controller's commands 80 to 86, together with a codec for the
 * LUT file system kept in it. The handlers that attachTo registers decode big-endian payloads and
 * work on a sparse sector map, in which a missing sector reads as 0xFF. An erase opens a session,
 * a write begin sets the position that the data chunks move along, and the close ends both. Tests
 * reach the same map through store and bytes, on which the file system functions build. Functions
 * ending in Locked expect m_mutex held; it is not recursive, so code holding it must not call the
 * public ones that lock.
 */
#include "SimFlash.h"

#include "SimController.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

constexpr quint8 kErased = 0xFF;
constexpr int kFourthGenBlock = 64;
constexpr int kOlderBlock = 128;
constexpr int kHeaderBytes = 256;
constexpr int kEntryBytes = 64;
constexpr quint32 kDirectoryDistance = 0x10000;
// Bounds the directory walk in fileSystem: 30 entries of 64 bytes take 1920 bytes, well short of
// the header at the end of the same sector.
constexpr int kMostEntries = 30;
// fileSystem reads no data for an entry with a larger size field, so a damaged size cannot turn
// into a huge or negative length.
constexpr quint32 kLargestLut = 152592;
// The top sectors of the 8, 16 and 32 MiB layouts, which hold header and directory.
constexpr quint32 kTopSectors[] = {0x7F, 0xFF, 0x1FF};

// Bytes past the end of the array count as 0, so a short or empty array still gives a number. The
// bytes 00 41 FF FF give 0x0041FFFF.
quint32 be32At(const QByteArray &bytes, int at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | quint8(at + i < bytes.size() ? bytes.at(at + i) : 0);
    return v;
}

// Stores the most significant byte first, with shifts of 24, 16, 8 and 0. The array must already
// hold the four bytes from at on.
void putBe32(QByteArray &bytes, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(v >> (24 - 8 * i));
}

QByteArray status(quint8 code)
{
    return QByteArray(1, char(code));
}

QString hexAddress(quint32 a)
{
    return QStringLiteral("0x%1").arg(a, 0, 16);
}

} // namespace

SimFlash::SimFlash(quint32 chipSize) : m_chipSize(chipSize) {}

quint32 SimFlash::chipSize() const
{
    return m_chipSize;
}

void SimFlash::setSectorEraseMs(qint64 ms)
{
    QMutexLocker lock(&m_mutex);
    m_sectorEraseMs = ms;
}

void SimFlash::setWriteProtected(bool protectedFlash)
{
    QMutexLocker lock(&m_mutex);
    m_writeProtected = protectedFlash;
}

void SimFlash::attachTo(SimController &controller)
{
    {
        // The lock ends with this scope, so m_mutex is not held while calling into the controller
        // below.
        QMutexLocker lock(&m_mutex);
        m_controller = &controller;
    }
    using Reply = std::optional<QByteArray>;
    controller.setHandler(80, [this](const QByteArray &p) { return Reply(eraseCommand(p)); });
    // The delay is a function because the cost depends on the erase just handled: eraseCommand
    // leaves it in m_lastEraseMs.
    controller.setReplyDelay(80, [this] {
        QMutexLocker lock(&m_mutex);
        return m_lastEraseMs;
    });
    controller.setHandler(81, [this](const QByteArray &p) { return Reply(writeBegin(p)); });
    controller.setHandler(82, [this](const QByteArray &p) { return Reply(writeData(p)); });
    controller.setHandler(83, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        // Without a write position the next data chunk is refused, and without a session a later
        // write begin no longer erases a top sector by itself.
        m_writeAt.reset();
        m_eraseSession = false;
        m_erasedThisSession.clear();
        return Reply(status(0));
    });
    controller.setHandler(84, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        m_readOpen = true;
        return Reply(QByteArray());
    });
    controller.setHandler(85, [this](const QByteArray &p) { return Reply(readBlock(p)); });
    controller.setHandler(86, [this](const QByteArray &) {
        QMutexLocker lock(&m_mutex);
        m_readOpen = false;
        return Reply(QByteArray());
    });
}

// --- Commands ------------------------------------------------------------------------------------------------------

QByteArray SimFlash::eraseCommand(const QByteArray &payload)
{
    QMutexLocker lock(&m_mutex);
    // Cleared first, so that a refused erase does not report the time of the one before it.
    m_lastEraseMs = 0;
    if (payload.size() != 8) {
        errorLocked(QStringLiteral("erase with %1 payload bytes").arg(payload.size()));
        return status(1);
    }
    Erase e{be32At(payload, 0), be32At(payload, 4), 0};
    const quint32 first = e.start / kSectorSize;
    // The sector holding the end bound is erased too: 0x400000 to 0x41FFFF covers sectors 0x40 and
    // 0x41, while an end bound of 0x420000 adds 0x42. A bound past the chip is cut to its last
    // sector.
    const quint32 last = std::min(e.endBound / kSectorSize, m_chipSize / kSectorSize - 1);
    if (e.endBound < e.start || e.start >= m_chipSize) {
        errorLocked(QStringLiteral("erase from %1 to %2").arg(hexAddress(e.start), hexAddress(e.endBound)));
        // A refused range stays in the record with 0 sectors; a payload of the wrong length,
        // above, leaves no record.
        m_erases.append(e);
        return status(1);
    }
    m_eraseSession = true;
    // The set describes the latest erase command alone; sectors of earlier ones drop out.
    m_erasedThisSession.clear();
    for (quint32 sector = first; sector <= last; ++sector) {
        if (!m_writeProtected)
            eraseSectorLocked(sector);
        // Done for a write-protected flash as well, so that its status, sector count and timing
        // match those of a working one.
        m_erasedThisSession.insert(sector);
        ++e.sectors;
    }
    m_lastEraseMs = qint64(e.sectors) * m_sectorEraseMs;
    m_erases.append(e);
    return status(0);
}

QByteArray SimFlash::writeBegin(const QByteArray &payload)
{
    QMutexLocker lock(&m_mutex);
    // Reset before the checks, so that a refused write begin cannot leave the chunks after it
    // going to the old address.
    m_writeAt.reset();
    if (payload.size() != 4) {
        errorLocked(QStringLiteral("write begin with %1 payload bytes").arg(payload.size()));
        return status(1);
    }
    const quint32 address = be32At(payload, 0);
    if (address >= m_chipSize) {
        errorLocked(QStringLiteral("write begin at %1, past the chip").arg(hexAddress(address)));
        return status(1);
    }
    const quint32 sector = address / kSectorSize;
    // Erases a top sector on the first write begin that reaches it in a session, if the erase
    // command left it out. The three sector numbers are tested whatever the chip size, so 0x7F
    // counts on a 32 MiB chip too.
    if (m_eraseSession && !m_erasedThisSession.contains(sector)
        && std::find(std::begin(kTopSectors), std::end(kTopSectors), sector) != std::end(kTopSectors)) {
        if (!m_writeProtected)
            eraseSectorLocked(sector);
        // Remembering the sector protects what is written next: with the directory written at
        // 0x7F0000 and the header then at 0x7FFF00, a second erase would wipe the directory.
        m_erasedThisSession.insert(sector);
    }
    m_writeAt = address;
    m_shortChunkSeen = false;
    m_writes.append(Written{address, 0});
    return payload;
}

QByteArray SimFlash::writeData(const QByteArray &payload)
{
    QMutexLocker lock(&m_mutex);
    if (!m_writeAt) {
        errorLocked(QStringLiteral("write data without a write begin"));
        return status(1);
    }
    const int block = blockSizeLocked();
    if (payload.isEmpty() || payload.size() > block) {
        errorLocked(QStringLiteral("write data chunk of %1 bytes (blocks of %2)").arg(payload.size()).arg(block));
        return status(1);
    }
    // A chunk shorter than the block is expected to be the last one. Another after it is noted as
    // an error but still programmed.
    if (m_shortChunkSeen)
        errorLocked(QStringLiteral("write data chunk after a short one at %1").arg(hexAddress(*m_writeAt)));
    if (payload.size() < block)
        m_shortChunkSeen = true;
    // Added in 64 bits, since a sum near the top of the 32-bit range would wrap and pass the
    // check.
    if (quint64(*m_writeAt) + quint64(payload.size()) > m_chipSize) {
        errorLocked(QStringLiteral("write data at %1 runs past the chip").arg(hexAddress(*m_writeAt)));
        return status(1);
    }
    if (!m_writeProtected)
        programLocked(*m_writeAt, payload, true);
    *m_writeAt += quint32(payload.size());
    // The record can be empty in the middle of a write, because clearRecord drops it without
    // touching the write position.
    if (!m_writes.isEmpty())
        m_writes.last().length += payload.size();
    return status(0);
}

QByteArray SimFlash::readBlock(const QByteArray &payload)
{
    QMutexLocker lock(&m_mutex);
    if (payload.size() != 4) {
        errorLocked(QStringLiteral("read block with %1 payload bytes").arg(payload.size()));
        return QByteArray();
    }
    // A missing read begin is noted, yet the block is still delivered; a wrong payload length or
    // an address too high gives an empty reply.
    if (!m_readOpen)
        errorLocked(QStringLiteral("read block without a read begin"));
    const quint32 address = be32At(payload, 0);
    const int block = blockSizeLocked();
    if (quint64(address) + quint64(block) > m_chipSize) {
        errorLocked(QStringLiteral("read block at %1, past the chip").arg(hexAddress(address)));
        return QByteArray();
    }
    ++m_blocksRead;
    QByteArray out(block, '\0');
    for (int i = 0; i < block; ++i)
        out[i] = char(byteLocked(address + quint32(i)));
    return out;
}

// Asks the controller's profile at each call, so the size follows a changed model id. Model 2100
// still gets 128 bytes and 2101 gets 64; with no controller attached the id counts as 0, which
// gives 128.
int SimFlash::blockSizeLocked() const
{
    const quint32 model = m_controller ? m_controller->profileSnapshot().modelId : 0;
    return model > 2100 ? kFourthGenBlock : kOlderBlock;
}

// --- Storage -------------------------------------------------------------------------------------------------------

quint8 SimFlash::byteLocked(quint32 address) const
{
    const auto it = m_sectors.constFind(address / kSectorSize);
    return it == m_sectors.cend() ? kErased : quint8(it->at(int(address % kSectorSize)));
}

// With andIn set, bits can only go from 1 to 0, as the host's writes do; without it the bytes
// replace what is there, as store needs. Bytes past the chip are dropped.
void SimFlash::programLocked(quint32 address, const QByteArray &bytes, bool andIn)
{
    int unerased = 0;
    quint32 firstUnerased = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        const quint32 at = address + quint32(i);
        if (at >= m_chipSize)
            break;
        // Looked up for each byte, because a write may cross into the next sector. The first touch
        // creates the sector filled with 0xFF, so it counts in sectorsHeld even if 0xFF is
        // written.
        QByteArray &sector = m_sectors[at / kSectorSize];
        if (sector.isEmpty())
            sector = QByteArray(int(kSectorSize), char(kErased));
        const quint8 now = quint8(sector.at(int(at % kSectorSize)));
        const quint8 wanted = quint8(bytes.at(i));
        // A byte counts when it needs a 0 bit turned back to 1: 0x1F over 0x0F leaves 0x0F and
        // counts, 0x0E over 0x0F fits. The post-increment keeps the address of the first such
        // byte.
        if (andIn && (now & wanted) != wanted && unerased++ == 0)
            firstUnerased = at;
        sector[int(at % kSectorSize)] = char(andIn ? (now & wanted) : wanted);
    }
    if (unerased > 0)
        errorLocked(QStringLiteral("%1 bytes programmed over flash not erased, the first at %2")
                        .arg(unerased)
                        .arg(hexAddress(firstUnerased)));
}

// Dropping the sector is the erase, since byteLocked gives 0xFF for sectors not in the map.
void SimFlash::eraseSectorLocked(quint32 sector)
{
    m_sectors.remove(sector);
}

void SimFlash::errorLocked(const QString &text)
{
    m_errors.append(text);
}

// The result is shorter than length when the range passes the end of the chip, so callers that
// need a full block must check its size.
QByteArray SimFlash::bytes(quint32 address, int length) const
{
    QMutexLocker lock(&m_mutex);
    QByteArray out;
    for (qint64 at = address; at < qint64(address) + length && at < m_chipSize; ++at)
        out.append(char(byteLocked(quint32(at))));
    return out;
}

void SimFlash::store(quint32 address, const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    programLocked(address, bytes, false);
}

// Takes no lock itself because bytes does. An empty range, or one wholly past the chip, counts as
// erased.
bool SimFlash::isErased(quint32 address, int length) const
{
    const QByteArray b = bytes(address, length);
    return b.count(char(kErased)) == b.size();
}

int SimFlash::sectorsHeld() const
{
    QMutexLocker lock(&m_mutex);
    return m_sectors.size();
}

// --- File system ---------------------------------------------------------------------------------------------------

quint32 SimFlash::sum(const QByteArray &bytes, int from, int count)
{
    // A negative count means up to the end of the array.
    const int to = count < 0 ? bytes.size() : std::min(bytes.size(), from + count);
    quint32 total = 0;
    for (int i = from; i < to; ++i)
        total += quint8(bytes.at(i));
    return total;
}

// For an 8 MiB layout with base 0x400000 the directory block is 0x7F, the base block 0x40 and the
// span 0x80 - 0x40 = 0x40. Addresses are kept as 64 KiB block numbers, so the low 16 bits of base
// are lost.
QByteArray SimFlash::headerBytes(quint32 base, quint32 layoutSize)
{
    QByteArray h(kHeaderBytes, char(kErased));
    const quint16 directoryBlock = quint16((layoutSize - kDirectoryDistance) >> 16);
    const quint16 baseBlock = quint16(base >> 16);
    const quint16 span = quint16((layoutSize >> 16) - (base >> 16));
    h[0] = char(0xAA);
    h[1] = char(0x01);
    h[2] = char(directoryBlock >> 8);
    h[3] = char(directoryBlock);
    h[4] = char(baseBlock >> 8);
    h[5] = char(baseBlock);
    h[6] = char(span >> 8);
    h[7] = char(span);
    // Must come last: the sum covers bytes 0 to 251, including the fields just set.
    putBe32(h, 252, sum(h, 0, 252));
    return h;
}

QByteArray SimFlash::entryBytes(const SimFsEntry &entry)
{
    QByteArray e(kEntryBytes, '\0');
    e[0] = char(entry.marker);
    e[1] = char(entry.type);
    const bool lut = entry.type == 1 || entry.type == 3;
    putBe32(e, 2, entry.offset);
    putBe32(e, 6, entry.size.value_or(lut ? quint32(entry.data.size()) : 0));
    putBe32(e, 10, entry.dataSum.value_or(lut ? sum(entry.data) : 0));
    // Replaces as many bytes as it inserts, at most 16, which keeps the entry at 64 bytes. A
    // shorter name leaves zeros behind it.
    e.replace(14, std::min(16, entry.name.size()), entry.name.left(16));
    if (lut) {
        e[30] = char(entry.lutSize);
        e[31] = char(entry.hwSize);
        e[32] = char(entry.slot);
        for (int i = 33; i < 60; ++i)
            e[i] = char(kErased);
    } else {
        // Byte 30 holds the index here but the LUT size in the other branch, and the frequency
        // takes bytes 31 to 34.
        e[30] = char(entry.index);
        putBe32(e, 31, entry.frequencyKHz);
        for (int i = 35; i < 60; ++i)
            e[i] = char(kErased);
    }
    putBe32(e, 60, entry.checksum.value_or(sum(e, 0, 60)));
    return e;
}

// Goes through store, so it needs no erase and works on a write-protected flash. Bytes behind the
// new directory entries keep what they held before.
void SimFlash::layFileSystem(quint32 layoutSize, quint32 base, const QVector<SimFsEntry> &entries)
{
    store(layoutSize - kHeaderBytes, headerBytes(base, layoutSize));
    QByteArray directory;
    for (const SimFsEntry &entry : entries) {
        directory += entryBytes(entry);
        if (entry.type == 1 || entry.type == 3) {
            // Data is filled with 0xFF to whole 256-byte pages: 100 bytes get 156 more, 512 get
            // none. The size and sum in the entry still cover the data without the filling.
            QByteArray page = entry.data;
            if (page.size() % 256)
                page.append(256 - page.size() % 256, char(kErased));
            store(base + entry.offset, page);
        }
    }
    store(layoutSize - kDirectoryDistance, directory);
}

// Takes the lock anew in each call of bytes, so the image is not one snapshot if the host writes
// meanwhile.
SimFsImage SimFlash::fileSystem(quint32 layoutSize) const
{
    SimFsImage image;
    const QByteArray h = bytes(layoutSize - kHeaderBytes, kHeaderBytes);
    image.headerMarked = h.size() == kHeaderBytes && quint8(h.at(0)) == 0xAA;
    image.headerSumOk = h.size() == kHeaderBytes && sum(h, 0, 252) == be32At(h, 252);
    image.directoryAt = (be32At(h, 0) & 0xFFFF) << 16;
    image.base = (be32At(h, 4) >> 16) << 16;
    // The walk starts at the fixed distance from the layout end, not at directoryAt, and stops at
    // the first entry without the 0xA5 marker; used entries behind such a gap are not found.
    for (int i = 0; i < kMostEntries; ++i) {
        const QByteArray e = bytes(layoutSize - kDirectoryDistance + quint32(i * kEntryBytes), kEntryBytes);
        if (e.size() < kEntryBytes || quint8(e.at(0)) != 0xA5)
            break;
        SimFsEntry entry;
        entry.marker = quint8(e.at(0));
        entry.type = quint8(e.at(1));
        entry.offset = be32At(e, 2);
        entry.size = be32At(e, 6);
        entry.dataSum = be32At(e, 10);
        entry.name = e.mid(14, 16);
        entry.lutSize = quint8(e.at(30));
        entry.hwSize = quint8(e.at(31));
        // Bytes 30 to 34 are decoded both ways, as LUT fields and as preset fields; the type tells
        // which set has meaning.
        entry.slot = quint8(e.at(32));
        entry.index = quint8(e.at(30));
        entry.frequencyKHz = be32At(e, 31);
        entry.checksum = be32At(e, 60);
        if ((entry.type == 1 || entry.type == 3) && *entry.size <= kLargestLut)
            entry.data = bytes(image.base + entry.offset, int(*entry.size));
        image.entries.append(entry);
    }
    return image;
}

// --- Record --------------------------------------------------------------------------------------------------------

QVector<SimFlash::Erase> SimFlash::erases() const
{
    QMutexLocker lock(&m_mutex);
    return m_erases;
}

QVector<SimFlash::Written> SimFlash::writes() const
{
    QMutexLocker lock(&m_mutex);
    return m_writes;
}

int SimFlash::blocksRead() const
{
    QMutexLocker lock(&m_mutex);
    return m_blocksRead;
}

QStringList SimFlash::hostErrors() const
{
    QMutexLocker lock(&m_mutex);
    return m_errors;
}

// Clears the record only. Flash contents, the erase session and the write position stay as they
// are.
void SimFlash::clearRecord()
{
    QMutexLocker lock(&m_mutex);
    m_erases.clear();
    m_writes.clear();
    m_blocksRead = 0;
    m_errors.clear();
}
