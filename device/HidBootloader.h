#pragma once

#include <QtGlobal>

// The LPC-class controller's USB HID bootloader (reached through the HID seam).
bool hidCheckBootloader();
bool hidWriteFirmware(const quint8 *image, int length);
bool hidWaitForDevice();
