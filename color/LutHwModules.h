#pragma once

#include <QtGlobal>

// The four-bank word layout that a receiver's video processor takes when it answers a LUT upload with module type 3.
// The banks interleave word by word: image word slot * 4 + bank holds one point of the table.
namespace LutModules {
constexpr quint32 kImageBytes = 152592; // 33 x 34 x 34 words: the image of the largest grid
constexpr quint32 kLargestGrid = 33;
} // namespace LutModules

// Whether the four-bank image can be laid out for a table of size n: n = 2^k + 1 with k >= 1, and small enough for
// the image buffer (3, 5, 9, 17 or 33).
bool isHwModuleGridSize(quint32 n);

// Bytes of the four-bank image of a table of size n: n * (n + 1)^2 * 4 (22,032 for 17, 152,592 for 33).
quint32 hwModuleImageLength(quint32 n);

// Builds the four-bank image of an n-point 3D table from its packed words in plain order (red slowest, blue fastest;
// 4 * n^3 bytes, each word copied unchanged). image must hold kImageBytes; it is filled with 0xFF first, so the words
// past the last point stay erased. Returns the length to send, or 0 with nothing placed and the image untouched when
// n is not a size the layout knows (isHwModuleGridSize): such an image would carry no table worth sending.
quint32 lut3DToHwModules(const quint8 *words, quint32 n, quint8 *image);
