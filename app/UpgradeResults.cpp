// What the user sees while the worker runs an upgrade: each component's row bar, the busy dialog's text and total
// bar (with an estimate while the unit erases), the dialogs of the steps that need the user's hands, the box,
// console line and usage event of every result, and the cancel of a running upgrade.
#include "updatesdialog.h"

#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "LutFileSystem.h"
#include "PlatformFacts.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ResetDirectionsDialog.h"
#include "SettingsDialogs.h"
#include "ui_updatesdialog.h"

#include <QProgressBar>
#include <QTimer>

#include <cmath>

namespace {

const QString kStatusTitle = QStringLiteral("Upgrade Status");

// How the texts of a result name each component that has a row.
struct ComponentTexts
{
    int fileId;
    const char *name;
    const char *succeeded; // console line
    const char *failed;    // warning box
    const char *failedLine;
    const char *eventLabel;
};
const ComponentTexts kComponentTexts[] = {
    {FileId::Controller, "Controller", "Upgrade Status - Controler firmware upgrade completed successfully.\n",
     "Controller firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Controller firmware upgrade appears to have failed.\n\tError Code: %1\n", "Xmega"},
    {FileId::XmegaController, "Controller", "Upgrade Status - Controler firmware upgrade completed successfully.\n",
     "Controller firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Controller firmware upgrade appears to have failed.\n\tError Code: %1\n", "Xmega"},
    {FileId::VideoProcessor, "Video Processor",
     "Upgrade Status - Video Processor firmware upgrade completed successfully.\n",
     "Video Processor firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Video Processor firmware upgrade appears to have failed.\n\tError Code: %1\n", "FPGA"},
    {FileId::UsbBridge, "USB Driver", "Upgrade Status - USB Driver firmware upgrade completed successfully.\n",
     "USB Driver firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - USB Driver firmware upgrade appears to have failed.\n\tError Code: %1\n", "FX3"},
    {FileId::RadioApp, "Radio 1", "Upgrade Status - Radio 1 firmware upgrade completed successfully.\n",
     "Radio 1 firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Radio 1 firmware upgrade appears to have failed.\n\tError Code: %1\n", "CorvelApp"},
    {FileId::RadioMac, "Radio 2", "Upgrade Status - Radio 2 firmware upgrade completed successfully.\n",
     "Radio 2 firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Radio 2 firmware upgrade appears to have failed.\n\tError Code: %1\n", "CorvelMac"},
    {FileId::DualRadio, "Radio", "Upgrade Status - Radio firmware upgrade completed successfully.\n",
     "Radio firmware upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Radio firmware upgrade appears to have failed.\n\tError Codes: %1, %2\n", "CorvelDual"},
    {FileId::RadioStorage, "Storage", "Upgrade Status - Storage upgrade completed successfully.\n",
     "Storage upgrade appears to have failed.\nPlease try again.",
     "Upgrade Status - Storage upgrade appears to have failed.\n\tError Code: %1\n", "CorvelStorage"},
};

// Null for a report that names no single component: 128 (reconnect), 256 (radio restart) or a whole queue.
const ComponentTexts *componentTexts(qlonglong fileId)
{
    for (const ComponentTexts &t : kComponentTexts) {
        if (t.fileId == fileId)
            return &t;
    }
    return nullptr;
}

QString percentText(double percent)
{
    return QString::asprintf("%0.1f%%", percent);
}

} // namespace

ComponentRow *updatesdialog::rowForFileId(qlonglong fileId)
{
    switch (fileId) {
    case FileId::Controller:
    case FileId::XmegaController:
        return &xmegaRow();
    case FileId::VideoProcessor:
        return &fpgaRow();
    case FileId::UsbBridge:
        return &fx3Row();
    case FileId::RadioApp:
        return &corvelAppRow();
    case FileId::RadioMac:
        return &corvelMacRow();
    case FileId::DualRadio:
        return &corvelDualRow();
    case FileId::RadioStorage:
        return &corvelStorageRow();
    default:
        return nullptr;
    }
}

qint64 updatesdialog::componentBytes(qlonglong fileId)
{
    const auto counted = upgradeComponentBytes.constFind(int(fileId));
    if (counted != upgradeComponentBytes.constEnd())
        return counted.value();
    // A component this window did not count (an upload started some other way): measured as it would have been.
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    const PackageComponentInfo *component = nullptr;
    switch (fileId) {
    case FileId::Controller:
    case FileId::XmegaController:
        component = &record.xmega;
        break;
    case FileId::VideoProcessor:
        component = &record.fpga;
        break;
    case FileId::UsbBridge:
        component = &record.fx3;
        break;
    case FileId::RadioApp:
        component = &record.corvelapp;
        break;
    case FileId::RadioMac:
        component = &record.corvelmac;
        break;
    case FileId::DualRadio:
        component = &record.corveldual;
        break;
    case FileId::RadioStorage:
        component = &record.corvelstorage;
        break;
    default:
        return 0;
    }
    const PackageEntry *entry = record.findPackageEntry(component->fileName);
    if (!entry)
        return 0;
    if (fileId == FileId::VideoProcessor) {
        return VornCommsThread::trimTrailingErasedBlocks(reinterpret_cast<const quint8 *>(entry->data.constData()),
                                                         entry->data.size());
    }
    return entry->data.size();
}

