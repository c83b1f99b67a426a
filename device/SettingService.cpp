// The service of pending setting requests, run by the loop after the first reads of a turn: every raised bit is
// served in a fixed order with the operation that suits the unit's generation, and each outcome is reported.
#include "VornCommsThread.h"

#include "LutFileSystem.h"
#include "LyraxHandle.h"
#include "ModelCatalogue.h"
#include "PlatformFacts.h"
#include "WrgbCommands.h"

#include "Clock.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kFailed = 1;

constexpr int kSideTransmitter = 1;
constexpr int kSideReceiver = 2;

// Radio restart through the controller: command 39 without data.
constexpr int kRestartReplyCapacity = 128;
constexpr int kRestartTimeoutMs = 1000;

// Radio API ids and storage cells the settings write.
constexpr int kApiRegion = 88;
constexpr int kApiQuality = 75;
constexpr int kApiBroadcast = 78;
constexpr int kApiChannelOption = 103;
constexpr int kApiPairedCount = 171;
constexpr int kApiOsdName = 345;
constexpr int kApiRegionChannel = 358;
constexpr int kApiChannelBlock = 359;
constexpr int kApiTraceLevel = 1007;
constexpr int kCellRegion = 1;
constexpr int kCellQuality = 124;
constexpr int kCellChannelsTransmitter = 127;
constexpr int kCellChannelsReceiver = 118;
constexpr int kChannelCellBytes = 28;
// The block is sent with one leading byte, so at most this much of it can be moved up.
constexpr int kChannelBlockMaxLength = 51;
constexpr int kOsdNameBlockBytes = 10;
constexpr int kOsdNameMaxBytes = 30;
constexpr quint8 kTraceOffLevel = 3;
constexpr quint8 kOsdSelectKey = 8;

// Paired-device list: six slots, names of 11 bytes, then six device ids of 6 bytes.
constexpr int kPairedSlots = 6;
constexpr int kPairedNameBytes = 11;
constexpr int kPairedIdBytes = 6;
constexpr int kPairedListBytes = kPairedSlots * (kPairedNameBytes + kPairedIdBytes);
constexpr int kPairedListTimeoutMs = 2000;
constexpr int kPairedListFailuresTolerated = 4;
constexpr qint64 kAfterUnpairMs = 2000;
constexpr qint64 kAfterUnpairRunMs = 2500;

// The slices in which long pauses are cut so a stop request is not kept waiting.
constexpr qint64 kPauseSliceMs = 250;

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Bookkeeping

bool VornCommsThread::isSettingPending(quint64 bit)
{
    return locked([&] { return (PendingSettingsMask & bit) != 0; });
}

void VornCommsThread::reportSetting(quint64 bit, bool succeeded)
{
    {
        QMutexLocker lock(&mutex);
        // A failure drops every other raised setting with it; the region conversion belongs to the pending radio
        // upgrade, not to the settings, and stays for it.
        PendingSettingsMask = succeeded ? PendingSettingsMask & ~bit : PendingSettingsMask & SettingBit::Unii5Region;
    }
    emit setFinished(succeeded, static_cast<qlonglong>(bit));
}

// The generic rule: 0 is success; the extras run before the result goes out, so the window sees the unit as it will
// be read next.
void VornCommsThread::serveSetting(quint64 bit, const std::function<int()> &operation,
                                   const std::function<void()> &extras)
{
    if (!isSettingPending(bit) || stopping())
        return;
    const int result = operation();
    // A stop that cut the operation short is no failure of the setting: it stays raised, and the stop path reports
    // it with the link, as it does an upload.
    if (result != 0 && stopping())
        return;
    if (result == 0 && extras)
        extras();
    reportSetting(bit, result == 0);
}

// A request the link in use cannot carry out: answered as failed, so that the window's request ends, without
// dropping the others.
void VornCommsThread::answerUnserved(quint64 bit)
{
    {
        QMutexLocker lock(&mutex);
        PendingSettingsMask &= ~bit;
    }
    emit setFinished(false, static_cast<qlonglong>(bit));
}

