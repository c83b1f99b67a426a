/*
 * Sets IN endpoint 0, which no bulk read can match since reads carry the 0x80 bit, and logs and
 * refuses every bulk write.
 */
#include "SimXmegaDfu.h"

SimXmegaDfu::SimXmegaDfu()
    : SimUnit(SimUsbIdentity{kVendorId, kProductId, kBcdDevice, 0}, kInterface, 0 /* no bulk IN endpoint */)
{
}

int SimXmegaDfu::acceptOutLocked(quint8 endpoint, const QByteArray &data)
{
    protocolErrorLocked(QStringLiteral("bulk OUT 0x%1 of %2 bytes to the XMEGA DFU bootloader")
                            .arg(endpoint, 2, 16, QLatin1Char('0'))
                            .arg(data.size()));
    return LIBUSB_ERROR_IO;
}
