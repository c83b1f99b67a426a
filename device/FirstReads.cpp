// What the worker reads of a unit after it connects: each item only while its read flag is clear, so a steady link
// costs nothing and a failed read is simply tried again next turn.

#include "VornCommsThread.h"

#include "LutFileSystem.h"
#include "ModelCatalogue.h"
#include "UsbBackend.h"

#include <QMutexLocker>

#include <algorithm>
#include <array>

namespace {

// The BLE counter is tested before it is raised, so this allows one failure more than its value:
// failures one to three raise it to 3, and the fourth finds 3 and gives up.
constexpr int kBleAttemptsBeforeGivingUp = 3;
// Counts requests rather than failures. After three without an answer the type and subtype keep
// the values they already had.
constexpr quint8 kControllerTypeAttempts = 3;
// This counter is raised before it is tested, so the third failure is the one that gives up.
constexpr quint8 kControllerVersionAttempts = 3;
// Timeouts alone count towards this limit; another error leaves the count as it is and the read is
// tried again next turn.
constexpr quint8 kAudioTimeoutsAllowed = 2;
constexpr int kRadioVersionLength = 3;
constexpr quint8 kRadioVersionFailuresBeforeKick = 5;
constexpr int kDebugOffRepeats = 100;
constexpr int kRadioApiDebugLevel = 1007;
constexpr quint8 kDebugLevelQuiet = 3;
constexpr int kRadioApiRegion = 87;
constexpr int kRadioApiRange = 334;
constexpr int kRangeReplyCapacity = 128;
// The range is a 16-bit number at bytes 48 and 49 of the reply, low byte first, so a reply shorter
// than 50 bytes counts as failed.
constexpr int kRangeOffset = 48;
constexpr int kRadioApiOsdName = 346;
constexpr int kOsdNameApiLength = 10;
constexpr int kRadioApiBroadcast = 89;
constexpr int kRadioApiQuality = 76;
constexpr int kRadioApiTxByte = 93;
constexpr int kRadioApiChannelBlock = 363;
// The channel block is shifted by one place when it is written back; 51 bytes leave room for that.
constexpr int kChannelBlockCapacity = 51;
// Size of the channel block in a storage cell, smaller than the block read through the radio API.
// radioDirectFirstReads uses the same 28 bytes and the same cell numbers as plain literals, so a
// change here has to be repeated there.
constexpr int kStorageChannelBlockCapacity = 28;
constexpr int kStorageCellRegion = 1;
constexpr int kStorageCellTxChannels = 127;
constexpr int kStorageCellRxChannels = 118;
constexpr int kStorageCellQuality = 124;

// The first firmware whose video processor keeps LUTs, and the first controller firmware that stores them.
constexpr FwVersion3 kFirstLutVideoProcessor{2, 2, 0};
// Compared with a controller version whose patch number has been set to 0, so the threshold must
// keep patch 0 as well.
constexpr FwVersion3 kFirstLutController{1, 6, 0};

// Models whose channel block is read from a storage cell. A third-generation unit that also
// matches does not get there, because radioFirstReads tests for that generation first.
// radioDirectFirstReads repeats this condition in its own code.
bool readsStoredChannelBlock(quint32 model)
{
    return model == 768 || model == 769 || model >= 941;
}

// Asked only for side 1 below the fourth generation. For other models the broadcast flag stays
// clear and no request is sent.
bool hasBroadcastMode(quint32 model)
{
    return model == 986 || model == 996 || model == 998 || model == 1996;
}

} // namespace

