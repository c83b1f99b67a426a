#pragma once

#include "LutHwPacking.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// ASC Color Decision List: slope, offset and power per channel and one saturation, found with a plain tag search
// (no XML parser) and turned into a 3D table at the device grid size.

struct CdlParams
{
    float slope[3] = {1.0f, 1.0f, 1.0f};
    float offset[3] = {0.0f, 0.0f, 0.0f};
    float power[3] = {1.0f, 1.0f, 1.0f};
    float saturation = 1.0f;
};

// Fills params from a file (defaults first). False for an unopenable file ("Error while opening file for read"), an
// empty or over-large file, a failed allocation, a tag whose value gives too few numbers, or a file without any of
// the four tags. Never ends the process.
bool cdlReadFile(const char *path, CdlParams &params);

// The same over text already read.
bool cdlReadText(std::string_view text, CdlParams &params);

// Where the value of a tag begins: just past the first ">" after the first occurrence of the name (a plain,
// case-sensitive substring search); the end of the text when no ">" follows; none when the name does not occur.
std::optional<std::size_t> xmlFindTagValue(std::string_view text, std::string_view tag);

// The n x n x n table of the decision (n 1..49): per channel slope x input + offset clamped to 0..1, raised to the
// power in double precision, then saturation around the Rec. 709 luma, clamped to 0..1. A grid of 1 holds the
// decision at black.
bool cdlTo3DLut(const CdlParams &params, LutSourceGrid &grid, int n);

// Builds the table at hwSize (1..33) and packs it in plain order into data; byteCount = 4 * hwSize^3. False only when
// the grid cannot be allocated or hwSize is out of range.
bool cdlTo3DHw(const CdlParams &params, int hwSize, std::uint32_t &byteCount, std::uint8_t *data);
