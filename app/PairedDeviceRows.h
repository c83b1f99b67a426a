#pragma once

class QCheckBox;
class QProgressBar;

// The controls of one row of the paired-device table; owned by the table's cells, dropped with them.
struct PairedDeviceRow
{
    QCheckBox *checkBox = nullptr;
    QProgressBar *progressBar = nullptr;
};