// One turn of reads for a unit with a controller. The mutex is held only to copy or store values
// and is free during USB transfers and signals, so other threads do not wait for a slow unit.
// Failures show in flags that stay clear, not in the result, which is true in each case.
bool VornCommsThread::controllerFirstReads()
{
    // Collects what this turn has to announce. radioFirstReads adds to the same mask, so the
    // signal at the end covers both.
    quint64 bits = 0;

    // Identity. A model chosen by the user stands in for the unit's own answer.
    bool identityKnown = false;
    {
        // With a model chosen by the user and no identity read, identityKnown stays false and the
        // request below is skipped too. Fan mode, audio phase and the radio reads then do not run,
        // while the component versions still follow identity.modelId.
        QMutexLocker lock(&mutex);
        if (modelInfoOverride || identityRead) {
            identityKnown = identityRead;
            if (identityRead)
                reconnectCounter = 0;
        }
    }
    if (!identityKnown && !locked([&] { return modelInfoOverride; })) {
        // The request works on a copy, and only three fields are taken back. A controller type and
        // subtype already stored are therefore left alone by an identity read.
        VornModelInfo info = getModelInfo();
        if (wrgb_get_identity(handle, &info) == 0) {
            QMutexLocker lock(&mutex);
            identity.modelId = info.modelId;
            identity.serialNumber = info.serialNumber;
            identity.hwRevision = info.hwRevision;
            identityRead = true;
            identityKnown = true;
            reconnectCounter = 0;
            bits |= DeviceInfoBit::Identity;
        }
    }

    if (identityKnown) {
        const quint32 model = locked([&] { return identity.modelId; });
        // The user confirms a first-generation model once per identity read; a confirmed choice is not asked again
        // at every later turn.
        if ((model == 720 || model == 725) && (bits & DeviceInfoBit::Identity)) {
            QMutexLocker lock(&mutex);
            modelSelectionPending = true;
        }
        // The fan mode is asked of model 725 alone.
        if (model == 725) {
            if (!locked([&] { return conn.fanRead; })) {
                quint8 mode = 0;
                if (wrgb_get_fan_mode(&mode) == 0) {
                    QMutexLocker lock(&mutex);
                    fanMode = mode;
                    conn.fanRead = true;
                }
            }
            // The bit follows the flag and not the read, so a turn that reads nothing still
            // announces the value. The audio phase below works the same way.
            if (locked([&] { return conn.fanRead; }))
                bits |= DeviceInfoBit::FanMode;
        }
        // radioSide is stored by radioFirstReads, which runs later in the turn, so the audio phase
        // is asked at the earliest one turn after the side is first known. Two timeouts end the
        // attempts, which keeps a unit that does not answer from delaying each turn.
        const bool audioApplies = locked([&] {
            return radioSide == 1 && !isFourthGenModel(identity.modelId) && conn.audioTimeouts < kAudioTimeoutsAllowed;
        });
        if (audioApplies) {
            if (!locked([&] { return conn.audioRead; })) {
                quint8 phase = 0;
                const int result = wrgb_get_audio_phase(&phase);
                QMutexLocker lock(&mutex);
                if (result == LIBUSB_ERROR_TIMEOUT)
                    ++conn.audioTimeouts;
                if (result == 0) {
                    audioPhase = phase;
                    conn.audioRead = true;
                }
            }
            if (locked([&] { return conn.audioRead; }))
                bits |= DeviceInfoBit::AudioPhase;
        }
    }

    // Component versions, for the components this model has.
    bool hasController = false, hasUsbDriver = false, hasVideoProcessor = false, hasBle = false;
    // The four flags start as false, so a component that is not reported as present is not asked
    // for its version.
    getModelComponents(locked([&] { return identity.modelId; }), &hasController, &hasUsbDriver, &hasVideoProcessor,
                       &hasBle);

    if (hasController) {
        bool versionFailed = false;
        if (!locked([&] { return conn.controllerVersionRead; })) {
            FwVersion3 version;
            // A failed version read also holds back the type request of this turn, so a controller
            // that is not answering gets one request instead of two. This includes the turn in
            // which the version is given up.
            versionFailed = wrgb_get_controller_version(&version) != 0;
            QMutexLocker lock(&mutex);
            if (!versionFailed) {
                controllerVersion = version;
                conn.controllerVersionRead = true;
                bits |= DeviceInfoBit::ControllerVersion;
            } else if (++controllerVersionFailures >= kControllerVersionAttempts) {
                // A controller that never tells its version is taken for the oldest one, as a failed read always
                // was; until then the version counts as unknown and is asked again next turn.
                controllerVersion = FwVersion3{0, 0, 0};
                // Setting the flag after giving up also releases checkLutSizeAndReread, which
                // waits for it. Version 0.0.0 then lies below the 1.6.0 needed for LUTs, so a unit
                // below the fourth generation gets no flash read.
                conn.controllerVersionRead = true;
                bits |= DeviceInfoBit::ControllerVersion;
            }
        }
        // A model chosen by the user is not enough here: the unit must have answered its identity
        // itself.
        const bool typeWanted = locked([&] {
            return identityRead && !controllerTypeRead && controllerTypeAttempts < kControllerTypeAttempts;
        });
        if (!versionFailed && typeWanted) {
            VornModelInfo info = getModelInfo();
            const int result = wrgb_get_controller_type(handle, &info);
            QMutexLocker lock(&mutex);
            // Raised whatever the result, so three failures end the requests until the counter is
            // reset.
            ++controllerTypeAttempts;
            if (result == 0) {
                identity.controllerType = info.controllerType;
                identity.controllerSubtype = info.controllerSubtype;
                controllerTypeRead = true;
                bits |= DeviceInfoBit::ControllerType;
            }
        }
    }

    // Shared by components that differ only in flag, member, read method and bit, passed as member
    // pointers. The transfer runs before the mutex is taken, and the version and its flag are
    // stored under one lock so that no thread sees the flag without the value. A failure changes
    // nothing and has no limit on retries.
    auto readVersion = [&](bool present, bool ConnectionFlags::*flag, FwVersion3 VornCommsThread::*member,
                           int (VornCommsThread::*read)(FwVersion3 *), quint64 bit) {
        if (!present || locked([&] { return conn.*flag; }))
            return;
        FwVersion3 version;
        if ((this->*read)(&version) != 0)
            return;
        QMutexLocker lock(&mutex);
        this->*member = version;
        conn.*flag = true;
        bits |= bit;
    };
    readVersion(hasVideoProcessor, &ConnectionFlags::videoProcessorVersionRead, &VornCommsThread::videoProcessorVersion,
                &VornCommsThread::wrgb_get_video_processor_version, DeviceInfoBit::VideoProcessorVersion);
    readVersion(hasUsbDriver, &ConnectionFlags::usbDriverVersionRead, &VornCommsThread::usbDriverVersion,
                &VornCommsThread::wrgb_get_usb_driver_version, DeviceInfoBit::UsbDriverVersion);

    if (hasBle && !locked([&] { return conn.bleVersionRead; })) {
        quint16 version = 0;
        const int result = wrgb_get_ble_version(&version);
        QMutexLocker lock(&mutex);
        if (result == 0) {
            bleVersion = version;
            bleReadAttempts = 0;
            conn.bleVersionRead = true;
            bits |= DeviceInfoBit::BleVersion;
        } else if (bleReadAttempts < kBleAttemptsBeforeGivingUp) {
            // Starting from 0, three failed turns store 1, 2 and 3 here; the fourth takes the
            // branch below.
            ++bleReadAttempts;
        } else {
            // A module that never answers is shown as version 0 rather than asked for ever.
            bleVersion = 0;
            bleReadAttempts = 0;
            conn.bleVersionRead = true;
            bits |= DeviceInfoBit::BleVersion;
        }
    }

    // The order matters: checkLutSizeAndReread uses the controller and video processor versions
    // read above, so it can act on them in the same turn.
    if (locked([&] { return identityRead; })) {
        radioFirstReads(bits);
        checkLutSizeAndReread();
    }

    // Emitted after the locks are released, because a directly connected slot may call back into a
    // getter that takes the mutex.
    if (bits)
        emit deviceInfoChanged(static_cast<qlonglong>(bits));
    return true;
}

