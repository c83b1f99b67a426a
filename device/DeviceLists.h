#pragma once

#include "DeviceTypes.h"

#include <QList>
#include <QMetaType>
#include <QString>

class UsbDeviceHandle;

// One unit of the wired-pairing list. Entry 0 is the connected unit (it holds the worker's own handle); the others
// are further units the worker opened for pairing.
struct ConnectedDevice
{
    UsbDeviceHandle *handle = nullptr;
    VornModelInfo identity;
    qint32 regionCode = 0;
    FwVersion3 radioVersion;
    quint8 selected = 0;
};

// One entry of a unit's paired-device list.
struct PairedDevice
{
    char name[11] = {}; // UTF-8, NUL-terminated when shorter than 11 bytes: read it with pairedDeviceName
    quint8 deviceId[6] = {};
    quint8 selected = 0;
};

// The paired-device list as the controller answers it (command 123): six slots of 11-byte names, then six 6-byte
// device ids; a slot whose name starts with 0 is empty. False, and nothing found, when the reply is shorter than
// that; bytes after it are not read.
bool readPairedDeviceList(const quint8 *reply, int length, QList<PairedDevice> &found);
// The name as UTF-8 up to its first zero byte, never past its 11 bytes.
QString pairedDeviceName(const PairedDevice &device);
// The device id as six two-digit upper-case hexadecimal numbers joined by ':' (0A:FF:00:01:02:03).
QString pairedDeviceIdText(const PairedDevice &device);

Q_DECLARE_METATYPE(ConnectedDevice)
Q_DECLARE_METATYPE(PairedDevice)
