#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>

// Records of the LUT and preset file system that the receiver's controller keeps in its flash, as the colour tab
// and the worker see them. Numbers are native here; on flash every multi-byte number is big-endian.

namespace LutFs {

constexpr quint32 kLutDataCapacity = 152592;    // packed words of the largest LUT (33 x 34 x 34 words)
constexpr int kHeaderSize = 256;                // header at flash size - 256
constexpr quint32 kDirectoryDistance = 0x10000; // directory at flash size - 64 KiB
constexpr int kEntrySize = 64;
constexpr int kEntrySummedBytes = 60;           // the entry checksum covers bytes 0..59
constexpr int kMetaSize = 46;
constexpr int kNameBytes = 16;
constexpr quint32 kPageSize = 256;
constexpr int kMaxDirectoryEntries = 30;        // the largest directory capacity of any unit
constexpr quint8 kHeaderMarker = 0xAA;
constexpr quint8 kHeaderVersion = 0x01;
constexpr quint8 kEntryMarker = 0xA5;

constexpr quint32 kDefaultBase = 0x320000;
constexpr quint32 kDefaultEnd = 0x800000;
constexpr quint32 kDefaultHwSize = 17;

// Entry type byte.
constexpr quint8 kType3DLut = 1;
constexpr quint8 kTypeFreqPreset = 2;
constexpr quint8 kType1DLut = 3;

inline bool isLutType(quint8 type) { return type == kType3DLut || type == kType1DLut; }

} // namespace LutFs

// One LUT preset: the packed hardware words of a 3D or 1D table and what the colour tab shows of it. Its data
// length lives in the size of the matching directory entry, not here.
struct Preset3DLUTStruct
{
    QString lutFile;  // file the preset was read from (empty for presets read from the unit)
    QString name;     // at most 16 bytes of it reach the flash
    quint8 lutSize = 0; // source grid size N, or log2 of a 1D table's entry count
    quint8 hwSize = 0;  // device grid size the data were packed for; 10 for a 1D table
    quint8 slot = 0;    // position among the presets of its own kind
    QByteArray data = QByteArray(int(LutFs::kLutDataCapacity), '\0');
};

// A frequency preset found on a unit. The program never creates one; it keeps those it reads and writes them back.
struct FreqPresetStruct
{
    QString name;
    quint8 index = 0;
    quint32 frequencyKHz = 0;
};

// One 64-byte directory entry.
struct PresetEntryStruct
{
    quint8 marker = 0;
    quint8 type = 0;
    quint32 offset = 0;  // from the data base
    quint32 size = 0;    // data byte count
    quint32 dataSum = 0; // byteSum of the data
    std::array<quint8, LutFs::kMetaSize> meta{};
    quint32 checksum = 0; // sum of the serialised bytes 0..59

    bool operator==(const PresetEntryStruct &o) const
    {
        return marker == o.marker && type == o.type && offset == o.offset && size == o.size
               && dataSum == o.dataSum && meta == o.meta && checksum == o.checksum;
    }
    bool operator!=(const PresetEntryStruct &o) const { return !(*this == o); }
};

// The 256-byte header at the top of the flash, decoded.
struct LutFsHeader
{
    quint8 marker = 0;
    quint8 version = 0;
    quint16 directoryBlock = 0; // (end - 64 KiB) >> 16: the 64 KiB block that holds the directory
    quint16 baseBlock = 0;      // base >> 16
    quint16 blockSpan = 0;      // (end >> 16) - (base >> 16)
    quint32 storedSum = 0;      // bytes 252..255
    quint32 computedSum = 0;    // sum of bytes 0..251 as read

    // Header bytes for a data base and a flash end.
    static QByteArray encode(quint32 base, quint32 end);
    // Bytes missing from a short array read as 0.
    static LutFsHeader decode(const QByteArray &bytes);

    quint32 base() const { return quint32(baseBlock) << 16; }
    quint32 directoryAddress() const { return quint32(directoryBlock) << 16; }
};
