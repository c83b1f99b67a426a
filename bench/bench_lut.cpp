// Loading a large LUT file into the unit's hardware words against OpenColorIO loading the same file, both in this run.
//
// 1. A 49-point .cube (about 3 MB of text, seeded random values with six decimals) is loaded by loadLutFile at the
//    device grid 33: read, resampled to 33^3 and packed. OpenColorIO loads the same file into a CPU processor (a
//    FileTransform with linear interpolation) with its processor cache off and ClearAllCaches() before every load, so
//    it reads and parses the file every time as this library does. The figure is the ratio of the medians; the target
//    is at most 0.5.
// 2. A 48-point u16lergb (663,552 bytes) through the fixed-point path to 33^3: megabytes of file per second.
//
// Usage: bench_lut [--rounds N] (default 15, 1 in the smoke run; each figure is the median of N timed runs after one
// untimed run)
#include "BenchSmoke.h"
#include "LutHwPacking.h"
#include "LutReaders.h"

#ifdef VORN_BENCH_OCIO
#include <OpenColorIO/OpenColorIO.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double medianMs(int rounds, F run)
{
    run();
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

bool writeFile(const std::string &path, const std::string &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = benchSmokeRun() ? 1 : 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    const auto dir = std::filesystem::temp_directory_path() / ("vorn_bench_lut_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    std::mt19937 random(16);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    // The 49-point .cube.
    std::string cube = "TITLE \"bench\"\nLUT_3D_SIZE 49\n";
    char line[64];
    for (int k = 0; k < 49 * 49 * 49; ++k) {
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", unit(random), unit(random), unit(random));
        cube += line;
    }
    const std::string cubePath = (dir / "bench.cube").string();
    if (!writeFile(cubePath, cube))
        return 1;

    std::vector<std::uint8_t> data(LutGrid::kDataBytes);
    bool ok = true;
    const double oursMs = medianMs(rounds, [&] {
        std::uint32_t type = 1;
        std::uint8_t lutSize = 0;
        std::uint32_t count = 0;
        ok = loadLutFile(cubePath.c_str(), 33, type, lutSize, count, data.data()) && count == 143748 && ok;
    });
    std::printf(".cube 49 (%.2f MB) to 33^3 words: %.2f ms (median of %d)\n", cube.size() / 1e6, oursMs, rounds);

#ifdef VORN_BENCH_OCIO
    namespace OCIO = OCIO_NAMESPACE;
    OCIO::ConstConfigRcPtr config;
    {
        OCIO::ConfigRcPtr raw = OCIO::Config::CreateRaw()->createEditableCopy();
        raw->setProcessorCacheFlags(OCIO::PROCESSOR_CACHE_OFF);
        config = raw;
    }
    float probe[3] = {0.5f, 0.5f, 0.5f};
    const double ocioMs = medianMs(rounds, [&] {
        OCIO::ClearAllCaches();
        OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
        file->setSrc(cubePath.c_str());
        file->setInterpolation(OCIO::INTERP_LINEAR);
        OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(file)->getDefaultCPUProcessor();
        cpu->applyRGB(probe);
    });
    std::printf("OpenColorIO %s, same file into a CPU processor: %.2f ms (median of %d)\n", OCIO::GetVersion(), ocioMs,
                rounds);
    std::printf("ratio: %.3f of OpenColorIO's time (target at most 0.5)\n", oursMs / ocioMs);
#else
    std::printf("OpenColorIO's development package was not found: no comparison\n");
#endif

    // The 48-point u16lergb through the fixed-point path.
    std::string u16;
    for (int k = 0; k < 48 * 48 * 48 * 3; ++k) {
        const auto v = std::uint16_t(random());
        u16 += char(v & 0xFF);
        u16 += char(v >> 8);
    }
    const std::string u16Path = (dir / "bench.u16lergb").string();
    if (!writeFile(u16Path, u16))
        return 1;
    const double u16Ms = medianMs(rounds, [&] {
        std::uint32_t type = 1;
        std::uint8_t lutSize = 0;
        std::uint32_t count = 0;
        ok = loadLutFile(u16Path.c_str(), 33, type, lutSize, count, data.data()) && count == 143748 && ok;
    });
    std::printf("u16lergb 48 (%zu bytes) to 33^3 words: %.3f ms, %.1f MB/s\n", u16.size(), u16Ms,
                u16.size() / 1e6 / (u16Ms / 1e3));

    std::filesystem::remove_all(dir);
    if (!ok) {
        std::printf("a load failed\n");
        return 1;
    }
    return 0;
}
