/*
 * Turns a LUT file into hardware words, choosing the reader by the extension of the path. CDL and
 * the two raw little-endian forms take short routes of their own; the text formats are parsed into
 * a zero-filled float grid or 1D table, then a 3D table is resampled to the requested size and
 * packed, and a 1D table is packed directly. The text readers share the read position of one
 * LutTextFile: counting rows runs it to the end, so a rewind must come before filling, while the
 * cube header search leaves it just after the size line, where the data readers carry on.
 */
#include "LutReaders.h"

#include "LutCdl.h"
#include "LutDiagnostics.h"
#include "LutFileAccess.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

using i64 = long long;

constexpr std::size_t kLineChunk = 127; // the formats' readers took lines into a 128-byte buffer
constexpr float kTwelveBitScale = 0.000244140625f; // 1/4096
constexpr int kLargestTwelveBitValue = 4095;
constexpr float kSixteenBitDivisor = 65535.0f;

void say(const std::string &text) { lutDiagnostic(text); }

void formatError() { lutDiagnostic("Error in 3D LUT format\n"); }

const char *lineEnd(std::string_view line) { return line.data() + line.size(); }

// "%f %f %f"
bool threeFloats(std::string_view line, float v[3])
{
    // The three calls share one cursor, and && stops at the first field that fails, so on false v
    // may be partly written and must not be used.
    const char *at = line.data();
    const char *end = lineEnd(line);
    return LutScan::floatField(at, end, v[0]) && LutScan::floatField(at, end, v[1])
           && LutScan::floatField(at, end, v[2]);
}

// "%d %d %d"
bool threeInts(std::string_view line, int v[3])
{
    const char *at = line.data();
    const char *end = lineEnd(line);
    return LutScan::intField(at, end, v[0]) && LutScan::intField(at, end, v[1]) && LutScan::intField(at, end, v[2]);
}

// "%s %d"
bool wordAndInt(std::string_view line, std::string_view &word, int &value)
{
    const char *at = line.data();
    const char *end = lineEnd(line);
    return LutScan::wordField(at, end, word) && LutScan::intField(at, end, value);
}

// "<keyword> %f %f" for a range line.
bool rangeLine(std::string_view line, std::string_view keyword, float &low, float &high)
{
    const char *at = line.data();
    const char *end = lineEnd(line);
    std::string_view word;
    return LutScan::wordField(at, end, word) && word == keyword && LutScan::floatField(at, end, low)
           && LutScan::floatField(at, end, high);
}

// "<keyword> %d": the keyword's characters exactly, then a number after any white space.
bool keywordInt(std::string_view line, std::string_view keyword, int &value)
{
    const char *at = line.data();
    const char *end = lineEnd(line);
    return LutScan::literal(at, end, keyword) && LutScan::intField(at, end, value);
}

// Clamped to the input range as a float; a NaN stays NaN and is packed as 0.
float clampRange(float x, float low, float high)
{
    if (x < low)
        return low;
    if (x > high)
        return high;
    return x;
}

// The input range in force while cube rows are read. A range line changes only the rows after it,
// since each row is converted as soon as it is read.
struct InputRange
{
    float low = 0.0f;
    float high = 1.0f;
    bool rescale = false;

    bool take(std::string_view line, std::string_view keyword)
    {
        // Parsed into locals, so a line that matches only in part leaves the current range as it
        // was.
        float a = 0.0f;
        float b = 0.0f;
        if (!rangeLine(line, keyword, a, b))
            return false;
        low = a;
        high = b;
        if (!(a == 0.0f && b == 1.0f)) {
            rescale = true;
            lutDiagnostic("Most probably won't be able to apply this LUT properly due to unusual input range\n");
        }
        return true;
    }

    float apply(float x) const
    {
        // Clamping comes before scaling, so a range of 0 to 2 turns 0.5 into 0.25 and 3.0 into
        // 1.0. With the plain 0 to 1 range the clamp is all that happens.
        x = clampRange(x, low, high);
        return rescale ? (x - low) / (high - low) : x;
    }
};

// Places row k with blue fastest, the reverse of the cube order in readCube3DData. For n = 17, row
// 1000 goes to red 3, green 7, blue 14, as 3 * 289 + 7 * 17 + 14 = 1000. k must stay below n^3.
void storePlain(LutSourceGrid &grid, int n, long long k, const float v[3])
{
    const int r = int(k / (i64(n) * n));
    const int g = int((k / n) % n);
    const int b = int(k % n);
    for (int c = 0; c < 3; ++c)
        grid.p[r][g][b][c] = v[c];
}

