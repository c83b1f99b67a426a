// The three firmware uploads the worker performs over the controller command transport: controller application,
// video processor (FPGA) and USB bridge (FX3). Each is a start command announcing the image, a run of data chunks and
// an end command. The erased tail of an image (whole 256-byte blocks of 0xFF) is not sent where the unit erases the
// area before writing it.

#include "VornCommsThread.h"

#include "ModelCatalogue.h"
#include "RequestBits.h"
#include "WrgbCommands.h"

#include <QMutexLocker>

#include <algorithm>
#include <array>

namespace {

// Returned for a refused image, a refused reply byte and a cancel.
constexpr int kFailed = 1;

constexpr int kErasedBlockSize = 256;
constexpr quint8 kErasedByte = 0xFF;

// CRC-16/ARC, as the controller's loader checks its flash.
constexpr quint16 kCrcPolynomial = 0xA001; // 0x8005 reflected
constexpr quint16 kCrcInitial = 0x0000;
// The loader of units with a video processor checks a whole 64 KiB area, the part not written reading as erased.
constexpr qint64 kControllerCrcArea = 65536;

// Controller application: commands 17, 18, 19.
constexpr int kControllerStartTimeoutMs = 8000;
constexpr int kControllerDataTimeoutMs = 3000;
constexpr int kControllerEndTimeoutMs = 2000;
constexpr int kControllerChunk = 57;      // + 7 frame bytes = one 64-byte transfer
constexpr int kControllerWideChunk = 121; // + 7 = two full 64-byte transfers
constexpr ModelId kWideChunkModels[] = {914, 915};
constexpr qint64 kControllerProgressSteps = 200;

// Video processor: commands 33, 34, 35.
constexpr int kFpgaStartTimeoutMs = 90000; // the start command erases the FPGA flash
constexpr int kFpgaDataTimeoutMs = 3000;
constexpr int kFpgaEndTimeoutMs = 2000;
constexpr int kFpgaChunk = 57;
constexpr int kFpgaLargeChunk = 505; // + 7 = one 512-byte transfer
constexpr quint32 kFpgaEraseTimerSteps = 375;
constexpr qint64 kFpgaProgressSteps = 1000;
constexpr quint8 kAccepted = 0;

// USB bridge: commands 65, 66, 67.
constexpr int kFx3StartTimeoutMs = 60000; // the start command erases the bridge's flash
constexpr int kFx3DataTimeoutMs = 2000;
constexpr int kFx3EndTimeoutMs = 1000;
constexpr int kFx3Chunk = 57;
constexpr quint32 kFx3EraseTimerSteps = 60;
constexpr qint64 kFx3ProgressSteps = 200;

constexpr int kReplyByte = 1;
constexpr int kLengthFieldSize = 4;

quint16 crc16ArcByte(quint16 crc, quint8 byte)
{
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? quint16((crc >> 1) ^ kCrcPolynomial) : quint16(crc >> 1);
    return crc;
}

std::array<quint8, kLengthFieldSize> bigEndian32(quint32 value)
{
    return {quint8(value >> 24), quint8(value >> 16), quint8(value >> 8), quint8(value)};
}

bool isWideChunkModel(ModelId model)
{
    return std::find(std::begin(kWideChunkModels), std::end(kWideChunkModels), model) != std::end(kWideChunkModels);
}

// Where the data phase continues the bar: the point the erase estimate reached, never beyond the image.
qint64 dataPhaseBase(quint32 ticks, quint32 step, qint64 total)
{
    const quint64 estimated = quint64(ticks) * quint64(step);
    return estimated >= quint64(total) ? total : qint64(estimated);
}

// Progress of the data phase after the chunk at offset was sent: from base at offset 0 to total at the end.
qint64 dataPhaseProgress(qint64 base, qint64 offset, qint64 total)
{
    return base + offset * (total - base) / total;
}

} // namespace

int VornCommsThread::trimTrailingErasedBlocks(const quint8 *data, int length)
{
    if (length <= 0 || !data)
        return length;
    qint64 end = length;
    // Only whole blocks are looked at; a head shorter than a block always stays.
    while (end >= kErasedBlockSize) {
        const quint8 *block = data + (end - kErasedBlockSize);
        if (!std::all_of(block, block + kErasedBlockSize, [](quint8 b) { return b == kErasedByte; }))
            break;
        end -= kErasedBlockSize;
    }
    // An image that is erased from end to start is sent as it is: there is nothing else to send.
    return end == 0 ? length : int(end);
}