// The first bytes of the requested channel block into the side's storage cell, bridged through the controller or
// straight to a radio attached by itself; a unit of neither side has no such cell.
int VornCommsThread::setChannelCell(int side, bool bridged)
{
    int cell = 0;
    if (side == kSideTransmitter)
        cell = kCellChannelsTransmitter;
    else if (side == kSideReceiver)
        cell = kCellChannelsReceiver;
    else
        return kFailed;
    std::array<quint8, kChannelCellBytes> bytes{};
    {
        QMutexLocker lock(&mutex);
        std::copy_n(requestedChannelBlock.cbegin(), kChannelCellBytes, bytes.begin());
    }
    return bridged ? vorn_storage_set_bridged(cell, bytes.data(), kChannelCellBytes)
                   : vorn_storage_set(cell, bytes.data(), kChannelCellBytes);
}

bool VornCommsThread::pauseUnlessStopped(qint64 ms)
{
    for (;;) {
        if (stopping())
            return false;
        if (ms <= 0)
            return true;
        const qint64 slice = std::min(ms, kPauseSliceMs);
        clock.sleepMs(slice);
        ms -= slice;
    }
}

bool VornCommsThread::stopping()
{
    return locked([&] { return stopRequested; });
}

int VornCommsThread::sendRadioRestartCommand(UsbDeviceHandle *deviceHandle)
{
    quint8 reply[kRestartReplyCapacity] = {};
    int length = kRestartReplyCapacity;
    return wrgb_send_cmd(deviceHandle, WrgbCommand::VideoProcessorReset, nullptr, 0, reply, &length,
                         kRestartTimeoutMs);
}

// Third-generation transmitters other than 968 and 998 restart their radio through the controller; the rest
// through the radio bridge.
void VornCommsThread::restartRadioAsTransmitter(qint32 model)
{
    if (isThirdGenModel(model) && model != 968 && model != 998)
        sendRadioRestartCommand(handle);
    else
        vorn_corvel_system_restart_bridged(handle, 0);
}

void VornCommsThread::restartRadioAsReceiver(qint32 model)
{
    if (model > 911)
        sendRadioRestartCommand(handle);
    else
        vorn_corvel_system_restart_bridged(handle, model == 769 && isWindows8or81() ? 1 : 0);
}

// After an on-screen name or a transmitter's channels on the third generation: transmitters without a video
// processor and model 1806 restart their radio over the bridge, the others through the controller.
void VornCommsThread::restartAfterNameOrChannels(qint32 model)
{
    if (isTxWithoutVideoProcessor(model) || model == 1806)
        vorn_corvel_system_restart_bridged(handle, 0);
    else
        sendRadioRestartCommand(handle);
}

// ---------------------------------------------------------------------------------------------------------------
// The service

void VornCommsThread::serveSettingRequests()
{
    if (locked([&] { return PendingSettingsMask & ~SettingBit::Unii5Region; }) == 0)
        return;
    if (locked([&] { return usbCommsMode; }) == 2)
        serveRadioDirectSettings();
    else
        serveControllerSettings();
}

