// Finding the unit on USB, opening and closing the one link the worker keeps, and choosing which unit to take.

#include "VornCommsThread.h"

#include "Clock.h"
#include "LyraxHandle.h"
#include "LyraxHost.h"
#include "UsbBackend.h"
#include "WrgbCommands.h"

#include <QMutexLocker>

#include <functional>

namespace {

constexpr int kBridgeCloseTimeoutMs = 7000;
constexpr int kPingTimeoutMs = 2000;
// The connect step keeps away from every unit while the upgrade stamp lies within this many seconds of now.
constexpr quint32 kStampGuardSeconds = 23;
// After a lost link the same unit is looked for in this many turns before any unit is taken.
constexpr quint8 kSameUnitTurns = 6;

bool isController(const UsbDeviceInfo &d)
{
    return d.vendorId == UsbIdentity::ControllerVendor && d.productId == UsbIdentity::ControllerProduct;
}

bool isXmegaDfu(const UsbDeviceInfo &d)
{
    return isController(d) && d.bcdDevice == UsbIdentity::XmegaDfuBcdDevice && d.deviceClass == 0;
}

bool isHidBootloader(const UsbDeviceInfo &d)
{
    return d.vendorId == UsbIdentity::HidBootloaderVendor && d.productId == UsbIdentity::HidBootloaderProduct;
}

bool isRadioModule(const UsbDeviceInfo &d)
{
    return d.vendorId == UsbIdentity::RadioVendor && d.productId == UsbIdentity::RadioProduct && d.bcdDevice == 0
           && d.deviceClass == 0;
}

// The devices of the list up to the first whose descriptor could not be read: the walk ends there.
QVector<UsbDeviceInfo> readableDevices(UsbBackend &usb)
{
    QVector<UsbDeviceInfo> devices;
    if (usb.listDevices(devices) < 0)
        return {};
    for (int i = 0; i < devices.size(); ++i) {
        if (devices[i].descriptorResult != LIBUSB_SUCCESS) {
            devices.resize(i);
            break;
        }
    }
    return devices;
}

bool anyListed(UsbBackend &usb, bool (*match)(const UsbDeviceInfo &))
{
    const QVector<UsbDeviceInfo> devices = readableDevices(usb);
    return std::any_of(devices.cbegin(), devices.cend(), match);
}

} // namespace

bool VornCommsThread::isControllerListed()
{
    return anyListed(usb, isController);
}

bool VornCommsThread::isXmegaDfuListed()
{
    return anyListed(usb, isXmegaDfu);
}

bool VornCommsThread::isRadioDirectListed()
{
    return anyListed(usb, isRadioModule);
}

bool VornCommsThread::isHidBootloaderListed()
{
    return anyListed(usb, isHidBootloader);
}

// Opens, claims and probes each matching device in list order; keeps the first the probe accepts in `handle`.
void VornCommsThread::openMatchingDevice(const std::function<bool(const UsbDeviceInfo &)> &match, int interfaceNumber,
                                        const std::function<bool(UsbDeviceHandle *)> &probe)
{
    setLinkHandle(nullptr);
    for (const UsbDeviceInfo &device : readableDevices(usb)) {
        if (!match(device))
            continue;
        UsbDeviceHandle *candidate = nullptr;
        if (usb.open(device, &candidate) != LIBUSB_SUCCESS || !candidate)
            continue;
        if (usb.kernelDriverActive(candidate, interfaceNumber) == 1)
            usb.detachKernelDriver(candidate, interfaceNumber);
        const int claimed = usb.claimInterface(candidate, interfaceNumber);
        if (claimed != LIBUSB_SUCCESS) {
            // Another program holds the unit: resetting it would pull the device from under that program.
            if (claimed != LIBUSB_ERROR_BUSY)
                usb.resetDevice(candidate);
            usb.close(candidate);
            continue;
        }
        setLinkHandle(candidate);
        if (!probe || probe(candidate)) {
            QMutexLocker lock(&mutex);
            linkDevicePort = static_cast<quint16>(device.busNumber << 8 | device.address);
            return;
        }
        usb.releaseInterface(candidate, interfaceNumber);
        setLinkHandle(nullptr);
        usb.close(candidate);
    }
}

