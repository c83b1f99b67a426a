// What the worker reads of a unit after it connects: each item only while its read flag is clear, so a steady link
// costs nothing and a failed read is simply tried again next turn.

#include "VornCommsThread.h"

#include "ModelCatalogue.h"
#include "UsbBackend.h"

#include <QMutexLocker>

namespace {

constexpr int kBleAttemptsBeforeGivingUp = 3;
constexpr quint8 kControllerTypeAttempts = 3;
constexpr quint8 kAudioTimeoutsAllowed = 2;
constexpr int kRadioVersionLength = 3;

} // namespace

bool VornCommsThread::controllerFirstReads()
{
    quint64 bits = 0;

    // Identity. A model chosen by the user stands in for the unit's own answer.
    bool identityKnown = false;
    {
        QMutexLocker lock(&mutex);
        if (modelInfoOverride || identityRead) {
            identityKnown = identityRead;
            if (identityRead)
                reconnectCounter = 0;
        }
    }
    if (!identityKnown && !locked([&] { return modelInfoOverride; })) {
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
        if (model == 720 || model == 725) {
            QMutexLocker lock(&mutex);
            modelSelectionPending = true;
        }
        if (model == 725) {
            if (!locked([&] { return conn.fanRead; })) {
                quint8 mode = 0;
                if (wrgb_get_fan_mode(&mode) == 0) {
                    QMutexLocker lock(&mutex);
                    fanMode = mode;
                    conn.fanRead = true;
                }
            }
            if (locked([&] { return conn.fanRead; }))
                bits |= DeviceInfoBit::FanMode;
        }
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
    getModelComponents(locked([&] { return identity.modelId; }), &hasController, &hasUsbDriver, &hasVideoProcessor,
                       &hasBle);

    if (hasController) {
        bool versionFailed = false;
        if (!locked([&] { return conn.controllerVersionRead; })) {
            FwVersion3 version;
            versionFailed = wrgb_get_controller_version(&version) != 0;
            if (!versionFailed) {
                QMutexLocker lock(&mutex);
                controllerVersion = version;
                conn.controllerVersionRead = true;
                bits |= DeviceInfoBit::ControllerVersion;
            }
        }
        const bool typeWanted = locked([&] {
            return identityRead && !controllerTypeRead && controllerTypeAttempts < kControllerTypeAttempts;
        });
        if (!versionFailed && typeWanted) {
            VornModelInfo info = getModelInfo();
            const int result = wrgb_get_controller_type(handle, &info);
            QMutexLocker lock(&mutex);
            ++controllerTypeAttempts;
            if (result == 0) {
                identity.controllerType = info.controllerType;
                identity.controllerSubtype = info.controllerSubtype;
                controllerTypeRead = true;
                bits |= DeviceInfoBit::ControllerType;
            }
        }
    }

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
            ++bleReadAttempts;
        } else {
            // A module that never answers is shown as version 0 rather than asked for ever.
            bleVersion = 0;
            bleReadAttempts = 0;
            conn.bleVersionRead = true;
            bits |= DeviceInfoBit::BleVersion;
        }
    }

    if (bits)
        emit deviceInfoChanged(static_cast<qlonglong>(bits));
    return true;
}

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

    if (locked([&] { return conn.sideRead; }))
        bits |= DeviceInfoBit::RadioSide;

    if (!versionKnown) {
        quint8 version[kRadioVersionLength] = {};
        int length = kRadioVersionLength;
        if (vorn_get_version(handle, version, &length) == 0 && length >= kRadioVersionLength) {
            {
                QMutexLocker lock(&mutex);
                std::copy(version, version + kRadioVersionLength, radioVersions.begin());
                conn.radioVersionRead = true;
            }
            bits |= DeviceInfoBit::RadioAppVersion;
            if (version[0] != 0) {
                const quint32 model = locked([&] { return identity.modelId; });
                const int side = locked([&] { return radioSide; });
                if ((model == 768 || model == 769 || model >= 941) && !locked([&] { return conn.channelBlockRead; })
                    && (side == 1 || side == 2)) {
                    quint8 block[28] = {};
                    int blockLength = sizeof block;
                    if (vorn_storage_get(side == 1 ? 127 : 118, block, &blockLength) == 0) {
                        QMutexLocker lock(&mutex);
                        const int n = std::max(0, std::min<int>(blockLength, sizeof block));
                        std::copy(block, block + n, channelBlock.begin());
                        channelBlockLength = static_cast<quint8>(n);
                        conn.channelBlockRead = true;
                        bits |= DeviceInfoBit::ChannelBlock;
                    }
                }
                if (!locked([&] { return conn.regionRead; })) {
                    quint8 code = 0;
                    int codeLength = 1;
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
                    if (vorn_read_word(word, &wordLength, false) == 0 && wordLength >= 3) {
                        QMutexLocker lock(&mutex);
                        std::copy(word, word + 3, radioVersions.begin() + 3);
                        radioVersions[6] = 0xFF;
                        conn.macVersionRead = true;
                        bits |= DeviceInfoBit::RadioMacVersion;
                    }
                }
            }
        }
    }
    if (bits)
        emit deviceInfoChanged(static_cast<qlonglong>(bits));
    return true;
}