void updatesdialog::setUpgradeCancelOffered(bool offered)
{
    // Flags are changed only when they must: a new set hides the dialog, which every report would make flicker.
    const bool closeButton = busyDialog()->windowFlags() & Qt::WindowCloseButtonHint;
    if (offered) {
        if (!closeButton)
            busyDialog()->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // Also brings the button back after a cancel or a controller write had removed it.
        busyDialog()->setCancelButtonText(tr("Cancel"));
    } else {
        // Neither a button nor the title bar's close: closing the dialog would cancel as well.
        if (closeButton)
            busyDialog()->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        busyDialog()->setCancelButton(nullptr);
    }
}

void updatesdialog::upgradeProgess(qlonglong bytesRead, qlonglong totalBytes, int fileId)
{
    if (fileId == FileId::XmegaController && bytesRead < 0) {
        // The unit must be restarted into its DFU bootloader by hand; the directions replace the busy dialog, and
        // closing them cancels.
        busyDialog()->setLabelText(
            tr("USER ACTION REQUIRED!\nPlease power cycle %1 while holding down the reset button...")
                .arg(PRODUCT_DEVICE_NAME));
        hideIfMade(progressDialog);
        // Nothing is being written while the unit waits for the user: closing the directions may cancel.
        controllerWriteInProgress = false;
        resetDirectionsDialog()->showInstructionImageForModel(int(worker->getModelInfo().modelId));
        resetDirectionsDialog()->show();
        return;
    }
    if (fileId == FileId::RadioRestart && worker->getModelInfo().modelId == 769 && isWindows8or81()) {
        // This receiver's radio does not come back on these systems until its cable is plugged in again.
        hideIfMade(progressDialog);
        reconnectCableDialog()->show();
        return;
    }

    QString componentText;
    const ComponentTexts *texts = componentTexts(fileId);
    ComponentRow *row = rowForFileId(fileId);
    if (texts && row && row->progress) {
        const double p = totalBytes != 0 ? double(bytesRead) * 100.0 / double(totalBytes) : 0.0;
        // A report past either end still draws a bar inside its range.
        const int value = int(qBound(0.0, p, 100.0));
        const QString name = tr(texts->name);
        if (qint64(p * 10) == 0) {
            row->progress->setMaximum(0);
            componentText = tr("Initializing %1 component upgrade...").arg(name);
        } else {
            row->progress->setMaximum(100);
            componentText = tr("Upgrading %1 component").arg(name) +
                            QStringLiteral(" (%1 / %2)").arg(bytesRead).arg(totalBytes);
        }
        row->progress->setValue(value);
        row->progress->setTextVisible(true);
    }

    if (originalVornResetUpdateDialog)
        originalVornResetUpdateDialog->hide();
    hideIfMade(reconnectUsbCableDialog);
    // A controller image must be written to its end: a unit cut off in the middle does not start again.
    controllerWriteInProgress = fileId == FileId::Controller || fileId == FileId::XmegaController;
    setUpgradeCancelOffered(!controllerWriteInProgress);
    busyDialog()->show();

    double overall = 0.0;
    if (upgradeTotalBytes != 0) {
        overall = double(upgradeDoneBytes + bytesRead) * 100.0 / double(upgradeTotalBytes);
        busyBar()->setRange(0, 1000);
        if (overall != 0.0)
            busyBar()->setValue(int(qBound(0.0, overall * 10.0, 1000.0)));
        busyBar()->setTextVisible(false);
        upgradePercent = qint32(std::round(qBound(-1e9, overall, 1e9)));
    } else {
        upgradePercent = 0;
    }
    busyDialog()->setLabelText(componentText + tr("\n(Total upgrade progress: ") + percentText(overall) +
                                QStringLiteral(")"));
}

void updatesdialog::upgradeProgressByTimer(bool bStart, int fileId)
{
    progressTimerFileId = fileId;
    if (bStart)
        progressTimer->start(1000);
    else
        progressTimer->stop();
}

void updatesdialog::onTimerTimeout()
{
    qint64 bytes = 0;
    qint64 total = 0;
    if (worker->advanceTimerProgress(&bytes, &total))
        upgradeProgess(bytes, total, progressTimerFileId);
}

void updatesdialog::endUpgradeRun()
{
    // The busy dialog serves settings requests too: once the run is over, closing it cancels nothing (a cancel would
    // end the unit's session, which restarts it).
    disconnect(busyDialog(), &QProgressDialog::canceled, this, &updatesdialog::cancelUpgrade);
    upgradeRunActive = false;
    upgradeCancelPending = false;
    upgradeCancelTurns = 0;
    controllerWriteInProgress = false;
    // The conversion belonged to this run; a result for it after the run is an ordinary one.
    ignoreNextSetFinished = false;
    progressTimer->stop();
    removeDualRadioTempFile();
}

