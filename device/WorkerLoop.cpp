// The worker loop: every turn it keeps or re-establishes the link, reads what it does not know of the unit, serves
// the setting requests and then the uploads in a fixed order, all on the worker thread.

#include "VornCommsThread.h"

#include "Clock.h"
#include "HidBootloader.h"
#include "LyraxHandle.h"
#include "ModelCatalogue.h"
#include "PlatformFacts.h"
#include "UsbBackend.h"
#include "WrgbCommands.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>

namespace {

// Passed to waitForWork before each turn, so it sets the pace of the link checks while there is
// nothing else to do.
constexpr int kTurnWaitMs = 2000;
constexpr int kPingTimeoutMs = 2000;
constexpr int kDfuWaitSeconds = 90;
// Each attempt is preceded by kReconnectPauseMs, so 5 attempts spend at least 10 seconds in
// pauses, and the 9 attempts between uploads at least 18.
constexpr int kXmegaReconnectAttempts = 5;
constexpr int kUploadReconnectAttempts = 9;
constexpr qint64 kReconnectPauseMs = 2000;
// Bounds the delay that a recent stamp can cause: after nine waits of one second the LPC upgrade
// goes ahead whatever the stamp says.
constexpr int kLpcStampWaits = 9;
constexpr quint32 kLpcStampWindowSeconds = 4;
constexpr int kLpcBootloaderProbes = 10;
constexpr qint64 kAfterVideoProcessorMs = 2000;
constexpr qint64 kBeforeRadioAppMs = 2000; // models 1806 and 1807 only
constexpr qint64 kBeforeRadioMacMs = 5000;
constexpr int kUnii5Rounds = 3;
constexpr qint64 kUnii5PauseMs = 1000;
constexpr int kRadioApiRegionSet = 88;
constexpr int kRadioApiApply = 255;
constexpr int kRadioApiRegionGet = 87;
constexpr quint8 kRegionNone = 255;
constexpr int kDualUpgradeDefaultError = UpgradeError::DualRadioFailed;
constexpr quint32 kSerialModelFactor = 100000;

// Uploads that still follow the controller's own. Only if one of these is pending does the chain
// reconnect right after the controller write; otherwise the session end at the chain's tail is
// enough.
constexpr quint64 kAfterControllerUploads = FileId::VideoProcessor | FileId::UsbBridge | FileId::RadioApp
                                            | FileId::RadioMac | FileId::RadioStorage | FileId::DualRadio;
// The same test after the video processor upload, so its own bit is left out.
constexpr quint64 kAfterVideoProcessorUploads = FileId::UsbBridge | FileId::RadioApp | FileId::RadioMac
                                                | FileId::RadioStorage | FileId::DualRadio;

// A line script as the radio uploads take it: the bytes up to the first NUL, as 8-bit text.
QString scriptText(const QByteArray &script)
{
    // indexOf gives -1 when there is no NUL, and then the whole array is taken. A script that
    // begins with NUL gives an empty string.
    const int end = script.indexOf('\0');
    return QString::fromLatin1(end < 0 ? script : script.left(end));
}

// The pointer lives only as long as the array's data. The upload steps therefore keep a local copy
// of the image, taken under the lock, until the upload call has returned.
const quint8 *bytesOf(const QByteArray &image)
{
    return reinterpret_cast<const quint8 *>(image.constData());
}

} // namespace

// Runs on the worker thread from USB start-up to shutdown. threadStopped is emitted on both ways
// out, and in each case running is cleared first, so a slot that reacts to the signal finds the
// flag already down.
void VornCommsThread::threadTask()
{
    QThread::currentThread()->setPriority(QThread::HighestPriority);

    if (usb.init() != 0) {
        qDebug().noquote() << QStringLiteral("Error initializing USB library");
        {
            QMutexLocker lock(&mutex);
            running = false;
        }
        emit threadStopped();
        return;
    }

    // The stop request is tested before the wait, not after it. A stop that arrives during the
    // wait still lets one more runTurn begin, which is why the turn's longer steps test stopping()
    // themselves.
    for (;;) {
        {
            QMutexLocker lock(&mutex);
            if (stopRequested)
                break;
        }
        waitForWork(kTurnWaitMs);
        emit updateRadioNoteLabelonAdvFwUpgrade();
        runTurn();
    }

    // The open device is given up before usb.exit(), while the USB library is still initialised.
    if (deviceOpen)
        disconnectAll(false, false);
    usb.exit();
    {
        QMutexLocker lock(&mutex);
        running = false;
    }
    emit threadStopped();
}

