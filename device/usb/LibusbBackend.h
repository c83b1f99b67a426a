/*
 * Declares the UsbBackend implementation built on libusb. It has no fields: what lasts between
 * calls sits in libusb's default context and in the handles, so separate objects of this class
 * would share one context.
 */
#pragma once

#include "UsbBackend.h"

// The production USB backend: libusb's default context, each call handed straight through.
class LibusbBackend : public UsbBackend
{
public:
    int init() override;
    void exit() override;
    int listDevices(QVector<UsbDeviceInfo> &devices) override;
    // On success the caller owns *handle until close(); on failure *handle is null.
    int open(const UsbDeviceInfo &device, UsbDeviceHandle **handle) override;
    void close(UsbDeviceHandle *handle) override;
    int resetDevice(UsbDeviceHandle *handle) override;
    int kernelDriverActive(UsbDeviceHandle *handle, int interfaceNumber) override;
    int detachKernelDriver(UsbDeviceHandle *handle, int interfaceNumber) override;
    int claimInterface(UsbDeviceHandle *handle, int interfaceNumber) override;
    int releaseInterface(UsbDeviceHandle *handle, int interfaceNumber) override;
    int bulkTransfer(UsbDeviceHandle *handle, quint8 endpoint, quint8 *data, int length, int *transferred,
                     unsigned int timeoutMs) override;
};
