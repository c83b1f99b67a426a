#pragma once

#include <cstddef>
#include <cstdint>

// The arithmetic between the LUT readers and the unit: trilinear resampling of a table to the device grid (in floating
// point, and in fixed point for 16-bit tables) and packing into the 32-bit words the video processor takes. Plain
// functions without state. The four-bank module image is in LutHwModules.h, the byte sum in LutByteSum.h.

namespace LutGrid {
constexpr int kSourceMax = 49;        // largest source table (.cube allows 49)
constexpr int kDeviceMax = 33;        // largest device grid an image or upload can hold
constexpr int k1DMax = 1024;          // largest 1D table
constexpr std::uint32_t kDataBytes = 152592; // the caller's buffer: the largest module image
} // namespace LutGrid

// A table of size N occupies the first N positions of each axis; indexed red, green, blue, channel (0 red, 1 green,
// 2 blue). Made with std::make_unique<...>() these start zero-filled, so points a short file never reaches read 0.
struct LutSourceGrid
{
    float p[LutGrid::kSourceMax][LutGrid::kSourceMax][LutGrid::kSourceMax][3];
};
struct LutDeviceGrid
{
    float p[LutGrid::kDeviceMax][LutGrid::kDeviceMax][LutGrid::kDeviceMax][3];
};
// Unsigned 16-bit channel values of a u16lergb table, each kept in a 32-bit cell.
struct LutU16Grid
{
    std::uint32_t p[LutGrid::kSourceMax][LutGrid::kSourceMax][LutGrid::kSourceMax][3];
};
struct Lut1DTable
{
    float p[LutGrid::k1DMax][3];
};

// One hardware word: bits 29..20 red, 19..10 green, 9..0 blue. Each channel is x * 1023 in single precision, limited
// to 0..1023 as a float (NaN counts 0, infinities their end) and rounded half away from zero.
std::uint32_t packRgb10(float red, float green, float blue);

// Packs an n x n x n grid in plain order (red slowest, blue fastest), each word big-endian; byteCount = 4 * n^3.
// n must be 1..33 (the caller's buffer holds 152,592 bytes); otherwise byteCount = 0 and false.
bool lut3DToHw(const LutSourceGrid &grid, int n, std::uint32_t &byteCount, std::uint8_t *data);
bool lut3DToHw(const LutDeviceGrid &grid, int n, std::uint32_t &byteCount, std::uint8_t *data);

// Packs n entries of a 1D table, big-endian, in entry order; byteCount = 4 * n (0 when n is outside 1..1024).
void lut1DToHw(const Lut1DTable &table, int n, std::uint8_t *data, std::uint32_t &byteCount);

// Trilinear value of a table of size n (1..49) at a point whose coordinates lie in 0..1.
void lut3DInterpolate(float result[3], const LutSourceGrid &grid, int n, const float point[3]);

// Resamples a table of size n (1..49) to size m (0..33): a copy when m = n, nothing when m = 0, the value at the
// source's origin when m = 1 (its grid has no step to divide by), otherwise the trilinear value at r/(m-1),
// g/(m-1), b/(m-1).
void lut3DResample(const LutSourceGrid &source, int n, LutDeviceGrid &device, int m);

// Reads a u16lergb image: 6-byte entries of red, green, blue as unsigned 16-bit little-endian numbers, red slowest;
// bytes after the last whole entry are ignored. False unless the entry count is a cube of 3..48.
bool u16leRgbTo3DU16(const std::uint8_t *bytes, std::size_t length, LutU16Grid &grid, int &n);

// Resamples a 16-bit table of size n (3..48) to size m in fixed point (65535 standing for 1) and packs it; each channel
// becomes (v + 32) >> 6 limited to 0..1023. m = n packs the table as it is, m = 0 gives byteCount 0, m = 1 the value at
// the origin. False with byteCount 0 for an m above 33 or an n outside 1..49.
bool lut3DU16ToHw(const LutU16Grid &grid, int n, std::uint8_t *data, std::uint32_t &byteCount, int m);

// The cube root of count by the readers' rule: n = 1, 2, ... until n^3 = count; none (0) once n^3 exceeds count or n
// reaches 49, and a root of 1 counts as none. So the result is 0 or 2..48.
int lutCubeRoot(long long count);
