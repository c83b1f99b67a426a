// The single-command exchanges with the controller: identity and version reads, fan and audio settings, pairing and
// LUT switches, upgrade-session brackets, storage commit, the radio API relay and the jump to the bootloader.
//
// Every read offers a zeroed reply buffer and checks that the reply holds the bytes it takes from it, so a short or
// stale reply can never be mistaken for a value.

#include "VornCommsThread.h"

#include "ModelCatalogue.h"
#include "WrgbCommands.h"

#include <QMutexLocker>

#include <array>
#include <cstring>

namespace {

// Result of a method that reports failure as 1 rather than passing the exchange's result through.
constexpr int kFailed = 1;

// Identity (command 2): u32 LE serial number, then the hardware revision byte.
constexpr int kIdentityTimeoutMs = 2000;
constexpr int kIdentityCapacity = 16;
constexpr int kIdentitySerialOffset = 0;
constexpr int kIdentityRevisionOffset = 4;
constexpr int kIdentityMinLength = kIdentityRevisionOffset + 1;
constexpr quint32 kSerialsPerModel = 100000;
constexpr quint32 kRevisionLowByteMask = 0xFF;

// First-generation controllers report a revision byte that means nothing; each of these models has one revision.
struct ForcedRevision
{
    ModelId model;
    quint8 revision;
};
constexpr ForcedRevision kForcedRevisions[] = {{720, 6}, {725, 3}, {768, 2}};

// Controller type (command 3): type byte, subtype byte.
constexpr int kControllerTypeTimeoutMs = 3000;
constexpr int kControllerTypeCapacity = 2;
constexpr quint32 kNotRead = 0xFF;

// Controller version (command 16): major, minor and, on all but the oldest firmware, patch.
constexpr int kControllerVersionTimeoutMs = 1000;
constexpr int kControllerVersionCapacity = 16;
constexpr int kVersionWithoutPatch = 2;
constexpr quint8 kPatchUnknown = 0xFF;

// Video processor and USB bridge versions (commands 32, 64): major, minor, patch and four bytes not used here.
constexpr int kComponentVersionTimeoutMs = 1000;
constexpr int kComponentVersionCapacity = 7;
constexpr int kVersionLength = 3;

// BLE version (command 77): u16 LE.
constexpr int kBleVersionTimeoutMs = 1000;
constexpr int kBleVersionCapacity = 2;

// Fan mode and audio phase (commands 3 and 4): one byte either way.
constexpr int kOneByteSettingTimeoutMs = 1000;
constexpr int kOneByte = 1;

// Commands answered with one byte that nobody looks at.
constexpr int kSwitchTimeoutMs = 1000;     // pairing mode, unpair all, LUT on/off/split
constexpr int kUnpairDeviceTimeoutMs = 2000;
constexpr int kDeviceIdLength = 6;

constexpr int kSessionTimeoutMs = 2000;

// Storage commit (command 8): a fixed two-byte argument; the controller answers with a block nobody examines.
constexpr int kStorageCommitTimeoutMs = 20000;
constexpr int kStorageCommitCapacity = 128;
constexpr quint8 kStorageCommitArgument[] = {0x08, 0x00};

// Radio API relay (command 6): three header bytes, a count byte, the data.
constexpr int kApiTimeoutMs = 20000;
constexpr int kApiHeaderLength = 3;
constexpr int kApiMaxCount = 255;

constexpr int kEnterBootloaderTimeoutMs = 1000;

// A zeroed reply buffer offering its whole size as capacity.
template <int N>
struct ReplyBuffer
{
    std::array<quint8, N> bytes{};
    int length = N;

    quint8 *data() { return bytes.data(); }
    // The capacity on the way in, the reply's payload length after a successful exchange.
    int *lengthOut() { return &length; }
};

} // namespace

