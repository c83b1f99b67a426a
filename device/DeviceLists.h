#pragma once

#include "DeviceTypes.h"

#include <QList>
#include <QMetaType>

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
    char name[11] = {}; // up to 10 characters, NUL-terminated
    quint8 deviceId[6] = {};
    quint8 selected = 0;
};

// The paired-device list as the controller answers it (command 123): six slots of 11-byte names, then six 6-byte
// device ids; a slot whose name starts with 0 is empty. False, and nothing found, when the reply is shorter than
// that; bytes after it are not read.
bool readPairedDeviceList(const quint8 *reply, int length, QList<PairedDevice> &found);

Q_DECLARE_METATYPE(ConnectedDevice)
Q_DECLARE_METATYPE(PairedDevice)
