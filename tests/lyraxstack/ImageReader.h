#pragma once

// A firmware image reader over bytes in memory, standing for the CVL file reader in the burners' tests.

#include "FirmwareUpgradeApi.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// An image inside a "file": the image starts at `start`; the source ends early at `end` when set.
class ImageReader : public FirmwareImageReader
{
public:
    ImageReader(const std::vector<uint8_t> &image, uint64_t start = 0) : file(start + image.size(), 0xEE)
    {
        std::copy(image.begin(), image.end(), file.begin() + std::ptrdiff_t(start));
        offset = start;
    }
    uint32_t Read(uint8_t *destination, uint32_t count) override
    {
        if (progressOn)
            reported += count;
        const uint64_t limit = std::min<uint64_t>(file.size(), end);
        const uint32_t n = offset >= limit ? 0 : uint32_t(std::min<uint64_t>(count, limit - offset));
        std::copy(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + n), destination);
        offset += n;
        return n;
    }
    uint64_t GetSourceOffset() const override { return offset; }
    void Seek(uint64_t to) override { offset = to; }
    void SetProgressFlag(bool on) override { progressOn = on; }

    std::vector<uint8_t> file;
    uint64_t offset = 0;
    uint64_t end = ~uint64_t(0);
    bool progressOn = true;
    uint64_t reported = 0;
};
