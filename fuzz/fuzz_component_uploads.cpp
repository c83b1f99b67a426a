// libFuzzer target: the three component uploads over the controller command transport (controller application,
// video processor, USB bridge) against a unit whose every answer comes from the input: a start command, the data
// chunks and an end command, each answered by the scripted unit (FuzzScriptedUsb in FuzzSeams.h).
//
// Whatever the unit answers, an upload must end, and what it sends must be what the image says, worked out here
// independently: the start command carries the CRC-16/ARC of the image (padded with erased bytes to 64 KiB where the
// unit has a video processor) or the big-endian length of the image without its erased tail; the data commands
// carry the image in order in chunks of the size the model and firmware take, never more chunks than the image
// needs; a success means every chunk went out and the end command was the last request. Progress never goes back,
// never passes its total, and a success ends at the total.
//
// Input: byte 0 bits 0-1 the controller firmware, bits 2-3 the upload (controller, video processor, USB bridge, and
// the controller again), bits 4-6 the model; bytes 1-2 the image length (low byte first, up to 4095); byte 3 bits
// 0-1 the erased 256-byte blocks behind it, bit 2 an image erased from end to start, the rest the pattern's seed;
// then the unit's script, one item per request.
#include "FuzzCheck.h"
#include "FuzzSeams.h"
#include "RequestBits.h"
#include "VornCommsThread.h"
#include "WrgbCommands.h"

#include <cstring>

