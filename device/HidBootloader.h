#pragma once

#include <QtGlobal>

#include <functional>

class HidDevice;
struct VornModelInfo;

// The LPC-class controller's USB HID bootloader, reached through the HID seam with fixed 36-byte reports. Every
// operation opens the bootloader afresh and closes what it opened before it returns. Worker thread only.
namespace LpcHid {
constexpr quint16 VendorId = 0x1FC9;
constexpr quint16 ProductId = 0x0021;
constexpr int ReportSize = 36;
constexpr int DataBytesPerReport = 32;
// The size command carries the image length in three bytes.
constexpr int MaxImageSize = (1 << 24) - 1;
} // namespace LpcHid

// hid_init, then one attempt to open the bootloader; null when it is not there.
HidDevice *hid_device_init();
// Writes one 36-byte report: up to 100 writes until one moves bytes; false on a write error or a null device.
bool USB_Put(HidDevice *device, const quint8 *report);
// Reads one report into the 36-byte buffer (zeroed first): up to 3 reads of 1000 ms each; the byte count, 0 when
// nothing came or for a null device.
int USB_Get(HidDevice *device, quint8 *buffer);
// Sends the execute command, which ends a transfer and starts the controller.
bool hidSendExecute(HidDevice *device);
// Fills model id, serial number (without its model prefix) and the low byte of the hardware revision; all three are
// 0 when the exchange fails.
void hidReadDeviceInfo(HidDevice *device, VornModelInfo *info);

// The operations below try thousands of opens while they wait for the bootloader to show up. stopped, when given, is
// asked before every attempt: once it says true they give up as if the bootloader never came, and send nothing.
using HidStopCheck = std::function<bool()>;

// The probe: true when the bootloader is there and answers the execute command as expected.
bool hidCheckBootloader(const HidStopCheck &stopped = {});
// Writes a controller image into the bootloader and starts it; progress goes out through gCommsThread (fileId 1).
// Images of 16 MiB or more are refused: the size command cannot announce them. Once the bootloader is open the image
// goes in whole whatever stopped says: a controller left with part of its application would not start again.
bool hidWriteFirmware(const quint8 *image, int length, const HidStopCheck &stopped = {});
// True as soon as the bootloader can be opened.
bool hidWaitForDevice(const HidStopCheck &stopped = {});
