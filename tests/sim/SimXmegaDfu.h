#pragma once

#include "SimUnit.h"

// An XMEGA controller in its DFU bootloader as the device list shows it: the controller's vendor and product, but
// bcdDevice 4 and device class 0. The external DFU tool does the flashing; no program of ours talks bulk to it, so
// every OUT transfer (and every bulk IN read: it has no bulk endpoints) is a protocol error. Its one interface is 0,
// so the controller application's claim of interface 1 fails with LIBUSB_ERROR_NOT_FOUND, as on the real device.
class SimXmegaDfu : public SimUnit
{
public:
    static constexpr quint16 kVendorId = 0x03EB;
    static constexpr quint16 kProductId = 0x2FDE;
    static constexpr quint16 kBcdDevice = 4;
    static constexpr int kInterface = 0;

    SimXmegaDfu();

protected:
    int acceptOutLocked(quint8 endpoint, const QByteArray &data) override;
};