// The radio's versions, side, channels, region, range, name and modes, through the path of the unit's generation.
void VornCommsThread::radioFirstReads(quint64 &bits)
{
    // One copy of the identity serves the whole pass, so the model and generation cannot change
    // between two steps.
    const VornModelInfo info = getModelInfo();
    const quint32 model = info.modelId;
    const bool fourthGen = isFourthGenModel(model);
    const bool thirdGen = isThirdGenModel(model);
    const auto flag = [&](bool ConnectionFlags::*f) { return locked([&] { return conn.*f; }); };

    // 1. Radio application version.
    quint8 version[kRadioVersionLength] = {};
    // The version comes first and acts as a gate: until it has been read, the method returns here
    // and none of the later steps sends a request.
    if (!flag(&ConnectionFlags::radioVersionRead)) {
        const int result =
            fourthGen ? vorn_lyrax_get_version(handle, version) : vorn_get_version_bridged(handle, version);
        // The bit is set before the result is looked at, so a failed attempt is announced too. If
        // earlier attempts have failed, the signal goes out at once, and the caller sends the same
        // bits again at the end of its turn.
        bits |= fourthGen ? DeviceInfoBit::RadioAppVersionLyrax : DeviceInfoBit::RadioAppVersion;
        if (locked([&] { return radioVersionRetries; }) != 0)
            emit deviceInfoChanged(static_cast<qlonglong>(bits));
        const quint8 quiet = kDebugLevelQuiet;
        if (result != 0) {
            bool kick = false;
            {
                // Starting from 0, failures one to four only return; the fifth resets the count to
                // 0 and sets kick. The flag carries the decision out of the lock, so the command
                // is sent with the mutex free.
                QMutexLocker lock(&mutex);
                if (++radioVersionRetries >= kRadioVersionFailuresBeforeKick) {
                    radioVersionRetries = 0;
                    kick = true;
                }
            }
            // A radio flooding its link with debug output answers nothing else: silence it and count again.
            if (kick) {
                if (fourthGen)
                    vorn_lyrax_api_set(handle, kRadioApiDebugLevel, &quiet, 1);
                else
                    vorn_api_set_resend_bridged(handle, 0, kDebugOffRepeats);
            }
            return;
        }
        {
            QMutexLocker lock(&mutex);
            std::copy(version, version + kRadioVersionLength, radioVersions.begin());
            conn.radioVersionRead = true;
        }
        // A radio that does answer is silenced as well, once per version read. Below the fourth
        // generation this asks for 0 repeats, against the 100 used when the radio has stopped
        // answering.
        if (fourthGen)
            vorn_lyrax_api_set(handle, kRadioApiDebugLevel, &quiet, 1);
        else
            vorn_api_set_resend_bridged(handle, 0, 0);
    }

    // 2. Side: third-generation units are known by their model.
    if (!flag(&ConnectionFlags::sideRead)) {
        // In the third-generation branch no request is sent, so result keeps its 0 and the side
        // alone decides.
        int side = 0;
        int result = 0;
        if (fourthGen)
            result = vorn_lyrax_get_side(handle, &side);
        else if (thirdGen)
            side = getDeviceType(model);
        else
            result = vorn_get_side_bridged(&side);
        // A side of 0 counts as no answer: the flag stays clear and the side is asked again next
        // turn. The channel block waits for that flag.
        if (result == 0 && side != 0) {
            QMutexLocker lock(&mutex);
            radioSide = side;
            conn.sideRead = true;
            bits |= DeviceInfoBit::RadioSide;
        }
    }
    const int side = locked([&] { return radioSide; });

    // 3. Channel block, below the fourth generation, for the units that keep one. Others have nothing to read here
    // and their flags stay clear: announcing the side each turn until they were set would go on for ever.
    const bool keepsChannelBlock = thirdGen || readsStoredChannelBlock(model);
    if (!fourthGen && keepsChannelBlock && flag(&ConnectionFlags::sideRead)
        && (!flag(&ConnectionFlags::channelBlockRead) || !flag(&ConnectionFlags::api93Read))) {
        bits |= DeviceInfoBit::RadioSide;
        // Side 1 of the third generation needs two separate answers, each with its own flag, so
        // when one fails only that one is repeated next turn.
        if (thirdGen && side == 1) {
            if (!flag(&ConnectionFlags::api93Read)) {
                quint8 value = 0;
                int length = 1;
                if (vorn_api_get_bridged(handle, kRadioApiTxByte, nullptr, 0, &value, &length) == 0 && length >= 1) {
                    QMutexLocker lock(&mutex);
                    radioApi93Byte = value;
                    conn.api93Read = true;
                }
            }
            if (!flag(&ConnectionFlags::channelBlockRead)) {
                std::array<quint8, kChannelBlockCapacity> block{};
                int length = kChannelBlockCapacity;
                // length goes in as the room in the buffer and comes back as the number of bytes
                // received. It is checked before the copy, since a count above 51 would read past
                // the end of block.
                if (vorn_api_get_bridged(handle, kRadioApiChannelBlock, nullptr, 0, block.data(), &length) == 0
                    && length >= 0 && length <= kChannelBlockCapacity) {
                    QMutexLocker lock(&mutex);
                    // Cleared first so that a shorter block does not leave the tail of a longer
                    // one behind it.
                    channelBlock.fill(0);
                    std::copy(block.cbegin(), block.cbegin() + length, channelBlock.begin());
                    channelBlockLength = static_cast<quint8>(length);
                    conn.channelBlockRead = true;
                    bits |= DeviceInfoBit::ChannelBlock;
                }
            }
        } else if (thirdGen) {
            // The other side of the third generation has nothing to fetch here. Setting both flags
            // ends this step, which would otherwise announce the side each turn.
            QMutexLocker lock(&mutex);
            conn.api93Read = true;
            conn.channelBlockRead = true;
        } else if (readsStoredChannelBlock(model) && (side == 1 || side == 2)) {
            std::array<quint8, kStorageChannelBlockCapacity> block{};
            int length = kStorageChannelBlockCapacity;
            // The cell depends on the side: 127 for side 1, 118 for side 2. With another side no
            // request is made and the flags stay clear.
            const int cell = side == 1 ? kStorageCellTxChannels : kStorageCellRxChannels;
            if (vorn_storage_get_bridged(cell, block.data(), &length) == 0 && length >= 0
                && length <= kStorageChannelBlockCapacity) {
                QMutexLocker lock(&mutex);
                channelBlock.fill(0);
                std::copy(block.cbegin(), block.cbegin() + length, channelBlock.begin());
                channelBlockLength = static_cast<quint8>(length);
                conn.channelBlockRead = true;
                // These units are not asked for the single byte, but the step ends only when both
                // flags are set, so this one is set along with the block.
                conn.api93Read = true;
                bits |= DeviceInfoBit::ChannelBlock;
            }
        }
    }

    // 4. Region; third- and fourth-generation units then join the wired-pairing list as entry 0.
    bool lastReadFailed = false;
    // When the region is already known this step is skipped and lastReadFailed stays false, which
    // matters to the range step below.
    if (!flag(&ConnectionFlags::regionRead)) {
        quint8 code = 0;
        int length = 1;
        int result;
        if (fourthGen)
            result = vorn_lyrax_api_get(handle, kRadioApiRegion, nullptr, 0, &code, &length);
        else if (thirdGen)
            result = vorn_api_get_bridged(handle, kRadioApiRegion, nullptr, 0, &code, &length);
        else
            result = vorn_storage_get_bridged(kStorageCellRegion, &code, &length);
        // A successful call that brings no byte is a failure too; otherwise the initial 0 would be
        // stored as the region.
        lastReadFailed = result != 0 || length < 1;
        if (!lastReadFailed) {
            {
                // This lock ends before enterConnectedUnitInWiredList is called, because that
                // method takes the same mutex itself and would deadlock on a non-recursive one.
                QMutexLocker lock(&mutex);
                region = code;
                conn.regionRead = true;
            }
            bits |= DeviceInfoBit::Region;
            if (fourthGen || thirdGen)
                enterConnectedUnitInWiredList();
        }
    }

    // 5. Radio range, which only fourth-generation radios report.
    if (!locked([&] { return radioRangeKnown; })) {
        if (fourthGen) {
            std::array<quint8, kRangeReplyCapacity> reply{};
            int length = kRangeReplyCapacity;
            lastReadFailed = vorn_lyrax_api_get(handle, kRadioApiRange, nullptr, 0, reply.data(), &length) != 0
                             || length < kRangeOffset + 2;
            if (!lastReadFailed) {
                QMutexLocker lock(&mutex);
                // Low byte first: 0x2C at byte 48 and 0x01 at byte 49 give 0x012C, which is 300.
                radioRange = static_cast<quint16>(reply[kRangeOffset] | (reply[kRangeOffset + 1] << 8));
                radioRangeKnown = true;
                bits |= DeviceInfoBit::RadioRange;
            }
        } else if (!lastReadFailed) {
            // For the other generations the range is marked as known without storing a value, so
            // it is announced once. A region read that failed in this turn puts this off to the
            // next.
            QMutexLocker lock(&mutex);
            radioRangeKnown = true;
            bits |= DeviceInfoBit::RadioRange;
        }
    }

    // 6. On-screen name, broadcast and quality modes.
    bool settingsFailed = false;
    // Reads one byte setting unless its flag is already set. Failure and an empty reply both set
    // settingsFailed, which makes the MAC version wait, and leave the flag clear for another try.
    // The request is passed as a function because the API and the storage cells are called
    // differently.
    auto readByte = [&](bool ConnectionFlags::*f, quint8 VornCommsThread::*member, quint64 bit,
                        const std::function<int(quint8 *, int *)> &read) {
        if (flag(f))
            return;
        quint8 value = 0;
        int length = 1;
        if (read(&value, &length) != 0 || length < 1) {
            settingsFailed = true;
            return;
        }
        QMutexLocker lock(&mutex);
        this->*member = value;
        conn.*f = true;
        bits |= bit;
    };
    if (fourthGen) {
        if (!flag(&ConnectionFlags::osdNameRead)) {
            std::array<quint8, kOsdNameApiLength> name{};
            int length = kOsdNameApiLength;
            if (vorn_lyrax_api_get(handle, kRadioApiOsdName, nullptr, 0, name.data(), &length) == 0) {
                // storeOsdName sets the read flag itself. A reply of length 0 is therefore stored
                // as an empty name and not asked again.
                storeOsdName(name.data(), std::max(0, std::min(length, kOsdNameApiLength)), true);
                bits |= DeviceInfoBit::OsdName;
            } else {
                settingsFailed = true;
            }
        }
    } else if (side == 1) {
        if (!flag(&ConnectionFlags::osdNameRead)) {
            std::array<quint8, 30> name{};
            // The third generation answers a name of at most 10 bytes through the API, the older
            // units a block of up to 30. The length offered must match the path, and the name is
            // cut to fit when it is stored.
            int length = thirdGen ? kOsdNameApiLength : int(name.size());
            const int result = thirdGen
                                   ? vorn_api_get_bridged(handle, kRadioApiOsdName, nullptr, 0, name.data(), &length)
                                   : vorn_read_osd_name_block_bridged(name.data(), &length);
            if (result == 0) {
                storeOsdName(name.data(), std::max(0, std::min(length, int(name.size()))), false);
                bits |= DeviceInfoBit::OsdName;
            } else {
                settingsFailed = true;
            }
        }
        if (hasBroadcastMode(model))
            readByte(&ConnectionFlags::broadcastRead, &VornCommsThread::broadcastMode, DeviceInfoBit::BroadcastMode,
                     [&](quint8 *v, int *n) {
                         return vorn_api_get_bridged(handle, kRadioApiBroadcast, nullptr, 0, v, n);
                     });
        // The same setting is reached in two ways: as API item 76 on the third generation, from
        // storage cell 124 on the others.
        if (model > 940)
            readByte(&ConnectionFlags::qualityRead, &VornCommsThread::qualityMode, DeviceInfoBit::QualityMode,
                     [&](quint8 *v, int *n) {
                         return thirdGen ? vorn_api_get_bridged(handle, kRadioApiQuality, nullptr, 0, v, n)
                                         : vorn_storage_get_bridged(kStorageCellQuality, v, n);
                     });
    }

    // 7. MAC version. Fourth-generation radios carry one version for both.
    if (!flag(&ConnectionFlags::macVersionRead) && !settingsFailed) {
        // No request is needed here: elements 0 to 2 are copied to 3 to 5, so an application
        // version of 1.4.2 is also held as the MAC version 1.4.2.
        if (fourthGen) {
            QMutexLocker lock(&mutex);
            // The version as stored when it was read, in this turn or an earlier one.
            for (int i = 0; i < kRadioVersionLength; ++i)
                radioVersions[3 + i] = radioVersions[i];
            conn.macVersionRead = true;
            bits |= DeviceInfoBit::RadioMacVersion;
        } else {
            quint8 word[4] = {};
            if (vorn_read_word_bridged(word) == 0) {
                QMutexLocker lock(&mutex);
                // Four bytes fill elements 3 to 6. radioDirectFirstReads stores three and puts
                // 0xFF in element 6.
                std::copy(word, word + 4, radioVersions.begin() + 3);
                conn.macVersionRead = true;
                bits |= DeviceInfoBit::RadioMacVersion;
            }
        }
    }
}

