#include "UsbfsSimAdapter.h"

#include "SimBus.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include <dlfcn.h>
#include <endian.h>
#include <errno.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

namespace {

const char kPreloadLibrary[] = "libumockdev-preload.so.0";
// Set for the re-run with the preload, so that a preload that cannot be loaded does not re-run the program forever.
const char kPreloadMarker[] = "VORN_USBFS_PRELOAD_TRIED";

constexpr quint8 kOutEndpoint = 0x02;
constexpr quint16 kMaxPacketSize = 512; // high speed bulk
constexpr quint8 kMaxPacketSize0 = 64;
constexpr quint8 kConfigurationValue = 1;
constexpr auto kWatchInterval = std::chrono::milliseconds(5);

// What the emulated kernel offers: the same as a current kernel, except memory-mapped buffers and streams.
constexpr quint32 kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                                  | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// The name GETDRIVER reports while the unit says a kernel driver holds its interface. Anything but "usbfs" counts
// as a foreign driver for libusb.
const char kForeignDriver[] = "vorn-sim";

// A libusb result of the simulated bus as the errno of a failed ioctl, the way libusb reads it back.
int errnoOf(int libusbResult)
{
    switch (libusbResult) {
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOSYS;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    default: return EIO;
    }
}

// A libusb result of a bulk transfer on the simulated bus as the status the kernel gives the URB.
int urbStatusOf(int libusbResult)
{
    switch (libusbResult) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_NO_DEVICE: return -ESHUTDOWN;
    case LIBUSB_ERROR_PIPE: return -EPIPE;
    case LIBUSB_ERROR_OVERFLOW: return -EOVERFLOW;
    default: return -EPROTO; // a low-level bus error; libusb reports LIBUSB_ERROR_IO
    }
}

void put16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value & 0xFF)).append(char(value >> 8));
}

usbdevfs_urb *urbOf(UMockdevIoctlData *data)
{
    return reinterpret_cast<usbdevfs_urb *>(data->data);
}

} // namespace

struct UsbfsSimAdapter::Private
{
    // One submitted URB: the host's usbdevfs_urb and its buffer, copied into this process by umockdev. Written back to
    // the host when the URB is reaped.
    struct Urb
    {
        UMockdevIoctlData *urb = nullptr;    // a reference held here
        UMockdevIoctlData *buffer = nullptr; // a reference held here; null for a zero-length buffer
        gulong hostAddress = 0;              // the URB's address in the host process: DISCARDURB names it by that

        usbdevfs_urb *fields() const { return urbOf(urb); }
        quint8 *bytes() const { return buffer ? buffer->data : nullptr; }
        void finish(int status, int actualLength) const
        {
            fields()->status = status;
            fields()->actual_length = actualLength;
        }
        void release()
        {
            if (buffer)
                g_object_unref(buffer);
            if (urb)
                g_object_unref(urb);
            buffer = nullptr;
            urb = nullptr;
        }
    };

    // One attachment of a unit as the emulated system shows it.
    struct MirroredDevice
    {
        std::shared_ptr<SimUnit> unit;
        quint8 address = 0;
        QByteArray sysPath;
        QByteArray devNode;
        int interfaceNumber = 0;
        std::atomic<bool> gone{false};
    };

    // One open usbfs file descriptor of the host (a libusb device handle).
    struct UsbfsClient
    {
        std::shared_ptr<MirroredDevice> device;
        UsbDeviceHandle *simHandle = nullptr;
        int openResult = LIBUSB_SUCCESS;
        std::deque<Urb> parkedIn;   // IN URBs waiting for the unit to send
        std::deque<Urb> stalledOut; // OUT URBs the unit would not take (a write time-out): only a discard ends them
        std::deque<Urb> completed;  // ready to be reaped, in completion order
    };

    explicit Private(SimBus &b) : bus(b) {}

    SimBus &bus;
    UMockdevTestbed *testbed = nullptr;
    UMockdevIoctlBase *handler = nullptr;

    // The devices shown now, by device node. Shared by the watcher or test thread (sync) and umockdev's thread.
    mutable QMutex devicesMutex;
    std::map<QByteArray, std::shared_ptr<MirroredDevice>> devices;
    QMutex syncMutex;

