// A CVL file with an 8 MiB application section burned by quick burn through the radio host stack against a simulated
// radio that answers at once, on a virtual clock (the 3 ms before each packet and the restart waits cost nothing
// there): host CPU time per MiB of image, and the rate it allows. The program must never be what limits a burn: the
// link and the burn's own pauses should. Target: 50 MB/s. The simulated radio's own work (it checks every packet's
// CRC-8 bit by bit) is inside the figure, so the host's share is smaller still.
#include "BenchSmoke.h"
#include "LyraxBytes.h"
#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "SimLyraxPeer.h"
#include "Clock.h"

#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {
constexpr uint32_t kAppAddress = 0x20000;
constexpr double kTargetMBps = 50.0;

using Bytes = SimLyraxPeer::Bytes;

class HeapMemory : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override { return std::malloc(size ? size : 1); }
    void Free(void *pointer) override { std::free(pointer); }
};

// Virtual time that moves only when the stack waits, by the whole wait: the radio answers inside the write that asks,
// so a wait that is not already answered is a pause.
class BenchClock : public Clock
{
public:
    qint64 monotonicMs() const override { return now; }
    qint64 utcSeconds() const override { return 1800000000 + now / 1000; }
    void sleepMs(qint64 ms) override { now += ms; }
    bool wait(QWaitCondition &, QMutex &, qint64 ms) override
    {
        now += ms;
        return false;
    }
    qint64 now = 0;
};

struct Bench
{
    BenchClock clock;
    EventManager events;
    LockFactory locks;
    HeapMemory memory;
    SimLyraxPeer peer{[this] { return clock.monotonicMs(); }};
    LyraxCallbacks callbacks;
    LyraxCore *core = nullptr;
    Bytes file;
    bool delivering = false;

    void deliver()
    {
        if (delivering)
            return;
        delivering = true;
        Bytes piece;
        while (peer.takeDue(piece))
            core->appWorker.ReceiveData(piece.data(), uint32_t(piece.size()));
        delivering = false;
    }
    static int32_t write(const uint8_t *bytes, uint32_t length, void *context)
    {
        auto *self = static_cast<Bench *>(context);
        self->peer.write(bytes, length);
        self->deliver();
        return int32_t(length);
    }
    static uint32_t read(uint32_t offset, uint8_t *buffer, uint32_t count, void *context)
    {
        const Bytes &f = static_cast<Bench *>(context)->file;
        const uint32_t n = offset >= f.size() ? 0 : uint32_t(std::min<size_t>(count, f.size() - offset));
        std::copy(f.begin() + offset, f.begin() + offset + n, buffer);
        return n;
    }
};

void put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}
} // namespace

int main()
{
    const uint32_t imageBytes = benchSmokeRun() ? 256 * 1024 : 8 * 1024 * 1024;
    Bench b;
    Clock::setInstance(&b.clock);
    b.callbacks.lockFactory = &b.locks;
    b.callbacks.events = &b.events;
    b.callbacks.memory = &b.memory;
    b.callbacks.write = &Bench::write;
    b.callbacks.writeContext = &b;
    b.core = LyraxNew<LyraxCore>(&b.memory, b.callbacks);

    b.peer.flash.assign(kAppAddress + imageBytes, 0xFF);
    b.peer.installLookupTable({{SimLyraxPeer::RegionMac, 0x10000, 0x10000},
                               {SimLyraxPeer::RegionApplication, kAppAddress, imageBytes}});

    // Header: version 1.2.3.4, no product id, burn mode 2, four records (the application, three passed over).
    Bytes image(imageBytes);
    uint32_t x = 1;
    for (uint8_t &v : image) {
        x = x * 1103515245u + 12345u;
        v = uint8_t(x >> 16);
    }
    Bytes &f = b.file;
    f = {0, 1, 2, 3, 4};
    f.insert(f.end(), 16, 0xFF);
    f.push_back(0);
    f.push_back(2);
    put32(f, 4);
    for (int i = 0; i < 4; ++i) {
        f.push_back(i == 0 ? 1 : 2);
        f.push_back(1);
        f.insert(f.end(), 5, 0);
        put32(f, i == 0 ? imageBytes : 0);
        put32(f, 0);
    }
    f.resize(256, 0);
    f.insert(f.end(), image.begin(), image.end());

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = cpuSeconds();
    uint32_t code = 0;
    const int32_t result = b.core->business.CvlFirmwareUpgrade(&Bench::read, &code);
    const double cpu = cpuSeconds() - cpuStart;
    const qint64 wallMs = wall.elapsed();

    const bool same = std::equal(image.begin(), image.end(), b.peer.flash.begin() + kAppAddress);
    const double mib = double(imageBytes) / (1024 * 1024);
    const double mbps = double(imageBytes) / 1e6 / cpu;
    std::printf("CVL quick burn of %.2f MiB: result %d, flash %s\n", mib, result, same ? "matches" : "DIFFERS");
    std::printf("host CPU %.3f s (%.1f ms per MiB), wall %lld ms, virtual %lld ms\n", cpu, cpu * 1000 / mib,
                static_cast<long long>(wallMs), static_cast<long long>(b.clock.monotonicMs()));
    std::printf("rate %.1f MB/s (target %.0f MB/s): %s\n", mbps, kTargetMBps, mbps >= kTargetMBps ? "met" : "NOT MET");
    LyraxDelete(b.core, &b.memory);
    Clock::setInstance(nullptr);
    return result == 0 && same ? 0 : 1;
}