int VornCommsThread::wrgb_get_identity(UsbDeviceHandle *deviceHandle, VornModelInfo *info)
{
    if (!info)
        return kFailed;
    ReplyBuffer<kIdentityCapacity> reply;
    const int r = wrgb_send_cmd(deviceHandle, WrgbCommand::Identity, nullptr, 0, reply.data(), reply.lengthOut(),
                                kIdentityTimeoutMs);
    if (r != 0 || reply.length < kIdentityMinLength)
        return kFailed;

    const quint8 *b = reply.data() + kIdentitySerialOffset;
    const quint32 serial = quint32(b[0]) | (quint32(b[1]) << 8) | (quint32(b[2]) << 16) | (quint32(b[3]) << 24);
    const ModelId model = serial / kSerialsPerModel;
    quint8 revision = reply.bytes[kIdentityRevisionOffset];
    for (const ForcedRevision &forced : kForcedRevisions) {
        if (forced.model == model)
            revision = forced.revision;
    }

    // The record may be the worker's own identity or an entry of the wired-pairing list: both live under the lock.
    QMutexLocker lock(&mutex);
    info->serialNumber = serial;
    info->modelId = model;
    info->hwRevision = (info->hwRevision & ~kRevisionLowByteMask) | revision;
    return 0;
}

int VornCommsThread::wrgb_get_controller_type(UsbDeviceHandle *deviceHandle, VornModelInfo *info)
{
    if (!info)
        return kFailed;
    {
        // Until the answer is in, nothing may act on a type from before (padding, chunk size, reply parser).
        QMutexLocker lock(&mutex);
        identity.controllerType = kNotRead;
        identity.controllerSubtype = kNotRead;
    }
    ReplyBuffer<kControllerTypeCapacity> reply;
    const int r = wrgb_send_cmd(deviceHandle, WrgbCommand::ControllerType, nullptr, 0, reply.data(),
                                reply.lengthOut(), kControllerTypeTimeoutMs);
    // A controller that does not answer is taken as type 0, subtype 0: the oldest kind, which never had the command.
    if (r != 0 || reply.length < kControllerTypeCapacity)
        reply.bytes.fill(0);

    QMutexLocker lock(&mutex);
    info->controllerType = reply.bytes[0];
    info->controllerSubtype = reply.bytes[1];
    return 0;
}

int VornCommsThread::wrgb_get_controller_version(FwVersion3 *version)
{
    if (!version)
        return kFailed;
    ReplyBuffer<kControllerVersionCapacity> reply;
    const int r = wrgb_send_cmd(handle, WrgbCommand::ControllerVersion, nullptr, 0, reply.data(), reply.lengthOut(),
                                kControllerVersionTimeoutMs);
    // A failed read stores nothing: taken for 0.0.0 it would move an entry-tier unit's flash to the old layout and
    // change how the transport talks to the controller. The caller decides what stands in for it.
    if (r != 0 || reply.length < kVersionWithoutPatch)
        return kFailed;
    FwVersion3 read;
    read.major = reply.bytes[0];
    read.minor = reply.bytes[1];
    // The oldest firmware reports two bytes only.
    read.patch = reply.length > kVersionWithoutPatch ? reply.bytes[2] : kPatchUnknown;
    QMutexLocker lock(&mutex);
    *version = read;
    return 0;
}

namespace {

// Commands 32 and 64 answer alike; unlike the controller version, a failed read stores nothing.
int readComponentVersion(VornCommsThread &worker, UsbDeviceHandle *deviceHandle, quint8 command, FwVersion3 &read)
{
    ReplyBuffer<kComponentVersionCapacity> reply;
    const int r = worker.wrgb_send_cmd(deviceHandle, command, nullptr, 0, reply.data(), reply.lengthOut(),
                                       kComponentVersionTimeoutMs);
    if (r != 0 || reply.length < kVersionLength)
        return kFailed;
    read.major = reply.bytes[0];
    read.minor = reply.bytes[1];
    read.patch = reply.bytes[2];
    return 0;
}

} // namespace

int VornCommsThread::wrgb_get_video_processor_version(FwVersion3 *version)
{
    FwVersion3 read;
    if (!version || readComponentVersion(*this, handle, WrgbCommand::VideoProcessorVersion, read) != 0)
        return kFailed;
    QMutexLocker lock(&mutex);
    *version = read;
    return 0;
}