void VornCommsThread::setLinkHandle(UsbDeviceHandle *deviceHandle)
{
    QMutexLocker transferLock(&transferMutex);
    handle = deviceHandle;
    if (!deviceHandle) {
        QMutexLocker lock(&mutex);
        linkDevicePort = 0;
    }
}

void VornCommsThread::openFirstController(quint16 vendorId, quint16 productId)
{
    openMatchingDevice(
        [=](const UsbDeviceInfo &d) { return d.vendorId == vendorId && d.productId == productId; },
        UsbIdentity::ControllerInterface, [this](UsbDeviceHandle *h) {
            wrgb_send_cmd(h, WrgbCommand::BridgeClose, nullptr, 0, nullptr, nullptr, kBridgeCloseTimeoutMs);
            return wrgb_send_cmd(h, WrgbCommand::Ping, nullptr, 0, nullptr, nullptr, kPingTimeoutMs) == 0;
        });
}

void VornCommsThread::openSameController(quint16 vendorId, quint16 productId, quint32 serialNumber)
{
    openMatchingDevice(
        [=](const UsbDeviceInfo &d) { return d.vendorId == vendorId && d.productId == productId; },
        UsbIdentity::ControllerInterface, [this, serialNumber](UsbDeviceHandle *h) {
            wrgb_send_cmd(h, WrgbCommand::BridgeClose, nullptr, 0, nullptr, nullptr, kBridgeCloseTimeoutMs);
            VornModelInfo found;
            if (wrgb_get_identity(h, &found) != 0 || found.serialNumber != serialNumber)
                return false;
            QMutexLocker lock(&mutex);
            reconnectCounter = 0;
            return true;
        });
}

bool VornCommsThread::connectController(bool silent)
{
    if (deviceOpen)
        return true;

    quint8 counter;
    bool bootloaderLeftBehind;
    quint32 serialNumber;
    {
        QMutexLocker lock(&mutex);
        counter = reconnectCounter;
        bootloaderLeftBehind = lpcBootloaderDetected;
        serialNumber = identity.serialNumber;
    }

    if (counter > kSameUnitTurns) {
        // Another instance (or this one) is in the middle of an upgrade step: leave every unit alone.
        const quint32 now = static_cast<quint32>(clock.utcSeconds());
        const quint32 stamp = readUpgradeStamp();
        if (now + kStampGuardSeconds - stamp <= 2 * kStampGuardSeconds) {
            setLinkHandle(nullptr);
            return false;
        }
        if (!checkLpcBootloader(true))
            openFirstController(UsbIdentity::ControllerVendor, UsbIdentity::ControllerProduct);
    } else {
        const bool inBootloader = bootloaderLeftBehind && checkLpcBootloader(false);
        if (!inBootloader) {
            {
                QMutexLocker lock(&mutex);
                ++reconnectCounter;
            }
            openSameController(UsbIdentity::ControllerVendor, UsbIdentity::ControllerProduct, serialNumber);
        }
    }

    if (!handle)
        return false;
    deviceOpen = true;
    {
        QMutexLocker lock(&mutex);
        controllerCloseAnnounced = false;
    }
    if (!silent) {
        {
            QMutexLocker lock(&mutex);
            usbCommsMode = 1;
        }
        emit connectionChange(true, 1);
    }
    return true;
}

bool VornCommsThread::openRadioDirect()
{
    openMatchingDevice(isRadioModule, UsbIdentity::RadioInterface, nullptr);
    return handle != nullptr;
}

bool VornCommsThread::connectRadioDirect(bool silent)
{
    if (deviceOpen)
        return true;
    if (!openRadioDirect())
        return false;
    deviceOpen = true;
    {
        QMutexLocker lock(&mutex);
        controllerCloseAnnounced = false;
    }
    if (!silent) {
        {
            QMutexLocker lock(&mutex);
            usbCommsMode = 2;
        }
        emit connectionChange(true, 2);
    }
    return true;
}

void VornCommsThread::closeLinkHandle(int interfaceNumber)
{
    closeRadioHostStack();
    QMutexLocker transferLock(&transferMutex);
    if (handle) {
        usb.releaseInterface(handle, interfaceNumber);
        usb.close(handle);
        handle = nullptr;
    }
}