// The video processor's 3D LUT grid size, and the flash file system read again after a video processor upload.
// Versions are compared as versions: a video processor 10.0.0 is newer than 2.2.0.
void VornCommsThread::checkLutSizeAndReread()
{
    // The identity and both versions are copied once, and the decisions below use these copies.
    // controllerFirstReads calls this after the version reads so that the copies are current.
    const VornModelInfo info = getModelInfo();
    const FwVersion3 videoProcessor = getVideoProcessorVersion();
    const FwVersion3 controller = getControllerVersion();
    const bool fourthGen = isFourthGenModel(info.modelId);
    const bool fourthGenReceiver = fourthGen && getDeviceType(info.modelId) == 2;
    const bool lutCapableVideoProcessor = !versionLess(videoProcessor, kFirstLutVideoProcessor);

    if (!locked([&] { return conn.lutSizeChecked; })) {
        const bool asks = (!fourthGen && lutCapableVideoProcessor) || fourthGenReceiver;
        // A unit that is not asked for its grid size counts as checked at once, and a pending
        // flash read is dropped with it. This covers the models isKalo5Model accepts, even if
        // their version would qualify.
        if (!asks || isKalo5Model(info.modelId)) {
            QMutexLocker lock(&mutex);
            conn.lutSizeChecked = true;
            // If this request fails, lutSizeChecked stays clear: it is repeated next turn, and a
            // pending flash read waits with it.
            flashRereadPending = false;
        } else if (wrgb_get_lut_grid_size() == 0) {
            QMutexLocker lock(&mutex);
            conn.lutSizeChecked = true;
        }
    }

    bool hasController = false;
    getModelComponents(info.modelId, &hasController, nullptr, nullptr, nullptr);
    bool reread = false;
    {
        // Testing and clearing the pending flag under one lock means that a request is taken once.
        // A return here leaves it pending, whereas a unit ruled out further down has used it up.
        QMutexLocker lock(&mutex);
        // Whether the unit keeps LUTs, and where, follows its controller version: the read waits for it.
        if (!conn.lutSizeChecked || !flashRereadPending || (hasController && !conn.controllerVersionRead))
            return;
        flashRereadPending = false;
        reread = lutFileSystem != nullptr;
    }
    // Dropping the patch number leaves major and minor to decide: 1.6.3 becomes 1.6.0 and passes,
    // 1.5.9 becomes 1.5.0 and does not. A fourth-generation receiver passes without this test.
    const FwVersion3 controllerMajorMinor{controller.major, controller.minor, 0};
    reread = reread
             && (fourthGenReceiver
                 || (!fourthGen && !versionLess(controllerMajorMinor, kFirstLutController) && lutCapableVideoProcessor));
    if (!reread)
        return;
    // The same result id goes out twice: with false before the read begins and with true once it
    // has succeeded.
    emit setFinished(false, static_cast<qlonglong>(SettingResult::FlashReread));
    {
        // The old entries are dropped under the file system's own lock, which is released before
        // readFlashFilesystem is given the same object.
        LutFileSystem::Locker lock(*lutFileSystem);
        lutFileSystem->clear();
    }
    const int result = readFlashFilesystem(lutFileSystem, false);
    if (result == 0) {
        emit setFinished(true, static_cast<qlonglong>(SettingResult::FlashReread));
    } else if (result == -4) {
        // The unit asks to be read again (it has just moved its file system): its presets are there, so the read
        // is tried once more next turn rather than reported as a file system to be made anew.
        QMutexLocker lock(&mutex);
        flashRereadPending = true;
    } else {
        // Reported as a requested read's result is: only an empty flash makes the window lay a new file system,
        // a read error or damaged entries leave the user's presets where they are.
        emit setFinished(false, static_cast<qlonglong>(flashReadFailureId(result)));
    }
}

