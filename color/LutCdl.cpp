/*
 * Turns colour decision text into a packed device table. The file reader loads the text and passes
 * it to the text reader, which searches for each tag and fills a CdlParams. The grid builder then
 * evaluates those values at every node, and lut3DToHw packs the result. Both readers reset their
 * output first, so a failed read leaves the neutral decision.
 */
#include "LutCdl.h"

#include "LutDiagnostics.h"
#include "LutFileAccess.h"

#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

// NaN counts 0, as everywhere in the library.
float clamp01(float x)
{
    // Negated on purpose: every comparison with NaN is false, so NaN lands here, while "x <= 0"
    // would let it through.
    if (!(x > 0.0f))
        return 0.0f;
    return x > 1.0f ? 1.0f : x;
}

// A tag that is present must give all of its numbers.
bool readTag(std::string_view text, std::string_view tag, float *values, int count, bool &found)
{
    const std::optional<std::size_t> at = xmlFindTagValue(text, tag);
    // An absent tag is no failure: its values keep their defaults and found stays as it was.
    if (!at)
        return true;
    found = true;
    const char *p = text.data() + *at;
    const char *end = text.data() + text.size();
    for (int i = 0; i < count; ++i) {
        float v = 0.0f;
        if (!LutScan::floatField(p, end, v))
            return false;
        values[i] = v;
    }
    return true;
}

} // namespace

std::optional<std::size_t> xmlFindTagValue(std::string_view text, std::string_view tag)
{
    const std::size_t at = text.find(tag);
    if (at == std::string_view::npos || tag.empty())
        return std::nullopt;
    // In "<Slope>1.1 1 0.9" the name is at 1 and the ">" at 6, so the result is 7. Attributes
    // between the two are skipped.
    const std::size_t close = text.find('>', at + tag.size());
    return close == std::string_view::npos ? text.size() : close + 1;
}

bool cdlReadText(std::string_view text, CdlParams &params)
{
    params = CdlParams();
    if (text.empty())
        return false;
    // Values are read into a copy first so that a failed read leaves nothing half-filled behind.
    CdlParams read;
    bool found = false;
    if (!readTag(text, "Slope", read.slope, 3, found) || !readTag(text, "Offset", read.offset, 3, found)
        || !readTag(text, "Power", read.power, 3, found) || !readTag(text, "Saturation", &read.saturation, 1, found))
        return false;
    if (!found)
        return false;
    params = read;
    return true;
}

bool cdlReadFile(const char *path, CdlParams &params)
{
    params = CdlParams();
    std::vector<char> text;
    // Only CannotOpen prints the diagnostic; TooLarge, which also covers a failed allocation,
    // fails silently.
    switch (readLutText(path, LutFileLimits::kTextCap, text)) {
    case LutFileRead::CannotOpen:
        lutDiagnostic("Error while opening file for read\n");
        return false;
    case LutFileRead::TooLarge:
        return false; // a parse failure, never the end of the process
    case LutFileRead::Ok:
        break;
    }
    return cdlReadText(std::string_view(text.data(), text.size()), params);
}

bool cdlTo3DLut(const CdlParams &params, LutSourceGrid &grid, int n)
{
    if (n < 1 || n > LutGrid::kSourceMax)
        return false;
    // A grid of 1 would divide 0 by 0. With 33 nodes, node 16 gives 16 / 32 = 0.5.
    const float step = n > 1 ? float(n - 1) : 1.0f;
    for (int r = 0; r < n; ++r)
        for (int g = 0; g < n; ++g)
            for (int b = 0; b < n; ++b) {
                const float input[3] = {float(r) / step, float(g) / step, float(b) / step};
                float x[3];
                for (int c = 0; c < 3; ++c) {
                    // Clamping before the power keeps the base from going negative, where a
                    // fractional power gives NaN. Slope 1.2, offset -0.1 and input 0.5 give 0.5,
                    // which power 2 turns into 0.25.
                    const float v = clamp01(params.slope[c] * input[c] + params.offset[c]);
                    x[c] = float(std::pow(double(v), double(params.power[c])));
                }
                // The weights add up to 1, so a grey keeps its value at any saturation, apart from
                // rounding.
                const float luma = float(0.2126 * double(x[0]) + 0.7152 * double(x[1]) + 0.0722 * double(x[2]));
                for (int c = 0; c < 3; ++c)
                    grid.p[r][g][b][c] = clamp01((x[c] - luma) * params.saturation + luma);
            }
    return true;
}

bool cdlTo3DHw(const CdlParams &params, int hwSize, std::uint32_t &byteCount, std::uint8_t *data)
{
    byteCount = 0;
    if (hwSize < 1 || hwSize > LutGrid::kDeviceMax)
        return false;
    std::unique_ptr<LutSourceGrid> grid(new (std::nothrow) LutSourceGrid());
    if (!grid)
        return false;
    // The result can be ignored, as the device limit checked above lies below the builder's own.
    cdlTo3DLut(params, *grid, hwSize);
    return lut3DToHw(*grid, hwSize, byteCount, data);
}