    // The host's open file descriptors. umockdev's own thread runs every handler; the watcher drops closed ones.
    QMutex clientsMutex;
    std::map<UMockdevIoctlClient *, UsbfsClient> clients;

    std::atomic<int> discarded{0};
    std::atomic<int> parked{0};
    std::atomic<int> clientCount{0};
    mutable QMutex unsupportedMutex;
    QStringList unsupported;

    std::atomic<bool> stopping{false};
    std::thread watcher;

    void syncNow();
    void add(const std::shared_ptr<SimUnit> &unit, int port);
    void remove(const std::shared_ptr<MirroredDevice> &device);

    void handleIoctl(UMockdevIoctlClient *client);
    UsbfsClient &clientFor(UMockdevIoctlClient *client);
    void dropClient(UMockdevIoctlClient *client);
    void dropClosedClients();
    void note(const QString &what);

    void submitUrb(UMockdevIoctlClient *client, UsbfsClient &c, UMockdevIoctlData *arg);
    void reapUrb(UMockdevIoctlClient *client, UsbfsClient &c, UMockdevIoctlData *arg);
    void discardUrb(UMockdevIoctlClient *client, UsbfsClient &c, UMockdevIoctlData *arg);
    void controlUrb(UsbfsClient &c, Urb &urb);
    void serveIn(UsbfsClient &c);
    void endAll(UsbfsClient &c);
    bool deviceLost(const UsbfsClient &c) const;

    // umockdev's signal.
    static gboolean onHandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
    {
        static_cast<Private *>(data)->handleIoctl(client);
        return TRUE;
    }
};

