// The Pairing tab's wired mode: the table of the units attached by USB, "Pair Devices" with a progress bar per row,
// cancel through the pairing progress dialog, and the worker's statuses turned into the table, boxes and console lines.
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"
#include "updatesdialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

namespace {

enum PairingPage { kThirdGenChoicePage = 8, kWiredPairingPage = 9, kVorn4KChoicePage = 11, kPairedDevicesPage = 13 };
enum WiredAction : quint8 { kStop = 0, kScan = 1, kPair = 2 };
enum TableColumn { kModelColumn = 0, kSerialColumn = 1, kRegionColumn = 2, kPairColumn = 3, kProgressColumn = 4 };

constexpr int kPairingFailed = 6;
constexpr int kCellMargin = 4;

// The list check's refusals and the run's failure, as the box and the console line show them.
struct WiredError
{
    int code;
    const char *box;
    const char *line;
};

const WiredError kWiredErrors[] = {
    {1,
     "More than 4 RX units connected! \n You can only pair one TX unit with up to 4 RX units. Please remove extra RX "
     "units and try again.",
     "Wired Pairing: More than 4 RX units connected.\n"},
    {2,
     "Multiple TX units connected! You can only pair one TX unit with up to 4 RX units. Please remove extra TX units "
     "and try again.",
     "Wired Pairing: Multiple TX units connected.\n"},
    {3,
     "Range mismatch detected! You can only pair same range units. Please remove incompatible units and try again.",
     "Wired Pairing: Range mismatch detected.\n"},
    {4,
     "Region mismatch detected! You can only pair same region units. Please remove incompatible units and try again.",
     "Wired Pairing: Region mismatch detected.\n"},
    {5, "Incompatible radio software detected! Please update all devices to the latest radio software and try again.",
     "Wired Pairing: Wrong Radio software detected.\n"},
    {6, "Pairing Failed. Please try again.", "Wired Pairing: Pairing Process Failed\n"},
};

const WiredError kUnknownWiredError{0, "Unknown error. Please try again.", "Wired Pairing: Unknown error.\n"};

const WiredError &wiredError(int code)
{
    for (const WiredError &e : kWiredErrors) {
        if (e.code == code)
            return e;
    }
    return kUnknownWiredError;
}

QWidget *centredCell(QWidget *control)
{
    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(kCellMargin, kCellMargin, kCellMargin, kCellMargin);
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(control);
    return cell;
}

QTableWidgetItem *centredItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

void updatesdialog::on_wiredPairingModeButton_clicked()
{
    if (!worker->isDeviceOpen()) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("Wired Pairing Status"),
                                    tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    ui->pairingStackedWidget->setCurrentIndex(kWiredPairingPage);
    ui->scanningConnectedDevicesLabel->show();
    ui->pairingConnectedDevicesLabel->hide();
    ui->startWiredPairingButton->setEnabled(false);
    setOtherTabsEnabled(false);
    worker->requestWiredPairing(kScan);
}

void updatesdialog::on_wiredPairingModeButton_2_clicked() { on_wiredPairingModeButton_clicked(); }

void updatesdialog::on_cancelWiredPairingButton_clicked()
{
    // Both stay disabled until the stop's status finds the connected unit in the list again.
    ui->wiredPairingModeButton->setEnabled(false);
    ui->wiredPairingModeButton_2->setEnabled(false);
    worker->requestWiredPairing(kStop);
    ui->pairingStackedWidget->setCurrentIndex(isFourthGenModel(worker->getModelInfo().modelId) ? kVorn4KChoicePage
                                                                                               : kThirdGenChoicePage);
    setOtherTabsEnabled(true);
}

void updatesdialog::pairingPageChanged(int page)
{
    // The wired-pairing page and the paired-devices list disable the other tabs while they show. However such a page
    // is left (Back, a failed run, a unit that went away and took the connection view elsewhere), the tabs come
    // back: once the list is shown no request is pending whose result would bring them back. A pairing dialog left
    // over from a wired run that can no longer report goes too.
    const int was = tabsHoldingPage;
    tabsHoldingPage = page == kWiredPairingPage || page == kPairedDevicesPage ? page : -1;
    if (was < 0 || tabsHoldingPage >= 0)
        return;
    setOtherTabsEnabled(true);
    if (was == kWiredPairingPage)
        hideIfMade(pairingProgressDialog);
}

void updatesdialog::on_startWiredPairingButton_clicked()
{
    // The rows were drawn from the list as it was at the last status; the worker may have changed it since. Each row
    // sets the flag of the unit it shows, found by serial number; units without a row are not paired.
    bool anyTicked = false;
    worker->withWiredDeviceList([&](QList<ConnectedDevice> *units) {
        if (!units)
            return;
        for (ConnectedDevice &unit : *units)
            unit.selected = 0;
        if (units->size() < 2)
            return;
        for (int row = 1; row < connectedDeviceRows.size(); ++row) {
            const ConnectedDeviceRow &r = connectedDeviceRows.at(row);
            for (int i = 1; i < units->size(); ++i) {
                ConnectedDevice &unit = (*units)[i];
                if (unit.identity.serialNumber != r.serialNumber)
                    continue;
                const bool ticked = r.checkBox && r.checkBox->isChecked();
                unit.selected = ticked ? 1 : 0;
                if (ticked) {
                    anyTicked = true;
                    if (r.progressBar)
                        r.progressBar->setValue(0);
                }
                break;
            }
        }
    });
    if (!anyTicked) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("Wired Pairing Status"),
                                    tr("Please select at least one RX unit for pairing."));
        return;
    }
    worker->requestWiredPairing(kPair);
    ui->scanningConnectedDevicesLabel->hide();
    ui->pairingConnectedDevicesLabel->show();
    appendDebugOutput(QStringLiteral("Wired Pairing: Pairing Process Started\n"));
    presentBusy(*pairingBusyDialog(), pairingBusyBar(), tr("%1 Settings").arg(PRODUCT_NAME),
                tr("Pairing devices..."));
    pairingBusyDialog()->setCancelButtonText(tr("Cancel"));
    pairingBusyDialog()->reset();
    pairingBusyDialog()->show();
}

