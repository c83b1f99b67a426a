// The Pairing tab's list of the units a unit is paired with: loading it from the unit, unpairing the ticked ones,
// unpairing the unit from all of them, and the worker's statuses of those runs.
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"
#include "updatesdialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidgetItem>

#include <algorithm>

namespace {

enum PairingPage { kThirdGenChoicePage = 8, kVorn4KChoicePage = 11, kPairedDevicesPage = 13 };
// Passed to requestPairedDevices() and read back through getPairedDevicesAction(); the action in
// force decides how pairedDeviceStatus() interprets its arguments.
enum PairedDevicesAction : quint8 { kStopAction = 0, kLoadAction = 1, kUnpairAction = 2 };
// kNoPairedUnit and kListReadFailed both end in the "no paired devices" label, but only the second
// brings up a message. kUnpairingFailed changes the meaning of the status index from a row to a
// count.
enum PairedDeviceError { kNoError = 0, kNoPairedUnit = 1, kUnpairingFailed = 2, kListReadFailed = 3 };
enum PairedDeviceColumn { kNameColumn = 0, kIdColumn = 1, kTickColumn = 2, kProgressColumn = 3 };

// The layout makes the control a child of the returned widget, and setCellWidget() hands that
// widget to the table. Clearing the table therefore destroys the control as well, and pointers
// kept to it must be dropped at the same time.
QWidget *centredCell(QWidget *control)
{
    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->addWidget(control);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(4, 4, 4, 4);
    return cell;
}

} // namespace

void updatesdialog::setOtherTabsEnabled(bool enabled)
{
    // Starts at 1, so tab 0 keeps its state. openPairedDevicesList() locks the others and the
    // list's Back button releases them; a new way out of the list page has to release them too.
    for (int i = 1; i < ui->vornOptionsTabs->count(); ++i)
        ui->vornOptionsTabs->setTabEnabled(i, enabled);
}