// Counts from the start of the file whatever the position was, and leaves the position at the end:
// a caller that reads rows next has to rewind.
int countLines(LutTextFile &file, bool (*matches)(std::string_view))
{
    file.rewind();
    int count = 0;
    std::string_view line;
    while (file.nextLine(line))
        if (matches(line))
            ++count;
    return count;
}

bool isFloatRow(std::string_view line)
{
    float v[3];
    return threeFloats(line, v);
}

bool isIntRow(std::string_view line)
{
    int v[3];
    return threeInts(line, v);
}

// The size of a counted form from its row count, or its refusal text and kind 1.
int countedSize(int rows, const char *extension, std::uint32_t &type)
{
    // The row count must be an exact cube: 4913 rows give 17, 4912 give 0. The kind is set here
    // only on refusal; after a success loadText sets it.
    const int n = lutCubeRoot(rows);
    if (n == 0) {
        say(std::string("Wrong number of data points in the .") + extension + " file (" + std::to_string(rows) + ")\n");
        type = LutKind::k3D;
        return 0;
    }
    say("Loading LUT of size " + std::to_string(n) + " from ." + extension + " file\n");
    return n;
}

// Calls take(row) for each of the n^3 rows of integers, red slowest, after `skip` matching lines.
template <typename Take>
void forEachIntRow(LutTextFile &file, int n, int skip, Take take)
{
    // Rewinds by itself, so it can follow a count or another pass directly. Lines that are not
    // three integers use up neither skip nor k, so titles and remarks may stand between the rows.
    file.rewind();
    const long long points = i64(n) * n * n;
    long long k = 0;
    std::string_view line;
    while (k < points && file.nextLine(line)) {
        int v[3];
        if (!threeInts(line, v))
            continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        take(k++, v);
    }
}

// Rows of integers in 1/4096 steps, red slowest, after `skip` matching lines.
void fillTwelveBit(LutTextFile &file, LutSourceGrid &grid, int n, int skip)
{
    // Full scale stays just under 1: 4095 becomes 0.99976, which packRgb10 still rounds up to 1023
    // (1022.75 before rounding).
    forEachIntRow(file, n, skip, [&](long long k, const int v[3]) {
        const float f[3] = {float(v[0]) * kTwelveBitScale, float(v[1]) * kTwelveBitScale,
                            float(v[2]) * kTwelveBitScale};
        storePlain(grid, n, k, f);
    });
}

// Rows of 16-bit integers: 65535 is full scale.
void fillSixteenBit(LutTextFile &file, LutSourceGrid &grid, int n, int skip)
{
    forEachIntRow(file, n, skip, [&](long long k, const int v[3]) {
        const float f[3] = {float(v[0]) / kSixteenBitDivisor, float(v[1]) / kSixteenBitDivisor,
                            float(v[2]) / kSixteenBitDivisor};
        storePlain(grid, n, k, f);
    });
}

// A separate pass before filling, because the scale has to be known for the first row already. Its
// skip must equal that of the fill, or the mesh line would take part in the choice of scale.
int largestRowValue(LutTextFile &file, int n, int skip)
{
    int largest = 0;
    forEachIntRow(file, n, skip, [&](long long, const int v[3]) {
        largest = std::max({largest, v[0], v[1], v[2]});
    });
    return largest;
}

int readDat(LutTextFile &file, LutSourceGrid &grid, std::uint32_t &type)
{
    int n = 0;
    std::uint32_t kind = type;
    // A .dat file may carry a cube header, and then its rows are in cube order, red fastest.
    // Without a usable 3D header the rows are counted and taken red slowest instead.
    if (readCubeHeader(file, kind, n) && kind == LutKind::k3D) {
        type = kind;
        if (n < 2)
            return 0;
        // No rewind here: the position is just past the size line, and the rows follow from there.
        readCube3DData(file, grid, n);
        return n;
    }
    type = kind; // a 1D header names its kind before the rows are counted
    n = countedSize(countLines(file, isFloatRow), "dat", type);
    if (n == 0)
        return 0;
    file.rewind();
    const long long points = i64(n) * n * n;
    long long k = 0;
    std::string_view line;
    while (k < points && file.nextLine(line)) {
        float v[3];
        if (threeFloats(line, v))
            storePlain(grid, n, k++, v); // as written: no clamping, no scaling
    }
    return n;
}