void updatesdialog::cancelWiredPairing()
{
    appendDebugOutput(QStringLiteral("Wired Pairing: - Pairing Canceled\n"));
    presentBusy(*pairingBusyDialog(), pairingBusyBar(), tr("%1 Settings").arg(PRODUCT_NAME),
                tr("Canceling wired pairing...\nPlease wait..."));
    worker->requestCancelWiredPairing();
}

void updatesdialog::wiredPairingStatus(int deviceIndex, bool active, int errorCode)
{
    const QList<ConnectedDevice> units =
        worker->withWiredDeviceList([](QList<ConnectedDevice> *list) { return list ? *list : QList<ConnectedDevice>(); });
    if (deviceIndex >= units.size())
        return;
    int action = kStop;
    worker->getWiredPairingAction(&action);

    if (action == kStop) {
        updateConnectedDevicesDisplay(units);
        const bool enable = !units.isEmpty() && errorCode == 0;
        ui->wiredPairingModeButton->setEnabled(enable);
        ui->wiredPairingModeButton_2->setEnabled(enable);
        return;
    }
    if (action == kScan) {
        const bool hasTransmitter = updateConnectedDevicesDisplay(units);
        if (errorCode != 0) {
            const WiredError &e = wiredError(errorCode);
            Prompts::instance().message(QMessageBox::Warning, this, tr("Wired Pairing Status"), tr(e.box));
            appendDebugOutput(QString::fromLatin1(e.line));
            ui->startWiredPairingButton->setEnabled(false);
        } else {
            ui->startWiredPairingButton->setEnabled(hasTransmitter && units.size() > 1);
        }
        return;
    }

    // A pairing run. The list as a whole (a scan's late word, a closed link) only redraws the table; the run's
    // statuses name rows, and a row that is not there is not touched.
    if (deviceIndex < 0) {
        updateConnectedDevicesDisplay(units);
        return;
    }
    if (errorCode != 0) {
        hideIfMade(pairingProgressDialog);
        if (errorCode == kPairingFailed)
            worker->requestWiredPairing(kScan);
        const WiredError &e = wiredError(errorCode == kPairingFailed ? kPairingFailed : -1);
        Prompts::instance().message(QMessageBox::Warning, this, tr("Wired Pairing Status"), tr(e.box));
        appendDebugOutput(QStringLiteral("Wired Pairing: Pairing Process Failed\n"));
        on_cancelWiredPairingButton_clicked();
        return;
    }
    QProgressBar *bar = deviceIndex < connectedDeviceRows.size() ? connectedDeviceRows.at(deviceIndex).progressBar
                                                                  : nullptr;
    if (active) {
        if (bar) {
            bar->setValue(0);
            bar->setMaximum(0);
        }
        return;
    }
    if (bar) {
        bar->setMaximum(100);
        bar->setValue(100);
    }
    if (deviceIndex == 0) {
        hideIfMade(pairingProgressDialog);
        worker->requestWiredPairing(kScan);
        ui->scanningConnectedDevicesLabel->show();
        ui->pairingConnectedDevicesLabel->hide();
        Prompts::instance().message(QMessageBox::Information, this, tr("Wired Pairing Status"), tr("Pairing Complete."));
        appendDebugOutput(QStringLiteral("Wired Pairing: Pairing Process Succeeded\n"));
    }
}