// Picks one state per turn: no unit, radio direct (mode 2), or controller link. Settings and
// uploads on the controller path are reached only if the link check succeeded in this same turn.
void VornCommsThread::runTurn()
{
    if (!deviceOpen && !hidBootloaderOpen) {
        lookForUnit();
        return;
    }
    if (locked([&] { return usbCommsMode; }) == 2) {
        radioDirectTurn();
        return;
    }
    // A ping is sent only when neither a trace session nor the HID bootloader is open; in those
    // two states the USB listing is consulted instead.
    if (!traceSessionOpen && !hidBootloaderOpen) {
        if (!controllerTurn())
            return;
    } else if (!watchUnitWithoutLink()) {
        return;
    }
    serveSettingRequests();
    if (!stopping())
        runUploadChain();
}

// ---------------------------------------------------------------------------------------------------------------
// Link states

void VornCommsThread::lookForUnit()
{
    {
        QMutexLocker lock(&mutex);
        radioVersionRetries = 0;
    }
    if (connectController(false))
        return;

    if (isRadioDirectListed()) {
        // The controller image can't be written over the radio link, so the loop polls once a
        // second for the DFU device, up to 90 times. When it appears the method returns with the
        // upload still pending, and a later turn that finds the DFU device does the flash.
        if (connectRadioDirect(false) && isUploadStartable(FileId::XmegaController)) {
            emit upgradeProgess(-1, locked([&] { return controllerImage.size(); }), FileId::XmegaController);
            for (int second = 0; second < kDfuWaitSeconds; ++second) {
                if (!pauseUnlessStopped(1000))
                    return;
                if (isXmegaDfuListed())
                    return;
                if (!isUploadPending(~0ULL))
                    break;
            }
            clearUploads(~0ULL);
            emit upgradeFinished(false, FileId::XmegaController, UpgradeError::DfuNotFoundFromRadioDirect);
        }
        return;
    }

    if (!isXmegaDfuListed()) {
        // Held uploads count as none here, so they survive while no unit is attached. Otherwise
        // the whole pending mask is reported as the file id in a single failure.
        const quint64 pending = locked([&] { return uploadsHeld ? 0 : PendingUpgradeMask; });
        if (pending) {
            emit upgradeFinished(false, static_cast<int>(pending), UpgradeError::NoUnitAttached);
            clearUploads(~0ULL);
        }
        bool wasAttached = false;
        {
            QMutexLocker lock(&mutex);
            // A controller link whose loss was reported already is not reported gone a second time.
            wasAttached = usbCommsMode != 0 && !(usbCommsMode == 1 && controllerCloseAnnounced);
            // Cleared after the old mode was examined. Mode 2 thus yields one
            // connectionChange(false, 0), and the next turn, starting from mode 0, yields none.
            usbCommsMode = 0;
        }
        if (wasAttached)
            emit connectionChange(false, 0);
        return;
    }

    bool entered = false;
    {
        QMutexLocker lock(&mutex);
        // Only the change into mode 3 is announced. While the unit stays in DFU, later turns find
        // mode 3 already set and emit nothing.
        entered = usbCommsMode != 3;
        usbCommsMode = 3;
        controllerCloseAnnounced = false;
    }
    if (entered)
        emit connectionChange(true, 3);
    if (isUploadStartable(FileId::XmegaController))
        runDfuFlash(true);
}

// Returns false when the link is gone or the first reads did not complete, and runTurn then serves
// neither settings nor uploads in that turn.
bool VornCommsThread::controllerTurn()
{
    // The listing is tested first, and the short circuit keeps the ping from being sent to a unit
    // that is no longer there.
    if (!isControllerListed()
        || wrgb_send_cmd(handle, WrgbCommand::Ping, nullptr, 0, nullptr, nullptr, kPingTimeoutMs) != 0) {
        if (deviceOpen)
            disconnectAll(false, false);
        return false;
    }
    return controllerFirstReads();
}

