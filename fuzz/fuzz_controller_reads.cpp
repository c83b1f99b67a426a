// libFuzzer target: the readers of the controller's reply payloads (identity, controller type, the three version
// reads, BLE version, fan mode, audio phase, the radio API relay, uptime, LUT grid size) and the first reads after a
// connection that use them, all through the USB seam with a unit that answers each request from the input.
//
// Every reader must end, never read or write outside its buffers (AddressSanitizer watches) and, when the unit
// answered its one request with one whole frame, take exactly the values that the command's reply layout gives:
// worked out here from the payload bytes, not by the program's own decoding. (A frame longer than the reader's
// capacity is dropped and the bytes after its header are searched again, so a frame inside its payload may be the
// one taken: for those only the bounds are checked.)
//
// Input: byte 0 bits 0-1 the controller firmware (reply parser, chunking, padding), bits 2-3 the relay's reply
// capacity; byte 1 the model the first reads start from; then the unit's script (FuzzScriptedUsb in FuzzSeams.h):
// one item per request, in the order the readers send them.
#include "FuzzCheck.h"
#include "FuzzSeams.h"
#include "LutFileSystem.h"
#include "VornCommsThread.h"

#include <cstdio>
#include <cstring>

namespace {

class FuzzWorker : public VornCommsThread
{
public:
    void setFirmware(UsbDeviceHandle *h, quint32 model, quint8 type, quint8 subtype, FwVersion3 version)
    {
        QMutexLocker lock(&mutex);
        handle = h;
        identity = VornModelInfo();
        identity.modelId = model;
        identity.controllerType = type;
        identity.controllerSubtype = subtype;
        controllerVersion = version;
    }
    void reconnect(UsbDeviceHandle *h, quint32 model)
    {
        // The program's own reset of everything read from a unit, then the same unit found again.
        disconnectAll(true, true);
        QMutexLocker lock(&mutex);
        handle = h;
        identity.modelId = model;
    }
    bool firstReads() { return controllerFirstReads(); }
    VornModelInfo ownIdentity() { return locked([&] { return identity; }); }
};

FuzzClock g_clock;
FuzzScriptedUsb g_usb;

// The one exchange a reader made, when the unit answered it with a whole frame of its command.
const FuzzScriptedUsb::Exchange *framedAnswer(size_t before, quint8 command)
{
    if (g_usb.exchanges.size() != before + 1)
        return nullptr;
    const FuzzScriptedUsb::Exchange &e = g_usb.exchanges.back();
    check(e.command == command);
    return e.framed ? &e : nullptr;
}

quint32 le32(const std::vector<uint8_t> &b, size_t at)
{
    return quint32(b[at]) | quint32(b[at + 1]) << 8 | quint32(b[at + 2]) << 16 | quint32(b[at + 3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static FuzzWorker *worker = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
    static UsbDeviceHandle handle;
    static LutFileSystem fs;

    static const quint32 models[8] = {2302, 2212, 942, 725, 720, 768, 1996, 0};
    static const int relayCapacities[4] = {0, 1, 20, 128};

    const FuzzFirmware &fw = kFuzzFirmware[data[0] & 3];
    const int relayCapacity = relayCapacities[(data[0] >> 2) & 3];
    const quint32 firstReadsModel = models[data[1] & 7];
    g_usb.reset(data + 2, size - 2);
    worker->setFirmware(&handle, 2302, fw.type, fw.subtype, fw.version);
    worker->setLutFileSystem(&fs);
    fs.hwSize = 17;

    // Identity (2): u32 LE serial, revision byte at 4; capacity 16.
    {
        VornModelInfo info;
        info.hwRevision = 0x1200;
        const size_t before = g_usb.exchanges.size();
        const int r = worker->wrgb_get_identity(&handle, &info);
        if (const auto *e = framedAnswer(before, 2)) {
            const auto &p = e->reply;
            if (p.size() >= 5 && p.size() <= 16) {
                check(r == 0);
                const quint32 serial = le32(p, 0);
                const quint32 model = serial / 100000;
                quint8 revision = p[4];
                if (model == 720)
                    revision = 6;
                else if (model == 725)
                    revision = 3;
                else if (model == 768)
                    revision = 2;
                check(info.serialNumber == serial && info.modelId == model && info.hwRevision == (0x1200u | revision));
            } else if (p.size() < 5) {
                check(r != 0);
            }
        }
        if (r != 0)
            check(info.serialNumber == 0 && info.modelId == 0 && info.hwRevision == 0x1200);
    }

    // Controller type (3): type, subtype; capacity 2.
    {
        VornModelInfo info;
        const size_t before = g_usb.exchanges.size();
        worker->wrgb_get_controller_type(&handle, &info);
        if (const auto *e = framedAnswer(before, 3)) {
            if (e->reply.size() == 2)
                check(info.controllerType == e->reply[0] && info.controllerSubtype == e->reply[1]);
        }
        check(info.controllerType <= 0xFF && info.controllerSubtype <= 0xFF);
        worker->setFirmware(&handle, 2302, fw.type, fw.subtype, fw.version);
    }

    // Controller version (16): major, minor, patch when more than two bytes came; capacity 16.
    {
        FwVersion3 v{9, 9, 9};
        const size_t before = g_usb.exchanges.size();
        const int r = worker->wrgb_get_controller_version(&v);
        if (const auto *e = framedAnswer(before, 16)) {
            const auto &p = e->reply;
            if (p.size() >= 2 && p.size() <= 16) {
                check(r == 0);
                check(v.major == p[0] && v.minor == p[1] && v.patch == (p.size() > 2 ? p[2] : 0xFF));
            }
        }
        worker->setFirmware(&handle, 2302, fw.type, fw.subtype, fw.version);
    }

    // Video processor (32) and USB bridge (64) versions: major, minor, patch and four more bytes; capacity 7.
    for (int which = 0; which < 2; ++which) {
        FwVersion3 v{9, 9, 9};
        const size_t before = g_usb.exchanges.size();
        const int r = which ? worker->wrgb_get_usb_driver_version(&v) : worker->wrgb_get_video_processor_version(&v);
        if (const auto *e = framedAnswer(before, which ? 64 : 32)) {
            const auto &p = e->reply;
            if (p.size() >= 3 && p.size() <= 7)
                check(r == 0 && v.major == p[0] && v.minor == p[1] && v.patch == p[2]);
            else if (p.size() < 3)
                check(r != 0);
        }
        if (r != 0)
            check(v == (FwVersion3{9, 9, 9}));
    }

    // BLE version (77): u16 LE; capacity 2.
    {
        quint16 v = 0xBEEF;
        const size_t before = g_usb.exchanges.size();
        const int r = worker->wrgb_get_ble_version(&v);
        if (const auto *e = framedAnswer(before, 77)) {
            if (e->reply.size() == 2)
                check(r == 0 && v == (e->reply[0] | e->reply[1] << 8));
            else if (e->reply.size() < 2)
                check(r != 0);
        }
        if (r != 0)
            check(v == 0xBEEF);
    }

    // Fan mode (3) and audio phase (4): one byte; written only on success.
    for (int which = 0; which < 2; ++which) {
        quint8 v = 0xA5;
        const size_t before = g_usb.exchanges.size();
        const int r = which ? worker->wrgb_get_audio_phase(&v) : worker->wrgb_get_fan_mode(&v);
        if (const auto *e = framedAnswer(before, which ? 4 : 3)) {
            if (e->reply.size() == 1)
                check(r == 0 && v == e->reply[0]);
            else if (e->reply.empty())
                check(r != 0);
        }
        if (r != 0)
            check(v == 0xA5);
    }

    // Radio API relay (6): header, count, data out; the reply fills the caller's buffer up to its capacity.
    {
        const quint8 header[3] = {1, 2, 3};
        const quint8 payload[5] = {9, 8, 7, 6, 5};
        quint8 reply[160];
        std::memset(reply, 0xA5, sizeof reply);
        int length = relayCapacity;
        const size_t before = g_usb.exchanges.size();
        const int r = worker->wrgb_api_cmd(header, payload, 5, relayCapacity ? reply : nullptr,
                                           relayCapacity ? &length : nullptr);
        check(g_usb.exchanges.size() >= before + 1);
        const auto &sent = g_usb.exchanges[before].request;
        check(sent == (std::vector<uint8_t>{1, 2, 3, 5, 9, 8, 7, 6, 5}));
        if (const auto *e = framedAnswer(before, 6)) {
            if (relayCapacity == 0 || int(e->reply.size()) <= relayCapacity)
                check(r == 0);
            if (relayCapacity > 0 && int(e->reply.size()) <= relayCapacity) {
                check(length == int(e->reply.size()));
                check(std::equal(e->reply.begin(), e->reply.end(), reply));
            }
        }
        if (r == 0 && relayCapacity > 0)
            check(length >= 0 && length <= relayCapacity);
        for (int i = std::max(relayCapacity, 0); i < int(sizeof reply); ++i)
            check(reply[i] == 0xA5);
    }

    // Uptime (78): low 32 bits of bytes 0..7 read big-endian, plus byte 8; capacity 9; -1 on any failure.
    {
        const size_t before = g_usb.exchanges.size();
        const qint64 up = worker->wrgb_get_uptime();
        if (const auto *e = framedAnswer(before, 78)) {
            const auto &p = e->reply;
            if (p.size() == 9) {
                const quint32 low = quint32(p[4]) << 24 | quint32(p[5]) << 16 | quint32(p[6]) << 8 | p[7];
                check(up == qint64(low) + p[8]);
            } else if (p.size() < 9) {
                check(up == -1);
            }
        }
        check(up >= -1 && up <= qint64(0xFFFFFFFF) + 255);
    }

    // LUT grid size (40): one byte, a size outside 1..64 stands for the default 17.
    {
        const size_t before = g_usb.exchanges.size();
        const int r = worker->wrgb_get_lut_grid_size();
        if (const auto *e = framedAnswer(before, 40)) {
            if (e->reply.size() == 1) {
                const quint8 s = e->reply[0];
                check(r == 0 && fs.hwSize == (s >= 1 && s <= 64 ? s : 17u));
            } else if (e->reply.empty()) {
                check(r != 0);
            }
        }
        if (r != 0)
            check(fs.hwSize == 17);
        check(fs.hwSize >= 1 && fs.hwSize <= 64);
    }

    // The same readers as the first reads after a connection use them, twice (what failed is tried again), for a
    // model the unit may then replace by its own identity.
    worker->reconnect(&handle, firstReadsModel);
    for (int turn = 0; turn < 2; ++turn) {
        worker->firstReads();
        const VornModelInfo id = worker->ownIdentity();
        check(id.controllerType <= 0xFF && id.controllerSubtype <= 0xFF);
        check(fs.hwSize >= 1 && fs.hwSize <= 64);
    }

    worker->setLutFileSystem(nullptr);
    return 0;
}