int read3dl(LutTextFile &file, LutSourceGrid &grid, std::uint32_t &type)
{
    // The first integer line is the mesh of input break points, not a row.
    const int lines = countLines(file, isIntRow);
    // A 17-point table has 4914 integer lines, the mesh and 4913 rows. The test for zero keeps a
    // file with no integer lines from being reported as -1 rows.
    const int n = countedSize(lines > 0 ? lines - 1 : 0, "3dl", type);
    if (n == 0)
        return 0;
    // Most files hold 12-bit values; a value above 4095 can only come from a 16-bit file, which 1/4096 would turn
    // almost white. Files within 12 bits are taken by the 1/4096 rule whatever their largest value: a 10-bit file
    // cannot be told from a dark 12-bit one.
    if (largestRowValue(file, n, 1) > kLargestTwelveBitValue)
        fillSixteenBit(file, grid, n, 1);
    else
        fillTwelveBit(file, grid, n, 1);
    return n;
}

int readLut(LutTextFile &file, LutSourceGrid &grid, std::uint32_t &type)
{
    // This form has no mesh line, so every integer line counts as a row and nothing is skipped
    // when filling.
    const int n = countedSize(countLines(file, isIntRow), "lut", type);
    if (n == 0)
        return 0;
    fillTwelveBit(file, grid, n, 0);
    return n;
}

// Reads the file in one pass, so the order of its lines matters: the "in" count must come before
// the first row, and "out" and "values" affect only the rows after them. The count gives n, and
// "out" gives the number of output levels.
int readM3d(LutTextFile &file, LutSourceGrid &grid, std::uint32_t &type)
{
    int out = 2;
    int n = 0;
    int position[3] = {0, 0, 0}; // which of a row's numbers is red, green, blue
    long long k = 0;
    std::string_view line;
    file.rewind();
    while (file.nextLine(line)) {
        const char *at = line.data();
        const char *end = lineEnd(line);
        int v[4];
        if (LutScan::intField(at, end, v[0]) && LutScan::intField(at, end, v[1]) && LutScan::intField(at, end, v[2])
            && LutScan::intField(at, end, v[3])) {
            if (n == 0)
                return 0; // rows before the point count have nowhere to go
            // Levels run from 0 to out - 1, so out = 4096 makes 4095 exactly 1. The refusal of
            // values below 2 further down keeps this divisor at 1 or more. The row's first number
            // is not used: rows are placed by their order.
            const float divisor = float(out - 1);
            const float f[3] = {float(v[1 + position[0]]) / divisor, float(v[1 + position[1]]) / divisor,
                                float(v[1 + position[2]]) / divisor};
            storePlain(grid, n, k++, f);
            if (k >= i64(n) * n * n)
                break;
            continue;
        }
        int value = 0;
        if (keywordInt(line, "in", value)) {
            n = lutCubeRoot(value);
            if (n == 0) {
                say("Wrong number of data points in the .m3d file (" + std::to_string(value) + ")\n");
                type = LutKind::k3D;
                return 0;
            }
            say("Loading LUT of size " + std::to_string(n) + " from .m3d file\n");
            if (k >= i64(n) * n * n)
                break; // a second, smaller count: the table is already complete
            continue;
        }
        if (keywordInt(line, "out", value)) {
            if (value < 2) {
                lutDiagnostic("wrong 'out' value in .m3d file\n");
                type = LutKind::k3D;
                return 0;
            }
            out = value;
            continue;
        }
        // The integer attempt above may have moved the cursor, so the keyword is matched from the
        // start of the line again.
        at = line.data();
        std::string_view words[3];
        if (LutScan::literal(at, end, "values") && LutScan::wordField(at, end, words[0])
            && LutScan::wordField(at, end, words[1]) && LutScan::wordField(at, end, words[2])) {
            for (int c = 0; c < 3; ++c) {
                if (words[c][0] == 'g')
                    position[c] = 1;
                else if (words[c][0] == 'b')
                    position[c] = 2;
            }
        }
    }
    // n comes from the declared count, not from the rows found: when the file ends early, the
    // points not reached keep the zeros the grid was made with.
    return n;
}

// The exponent of the largest power of two not above n: 1024 gives 10, 1000 gives 9. Anything
// below 2 gives 0.
int log2Truncated(int n)
{
    int bits = 0;
    while (n > 1) {
        n >>= 1;
        ++bits;
    }
    return bits;
}

