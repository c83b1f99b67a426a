// Stand-ins for the preset panel's functions that the flash results call; the preset panel replaces this file.
#include "updatesdialog.h"
#include "ui_updatesdialog.h"

#include <QTableWidget>

// Lists the presets by name in the table of their kind.
void updatesdialog::update3DLUTPresetsDisplay()
{
    LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return;
    QTableWidget *tables[2] = {ui->editPresetsTableWidget, ui->editPresetsTableWidget_1D};
    for (QTableWidget *t : tables)
        t->setRowCount(0);
    for (int i = 0; i < lutFileSystem.luts.size() && i < lutFileSystem.entries.size(); ++i) {
        QTableWidget *t = tables[entryTypeDisplayName(lutFileSystem.entries[i]) == QLatin1String("1D LUT") ? 1 : 0];
        const int row = t->rowCount();
        t->insertRow(row);
        t->setItem(row, 0, new QTableWidgetItem(lutFileSystem.luts[i].name));
    }
}

void updatesdialog::reinitLutFileSystem() {}
