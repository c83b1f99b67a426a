#include "LutHwPacking.h"

#include <cmath>
#include <cstdint>

namespace {

std::uint32_t channel10(float x)
{
    const float v = x * 1023.0f;
    // Limited as a float before any conversion: a NaN or an infinity converted to an integer is undefined.
    if (!(v > 0.0f))
        return 0;
    if (v >= 1023.0f)
        return 1023;
    return std::uint32_t(std::lround(v));
}

void putWord(std::uint8_t *to, std::uint32_t word)
{
    to[0] = std::uint8_t(word >> 24);
    to[1] = std::uint8_t(word >> 16);
    to[2] = std::uint8_t(word >> 8);
    to[3] = std::uint8_t(word);
}

template <typename Grid>
bool packGrid(const Grid &grid, int n, std::uint32_t &byteCount, std::uint8_t *data)
{
    byteCount = 0;
    if (n < 1 || n > LutGrid::kDeviceMax)
        return false;
    std::uint8_t *out = data;
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b, out += 4) {
                const float *v = grid.p[r][g][b];
                putWord(out, packRgb10(v[0], v[1], v[2]));
            }
    byteCount = std::uint32_t(4 * n * n * n);
    return true;
}

// Where a coordinate 0..1 falls between two grid positions.
struct AxisStep
{
    int i0;
    int i1;
    float f;
};

AxisStep axisStep(float p, int n)
{
    const float t = p * float(n - 1);
    // The integer part only of a t the int can hold: a NaN or a huge point is no undefined conversion.
    int i0 = t >= 0.0f && t < float(n) ? int(t) : t >= float(n) ? n - 1 : 0;
    if (i0 >= n)
        i0 = n - 1;
    const float f = t - float(i0);
    const int i1 = i0 + 1 >= n ? n - 1 : i0 + 1;
    return {i0, i1, f};
}

float lerp(float a, float b, float f) { return a + (b - a) * f; }

void interpolate(float result[3], const LutSourceGrid &grid, const AxisStep &sr, const AxisStep &sg,
                 const AxisStep &sb)
{
    for (int c = 0; c < 3; ++c) {
        // Red first, for the four combinations of green and blue; then green; then blue.
        const float c00 = lerp(grid.p[sr.i0][sg.i0][sb.i0][c], grid.p[sr.i1][sg.i0][sb.i0][c], sr.f);
        const float c10 = lerp(grid.p[sr.i0][sg.i1][sb.i0][c], grid.p[sr.i1][sg.i1][sb.i0][c], sr.f);
        const float c01 = lerp(grid.p[sr.i0][sg.i0][sb.i1][c], grid.p[sr.i1][sg.i0][sb.i1][c], sr.f);
        const float c11 = lerp(grid.p[sr.i0][sg.i1][sb.i1][c], grid.p[sr.i1][sg.i1][sb.i1][c], sr.f);
        const float c0 = lerp(c00, c10, sg.f);
        const float c1 = lerp(c01, c11, sg.f);
        result[c] = lerp(c0, c1, sb.f);
    }
}

std::uint32_t channelFrom16(std::int64_t v)
{
    const std::int64_t w = (v + 32) >> 6;
    return std::uint32_t(w < 0 ? 0 : w > 1023 ? 1023 : w);
}

std::uint32_t wordFrom16(std::int64_t r, std::int64_t g, std::int64_t b)
{
    return channelFrom16(r) << 20 | channelFrom16(g) << 10 | channelFrom16(b);
}

// Division by the fixed-point step with truncation toward zero, as a multiply and a shift: exact for every numerator
// below 2^31 in size (the round-up method: s = 31 + ceil(log2 d), m = floor(2^s / d) + 1, so m * d exceeds 2^s by at
// most d <= 2^(s - 31)). A hardware division per interpolation step would cost more than the rest of the path.
class TruncatingDivider
{
public:
    explicit TruncatingDivider(std::int64_t divisor) : d_(divisor)
    {
        int l = 0;
        while ((std::int64_t(1) << l) < divisor)
            ++l;
        s_ = 31 + l;
        m_ = (std::uint64_t(1) << s_) / std::uint64_t(divisor) + 1;
    }