namespace {

void complete(UMockdevIoctlClient *client, int result)
{
    if (result == LIBUSB_SUCCESS)
        umockdev_ioctl_client_complete(client, 0, 0);
    else
        umockdev_ioctl_client_complete(client, -1, errnoOf(result));
}

void fail(UMockdevIoctlClient *client, int error)
{
    umockdev_ioctl_client_complete(client, -1, error);
}

// The ioctl's argument structure, copied from the host; written back when the ioctl completes. A reference the
// caller releases (ArgRef).
UMockdevIoctlData *resolveArg(UMockdevIoctlData *arg, gsize size)
{
    GError *error = nullptr;
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
    g_clear_error(&error);
    return data;
}

struct ArgRef
{
    explicit ArgRef(UMockdevIoctlData *d) : data(d) {}
    ~ArgRef()
    {
        if (data)
            g_object_unref(data);
    }
    ArgRef(const ArgRef &) = delete;
    ArgRef &operator=(const ArgRef &) = delete;
    template <typename T>
    T *as() const
    {
        return reinterpret_cast<T *>(data->data);
    }
    UMockdevIoctlData *data;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The emulated devices

UsbfsSimAdapter::UsbfsSimAdapter(SimBus &bus) : d(std::make_unique<Private>(bus))
{
    d->testbed = umockdev_testbed_new();
    d->handler = umockdev_ioctl_base_new();
    g_signal_connect(d->handler, "handle-ioctl", G_CALLBACK(Private::onHandleIoctl), d.get());
    d->syncNow();
    d->watcher = std::thread([p = d.get()] {
        while (!p->stopping.load()) {
            p->syncNow();
            p->dropClosedClients();
            std::this_thread::sleep_for(kWatchInterval);
        }
    });
}

UsbfsSimAdapter::~UsbfsSimAdapter()
{
    d->stopping.store(true);
    d->watcher.join();
    {
        QMutexLocker lock(&d->syncMutex);
        std::map<QByteArray, std::shared_ptr<Private::MirroredDevice>> shown;
        {
            QMutexLocker devicesLock(&d->devicesMutex);
            shown = d->devices;
        }
        for (const auto &entry : shown)
            d->remove(entry.second);
    }
    // The testbed ends umockdev's thread: no handler runs after this.
    g_object_unref(d->testbed);
    d->testbed = nullptr;
    for (;;) {
        UMockdevIoctlClient *client = nullptr;
        {
            QMutexLocker lock(&d->clientsMutex);
            if (d->clients.empty())
                break;
            client = d->clients.begin()->first;
        }
        d->dropClient(client);
    }
    g_object_unref(d->handler);
}

void UsbfsSimAdapter::sync()
{
    d->syncNow();
}

void UsbfsSimAdapter::Private::syncNow()
{
    QMutexLocker lock(&syncMutex);
    // Listing lets the bus carry out restarts and re-enumerations whose time has come.
    QVector<UsbDeviceInfo> listed;
    bus.listDevices(listed);
    const QVector<std::shared_ptr<SimUnit>> units = bus.units();

    std::map<QByteArray, std::shared_ptr<MirroredDevice>> shown;
    {
        QMutexLocker devicesLock(&devicesMutex);
        shown = devices;
    }
    for (const auto &entry : shown) {
        const std::shared_ptr<MirroredDevice> &device = entry.second;
        if (!device->unit->isAttached() || device->unit->address() != device->address)
            remove(device);
    }
    for (int i = 0; i < units.size(); ++i) {
        const std::shared_ptr<SimUnit> &unit = units[i];
        const quint8 address = unit->address();
        if (address == 0)
            continue;
        bool mirrored = false;
        {
            QMutexLocker devicesLock(&devicesMutex);
            for (const auto &entry : devices)
                mirrored = mirrored || (entry.second->unit == unit && entry.second->address == address);
        }
        if (!mirrored)
            add(unit, i + 1);
    }
}

void UsbfsSimAdapter::Private::add(const std::shared_ptr<SimUnit> &unit, int port)
{
    auto device = std::make_shared<MirroredDevice>();
    device->unit = unit;
    device->address = unit->address();
    device->interfaceNumber = unit->interfaceNumber();
    // The port stays with the unit, as a cable left in the same socket: a re-enumeration changes only the address.
    const QByteArray devPath = QByteArray("/devices/pci0000:00/0000:00:14.0/usb1/1-") + QByteArray::number(port);
    device->sysPath = "/sys" + devPath;
    device->devNode = QByteArray("/dev/bus/usb/001/") + QByteArray::number(device->address).rightJustified(3, '0');

    const SimUsbIdentity identity = unit->usbIdentity();
    const QByteArray descriptors =
        UsbfsSimAdapter::deviceDescriptor(identity)
        + UsbfsSimAdapter::configurationDescriptor(unit->interfaceNumber(), unit->inEndpoint());
    const QString record =
        QStringLiteral("P: %1\n"
                       "N: %2\n"
                       "E: DEVNAME=%3\n"
                       "E: DEVTYPE=usb_device\n"
                       "E: SUBSYSTEM=usb\n"
                       "E: DRIVER=usb\n"
                       "E: BUSNUM=001\n"
                       "E: DEVNUM=%4\n"
                       "E: PRODUCT=%5/%6/%7\n"
                       "A: busnum=1\n"
                       "A: devnum=%8\n"
                       "A: speed=480\n"
                       "A: version= 2.00\n"
                       "A: maxchild=0\n"
                       "A: bConfigurationValue=%9\n"
                       "A: bNumConfigurations=1\n"
                       "A: bMaxPacketSize0=%10\n"
                       "A: bDeviceClass=%11\n"
                       "A: idVendor=%12\n"
                       "A: idProduct=%13\n"
                       "A: bcdDevice=%14\n"
                       "H: descriptors=%15\n")
            .arg(QString::fromLatin1(devPath), QString::fromLatin1(device->devNode.mid(5)),
                 QString::fromLatin1(device->devNode),
                 QString::number(device->address).rightJustified(3, QLatin1Char('0')))
            .arg(identity.vendorId, 0, 16)
            .arg(identity.productId, 0, 16)
            .arg(identity.bcdDevice, 0, 16)
            .arg(device->address)
            .arg(kConfigurationValue)
            .arg(kMaxPacketSize0)
            .arg(identity.deviceClass, 2, 16, QLatin1Char('0'))
            .arg(identity.vendorId, 4, 16, QLatin1Char('0'))
            .arg(identity.productId, 4, 16, QLatin1Char('0'))
            .arg(identity.bcdDevice, 4, 16, QLatin1Char('0'))
            .arg(QString::fromLatin1(descriptors.toHex()));

    // The handler goes on the node before the device is announced, so that no open can come before it.
    // A device that could not be set up is still recorded as shown, so that it is reported once, not every turn.
    {
        QMutexLocker devicesLock(&devicesMutex);
        devices[device->devNode] = device;
    }
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, device->devNode.constData(), handler, &error)) {
        note(QStringLiteral("attaching the usbfs handler to %1 failed: %2")
                 .arg(QString::fromLatin1(device->devNode), QString::fromUtf8(error->message)));
        g_clear_error(&error);
        return;
    }
    // Adding the device also sends its "add" uevent.
    if (!umockdev_testbed_add_from_string(testbed, record.toUtf8().constData(), &error)) {
        note(QStringLiteral("adding %1 failed: %2")
                 .arg(QString::fromLatin1(device->sysPath), QString::fromUtf8(error->message)));
        g_clear_error(&error);
    }
}