void updatesdialog::finishCancelledUpgrade()
{
    hideIfMade(progressDialog);
    hideIfMade(reconnectUsbCableDialog);
    if (originalVornResetUpdateDialog)
        originalVornResetUpdateDialog->hide();
    endUpgradeRun();
    appendDebugOutput(tr("Upgrade Status - Firmware upgrade canceled.\n"));
}

void updatesdialog::upgradeFinished(bool succeeded, qlonglong fileId, int upgradeErrorCodes, int libusbErrorCode)
{
    if (originalVornResetUpdateDialog)
        originalVornResetUpdateDialog->hide();
    // Whatever was being written has ended.
    controllerWriteInProgress = false;
    const ComponentTexts *texts = componentTexts(fileId);
    ComponentRow *row = rowForFileId(fileId);
    if (row && row->progress && row->progress->maximum() == 0) {
        row->progress->setMaximum(100);
        row->progress->setTextVisible(true);
    }

    if (succeeded) {
        if (texts) {
            const qint64 bytes = componentBytes(fileId);
            upgradeDoneBytes += bytes;
            if (fileId == FileId::VideoProcessor)
                LutFileSystem::saveFpgaFirmwareSize(quint32(bytes));
            appendDebugOutput(tr(texts->succeeded));
            if (upgradeDoneBytes >= upgradeTotalBytes) {
                hideIfMade(progressDialog);
                hideIfMade(reconnectUsbCableDialog);
                endUpgradeRun();
                Prompts::instance().message(QMessageBox::Information, this, kStatusTitle,
                                            tr("Firmware upgrade completed successfully."));
                appendDebugOutput(tr("Upgrade Status - Firmware upgrade completed successfully.\n"));
            } else if (upgradeCancelPending) {
                // The component ran to its end despite the cancel; the rest of the queue is gone.
                finishCancelledUpgrade();
            } else {
                if (fileId == FileId::Controller || fileId == FileId::XmegaController) {
                    // The controller image is written: waiting for the unit to come back may be cancelled again.
                    const bool shown = busyDialog()->isVisible();
                    setUpgradeCancelOffered(true);
                    if (shown)
                        busyDialog()->show();
                }
                busyDialog()->setLabelText(
                    tr("Initializing next upgrade phase... please wait...\n(Total upgrade progress: ") +
                    percentText(double(upgradeDoneBytes) * 100.0 / double(upgradeTotalBytes)) + QStringLiteral(")"));
            }
        }
    } else {
        hideIfMade(progressDialog);
        hideIfMade(reconnectUsbCableDialog);
        endUpgradeRun();
        QString title;
        QString text;
        QString label;
        qint32 value = -1;
        if (fileId == FileId::Reconnect) {
            text = tr("Failed to reconnect during/following firmware upgrade. Please try again if necessary.");
            label = QStringLiteral("Failed Restart");
        } else if (texts) {
            text = tr(texts->failed);
            QString line = tr(texts->failedLine).arg(upgradeErrorCodes);
            if (fileId == FileId::DualRadio)
                line = line.arg(libusbErrorCode);
            appendDebugOutput(line);
            label = QLatin1String(texts->eventLabel);
            value = upgradePercent;
        } else {
            // The worker gave up the whole remaining queue (the unit went away): an upgrade never ends unreported.
            text = tr("Firmware upgrade appears to have failed.\nPlease try again.");
            appendDebugOutput(tr("Upgrade Status - Firmware upgrade appears to have failed.\n\tError Code: %1\n")
                                  .arg(upgradeErrorCodes));
        }
        sendUpgradeEvent(QStringLiteral("Error"), label, value);
        Prompts::instance().message(QMessageBox::Warning, this, kStatusTitle, text);
    }

    if (fileId == FileId::DualRadio)
        removeDualRadioTempFile();
}

void updatesdialog::cancelUpgrade()
{
    if (controllerWriteInProgress) {
        // Not offered now; a close that got through anyway has hidden the dialog, which comes back at once.
        QTimer::singleShot(0, this, [this] {
            if (controllerWriteInProgress)
                busyDialog()->show();
        });
        return;
    }
    if (originalVornResetUpdateDialog)
        originalVornResetUpdateDialog->hide();
    busyDialog()->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    busyDialog()->setLabelText(tr("Canceling upgrade...\nPlease wait..."));
    busyDialog()->setCancelButton(nullptr);
    busyBar()->setValue(0);
    busyBar()->setMaximum(0);
    busyBar()->setTextVisible(false);
    busyDialog()->reset();
    busyDialog()->show();
    upgradeCancelPending = true;
    upgradeCancelTurns = 0;
    // Drops the queue at once; the running component reports its end as a failure, which closes the dialog.
    worker->wrgb_cancel_upgrade();
}
