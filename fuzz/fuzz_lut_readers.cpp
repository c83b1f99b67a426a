// libFuzzer target: LUT files as a user might choose them. Byte 0 picks the device grid (1, 17 or 33); the rest is
// the file, written once to a temporary file under each of the nine extensions the readers know (cdl, u16lergb,
// u10lergb, dat, 3dl, cube, lut, m3d, mga) and loaded once by each reader. A load must end with a result, never read or write outside its buffers
// (AddressSanitizer) or convert a NaN or an infinity to an integer (UndefinedBehaviorSanitizer), and what it
// delivers must fit the 152,592-byte buffer: 4 * M^3 bytes for a 3D table, 4 * N for a 1D one (N <= 1024), the
// file's own length for u10lergb, 0 for a grid the form does not build.
#include "FuzzCheck.h"
#include "LutDiagnostics.h"
#include "LutReaders.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

const char *const kExtensions[] = {"cdl", "u16lergb", "u10lergb", "dat", "3dl", "cube", "lut", "m3d", "mga"};
constexpr std::uint32_t kBuffer = 152592;

void quiet(std::string_view, void *) {}

const std::filesystem::path &scratch()
{
    static const std::filesystem::path dir = [] {
        std::random_device random;
        auto p = std::filesystem::temp_directory_path() / ("vorn_fuzz_lut_" + std::to_string(random()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t inputSize)
{
    if (inputSize < 1)
        return 0;
    static const std::uint8_t kGrids[3] = {1, 17, 33};
    const std::uint8_t grid = kGrids[input[0] % 3];
    const std::uint8_t *bytes = input + 1;
    const std::size_t size = inputSize - 1;
    setLutDiagnosticSink(quiet, nullptr);
    static std::vector<std::uint8_t> data(kBuffer + 64);
    for (const char *extension : kExtensions) {
        const std::string path = (scratch() / (std::string("input.") + extension)).string();
        std::FILE *file = std::fopen(path.c_str(), "wb");
        check(file != nullptr);
        check(std::fwrite(bytes, 1, size, file) == size);
        std::fclose(file);
        const std::string ext = extension;
        // A canary past the buffer the caller promises.
        for (std::size_t i = kBuffer; i < data.size(); ++i)
            data[i] = 0xA5;
        std::uint32_t type = 1;
        std::uint8_t lutSize = 0;
        std::uint32_t count = 0xFFFFFFFF;
        const bool ok = loadLutFile(path.c_str(), grid, type, lutSize, count, data.data());
        for (std::size_t i = kBuffer; i < data.size(); ++i)
            check(data[i] == 0xA5);
        if (!ok) {
            check(count == 0xFFFFFFFF);
            continue;
        }
        check(count <= kBuffer);
        const std::uint32_t cube = 4u * grid * grid * grid;
        if (ext == "u10lergb") {
            check(count == size);
        } else if (ext == "cdl" || ext == "u16lergb") {
            check(count == cube);
            check(type == 1);
        } else if (type == 3) {
            check(lutSize <= 10 && count >= 8 && count <= 4096 && count % 4 == 0);
        } else {
            check(type == 1 && lutSize >= 2 && lutSize <= 49 && count == cube);
        }
    }
    return 0;
}