int VornCommsThread::upgradeController(const quint8 *image, int length)
{
    if (!image || length <= 0)
        return kFailed;
    const ModelId model = locked([this] { return identity.modelId; });

    emit upgradeProgess(0, 0, FileId::Controller);

    quint16 crc = kCrcInitial;
    for (int i = 0; i < length; ++i)
        crc = crc16ArcByte(crc, image[i]);
    if (!isTxWithoutVideoProcessor(model)) {
        for (qint64 n = length; n < kControllerCrcArea; ++n)
            crc = crc16ArcByte(crc, kErasedByte);
    }
    const quint8 crcField[] = {quint8(crc >> 8), quint8(crc)};
    {
        std::array<quint8, kReplyByte> reply{};
        int replyLength = kReplyByte;
        const int r = wrgb_send_cmd(handle, WrgbCommand::ControllerUploadStart, crcField, int(sizeof crcField),
                                    reply.data(), &replyLength, kControllerStartTimeoutMs);
        if (r != 0)
            return r;
    }

    const int chunk = isWideChunkModel(model) ? kControllerWideChunk : kControllerChunk;
    const qint64 total = length;
    const qint64 progressStep = total / kControllerProgressSteps;
    qint64 threshold = progressStep;
    // The controller echoes up to a chunk; the echo is not checked, but it must fit.
    std::array<quint8, kControllerWideChunk> reply{};
    // Neither a stop nor a cancel cuts this image short: a controller left with part of its application would not
    // start again, and nothing could then talk to it to mend that. The image runs to its end command, and the worker
    // stops right after it.
    for (qint64 offset = 0; offset < total; offset += chunk) {
        const int n = int(std::min<qint64>(chunk, total - offset));
        int replyLength = chunk;
        const int r = wrgb_send_cmd(handle, WrgbCommand::ControllerUploadData, image + offset, n, reply.data(),
                                    &replyLength, kControllerDataTimeoutMs);
        if (r != 0)
            return r;
        if (offset > threshold) {
            threshold += progressStep;
            emit upgradeProgess(offset, total, FileId::Controller);
        }
    }

    {
        // The controller restarts into the new application as it ends; its answer may never come.
        std::array<quint8, kReplyByte> endReply{};
        int replyLength = kReplyByte;
        wrgb_send_cmd(handle, WrgbCommand::ControllerUploadEnd, nullptr, 0, endReply.data(), &replyLength,
                      kControllerEndTimeoutMs);
    }
    emit upgradeProgess(total, total, FileId::Controller);
    return 0;
}

namespace {

// One video processor command: it succeeds when the exchange did and the controller's status byte is 0. A reply
// without payload leaves the zeroed byte, so it counts as accepted.
bool fpgaCommandAccepted(VornCommsThread &worker, UsbDeviceHandle *deviceHandle, quint8 command,
                         const quint8 *data, int length, int timeoutMs)
{
    std::array<quint8, kReplyByte> reply{};
    int replyLength = kReplyByte;
    const int r = worker.wrgb_send_cmd(deviceHandle, command, data, length, reply.data(), &replyLength, timeoutMs);
    return r == 0 && reply[0] == kAccepted;
}

} // namespace