bool updatesdialog::pairedDevicesUnitReachable(const QString &title)
{
    // Without a unit the request would wait for one behind a busy dialog that cannot be dismissed.
    if (worker->isDeviceOpen())
        return true;
    Prompts::instance().message(QMessageBox::Warning, this, title,
                                tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
    return false;
}

QList<PairedDevice> updatesdialog::pairedDevicesNow()
{
    // The copy is made before the lock is released, so callers can walk the list and open message
    // boxes without holding the worker's mutex.
    QMutexLocker lock(&worker->deviceListMutex());
    return pairedDevices;
}

void updatesdialog::on_pairedDevicesButton_clicked()
{
    if (pairedDevicesUnitReachable(tr("Paired Devices Status")))
        openPairedDevicesList();
}

// Makes no reachability check of its own: the button handler does that first, while
// pairedDeviceStatus() comes here directly to reload after a successful unpairing. The Unpair
// button stays off until a load status without an error turns it on.
void updatesdialog::openPairedDevicesList()
{
    ui->pairingStackedWidget->setCurrentIndex(kPairedDevicesPage);
    ui->unpairingDevicesLabel->hide();
    ui->noPairedDevicesLabel->hide();
    ui->unpairDevicesButton->setEnabled(false);
    setOtherTabsEnabled(false);
    showBusy(tr("%1 Settings").arg(PRODUCT_NAME), tr("Loading Paired Devices..."));
    worker->requestPairedDevices(kLoadAction);
}

void updatesdialog::on_unpairDevicesButton_clicked()
{
    {
        // The flags are in the list before the worker is asked to read them.
        QMutexLocker lock(&worker->deviceListMutex());
        // Rows and entries are matched by index alone, and the two lists can differ in length
        // until the next status rebuilds the table. With 3 rows and 5 entries only indexes 0 to 2
        // are touched.
        const int rows = std::min<int>(pairedDeviceRows.size(), pairedDevices.size());
        for (int row = 0; row < rows; ++row) {
            const PairedDeviceRow &cells = pairedDeviceRows[row];
            const bool ticked = cells.checkBox && cells.checkBox->isChecked();
            // The choice is carried by the shared list, not by the check boxes: a status rebuilds
            // the table with fresh, unticked boxes, and only this flag survives that.
            pairedDevices[row].selected = ticked ? 1 : 0;
            if (ticked && cells.progressBar)
                cells.progressBar->setValue(0);
        }
    }
    // Sent after the inner block has released the mutex, so the worker is not held up by this
    // thread when it turns to the list.
    worker->requestPairedDevices(kUnpairAction);
    ui->noPairedDevicesLabel->hide();
    ui->pairedDevicesLabel->show();
    appendDebugOutput(QStringLiteral("Unpairing Device Status: Unpairing In Process"));
}

void updatesdialog::on_goBackToPairingMainPageButton_clicked()
{
    ui->pairedDevicesListTableWidget->clearContents();
    pairedDeviceRows.clear(); // their widgets went with the cells
    // Stays off until a status is handled under the stop action; pairedDeviceStatus() turns it on
    // again if that status carries kNoError.
    ui->pairedDevicesButton->setEnabled(false);
    worker->requestPairedDevices(kStopAction);
    // The list is shared by both choice pages, so the way back is worked out from the model: page
    // 11 for a fourth-generation unit, page 8 for any other.
    ui->pairingStackedWidget->setCurrentIndex(isFourthGenModel(worker->getModelInfo().modelId) ? kVorn4KChoicePage
                                                                                               : kThirdGenChoicePage);
    setOtherTabsEnabled(true);
}

void updatesdialog::on_unpairAllButton_clicked()
{
    unpairFromAll([this] { worker->requestUnpairAll(); });
}

void updatesdialog::on_unpairAllButton_ThirdGen_clicked()
{
    // A third-generation unit unpairs through its radio, which the maintenance command reaches.
    unpairFromAll([this] { worker->requestSendMessage(QStringLiteral("apicmd 170")); });
}

// Common path of both Unpair All buttons, which differ only in the request they pass in. The
// request runs inside this call, after the reachability check and a Yes; any other answer leaves
// without sending anything.
void updatesdialog::unpairFromAll(const std::function<void()> &request)
{
    const QString title = tr("Unpair All");
    if (!pairedDevicesUnitReachable(title))
        return;
    if (Prompts::instance().message(QMessageBox::Question, this, title,
                                    tr("Are you sure you want to unpair your device?"),
                                    QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    showBusy(tr("%1 Settings").arg(PRODUCT_NAME), tr("Unpairing Device..."));
    request();
    appendDebugOutput(QStringLiteral("%1 Settings - Unpairing device from all paired devices.\n").arg(PRODUCT_NAME));
}

// The meaning of the arguments depends on the action and the error. While unpairing without an
// error, an index from 0 up names a row, with active false when its turn starts and true when it
// is done; -1 with active true means the whole run succeeded. With kUnpairingFailed the index is a
// count, and active tells some failures from a total failure. While loading, active false ends the
// busy display.
void updatesdialog::pairedDeviceStatus(int deviceIndex, bool active, int errorCode)
{
    const QList<PairedDevice> list = pairedDevicesNow();
    // An index equal to the size is let through because it can be a failure count: with 3 entries
    // that all failed, the index is 3. It cannot reach a row, since namesRow demands less than the
    // size.
    if (deviceIndex > list.size())
        return;
    int action = kStopAction;
    // Asked for when the status is handled, not when it was sent, so a status still queued when
    // the action changes is treated under the new action.
    worker->getPairedDevicesAction(&action);
    // Statuses are queued: the table shows the list as it is now, which may be longer than when this was sent.
    updatedPairedDevicesDisplay(list);
    // Only an index that names a row of this table may reach one (under the unpairing action 0 <= index < rows).
    const bool namesRow = deviceIndex >= 0 && deviceIndex < pairedDeviceRows.size() && deviceIndex < list.size();
    const QString settingsTitle = tr("%1 Settings").arg(PRODUCT_NAME);

    switch (action) {
    case kLoadAction:
        if (errorCode == kNoError) {
            ui->unpairingDevicesLabel->hide();
            ui->noPairedDevicesLabel->hide();
            ui->unpairDevicesButton->setEnabled(true);
            // With active still true the busy dialog stays up, although the rows read so far are
            // already shown and can be ticked.
            if (!active)
                hideIfMade(progressDialog);
        } else if (errorCode == kNoPairedUnit || errorCode == kListReadFailed) {
            ui->unpairingDevicesLabel->hide();
            ui->noPairedDevicesLabel->show();
            ui->unpairDevicesButton->setEnabled(false);
            hideIfMade(progressDialog);
            if (errorCode == kListReadFailed) {
                Prompts::instance().message(QMessageBox::Information, this, tr("Paired Devices Status"),
                                            tr("Failed to get all the paired devices!"));
                worker->requestPairedDevices(kStopAction);
            }
        }
        break;
    case kUnpairAction:
        if (errorCode == kUnpairingFailed) {
            // Here the index is the number of entries that failed.
            hideIfMade(progressDialog);
            // A count of zero or less gives no message and no reload.
            if (deviceIndex < 1)
                break;
            Prompts::instance().message(
                QMessageBox::Information, this, tr("Unpairing Device Status"),
                active ? tr("Unpairing Failed for %1 devices. Please try again").arg(deviceIndex)
                       : tr("Unpairing Failed for all selected devices. Please try again"));
            appendDebugOutput(QStringLiteral("Unpairing Devices: Unpairing failed.\n"));
            // Loads the list again, so that the table follows what the unit reports after the
            // failed run.
            worker->requestPairedDevices(kLoadAction);
        } else if (errorCode == kNoError && deviceIndex == -1 && active) {
            openPairedDevicesList();
            Prompts::instance().message(QMessageBox::Information, this, tr("Unpairing Device Status"),
                                        tr("All selected devices have been successfully unpaired"));
            appendDebugOutput(QStringLiteral("Unpairing Devices: All selected devices are unpaired\n"));
        } else if (errorCode == kNoError && namesRow) {
            ui->unpairingDevicesLabel->show();
            ui->noPairedDevicesLabel->hide();
            // Must be fetched after the rebuild above, which destroyed the bars of the earlier
            // table.
            QProgressBar *bar = pairedDeviceRows[deviceIndex].progressBar;
            if (!active) {
                if (bar) {
                    bar->setValue(0);
                    // With minimum and maximum both 0, QProgressBar shows a moving busy indicator
                    // instead of a percentage. For index 2, a status with active false sets row 2
                    // moving and names the device in the busy dialog; the one with active true
                    // fills the bar to 100.
                    bar->setMaximum(0);
                }
                presentBusy(*busyDialog(), busyBar(), settingsTitle,
                            tr("Trying to unpair %1 ...").arg(pairedDeviceName(list[deviceIndex])));
            } else if (bar) {
                bar->setMaximum(100);
                bar->setValue(100);
            }
        }
        break;
    case kStopAction:
        ui->pairedDevicesButton->setEnabled(errorCode == kNoError);
        break;
    default:
        break;
    }
}

// Rebuilds the table from nothing, so that table row, entry of devices and entry of
// pairedDeviceRows share one index. pairedDeviceStatus() relies on this when it uses a status
// index for both lists.
void updatesdialog::updatedPairedDevicesDisplay(QList<PairedDevice> devices)
{
    QTableWidget *table = ui->pairedDevicesListTableWidget;
    table->clearContents();
    table->setRowCount(0);
    // Goes together with clearing the table: the old entries point to controls that were destroyed
    // with their cells.
    pairedDeviceRows.clear();
    for (int row = 0; row < devices.size(); ++row) {
        const PairedDevice &device = devices[row];
        table->insertRow(row);
        auto *name = new QTableWidgetItem(pairedDeviceName(device));
        name->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, kNameColumn, name);
        auto *id = new QTableWidgetItem(pairedDeviceIdText(device));
        id->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, kIdColumn, id);

        PairedDeviceRow cells;
        makePairedDeviceCheckBoxCell(row, kTickColumn, cells.checkBox);
        makePairedDeviceProgressCell(row, kProgressColumn, cells.progressBar);
        // The cell maker delivers the box disabled, so it has to be enabled here before the user
        // can tick it.
        cells.checkBox->setChecked(false);
        cells.checkBox->setEnabled(true);
        // A full bar marks an entry flagged for unpairing: selected 1 gives 100, selected 0 gives
        // an empty bar.
        cells.progressBar->setValue(device.selected ? 100 : 0);
        cells.progressBar->setTextVisible(false);
        pairedDeviceRows.append(cells);
    }
    // A device id is 17 characters: fitted, it shows whole instead of cut or wrapped.
    table->resizeColumnToContents(kNameColumn);
    table->resizeColumnToContents(kIdColumn);
}

// Hands the new box back through the reference for the caller to keep in its row record. The table
// owns it through the cell, so the caller must not delete it.
void updatesdialog::makePairedDeviceCheckBoxCell(int row, int column, QCheckBox *&checkBox)
{
    checkBox = new QCheckBox;
    checkBox->setChecked(false);
    checkBox->setEnabled(false);
    ui->pairedDevicesListTableWidget->setCellWidget(row, column, centredCell(checkBox));
}

// Ownership is as for the check box. The range of 0 to 100 set here is what the display code's
// values of 0 and 100 refer to.
void updatesdialog::makePairedDeviceProgressCell(int row, int column, QProgressBar *&progress)
{
    progress = new QProgressBar;
    progress->setRange(0, 100);
    progress->setValue(0);
    QWidget *cell = centredCell(progress);
    cell->setAutoFillBackground(false);
    ui->pairedDevicesListTableWidget->setCellWidget(row, column, cell);
}
