// The window's side of recovering a unit whose controller sits in its bootloader: the questions, the recovery view of
// the upgrade tab, the package's controller image chosen for the bootloader's identity, and the recovery upgrade.
#include "updatesdialog.h"

#include "FirmwarePackageInfo.h"
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "ui_updatesdialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>

namespace {

constexpr int kRecoveryComponentRows = 8; // Controller, then the seven rows the recovery view hides
constexpr int kStorageRow = 6;             // the one row whose visibility the package view decides

// A controller image put in by hand through the maintenance line carries this as version and file name; it is the
// user's own choice and is never replaced by the package's.
const QString kHandLoaded = QStringLiteral("XMEGA");

bool handLoadedController(const FirmwarePackageInfo &record)
{
    return record.xmega.packageVersion == kHandLoaded && record.xmega.fileName == kHandLoaded;
}

} // namespace

void updatesdialog::showRecoveryView()
{
    ui->recoveryUpgradeBtn->show();
    ui->recoveryUpgradeBtn_2->show();
    ui->upgradeBtn->hide();
    setComponentRowHidden(0, false);
    for (int row = 1; row < kRecoveryComponentRows; ++row)
        setComponentRowHidden(row, true);
}

const PackageEntry *updatesdialog::recoveryControllerImage() const
{
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    const PackageEntry *entry = record.findPackageEntry(record.xmega.fileName);
    if (!entry || handLoadedController(record))
        return entry;
    // The package's image is only ever offered for a unit the package names: the choice may still be the one made for
    // the unit attached before.
    const VornModelInfo identity = worker->getModelInfo();
    if (!record.isModelSupported(qint32(identity.modelId), quint8(identity.hwRevision & 0xFF)))
        return nullptr;
    return entry;
}

void updatesdialog::requestRecoveryControllerUpgrade(const PackageEntry &image)
{
    // A run of its own: what the worker reports of it is counted against this image alone.
    upgradeTotalBytes = image.data.size();
    upgradeDoneBytes = 0;
    upgradePercent = 0;
    upgradeComponentBytes.clear();
    upgradeRequestsHandedOver = false;
    prepareUpgradeRun(false);
    upgradeComponentBytes.insert(FileId::Controller, image.data.size());
    worker->requestControllerUpgrade(&image.data);
}

void updatesdialog::promptRecoverBrickedBootloaderDevice()
{
    const VornModelInfo identity = worker->getModelInfo();
    const QChar revision(ushort((identity.hwRevision & 0xFF) + 64));
    const QString model = getModelName(identity.modelId);
    const QString serial = QString::number(worker->getSerialNumber());
    const QString text = recoveryControllerImage()
                             ? tr("Found a device in DFU Mode with:\nModel: %1 \nSerial Number: %2 %3")
                             : tr("Found a device in DFU mode with:\nModel: %1 \nSerial Number: %2 %3\nPlease load "
                                  "proper firmware to upgrade the device.");
    Prompts::instance().message(QMessageBox::Warning, this, tr("Device Status"),
                                text.arg(model, serial, QString(revision)));
    showRecoveryView();
}

void updatesdialog::upgradeFailed()
{
    Prompts &prompts = Prompts::instance();
    const QMessageBox::StandardButton answer =
        prompts.message(QMessageBox::Question, this, tr("Upgrade Status - Failed"),
                        tr("Firmware upgrade failed.\nRetry firmware upgrade?"), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        showRecoveryView();
        return;
    }
    const PackageEntry *image = recoveryControllerImage();
    if (!image) {
        prompts.message(QMessageBox::Warning, this, tr("Upgrade Fault"),
                        tr("Error - There is no upgrade file for the Controller!"));
        return;
    }
    if (worker->isHidBootloaderOpen() || worker->isLpcBootloaderDetected())
        requestRecoveryControllerUpgrade(*image);
}

void updatesdialog::updateFirmwareUpgradeForLPCBootloader()
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    if (handLoadedController(record))
        return;
    const PackageEntry *index = record.findPackageEntry(QStringLiteral("packageinfo.json"));
    if (!index)
        return;
    if (!worker->isHidBootloaderOpen() && !worker->isLpcBootloaderDetected())
        return;
    // The controller chosen for the unit attached before must not stay on offer when the package has nothing for
    // this one: the selection below only fills what it finds.
    record.xmega.packageVersion.clear();
    record.xmega.fileName.clear();
    const VornModelInfo identity = worker->getModelInfo();
    record.selectComponentsForDevice(index->data, qint32(identity.modelId), quint8(identity.hwRevision & 0xFF));
    // The New Version column and the Controller box follow the bootloader's unit at once; which rows show stays as
    // the view has it (the recovery view shows the Controller row alone).
    const bool storageRowHidden = ui->tableWidget->isRowHidden(kStorageRow);
    refreshPackageComponentView();
    setComponentRowHidden(kStorageRow, storageRowHidden);
}

void updatesdialog::on_recoveryUpgradeBtn_clicked()
{
    Prompts &prompts = Prompts::instance();
    if (!xmegaRow().upgrade || !xmegaRow().upgrade->isChecked()) {
        prompts.message(QMessageBox::Warning, this, tr("Upgrade Status"),
                        tr("Error - Controller upgrade has not been checked!"));
        return;
    }
    updateFirmwareUpgradeForLPCBootloader();
    const PackageEntry *image = recoveryControllerImage();
    if (!image) {
        prompts.message(QMessageBox::Warning, this, tr("Upgrade Fault"),
                        tr("Error - There is no upgrade file for the Controller!"));
        return;
    }
    if (worker->isHidBootloaderOpen())
        requestRecoveryControllerUpgrade(*image);
}

void updatesdialog::on_recoveryUpgradeBtn_2_clicked()
{
    on_recoveryUpgradeBtn_clicked();
}

void updatesdialog::hide_recoveryUpgradeBtn()
{
    ui->recoveryUpgradeBtn->hide();
    ui->upgradeBtn->show();
}

void updatesdialog::hide_recoveryUpgradeBtn_2()
{
    ui->recoveryUpgradeBtn_2->hide();
    ui->upgradeBtn->show();
}