// Copies at most one byte less than osdName holds, so the last byte stays 0 and the name is always
// terminated. With printableOnly, a byte outside 0x20 to 0x7E becomes 0 and so ends the name for a
// reader that stops at the first zero: 'C', 'A', 'M', 0xFF reads as CAM.
void VornCommsThread::storeOsdName(const quint8 *name, int length, bool printableOnly)
{
    QMutexLocker lock(&mutex);
    osdName.fill(0);
    const int n = std::min(length, int(osdName.size()) - 1);
    for (int i = 0; i < n; ++i) {
        const quint8 c = name[i];
        osdName[i] = (printableOnly && (c < 0x20 || c > 0x7E)) ? '\0' : char(c);
    }
    conn.osdNameRead = true;
}

// Called once the region has been read, by which time the radio version is stored as well, so the
// entry is filled from complete values. Without a list it does nothing and emits nothing.
void VornCommsThread::enterConnectedUnitInWiredList()
{
    {
        QMutexLocker lock(&mutex);
        if (!wiredDeviceList)
            return;
        ConnectedDevice unit;
        unit.handle = handle;
        unit.identity = identity;
        // The region byte is read as signed before it is widened, so 0xFF enters the list as -1
        // and not as 255.
        unit.regionCode = static_cast<qint8>(region);
        unit.radioVersion = FwVersion3{radioVersions[0], radioVersions[1], radioVersions[2]};
        const quint32 serial = identity.serialNumber;
        // An entry with the same serial number is removed first, so a unit whose region is read
        // again replaces its old entry and does not appear twice.
        wiredDeviceList->erase(std::remove_if(wiredDeviceList->begin(), wiredDeviceList->end(),
                                              [serial](const ConnectedDevice &d) {
                                                  return d.identity.serialNumber == serial;
                                              }),
                               wiredDeviceList->end());
        wiredDeviceList->append(unit);
    }
    // Both signals are emitted after the lock has ended, so a directly connected slot can take the
    // mutex to look at the list.
    emit sendDebugOutput(QStringLiteral("Wired Pairing: Device Added\n"));
    emit wiredPairingStatus(-1, false, 0);
}

