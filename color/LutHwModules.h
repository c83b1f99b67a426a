#pragma once

#include <cstdint>

// The four-bank word layout that a receiver's video processor takes when it answers a LUT upload with module type 3.
// The banks interleave word by word: image word slot * 4 + bank holds one point of the table.
namespace LutModules {
constexpr std::uint32_t kImageBytes = 152592; // 33 x 34 x 34 words: the image of the largest grid
constexpr std::uint32_t kLargestGrid = 33;
} // namespace LutModules

// Whether the four-bank image can be laid out for a table of size n: n = 2^k + 1 with k >= 1, and small enough for
// the image buffer (3, 5, 9, 17 or 33).
bool isHwModuleGridSize(std::uint32_t n);

// Bytes of the four-bank image of a table of size n: n * (n + 1)^2 * 4 (22,032 for 17, 152,592 for 33).
std::uint32_t hwModuleImageLength(std::uint32_t n);

// Builds the four-bank image of an n-point 3D table from its packed words in plain order (red slowest, blue fastest;
// 4 * n^3 bytes, each word copied unchanged). image must hold kImageBytes; it is filled with 0xFF first, so the words
// past the last point stay erased. Returns the length to send, or 0 with nothing placed and the image untouched when
// n is not a size the layout knows (isHwModuleGridSize): such an image would carry no table worth sending, and a
// unit reporting a grid above 33 would need more than the buffer holds. "Incorrect hw lut module size" then goes to
// the LUT library's diagnostics, once.
std::uint32_t lut3DToHwModules(const std::uint8_t *words, std::uint32_t n, std::uint8_t *image);