bool loadText(const char *path, const std::string &extension, std::uint8_t hwSize, std::uint32_t &type,
              std::uint8_t &lutSize, std::uint32_t &byteCount, std::uint8_t *data)
{
    LutTextFile file;
    bool tooLarge = false;
    if (!file.open(path, &tooLarge)) {
        if (tooLarge)
            formatError();
        else
            say(std::string("Can't open file ") + path + "\n");
        return false;
    }
    // A source grid takes about 1.4 MB, so it lives on the heap, and a failed allocation is
    // reported as a format error rather than thrown. The parentheses zero-fill it, which short
    // files rely on.
    std::unique_ptr<LutSourceGrid> grid(new (std::nothrow) LutSourceGrid());
    std::unique_ptr<Lut1DTable> table(new (std::nothrow) Lut1DTable());
    if (!grid || !table) {
        formatError();
        return false;
    }

    int n = 0;
    bool oneD = false;
    if (extension == "dat") {
        n = readDat(file, *grid, type);
    } else if (extension == "3dl") {
        n = read3dl(file, *grid, type);
    } else if (extension == "cube") {
        // readCubeHeader checks only the upper limits, so zero, negative and one-point sizes are
        // turned away here.
        if (readCubeHeader(file, type, n) && n >= 2) {
            oneD = type == LutKind::k1D;
            if (oneD)
                readCube1DData(file, *table, n);
            else
                readCube3DData(file, *grid, n);
        } else {
            // A refused header still leaves its size in n, for instance 65; without this reset it
            // would pass the n < 2 test below and count as loaded.
            n = 0;
        }
    } else if (extension == "lut") {
        n = readLut(file, *grid, type);
    } else if (extension == "m3d" || extension == "mga") {
        n = readM3d(file, *grid, type);
    } else {
        say(std::string("Don't know how to decode ") + path + "\n");
        formatError();
        return false;
    }
    // Settles the kind for the readers that find their size by counting. It also replaces a 1D
    // kind that a .dat header set when the rows turned out to form a cube.
    if (!oneD && n >= 2)
        type = LutKind::k3D;
    if (n < 2) {
        formatError();
        return false;
    }

    if (oneD) {
        // For a 1D table lutSize carries the exponent, since 1024 would not fit in eight bits; for
        // a 3D table it is the number of points per axis. hwSize has no effect on a 1D table.
        lutSize = std::uint8_t(log2Truncated(n));
        lut1DToHw(*table, n, data, byteCount);
        return true;
    }
    lutSize = std::uint8_t(n);
    // Size 0 asks only for the kind and source size: the file has been fully parsed, but data is
    // not written.
    if (hwSize == 0) {
        byteCount = 0;
        return true;
    }
    std::unique_ptr<LutDeviceGrid> device(new (std::nothrow) LutDeviceGrid());
    if (!device) {
        formatError();
        return false;
    }
    lut3DResample(*grid, n, *device, hwSize);
    return lut3DToHw(*device, hwSize, byteCount, data);
}

} // namespace

bool LutTextFile::open(const char *path, bool *tooLarge)
{
    const LutFileRead result = readLutText(path, LutFileLimits::kTextCap, storage_);
    if (tooLarge)
        *tooLarge = result == LutFileRead::TooLarge;
    if (result != LutFileRead::Ok)
        return false;
    // The position and text change only after a successful read, and tooLarge, when given, is set
    // on either outcome, so the caller can tell an oversized file from one that could not be read.
    text_ = std::string_view(storage_.data(), storage_.size());
    at_ = 0;
    return true;
}

// Hands out the next piece of text without copying it, up to and including a line feed but at most
// 127 characters. A line of 300 characters and its feed arrives as pieces of 127, 127 and 47, and
// each is matched as a line of its own.
bool LutTextFile::nextLine(std::string_view &line)
{
    if (at_ >= text_.size())
        return false;
    const char *start = text_.data() + at_;
    std::size_t length = std::min(kLineChunk, text_.size() - at_);
    if (const void *feed = std::memchr(start, '\n', length))
        length = std::size_t(static_cast<const char *>(feed) - start) + 1;
    // Advances by the whole piece, not by its visible part: what follows a NUL is skipped up to
    // the end of the piece instead of coming back as another line.
    at_ += length;
    std::size_t visible = length;
    if (const void *nul = std::memchr(start, '\0', length))
        visible = std::size_t(static_cast<const char *>(nul) - start);
    line = std::string_view(start, visible);
    return true;
}

