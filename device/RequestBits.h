#pragma once

#include <QtGlobal>

// Bits of the worker's pending-settings mask. Each also names its request in setFinished.
namespace SettingBit {
constexpr quint64 Region = 0x200;
constexpr quint64 OsdName = 0x400;
constexpr quint64 Channels = 0x1000;
constexpr quint64 ScreenControl = 0x2000;
constexpr quint64 SendMessage = 0x4000;
constexpr quint64 FanMode = 0x8000;
constexpr quint64 StartPairMode = 0x10000;
constexpr quint64 ScanForTx = 0x20000;
constexpr quint64 SelectTx = 0x40000;
constexpr quint64 AudioPhase = 0x80000;
constexpr quint64 FlashWrite = 0x400000;
constexpr quint64 FlashRead = 0x800000;
constexpr quint64 LutOn = 0x8000000;
constexpr quint64 LutOff = 0x10000000;
constexpr quint64 SplitScreen = 0x20000000;
constexpr quint64 LutUpload = 0x40000000;
constexpr quint64 QualityMode = 0x80000000ULL;
constexpr quint64 BroadcastMode = 0x100000000ULL;
constexpr quint64 WiredPairing = 0x200000000ULL;
constexpr quint64 TraceLevel = 0x800000000ULL;
constexpr quint64 TraceMode = 0x1000000000ULL;
constexpr quint64 UnpairAll = 0x2000000000ULL;
constexpr quint64 Unii5Region = 0x100000000000ULL; // served by the next combined radio upgrade; no result of its own
constexpr quint64 PairedDevices = 0x200000000000ULL;
} // namespace SettingBit

// Result ids that setFinished carries besides the request bits.
namespace SettingResult {
constexpr quint64 FlashReadFailedKind1 = 0x1000000; // also a failed re-read after a video processor upload
constexpr quint64 FlashReadFailedKind2 = 0x2000000;
constexpr quint64 FlashReadFailedKind3 = 0x4000000;
constexpr quint64 FlashReread = 0x4000000000ULL;
} // namespace SettingResult

// Item bits of deviceInfoChanged: what was just read from the unit.
namespace DeviceInfoBit {
constexpr quint64 Identity = 0x2;
constexpr quint64 ControllerVersion = 0x4;
constexpr quint64 VideoProcessorVersion = 0x8;
constexpr quint64 UsbDriverVersion = 0x10;
constexpr quint64 RadioAppVersion = 0x20;
constexpr quint64 RadioMacVersion = 0x40;
constexpr quint64 RadioSide = 0x100;
constexpr quint64 Region = 0x200;
constexpr quint64 OsdName = 0x400;
constexpr quint64 ChannelBlock = 0x1000;
constexpr quint64 FanMode = 0x8000;
constexpr quint64 AudioPhase = 0x80000;
constexpr quint64 QualityMode = 0x80000000ULL;
constexpr quint64 BroadcastMode = 0x100000000ULL;
constexpr quint64 RadioAppVersionLyrax = 0x400000000ULL;
constexpr quint64 BleVersion = 0x4000000000ULL;
constexpr quint64 RadioRange = 0x40000000000ULL;
constexpr quint64 ControllerType = 0x80000000000ULL;
} // namespace DeviceInfoBit

// Bits of the pending-upgrade mask, and the component named in upgrade progress and results.
namespace FileId {
constexpr int Controller = 1;
constexpr int VideoProcessor = 2;
constexpr int UsbBridge = 4;
constexpr int RadioApp = 8;
constexpr int RadioMac = 16;
constexpr int RadioStorage = 32;
constexpr int XmegaController = 64;
constexpr int Reconnect = 128;     // reported only
constexpr int RadioRestart = 256;  // reported only
constexpr int DualRadio = 512;
} // namespace FileId

// Third argument of a failed upgradeFinished.
namespace UpgradeError {
constexpr int DfuNotFoundFromRadioDirect = 1;
constexpr int DfuTempFile = 2;
constexpr int DfuToolFailed = 3;
constexpr int NoUnitAttached = 4;
constexpr int DfuNotFound = 5;
constexpr int XmegaNoReconnect = 6;
constexpr int RadioAppFailed = 7;
constexpr int RadioMacFailed = 8;
constexpr int RadioStorageFailed = 9;
constexpr int ControllerFailed = 10;
constexpr int ControllerNoReconnect = 11;
constexpr int VideoProcessorFailed = 12;
constexpr int VideoProcessorNoReconnect = 13;
constexpr int UsbBridgeFailed = 14;
constexpr int DualRadioFailed = 15;
constexpr int RadioDirectClosed = 30;
constexpr int ControllerLinkLost = 31;
} // namespace UpgradeError
