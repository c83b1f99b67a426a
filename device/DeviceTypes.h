#pragma once

#include <QMetaType>
#include <QtGlobal>

// Model identifier: the unit's serial number divided by 100000.
using ModelId = quint32;

// Firmware version of one component, compared field by field (versionLess).
struct FwVersion3
{
    quint8 major = 0;
    quint8 minor = 0;
    quint8 patch = 0;

    friend bool operator==(const FwVersion3 &a, const FwVersion3 &b)
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
    }
    friend bool operator!=(const FwVersion3 &a, const FwVersion3 &b) { return !(a == b); }
};

// Identity of the attached unit. Controller type and subtype stay 0xFF until read; type 3 marks an LPC-class
// controller.
struct VornModelInfo
{
    quint32 modelId = 0;
    quint32 serialNumber = 0;
    quint32 hwRevision = 0; // only the low byte is meaningful
    quint32 controllerType = 0xFF;
    quint32 controllerSubtype = 0xFF;
};

Q_DECLARE_METATYPE(VornModelInfo)
Q_DECLARE_METATYPE(FwVersion3)
