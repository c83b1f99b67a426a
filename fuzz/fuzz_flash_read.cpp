// libFuzzer target: the LUT flash file system as a unit's flash might hold it, read by the worker through the USB
// seam, followed by a LUT upload to the same unit. The read must end with one of its results, never read outside
// its buffers (AddressSanitizer watches that), ask for a bounded number of blocks, and leave an image that holds only
// what passed its checks: a valid header, whole directory entries within the unit's capacity, LUT data inside the
// data area. The upload must never send more than the 152,592-byte LUT buffer.
//
// Input: byte 0 flags (bits 0-1 the unit: fourth generation, entry tier 2.26.1, entry tier 2.26.0, third
// generation; bit 2 mend the header; bit 3 mend the entry checksums; bit 4 mend the data sums; bit 5 the unit's
// header at its own layout is blank, so an entry-tier 2.26.1 unit moves the file system; bit 6 block faults from the
// fault bytes); byte 1 the base block (base = byte << 16, or the unit's default when 0); byte 2 the directory length
// in entries; byte 3 the upload's grid size; byte 4 the unit's answer to the upload; bytes 5..12 fault bytes; then the
// header (256 bytes), the directory, and the rest as the data at the base.
#include "FuzzSeams.h"
#include "LutFileSystem.h"
#include "VornCommsThread.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