bool updatesdialog::updateConnectedDevicesDisplay(QList<ConnectedDevice> units)
{
    QTableWidget *table = ui->connectedDevicesTableWidget;
    table->clearContents();
    table->setRowCount(0);
    connectedDeviceRows.clear();

    bool hasTransmitter = false;
    for (int row = 0; row < units.size(); ++row) {
        const ConnectedDevice &unit = units.at(row);
        const ModelId model = static_cast<ModelId>(unit.identity.modelId);
        table->insertRow(row);
        table->setItem(row, kModelColumn, centredItem(getModelName(model)));
        table->setItem(row, kSerialColumn, centredItem(QString::number(unit.identity.serialNumber)));
        table->setItem(row, kRegionColumn, centredItem(getRegionName(unit.regionCode, unit.radioVersion)));
        ConnectedDeviceRow cells;
        cells.serialNumber = unit.identity.serialNumber;
        makeConnectedDeviceCheckBoxCell(row, kPairColumn, cells.checkBox);
        makeConnectedDeviceProgressCell(row, kProgressColumn, cells.progressBar);
        cells.checkBox->setChecked(true);
        if (getDeviceType(model) == 1) {
            hasTransmitter = true;
            cells.checkBox->setEnabled(false);
            cells.progressBar->setValue(0);
            cells.progressBar->setEnabled(false);
        } else {
            cells.checkBox->setEnabled(true);
            cells.progressBar->setValue(unit.selected ? 100 : 0);
        }
        cells.progressBar->setTextVisible(false);
        connectedDeviceRows.append(cells);
    }
    table->setColumnHidden(kRegionColumn,
                           !units.isEmpty() && isFourthGenModel(static_cast<ModelId>(units.first().identity.modelId)));
    table->resizeColumnToContents(kModelColumn);
    return hasTransmitter;
}

void updatesdialog::makeConnectedDeviceCheckBoxCell(int row, int column, QCheckBox *&out)
{
    out = new QCheckBox;
    out->setChecked(false);
    out->setEnabled(false);
    ui->connectedDevicesTableWidget->setCellWidget(row, column, centredCell(out));
}

void updatesdialog::makeConnectedDeviceProgressCell(int row, int column, QProgressBar *&out)
{
    out = new QProgressBar;
    out->setRange(0, 100);
    out->setValue(0);
    QWidget *cell = centredCell(out);
    // The row's own colours show through around the bar.
    cell->setAutoFillBackground(false);
    cell->setAttribute(Qt::WA_NoSystemBackground);
    ui->connectedDevicesTableWidget->setCellWidget(row, column, cell);
}
