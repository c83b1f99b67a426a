#pragma once

#include "SimUnit.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

class SimBus;

// Puts the units of a SimBus behind emulated Linux usbfs devices (umockdev), so that the real libusb runs its own
// Linux code path against the simulated firmware: device listing from sysfs, hot-plug from uevents, and every open,
// claim and bulk transfer as usbfs ioctls, which land here and are handed to the unit through the bus.
//
// Each unit attached to the bus appears as /dev/bus/usb/001/<its address> with sysfs attributes and binary
// descriptors built from its USB identity; a unit that leaves the bus (detached by a test, unplugged by a fault,
// restarting after an upgrade) disappears with a "remove" uevent, and comes back with an "add" uevent when the bus
// lists it again. A watcher thread keeps the two in step every few milliseconds; sync() does it at once.
//
// How usbfs is answered: an OUT URB goes to the unit as one bulk transfer when it is submitted and is reapable at
// once; an IN URB is parked until the unit has a chunk to read, then takes one chunk. A discarded URB (libusb's
// time-out) completes with -ENOENT. Once the unit is gone, parked URBs complete with -ESHUTDOWN, then every ioctl
// fails with ENODEV, as the kernel does for a disconnected device.
//
// The process must run with libumockdev-preload loaded (ensurePreload) and create the adapter before libusb is
// initialised. One adapter at a time.
class UsbfsSimAdapter
{
public:
    explicit UsbfsSimAdapter(SimBus &bus);
    ~UsbfsSimAdapter();
    UsbfsSimAdapter(const UsbfsSimAdapter &) = delete;
    UsbfsSimAdapter &operator=(const UsbfsSimAdapter &) = delete;

    // Brings the emulated devices in line with the bus now (the watcher does the same on its own).
    void sync();

    // What the emulation saw, for tests.
    int discardedUrbs() const;   // DISCARDURB requests that found their URB
    int parkedInUrbs() const;    // IN URBs waiting for the unit right now
    int openClients() const;     // usbfs file descriptors open on emulated devices
    // ioctls and URBs the emulation does not serve (unknown requests, isochronous URBs, ...). Tests expect none.
    QStringList unsupported() const;

    // The descriptors a unit shows: its device descriptor and one configuration whose interfaces run from 0 to the
    // unit's own; that one carries bulk OUT 0x02 and, when the unit has one, its bulk IN endpoint.
    static QByteArray deviceDescriptor(const SimUsbIdentity &identity);
    static QByteArray configurationDescriptor(int interfaceNumber, quint8 inEndpoint);

    // True when libumockdev-preload is loaded into this process.
    static bool preloadActive();
    // Call first in main(): when the preload library is not loaded yet, runs the program again with it in
    // LD_PRELOAD (does not return then). Returns false when that is impossible.
    static bool ensurePreload(char **argv);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
