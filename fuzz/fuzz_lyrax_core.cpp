// libFuzzer target: the radio host stack's core and facade (board workers, business rules, the bootloader's basic
// information) with the host's locks, memory and events, answered by a radio that says whatever the input says.
//
// Input: a sequence of operations. Each starts with one byte choosing the operation and one byte of its argument;
// every time the stack writes to the radio, the next record of the input is what the radio answers: one head byte
// (bit 7: the device takes one byte fewer than offered; bit 6: the radio answers properly, see below; low six bits
// n: the record holds n * 4 bytes, fewer at the end of the input), then those bytes, delivered in pieces of
// 1 + (head % 7) bytes. Answering properly: to a command, a command response with its token, id and fitting type
// whose data are the record's bytes (cut into fragments when long); to a quick-burn packet, the same with the packet's
// index as id; to a bootloader packet, an ACK of its id followed by the record's bytes as they are. Waits cost no
// real time (the fuzz clock moves when the stack waits).
//
// Checks: every result is 0 to 3; a copied answer fits the room the caller gave and its length is what the radio
// sent; a version text ends inside its capacity and reads as three numbers; a block read that succeeds holds at least
// the bytes asked for; the stack frees every byte it took when it is destroyed.
#include "FuzzCheck.h"
#include "Clock.h"
#include "LyraxApi.h"
#include "LyraxBytes.h"
#include "LyraxCore.h"
#include "LyraxHostAdapters.h"
#include "LyraxNames.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

// Moves only when the stack waits.
class FuzzClock : public Clock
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

class CountedHeap : public MemoryManagerInterface
{
public:
    void *Allocate(std::size_t size) override
    {
        void *p = std::malloc(size ? size : 1);
        ++live;
        return p;
    }
    void Free(void *pointer) override
    {
        if (pointer)
            --live;
        std::free(pointer);
    }
    long live = 0;
};