namespace {

class FuzzWorker : public VornCommsThread
{
public:
    void setFirmware(UsbDeviceHandle *h, quint32 model, quint8 type, quint8 subtype, FwVersion3 version,
                     int fileId)
    {
        QMutexLocker lock(&mutex);
        handle = h;
        identity = VornModelInfo();
        identity.modelId = model;
        identity.controllerType = type;
        identity.controllerSubtype = subtype;
        controllerVersion = version;
        PendingUpgradeMask = quint64(fileId);
    }
};

FuzzClock g_clock;
FuzzScriptedUsb g_usb;

struct Progress
{
    qint64 done, total;
    int fileId;
};
std::vector<Progress> g_progress;

// CRC-16/ARC, reflected polynomial 0xA001 with initial value 0, one bit at a time from the low end.
quint16 crcArc(const std::vector<uint8_t> &bytes, size_t paddedTo)
{
    quint16 crc = 0;
    auto feed = [&](uint8_t b) {
        for (int bit = 0; bit < 8; ++bit) {
            const bool low = ((crc ^ (b >> bit)) & 1) != 0;
            crc = quint16(crc >> 1);
            if (low)
                crc ^= 0xA001;
        }
    };
    for (uint8_t b : bytes)
        feed(b);
    for (size_t n = bytes.size(); n < paddedTo; ++n)
        feed(0xFF);
    return crc;
}

// The image without its whole trailing 256-byte blocks of 0xFF; an image erased throughout stays whole.
size_t withoutErasedTail(const std::vector<uint8_t> &image)
{
    size_t end = image.size();
    while (end >= 256) {
        bool erased = true;
        for (size_t i = end - 256; i < end && erased; ++i)
            erased = image[i] == 0xFF;
        if (!erased)
            break;
        end -= 256;
    }
    return end == 0 ? image.size() : end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    static FuzzWorker *worker = [] {
        FuzzWorker *w = makeFuzzWorker<FuzzWorker>(g_clock, g_usb);
        QObject::connect(w, &VornCommsThread::upgradeProgess, w, [](qlonglong done, qlonglong total, int fileId) {
            g_progress.push_back(Progress{done, total, fileId});
        });
        return w;
    }();
    static UsbDeviceHandle handle;
    static const quint32 models[8] = {2302, 914, 939, 1906, 942, 2212, 725, 915};

    const FuzzFirmware &fw = kFuzzFirmware[data[0] & 3];
    const int upload = (data[0] >> 2) & 3;
    const quint32 model = models[(data[0] >> 4) & 7];
    const size_t length = (size_t(data[1]) | size_t(data[2]) << 8) % 4096;
    const int erasedBlocks = data[3] & 3;
    const bool allErased = (data[3] & 4) != 0;
    std::vector<uint8_t> image(length + size_t(erasedBlocks) * 256, 0xFF);
    if (!allErased) {
        for (size_t i = 0; i < length; ++i)
            image[i] = uint8_t(i * 7 + (data[3] >> 3) + (i >> 8));
    }

    const int fileId = upload == 1 ? FileId::VideoProcessor : upload == 2 ? FileId::UsbBridge : FileId::Controller;
    worker->setFirmware(&handle, model, fw.type, fw.subtype, fw.version, fileId);
    g_usb.reset(data + 4, size - 4);
    g_progress.clear();

    const bool largeChunks = fw.type == 3 && fw.subtype == 0 && fw.version.major == 2 && fw.version.minor >= 34;
    quint8 start, dataCommand, end;
    size_t chunk, total;
    std::vector<uint8_t> startPayload;
    int r;
    // An empty image goes nowhere: nothing is sent.
    const quint8 *bytes = image.empty() ? nullptr : image.data();
    if (fileId == FileId::Controller) {
        start = WrgbCommand::ControllerUploadStart;
        dataCommand = WrgbCommand::ControllerUploadData;
        end = WrgbCommand::ControllerUploadEnd;
        chunk = model == 914 || model == 915 ? 121 : 57;
        total = image.size();
        const bool withVideoProcessor = !(model == 939 || model == 968 || model == 998 || model == 1906);
        const quint16 crc = crcArc(image, withVideoProcessor ? 65536 : 0);
        startPayload = {uint8_t(crc >> 8), uint8_t(crc)};
        r = worker->upgradeController(bytes, int(image.size()));
    } else {
        const bool fpga = fileId == FileId::VideoProcessor;
        start = fpga ? WrgbCommand::VideoProcessorUploadStart : WrgbCommand::UsbBridgeUploadStart;
        dataCommand = fpga ? WrgbCommand::VideoProcessorUploadData : WrgbCommand::UsbBridgeUploadData;
        end = fpga ? WrgbCommand::VideoProcessorUploadEnd : WrgbCommand::UsbBridgeUploadEnd;
        chunk = fpga && largeChunks ? 505 : 57;
        total = withoutErasedTail(image);
        startPayload = {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
        r = fpga ? worker->upgradeFpga(bytes, int(image.size())) : worker->upgradeFx3(bytes, int(image.size()));
    }

    const auto &sent = g_usb.exchanges;
    if (image.empty()) {
        check(r != 0 && sent.empty() && g_progress.empty());
        return 0;
    }
    // The start command first, with what it announces.
    check(!sent.empty());
    check(sent[0].command == start && sent[0].request == startPayload);
    // Then data chunks that are the image in order; never more than the image needs.
    size_t at = 0;
    size_t i = 1;
    for (; i < sent.size() && sent[i].command == dataCommand; ++i) {
        const auto &req = sent[i].request;
        check(at < total && req.size() == std::min(chunk, total - at));
        check(std::memcmp(req.data(), image.data() + at, req.size()) == 0);
        at += req.size();
    }
    // At most the end command after them.
    check(i == sent.size() || (i + 1 == sent.size() && sent[i].command == end));
    if (r == 0)
        check(at == total && i + 1 == sent.size());

    qint64 last = -1;
    for (const Progress &p : g_progress) {
        check(p.fileId == fileId);
        check(p.done >= 0 && p.done <= p.total && p.total <= qint64(image.size()));
        check(p.done >= last);
        last = p.done;
    }
    if (r == 0)
        check(!g_progress.empty() && g_progress.back().done == qint64(total) && g_progress.back().total == qint64(total));
    return 0;
}