// Searches from the current position without rewinding and stops right after the size line, ready
// for the data readers. kind and size are written even when the size is too large, so on false
// they are not a usable header.
bool readCubeHeader(LutTextFile &file, std::uint32_t &kind, int &size)
{
    std::string_view line;
    while (file.nextLine(line)) {
        std::string_view word;
        int n = 0;
        if (!wordAndInt(line, word, n))
            continue;
        if (word == "LUT_1D_SIZE") {
            kind = LutKind::k1D;
            size = n;
            if (n < 1025)
                return true;
            say("*.cube 1D LUT table is too big (" + std::to_string(n) + ")\n");
            return false;
        }
        if (word == "LUT_3D_SIZE" || word == "3DLUTSIZE") {
            kind = LutKind::k3D;
            size = n;
            if (n < 50)
                return true;
            say("*.cube 3D LUT table is too big (" + std::to_string(n) + ")\n");
            return false;
        }
    }
    return false;
}

// Reads rows from the current position, so the header must have been read first. Fewer than n^3
// rows still give true, and the remaining points keep what the grid held before.
bool readCube3DData(LutTextFile &file, LutSourceGrid &grid, int n)
{
    if (n < 1 || n > LutGrid::kSourceMax)
        return false;
    InputRange range;
    const long long points = i64(n) * n * n;
    long long k = 0;
    std::string_view line;
    while (k < points && file.nextLine(line)) {
        if (range.take(line, "LUT_3D_INPUT_RANGE"))
            continue;
        float v[3];
        if (!threeFloats(line, v))
            continue;
        // Row k: red k mod n, green (k div n) mod n, blue k div n^2.
        float *point = grid.p[k % n][(k / n) % n][k / (i64(n) * n)];
        for (int c = 0; c < 3; ++c)
            point[c] = range.apply(v[c]);
        ++k;
    }
    return true;
}

bool readCube1DData(LutTextFile &file, Lut1DTable &table, int n)
{
    if (n < 1 || n > LutGrid::k1DMax)
        return false;
    InputRange range;
    int k = 0;
    std::string_view line;
    while (k < n && file.nextLine(line)) {
        if (range.take(line, "LUT_1D_INPUT_RANGE"))
            continue;
        float v[3];
        if (!threeFloats(line, v))
            continue;
        for (int c = 0; c < 3; ++c)
            table.p[k][c] = range.apply(v[c]);
        ++k;
    }
    return true;
}

bool loadLutFile(const char *path, std::uint8_t hwSize, std::uint32_t &type, std::uint8_t &lutSize,
                 std::uint32_t &byteCount, std::uint8_t *data)
{
    // Checked before any file is opened. Up to 33 points per axis, the packed grid takes at most 4
    // * 33^3 = 143,748 bytes, which fits the caller's 152,592.
    if (hwSize > LutGrid::kDeviceMax) {
        lutDiagnostic("Incorrect hardware module size\n");
        return false;
    }
    if (!path || !data)
        return false;
    const char *dot = std::strrchr(path, '.');
    if (!dot) {
        say(std::string("Can't figure out file extension/type (file ") + path + ")\n");
        return false;
    }
    std::string extension(dot + 1);
    // Only the ASCII capitals are folded, so the result does not depend on the locale.
    for (char &c : extension)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');

    // This route and the two raw ones below leave type and lutSize as the caller had them; only
    // byteCount and data carry their result.
    if (extension == "cdl") {
        CdlParams params;
        if (!cdlReadFile(path, params) || hwSize < 3)
            return false;
        return cdlTo3DHw(params, hwSize, byteCount, data);
    }
    if (extension == "u16lergb") {
        std::vector<std::uint8_t> bytes;
        std::uint64_t size = 0;
        if (!readFileToBuffer(path, bytes, LutFileLimits::kU16Cap, size))
            return false;
        std::unique_ptr<LutU16Grid> grid(new (std::nothrow) LutU16Grid());
        int n = 0;
        if (!grid || !u16leRgbTo3DU16(bytes.data(), std::size_t(size), *grid, n))
            return false;
        // The result needs no check: the reader above yields sizes 3 to 48 and hwSize is at most
        // 33, so no refusal can occur. With hwSize 0 byteCount becomes 0 and the load still
        // succeeds.
        lut3DU16ToHw(*grid, n, data, byteCount, hwSize);
        return true;
    }
    if (extension == "u10lergb") {
        // The bytes to send, as they are. Read aside first, so a failed read leaves the caller's data alone.
        std::vector<std::uint8_t> bytes;
        std::uint64_t size = 0;
        // The cap is the size of the caller's buffer, which the copy below depends on.
        if (!readFileToBuffer(path, bytes, LutGrid::kDataBytes, size))
            return false;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size > 0)
            std::memcpy(data, bytes.data(), std::size_t(size));
        byteCount = std::uint32_t(size);
        return true;
    }
    return loadText(path, extension, hwSize, type, lutSize, byteCount, data);
}