void VornCommsThread::serveControllerSettings()
{
    qint32 model = 0;
    int side = 0;
    quint8 subtype = 0;
    {
        QMutexLocker lock(&mutex);
        model = static_cast<qint32>(identity.modelId);
        side = radioSide;
        subtype = identity.controllerSubtype;
    }
    const bool fourthGen = isFourthGenModel(model);
    const bool thirdGen = isThirdGenModel(model);
    const QString deviceName = PRODUCT_DEVICE_NAME;

    auto clearFlag = [&](bool ConnectionFlags::*f) {
        QMutexLocker lock(&mutex);
        conn.*f = false;
    };
    auto byteOf = [&](quint8 VornCommsThread::*member) { return locked([&] { return this->*member; }); };

    serveSetting(SettingBit::Region, [&] { return setRegion(model, side); },
                 [&] {
                     clearFlag(&ConnectionFlags::regionRead);
                     if (!fourthGen) {
                         if (side == kSideTransmitter)
                             restartRadioAsTransmitter(model);
                         else if (side == kSideReceiver)
                             restartRadioAsReceiver(model);
                     } else if (subtype == 1 || subtype == 3) {
                         wrgb_upgrade_session_end();
                     } else {
                         sendRadioRestartCommand(handle);
                     }
                     // The other units were checked against the old region: the list starts again (the first
                     // reads enter this unit anew once they have read its region).
                     dropWiredUnits(false);
                 });

    serveSetting(SettingBit::FanMode, [&] { return wrgb_set_fan_mode(byteOf(&VornCommsThread::requestedFanMode)); },
                 [&] { clearFlag(&ConnectionFlags::fanRead); });

    serveSetting(SettingBit::AudioPhase,
                 [&] { return wrgb_set_audio_phase(byteOf(&VornCommsThread::requestedAudioPhase)); },
                 [&] {
                     QMutexLocker lock(&mutex);
                     conn.audioRead = false;
                     conn.audioTimeouts = 0;
                 });

    serveSetting(SettingBit::OsdName, [&] { return setOsdName(model); },
                 [&] {
                     clearFlag(&ConnectionFlags::osdNameRead);
                     if (fourthGen)
                         sendRadioRestartCommand(handle);
                     else if (thirdGen)
                         restartAfterNameOrChannels(model);
                 });

    serveSetting(SettingBit::QualityMode,
                 [&] {
                     quint8 mode = byteOf(&VornCommsThread::requestedQualityMode);
                     return thirdGen ? vorn_api_set_bridged(handle, kApiQuality, &mode, 1)
                                     : vorn_storage_set_bridged(kCellQuality, &mode, 1);
                 },
                 [&] {
                     clearFlag(&ConnectionFlags::qualityRead);
                     restartRadioAsTransmitter(model);
                 });

    serveSetting(SettingBit::BroadcastMode,
                 [&] {
                     quint8 mode = byteOf(&VornCommsThread::requestedBroadcastMode);
                     return vorn_api_set_bridged(handle, kApiBroadcast, &mode, 1);
                 },
                 [&] {
                     clearFlag(&ConnectionFlags::broadcastRead);
                     if (model == 968 || model == 998)
                         vorn_corvel_system_restart_bridged(handle, 0);
                     else
                         sendRadioRestartCommand(handle);
                 });

    serveSetting(SettingBit::Channels, [&] { return setChannels(model, side); },
                 [&] {
                     {
                         QMutexLocker lock(&mutex);
                         conn.channelBlockRead = false;
                         conn.api93Read = false;
                     }
                     if (side == kSideTransmitter) {
                         if (thirdGen)
                             restartAfterNameOrChannels(model);
                         else
                             vorn_corvel_system_restart_bridged(handle, 0);
                     } else if (side == kSideReceiver) {
                         restartRadioAsReceiver(model);
                     }
                 });

    serveSetting(SettingBit::ScreenControl,
                 [&] { return vorn_osd_key_bridged(byteOf(&VornCommsThread::screenControlKey)); }, nullptr);
    serveSetting(SettingBit::SendMessage, [&] { return runSendMessage(locked([&] { return sendMessageText; })); },
                 nullptr);
    serveSetting(SettingBit::StartPairMode,
                 [&] { return fourthGen ? wrgb_start_pair_mode() : vorn_pair_mode_bridged(); }, nullptr);
    serveSetting(SettingBit::ScanForTx, [&] { return vorn_osd_scan_macro_bridged(); }, nullptr);
    serveSetting(SettingBit::SelectTx, [&] { return vorn_osd_select_tx(); }, nullptr);

    if (isSettingPending(SettingBit::FlashRead)) {
        emit sendDebugOutput(QStringLiteral("Upgrade Status - Reading Flash Filesystem\n"));
        LutFileSystem *fs = locked([&] { return lutFileSystem; });
        int result = kFailed;
        if (fs) {
            {
                LutFileSystem::Locker lock(*fs);
                fs->clear();
            }
            result = readFlashFilesystem(fs, false);
        }
        if (result == -4) {
            // The unit was not ready: the read stays raised and is tried again next turn.
        } else if (result == 0 || flashReadFailureId(result) == SettingBit::FlashRead) {
            reportSetting(SettingBit::FlashRead, result == 0);
        } else {
            {
                QMutexLocker lock(&mutex);
                PendingSettingsMask &= SettingBit::Unii5Region;
            }
            emit setFinished(false, static_cast<qlonglong>(flashReadFailureId(result)));
        }
    }

    auto withConsole = [&](const QString &line, const std::function<int()> &operation) {
        return [this, line, operation] {
            emit sendDebugOutput(line);
            return operation();
        };
    };
    serveSetting(SettingBit::FlashWrite,
                 withConsole(QStringLiteral("Upgrade Status - Writing Flash Filesystem\n"),
                             [&] {
                                 LutFileSystem *fs = locked([&] { return lutFileSystem; });
                                 return fs ? writeFlashFilesystem(fs) : kFailed;
                             }),
                 nullptr);
    serveSetting(SettingBit::LutOn, withConsole(QStringLiteral("Upgrade Status - Enabling LUT\n"), [&] {
                     return wrgb_enable_lut();
                 }), nullptr);
    serveSetting(SettingBit::LutOff, withConsole(QStringLiteral("Upgrade Status - Disabling LUT\n"), [&] {
                     return wrgb_disable_lut();
                 }), nullptr);
    serveSetting(SettingBit::SplitScreen, withConsole(QStringLiteral("Upgrade Status - Set Split Screen\n"), [&] {
                     return wrgb_set_split_screen();
                 }), nullptr);
    serveSetting(SettingBit::LutUpload,
                 withConsole(QStringLiteral("Upgrade Status - Uploading %2 LUT to %1\n")
                                 .arg(deviceName, locked([&] { return lutType; })),
                             [&] {
                                 LutFileSystem *fs = locked([&] { return lutFileSystem; });
                                 return fs ? uploadLut(fs) : kFailed;
                             }),
                 nullptr);
    serveSetting(SettingBit::UnpairAll, [&] { return wrgb_unpair_all(); }, nullptr);

    if (isSettingPending(SettingBit::PairedDevices))
        servePairedDevices();
    if (isSettingPending(SettingBit::WiredPairing))
        serveWiredPairing();

    serveSetting(SettingBit::TraceLevel,
                 withConsole(QStringLiteral("Setting Status - Set Trace Level in %1\n").arg(deviceName),
                             [&] {
                                 if (!fourthGen)
                                     return kFailed;
                                 quint8 level = byteOf(&VornCommsThread::traceLevel);
                                 if (vorn_lyrax_api_set(handle, kApiTraceLevel, &level, 1) == 0)
                                     return 0;
                                 return vorn_lyrax_api_set(handle, kApiTraceLevel, &level, 1);
                             }),
                 nullptr);
    serveSetting(SettingBit::TraceMode,
                 withConsole(QStringLiteral("Setting Status - Set Trace Mode in %1\n").arg(deviceName),
                             [&] { return fourthGen ? setTraceMode(locked([&] { return traceModeOn; })) : kFailed; }),
                 nullptr);
}

