// libFuzzer target: a CVL firmware file read through the firmware file reader: ParseCvlHeader, then every section
// read or passed over in record order as the upgrade does, and ParseCvlSection on every 15-byte window.
//
// Checks: a parse that succeeds consumed exactly the 256-byte header block and decoded 4 to 14 records; every read
// delivers at most what was asked and exactly the file's bytes at the reader's offset; the reader's offset never
// passes the end of the file; section offsets are the 64-bit sums of the sizes before them; the reader never asks
// the source for a range outside 32 bits, also after a seek far past 4 GiB.
//
// Input: byte 0 the mode (bit 0 a progress sink, bit 1 reads of 256 bytes instead of 100, bits 2..7 a seek
// selector), the rest the file.
#include "FirmwareFileReader.h"
#include "FuzzCheck.h"
#include "LyraxCore.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Source
{
    const uint8_t *data;
    size_t size;
};

uint32_t readSource(uint32_t offset, uint8_t *buffer, uint32_t count, void *context)
{
    auto *source = static_cast<Source *>(context);
    check(uint64_t(offset) + count <= (uint64_t(1) << 32));
    if (offset >= source->size)
        return 0;
    const size_t n = std::min<size_t>(count, source->size - offset);
    std::memcpy(buffer, source->data + offset, n);
    return uint32_t(n);
}

struct Progress : ProgressInterface
{
    void ReportProgress(uint64_t byteCount) override { total += byteCount; }
    uint64_t total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    Source source{data + 1, size - 1};
    FirmwareFileReader reader(readSource, &source);
    Progress progress;
    if (mode & 1)
        reader.SetProgress(&progress);

    for (size_t at = 0; at + 15 <= source.size; ++at) {
        CvlSectionRecord record;
        const int32_t result = FirmwareFileReader::ParseCvlSection(source.data + at, &record);
        check(result == 0 || result == 1);
        check(record.sectionType < 16 && record.highField < 16 && record.boardType < 256);
    }

    CvlFileHeader header;
    const int32_t parsed = FirmwareFileReader::ParseCvlHeader(&reader, &header);
    check(parsed == 0 || parsed == 1);
    check(reader.GetSourceOffset() <= source.size);
    check(header.sectionCount <= CvlFileHeader::kMaxSections);
    if (parsed == 0) {
        check(reader.GetSourceOffset() == 256);
        check(header.sectionCount >= CvlFileHeader::kMinSections);
        uint64_t offset = 256;
        std::vector<uint8_t> chunk(256);
        const uint32_t step = (mode & 2) ? 256 : 100;
        for (uint32_t i = 0; i < header.sectionCount; ++i) {
            check(header.SectionOffset(i) == offset);
            const uint32_t kind = header.sections[i].sectionType;
            uint64_t left = header.sections[i].sectionSize;
            if (kind == 2 || kind == 3) {
                const uint64_t before = reader.GetSourceOffset();
                const uint64_t passed = reader.Skip(left);
                check(reader.GetSourceOffset() == before + passed);
            } else {
                while (left > 0) {
                    const uint32_t want = uint32_t(std::min<uint64_t>(left, step));
                    const uint64_t from = reader.GetSourceOffset();
                    const uint32_t got = reader.Read(chunk.data(), want);
                    check(got <= want);
                    check(from + got <= source.size);
                    check(got == 0 || std::memcmp(chunk.data(), source.data + from, got) == 0);
                    if (got < want)
                        break;
                    left -= got;
                }
            }
            offset += header.sections[i].sectionSize;
            check(reader.GetSourceOffset() <= source.size);
        }
        check(header.SectionOffset(header.sectionCount) == offset);
    }

    // A seek far out: nothing is asked of the source beyond 32 bits, and nothing comes back.
    reader.Seek((uint64_t(mode >> 2) << 27) + (uint64_t(1) << 32) - 64);
    uint8_t tail[256];
    check(reader.Read(tail, 256) == 0);
    check(reader.Read(tail, 7) == 0);
    return 0;
}