int VornCommsThread::upgradeFpga(const quint8 *image, int length)
{
    if (!image || length <= 0)
        return kFailed;
    const qint64 total = trimTrailingErasedBlocks(image, length);
    emit upgradeProgess(0, total, FileId::VideoProcessor);

    {
        QMutexLocker lock(&mutex);
        timerProgressTotal = qint32(total);
        timerProgressTicks = 0;
        timerProgressStep = quint32(total / kFpgaEraseTimerSteps);
    }
    emit upgradeProgressByTimer(true, FileId::VideoProcessor);
    const auto lengthField = bigEndian32(quint32(total));
    const bool started = fpgaCommandAccepted(*this, handle, WrgbCommand::VideoProcessorUploadStart,
                                             lengthField.data(), int(lengthField.size()), kFpgaStartTimeoutMs);
    emit upgradeProgressByTimer(false, FileId::VideoProcessor);
    if (!started)
        return kFailed;

    VornModelInfo info;
    FwVersion3 version;
    qint64 base = 0;
    {
        QMutexLocker lock(&mutex);
        info = identity;
        version = controllerVersion;
        base = dataPhaseBase(timerProgressTicks, timerProgressStep, total);
    }
    const int chunk = supportsLargeTransferChunks(info, version) ? kFpgaLargeChunk : kFpgaChunk;
    const qint64 progressStep = total / kFpgaProgressSteps;
    qint64 threshold = progressStep;

    for (qint64 offset = 0; offset < total; offset += chunk) {
        // A stop ends the upload between two chunks and nothing more is sent: the controller keeps working, so the
        // video processor can be written again when the program next runs.
        if (stopping())
            return kFailed;
        const int n = int(std::min<qint64>(chunk, total - offset));
        if (!fpgaCommandAccepted(*this, handle, WrgbCommand::VideoProcessorUploadData, image + offset, n,
                                 kFpgaDataTimeoutMs))
            return kFailed;
        if (locked([this] { return PendingUpgradeMask; }) == 0)
            return kFailed; // cancelled
        if (offset > threshold) {
            threshold += progressStep;
            emit upgradeProgess(dataPhaseProgress(base, offset, total), total, FileId::VideoProcessor);
        }
    }

    if (!fpgaCommandAccepted(*this, handle, WrgbCommand::VideoProcessorUploadEnd, nullptr, 0, kFpgaEndTimeoutMs))
        return kFailed;
    emit upgradeProgess(total, total, FileId::VideoProcessor);
    return 0;
}

int VornCommsThread::upgradeFx3(const quint8 *image, int length)
{
    if (!image || length <= 0)
        return kFailed;
    // The erase covers the whole image as packaged; only the data phase leaves out the erased tail.
    const qint64 untrimmed = length;
    emit upgradeProgess(0, untrimmed, FileId::UsbBridge);
    const qint64 total = trimTrailingErasedBlocks(image, length);

    {
        QMutexLocker lock(&mutex);
        timerProgressTotal = qint32(untrimmed);
        timerProgressTicks = 0;
        timerProgressStep = quint32(untrimmed / kFx3EraseTimerSteps);
    }
    emit upgradeProgressByTimer(true, FileId::UsbBridge);
    std::array<quint8, kReplyByte> reply{};
    int replyLength = kReplyByte;
    const auto lengthField = bigEndian32(quint32(total));
    int r = wrgb_send_cmd(handle, WrgbCommand::UsbBridgeUploadStart, lengthField.data(), int(lengthField.size()),
                          reply.data(), &replyLength, kFx3StartTimeoutMs);
    emit upgradeProgressByTimer(false, FileId::UsbBridge);
    if (r != 0)
        return r;

    const qint64 base = locked([&] { return dataPhaseBase(timerProgressTicks, timerProgressStep, total); });
    const qint64 progressStep = untrimmed / kFx3ProgressSteps;
    qint64 threshold = progressStep;

    for (qint64 offset = 0; offset < total; offset += kFx3Chunk) {
        if (stopping())
            return kFailed; // as for the video processor: the controller stays and can write the bridge again
        const int n = int(std::min<qint64>(kFx3Chunk, total - offset));
        replyLength = kReplyByte;
        r = wrgb_send_cmd(handle, WrgbCommand::UsbBridgeUploadData, image + offset, n, reply.data(), &replyLength,
                          kFx3DataTimeoutMs);
        if (r != 0)
            return r;
        if (locked([this] { return PendingUpgradeMask; }) == 0)
            return kFailed; // cancelled
        if (offset > threshold) {
            threshold += progressStep;
            emit upgradeProgess(dataPhaseProgress(base, offset, total), total, FileId::UsbBridge);
        }
    }

    replyLength = kReplyByte;
    r = wrgb_send_cmd(handle, WrgbCommand::UsbBridgeUploadEnd, nullptr, 0, reply.data(), &replyLength,
                      kFx3EndTimeoutMs);
    if (r != 0)
        return r;
    emit upgradeProgess(total, total, FileId::UsbBridge);
    return 0;
}