int VornCommsThread::setRegion(qint32 model, int side)
{
    quint8 regionCode = locked([&] { return requestedRegion; });
    if (isFourthGenModel(model))
        return vorn_lyrax_api_set(handle, kApiRegion, &regionCode, 1);
    if (!isThirdGenModel(model))
        return vorn_storage_set_bridged(kCellRegion, &regionCode, 1);

    const int result = vorn_api_set_bridged(handle, kApiRegion, &regionCode, 1);
    if (result != 0)
        return result;
    // The radio's channel plan follows the region; what it takes is sent along, results ignored.
    const bool transmitter = side == kSideTransmitter;
    quint8 channelByte = regionCode == 15 ? (transmitter ? 90 : 120) : (transmitter ? 180 : 200);
    quint8 api93 = 0;
    {
        QMutexLocker lock(&mutex);
        regionChannelByte = channelByte;
        api93 = radioApi93Byte;
    }
    vorn_api_set_bridged(handle, kApiRegionChannel, &channelByte, 1);
    if (transmitter) {
        quint8 option = 0;
        {
            QMutexLocker lock(&mutex);
            channelOption = 0;
        }
        if (api93 != 0)
            vorn_api_set_bridged(handle, kApiChannelOption, &option, 1);
    }
    std::array<quint8, 3> block{0x01, 0xFF, 0xFF};
    {
        QMutexLocker lock(&mutex);
        std::copy(block.cbegin(), block.cend(), requestedChannelBlock.begin());
        requestedChannelBlockLength = 2;
    }
    vorn_api_set_bridged(handle, kApiChannelBlock, block.data(), static_cast<int>(block.size()));
    {
        QMutexLocker lock(&mutex);
        conn.channelBlockRead = false;
    }
    return 0;
}