int VornCommsThread::wrgb_get_usb_driver_version(FwVersion3 *version)
{
    FwVersion3 read;
    if (!version || readComponentVersion(*this, handle, WrgbCommand::UsbDriverVersion, read) != 0)
        return kFailed;
    QMutexLocker lock(&mutex);
    *version = read;
    return 0;
}

int VornCommsThread::wrgb_get_ble_version(quint16 *version)
{
    if (!version)
        return kFailed;
    ReplyBuffer<kBleVersionCapacity> reply;
    const int r = wrgb_send_cmd(handle, WrgbCommand::BleVersion, nullptr, 0, reply.data(), reply.lengthOut(),
                                kBleVersionTimeoutMs);
    if (r != 0 || reply.length < kBleVersionCapacity)
        return kFailed;
    QMutexLocker lock(&mutex);
    *version = quint16(reply.bytes[0] | (reply.bytes[1] << 8));
    return 0;
}

namespace {

// Fan mode and audio phase reads: the value is the reply's one byte, written only when it came.
int readOneByteSetting(VornCommsThread &worker, UsbDeviceHandle *deviceHandle, quint8 command, quint8 &value)
{
    ReplyBuffer<kOneByte> reply;
    const int r = worker.wrgb_send_cmd(deviceHandle, command, nullptr, 0, reply.data(), reply.lengthOut(),
                                       kOneByteSettingTimeoutMs);
    if (r != 0)
        return r;
    if (reply.length < kOneByte)
        return kFailed;
    value = reply.bytes[0];
    return 0;
}

} // namespace

int VornCommsThread::wrgb_get_fan_mode(quint8 *mode)
{
    quint8 read = 0;
    if (!mode)
        return kFailed;
    const int r = readOneByteSetting(*this, handle, WrgbCommand::FanMode, read);
    if (r == 0) {
        QMutexLocker lock(&mutex);
        *mode = read;
    }
    return r;
}

int VornCommsThread::wrgb_set_fan_mode(quint8 mode)
{
    return wrgb_send_cmd(handle, WrgbCommand::FanMode, &mode, kOneByte, nullptr, nullptr, kOneByteSettingTimeoutMs);
}

int VornCommsThread::wrgb_get_audio_phase(quint8 *phase)
{
    quint8 read = 0;
    if (!phase)
        return kFailed;
    const int r = readOneByteSetting(*this, handle, WrgbCommand::AudioPhase, read);
    if (r == 0) {
        QMutexLocker lock(&mutex);
        *phase = read;
    }
    return r;
}

int VornCommsThread::wrgb_set_audio_phase(quint8 phase)
{
    return wrgb_send_cmd(handle, WrgbCommand::AudioPhase, &phase, kOneByte, nullptr, nullptr,
                         kOneByteSettingTimeoutMs);
}

namespace {

// A command whose one-byte answer only confirms that the controller took it.
int sendConfirmed(VornCommsThread &worker, UsbDeviceHandle *deviceHandle, quint8 command, const quint8 *data,
                  int length, int timeoutMs)
{
    ReplyBuffer<kOneByte> reply;
    return worker.wrgb_send_cmd(deviceHandle, command, data, length, reply.data(), reply.lengthOut(), timeoutMs);
}

} // namespace

int VornCommsThread::wrgb_start_pair_mode()
{
    return sendConfirmed(*this, handle, WrgbCommand::StartPairMode, nullptr, 0, kSwitchTimeoutMs);
}

int VornCommsThread::wrgb_unpair_all()
{
    return sendConfirmed(*this, handle, WrgbCommand::UnpairAll, nullptr, 0, kSwitchTimeoutMs);
}

int VornCommsThread::wrgb_unpair_device(const quint8 *deviceId)
{
    if (!deviceId)
        return kFailed;
    return sendConfirmed(*this, handle, WrgbCommand::UnpairDevice, deviceId, kDeviceIdLength, kUnpairDeviceTimeoutMs);
}

