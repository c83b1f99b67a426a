#pragma once

#include <QVector>
#include <QtGlobal>

#include <libusb.h>

// One entry of the device list, with its device descriptor already read. busNumber and address identify this
// attachment of the device: a unit that re-enumerates comes back under another address.
struct UsbDeviceInfo
{
    int descriptorResult = LIBUSB_SUCCESS; // negative libusb error when the descriptor could not be read
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 bcdDevice = 0;
    quint8 deviceClass = 0;
    quint8 busNumber = 0;
    quint8 address = 0;
};

// An open device. Each backend derives its own; the device code only passes the pointer back to its backend.
class UsbDeviceHandle
{
public:
    virtual ~UsbDeviceHandle();
};

// The USB seam: libusb's calls as the device code uses them, one to one. Return values are libusb codes
// (LIBUSB_SUCCESS or a negative LIBUSB_ERROR_*); several handles may be open at once. Thread-safe.
class UsbBackend
{
public:
    virtual ~UsbBackend();

    virtual int init() = 0;  // libusb_init on the default context
    virtual void exit() = 0; // libusb_exit

    // libusb_get_device_list plus libusb_get_device_descriptor of every entry, in list order; the list is released
    // before returning. Returns the number of entries or a negative libusb error.
    virtual int listDevices(QVector<UsbDeviceInfo> &devices) = 0;
    virtual int open(const UsbDeviceInfo &device, UsbDeviceHandle **handle) = 0;
    virtual void close(UsbDeviceHandle *handle) = 0;
    virtual int resetDevice(UsbDeviceHandle *handle) = 0;
    virtual int kernelDriverActive(UsbDeviceHandle *handle, int interfaceNumber) = 0;
    virtual int detachKernelDriver(UsbDeviceHandle *handle, int interfaceNumber) = 0;
    virtual int claimInterface(UsbDeviceHandle *handle, int interfaceNumber) = 0;
    virtual int releaseInterface(UsbDeviceHandle *handle, int interfaceNumber) = 0;
    // libusb_bulk_transfer: *transferred reports the bytes moved even when the transfer failed or timed out.
    // A length of 0 on an OUT endpoint is a zero-length packet.
    virtual int bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *data, int length, int *transferred,
                             unsigned int timeoutMs) = 0;

    // The backend in use; tests install their own (not owned), nullptr restores libusb.
    static UsbBackend &instance();
    static void setInstance(UsbBackend *backend);
};