quint32 be32(const uint8_t *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

void putBe32(uint8_t *p, quint32 v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The unit: a flash made of three pieces (header, directory, data) over erased bytes, and a controller that answers
// the flash and LUT commands from it.
struct FuzzUnit
{
    quint32 layout = 0;       // where the header and the directory lie
    quint32 legacyLayout = 0; // a second copy of them (the 8 MiB layout of an entry-tier unit)
    bool blankAtLayout = false;
    quint32 base = 0;
    std::vector<uint8_t> header, directory, data;
    int block = 64;
    const uint8_t *faults = nullptr;
    int faultCount = 0;
    bool faultsOn = false;
    quint8 uploadAnswer = 1;

    std::vector<uint8_t> out; // request bytes being reassembled
    std::deque<uint8_t> in;   // reply bytes for the host
    long blockReads = 0;
    long lutBytes = 0;

    uint8_t byteAt(quint32 a) const
    {
        for (quint32 top : {layout, legacyLayout}) {
            if (!top || (top == layout && blankAtLayout))
                continue;
            if (a >= top - 256 && a < top)
                return header[a - (top - 256)];
            if (a >= top - 0x10000 && a - (top - 0x10000) < directory.size())
                return directory[a - (top - 0x10000)];
        }
        if (a >= base && a - base < data.size())
            return data[a - base];
        return 0xFF;
    }

    void reply(quint8 command, const std::vector<uint8_t> &payload)
    {
        const uint8_t head[5] = {0x12, 0x34, command, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
        in.insert(in.end(), head, head + 5);
        in.insert(in.end(), payload.begin(), payload.end());
        in.push_back(0);
        in.push_back(0);
    }

    void handle(quint8 command, const uint8_t *payload, int length)
    {
        switch (command) {
        case 85: {
            check(length == 4);
            ++blockReads;
            const quint32 a = be32(payload);
            std::vector<uint8_t> b(static_cast<size_t>(block));
            for (int i = 0; i < block; ++i)
                b[size_t(i)] = byteAt(a + quint32(i));
            const int fault = faultsOn && faultCount ? faults[blockReads % faultCount] % 8 : 0;
            if (fault == 1)
                return; // silence
            if (fault == 2)
                b.resize(b.size() / 2);
            if (fault == 3)
                b.push_back(0xEE);
            reply(command, b);
            return;
        }
        case 81:
            reply(command, std::vector<uint8_t>(payload, payload + length));
            return;
        case 84:
        case 86:
            reply(command, {});
            return;
        case 106:
            reply(command, {uploadAnswer});
            return;
        case 107:
            lutBytes += length;
            reply(command, {0});
            return;
        default: // 80, 82, 83, 108
            reply(command, {0});
            return;
        }
    }

    void write(const uint8_t *bytes, int length)
    {
        out.insert(out.end(), bytes, bytes + length);
        while (out.size() >= 7) {
            check(out[0] == 0x12 && out[1] == 0x34);
            const size_t n = size_t(out[3]) << 8 | out[4];
            if (out.size() < n + 7)
                return;
            handle(out[2], out.data() + 5, int(n));
            out.erase(out.begin(), out.begin() + long(n + 7));
        }
    }
};

class FuzzUsb : public FuzzUsbBase
{
public:
    FuzzClock *clock = nullptr;
    FuzzUnit *unit = nullptr;

    int bulkTransfer(UsbDeviceHandle *, quint8 endpoint, quint8 *buffer, int length, int *transferred,
                     unsigned int timeoutMs) override
    {
        *transferred = 0;
        if (!(endpoint & 0x80)) {
            unit->write(buffer, length);
            *transferred = length;
            return 0;
        }
        check(timeoutMs > 0);
        if (unit->in.empty()) {
            clock->now += timeoutMs;
            return LIBUSB_ERROR_TIMEOUT;
        }
        const int n = int(std::min<size_t>(size_t(length), unit->in.size()));
        for (int i = 0; i < n; ++i) {
            buffer[i] = unit->in.front();
            unit->in.pop_front();
        }
        *transferred = n;
        return 0;
    }
};

class FuzzWorker : public VornCommsThread
{
public:
    void setUnit(UsbDeviceHandle *h, quint32 model, FwVersion3 version)
    {
        handle = h;
        identity.modelId = model;
        identity.controllerType = 1;
        identity.controllerSubtype = 2; // one reply per read
        controllerVersion = version;
        conn.controllerVersionRead = true; // the layout is known, as after the first reads
    }
};

FuzzClock g_clock;
FuzzUsb g_usb;

struct Kind
{
    quint32 model;
    FwVersion3 version;
    quint32 layout;
    quint32 legacyLayout;
    quint32 defaultBase;
    int block;
    int capacity;
};

const Kind kKinds[4] = {
    {2302, {2, 40, 0}, 0x2000000, 0, 0x1000000, 64, 30},
    {2212, {2, 26, 1}, 0x1000000, 0x800000, 0x320000, 64, 16},
    {2212, {2, 26, 0}, 0x800000, 0, 0x320000, 64, 16},
    {942, {2, 30, 0}, 0x800000, 0, 0x320000, 128, 16},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    constexpr size_t kFixed = 13;
    if (size < kFixed)
        return 0;
    static FuzzWorker *worker = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
    static UsbDeviceHandle handle;

    const uint8_t flags = input[0];
    const Kind &kind = kKinds[flags & 3];
    FuzzUnit unit;
    unit.layout = kind.layout;
    unit.legacyLayout = kind.legacyLayout;
    unit.blankAtLayout = (flags & 0x20) && kind.legacyLayout;
    unit.base = input[1] ? quint32(input[1]) << 16 : kind.defaultBase;
    unit.block = kind.block;
    unit.uploadAnswer = input[4];
    unit.faults = input + 5;
    unit.faultCount = 8;
    unit.faultsOn = flags & 0x40;

    const uint8_t *rest = input + kFixed;
    size_t left = size - kFixed;
    const size_t headerBytes = std::min<size_t>(256, left);
    unit.header.assign(256, 0xFF);
    std::copy(rest, rest + headerBytes, unit.header.begin());
    rest += headerBytes;
    left -= headerBytes;
    const size_t directoryBytes = std::min<size_t>(size_t(input[2] % 40) * 64, left);
    unit.directory.assign(rest, rest + directoryBytes);
    rest += directoryBytes;
    left -= directoryBytes;
    unit.data.assign(rest, rest + left);

    // Mends, so the fuzzer gets past the sums to the sizes and offsets.
    if (flags & 4) {
        unit.header[0] = 0xAA;
        unit.header[4] = uint8_t(unit.base >> 24);
        unit.header[5] = uint8_t(unit.base >> 16);
        quint32 sum = 0;
        for (int i = 0; i < 252; ++i)
            sum += unit.header[size_t(i)];
        putBe32(unit.header.data() + 252, sum);
    }
    for (size_t at = 0; at + 64 <= unit.directory.size(); at += 64) {
        uint8_t *e = unit.directory.data() + at;
        if (flags & 0x10) {
            const quint32 offset = be32(e + 2);
            const quint32 n = std::min<quint32>(be32(e + 6), 152592);
            quint32 sum = 0;
            for (quint32 i = 0; i < n; ++i)
                sum += unit.byteAt(unit.base + offset + i);
            putBe32(e + 10, sum);
        }
        if (flags & 8) {
            quint32 sum = 0;
            for (int i = 0; i < 60; ++i)
                sum += e[i];
            putBe32(e + 60, sum);
        }
    }

    g_usb.unit = &unit;
    worker->setUnit(&handle, kind.model, kind.version);
    LutFileSystem fs;
    worker->setLutFileSystem(&fs);

    const int result = worker->readFlashFilesystem(&fs, false);
    // A block is asked for at most twice; two reads (the move reads the old layout as well) of the header and a
    // full directory of the largest LUTs.
    const long mostBlocks = 2L * 2 * (256 / kind.block + kind.capacity * (1 + (64 + 152592) / kind.block + 1));
    check(unit.blockReads <= mostBlocks);
    if (result == 0) {
        quint32 base = 0;
        check(LutFileSystem::checkHeader(fs.header, &base) == 0);
        check(base == fs.base);
        check(fs.directory.size() % 64 == 0 && fs.directory.size() <= kind.capacity * 64);
        qint64 dataBytes = 0;
        for (int at = 0; at < fs.directory.size(); at += 64) {
            const PresetEntryStruct e = LutFileSystem::parseEntry(fs.directory.mid(at, 64));
            check(e.marker == 0xA5);
            if (e.type != 1 && e.type != 3)
                continue;
            check(e.size <= 152592);
            check(quint64(fs.base) + e.offset + e.size <= quint64(kind.layout) - 0x10000);
            dataBytes += e.size;
        }
        check(dataBytes == fs.data.size());
        fs.parse();
    }

    // The same unit asked for a LUT upload at a grid size it might report.
    {
        LutFileSystem::Locker lock(fs);
        fs.setHwSizeFromUnit(input[3]);
        const quint32 count = quint32(input[3]) * 2400;
        std::memcpy(fs.workBuffer() + LutFileSystem::kWorkCountOffset, &count, sizeof count);
    }
    worker->setLutType((flags & 0x80) ? QStringLiteral("1D") : QStringLiteral("3D"));
    unit.lutBytes = 0;
    unit.in.clear();
    worker->uploadLut(&fs);
    check(unit.lutBytes <= 152592);

    g_usb.unit = nullptr;
    worker->setLutFileSystem(nullptr);
    return 0;
}
