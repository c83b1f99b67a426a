#pragma once

#include "LutFsRecords.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>

#include <memory>

// Why a directory entry read from a unit was left out of the lists. Everything in the directory and data images
// comes from the unit's flash, so every length, offset and sum is checked before it is used.
enum class LutFsProblem {
    None,
    TruncatedEntry,  // the directory image ends inside an entry that begins with the marker
    TooManyEntries,  // more used entries than any unit's directory holds
    UnknownType,     // type other than 1, 2, 3: skipped, it carries no data in the data image
    BadChecksum,     // entry bytes 0..59 do not add up to the stored checksum
    Oversized,       // data larger than the 152,592-byte LUT buffer
    OutsideDataArea, // data would run past the data area (or wrap around the address space)
    TruncatedData,   // the data image ends before the entry's data
    BadDataSum,      // the data do not add up to the stored data sum
    Overlap,         // data share flash bytes with an earlier LUT entry
};

const char *lutFsProblemText(LutFsProblem problem);

// Outcome of a parse. Entries before a refused one are always kept.
struct LutFsParseReport
{
    LutFsProblem problem = LutFsProblem::None; // the first problem met, in directory order
    int problemIndex = -1;                     // its directory position
    int refusedEntries = 0;                    // used directory entries left out of the lists
    bool reordered = false; // frequency presets stood before LUT entries and now follow them

    bool ok() const { return problem == LutFsProblem::None; }
};

// The application's image of the unit's LUT and preset file system: the lists the colour tab shows and edits, the
// raw header, directory and data images the worker moves to and from the flash, and the work buffer of the LUT
// being uploaded to the video processor.
//
// Locking: one mutex serialises the GUI thread and the worker. The methods do not lock by themselves, so that one
// lock can cover a whole read, write or upload; whoever touches fields or calls non-static methods holds it. The
// worker takes it with Locker for a whole transfer. The GUI thread never waits for it: it uses TryLocker and, when
// the worker has the image, defers the work (in practice the window leaves the image alone from a LUT or flash
// request until its result, so the try succeeds). Static members touch no image state and need no lock.
class LutFileSystem
{
public:
    LutFileSystem();
    ~LutFileSystem();
    LutFileSystem(const LutFileSystem &) = delete;
    LutFileSystem &operator=(const LutFileSystem &) = delete;