void UsbfsSimAdapter::Private::remove(const std::shared_ptr<MirroredDevice> &device)
{
    // As in the kernel: I/O on the open handles fails first, then the system hears of the removal.
    device->gone.store(true);
    {
        QMutexLocker devicesLock(&devicesMutex);
        devices.erase(device->devNode);
    }
    umockdev_testbed_uevent(testbed, device->sysPath.constData(), "remove");
    umockdev_testbed_remove_device(testbed, device->sysPath.constData());
    GError *error = nullptr;
    umockdev_testbed_detach_ioctl(testbed, device->devNode.constData(), &error);
    g_clear_error(&error);
}

// ---------------------------------------------------------------------------------------------------------------
// usbfs, on umockdev's thread

UsbfsSimAdapter::Private::UsbfsClient &UsbfsSimAdapter::Private::clientFor(UMockdevIoctlClient *client)
{
    const auto found = clients.find(client);
    if (found != clients.end())
        return found->second;

    UsbfsClient &c = clients[client];
    g_object_ref(client);
    ++clientCount;
    {
        QMutexLocker devicesLock(&devicesMutex);
        const auto device = devices.find(QByteArray(umockdev_ioctl_client_get_devnode(client)));
        if (device != devices.end())
            c.device = device->second;
    }
    if (!c.device) {
        c.openResult = LIBUSB_ERROR_NO_DEVICE;
        return c;
    }
    UsbDeviceInfo info;
    info.busNumber = SimBus::kBusNumber;
    info.address = c.device->address;
    c.openResult = bus.open(info, &c.simHandle);
    return c;
}

void UsbfsSimAdapter::Private::dropClient(UMockdevIoctlClient *client)
{
    QMutexLocker lock(&clientsMutex);
    const auto found = clients.find(client);
    if (found == clients.end())
        return;
    UsbfsClient &c = found->second;
    parked -= int(c.parkedIn.size());
    for (auto *queue : {&c.parkedIn, &c.stalledOut, &c.completed}) {
        for (Urb &urb : *queue)
            urb.release();
    }
    if (c.simHandle)
        bus.close(c.simHandle);
    clients.erase(found);
    --clientCount;
    g_object_unref(client);
}

// umockdev tells of a closed file descriptor only by the client's state, so the watcher looks for them.
void UsbfsSimAdapter::Private::dropClosedClients()
{
    QVector<UMockdevIoctlClient *> closed;
    {
        QMutexLocker lock(&clientsMutex);
        for (const auto &entry : clients) {
            if (!umockdev_ioctl_client_get_connected(entry.first))
                closed.append(entry.first);
        }
    }
    for (UMockdevIoctlClient *client : closed)
        dropClient(client);
}

void UsbfsSimAdapter::Private::note(const QString &what)
{
    QMutexLocker lock(&unsupportedMutex);
    unsupported.append(what);
}

bool UsbfsSimAdapter::Private::deviceLost(const UsbfsClient &c) const
{
    return !c.device || c.device->gone.load() || !c.device->unit->isAttached()
           || c.device->unit->address() != c.device->address;
}

