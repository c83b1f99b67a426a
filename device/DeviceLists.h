#pragma once

#include "DeviceTypes.h"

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

Q_DECLARE_METATYPE(ConnectedDevice)
Q_DECLARE_METATYPE(PairedDevice)