    // --- Locking -------------------------------------------------------------------------------------------
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.tryLock(); }

    class Locker // blocking: worker thread only
    {
    public:
        explicit Locker(LutFileSystem &fs) : m_fs(fs) { m_fs.lock(); }
        ~Locker() { m_fs.unlock(); }
        Locker(const Locker &) = delete;
        Locker &operator=(const Locker &) = delete;

    private:
        LutFileSystem &m_fs;
    };

    class TryLocker // never waits: GUI thread
    {
    public:
        explicit TryLocker(LutFileSystem &fs) : m_fs(fs), m_locked(fs.tryLock()) {}
        ~TryLocker()
        {
            if (m_locked)
                m_fs.unlock();
        }
        bool isLocked() const { return m_locked; }
        TryLocker(const TryLocker &) = delete;
        TryLocker &operator=(const TryLocker &) = delete;

    private:
        LutFileSystem &m_fs;
        bool m_locked;
    };

    // --- State (guarded by the lock) -----------------------------------------------------------------------
    quint32 base = LutFs::kDefaultBase;   // data base address
    quint32 next = LutFs::kDefaultBase;   // next free flash address of the data area
    quint32 end = LutFs::kDefaultEnd;     // flash size the image is laid out for
    quint32 hwSize = LutFs::kDefaultHwSize; // the unit's 3D LUT grid size
    QByteArray header;
    QByteArray directory;
    QByteArray data;                     // LUT data of the directory's LUT entries, back to back in entry order
    QVector<Preset3DLUTStruct> luts;     // luts[i] belongs to entries[i]
    QVector<FreqPresetStruct> freqPresets;
    QVector<PresetEntryStruct> entries;  // LUT entries first, then frequency presets

    // Grid size as reported by the unit: 1..64 is kept, anything else means 17.
    void setHwSizeFromUnit(quint32 reported);

    // --- Work buffer of the LUT being uploaded ---------------------------------------------------------------
    static constexpr int kWorkBufferSize = 305188;
    static constexpr int kModuleImageOffset = 152592;
    static constexpr int kWorkCountOffset = 305184;
    quint8 *workBuffer() { return m_work.get(); }
    quint8 *lutWords() { return m_work.get(); }                          // plain-order packed words
    quint8 *moduleImage() { return m_work.get() + kModuleImageOffset; } // four-bank image, built at upload
    // Byte count of what is to be sent. Never above 152,592: a larger value is cut to it and false is returned.
    quint32 workByteCount() const;
    bool setWorkByteCount(quint32 count);

    // --- Layout ---------------------------------------------------------------------------------------------
    void buildHeader();           // header = the 256 bytes for base and end
    void reset(quint32 address);  // base = next = address, then buildHeader
    void clear();                 // empties the lists, directory and data; header, base, next, end, hwSize stay

    // Checks header bytes as read from the flash: 0 good (base returned through baseOut), -1 missing, short or
    // without the 0xAA marker, -2 sum wrong.
    static int checkHeader(const QByteArray &bytes, quint32 *baseOut = nullptr);
    // checkHeader on the image's own header; on success base is taken from it.
    int adoptHeader();
    // End of the data area (the directory's address): the valid header's, else end - 64 KiB.
    quint64 dataAreaEnd() const;

    // --- Entries --------------------------------------------------------------------------------------------
    // Completes the entry of a freshly loaded LUT (caller set entry.size and record.slot) and allocates its space
    // from next. Refused, with nothing changed, for a type other than 1 or 3, a size above 152,592 or above the
    // record's data, or space that would run past the data area.
    bool makeLutEntry(PresetEntryStruct &entry, const Preset3DLUTStruct &record, quint8 type);
    static void fillLutEntryMeta(const Preset3DLUTStruct &record, PresetEntryStruct &entry);
    static quint32 entryChecksum(const PresetEntryStruct &entry);
    static QByteArray serializeEntry(const PresetEntryStruct &entry);
    // Bytes missing from a short array read as 0.
    static PresetEntryStruct parseEntry(const QByteArray &bytes);
    // Big-endian u32 at index; bytes outside the array read as 0.
    static quint32 readBe32(const QByteArray &bytes, qint64 index);
    // Sum of the first n bytes (n at most 255, and no more than the array holds).
    static quint32 sumBytes(const QByteArray &bytes, int n);
    static void lutRecordFromEntry(Preset3DLUTStruct &record, const PresetEntryStruct &entry);
    static void presetFromEntry(FreqPresetStruct &preset, const PresetEntryStruct &entry);

    // Bounds of a LUT entry read from the flash, before its data are read: size within the LUT buffer, data
    // inside [base, dataEnd). None, Oversized or OutsideDataArea.
    static LutFsProblem checkLutEntryBounds(const PresetEntryStruct &entry, quint32 base, quint64 dataEnd);
    // Stored sums of a LUT entry against its 64 raw bytes and its data. None, BadChecksum or BadDataSum.
    static LutFsProblem checkLutEntrySums(const QByteArray &entryBytes, const QByteArray &entryData);

    // --- Raw images from the lists (before a write) ---------------------------------------------------------
    void buildDirectory();
    // False (data holding the records before it) when a record has no matching LUT entry or its entry's size
    // exceeds the record's data.
    bool buildData();
    bool build();
    // Fills the directory with 0xFF up to a multiple of 256 bytes; an empty directory stays empty.
    void padDirectory();
    // Bytes to write for LUT entry i: its data, then 0xFF to a whole page. Empty when i is no consistent LUT entry.
    QByteArray lutWriteImage(int i) const;
    // End address of the erase: the largest multiple of 64 KiB not above next, or not above end with no data.
    quint32 eraseEndAddress() const;

    // --- Lists from the raw images (after a read) -----------------------------------------------------------
    LutFsParseReport parseDirectory();
    LutFsParseReport parseRecords();
    LutFsParseReport parse();
    // base + the end of the furthest LUT entry's space (base when there is none).
    quint32 nextAfterEntries() const;
    void updateNext() { next = nextAfterEntries(); }

    // --- Settings -------------------------------------------------------------------------------------------
    static void saveFpgaFirmwareSize(quint32 value);

private:
    mutable QMutex m_mutex;
    std::unique_ptr<quint8[]> m_work;
};

// A preset name as the 16-byte field holds it: UTF-8, cut at a whole character.
QByteArray utf8NameField(const QString &name);
// The name in a 16-byte field: UTF-8 up to the first NUL.
QString nameFromField(const quint8 *field);

// "3D LUT", "Frequency Preset", "1D LUT" or "UNKNOWN".
QString entryTypeDisplayName(const PresetEntryStruct &entry);
