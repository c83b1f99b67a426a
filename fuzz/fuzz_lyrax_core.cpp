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
#include "FuzzLyraxRadio.h"
#include "LyraxApi.h"

#include <cstdio>
#include <cstring>

using namespace fuzzlyrax;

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
    LyraxCore *core = LyraxNew<LyraxCore>(&heap, radioCallbacks(locks, events, heap, radio));
    check(core != nullptr);
    radio.core = core;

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
    return 0;
}
