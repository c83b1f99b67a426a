/*
 * Rearranges a packed red-slowest 3D table into four interleaved banks, chosen by whether red and
 * green are even or odd, so a point and its red or green neighbour land in different banks. The
 * size test comes first because the slot strides follow from the order k of the grid.
 */
#include "LutHwModules.h"

#include "LutDiagnostics.h"

#include <cstring>

namespace {

// k with n = 2^k + 1, or -1.
int moduleOrder(std::uint32_t n)
{
    for (int k = 1; k <= 5; ++k) {
        if (n == (1u << k) + 1)
            return k;
    }
    return -1;
}

} // namespace

bool isHwModuleGridSize(std::uint32_t n)
{
    return moduleOrder(n) > 0 && n <= LutModules::kLargestGrid;
}

std::uint32_t hwModuleImageLength(std::uint32_t n)
{
    return n * (n + 1) * (n + 1) * 4;
}

std::uint32_t lut3DToHwModules(const std::uint8_t *words, std::uint32_t n, std::uint8_t *image)
{
    if (!isHwModuleGridSize(n) || !words || !image) {
        lutDiagnostic("Incorrect hw lut module size\n");
        return 0;
    }
    std::memset(image, 0xFF, LutModules::kImageBytes);

    const int s = moduleOrder(n) - 1;
    const std::uint32_t half = (n - 1) / 2 + 1; // points of an even axis: 2^(k-1) + 1
    const std::uint32_t odd = 1u << s;          // points of an odd axis: 2^(k-1)
    const std::uint8_t *word = words;
    for (std::uint32_t r = 0; r < n; ++r) {
        for (std::uint32_t g = 0; g < n; ++g) {
            for (std::uint32_t b = 0; b < n; ++b, word += 4) {
                const std::uint32_t r2 = r / 2;
                const std::uint32_t g2 = g / 2;
                const std::uint32_t bank = 2 * (g % 2) + (r % 2);
                std::uint32_t slot = 0;
                // Each bank is filled without gaps by its own counts of even and odd points; in
                // bank 2 green runs fastest instead of red. With n = 17 (half 9, odd 8), r = 3, g
                // = 2, b = 1 gives bank 1, slot 72 + 8 + 1 = 81, image word 325.
                switch (bank) {
                case 0: slot = b * half * half + g2 * half + r2; break;
                case 1: slot = b * odd * half + g2 * odd + r2; break;
                case 2: slot = b * odd * half + r2 * odd + g2; break;
                default: slot = b * odd * odd + g2 * odd + r2; break;
                }
                std::memcpy(image + (slot * 4 + bank) * 4, word, 4);
            }
        }
    }
    return hwModuleImageLength(n);
}