void UsbfsSimAdapter::Private::handleIoctl(UMockdevIoctlClient *client)
{
    QMutexLocker lock(&clientsMutex);
    UsbfsClient &c = clientFor(client);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);

    // Reaping and discarding go on after a disconnect, so that the host gets its URBs back. A blocking reap would
    // hold umockdev's only thread; libusb never asks for one.
    if (request == USBDEVFS_REAPURB)
        note(QStringLiteral("blocking USBDEVFS_REAPURB (answered as REAPURBNDELAY)"));
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        reapUrb(client, c, arg);
        return;
    }
    if (request == USBDEVFS_DISCARDURB) {
        discardUrb(client, c, arg);
        return;
    }
    if (c.device && c.device->gone.load()) {
        fail(client, ENODEV);
        return;
    }
    if (!c.simHandle) {
        complete(client, c.openResult);
        return;
    }

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        ArgRef caps(resolveArg(arg, sizeof(quint32)));
        if (!caps.data)
            return fail(client, EFAULT);
        *caps.as<quint32>() = kCapabilities;
        return complete(client, LIBUSB_SUCCESS);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        ArgRef number(resolveArg(arg, sizeof(unsigned int)));
        if (!number.data)
            return fail(client, EFAULT);
        const int interfaceNumber = int(*number.as<unsigned int>());
        const int r = request == USBDEVFS_CLAIMINTERFACE ? bus.claimInterface(c.simHandle, interfaceNumber)
                                                         : bus.releaseInterface(c.simHandle, interfaceNumber);
        // The kernel refuses to release an interface that is not claimed with EINVAL.
        if (request == USBDEVFS_RELEASEINTERFACE && r == LIBUSB_ERROR_NOT_FOUND)
            return fail(client, EINVAL);
        return complete(client, r);
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        ArgRef claim(resolveArg(arg, sizeof(usbdevfs_disconnect_claim)));
        if (!claim.data)
            return fail(client, EFAULT);
        const auto *dc = claim.as<usbdevfs_disconnect_claim>();
        const int interfaceNumber = int(dc->interface);
        if (bus.kernelDriverActive(c.simHandle, interfaceNumber) == 1) {
            const bool named = std::strncmp(dc->driver, kForeignDriver, sizeof dc->driver) == 0;
            const bool allowed = (dc->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER)       ? named
                                 : (dc->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) ? !named
                                                                                          : true;
            if (!allowed)
                return fail(client, EBUSY);
            bus.detachKernelDriver(c.simHandle, interfaceNumber);
        }
        return complete(client, bus.claimInterface(c.simHandle, interfaceNumber));
    }
    case USBDEVFS_GETDRIVER: {
        ArgRef driver(resolveArg(arg, sizeof(usbdevfs_getdriver)));
        if (!driver.data)
            return fail(client, EFAULT);
        auto *gd = driver.as<usbdevfs_getdriver>();
        const int r = bus.kernelDriverActive(c.simHandle, int(gd->interface));
        if (r < 0)
            return complete(client, r);
        if (r == 0)
            return fail(client, ENODATA);
        std::memset(gd->driver, 0, sizeof gd->driver);
        std::strncpy(gd->driver, kForeignDriver, sizeof gd->driver - 1);
        return complete(client, LIBUSB_SUCCESS);
    }
    case USBDEVFS_IOCTL: {
        ArgRef command(resolveArg(arg, sizeof(usbdevfs_ioctl)));
        if (!command.data)
            return fail(client, EFAULT);
        const auto *io = command.as<usbdevfs_ioctl>();
        if (gulong(io->ioctl_code) != USBDEVFS_DISCONNECT) {
            note(QStringLiteral("USBDEVFS_IOCTL code 0x%1").arg(quint32(io->ioctl_code), 0, 16));
            return fail(client, ENOTTY);
        }
        const int r = bus.detachKernelDriver(c.simHandle, io->ifno);
        // No driver to detach: the kernel answers ENODATA.
        return r == LIBUSB_ERROR_NOT_FOUND ? fail(client, ENODATA) : complete(client, r);
    }
    case USBDEVFS_RESET:
        return complete(client, bus.resetDevice(c.simHandle));
    case USBDEVFS_SETCONFIGURATION: {
        ArgRef value(resolveArg(arg, sizeof(int)));
        if (!value.data)
            return fail(client, EFAULT);
        const int configuration = *value.as<int>();
        return configuration == kConfigurationValue || configuration == -1 ? complete(client, LIBUSB_SUCCESS)
                                                                          : fail(client, EINVAL);
    }
    case USBDEVFS_SETINTERFACE: {
        ArgRef setting(resolveArg(arg, sizeof(usbdevfs_setinterface)));
        if (!setting.data)
            return fail(client, EFAULT);
        const auto *si = setting.as<usbdevfs_setinterface>();
        const bool known = int(si->interface) <= c.device->interfaceNumber && si->altsetting == 0;
        return known ? complete(client, LIBUSB_SUCCESS) : fail(client, EINVAL);
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP: {
        ArgRef endpoint(resolveArg(arg, sizeof(unsigned int)));
        return endpoint.data ? complete(client, LIBUSB_SUCCESS) : fail(client, EFAULT);
    }
    case USBDEVFS_CONNECTINFO: {
        ArgRef info(resolveArg(arg, sizeof(usbdevfs_connectinfo)));
        if (!info.data)
            return fail(client, EFAULT);
        info.as<usbdevfs_connectinfo>()->devnum = c.device->address;
        info.as<usbdevfs_connectinfo>()->slow = 0;
        return complete(client, LIBUSB_SUCCESS);
    }
    case USBDEVFS_GET_SPEED:
        umockdev_ioctl_client_complete(client, USB_SPEED_HIGH, 0);
        return;
    case USBDEVFS_SUBMITURB:
        return submitUrb(client, c, arg);
    default:
        note(QStringLiteral("ioctl 0x%1").arg(quint64(request), 0, 16));
        return fail(client, ENOTTY);
    }
}

