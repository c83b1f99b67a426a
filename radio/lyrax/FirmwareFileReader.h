#pragma once

// The CVL firmware file: a 256-byte header block listing up to 14 sections (MAC image, application image,
// configuration document) for several board types, followed by the sections' images back to back. The stack never
// holds the file: it reads it front to back through FirmwareFileReader over the host's read callback.

#include "LyraxCallbacks.h"

#include <cstdint>

class ProgressInterface;

enum CvlSectionType : uint32_t {
    CVL_SECTION_MAC = 0,
    CVL_SECTION_APPLICATION = 1,
    CVL_SECTION_CONFIGURATION = 4,
};

// One 15-byte section record, decoded.
struct CvlSectionRecord
{
    uint32_t sectionType = 0; // byte 0, low 4 bits
    uint8_t highField = 0;    // byte 0, high 4 bits
    uint32_t boardType = 0;   // byte 1
    uint32_t sectionSize = 0; // bytes 7..10, little-endian
    uint32_t field3to6 = 0;   // bytes 3..6, big-endian
};

struct CvlFileHeader
{
    static constexpr uint32_t kBytes = 256;
    static constexpr uint32_t kFixedBytes = 27;
    static constexpr uint32_t kRecordBytes = 15;
    static constexpr uint32_t kMinSections = 4;
    static constexpr uint32_t kMaxSections = 14;
    // A section's image travels in data packets whose 16-bit index must stay below the bootloader's control indexes
    // (0xFFFC and up), 256 bytes a packet.
    static constexpr uint64_t kLargestSectionBytes = uint64_t(0xFFFB) * 256;

    uint8_t byte0 = 0;
    uint8_t version[4] = {};
    uint8_t productId[16] = {};
    uint8_t byte21 = 0;
    uint8_t applicationBurnMode = 0;
    uint32_t sectionCount = 0;
    CvlSectionRecord sections[kMaxSections] = {};

    // File offset of section index's image: 256 plus the sizes of the records before it, in 64 bits (fourteen
    // 32-bit sizes do not fit 32 bits). index may equal sectionCount: the end of the last image.
    uint64_t SectionOffset(uint32_t index) const;
    // Whether a section's image may be burned at all (see kLargestSectionBytes).
    static bool SectionFits(const CvlSectionRecord &record) { return record.sectionSize <= kLargestSectionBytes; }
};

class FirmwareFileReader
{
public:
    static constexpr uint32_t kCacheBytes = 256;

    // Source offset 0, empty cache, no progress sink, progress flag on.
    FirmwareFileReader(LyraxReadFunction read, void *context);

    // Up to n bytes into destination; fewer means the file ended or could not be read. Reports n to the sink first
    // when one is set and the progress flag is on.
    uint32_t Read(uint8_t *destination, uint32_t n);
    // Reads and discards up to n bytes one at a time; the number passed over.
    uint64_t Skip(uint64_t n);

    void SetProgress(ProgressInterface *sink)
    {
        m_sink = sink;
        m_progressOn = true;
    }
    void SetProgressFlag(bool on) { m_progressOn = on; }
    uint64_t GetSourceOffset() const { return m_sourceOffset; }
    void Seek(uint64_t offset)
    {
        m_sourceOffset = offset;
        m_cacheCount = 0;
        m_cacheNext = 0;
    }

    // Reads exactly the 256-byte header block (when the file holds it). 0 success, 1 failure.
    static int32_t ParseCvlHeader(FirmwareFileReader *reader, CvlFileHeader *header);
    // Decodes 15 record bytes; 1 when any of bytes 11..14 is not zero (the record is decoded all the same).
    static int32_t ParseCvlSection(const uint8_t *bytes, CvlSectionRecord *record);

private:
    // Asks the source for count bytes at the source offset and advances it by what came.
    uint32_t Fetch(uint8_t *destination, uint32_t count);

    LyraxReadFunction m_read;
    void *m_context;
    uint64_t m_sourceOffset = 0;
    uint8_t m_cache[kCacheBytes];
    uint32_t m_cacheCount = 0;
    uint32_t m_cacheNext = 0;
    ProgressInterface *m_sink = nullptr;
    bool m_progressOn = true;
};