struct Radio
{
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    LyraxCore *core = nullptr;

    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

Radio *gRadio = nullptr;

void appendPacket(std::vector<uint8_t> &out, const std::vector<uint8_t> &p)
{
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(Crc8(p.data(), p.size()));
}

// A command response around the data, in fragments of 248 payload bytes.
void commandResponse(std::vector<uint8_t> &out, uint8_t type, uint8_t token, uint16_t id, const uint8_t *data, size_t n)
{
    std::vector<uint8_t> payload{0xFF, type, token, uint8_t(id), uint8_t(id >> 8)};
    payload.insert(payload.end(), data, data + n);
    const size_t count = std::max<size_t>(1, (payload.size() + 247) / 248);
    for (size_t i = 0; i < count; ++i) {
        const size_t from = i * 248, to = std::min(payload.size(), from + 248);
        std::vector<uint8_t> p{0x02, 0xA1, 3, uint8_t(to - from + 3), uint8_t(count), uint8_t(i)};
        p.push_back(Crc8(p.data(), 6));
        p.insert(p.end(), payload.begin() + long(from), payload.begin() + long(to));
        appendPacket(out, p);
    }
}

int32_t answerWrite(const uint8_t *written, uint32_t length, void *context)
{
    auto *radio = static_cast<Radio *>(context);
    if (radio->done())
        return int32_t(length);
    const uint8_t head = radio->next();
    const size_t n = std::min<size_t>(size_t(head & 0x3F) * 4, radio->size - radio->at);
    const uint8_t *bytes = radio->data + radio->at;
    radio->at += n;
    std::vector<uint8_t> stream;
    if (head & 0x40) {
        if (length >= 13 && written[0] == 0x02 && written[1] == 0xA1 && written[2] == 3) {
            const uint8_t type = written[8] == COMMAND_TYPE_READ ? COMMAND_TYPE_READ_RESPONSE : COMMAND_TYPE_WRITE_DONE;
            commandResponse(stream, type, written[9], uint16_t(written[10] | written[11] << 8), bytes, n);
        } else if (length == 263 && written[0] == 0xA1) {
            commandResponse(stream, COMMAND_TYPE_READ_RESPONSE, 0, uint16_t(written[2] | written[3] << 8), bytes, n);
        } else if (length >= 4) {
            appendPacket(stream, {0x10, written[1], written[2], 0, 0});
            stream.insert(stream.end(), bytes, bytes + n);
        }
    } else {
        stream.assign(bytes, bytes + n);
    }
    const size_t piece = 1 + head % 7;
    for (size_t i = 0; i < stream.size(); i += piece)
        radio->core->appWorker.ReceiveData(stream.data() + i, uint32_t(std::min(piece, stream.size() - i)));
    return (head & 0x80) && length > 0 ? int32_t(length - 1) : int32_t(length);
}

void logSwitch(const char *) {}
void traceSink(const uint8_t *bytes, uint32_t length)
{
    if (length)
        check(bytes != nullptr);
}
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

bool resultKnown(int32_t r)
{
    return r >= 0 && r <= 3;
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
    EventManager events; // one per input, so that an input replays alike

    CountedHeap heap;
    Radio radio;
    radio.data = data;
    radio.size = size;
    LyraxCallbacks callbacks;
    callbacks.lockFactory = &locks;
    callbacks.events = &events;
    callbacks.memory = &heap;
    callbacks.write = answerWrite;
    callbacks.writeContext = &radio;
    callbacks.log = size % 2 ? logSwitch : nullptr;
    callbacks.applicationTrace = traceSink;
    callbacks.dataTransfer = traceSink;
    LyraxCore *core = LyraxNew<LyraxCore>(&heap, callbacks);
    check(core != nullptr);
    radio.core = core;
    gRadio = &radio;

    for (int step = 0; step < 48 && !radio.done(); ++step) {
        const uint8_t op = radio.next();
        const uint8_t arg = radio.next();
        switch (op % 9) {
        case 0: {
            uint8_t answer[300];
            uint32_t room = uint32_t(arg) + 12;
            const uint8_t payload[3] = {arg, op, 7};
            const int32_t r = core->internal.SendCommand(uint16_t(500 + arg), arg & 1 ? COMMAND_TYPE_READ : COMMAND_TYPE_WRITE,
                                                         payload, 3, answer, &room, 8000);
            check(resultKnown(r));
            if (r == 0) {
                check(room <= uint32_t(arg) + 12);
                check(room == core->appWorker.GetResponse()->GetDataSize());
            }
            break;
        }
        case 1: {
            bool inBootloader = false, refused = false;
            check(resultKnown(core->business.IsBootloader(&inBootloader, &refused)));
            break;
        }
        case 2: {
            uint32_t type = 1000;
            const int32_t r = core->business.GetAppBoardType(&type);
            check(resultKnown(r));
            check(r != 0 || type <= 255);
            break;
        }
        case 3: {
            char text[16];
            std::memset(text, 'x', sizeof text);
            const uint32_t capacity = arg % 17;
            const int32_t r = core->business.GetCvlVersion(text, capacity);
            check(resultKnown(r));
            if (r == 0 && capacity > 0) {
                check(std::memchr(text, '\0', capacity) != nullptr);
                unsigned a = 0, b = 0, c = 0;
                if (capacity >= 12)
                    check(std::sscanf(text, "%u.%u.%u", &a, &b, &c) == 3 && a < 256 && b < 256 && c < 256);
            }
            break;
        }
        case 4: {
            ByteBuffer out(&heap);
            const uint32_t length = uint32_t(arg) * 3;
            const int32_t r =
                core->bootloaderWorker.ReadData(BOOTLOADER_COMMAND_READ_FLASH_DATA, length, &out, op & 0x10);
            check(resultKnown(r));
            check(r != 0 || out.size() >= length);
            break;
        }
        case 5: {
            uint8_t block[255];
            for (int i = 0; i < 255; ++i)
                block[i] = uint8_t(i ^ arg);
            check(resultKnown(core->bootloaderWorker.WriteData(block, arg)));
            break;
        }
        case 6: {
            const uint8_t value = arg;
            ShortWritePacket packet(&heap, uint16_t(arg % 20), &value, 1);
            check(resultKnown(core->bootloaderWorker.SendShortWriteWithResponse(&packet)));
            break;
        }
        case 7: {
            const uint8_t zero = 0;
            QuickBurnPacket packet(&heap, uint16_t(0xFFFB + arg % 5), &zero, 1);
            check(resultKnown(core->bootloaderWorker.SendCommand(&packet, 4000)));
            break;
        }
        case 8: {
            BootloaderBasicInformation info;
            check(resultKnown(core->firmwareApi.GetBasicInformation(&info)));
            break;
        }
        }
    }

    LyraxDelete(core, &heap);
    check(heap.live == 0);
    gRadio = nullptr;
    return 0;
}