int VornCommsThread::wrgb_enable_lut()
{
    return sendConfirmed(*this, handle, WrgbCommand::LutOn, nullptr, 0, kSwitchTimeoutMs);
}

int VornCommsThread::wrgb_disable_lut()
{
    return sendConfirmed(*this, handle, WrgbCommand::LutOff, nullptr, 0, kSwitchTimeoutMs);
}

int VornCommsThread::wrgb_set_split_screen()
{
    return sendConfirmed(*this, handle, WrgbCommand::SplitScreen, nullptr, 0, kSwitchTimeoutMs);
}

int VornCommsThread::wrgb_upgrade_session_begin()
{
    const int r = wrgb_send_cmd(handle, WrgbCommand::SessionBegin, nullptr, 0, nullptr, nullptr, kSessionTimeoutMs);
    return r == 0 ? 0 : kFailed;
}

int VornCommsThread::wrgb_upgrade_session_end()
{
    const int r = wrgb_send_cmd(handle, WrgbCommand::SessionEnd, nullptr, 0, nullptr, nullptr, kSessionTimeoutMs);
    return r == 0 ? 0 : kFailed;
}

int VornCommsThread::wrgb_cancel_upgrade()
{
    // GUI thread. Clearing the mask is what stops the worker: the running upload ends after its chunk in flight and
    // the rest are skipped, whether or not the unit hears the session end below. A controller image is written to
    // its end and the worker closes the session after it. The mask is cleared and the mark read in one step under
    // the lock the worker takes the controller write in: either the worker sees no controller bit and writes
    // nothing, or this sees the mark and leaves the session alone.
    bool controllerBeingWritten = false;
    {
        QMutexLocker lock(&mutex);
        clearUploadsLocked(~0ULL);
        controllerBeingWritten = controllerWriteActive;
    }
    if (controllerBeingWritten)
        return kFailed;
    // The GUI never waits behind an upload chunk or an erase; when the link is busy the worker closes the session.
    if (!transferMutex.tryLock())
        return kFailed;
    int r = kFailed;
    if (handle)
        r = wrgbExchange(handle, WrgbCommand::SessionEnd, nullptr, 0, nullptr, nullptr, kSessionTimeoutMs);
    transferMutex.unlock();
    return r;
}

int VornCommsThread::wrgb_storage_commit()
{
    ReplyBuffer<kStorageCommitCapacity> reply;
    return wrgb_send_cmd(handle, WrgbCommand::StorageCommit, kStorageCommitArgument,
                         int(sizeof kStorageCommitArgument), reply.data(), reply.lengthOut(),
                         kStorageCommitTimeoutMs);
}

int VornCommsThread::wrgb_api_cmd(const quint8 *header, const quint8 *data, int count, quint8 *reply,
                                  int *replyLength)
{
    // The count travels in one byte; a reply buffer without its capacity (or the reverse) cannot be bounded.
    if (!header || count < 0 || count > kApiMaxCount || (count > 0 && !data) || (!reply != !replyLength))
        return kFailed;

    std::array<quint8, kApiHeaderLength + 1 + kApiMaxCount> payload{};
    std::memcpy(payload.data(), header, kApiHeaderLength);
    payload[kApiHeaderLength] = quint8(count);
    if (count > 0)
        std::memcpy(payload.data() + kApiHeaderLength + 1, data, size_t(count));
    if (reply && *replyLength > 0)
        std::memset(reply, 0, size_t(*replyLength));

    const int r = wrgb_send_cmd(handle, WrgbCommand::RadioApi, payload.data(), kApiHeaderLength + 1 + count, reply,
                                replyLength, kApiTimeoutMs);
    return r == 0 ? 0 : kFailed;
}

bool VornCommsThread::wrgb_enter_bootloader()
{
    return wrgb_send_cmd(handle, WrgbCommand::EnterBootloader, nullptr, 0, nullptr, nullptr,
                         kEnterBootloaderTimeoutMs)
           == 0;
}
