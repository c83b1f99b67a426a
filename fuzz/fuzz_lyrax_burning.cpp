// libFuzzer target: the radio host stack's bootloader command layer (flash lookup table, fragment reads and the legacy
// write with its verification, the quick burn's erase, packets and missing-packet repair), the configuration burner
// and the whole CVL upgrade, answered by a radio that says whatever the input says.
//
// Input: as fuzz_lyrax_core's: a sequence of operations, each one byte choosing it and one byte of argument; every
// write of the stack to the radio is answered by the next record of the input (head byte: bit 7 the device takes one
// byte fewer, bit 6 a proper answer around the record's bytes, low six bits n: n * 4 bytes follow).
//
// Operations 6 and 7 take a configuration document or a CVL file from the input (the bytes after the argument).
//
// Checks: every result is 0 to 3 (the lookup table's header, length, count and entries come from the input); an
// upgrade that fails names a step (21 to 28); a fragment read that succeeds holds at least the bytes asked for; the
// missing-packet count never exceeds what the answer carried (127 at most), and a repair succeeds only on an answer
// that states a count of 0; the image reader is left where the burn says and its progress reporting is back on; the
// stack frees every byte it took when it is destroyed.
#include "FuzzLyraxRadio.h"
#include "ConfigurationBurner.h"
#include "FirmwareUpgradeApi.h"

using namespace fuzzlyrax;

namespace {
// An image of `size` bytes (made from the argument) at file offset 256.
class PatternReader : public FirmwareImageReader
{
public:
    explicit PatternReader(uint64_t size) : size(size) { offset = 256; }
    uint32_t Read(uint8_t *destination, uint32_t count) override
    {
        const uint64_t end = 256 + size;
        const uint32_t n = offset >= end ? 0 : uint32_t(std::min<uint64_t>(count, end - offset));
        for (uint32_t i = 0; i < n; ++i)
            destination[i] = uint8_t((offset + i) * 31);
        offset += n;
        return n;
    }
    uint64_t GetSourceOffset() const override { return offset; }
    void Seek(uint64_t to) override { offset = to; }
    void SetProgressFlag(bool on) override { progressOn = on; }
    uint64_t size;
    uint64_t offset;
    bool progressOn = true;
};
// Bytes taken from the input as a file: a configuration document or a whole CVL file.
class InputReader : public FirmwareImageReader
{
public:
    InputReader(const uint8_t *bytes, size_t n) : bytes(bytes), n(n) {}
    uint32_t Read(uint8_t *destination, uint32_t count) override
    {
        const uint32_t k = offset >= n ? 0 : uint32_t(std::min<uint64_t>(count, n - offset));
        std::copy(bytes + offset, bytes + offset + k, destination);
        offset += k;
        return k;
    }
    uint64_t GetSourceOffset() const override { return offset; }
    void Seek(uint64_t to) override { offset = to; }
    void SetProgressFlag(bool) override {}
    const uint8_t *bytes;
    size_t n;
    uint64_t offset = 0;
};

const uint8_t *gFile = nullptr;
size_t gFileSize = 0;

uint32_t readFile(uint32_t offset, uint8_t *buffer, uint32_t count, void *)
{
    const uint32_t k = offset >= gFileSize ? 0 : uint32_t(std::min<uint64_t>(count, gFileSize - offset));
    std::copy(gFile + offset, gFile + offset + k, buffer);
    return k;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzClock clock;
    static bool once = [] {
        Clock::setInstance(&clock);
        qInstallMessageHandler(quiet);
        return true;
    }();
    (void)once;
    static LockFactory locks;
    EventManager events;

    CountedHeap heap;
    Radio radio;
    radio.data = data;
    radio.size = size;
    const LyraxCallbacks callbacks = radioCallbacks(locks, events, heap, radio);
    LyraxCore *core = LyraxNew<LyraxCore>(&heap, callbacks);
    check(core != nullptr);
    radio.core = core;
    FirmwareUpgradeApi &api = core->firmwareApi;

    for (int step = 0; step < 24 && !radio.done(); ++step) {
        const uint8_t op = radio.next();
        const uint8_t arg = radio.next();
        switch (op % 8) {
        case 0: {
            FlashLookupTable table(&api, &heap, callbacks.log);
            const int32_t r = table.Read();
            check(resultKnown(r));
            uint32_t address = 0, regionSize = 0;
            const int32_t e = table.GetEntry(arg, &address, &regionSize);
            check(resultKnown(e));
            break;
        }
        case 1: {
            ByteBuffer out(&heap);
            const uint32_t length = uint32_t(arg) * 9;
            const int32_t r = api.ReadFragment(0x1000, length, &out);
            check(resultKnown(r));
            check(r != 0 || out.size() >= length);
            break;
        }
        case 2: {
            PatternReader reader(uint64_t(arg) * 5);
            const int32_t r = api.WriteFragment(0x20000, uint32_t(reader.size), &reader);
            check(resultKnown(r));
            break;
        }
        case 3: {
            PatternReader reader(uint64_t(arg) * 3 + 1);
            check(resultKnown(api.WriteQuickImage(&reader, reader.size)));
            check(reader.offset == 256 + reader.size);
            const int32_t r = api.ResendMissingPackets(&reader, reader.size, 256);
            check(resultKnown(r));
            check(api.MissingCount() <= FirmwareUpgradeApi::kMaxMissingIndexes);
            check(r != 0 || api.StatedMissingCount() == 0); // a repair succeeds only on a stated count of 0
            check(reader.progressOn);
            check(reader.offset <= 256 + reader.size);
            break;
        }
        case 4:
            check(resultKnown(api.QuickBurnErase()));
            break;
        case 6: {
            // The next arg * 2 input bytes are a configuration document, the radio answers from what follows.
            const size_t n = std::min<size_t>(size_t(arg) * 2, radio.size - radio.at);
            InputReader reader(radio.data + radio.at, n);
            radio.at += n;
            const int32_t r = ConfigurationBurner::BurnConfig(&core->appWorker, &heap, &reader, uint32_t(n) + (op & 1),
                                                              callbacks.log);
            check(resultKnown(r));
            check(reader.offset <= n);
            break;
        }
        case 7: {
            // The next arg * 4 input bytes are a CVL file.
            const size_t n = std::min<size_t>(size_t(arg) * 4, radio.size - radio.at);
            gFile = radio.data + radio.at;
            gFileSize = n;
            radio.at += n;
            uint32_t code = 0;
            const int32_t r = core->business.CvlFirmwareUpgrade(&readFile, &code);
            check(resultKnown(r));
            check(r == 0 ? code == 0 : (code >= 21 && code <= 28));
            break;
        }
        case 5: {
            uint32_t sum = 0;
            check(resultKnown(api.BoardChecksum(&sum)));
            check(resultKnown(api.IsQuickBurnSupported()));
            break;
        }
        }
    }

    LyraxDelete(core, &heap);
    check(heap.live == 0);
    return 0;
}
