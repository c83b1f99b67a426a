/*
 * Carries out USB operations through libusb's default context, which init() sets up and exit()
 * tears down, so the other calls belong between the two. A device is first found with
 * listDevices(), then opened by the bus number and address noted there. The wrapper open() creates
 * goes back into the later calls, which unwrap it, and close() ends it.
 */
#include "LibusbBackend.h"

#include <atomic>

namespace {

std::atomic<UsbBackend *> g_installed{nullptr};

class LibusbHandle : public UsbDeviceHandle
{
public:
    explicit LibusbHandle(libusb_device_handle *h) : raw(h) {}
    libusb_device_handle *raw;
};

// The dynamic cast turns a null or foreign handle into null, which callers report as
// LIBUSB_ERROR_INVALID_PARAM instead of passing a bad pointer to libusb.
libusb_device_handle *rawHandle(UsbDeviceHandle *handle)
{
    auto *h = dynamic_cast<LibusbHandle *>(handle);
    return h ? h->raw : nullptr;
}

} // namespace

UsbDeviceHandle::~UsbDeviceHandle() = default;
UsbBackend::~UsbBackend() = default;

UsbBackend &UsbBackend::instance()
{
    // Looked up on each call: a newly installed backend serves the next instance() call, while
    // references handed out earlier still name the previous one.
    if (UsbBackend *b = g_installed.load())
        return *b;
    static LibusbBackend libusb;
    return libusb;
}

void UsbBackend::setInstance(UsbBackend *backend)
{
    g_installed.store(backend);
}

int LibusbBackend::init()
{
    return libusb_init(nullptr);
}

void LibusbBackend::exit()
{
    libusb_exit(nullptr);
}

int LibusbBackend::listDevices(QVector<UsbDeviceInfo> &devices)
{
    // Emptied before anything can fail, so an error return leaves no stale entries.
    devices.clear();
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        return static_cast<int>(count);
    for (ssize_t i = 0; i < count; ++i) {
        UsbDeviceInfo info;
        libusb_device_descriptor desc{};
        // A device whose descriptor cannot be read stays in the list with zero ids and its error
        // code, which keeps the returned count equal to the number of attached entries.
        info.descriptorResult = libusb_get_device_descriptor(list[i], &desc);
        if (info.descriptorResult == LIBUSB_SUCCESS) {
            info.vendorId = desc.idVendor;
            info.productId = desc.idProduct;
            info.bcdDevice = desc.bcdDevice;
            info.deviceClass = desc.bDeviceClass;
        }
        info.busNumber = libusb_get_bus_number(list[i]);
        info.address = libusb_get_device_address(list[i]);
        devices.append(info);
    }
    libusb_free_device_list(list, 1);
    return devices.size();
}

int LibusbBackend::open(const UsbDeviceInfo &device, UsbDeviceHandle **handle)
{
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    *handle = nullptr;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0)
        return static_cast<int>(count);
    // Stays the answer when nothing matches: a unit listed at address 5 that came back at address
    // 6 gives LIBUSB_ERROR_NO_DEVICE.
    int result = LIBUSB_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(list[i]) != device.busNumber
            || libusb_get_device_address(list[i]) != device.address)
            continue;
        libusb_device_handle *raw = nullptr;
        result = libusb_open(list[i], &raw);
        if (result == LIBUSB_SUCCESS)
            *handle = new LibusbHandle(raw);
        break;
    }
    // Drops the list's device references, which must wait until after libusb_open(); an opened
    // handle holds a reference of its own.
    libusb_free_device_list(list, 1);
    return result;
}

void LibusbBackend::close(UsbDeviceHandle *handle)
{
    if (libusb_device_handle *raw = rawHandle(handle))
        libusb_close(raw);
    delete handle;
}

int LibusbBackend::resetDevice(UsbDeviceHandle *handle)
{
    libusb_device_handle *raw = rawHandle(handle);
    // LIBUSB_ERROR_NOT_FOUND here means the device has re-enumerated: the handle is dead and has
    // to be closed and the device found again.
    return raw ? libusb_reset_device(raw) : LIBUSB_ERROR_INVALID_PARAM;
}

int LibusbBackend::kernelDriverActive(UsbDeviceHandle *handle, int interfaceNumber)
{
    libusb_device_handle *raw = rawHandle(handle);
    // Success is not a single code here: 1 means a kernel driver is attached, 0 means none is.
    return raw ? libusb_kernel_driver_active(raw, interfaceNumber) : LIBUSB_ERROR_INVALID_PARAM;
}

int LibusbBackend::detachKernelDriver(UsbDeviceHandle *handle, int interfaceNumber)
{
    libusb_device_handle *raw = rawHandle(handle);
    return raw ? libusb_detach_kernel_driver(raw, interfaceNumber) : LIBUSB_ERROR_INVALID_PARAM;
}

int LibusbBackend::claimInterface(UsbDeviceHandle *handle, int interfaceNumber)
{
    libusb_device_handle *raw = rawHandle(handle);
    return raw ? libusb_claim_interface(raw, interfaceNumber) : LIBUSB_ERROR_INVALID_PARAM;
}

int LibusbBackend::releaseInterface(UsbDeviceHandle *handle, int interfaceNumber)
{
    libusb_device_handle *raw = rawHandle(handle);
    return raw ? libusb_release_interface(raw, interfaceNumber) : LIBUSB_ERROR_INVALID_PARAM;
}

int LibusbBackend::bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *data, int length, int *transferred,
                                unsigned int timeoutMs)
{
    libusb_device_handle *raw = rawHandle(handle);
    // This return leaves *transferred unwritten, so it holds whatever the caller put there.
    if (!raw)
        return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_bulk_transfer(raw, endpoint, data, length, transferred, timeoutMs);
}
