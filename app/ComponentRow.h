#pragma once

class QCheckBox;
class QProgressBar;
class QTableWidgetItem;

// The window's handle on one row of the upgrade tab's component table; the table owns everything pointed to.
struct ComponentRow
{
    QTableWidgetItem *name = nullptr;
    QTableWidgetItem *currentVersion = nullptr;
    QTableWidgetItem *newVersion = nullptr;
    QCheckBox *upgrade = nullptr;       // none on the BLE row
    QProgressBar *progress = nullptr;   // none on the BLE row
};