// The counterpart of controllerFirstReads for a radio reached without the bridged calls. Side and
// version are tried independently, and the remaining items wait for the version. Here too the
// result is true in each case, and a failure shows as a flag that stays clear.
bool VornCommsThread::radioDirectFirstReads()
{
    quint64 bits = 0;
    const bool sideKnown = locked([&] { return conn.sideRead; });
    const bool versionKnown = locked([&] { return conn.radioVersionRead; });

    if (!sideKnown) {
        int side = 0;
        if (vorn_get_side(&side) == 0) {
            QMutexLocker lock(&mutex);
            radioSide = side;
            conn.sideRead = true;
            bits |= DeviceInfoBit::RadioSide;
        }
    }

    // Set from the flag and not from the read, so once the side is known each turn announces it
    // and the signal at the end goes out.
    if (locked([&] { return conn.sideRead; }))
        bits |= DeviceInfoBit::RadioSide;

    if (!versionKnown) {
        quint8 version[kRadioVersionLength] = {};
        int length = kRadioVersionLength;
        // Three numbers and a major other than 0, or no version: a module that answers less is read again.
        if (vorn_get_version(handle, version, &length) == 0 && length >= kRadioVersionLength && version[0] != 0) {
            QMutexLocker lock(&mutex);
            std::copy(version, version + kRadioVersionLength, radioVersions.begin());
            conn.radioVersionRead = true;
            bits |= DeviceInfoBit::RadioAppVersion;
        }
    }
    // Once the version is known, each item still unread is tried on every turn until it has been read once, also
    // after a region or channel write has marked it unread.
    if (locked([&] { return conn.radioVersionRead; })) {
        // Read after the side request above, so a side obtained in this turn already selects the
        // channel cell.
        const quint32 model = locked([&] { return identity.modelId; });
        const int side = locked([&] { return radioSide; });
        // A side other than 1 or 2 has no cell to read from, so the block is left unread.
        if ((model == 768 || model == 769 || model >= 941) && !locked([&] { return conn.channelBlockRead; })
            && (side == 1 || side == 2)) {
            quint8 block[28] = {};
            int blockLength = sizeof block;
            if (vorn_storage_get(side == 1 ? 127 : 118, block, &blockLength) == 0) {
                QMutexLocker lock(&mutex);
                // The reported length is limited to 0 to 28 before the copy, so a wrong count
                // cannot read past the buffer. The bridged path refuses such a count instead and
                // asks again.
                const int n = std::max(0, std::min<int>(blockLength, sizeof block));
                channelBlock.fill(0); // nothing of an earlier, longer block stays behind this one
                std::copy(block, block + n, channelBlock.begin());
                channelBlockLength = static_cast<quint8>(n);
                conn.channelBlockRead = true;
                bits |= DeviceInfoBit::ChannelBlock;
            }
        }
        if (!locked([&] { return conn.regionRead; })) {
            quint8 code = 0;
            int codeLength = 1;
            // An empty reply is not taken as region 0; the flag stays clear and the cell is read
            // again next turn.
            if (vorn_storage_get(1, &code, &codeLength) == 0 && codeLength >= 1) {
                QMutexLocker lock(&mutex);
                region = code;
                conn.regionRead = true;
                bits |= DeviceInfoBit::Region;
            }
        }
        if (!locked([&] { return conn.macVersionRead; })) {
            quint8 word[4] = {};
            int wordLength = sizeof word;
            // Three bytes are enough, because only three are copied. A shorter reply leaves the
            // stored version untouched.
            if (vorn_read_word(word, &wordLength, false) == 0 && wordLength >= 3) {
                QMutexLocker lock(&mutex);
                std::copy(word, word + 3, radioVersions.begin() + 3);
                // Element 6 holds the fourth byte on the bridged path. Overwriting it with 0xFF
                // keeps a value from an earlier read from staying behind the new version.
                radioVersions[6] = 0xFF;
                conn.macVersionRead = true;
                bits |= DeviceInfoBit::RadioMacVersion;
            }
        }
    }
    if (bits)
        emit deviceInfoChanged(static_cast<qlonglong>(bits));
    return true;
}
