#pragma once

class QCheckBox;
class QProgressBar;

// Stand-in: will hold the widgets of one row of the wired-pairing table.
struct ConnectedDeviceRow
{
};

// The controls of one row of the paired-device table; owned by the table's cells, dropped with them.
struct PairedDeviceRow
{
    QCheckBox *checkBox = nullptr;
    QProgressBar *progressBar = nullptr;
};
