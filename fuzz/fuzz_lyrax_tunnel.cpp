// libFuzzer target: what a fourth-generation controller sends back on its bulk IN endpoint while the radio host
// stack is open, fed byte by byte to the tunnel parser with the real stack handle behind it: radio data to the stack
// (answers, traces, events, data transfers), the MAC debug stream to the MAC trace parser, and every trace through the
// trace lines of the host.
//
// Input: the first byte chooses the board side the trace lines show (its value modulo 4); the rest is the IN
// stream, delivered in reads of 1 + (first byte / 4) % 128 bytes as the reader thread would take them.
//
// Both dictionaries hold a few entries with every kind of conversion, so traces in the stream render through them.
//
// Checks: a second parser on the same stream hands on radio data of 1 to 511 bytes and MAC records of at most 512
// bytes; the stack frees every byte it took when it is destroyed.
#include "FuzzCheck.h"
#include "LyraxHost.h"
#include "LyraxTunnel.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class CountedHeap : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override
    {
        ++live;
        return std::malloc(size ? size : 1);
    }
    void Free(void *pointer) override
    {
        if (pointer)
            --live;
        std::free(pointer);
    }
    long live = 0;
};

// The radio's side of the link: whatever the stack writes is taken whole.
int32_t takeAll(const uint8_t *, uint32_t length, void *)
{
    return int32_t(length);
}

struct Checked : LyraxTunnel::Sink
{
    void radioBytes(const uint8_t *bytes, std::size_t length) override
    {
        check(bytes != nullptr && length >= 1 && length <= 511);
    }
    void macRecord(const uint8_t *data, std::size_t length) override
    {
        check(length <= 512 && (length == 0 || data != nullptr));
    }
};

// Indexes 1 to 5 in both dictionaries; %s names another entry.
const char kDictionary[] = "<root>"
                           "<trace><index>1</index><string>rssi %d dBm, %s</string></trace>"
                           "<trace><index>2</index><string>%u/%x/%X/%o %c%%</string></trace>"
                           "<trace><index>3</index><string>[%-8s|%08d|%+5i]</string></trace>"
                           "<trace><index>4</index><string>tx</string></trace>"
                           "<trace><index>5</index><string>%lu %lld %hhx %p %n %.3s</string></trace>"
                           "</root>";

uint32_t readDictionary(uint32_t offset, uint8_t *buffer, uint32_t count, void *)
{
    const uint32_t size = sizeof kDictionary - 1;
    if (offset >= size)
        return 0;
    const uint32_t n = count < size - offset ? count : size - offset;
    std::memcpy(buffer, kDictionary + offset, n);
    return n;
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        qInstallMessageHandler(&quiet);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    CountedHeap heap;
    LyraxHandle &h = gLyraxHandle;
    h.device = nullptr;
    h.events = &gLyraxEventManager;
    LyraxBindHostCallbacks(h, &heap, &takeAll);
    check(LyraxApi::Create(&h.facade, &h.callbacks) == 0);
    check(h.facade.LoadTraceFile(&readDictionary) == 0);
    check(h.facade.LoadMacTraceFile(&readDictionary) == 0);

    gLyraxSide = int32_t(data[0] % 4);
    const size_t piece = 1 + (data[0] / 4) % 128;
    Checked checked;
    LyraxTunnel::TunnelParser second;
    for (size_t at = 1; at < size; at += piece) {
        const size_t end = at + piece < size ? at + piece : size;
        for (size_t i = at; i < end; ++i) {
            OnUsbByte(&h, data[i]);
            second.OnUsbByte(data[i], checked);
        }
    }
    LyraxApi::Destroy(&h.facade);
    check(heap.live == 0);
    return 0;
}
