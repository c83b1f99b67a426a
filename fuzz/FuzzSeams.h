#pragma once

// The seams of a fuzz target that drives the worker: a clock that moves only when the code waits, and a USB backend
// with no devices and nothing to refuse, whose bulk transfers each target answers from its input.
#include "Clock.h"
#include "UsbBackend.h"

#include <QMutex>
#include <QWaitCondition>

class FuzzClock : public Clock
{
public:
    qint64 monotonicMs() const override { return now; }
    qint64 utcSeconds() const override { return 1800000000 + now / 1000; }
    void sleepMs(qint64 ms) override { now += ms; }
    bool wait(QWaitCondition &, QMutex &, qint64 ms) override
    {
        now += ms;
        return false;
    }
    qint64 now = 0;
};

class FuzzUsbBase : public UsbBackend
{
public:
    int init() override { return 0; }
    void exit() override {}
    int listDevices(QVector<UsbDeviceInfo> &devices) override
    {
        devices.clear();
        return 0;
    }
    int open(const UsbDeviceInfo &, UsbDeviceHandle **) override { return LIBUSB_ERROR_NO_DEVICE; }
    void close(UsbDeviceHandle *) override {}
    int resetDevice(UsbDeviceHandle *) override { return 0; }
    int kernelDriverActive(UsbDeviceHandle *, int) override { return 0; }
    int detachKernelDriver(UsbDeviceHandle *, int) override { return 0; }
    int claimInterface(UsbDeviceHandle *, int) override { return 0; }
    int releaseInterface(UsbDeviceHandle *, int) override { return 0; }
};