    std::int64_t operator()(std::int64_t x) const
    {
        const std::uint64_t size = x < 0 ? std::uint64_t(-x) : std::uint64_t(x);
        if (size >= (std::uint64_t(1) << 31))
            return x / d_;
        const std::int64_t q = std::int64_t((size * m_) >> s_);
        return x < 0 ? -q : q;
    }

private:
    std::int64_t d_;
    std::uint64_t m_ = 0;
    int s_ = 0;
};

struct FixedStep
{
    int i0;
    int i1;
    std::int64_t f;
};

} // namespace

std::uint32_t packRgb10(float red, float green, float blue)
{
    return channel10(red) << 20 | channel10(green) << 10 | channel10(blue);
}

bool lut3DToHw(const LutSourceGrid &grid, int n, std::uint32_t &byteCount, std::uint8_t *data)
{
    return packGrid(grid, n, byteCount, data);
}

bool lut3DToHw(const LutDeviceGrid &grid, int n, std::uint32_t &byteCount, std::uint8_t *data)
{
    return packGrid(grid, n, byteCount, data);
}

void lut1DToHw(const Lut1DTable &table, int n, std::uint8_t *data, std::uint32_t &byteCount)
{
    byteCount = 0;
    if (n < 1 || n > LutGrid::k1DMax)
        return;
    for (int i = 0; i < n; ++i)
        putWord(data + 4 * i, packRgb10(table.p[i][0], table.p[i][1], table.p[i][2]));
    byteCount = std::uint32_t(4 * n);
}

void lut3DInterpolate(float result[3], const LutSourceGrid &grid, int n, const float point[3])
{
    if (n < 1 || n > LutGrid::kSourceMax) {
        result[0] = result[1] = result[2] = 0.0f;
        return;
    }
    interpolate(result, grid, axisStep(point[0], n), axisStep(point[1], n), axisStep(point[2], n));
}

void lut3DResample(const LutSourceGrid &source, int n, LutDeviceGrid &device, int m)
{
    if (m < 1 || m > LutGrid::kDeviceMax || n < 1 || n > LutGrid::kSourceMax)
        return;
    if (m == n) {
        for (int r = 0; r < m; ++r)
            for (int g = 0; g < m; ++g)
                for (int b = 0; b < m; ++b)
                    for (int c = 0; c < 3; ++c)
                        device.p[r][g][b][c] = source.p[r][g][b][c];
        return;
    }
    if (m == 1) {
        // A grid of one point has no step r/(m-1): it keeps the table's value at black.
        for (int c = 0; c < 3; ++c)
            device.p[0][0][0][c] = source.p[0][0][0][c];
        return;
    }
    // The same step for every axis and output index, worked out once: exactly what lut3DInterpolate finds.
    AxisStep steps[LutGrid::kDeviceMax];
    for (int o = 0; o < m; ++o)
        steps[o] = axisStep(float(o) / float(m - 1), n);
    for (int r = 0; r < m; ++r)
        for (int g = 0; g < m; ++g)
            for (int b = 0; b < m; ++b)
                interpolate(device.p[r][g][b], source, steps[r], steps[g], steps[b]);
}

int lutCubeRoot(long long count)
{
    for (long long n = 1; n < LutGrid::kSourceMax; ++n) {
        const long long cube = n * n * n;
        if (cube == count)
            return n == 1 ? 0 : int(n);
        if (cube > count)
            return 0;
    }
    return 0;
}

