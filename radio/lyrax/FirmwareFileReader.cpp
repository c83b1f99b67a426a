/*
 * Reads a CVL file through the host's read callback and decodes its header block. Read hands out
 * cached bytes first and gets the rest from Fetch, the only place that calls the callback.
 * ParseCvlHeader takes the whole block through Read, so on success the reader stands at the first
 * image. A short count stands for the end of the file and for a failed read alike.
 */
#include "FirmwareFileReader.h"

#include "LyraxBytes.h"
#include "LyraxCore.h"

#include <algorithm>
#include <cstring>

uint64_t CvlFileHeader::SectionOffset(uint32_t index) const
{
    uint64_t offset = kBytes;
    // An index past the section count, or past the array, is cut down and gives the end of the
    // last image. With first sizes 1000 and 2000, index 2 gives 3256.
    const uint32_t last = std::min(std::min(index, sectionCount), kMaxSections);
    for (uint32_t i = 0; i < last; ++i)
        offset += sections[i].sectionSize;
    return offset;
}

FirmwareFileReader::FirmwareFileReader(LyraxReadFunction read, void *context) : m_read(read), m_context(context) {}

uint32_t FirmwareFileReader::Fetch(uint8_t *destination, uint32_t count)
{
    // The callback addresses the file with 32 bits: nothing lies beyond that, and an offset that would wrap must
    // never ask for bytes at the start of the file again.
    constexpr uint64_t kAddressable = uint64_t(1) << 32;
    if (!m_read || count == 0 || m_sourceOffset >= kAddressable)
        return 0;
    // At offset 0xFFFFFFF0 a request for 256 bytes is cut to the 16 that can still be addressed.
    count = static_cast<uint32_t>(std::min<uint64_t>(count, kAddressable - m_sourceOffset));
    // A callback that reports more than was asked is held to count, so the offset and the caller's
    // length stay within the request.
    const uint32_t came = std::min(m_read(static_cast<uint32_t>(m_sourceOffset), destination, count, m_context), count);
    m_sourceOffset += came;
    return came;
}

uint32_t FirmwareFileReader::Read(uint8_t *destination, uint32_t n)
{
    if (m_sink && m_progressOn)
        m_sink->ReportProgress(n);
    const uint32_t held = m_cacheCount - m_cacheNext;
    if (held >= n) {
        std::memcpy(destination, m_cache + m_cacheNext, n);
        m_cacheNext += n;
        return n;
    }
    if (held > 0)
        std::memcpy(destination, m_cache + m_cacheNext, held);
    m_cacheCount = 0;
    m_cacheNext = 0;
    const uint32_t rest = n - held;
    if (rest == kCacheBytes) {
        const uint32_t came = Fetch(m_cache, kCacheBytes);
        std::memcpy(destination + held, m_cache, came);
        m_cacheCount = came;
        // Both marks are set to what came, so no byte is held back and the source offset stays
        // equal to the reading position.
        m_cacheNext = came;
        return held + came;
    }
    return held + Fetch(destination + held, rest);
}

uint64_t FirmwareFileReader::Skip(uint64_t n)
{
    uint64_t passed = 0;
    uint8_t byte = 0;
    while (passed < n && Read(&byte, 1) == 1)
        ++passed;
    return passed;
}

int32_t FirmwareFileReader::ParseCvlSection(const uint8_t *bytes, CvlSectionRecord *record)
{
    record->sectionType = bytes[0] & 0x0F;
    record->highField = static_cast<uint8_t>(bytes[0] >> 4);
    record->boardType = bytes[1];
    record->field3to6 = MakeU32(bytes[3], bytes[4], bytes[5], bytes[6]);
    // Size bytes 00 10 00 00 give 4096; the same bytes in field3to6 would give 1048576.
    record->sectionSize = MakeU32(bytes[10], bytes[9], bytes[8], bytes[7]);
    return (bytes[11] | bytes[12] | bytes[13] | bytes[14]) != 0 ? 1 : 0;
}

int32_t FirmwareFileReader::ParseCvlHeader(FirmwareFileReader *reader, CvlFileHeader *header)
{
    *header = CvlFileHeader();
    uint8_t fixed[CvlFileHeader::kFixedBytes];
    if (reader->Read(fixed, sizeof fixed) != sizeof fixed)
        return 1;
    header->byte0 = fixed[0];
    std::memcpy(header->version, fixed + 1, 4);
    std::memcpy(header->productId, fixed + 5, 16);
    header->byte21 = fixed[21];
    header->applicationBurnMode = fixed[22];
    const uint32_t count = MakeU32(fixed[26], fixed[25], fixed[24], fixed[23]);
    // Must come before the loop, which writes into an array of kMaxSections records.
    if (count < CvlFileHeader::kMinSections || count > CvlFileHeader::kMaxSections)
        return 1;
    header->sectionCount = count;

    uint32_t consumed = CvlFileHeader::kFixedBytes;
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[CvlFileHeader::kRecordBytes];
        if (reader->Read(record, sizeof record) != sizeof record)
            return 1;
        consumed += CvlFileHeader::kRecordBytes;
        if (ParseCvlSection(record, &header->sections[i]) != 0) {
            result = 1;
            break;
        }
    }
    // The filler (and the records after a refused one) is consumed so that the first image follows.
    uint8_t byte = 0;
    // With 4 records 27 + 60 = 87 bytes are consumed, leaving 169 to pass over.
    for (; consumed < CvlFileHeader::kBytes; ++consumed) {
        if (reader->Read(&byte, 1) != 1)
            return 1;
    }
    return result;
}