void UsbfsSimAdapter::Private::submitUrb(UMockdevIoctlClient *client, UsbfsClient &c, UMockdevIoctlData *arg)
{
    Urb urb;
    urb.urb = resolveArg(arg, sizeof(usbdevfs_urb));
    if (!urb.urb)
        return fail(client, EFAULT);
    urb.hostAddress = urb.urb->client_addr;
    usbdevfs_urb *fields = urb.fields();
    if (fields->buffer_length < 0) {
        urb.release();
        return fail(client, EINVAL);
    }
    if (fields->buffer_length > 0) {
        GError *error = nullptr;
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 gsize(fields->buffer_length), &error);
        g_clear_error(&error);
        if (!urb.buffer) {
            urb.release();
            return fail(client, EFAULT);
        }
    }

    const bool in = (fields->endpoint & USB_DIR_IN) != 0;
    switch (fields->type) {
    case USBDEVFS_URB_TYPE_CONTROL:
        controlUrb(c, urb);
        break;
    case USBDEVFS_URB_TYPE_BULK:
    case USBDEVFS_URB_TYPE_INTERRUPT:
        if (in) {
            c.parkedIn.push_back(urb);
            ++parked;
            break;
        }
        {
            int moved = 0;
            const int r =
                bus.bulkTransfer(c.simHandle, fields->endpoint, urb.bytes(), fields->buffer_length, &moved, 1);
            if (r == LIBUSB_ERROR_TIMEOUT) {
                fields->actual_length = moved;
                c.stalledOut.push_back(urb);
                break;
            }
            // The host asked for the transfer to end with a zero-length packet when it fills whole packets.
            if (r == LIBUSB_SUCCESS && (fields->flags & USBDEVFS_URB_ZERO_PACKET) && fields->buffer_length > 0
                && fields->buffer_length % kMaxPacketSize == 0) {
                int none = 0;
                bus.bulkTransfer(c.simHandle, fields->endpoint, nullptr, 0, &none, 1);
            }
            urb.finish(urbStatusOf(r), moved);
            c.completed.push_back(urb);
        }
        break;
    default:
        note(QStringLiteral("URB of type %1 on endpoint 0x%2")
                 .arg(fields->type)
                 .arg(fields->endpoint, 2, 16, QLatin1Char('0')));
        urb.release();
        return fail(client, EINVAL);
    }
    complete(client, LIBUSB_SUCCESS);
}

