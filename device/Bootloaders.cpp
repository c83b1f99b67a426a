// The controller bootloaders: the LPC HID bootloader and the XMEGA DFU tool. Until they are built, a probe finds no
// bootloader and a flash attempt fails, so the loop takes its failure paths.
#include "HidBootloader.h"
#include "VornCommsThread.h"

bool hidCheckBootloader()
{
    return false;
}

bool hidWriteFirmware(const quint8 *, int)
{
    return false;
}

bool hidWaitForDevice()
{
    return false;
}

bool VornCommsThread::checkLpcBootloader(bool)
{
    return false;
}

int VornCommsThread::upgradeXmegaWithDfuTool(const QString &)
{
    return 1;
}