bool u16leRgbTo3DU16(const std::uint8_t *bytes, std::size_t length, LutU16Grid &grid, int &n)
{
    const int size = lutCubeRoot((long long)(length / 6));
    if (size < 3 || size > 48 || !bytes)
        return false;
    const std::uint8_t *in = bytes;
    for (int r = 0; r < size; ++r)
        for (int g = 0; g < size; ++g)
            for (int b = 0; b < size; ++b)
                for (int c = 0; c < 3; ++c, in += 2)
                    grid.p[r][g][b][c] = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8;
    n = size;
    return true;
}

bool lut3DU16ToHw(const LutU16Grid &grid, int n, std::uint8_t *data, std::uint32_t &byteCount, int m)
{
    byteCount = 0;
    if (m > LutGrid::kDeviceMax || m < 0 || n < 1 || n > LutGrid::kSourceMax)
        return false;
    if (m == 0)
        return true;
    std::uint8_t *out = data;
    if (m == n || m == 1) {
        // m = 1: a single point keeps the table's value at black, with no step r/(m-1) to divide by.
        for (int r = 0; r < m; ++r)
            for (int g = 0; g < m; ++g)
                for (int b = 0; b < m; ++b, out += 4) {
                    const std::uint32_t *v = grid.p[r][g][b];
                    putWord(out, wordFrom16(v[0], v[1], v[2]));
                }
        byteCount = std::uint32_t(4 * m * m * m);
        return true;
    }
    if (n == 1) {
        // No second source point to step to: every device point is the one value.
        const std::uint32_t *v = grid.p[0][0][0];
        const std::uint32_t word = wordFrom16(v[0], v[1], v[2]);
        for (int i = 0; i < m * m * m; ++i, out += 4)
            putWord(out, word);
        byteCount = std::uint32_t(4 * m * m * m);
        return true;
    }

    // Fixed point, 65535 standing for 1. The products are taken in 64 bits: a step slightly longer than scale
    // could otherwise push (b - a) * f past 32 bits.
    const std::int64_t scale = 65535 / (n - 1);
    FixedStep steps[LutGrid::kDeviceMax];
    for (int o = 0; o < m; ++o) {
        const std::int64_t pos = (std::int64_t(o) * 65535) / (m - 1);
        const int i0 = int((std::int64_t(n - 1) * pos) / 65535);
        const std::int64_t node = (std::int64_t(i0) * 65535) / (n - 1);
        steps[o] = {i0, i0 + 1 >= n ? n - 1 : i0 + 1, pos - node};
    }
    const TruncatingDivider divide(scale);
    auto lerp16 = [&divide](std::int64_t a, std::int64_t b, std::int64_t f) { return a + divide((b - a) * f); };
    for (int r = 0; r < m; ++r) {
        const FixedStep &sr = steps[r];
        for (int g = 0; g < m; ++g) {
            const FixedStep &sg = steps[g];
            for (int b = 0; b < m; ++b, out += 4) {
                const FixedStep &sb = steps[b];
                std::int64_t v[3];
                for (int c = 0; c < 3; ++c) {
                    const std::int64_t c00 = lerp16(grid.p[sr.i0][sg.i0][sb.i0][c], grid.p[sr.i1][sg.i0][sb.i0][c], sr.f);
                    const std::int64_t c10 = lerp16(grid.p[sr.i0][sg.i1][sb.i0][c], grid.p[sr.i1][sg.i1][sb.i0][c], sr.f);
                    const std::int64_t c01 = lerp16(grid.p[sr.i0][sg.i0][sb.i1][c], grid.p[sr.i1][sg.i0][sb.i1][c], sr.f);
                    const std::int64_t c11 = lerp16(grid.p[sr.i0][sg.i1][sb.i1][c], grid.p[sr.i1][sg.i1][sb.i1][c], sr.f);
                    const std::int64_t c0 = lerp16(c00, c10, sg.f);
                    const std::int64_t c1 = lerp16(c01, c11, sg.f);
                    v[c] = lerp16(c0, c1, sb.f);
                }
                putWord(out, wordFrom16(v[0], v[1], v[2]));
            }
        }
    }
    byteCount = std::uint32_t(4 * m * m * m);
    return true;
}