// The standard requests libusb may make itself; anything else stalls, as a device does with a request it does not
// know. The unit's firmware has no control requests of its own.
void UsbfsSimAdapter::Private::controlUrb(UsbfsClient &c, Urb &urb)
{
    usbdevfs_urb *fields = urb.fields();
    const int setupSize = int(sizeof(usb_ctrlrequest));
    if (fields->buffer_length < setupSize) {
        urb.finish(-EPIPE, 0);
        c.completed.push_back(urb);
        return;
    }
    usb_ctrlrequest setup;
    std::memcpy(&setup, urb.bytes(), sizeof setup);
    const int room = std::min<int>(le16toh(setup.wLength), fields->buffer_length - setupSize);
    quint8 *data = urb.bytes() + setupSize;
    const quint8 descriptorType = quint8(le16toh(setup.wValue) >> 8);
    QByteArray answer;
    bool handled = false;
    if (setup.bRequestType == USB_DIR_IN && setup.bRequest == USB_REQ_GET_DESCRIPTOR) {
        if (descriptorType == USB_DT_DEVICE) {
            answer = UsbfsSimAdapter::deviceDescriptor(c.device->unit->usbIdentity());
            handled = true;
        } else if (descriptorType == USB_DT_CONFIG && (le16toh(setup.wValue) & 0xFF) == 0) {
            answer = UsbfsSimAdapter::configurationDescriptor(c.device->interfaceNumber, c.device->unit->inEndpoint());
            handled = true;
        }
    } else if (setup.bRequestType == USB_DIR_IN && setup.bRequest == USB_REQ_GET_CONFIGURATION) {
        answer = QByteArray(1, char(kConfigurationValue));
        handled = true;
    } else if (setup.bRequestType == USB_DIR_IN && setup.bRequest == USB_REQ_GET_STATUS) {
        answer = QByteArray(2, '\0');
        handled = true;
    } else if (setup.bRequestType == USB_DIR_OUT && setup.bRequest == USB_REQ_SET_CONFIGURATION
               && le16toh(setup.wValue) == kConfigurationValue) {
        handled = true;
    }
    if (!handled) {
        urb.finish(-EPIPE, 0);
    } else {
        const int n = std::min<int>(room, answer.size());
        if (n > 0)
            std::memcpy(data, answer.constData(), size_t(n));
        urb.finish(0, n);
    }
    c.completed.push_back(urb);
}

// Gives parked IN URBs what the unit has sent, one IN chunk each, in submission order.
void UsbfsSimAdapter::Private::serveIn(UsbfsClient &c)
{
    if (deviceLost(c)) {
        endAll(c);
        return;
    }
    while (!c.parkedIn.empty() && c.device->unit->pendingInChunks() > 0) {
        Urb urb = c.parkedIn.front();
        int moved = 0;
        // Only a chunk that is already due is taken; one the unit holds back stays for a later reap.
        const int r = bus.bulkTransfer(c.simHandle, urb.fields()->endpoint, urb.bytes(), urb.fields()->buffer_length,
                                       &moved, 1);
        if (r == LIBUSB_ERROR_TIMEOUT)
            break;
        c.parkedIn.pop_front();
        --parked;
        urb.finish(urbStatusOf(r), moved);
        c.completed.push_back(urb);
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            endAll(c);
            break;
        }
    }
}

// The device is gone: the kernel ends every URB still in flight with -ESHUTDOWN.
void UsbfsSimAdapter::Private::endAll(UsbfsClient &c)
{
    for (auto *queue : {&c.parkedIn, &c.stalledOut}) {
        for (Urb &urb : *queue) {
            urb.finish(-ESHUTDOWN, 0);
            c.completed.push_back(urb);
        }
    }
    parked -= int(c.parkedIn.size());
    c.parkedIn.clear();
    c.stalledOut.clear();
}

void UsbfsSimAdapter::Private::reapUrb(UMockdevIoctlClient *client, UsbfsClient &c, UMockdevIoctlData *arg)
{
    serveIn(c);
    if (c.completed.empty())
        return fail(client, deviceLost(c) ? ENODEV : EAGAIN);
    ArgRef slot(resolveArg(arg, sizeof(void *)));
    if (!slot.data)
        return fail(client, EFAULT);
    Urb urb = c.completed.front();
    c.completed.pop_front();
    // The host's pointer slot gets the URB's own address; the URB and its buffer are written back with it.
    umockdev_ioctl_data_set_ptr(slot.data, 0, urb.urb);
    complete(client, LIBUSB_SUCCESS);
    urb.release();
}