int VornCommsThread::setOsdName(qint32 model)
{
    std::array<char, 31> name{};
    {
        QMutexLocker lock(&mutex);
        name = osdName;
    }
    name.back() = '\0';
    if (isFourthGenModel(model)) {
        const int length = static_cast<int>(qstrnlen(name.data(), kOsdNameMaxBytes));
        if (length == 0) {
            const quint8 empty[2] = {0xFF, 0x00};
            return vorn_lyrax_api_set(handle, kApiOsdName, empty, 2);
        }
        name[length] = '\0';
        return vorn_lyrax_api_set(handle, kApiOsdName, reinterpret_cast<const quint8 *>(name.data()), length + 1);
    }
    const auto *bytes = reinterpret_cast<const quint8 *>(name.data());
    if (isThirdGenModel(model))
        return vorn_api_set_bridged(handle, kApiOsdName, bytes, kOsdNameBlockBytes);
    return vorn_write_osd_name_block_bridged(bytes, kOsdNameBlockBytes);
}

int VornCommsThread::setChannels(qint32 model, int side)
{
    if (!isThirdGenModel(model))
        return setChannelCell(side, true);

    std::array<quint8, 52> block{};
    int length = 0;
    quint8 option = 0;
    quint8 api93 = 0;
    {
        QMutexLocker lock(&mutex);
        length = requestedChannelBlockLength;
        // The block goes out with a leading byte, so a longer one cannot be sent whole.
        if (length > kChannelBlockMaxLength)
            return kFailed;
        if (length == 0) {
            length = 2;
            requestedChannelBlock[1] = 0xFF;
            requestedChannelBlock[2] = 0xFF;
        } else {
            std::copy_backward(requestedChannelBlock.cbegin(), requestedChannelBlock.cbegin() + length,
                               requestedChannelBlock.begin() + length + 1);
        }
        requestedChannelBlock[0] = 0x01;
        requestedChannelBlockLength = static_cast<quint8>(length);
        block = requestedChannelBlock;
        option = channelOption;
        api93 = radioApi93Byte;
    }
    if (option != api93)
        vorn_api_set_bridged(handle, kApiChannelOption, &option, 1);
    const int result = vorn_api_set_bridged(handle, kApiChannelBlock, block.data(), length + 1);
    {
        QMutexLocker lock(&mutex);
        conn.channelBlockRead = false;
    }
    return result;
}

