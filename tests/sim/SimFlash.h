#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <optional>

class SimController;

// One directory entry of the unit's LUT file system with its data, as a test lays it into the flash or finds it
// there. The simulated unit's own codec: layout and sums are written out from the format here.
struct SimFsEntry
{
    quint8 marker = 0xA5;
    quint8 type = 1;    // 1 3D LUT, 2 frequency preset, 3 1D LUT
    quint32 offset = 0; // from the data base
    QByteArray data;    // the LUT bytes (types 1 and 3)
    QByteArray name;    // meta bytes 0..15
    quint8 lutSize = 17;
    quint8 hwSize = 17;
    quint8 slot = 0;
    quint8 index = 0;          // frequency presets
    quint32 frequencyKHz = 0;  // frequency presets
    // Written as they stand when set, to lay damaged entries; computed from the rest otherwise. Read back: as found.
    std::optional<quint32> size;
    std::optional<quint32> dataSum;
    std::optional<quint32> checksum;
};

// The file system as found in the flash for one layout size.
struct SimFsImage
{
    bool headerMarked = false; // byte 0 is 0xAA
    bool headerSumOk = false;
    quint32 base = 0;          // bytes 4..5 << 16
    quint32 directoryAt = 0;   // bytes 2..3 << 16
    QVector<SimFsEntry> entries; // used entries in directory order; LUT data read when the size is sane
};

// The serial NOR flash of the controller that holds the LUT file system: sparse (only sectors written to are kept),
// erased in 64 KiB sectors, programmed only from 1 to 0 bits. attachTo routes the controller's flash commands here:
//
//   80 erase (start, end bound, u32 BE): the sectors from the one holding start through the one holding the end
//      bound, as far as the chip reaches; one status byte, after sectorEraseMs for every sector.
//   81 write begin (address, u32 BE): the following 82s write from there; answered with the address.
//   82 write data: at most one block (64 bytes on fourth-generation units, model ids above 2100; 128 otherwise),
//      programmed at the write address, which moves on; one status byte.
//   83 close after writing; one status byte.
//   84 / 86 read begin / end: empty replies.
//   85 read block (address, u32 BE): one block.
//
// The controller keeps the file system's top sector (header and directory, the last 64 KiB of an 8, 16 or 32 MiB
// layout) itself: the first write into it after an erase command erases it unless that command did. Every other
// sector is the host's to erase; programming bits that are not erased ANDs them in and is noted in hostErrors, as
// are blocks that are too long, data without a write begin, reads without a read begin and addresses past the chip.
//
// Faults come from the controller's fault script (SimController::injectFault on commands 80 to 86);
// setWriteProtected makes a flash that answers erases and writes as usual and keeps nothing of them. Thread-safe; the flash must outlive the controller's use of it.
class SimFlash
{
public:
    static constexpr quint32 kSectorSize = 0x10000;
    static constexpr quint32 kMiB = 0x100000;

    explicit SimFlash(quint32 chipSize);
    SimFlash(const SimFlash &) = delete;
    SimFlash &operator=(const SimFlash &) = delete;

    void attachTo(SimController &controller);

    quint32 chipSize() const;
    void setSectorEraseMs(qint64 ms); // default 40
    void setWriteProtected(bool protectedFlash);

    // Direct access for tests: no timing, no faults, no erase rules. Bytes past the chip are left out.
    QByteArray bytes(quint32 address, int length) const;
    void store(quint32 address, const QByteArray &bytes);
    bool isErased(quint32 address, int length) const;
    int sectorsHeld() const;

    // The file system: lay one down (header for base and the layout end, directory, data) or read what is there.
    static QByteArray headerBytes(quint32 base, quint32 layoutSize);
    static QByteArray entryBytes(const SimFsEntry &entry);
    static quint32 sum(const QByteArray &bytes, int from = 0, int count = -1);
    void layFileSystem(quint32 layoutSize, quint32 base, const QVector<SimFsEntry> &entries);
    SimFsImage fileSystem(quint32 layoutSize) const;

    // What the host did.
    struct Erase
    {
        quint32 start = 0;
        quint32 endBound = 0;
        int sectors = 0; // sectors erased
    };
    struct Written
    {
        quint32 address = 0; // of the 81
        int length = 0;      // bytes the 82s after it brought
    };
    QVector<Erase> erases() const;
    QVector<Written> writes() const;
    int blocksRead() const;
    QStringList hostErrors() const;
    void clearRecord();

private:
    QByteArray eraseCommand(const QByteArray &payload);
    QByteArray writeBegin(const QByteArray &payload);
    QByteArray writeData(const QByteArray &payload);
    QByteArray readBlock(const QByteArray &payload);
    int blockSizeLocked() const;
    quint8 byteLocked(quint32 address) const;
    void programLocked(quint32 address, const QByteArray &bytes, bool andIn);
    void eraseSectorLocked(quint32 sector);
    void errorLocked(const QString &text);

    mutable QMutex m_mutex;
    const quint32 m_chipSize;
    SimController *m_controller = nullptr;
    QHash<quint32, QByteArray> m_sectors; // sector index -> 64 KiB; absent sectors are erased
    qint64 m_sectorEraseMs = 40;
    qint64 m_lastEraseMs = 0;
    bool m_writeProtected = false;

    bool m_readOpen = false;
    std::optional<quint32> m_writeAt;
    bool m_shortChunkSeen = false;
    bool m_eraseSession = false;
    QSet<quint32> m_erasedThisSession;

    QVector<Erase> m_erases;
    QVector<Written> m_writes;
    int m_blocksRead = 0;
    QStringList m_errors;
};
