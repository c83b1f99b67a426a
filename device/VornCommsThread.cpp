/*
 * Gives other threads their way to steer the device worker and to read what it has learnt. A
 * request stores its argument and sets its bit in PendingSettingsMask or PendingUpgradeMask under
 * mutex, then wakes the worker once the lock is released. Requests of one kind made before they
 * are served therefore merge into one, with the last stored argument. Getters copy the worker's
 * state out under the same mutex. That mutex is not recursive, so a caller that holds
 * deviceListMutex() must not call the locking methods here.
 */
#include "VornCommsThread.h"

#include "Clock.h"
#include "ModelCatalogue.h"
#include "PlatformFacts.h"
#include "UsbBackend.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

// Null until the main window sets it, so code that can run earlier has to test it.
VornCommsThread *gCommsThread = nullptr;

namespace {

// A UTF-8 copy of at most maxBytes bytes that never ends inside a multi-byte character.
QByteArray utf8Prefix(const QString &text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // Index cut is valid here because the array is longer than maxBytes. With a limit of 30, 29
    // ASCII letters and a two-byte "é" make 31 bytes: byte 30 is a continuation byte, byte 29
    // starts the character, so the cut lands at 29 and the whole "é" goes.
    int cut = maxBytes;
    // Continuation bytes are 10xxxxxx: step back to the start of the character that does not fit.
    while (cut > 0 && (static_cast<quint8>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

} // namespace

// upgradeStamp is built from clock, so clock has to stay declared before it in the class: members
// are initialised in declaration order, not in the order of this list.
VornCommsThread::VornCommsThread(QObject *parent)
    : QObject(parent), usb(UsbBackend::instance()), clock(Clock::instance()),
      upgradeStamp(SharedStamp::upgradeStamp(clock))
{
}

// Neither stops the worker nor frees the lists and file system handed over by pointer; their owner
// does that.
VornCommsThread::~VornCommsThread() = default;

quint32 VornCommsThread::readUpgradeStamp()
{
    return upgradeStamp.read();
}

void VornCommsThread::writeUpgradeStamp(quint32 utcSeconds)
{
    // The caller gets no result: a failed write is logged and the upgrade step goes on without a
    // new stamp.
    if (!upgradeStamp.write(utcSeconds))
        qDebug().noquote() << QStringLiteral("Upgrade stamp not written: %1").arg(upgradeStamp.filePath());
}

// ---------------------------------------------------------------------------------------------------------------
// Lifecycle

void VornCommsThread::requestStart()
{
    {
        QMutexLocker lock(&mutex);
        // Set before the signal goes out, so a requestStop that follows at once already finds
        // running true and is not ignored.
        running = true;
    }
    // Emitted with the lock released: a directly connected slot may call a getter, which would
    // deadlock on the mutex.
    emit threadStartRequested();
}

void VornCommsThread::requestStop()
{
    {
        QMutexLocker lock(&mutex);
        // A stop without a preceding start leaves no flag behind that could end a later run.
        if (running)
            stopRequested = true;
    }
    // A wired pairing run checks only its own cancel flag between units.
    wiredPairingCancel = true;
    waitCondition.wakeAll();
}

void VornCommsThread::waitForWork(int ms)
{
    // Held from the test of the flag into the wait. requestStop sets the flag under this mutex, so
    // it cannot slip in between the test and the sleep.
    QMutexLocker lock(&mutex);
    // A stop that came after the loop looked at the flag has woken nobody yet: it must not cost a whole wait.
    if (!stopRequested)
        clock.wait(waitCondition, mutex, ms);
}

// ---------------------------------------------------------------------------------------------------------------
// Request setters

void VornCommsThread::wakeWorker()
{
    // Callers release the mutex first, so the woken worker can take it and slots of killTaskWait
    // may use the getters.
    waitCondition.wakeAll();
    emit killTaskWait();
}

bool VornCommsThread::requestRegion(quint8 regionCode, bool unii5)
{
    // Both bits share requestedRegion: if both kinds are pending, the later code replaces the
    // earlier one for both.
    return raiseSetting(unii5 ? SettingBit::Unii5Region : SettingBit::Region, [&] { requestedRegion = regionCode; });
}

bool VornCommsThread::requestChannels(const quint8 *block)
{
    // A null block still raises the bit and keeps the block stored before. The stored length and
    // option stay as the last requestChannelsEx left them.
    return raiseSetting(SettingBit::Channels, [&] {
        if (block)
            std::copy(block, block + requestedChannelBlock.size(), requestedChannelBlock.begin());
    });
}

bool VornCommsThread::requestChannelsEx(const quint8 *block, quint8 length, quint8 option)
{
    return raiseSetting(SettingBit::Channels, [&] {
        // Copies all 52 bytes whatever length says, so a shorter block still needs a buffer of 52.
        if (block)
            std::copy(block, block + requestedChannelBlock.size(), requestedChannelBlock.begin());
        requestedChannelBlockLength = length;
        channelOption = option;
    });
}

bool VornCommsThread::requestOsdName(const QString &name)
{
    // One byte of the 31 is kept for the NUL, which leaves 30 for the text.
    const QByteArray bytes = utf8Prefix(name, static_cast<int>(osdName.size()) - 1);
    return raiseSetting(SettingBit::OsdName, [&] {
        // Clears the tail of a longer earlier name and supplies the terminating NUL. There is no
        // separate field for the requested name, so getOsdName returns it before the unit has it.
        osdName.fill(0);
        std::copy(bytes.cbegin(), bytes.cend(), osdName.begin());
    });
}

bool VornCommsThread::requestFanMode(quint8 mode)
{
    return raiseSetting(SettingBit::FanMode, [&] { requestedFanMode = mode; });
}

bool VornCommsThread::requestAudioPhase(quint8 phase)
{
    return raiseSetting(SettingBit::AudioPhase, [&] { requestedAudioPhase = phase; });
}

bool VornCommsThread::requestQualityMode(quint8 mode)
{
    return raiseSetting(SettingBit::QualityMode, [&] { requestedQualityMode = mode; });
}

bool VornCommsThread::requestBroadcastMode(quint8 mode)
{
    return raiseSetting(SettingBit::BroadcastMode, [&] { requestedBroadcastMode = mode; });
}

bool VornCommsThread::requestWiredPairing(quint8 action)
{
    return raiseSetting(SettingBit::WiredPairing, [&] {
        wiredPairingAction = action;
        // Changes under the same lock as the action, so the worker cannot pair a new action with
        // the old number.
        ++wiredPairingRequestNumber;
    });
}

bool VornCommsThread::requestPairedDevices(quint8 action)
{
    return raiseSetting(SettingBit::PairedDevices, [&] { pairedDevicesAction = action; });
}

bool VornCommsThread::requestScreenControl(quint8 key)
{
    return raiseSetting(SettingBit::ScreenControl, [&] { screenControlKey = key; });
}

bool VornCommsThread::requestTraceLevel(quint8 level)
{
    return raiseSetting(SettingBit::TraceLevel, [&] { traceLevel = level; });
}

bool VornCommsThread::requestStartPairMode()
{
    // Requests without an argument pass an empty store; the bit alone carries them.
    return raiseSetting(SettingBit::StartPairMode, [] {});
}

bool VornCommsThread::requestScanForTx()
{
    return raiseSetting(SettingBit::ScanForTx, [] {});
}

bool VornCommsThread::requestSelectTx()
{
    return raiseSetting(SettingBit::SelectTx, [] {});
}

bool VornCommsThread::requestUnpairAll()
{
    return raiseSetting(SettingBit::UnpairAll, [] {});
}

bool VornCommsThread::requestFlashRead()
{
    return raiseSetting(SettingBit::FlashRead, [] {});
}

bool VornCommsThread::requestLutOn()
{
    return raiseSetting(SettingBit::LutOn, [] {});
}

bool VornCommsThread::requestLutOff()
{
    return raiseSetting(SettingBit::LutOff, [] {});
}

bool VornCommsThread::requestSplitScreen()
{
    return raiseSetting(SettingBit::SplitScreen, [] {});
}

bool VornCommsThread::requestSendMessage(const QString &text)
{
    return raiseSetting(SettingBit::SendMessage, [&] { sendMessageText = text; });
}

bool VornCommsThread::requestTraceMode(bool on)
{
    return raiseSetting(SettingBit::TraceMode, [&] { traceModeOn = on; });
}

bool VornCommsThread::requestFlashWrite(LutFileSystem *fileSystem)
{
    // Replaces the pointer that setLutFileSystem and requestLutUpload also set. It is not copied,
    // so the object must outlive the transfer.
    return raiseSetting(SettingBit::FlashWrite, [&] { lutFileSystem = fileSystem; });
}

bool VornCommsThread::requestLutUpload(LutFileSystem *fileSystem)
{
    return raiseSetting(SettingBit::LutUpload, [&] { lutFileSystem = fileSystem; });
}

namespace {
QByteArray imageCopy(const QByteArray *image)
{
    // Shares the bytes instead of duplicating them; a later change by the caller detaches its own
    // array. A null pointer becomes a null array, and the upload bit is raised all the same.
    return image ? *image : QByteArray();
}
} // namespace

void VornCommsThread::requestFx3Upgrade(const QByteArray *image)
{
    raiseUpgrade(FileId::UsbBridge, [&] { fx3Image = imageCopy(image); });
}

void VornCommsThread::requestFpgaUpgrade(const QByteArray *image)
{
    raiseUpgrade(FileId::VideoProcessor, [&] { fpgaImage = imageCopy(image); });
}

void VornCommsThread::requestRadio2Upgrade(const QByteArray *image)
{
    raiseUpgrade(FileId::RadioMac, [&] { radioMacImage = imageCopy(image); });
}

void VornCommsThread::requestStorageUpgrade(const QByteArray *script)
{
    raiseUpgrade(FileId::RadioStorage, [&] { storageScript = imageCopy(script); });
}

void VornCommsThread::requestControllerUpgrade(const QByteArray *image)
{
    raiseUpgrade(FileId::Controller, [&] { controllerImage = imageCopy(image); });
}

void VornCommsThread::requestXmegaUpgrade(const QByteArray *image)
{
    // Shares controllerImage with requestControllerUpgrade, so the later of the two calls decides
    // the image for both.
    raiseUpgrade(FileId::XmegaController, [&] { controllerImage = imageCopy(image); });
}

void VornCommsThread::requestRadio1Upgrade(const QByteArray *image, const QByteArray *script)
{
    // Image and script change under one lock, so the worker never sees a new image with an old
    // script. A null script clears the earlier one.
    raiseUpgrade(FileId::RadioApp, [&] {
        radioAppImage = imageCopy(image);
        radioAppScript = imageCopy(script);
    });
}

void VornCommsThread::requestDualRadioUpgrade(const QString &path)
{
    // Stores the path, not the contents, so the file has to stay in place until the upload has
    // run.
    raiseUpgrade(FileId::DualRadio, [&] { dualRadioFilePath = path; });
}

void VornCommsThread::setAppTraceFile(const QString &path)
{
    {
        QMutexLocker lock(&mutex);
        appTraceFile = path;
    }
    // No request bit stands for a trace file; the wake-up alone prompts the worker to look again.
    wakeWorker();
}

void VornCommsThread::setMacTraceFile(const QString &path)
{
    {
        QMutexLocker lock(&mutex);
        macTraceFile = path;
    }
    wakeWorker();
}

void VornCommsThread::setLutType(const QString &type)
{
    QMutexLocker lock(&mutex);
    lutType = type;
}

void VornCommsThread::requestCancelWiredPairing()
{
    // Atomic, so it needs no lock and can be set while the worker holds the mutex.
    wiredPairingCancel = true;
}

void VornCommsThread::setLutFileSystem(LutFileSystem *fileSystem)
{
    QMutexLocker lock(&mutex);
    lutFileSystem = fileSystem;
}

void VornCommsThread::setWiredDeviceList(QList<ConnectedDevice> *list)
{
    QMutexLocker lock(&mutex);
    // The mutex guards the list's contents as well as this pointer; use withWiredDeviceList or
    // deviceListMutex() to touch them.
    wiredDeviceList = list;
}

void VornCommsThread::setPairedDeviceList(QList<PairedDevice> *list)
{
    QMutexLocker lock(&mutex);
    pairedDeviceList = list;
}

// ---------------------------------------------------------------------------------------------------------------
// Getters

VornModelInfo VornCommsThread::getModelInfo()
{
    QMutexLocker lock(&mutex);
    return identity;
}

void VornCommsThread::setModelInfo(const VornModelInfo &info, bool enable)
{
    QMutexLocker lock(&mutex);
    // With enable false, info is ignored and the current identity stays; just the override ends.
    if (enable)
        identity = info;
    modelInfoOverride = enable;
}

quint32 VornCommsThread::getSerialNumber()
{
    QMutexLocker lock(&mutex);
    // The HID bootloader reports the running number alone; the application reports the full number already.
    if (bootloaderInfoRead)
        return identity.modelId * 100000u + identity.serialNumber;
    return identity.serialNumber;
}

bool VornCommsThread::isLpcBootloaderDetected()
{
    return locked([&] { return lpcBootloaderDetected; });
}

bool VornCommsThread::isHidBootloaderOpen()
{
    return locked([&] { return hidBootloaderOpen; });
}

bool VornCommsThread::isBootloaderInfoRead()
{
    return locked([&] { return bootloaderInfoRead; });
}

int VornCommsThread::getRadioSide()
{
    return locked([&] { return radioSide; });
}

FwVersion3 VornCommsThread::getControllerVersion()
{
    return locked([&] { return controllerVersion; });
}

FwVersion3 VornCommsThread::getVideoProcessorVersion()
{
    return locked([&] { return videoProcessorVersion; });
}

FwVersion3 VornCommsThread::getUsbDriverVersion()
{
    return locked([&] { return usbDriverVersion; });
}

RadioVersionRecord VornCommsThread::getRadioVersions()
{
    // Returned by value, so the seven bytes come from one moment even if the worker updates them
    // next.
    return locked([&] { return radioVersions; });
}

quint16 VornCommsThread::getBleVersion()
{
    return locked([&] { return bleVersion; });
}

quint64 VornCommsThread::pendingUpgradeMask()
{
    // A snapshot: the worker may clear bits as soon as the lock is released.
    return locked([&] { return PendingUpgradeMask; });
}

quint64 VornCommsThread::pendingSettingsMask()
{
    return locked([&] { return PendingSettingsMask; });
}

bool VornCommsThread::isModelSelectionPending()
{
    return locked([&] { return modelSelectionPending; });
}

int VornCommsThread::getUsbCommsMode()
{
    return locked([&] { return usbCommsMode; });
}

bool VornCommsThread::getRadioRange(quint16 *out)
{
    // Like the other readOut getters it returns true even when nothing has been read from the
    // unit, and accepts a null out. The return value is no sign that the number is valid.
    return readOut(out, [&] { return static_cast<quint16>(radioRange); });
}

bool VornCommsThread::getRegion(quint8 *out)
{
    return readOut(out, [&] { return static_cast<quint8>(region); });
}

bool VornCommsThread::getRadioApi93Byte(quint8 *out)
{
    return readOut(out, [&] { return static_cast<quint8>(radioApi93Byte); });
}

bool VornCommsThread::getFanMode(quint8 *out)
{
    return readOut(out, [&] { return static_cast<quint8>(fanMode); });
}

bool VornCommsThread::getAudioPhase(quint8 *out)
{
    return readOut(out, [&] { return static_cast<quint8>(audioPhase); });
}

bool VornCommsThread::getQualityMode(quint8 *out)
{
    return readOut(out, [&] { return static_cast<quint8>(qualityMode); });
}

bool VornCommsThread::getBroadcastMode(quint8 *out)
{
    return readOut(out, [&] { return static_cast<quint8>(broadcastMode); });
}

bool VornCommsThread::isRegionRead(bool *out)
{
    // The answer is in *out, not in the return value. The conn flags are cleared when a link
    // closes, so they speak for the current connection.
    return readOut(out, [&] { return static_cast<bool>(conn.regionRead); });
}

bool VornCommsThread::isChannelBlockRead(bool *out)
{
    return readOut(out, [&] { return static_cast<bool>(conn.channelBlockRead); });
}

bool VornCommsThread::isOsdNameRead(bool *out)
{
    return readOut(out, [&] { return static_cast<bool>(conn.osdNameRead); });
}

bool VornCommsThread::isQualityModeRead(bool *out)
{
    return readOut(out, [&] { return static_cast<bool>(conn.qualityRead); });
}

bool VornCommsThread::isBroadcastModeRead(bool *out)
{
    return readOut(out, [&] { return static_cast<bool>(conn.broadcastRead); });
}

bool VornCommsThread::getWiredPairingAction(int *out)
{
    return readOut(out, [&] { return static_cast<int>(wiredPairingAction); });
}

bool VornCommsThread::getPairedDevicesAction(int *out)
{
    return readOut(out, [&] { return static_cast<int>(pairedDevicesAction); });
}

bool VornCommsThread::getChannelBlock(quint8 *block, quint8 *length)
{
    QMutexLocker lock(&mutex);
    // Copies the block read from the unit, not the requested one; block needs room for 52 bytes.
    // Taking the length under the same lock keeps the two matched.
    if (block)
        std::copy(channelBlock.cbegin(), channelBlock.cend(), block);
    if (length)
        *length = channelBlockLength;
    return true;
}

bool VornCommsThread::getOsdName(char *name)
{
    QMutexLocker lock(&mutex);
    if (name) {
        std::copy(osdName.cbegin(), osdName.cend(), name);
        // Ends the string whatever the worker stored in the last byte.
        name[osdName.size() - 1] = '\0';
    }
    return true;
}

void VornCommsThread::clearModelSelectionPending()
{
    QMutexLocker lock(&mutex);
    modelSelectionPending = false;
}

bool VornCommsThread::isDeviceOpen()
{
    // Atomic, so the answer does not wait for the mutex.
    return deviceOpen;
}

quint32 VornCommsThread::flashSize()
{
    // One lock covers identity and controllerVersion, so the size is not worked out from two
    // different units.
    QMutexLocker lock(&mutex);
    if (!isFourthGenModel(identity.modelId))
        return 0x800000;
    if (!isKrModel(identity.modelId))
        return 0x2000000;
    // For these models the controller version decides: 2.26.0 gives 8 MiB, 2.26.1 gives 16 MiB. A
    // version taken as 0.0.0 after failed reads also gives 8 MiB.
    return versionLess(controllerVersion, FwVersion3{2, 26, 1}) ? 0x800000 : 0x1000000;
}