int VornCommsThread::setTraceMode(bool on)
{
    if (on) {
        quint8 level = locked([&] { return traceLevel; });
        vorn_lyrax_api_set(handle, kApiTraceLevel, &level, 1);
        const int result = vorn_lyrax_keep_open(handle, true);
        if (result == 0) {
            // The worker stops pinging while the session is open (the stack's reader owns the IN endpoint), so
            // only a session that really opened may be marked open.
            traceSessionOpen = true;
            lyraxTraceClock.restart(clock.monotonicMs());
        }
        return result;
    }
    traceSessionOpen = false;
    vorn_lyrax_keep_open(handle, false);
    quint8 off = kTraceOffLevel;
    return vorn_lyrax_api_set(handle, kApiTraceLevel, &off, 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Paired devices

bool readPairedDeviceList(const quint8 *reply, int length, QList<PairedDevice> &found)
{
    found.clear();
    // A short list would pair names with ids it does not carry.
    if (!reply || length < kPairedListBytes)
        return false;
    for (int slot = 0; slot < kPairedSlots; ++slot) {
        const quint8 *name = reply + slot * kPairedNameBytes;
        if (name[0] == 0)
            continue;
        PairedDevice device;
        // All 11 bytes: a name that fills its slot has no zero byte, and its last character is still part of it.
        std::memcpy(device.name, name, kPairedNameBytes);
        std::memcpy(device.deviceId, reply + kPairedSlots * kPairedNameBytes + slot * kPairedIdBytes, kPairedIdBytes);
        found.append(device);
    }
    return true;
}

QString pairedDeviceName(const PairedDevice &device)
{
    return QString::fromUtf8(device.name, int(qstrnlen(device.name, sizeof device.name)));
}

QString pairedDeviceIdText(const PairedDevice &device)
{
    QStringList bytes;
    for (quint8 byte : device.deviceId)
        bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(':'));
}

void VornCommsThread::servePairedDevices()
{
    const quint8 action = locked([&] { return pairedDevicesAction; });
    auto clearBit = [&] {
        QMutexLocker lock(&mutex);
        PendingSettingsMask &= ~SettingBit::PairedDevices;
    };

    if (action == 1) {
        {
            QMutexLocker lock(&mutex);
            if (pairedDeviceList)
                pairedDeviceList->clear();
        }
        const qint32 model = locked([&] { return static_cast<qint32>(identity.modelId); });
        // A failed load, of the count or of the list, stays raised and is tried again next turn, but only so often:
        // after the tolerated failures the window is told and the request ends. The busy dialog has no cancel
        // button, so a unit whose radio never answers the count must end here too. The next series starts with
        // the full allowance again.
        auto countFailure = [&] {
            bool report = false;
            {
                QMutexLocker lock(&mutex);
                if (pairedListFailuresLeft < 0) {
                    pairedListFailuresLeft = kPairedListFailuresTolerated;
                    PendingSettingsMask &= ~SettingBit::PairedDevices;
                    report = true;
                } else {
                    --pairedListFailuresLeft;
                }
            }
            if (report)
                emit pairedDeviceStatus(-1, false, 3);
        };

        if (!isFourthGenModel(model) && !isThirdGenModel(model)) {
            // Older units keep no paired list that this program can read: answer at once instead of retrying for
            // ever.
            clearBit();
            emit pairedDeviceStatus(-1, false, 3);
            return;
        }
        quint8 count = 0;
        int countLength = 1;
        const int countResult =
            isFourthGenModel(model) ? vorn_lyrax_api_get(handle, kApiPairedCount, nullptr, 0, &count, &countLength)
                               : vorn_api_get_bridged(handle, kApiPairedCount, nullptr, 0, &count, &countLength);
        if (countResult != 0 || countLength < 1) {
            countFailure();
            return;
        }
        if (count == 0) {
            clearBit();
            emit pairedDeviceStatus(-1, false, 1);
            return;
        }
        // Room for any reply the unit may send: a longer one is cut to the list, not thrown away.
        std::vector<quint8> reply(kMaxPayload, 0);
        int length = kMaxPayload;
        QList<PairedDevice> found;
        if (wrgb_send_cmd(handle, WrgbCommand::PairedDeviceList, nullptr, 0, reply.data(), &length,
                          kPairedListTimeoutMs)
                != 0
            || !readPairedDeviceList(reply.data(), length, found)) {
            countFailure();
            return;
        }
        {
            QMutexLocker lock(&mutex);
            PendingSettingsMask &= ~SettingBit::PairedDevices;
            if (pairedDeviceList)
                *pairedDeviceList = found;
        }
        for (int slot = 0; slot < kPairedSlots; ++slot)
            emit pairedDeviceStatus(slot, true, 0);
        // The end of the load: the window closes its busy dialog on it.
        emit pairedDeviceStatus(-1, false, 0);
        return;
    }

    clearBit();
    if (action != 2) {
        emit pairedDeviceStatus(-1, false, 0);
        return;
    }

    QList<PairedDevice> devices;
    {
        QMutexLocker lock(&mutex);
        if (pairedDeviceList)
            devices = *pairedDeviceList;
    }
    int selected = 0;
    int failures = 0;
    for (int i = 0; i < devices.size(); ++i) {
        if (!devices[i].selected)
            continue;
        ++selected;
        emit pairedDeviceStatus(i, false, 0);
        if (wrgb_unpair_device(devices[i].deviceId) == 0) {
            pauseUnlessStopped(kAfterUnpairMs);
            emit pairedDeviceStatus(i, true, 0);
        } else {
            ++failures;
        }
    }
    pauseUnlessStopped(kAfterUnpairRunMs);
    if (failures > 0)
        emit pairedDeviceStatus(failures, failures != selected, 2);
    else
        emit pairedDeviceStatus(-1, true, 0);
    wiredPairingCancel = false;
}

// ---------------------------------------------------------------------------------------------------------------
// Radio module attached directly

void VornCommsThread::serveRadioDirectSettings()
{
    qint32 model = 0;
    int side = 0;
    {
        QMutexLocker lock(&mutex);
        model = static_cast<qint32>(identity.modelId);
        side = radioSide;
    }
    // No controller sits in front of the radio here, so the radio is restarted over its own link.
    auto restart = [&] {
        if (side == kSideTransmitter)
            vorn_corvel_system_restart(handle, 0);
        else if (side == kSideReceiver)
            vorn_corvel_system_restart(handle, model == 769 && isWindows8or81() ? 1 : 0);
    };

    serveSetting(SettingBit::Region,
                 [&] {
                     quint8 regionCode = locked([&] { return requestedRegion; });
                     return vorn_storage_set(kCellRegion, &regionCode, 1);
                 },
                 [&] {
                     {
                         QMutexLocker lock(&mutex);
                         conn.regionRead = false;
                     }
                     restart();
                 });

    // Fan and audio cannot be reached over this link; they are answered so that the window's request ends.
    if (isSettingPending(SettingBit::FanMode)) {
        {
            QMutexLocker lock(&mutex);
            conn.fanRead = false;
        }
        answerUnserved(SettingBit::FanMode);
    }
    if (isSettingPending(SettingBit::AudioPhase)) {
        {
            QMutexLocker lock(&mutex);
            conn.audioRead = true;
        }
        answerUnserved(SettingBit::AudioPhase);
    }

    serveSetting(SettingBit::Channels, [&] { return setChannelCell(side, false); },
                 [&] {
                     {
                         QMutexLocker lock(&mutex);
                         conn.channelBlockRead = false;
                     }
                     restart();
                 });
    serveSetting(SettingBit::ScreenControl, [&] { return vorn_osd_key(locked([&] { return screenControlKey; })); },
                 nullptr);
    serveSetting(SettingBit::SendMessage, [&] { return runSendMessageDirect(locked([&] { return sendMessageText; })); },
                 nullptr);
    serveSetting(SettingBit::StartPairMode, [&] { return vorn_pair_mode(); }, nullptr);
    serveSetting(SettingBit::ScanForTx, [&] { return vorn_osd_scan_macro(); }, nullptr);
    serveSetting(SettingBit::SelectTx,
                 [&] {
                     vorn_osd_key(kOsdSelectKey);
                     vorn_osd_key(kOsdSelectKey);
                     return 0;
                 },
                 nullptr);

    // Whatever else was asked cannot be done over this link; each request still gets its one answer.
    for (quint64 bit = 1; bit != 0; bit <<= 1) {
        if (bit != SettingBit::Unii5Region && isSettingPending(bit))
            answerUnserved(bit);
    }
}
