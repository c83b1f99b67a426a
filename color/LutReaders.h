#pragma once

#include "LutHwPacking.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The LUT file readers: one entry point for the nine forms of file, chosen by extension, that delivers the packed
// hardware words of a table at the unit's grid size. Plain functions, nothing kept between calls; diagnostics go to
// the library's sink (LutDiagnostics.h) with the readers' fixed texts.

namespace LutKind {
constexpr std::uint32_t k3D = 1;
constexpr std::uint32_t k1D = 3;
} // namespace LutKind

// Loads a LUT file. path: UTF-8. hwSize: the device grid size (0..33; above 33 fails). type: set to 1 by the caller;
// the text forms write the kind (1 3D, 3 1D). lutSize (text forms): N of a 3D table, log2 of a 1D table's entry count
// (truncated). byteCount: bytes written to data, which holds at least 152,592 bytes. data, byteCount and lutSize are
// written only on success.
bool loadLutFile(const char *path, std::uint8_t hwSize, std::uint32_t &type, std::uint8_t &lutSize,
                 std::uint32_t &byteCount, std::uint8_t *data);

// A text file read whole (bounded) and handed out line by line as the formats' readers took it: at most 127 bytes at
// a time, a line feed ending a line, so a longer line comes in pieces; a piece is seen up to its first NUL byte.
class LutTextFile
{
public:
    LutTextFile() = default;
    explicit LutTextFile(std::string_view text) : text_(text) {}
    // Reads the file; false when it cannot be opened or exceeds LutFileLimits::kTextCap (tooLarge tells which).
    bool open(const char *path, bool *tooLarge = nullptr);
    bool nextLine(std::string_view &line);
    void rewind() { at_ = 0; }

private:
    std::vector<char> storage_;
    std::string_view text_;
    std::size_t at_ = 0;
};

// Scans .cube keyword lines up to and including the size keyword. On "LUT_1D_SIZE" (kind 3, N below 1025) or
// "LUT_3D_SIZE"/"3DLUTSIZE" (kind 1, N below 50) returns true; a size too big prints its text and returns false,
// and so does the end of the file. kind is written when the keyword is found.
bool readCubeHeader(LutTextFile &file, std::uint32_t &kind, int &size);

// Reads the rows after the size keyword: clamped to the input range (0..1 unless a range line after the size says
// otherwise, which also rescales to 0..1), red fastest, at most n^3 rows (n 2..49; the grid starts zero-filled).
bool readCube3DData(LutTextFile &file, LutSourceGrid &grid, int n);
// The same for n (2..1024) rows of a 1D table, in file order.
bool readCube1DData(LutTextFile &file, Lut1DTable &table, int n);
