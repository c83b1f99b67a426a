#pragma once

#include <QtGlobal>

class QCheckBox;
class QProgressBar;

// One row of the wired-pairing table: its tick box and progress bar, and the serial number of the unit it was drawn
// from, by which "Pair Devices" finds that unit in the list again even when the list changed since.
struct ConnectedDeviceRow
{
    QCheckBox *checkBox = nullptr;
    QProgressBar *progressBar = nullptr;
    quint32 serialNumber = 0;
};