void VornCommsThread::closeRadioHostStack()
{
    // The stack's reader thread owns the unit's IN endpoint: it goes before the USB handle does.
    if (gLyraxPersistentHandle)
        vorn_lyrax_keep_open(handle, false);
    // Whatever the radio made of the close, the handle and its reader end here: a reader left running would read
    // from a USB handle about to be freed.
    if (gLyraxPersistentHandle)
        LyraxSetPersistentHandle(handle, false, nullptr, nullptr);
    traceSessionOpen = false;
}

void VornCommsThread::failPendingRequests(int upgradeErrorCode)
{
    quint64 uploads;
    quint64 settings;
    {
        QMutexLocker lock(&mutex);
        uploads = PendingUpgradeMask;
        // The UNII5 conversion belongs to the combined radio upgrade: it has no result of its own.
        settings = PendingSettingsMask & ~SettingBit::Unii5Region;
        PendingUpgradeMask = 0;
        PendingSettingsMask = 0;
    }
    if (uploads)
        emit upgradeFinished(false, static_cast<int>(uploads), upgradeErrorCode);
    if (settings)
        emit setFinished(false, static_cast<qlonglong>(settings));
}

void VornCommsThread::closeRadioDirect(bool keepPending, bool silent)
{
    closeLinkHandle(UsbIdentity::RadioInterface);
    deviceOpen = false;
    if (!silent) {
        {
            QMutexLocker lock(&mutex);
            usbCommsMode = 2;
        }
        emit connectionChange(false, 2);
    }
    if (!keepPending)
        failPendingRequests(UpgradeError::RadioDirectClosed);

    QMutexLocker lock(&mutex);
    modelSelectionPending = false;
    conn = ConnectionFlags();
    identityRead = false;
    controllerTypeRead = false;
    controllerTypeAttempts = 0;
    controllerVersionFailures = 0;
}

void VornCommsThread::disconnectAll(bool keepPending, bool silent)
{
    QVector<UsbDeviceHandle *> wiredHandles;
    {
        QMutexLocker lock(&mutex);
        if (wiredDeviceList) {
            for (const ConnectedDevice &d : qAsConst(*wiredDeviceList))
                wiredHandles.append(d.handle);
        }
    }
    for (UsbDeviceHandle *h : qAsConst(wiredHandles))
        onWiredDeviceRemoved(h);

    closeLinkHandle(UsbIdentity::ControllerInterface);
    {
        QMutexLocker lock(&mutex);
        if (wiredDeviceList)
            wiredDeviceList->clear();
    }
    emit wiredPairingStatus(-1, false, 0);

    deviceOpen = false;
    if (!silent) {
        {
            QMutexLocker lock(&mutex);
            usbCommsMode = 1;
        }
        announceControllerClosed();
    }
    if (!keepPending)
        failPendingRequests(UpgradeError::ControllerLinkLost);

    {
        // Model, serial number and revision stay: the same-unit phase looks for that serial number.
        QMutexLocker lock(&mutex);
        identity.controllerType = 0xFF;
        identity.controllerSubtype = 0xFF;
    }
    emit deviceInfoChanged(static_cast<qlonglong>(DeviceInfoBit::ControllerType));

    QMutexLocker lock(&mutex);
    radioVersions.fill(0);
    modelSelectionPending = false;
    conn = ConnectionFlags();
    flashRereadsInARow = 0; // a new unit's flash gets its own retries
    radioRangeKnown = false;
    identityRead = false;
    controllerTypeRead = false;
    controllerTypeAttempts = 0;
    controllerVersionFailures = 0;
    dualUpgradeActive = false;
}

void VornCommsThread::announceControllerClosed()
{
    {
        QMutexLocker lock(&mutex);
        controllerCloseAnnounced = true;
    }
    emit connectionChange(false, 1);
}

bool VornCommsThread::onWiredDeviceRemoved(UsbDeviceHandle *deviceHandle)
{
    if (!deviceHandle || deviceHandle == handle)
        return false;
    usb.detachKernelDriver(deviceHandle, UsbIdentity::ControllerInterface);
    usb.releaseInterface(deviceHandle, UsbIdentity::ControllerInterface);
    usb.close(deviceHandle);
    emit sendDebugOutput(QStringLiteral("Wired Pairing: Device Removed\n"));
    return true;
}
