/*
 * Gives names to the one-byte command ids understood by the controller and to the USB numbers by
 * which the supported devices are recognised. The worker hands an id to wrgb_send_cmd with its
 * payload; Ping, for example, goes out with none. The values are fixed by the firmware and the
 * hardware, so a changed number breaks communication without any compile error.
 */
#pragma once

#include <QtGlobal>

// Command ids of the controller's framed bulk protocol.
namespace WrgbCommand {
constexpr quint8 Ping = 0;
constexpr quint8 Identity = 2;
constexpr quint8 ControllerType = 3; // also the fan mode (model 725 reads it, every model sets it)
// Equal to ControllerType, so one switch can't have a case for both: duplicate labels do not
// compile.
constexpr quint8 FanMode = 3;
constexpr quint8 AudioPhase = 4;
constexpr quint8 RadioApi = 6;
constexpr quint8 StorageCommit = 8;
constexpr quint8 ControllerVersion = 16;
// Uploads use three consecutive ids for start, data and end: 17 to 19 here, and likewise 33 to 35,
// 65 to 67 and 106 to 108.
constexpr quint8 ControllerUploadStart = 17;
constexpr quint8 ControllerUploadData = 18;
constexpr quint8 ControllerUploadEnd = 19;
constexpr quint8 SessionBegin = 20;
constexpr quint8 SessionEnd = 21;
constexpr quint8 Console26 = 26;
constexpr quint8 Console27 = 27;
constexpr quint8 VideoProcessorVersion = 32;
constexpr quint8 VideoProcessorUploadStart = 33;
constexpr quint8 VideoProcessorUploadData = 34;
constexpr quint8 VideoProcessorUploadEnd = 35;
constexpr quint8 VideoProcessorReset = 39;
constexpr quint8 LutGridSize = 40;
constexpr quint8 StartPairMode = 42;
constexpr quint8 BridgeOpen = 49;
constexpr quint8 BridgeClose = 50;
constexpr quint8 DualUpgrade51 = 51;
constexpr quint8 DualUpgrade52 = 52;
constexpr quint8 RadioAppUpgrade = 53;
constexpr quint8 TunnelOpen = 54;
constexpr quint8 TunnelClose = 55;
constexpr quint8 DualUpgrade62 = 62;
constexpr quint8 UsbDriverVersion = 64;
constexpr quint8 UsbBridgeUploadStart = 65;
constexpr quint8 UsbBridgeUploadData = 66;
constexpr quint8 UsbBridgeUploadEnd = 67;
constexpr quint8 BleVersion = 77;
constexpr quint8 Uptime = 78;
// Both ends belong to the range, which makes seven ids; those in between have no names here.
constexpr quint8 FlashFirst = 80; // 80 to 86: flash file system erase, write, close, read
constexpr quint8 FlashLast = 86;
constexpr quint8 LutOn = 96;
constexpr quint8 LutOff = 97;
constexpr quint8 SplitScreen = 98;
constexpr quint8 LutUploadStart = 106;
constexpr quint8 LutUploadData = 107;
constexpr quint8 LutUploadEnd = 108;
constexpr quint8 WiredPairingPrepare = 112;
constexpr quint8 WiredRegistrationGetInfo = 114;
constexpr quint8 WiredRegistrationSetInfo = 115;
constexpr quint8 WiredPairingGetStatus = 116;
constexpr quint8 WiredPairingFinish = 118;
constexpr quint8 UnpairAll = 120;
constexpr quint8 WiredPairingSetKey = 121;
constexpr quint8 WiredPairingGetKey = 122;
constexpr quint8 PairedDeviceList = 123;
constexpr quint8 UnpairDevice = 124;
constexpr quint8 EnterBootloader = 254;
} // namespace WrgbCommand

// USB identities the worker recognises.
namespace UsbIdentity {
// Vendor, product and bcdDevice are 16-bit fields of the USB device descriptor, hence quint16.
constexpr quint16 ControllerVendor = 0x03EB;
constexpr quint16 ControllerProduct = 0x2FDE;
constexpr quint16 XmegaDfuBcdDevice = 4;
constexpr quint16 RadioVendor = 0x22CA;
constexpr quint16 RadioProduct = 0x1111;
constexpr quint16 HidBootloaderVendor = 0x1FC9;
constexpr quint16 HidBootloaderProduct = 0x0021;
// USB interface numbers count from zero, so this is the second interface, while the radio uses the
// first.
constexpr int ControllerInterface = 1;
constexpr int RadioInterface = 0;
} // namespace UsbIdentity