void UsbfsSimAdapter::Private::discardUrb(UMockdevIoctlClient *client, UsbfsClient &c, UMockdevIoctlData *arg)
{
    // An URB whose data came in before the discard is completed normally; the discard then finds nothing.
    serveIn(c);
    const gulong hostAddress = *reinterpret_cast<const gulong *>(arg->data);
    for (auto *queue : {&c.parkedIn, &c.stalledOut}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if (it->hostAddress != hostAddress)
                continue;
            Urb urb = *it;
            queue->erase(it);
            if (queue == &c.parkedIn)
                --parked;
            urb.finish(-ENOENT, queue == &c.parkedIn ? 0 : urb.fields()->actual_length);
            c.completed.push_back(urb);
            ++discarded;
            return complete(client, LIBUSB_SUCCESS);
        }
    }
    fail(client, EINVAL);
}

// ---------------------------------------------------------------------------------------------------------------

int UsbfsSimAdapter::discardedUrbs() const
{
    return d->discarded.load();
}

int UsbfsSimAdapter::parkedInUrbs() const
{
    return d->parked.load();
}

int UsbfsSimAdapter::openClients() const
{
    return d->clientCount.load();
}

QStringList UsbfsSimAdapter::unsupported() const
{
    QMutexLocker lock(&d->unsupportedMutex);
    return d->unsupported;
}

QByteArray UsbfsSimAdapter::deviceDescriptor(const SimUsbIdentity &identity)
{
    QByteArray bytes;
    bytes.append(char(USB_DT_DEVICE_SIZE)).append(char(USB_DT_DEVICE));
    put16(bytes, 0x0200); // bcdUSB
    bytes.append(char(identity.deviceClass)).append('\0').append('\0'); // class, subclass, protocol
    bytes.append(char(kMaxPacketSize0));
    put16(bytes, identity.vendorId);
    put16(bytes, identity.productId);
    put16(bytes, identity.bcdDevice);
    bytes.append('\0').append('\0').append('\0'); // no strings
    bytes.append(char(1));                        // one configuration
    return bytes;
}

QByteArray UsbfsSimAdapter::configurationDescriptor(int interfaceNumber, quint8 inEndpoint)
{
    QByteArray body;
    for (int i = 0; i <= interfaceNumber; ++i) {
        const bool own = i == interfaceNumber;
        const int endpoints = own ? (inEndpoint ? 2 : 1) : 0;
        body.append(char(USB_DT_INTERFACE_SIZE)).append(char(USB_DT_INTERFACE));
        body.append(char(i)).append('\0').append(char(endpoints));
        body.append(char(USB_CLASS_VENDOR_SPEC)).append('\0').append('\0').append('\0');
        if (!own)
            continue;
        body.append(char(USB_DT_ENDPOINT_SIZE)).append(char(USB_DT_ENDPOINT));
        body.append(char(kOutEndpoint)).append(char(USB_ENDPOINT_XFER_BULK));
        put16(body, kMaxPacketSize);
        body.append('\0');
        if (inEndpoint) {
            body.append(char(USB_DT_ENDPOINT_SIZE)).append(char(USB_DT_ENDPOINT));
            body.append(char(inEndpoint)).append(char(USB_ENDPOINT_XFER_BULK));
            put16(body, kMaxPacketSize);
            body.append('\0');
        }
    }
    QByteArray bytes;
    bytes.append(char(USB_DT_CONFIG_SIZE)).append(char(USB_DT_CONFIG));
    put16(bytes, quint16(USB_DT_CONFIG_SIZE + body.size()));
    bytes.append(char(interfaceNumber + 1)).append(char(kConfigurationValue)).append('\0');
    bytes.append(char(USB_CONFIG_ATT_ONE)).append(char(50)); // bus powered, 100 mA
    return bytes + body;
}

bool UsbfsSimAdapter::preloadActive()
{
    void *library = dlopen(kPreloadLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return false;
    dlclose(library);
    return true;
}

bool UsbfsSimAdapter::ensurePreload(char **argv)
{
    if (preloadActive())
        return true;
    if (qEnvironmentVariableIsSet(kPreloadMarker))
        return false;
    QByteArray preload = kPreloadLibrary;
    const QByteArray existing = qgetenv("LD_PRELOAD");
    if (!existing.isEmpty())
        preload += ' ' + existing;
    qputenv("LD_PRELOAD", preload);
    qputenv(kPreloadMarker, "1");
    execv("/proc/self/exe", argv);
    return false;
}