// While the radio host stack's reader owns the unit's input, or while the controller sits in its HID bootloader,
// nothing may be sent to test the link: the device listing tells whether the unit is still there.
bool VornCommsThread::watchUnitWithoutLink()
{
    if (traceSessionOpen) {
        if (isControllerListed())
            return true;
        disconnectAll(false, false);
        return false;
    }
    if (isHidBootloaderListed())
        return true;
    {
        // The bootloader state is dropped before the pending requests are failed, so the next turn
        // starts with lookForUnit, provided no device is open.
        QMutexLocker lock(&mutex);
        hidBootloaderOpen = false;
        bootloaderInfoRead = false;
    }
    failPendingRequests(UpgradeError::ControllerLinkLost);
    return false;
}

// Serves a unit whose radio is attached without the controller link. After the first reads and
// settings, it updates the XMega if asked, then the radio application, MAC and storage, and
// finally restarts the radio. Each failure empties the upload mask, which makes the remaining
// steps skip themselves.
void VornCommsThread::radioDirectTurn()
{
    if (!isRadioDirectListed()) {
        if (deviceOpen)
            closeRadioDirect(false, false);
        return;
    }
    if (!radioDirectFirstReads())
        return;
    serveSettingRequests();
    if (!isUploadStartable(~0ULL))
        return;

    // Remembered before the flash, because finishUpload and clearUploads remove the bit and the
    // closing lines still need to know that it was set.
    const bool xmegaRequested = isUploadPending(FileId::XmegaController);
    bool controllerBack = false;
    if (xmegaRequested) {
        emit upgradeProgess(-1, locked([&] { return controllerImage.size(); }), FileId::XmegaController);
        if (deviceOpen)
            closeRadioDirect(true, true);
        // A false result can also mean that a stop ended the wait, so stopping() is tested before
        // a missing DFU device is reported as a failure.
        const bool dfuListed = waitForXmegaDfu();
        if (stopping())
            return;
        if (!dfuListed) {
            clearUploads(~0ULL);
            emit upgradeFinished(false, FileId::XmegaController, UpgradeError::DfuNotFound);
        } else if (runDfuFlash(false)) {
            controllerBack = reconnectController(kXmegaReconnectAttempts);
            if (stopping())
                return;
            if (controllerBack) {
                // The next turn finds the restarted controller afresh. No session is begun on it first: nothing
                // here could end one but a session end, and that would restart the unit.
                disconnectAll(false, false);
            } else {
                clearUploads(~0ULL);
                emit upgradeFinished(false, FileId::Reconnect, UpgradeError::XmegaNoReconnect);
                announceControllerClosed();
            }
        }
    }

    runUploadStep(FileId::RadioApp, "APP", UpgradeError::RadioAppFailed, &ConnectionFlags::radioVersionRead, [&] {
        const QByteArray image = locked([&] { return radioAppImage; });
        return upgradeRadioAppDirect(bytesOf(image), image.size(), scriptText(locked([&] { return radioAppScript; })));
    });
    runUploadStep(FileId::RadioMac, "MAC", UpgradeError::RadioMacFailed, &ConnectionFlags::macVersionRead, [&] {
        // The 1 returned on a stop is no error report: runUploadStep sees stopping() and leaves
        // the upload pending.
        if (!pauseUnlessStopped(kBeforeRadioMacMs))
            return 1;
        const QByteArray image = locked([&] { return radioMacImage; });
        return vorn_update_mac_array(bytesOf(image), image.size());
    });
    runUploadStep(FileId::RadioStorage, "Storage", UpgradeError::RadioStorageFailed, nullptr, [&] {
        return upgradeRadioStorage(scriptText(locked([&] { return storageScript; })));
    });

    if (stopping())
        return;
    // Skipped when an XMega update was requested but the controller did not come back. In the
    // other cases a closed device is announced as gone and an open one restarted, except model 769
    // on Windows 8 or 8.1.
    if (!xmegaRequested || controllerBack) {
        if (!deviceOpen) {
            emit connectionChange(false, 0);
        } else if (!(locked([&] { return identity.modelId; }) == 769 && isWindows8or81())) {
            vorn_corvel_system_restart(handle, 0);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Upload chain

bool VornCommsThread::isUploadPending(quint64 bits)
{
    QMutexLocker lock(&mutex);
    return (PendingUpgradeMask & bits) != 0;
}

bool VornCommsThread::isUploadStartable(quint64 bits)
{
    QMutexLocker lock(&mutex);
    return !uploadsHeld && (PendingUpgradeMask & bits) != 0;
}

void VornCommsThread::holdUploads(bool hold)
{
    {
        QMutexLocker lock(&mutex);
        uploadsHeld = hold;
    }
    // Releasing the hold wakes the worker so that uploads queued meanwhile need not wait out the
    // turn. Setting it gives the worker nothing to do.
    if (!hold)
        wakeWorker();
}

void VornCommsThread::clearUploads(quint64 bits)
{
    QMutexLocker lock(&mutex);
    clearUploadsLocked(bits);
}

// The caller must hold the mutex. The region conversion exists only as a preparation for the dual
// radio upload, so its setting bit goes as soon as that upload is no longer pending.
void VornCommsThread::clearUploadsLocked(quint64 bits)
{
    PendingUpgradeMask &= ~bits;
    if (!(PendingUpgradeMask & FileId::DualRadio))
        PendingSettingsMask &= ~SettingBit::Unii5Region;
}

// Returns true when no conversion is left to do. It returns false only while the dual radio upload
// is pending and the conversion bit is set, since then both must stay.
bool VornCommsThread::dropRegionConversion()
{
    QMutexLocker lock(&mutex);
    if (!(PendingUpgradeMask & FileId::DualRadio))
        PendingSettingsMask &= ~SettingBit::Unii5Region;
    return !(PendingSettingsMask & SettingBit::Unii5Region);
}

// Tests the pending bit and raises controllerWriteActive under one lock. Other code taking the
// same mutex therefore sees either a write not yet taken or one marked active, never a gap between
// them. The caller clears the flag once the write returns.
bool VornCommsThread::takeControllerWrite()
{
    QMutexLocker lock(&mutex);
    if (!(PendingUpgradeMask & FileId::Controller))
        return false;
    controllerWriteActive = true;
    return true;
}

// Clears only the bit of the finished upload, so the rest of the chain goes on.
void VornCommsThread::finishUpload(int fileId)
{
    clearUploads(static_cast<quint64>(fileId));
    emit upgradeFinished(true, fileId);
}

// Clears every pending upload, not just the failed one. This is what ends a chain: the later steps
// still get called but find their bits gone.
void VornCommsThread::failUpload(int fileId, int upgradeErrorCode, int libusbErrorCode)
{
    clearUploads(~0ULL);
    emit upgradeFinished(false, fileId, upgradeErrorCode, libusbErrorCode);
}

// One upload of the chain that needs nothing around it but its console line, its result and, on success, a read
// flag cleared so that the new version is read again.
void VornCommsThread::runUploadStep(int fileId, const char *what, int upgradeErrorCode,
                                    bool ConnectionFlags::*staleAfterSuccess, const std::function<int()> &upload)
{
    // Nothing is printed or emitted for a step that is not pending, so callers can list the steps
    // unconditionally.
    if (!isUploadPending(static_cast<quint64>(fileId)) || stopping())
        return;
    emit sendDebugOutput(QStringLiteral("Upgrade Status - starting %1 upgrade\n").arg(QLatin1String(what)));
    if (upload() != 0) {
        // A stop that ended the step's wait (or the step) is no failure of the component: it stays pending, and the
        // stop path reports it with the link.
        if (!stopping())
            failUpload(fileId, upgradeErrorCode);
        return;
    }
    finishUpload(fileId);
    // Null for the storage upload, which has no read flag to clear.
    if (staleAfterSuccess) {
        QMutexLocker lock(&mutex);
        conn.*staleAfterSuccess = false;
    }
}

// Polls once a second for up to 90 seconds. It gives up early on a stop or when no upload is
// pending any more, so false does not by itself mean a timeout. The last listing covers a device
// that appeared during the final pause.
bool VornCommsThread::waitForXmegaDfu()
{
    for (int second = 0; second < kDfuWaitSeconds; ++second) {
        if (isXmegaDfuListed())
            return true;
        if (!isUploadPending(~0ULL) || !pauseUnlessStopped(1000))
            return false;
    }
    return isXmegaDfuListed();
}

// Writes the image to a temporary file and runs the DFU tool on it. On failure it has already
// cleared the uploads and reported, so callers must not report again; on a stop it returns false
// silently with the upload still pending. lookingForUnit only decides whether the extra debug line
// is printed.
bool VornCommsThread::runDfuFlash(bool lookingForUnit)
{
    emit sendDebugOutput(QStringLiteral("Upgrade Status - starting XMega upgrade via DFU-Programmer\n"));
    const QByteArray image = locked([&] { return controllerImage; });

    // The tool must find the whole image on disk: a short write or a failed flush fails the step before it runs.
    QTemporaryFile file;
    const bool written = file.open() && file.write(image) == image.size() && file.flush();
    if (!written) {
        if (lookingForUnit)
            emit sendDebugOutput(QStringLiteral("Failed to open QTemporaryFile\n"));
        clearUploads(~0ULL);
        emit upgradeFinished(false, FileId::XmegaController, UpgradeError::DfuTempFile);
        return false;
    }
    emit upgradeProgess(0, image.size(), FileId::XmegaController);

    if (upgradeXmegaWithDfuTool(file.fileName()) != 0) {
        if (stopping())
            return false;
        clearUploads(~0ULL);
        emit upgradeFinished(false, FileId::XmegaController, UpgradeError::DfuToolFailed);
        return false;
    }
    emit upgradeProgess(image.size(), image.size(), FileId::XmegaController);
    finishUpload(FileId::XmegaController);
    return true;
}

// Pauses before each attempt, the first included, because the unit needs time to restart. False
// means either a stop or all attempts used up, and the caller has to tell them apart with
// stopping().
bool VornCommsThread::reconnectController(int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!pauseUnlessStopped(kReconnectPauseMs))
            return false;
        if (connectController(true))
            return true;
    }
    return false;
}

// Between two uploads of one chain the unit restarts into its new firmware: end the session, wait for the same unit
// to come back, learn its controller again and open a new session.
bool VornCommsThread::reconnectBetweenUploads(int upgradeErrorCode)
{
    if (stopping())
        return false;
    // A controller of type 3 gets no session end here. The type is read before the disconnect and
    // learnt again after the reconnect.
    if (locked([&] { return identity.controllerType; }) != 3)
        wrgb_upgrade_session_end();
    if (deviceOpen)
        disconnectAll(true, true);
    if (!reconnectController(kUploadReconnectAttempts)) {
        if (stopping())
            return false;
        clearUploads(~0ULL);
        emit upgradeFinished(false, FileId::Reconnect, upgradeErrorCode);
        announceControllerClosed();
        return false;
    }
    // A version that cannot be read now keeps the one known before the restart.
    FwVersion3 version;
    if (wrgb_get_controller_version(&version) == 0) {
        QMutexLocker lock(&mutex);
        controllerVersion = version;
    }
    // Starts from the model info already known, since the result of the type query that fills it
    // is not checked.
    VornModelInfo info = getModelInfo();
    wrgb_get_controller_type(handle, &info);
    {
        QMutexLocker lock(&mutex);
        identity.controllerType = info.controllerType;
        identity.controllerSubtype = info.controllerSubtype;
    }
    emit deviceInfoChanged(static_cast<qlonglong>(DeviceInfoBit::ControllerType));
    wrgb_upgrade_session_begin();
    return true;
}

// Sends the controller to its HID bootloader if it is not there yet, finds it and writes the
// image. It returns true on success, leaving finishUpload to the caller, but reports a failure
// itself. After a stop it returns false without a report.
bool VornCommsThread::runLpcUpgrade(const QByteArray &image)
{
    qDebug().noquote() << QStringLiteral("Upgrade Status - starting LPC upgrade");
    emit sendDebugOutput(QStringLiteral("Upgrade Status - starting LPC upgrade\n"));

    // A stop ends the step wherever it waits: no bootloader entry, write or failure tail follows.
    const HidStopCheck stopped = [this] { return stopping(); };
    if (!locked([&] { return lpcBootloaderDetected || hidBootloaderOpen; })) {
        // Keep out of the way of another instance's upgrade step before sending this unit to its bootloader.
        for (int wait = 0; wait < kLpcStampWaits; ++wait) {
            const quint32 now = static_cast<quint32>(clock.utcSeconds());
            // Waits while the stamp lies within 4 seconds of now on either side. With now at 1000,
            // a stamp of 998 gives 6, which is not above 8, so it waits; a stamp of 995 gives 9
            // and the loop ends.
            if (now + kLpcStampWindowSeconds - readUpgradeStamp() > 2 * kLpcStampWindowSeconds)
                break;
            if (!pauseUnlessStopped(1000))
                return false;
        }
        // Stamped before the bootloader is entered, so that another instance reading the stamp
        // holds back in turn.
        writeUpgradeStamp(static_cast<quint32>(clock.utcSeconds()));
        wrgb_enter_bootloader();
    }

    bool failed = false;
    // Probes up to ten times, and only when a bootloader was detected or a recovery is pending. If
    // none answers, a detected bootloader makes the step fail, while a pending recovery alone
    // still lets the write be tried.
    if (locked([&] { return lpcBootloaderDetected || bootloaderRecoveryPending; })) {
        bool found = false;
        for (int probe = 0; probe < kLpcBootloaderProbes && !found; ++probe)
            found = hidCheckBootloader(stopped);
        if (stopping())
            return false;
        if (found) {
            QMutexLocker lock(&mutex);
            lpcBootloaderDetected = false;
            bootloaderRecoveryPending = false;
        } else if (locked([&] { return lpcBootloaderDetected; })) {
            failed = true;
        }
    }

    if (!failed && hidWriteFirmware(bytesOf(image), image.size(), stopped)) {
        emit hide_recoveryUpgradeBtn();
        emit hide_recoveryUpgradeBtn_2();
        QMutexLocker lock(&mutex);
        // The bootloader reported the running number alone; the restarted application reports it with its model
        // prefix, and the same-unit search compares the two.
        if (bootloaderInfoRead)
            identity.serialNumber = identity.modelId * kSerialModelFactor + identity.serialNumber;
        hidBootloaderOpen = false;
        bootloaderInfoRead = false;
        return true;
    }

    if (stopping())
        return false;
    const bool stillInBootloader = hidWaitForDevice(stopped);
    if (stopping())
        return false;
    {
        QMutexLocker lock(&mutex);
        // A controller left in its bootloader is remembered, so the next attempt skips the stamp
        // wait and the bootloader command and goes straight to probing.
        if (stillInBootloader)
            lpcBootloaderDetected = true;
        hidBootloaderOpen = false;
    }
    emit updateFirmwareUpgradeForLPCBootloader();
    failUpload(FileId::Controller, UpgradeError::ControllerFailed);
    return false;
}

// Writes the region, applies it and reads it back, up to three times, because only a matching read
// counts as success. The setting bit is cleared on every outcome, including failure and stop, so a
// conversion is not retried without a new request.
bool VornCommsThread::convertRegionToUnii5()
{
    emit sendDebugOutput(QStringLiteral("Upgrade Status - Converting Region to UNII5\n"));
    const quint8 wanted = locked([&] { return requestedRegion; });
    // Region 255 names no region to convert to: there is nothing to write, and the upgrade goes on without rounds.
    bool converted = wanted == kRegionNone;
    if (!converted) {
        for (int round = 0; round < kUnii5Rounds && !converted; ++round) {
            vorn_lyrax_api_set(handle, kRadioApiRegionSet, &wanted, 1);
            vorn_lyrax_api_set(handle, kRadioApiApply, nullptr, 0);
            if (!pauseUnlessStopped(kUnii5PauseMs))
                break;
            quint8 readBack = 0;
            // Goes in as the size of the one-byte buffer and is checked afterwards, so an empty
            // answer does not pass as a match.
            int length = 1;
            converted = vorn_lyrax_api_get(handle, kRadioApiRegionGet, nullptr, 0, &readBack, &length) == 0 &&
                        length >= 1 && readBack == wanted;
        }
    }
    QMutexLocker lock(&mutex);
    PendingSettingsMask &= ~SettingBit::Unii5Region;
    return converted;
}

// Writes the pending uploads in a fixed order within one upgrade session. Each step tests its bit
// just before it starts, so uploads withdrawn or cleared by an earlier failure are passed over. A
// stop returns at once and leaves the unfinished bits pending.
void VornCommsThread::runUploadChain()
{
    if (isUploadStartable(~0ULL)) {
        // Tells whether this turn has a session to end at the tail. It follows every reconnect,
        // because a restart ends the old session and a new one must be begun.
        bool sessionBegun = false;
        if (!hidBootloaderOpen) {
            wrgb_upgrade_session_begin();
            sessionBegun = true;
        }

        if (isUploadPending(FileId::XmegaController)) {
            emit upgradeProgess(-1, locked([&] { return controllerImage.size(); }), FileId::XmegaController);
            // The DFU device can appear only after the controller link is let go, so the
            // disconnect comes before the wait.
            if (deviceOpen)
                disconnectAll(true, true);
            const bool dfuListed = waitForXmegaDfu();
            if (stopping())
                return;
            if (!dfuListed) {
                clearUploads(~0ULL);
                emit upgradeFinished(false, FileId::XmegaController, UpgradeError::DfuNotFound);
                sessionBegun = false;
            } else if (runDfuFlash(false)) {
                if (reconnectController(kXmegaReconnectAttempts)) {
                    wrgb_upgrade_session_begin();
                    sessionBegun = true;
                } else {
                    if (stopping())
                        return;
                    clearUploads(~0ULL);
                    emit upgradeFinished(false, FileId::Reconnect, UpgradeError::XmegaNoReconnect);
                    announceControllerClosed();
                }
            }
        }

        if (stopping())
            return;

        if (takeControllerWrite()) {
            controllerWriteTaken();
            // The persistent radio handle is released for the duration of the write and taken
            // again below if a trace session is still open.
            if (gLyraxPersistentHandle)
                vorn_lyrax_keep_open(handle, false);
            const QByteArray image = locked([&] { return controllerImage; });
            // Type 3 controllers are written through the HID bootloader, and so is a unit awaiting
            // bootloader recovery whatever its recorded type.
            const bool lpcPath = locked([&] { return bootloaderRecoveryPending || identity.controllerType == 3; });
            bool succeeded;
            if (!lpcPath) {
                emit sendDebugOutput(QStringLiteral("Upgrade Status - starting MK22 upgrade\n"));
                succeeded = upgradeController(bytesOf(image), image.size()) == 0;
                controllerWriteActive = false;
                if (!succeeded)
                    failUpload(FileId::Controller, UpgradeError::ControllerFailed);
            } else {
                succeeded = runLpcUpgrade(image);
                controllerWriteActive = false;
                if (!succeeded && stopping())
                    return;
            }
            if (succeeded) {
                finishUpload(FileId::Controller);
                {
                    QMutexLocker lock(&mutex);
                    conn.controllerVersionRead = false;
                }
                // The session begun after the reconnect is this turn's to end, also when the turn began none
                // (the HID bootloader was open).
                if (isUploadPending(kAfterControllerUploads))
                    sessionBegun = reconnectBetweenUploads(UpgradeError::ControllerNoReconnect);
            }
            if (stopping())
                return;
            if (traceSessionOpen)
                vorn_lyrax_keep_open(handle, true);
        }

        if (isUploadPending(FileId::VideoProcessor)) {
            if (gLyraxPersistentHandle)
                vorn_lyrax_keep_open(handle, false);
            qDebug().noquote() << QStringLiteral("Upgrade Status - starting FPGA upgrade");
            emit sendDebugOutput(QStringLiteral("Upgrade Status - starting FPGA upgrade\n"));
            const QByteArray image = locked([&] { return fpgaImage; });
            const int result = upgradeFpga(bytesOf(image), image.size());
            // Stamped after the upload whether it succeeded or not, and the pause follows in both
            // cases, before the result is judged.
            writeUpgradeStamp(static_cast<quint32>(clock.utcSeconds()));
            pauseUnlessStopped(kAfterVideoProcessorMs);
            // An upload cut short by a stop is no failure of the component: it stays pending, and the stop path
            // reports it with the link.
            if (result != 0 && stopping())
                return;
            if (result != 0) {
                {
                    QMutexLocker lock(&mutex);
                    conn.videoProcessorUpgraded = false;
                }
                failUpload(FileId::VideoProcessor, UpgradeError::VideoProcessorFailed);
            } else {
                finishUpload(FileId::VideoProcessor);
                {
                    QMutexLocker lock(&mutex);
                    conn.videoProcessorVersionRead = false;
                }
                if (isUploadPending(kAfterVideoProcessorUploads))
                    sessionBegun = reconnectBetweenUploads(UpgradeError::VideoProcessorNoReconnect);
                // Locked only after the reconnect, which takes the same mutex itself and may wait
                // for many seconds.
                QMutexLocker lock(&mutex);
                conn.videoProcessorUpgraded = true;
            }
            if (stopping())
                return;
            if (traceSessionOpen)
                vorn_lyrax_keep_open(handle, true);
        }

        runUploadStep(FileId::UsbBridge, "FX3", UpgradeError::UsbBridgeFailed, &ConnectionFlags::usbDriverVersionRead,
                      [&] {
                          const QByteArray image = locked([&] { return fx3Image; });
                          return upgradeFx3(bytesOf(image), image.size());
                      });
        runUploadStep(FileId::RadioApp, "APP", UpgradeError::RadioAppFailed, &ConnectionFlags::radioVersionRead, [&] {
            const quint32 model = locked([&] { return identity.modelId; });
            if ((model == 1806 || model == 1807) && !pauseUnlessStopped(kBeforeRadioAppMs))
                return 1;
            const QByteArray image = locked([&] { return radioAppImage; });
            return upgradeRadioApp(bytesOf(image), image.size(), scriptText(locked([&] { return radioAppScript; })));
        });
        runUploadStep(FileId::RadioMac, "MAC", UpgradeError::RadioMacFailed, &ConnectionFlags::macVersionRead, [&] {
            if (!pauseUnlessStopped(kBeforeRadioMacMs))
                return 1;
            const QByteArray image = locked([&] { return radioMacImage; });
            return vorn_update_mac_array_bridged(bytesOf(image), image.size());
        });

        if (isUploadPending(FileId::DualRadio) && !stopping()) {
            {
                QMutexLocker lock(&mutex);
                // Raised for the whole step, from the version reads to the end of the burn. Both
                // ways out, the early return on a stop and the normal end, have to lower it.
                dualUpgradeActive = true;
            }
            FwVersion3 version;
            const bool versionRead = wrgb_get_controller_version(&version) == 0;
            VornModelInfo info = getModelInfo();
            wrgb_get_controller_type(handle, &info);
            {
                QMutexLocker lock(&mutex);
                if (versionRead)
                    controllerVersion = version;
                identity.controllerType = info.controllerType;
                identity.controllerSubtype = info.controllerSubtype;
            }
            emit deviceInfoChanged(static_cast<qlonglong>(DeviceInfoBit::ControllerType));
            // Used as it stands when the region conversion fails. The upgrade call gets its
            // address and can put a more exact code in its place.
            int errorCode = kDualUpgradeDefaultError;
            const bool unii5 = locked([&] {
                return isFourthGenModel(identity.modelId) && (PendingSettingsMask & SettingBit::Unii5Region);
            });
            // Without a requested conversion, or on a model that is not fourth generation, this
            // counts as converted and the upgrade starts directly.
            const bool converted = !unii5 || convertRegionToUnii5();
            if (stopping()) {
                QMutexLocker lock(&mutex);
                dualUpgradeActive = false;
                return;
            }
            if (!converted) {
                // The new radio firmware would not understand the old region: the upgrade is not started on it.
                emit sendDebugOutput(
                    QStringLiteral("Upgrade Status - Region conversion to UNII5 failed, Corvel Dual upgrade not started\n"));
                failUpload(FileId::DualRadio, errorCode);
            } else {
                emit sendDebugOutput(QStringLiteral("Upgrade Status - starting Corvel Dual upgrade\n"));
                // Kept in a named local so that the UTF-8 bytes stay valid throughout the upgrade
                // call.
                const QByteArray path = locked([&] { return dualRadioFilePath; }).toUtf8();
                const int result = vorn_lyrax_dual_upgrade(path, &errorCode);
                // A stop that cut the burn short is no failure of the radio: the stop path reports what was pending.
                if (result != 0 && !stopping())
                    failUpload(FileId::DualRadio, errorCode, result);
                else if (result == 0)
                    finishUpload(FileId::DualRadio);
            }
            QMutexLocker lock(&mutex);
            // Cleared after a failure too, since a burn that broke off may have changed what the
            // radio reports.
            conn.radioVersionRead = false;
            dualUpgradeActive = false;
        }

        runUploadStep(FileId::RadioStorage, "Storage", UpgradeError::RadioStorageFailed, nullptr, [&] {
            return upgradeRadioStorageBridged(scriptText(locked([&] { return storageScript; })));
        });

        // A stop leaves the rest of the chain, its session end included, to nobody: nothing is sent after it.
        if (stopping())
            return;
        // The session end restarts the unit, so the stamp is written and the radio handle released
        // before it is sent.
        if (sessionBegun) {
            writeUpgradeStamp(static_cast<quint32>(clock.utcSeconds()));
            if (gLyraxPersistentHandle) {
                vorn_lyrax_keep_open(handle, false);
                traceSessionOpen = false;
            }
            wrgb_upgrade_session_end();
        }
    }

    // Stands outside the upload block, so it is also evaluated on turns without uploads. The flash
    // is marked for rereading only when nothing is pending and the video processor was upgraded.
    QMutexLocker lock(&mutex);
    if (PendingUpgradeMask == 0 && conn.videoProcessorUpgraded)
        flashRereadPending = true;
}
