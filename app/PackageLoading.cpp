// How a firmware package gets into the program: the update server's index and the package download behind the busy
// dialog, the check whether a newer program exists, the cache of downloaded packages, a package file chosen on disk,
// and loadFirmwarePackage, through which every package (downloaded, chosen or cached) is read, indexed and shown.
#include "updatesdialog.h"

#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackage.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "ModelCatalogue.h"
#include "PackagePassphrases.h"
#include "PlatformFacts.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTreeWidget>

namespace {

constexpr int kStorageRow = 6;

const QString kLoadStatusTitle = QStringLiteral("Firmware File Load Status");

bool isFirmwarePackage(DM_PACKAGE package)
{
    return package == DM_PACKAGE_FIRMWARE || package == DM_PACKAGE_FIRMWARE_4K;
}

bool isProgramPackage(DM_PACKAGE package)
{
    return package == DM_PACKAGE_MANAGER_WIN || package == DM_PACKAGE_MANAGER_OSX;
}

QString percentText(double percent)
{
    return QString::asprintf("%0.1f%%", percent);
}

} // namespace

QString updatesdialog::cachedPackageFile(bool fourK6Family)
{
    return platformFacts().appDataDir + (fourK6Family ? QStringLiteral("vorn-4k_fw/Vorn-4k_fw.bin")
                                                      : QStringLiteral("vorn_fw/Vorn_fw.bin"));
}

bool updatesdialog::versionTextLess(const QString &a, const QString &b)
{
    const QStringList partsA = a.split(QLatin1Char('.'));
    const QStringList partsB = b.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const qlonglong fieldA = i < partsA.size() ? partsA[i].trimmed().toLongLong() : 0;
        const qlonglong fieldB = i < partsB.size() ? partsB[i].trimmed().toLongLong() : 0;
        if (fieldA != fieldB)
            return fieldA < fieldB;
    }
    return false;
}

void updatesdialog::checkUpdatesFunction(DM_PACKAGE dmpackage)
{
    // Only the silent start-up check can still be running here (a firmware check keeps the window behind its modal
    // busy dialog); it gives way, or the manager would refuse the new address and the check would never end.
    if (downloadManager.status == DM_STATUS_RUNNING)
        downloadManager.downloadCancel();

    // The busy dialog's Cancel ends the download for as long as this check runs.
    disconnect(busyDialog(), &QProgressDialog::canceled, this, &updatesdialog::cancelUpgrade);
    connect(busyDialog(), &QProgressDialog::canceled, this, &updatesdialog::cancelDownload, Qt::UniqueConnection);

    // Shown before the request goes out: a download that fails at once reports (and hides the dialog) from
    // inside downloadStart.
    if (isFirmwarePackage(dmpackage)) {
        busyDialog()->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        busyDialog()->setCancelButtonText(tr("Cancel"));
        busyDialog()->setWindowTitle(tr("Status"));
        busyDialog()->setLabelText(tr("Checking for latest available firmware file..."));
        busyBar()->setRange(0, 100);
        busyBar()->setTextVisible(true);
        busyBar()->setValue(0);
        busyBar()->setFormat(percentText(0));
        busyDialog()->show();
        appendDebugOutput(tr("Download Status - Attempting to load latest firmware file from the Internet.\n"));
    }

    if (!downloadManager.setUrl(gFirmwarePackageInfo.updateIndexUrl) || !downloadManager.downloadStart(dmpackage)) {
        // The manager is still busy with the download it was asked to drop.
        hideIfMade(progressDialog);
        if (isFirmwarePackage(dmpackage))
            reportDownloadFailure();
    }
}

void updatesdialog::on_checkUpdatesBtn_clicked()
{
    checkUpdatesFunction(packageFamilyIndex() == 0 ? DM_PACKAGE_FIRMWARE_4K : DM_PACKAGE_FIRMWARE);
}

void updatesdialog::cancelDownload()
{
    hideIfMade(progressDialog);
    downloadManager.downloadCancel();
}

void updatesdialog::downloadProgess(qlonglong bytesRead, qlonglong totalBytes)
{
    // An unknown total (-1) or none at all shows 0 until the end.
    double percent = totalBytes > 0 ? double(bytesRead) * 100.0 / double(totalBytes) : 0.0;
    percent = qBound(0.0, percent, 100.0);
    busyBar()->setRange(0, 100);
    busyBar()->setTextVisible(true);
    busyBar()->setValue(int(percent));
    busyBar()->setFormat(percentText(percent));
}

void updatesdialog::reportDownloadFailure()
{
    if (windowFinished)
        return; // the user closed the window: nobody waits for this download any more
    Prompts::instance().message(QMessageBox::Warning, this, tr("Download Status"),
                                tr("Failed to download firmware file"));
    appendDebugOutput(tr("Download Status - Failed to download firmware file from the Internet.\n"));
}

void updatesdialog::downloadFinished(DM_STATUS dmstatus, DM_PACKAGE dmpackage)
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    const QString url = downloadManager.getUrl();

    if (dmstatus == DM_STATUS_FINISHED && url == record.updateIndexUrl) {
        record.parseUpdateIndex(downloadManager.data, dmpackage);
        if (isFirmwarePackage(dmpackage)) {
            if (record.latestUrl == record.updateIndexUrl) {
                // An index that names itself as the package would be fetched and read again without end.
                hideIfMade(progressDialog);
                reportDownloadFailure();
                return;
            }
            busyDialog()->setLabelText(tr("Downloading the latest firmware file..."));
            busyBar()->setValue(0);
            busyBar()->setFormat(percentText(0));
            if (!downloadManager.setUrl(record.latestUrl) || !downloadManager.downloadStart(dmpackage)) {
                hideIfMade(progressDialog);
                reportDownloadFailure();
            }
        } else if (isProgramPackage(dmpackage)) {
            checkProgramVersion();
        }
        return;
    }

    hideIfMade(progressDialog);
    if (dmstatus == DM_STATUS_FINISHED && isFirmwarePackage(dmpackage) && url == record.latestUrl) {
        // The cache takes only bytes that loaded as a package: a broken download never replaces a good file.
        const QByteArray package = downloadManager.data;
        if (loadFirmwarePackage(package, true, false))
            cacheDownloadedPackage(dmpackage, package);
        return;
    }
    if (isFirmwarePackage(dmpackage))
        reportDownloadFailure();
}

void updatesdialog::cacheDownloadedPackage(DM_PACKAGE dmpackage, const QByteArray &package)
{
    const QString path = cachedPackageFile(dmpackage != DM_PACKAGE_FIRMWARE);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    // Written aside and renamed over the old file only when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(package) != package.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void updatesdialog::checkProgramVersion()
{
    QFile resource(QStringLiteral(":/myresources/") + VERSION_RESOURCE_NAME);
    if (!resource.open(QIODevice::ReadOnly))
        return; // without our own version there is nothing to compare
    const QString running = QString::fromUtf8(resource.readAll()).simplified();
    if (versionTextLess(running, gFirmwarePackageInfo.latestVersion))
        ui->vornManageUpdateBtn->show();
}

void updatesdialog::on_updatesdialog_finished(int)
{
    windowFinished = true;
    downloadManager.downloadCancel();
}

void updatesdialog::on_updateFromFileBtn_clicked()
{
    QString directory;
    loadPackageFileLocation(directory);
    const QString path = Prompts::instance().openFileName(this, tr("Open File"), directory,
                                                          tr("Binary Files (*.bin);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    savePackageFileLocation(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.exists()) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("File Load Status"),
                                    tr("Error - Firmware file does not exist!"));
        return;
    }
    // A file that exists but cannot be read gives no bytes, which the loader reports as a file it cannot extract.
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    loadFirmwarePackage(bytes, true, false);
}

void updatesdialog::on_s1_updateFromFileBtn_clicked()
{
    on_updateFromFileBtn_clicked();
    analytics->clearEvent();
    analytics->currentEvent.category = QStringLiteral("Firmware Upgrade");
    analytics->currentEvent.action = QStringLiteral("Load from PC");
    if (analyticsAcceptDialog->accepted)
        analytics->sendEvent(analytics->currentEvent);
}

void updatesdialog::applyPackageInfoToDevice()
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    if (const PackageEntry *index = record.findPackageEntry(QStringLiteral("packageinfo.json"))) {
        const VornModelInfo identity = worker->getModelInfo();
        record.selectComponentsForDevice(index->data, qint32(identity.modelId), quint8(identity.hwRevision & 0xFF));
    }
    refreshPackageComponentView();
}

bool updatesdialog::loadFirmwarePackage(const QByteArray &package, bool showMessages, bool quietOnExtractFailure)
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    Prompts &prompts = Prompts::instance();

    // The worker reads the images of the entries it was handed until the upgrade ends; replacing the list now
    // would pull them away under it.
    if (worker->pendingUpgradeMask() != 0) {
        if (showMessages) {
            prompts.message(QMessageBox::Warning, this, kLoadStatusTitle,
                            tr("Error - A firmware file cannot be loaded while an upgrade is in progress!"));
        }
        appendDebugOutput(tr("Firmware File Load Status - Not loaded: an upgrade is in progress.\n"));
        return false;
    }

    // 1. Start from nothing loaded.
    packageLoaded = false;
    ui->fwpackageTreeWidget->clear();
    record.clearPackageFields();
    refreshPackageComponentView();
    for (ComponentRow *row : {&xmegaRow(), &fpgaRow(), &fx3Row(), &corvelAppRow(), &corvelMacRow(), &corvelDualRow(),
                              &corvelStorageRow(), &bleRow()}) {
        if (!row->upgrade)
            continue;
        row->progress->setValue(0);
        row->upgrade->setChecked(false);
    }
    ui->tableWidget->setRowHidden(kStorageRow, true);

    // A refused package leaves nothing behind that an upgrade could pick up: no entries, no chosen files.
    auto forgetPackage = [&record] {
        record.entries.clear();
        record.supportedModels.clear();
        for (PackageComponentInfo *c : {&record.fx3, &record.fpga, &record.xmega, &record.corvelapp, &record.corvelmac,
                                        &record.corveldual, &record.corvelstorage, &record.corvelappupgradestorage,
                                        &record.ble}) {
            c->packageVersion.clear();
            c->fileName.clear();
        }
    };
    auto indexUnreadable = [&] {
        forgetPackage();
        prompts.message(QMessageBox::Warning, this, kLoadStatusTitle,
                        tr("Error - failed to get info on extracted firmware file!"));
        appendDebugOutput(tr("Firmware File Load Status - Failed to get info on extracted firmware file.\n"));
    };

    // 2. and 3. The family chosen on the page in view decides the passphrases; the other family is never tried.
    const PackagePassphrasePair pair =
        PackagePassphrases::load(packageFamilyIndex() == 0 ? PackageFamily::FourK6 : PackageFamily::Older);
    record.entries.clear();
    bool read = FirmwarePackage::read(pair.first, package, record.entries);
    if (!read) {
        record.entries.clear();
        read = FirmwarePackage::read(pair.second, package, record.entries);
    }

    // 4.
    if (!read) {
        forgetPackage();
        if (!quietOnExtractFailure) {
            prompts.message(QMessageBox::Warning, this, kLoadStatusTitle, tr("Error - Failed to extract firmware file!"));
            appendDebugOutput(tr("Firmware File Load Status - Failed to extract firmware file.\n"));
        }
        return false;
    }

    // 5. and 6. The second case is reported whatever the caller asked: the file opened but is not an upgrade.
    const PackageEntry *index = record.findPackageEntry(QStringLiteral("packageinfo.json"));
    if (!index) {
        if (showMessages) {
            indexUnreadable();
        } else {
            forgetPackage();
        }
        return false;
    }
    if (!record.parsePackageInfo(index->data)) {
        indexUnreadable();
        return false;
    }

    // 7.
    ui->fwVerLabel->setText(record.packageVersion);
    ui->s1_fwVerLabel->setText(record.packageVersion);
    ui->s1_releaseNotesTextBrowser->setPlainText(record.packageDescription);
    for (QWidget *w : {static_cast<QWidget *>(ui->s1_releaseNotesTextBrowser),
                       static_cast<QWidget *>(ui->s1_releaseNotesLabel), static_cast<QWidget *>(ui->s1_nextBtn),
                       static_cast<QWidget *>(ui->s1_nextBtnLabel)})
        w->show();
    ui->upgradeBtn->setEnabled(true);

    // 8. One item per supported model, each with its revisions (controller line below) and its other lines.
    QTreeWidget *tree = ui->fwpackageTreeWidget;
    tree->clear();
    auto *top = new QTreeWidgetItem(tree, QStringList{tr("Supported Device Models:")});
    top->setExpanded(true);
    for (const SupportedModelEntry &entry : record.supportedModels) {
        const QString modelName = getModelName(ModelId(entry.modelId));
        QTreeWidgetItem *modelItem = nullptr;
        for (int i = 0; i < top->childCount() && !modelItem; ++i) {
            if (top->child(i)->text(0) == modelName)
                modelItem = top->child(i);
        }
        if (!modelItem)
            modelItem = new QTreeWidgetItem(top, QStringList{modelName});

        QString controllerLine;
        bool hasControllerLine = false;
        for (const QString &line : entry.componentSummary) {
            if (line.contains(QLatin1String("Controller"))) {
                controllerLine = line;
                hasControllerLine = true;
                break;
            }
        }
        for (int revision = entry.revisionFrom; revision <= entry.revisionTo; ++revision) {
            if (!hasControllerLine)
                break;
            const QString label = entry.revisionFrom == 0 && entry.revisionTo == 0
                                      ? QStringLiteral(" 1st rev: ")
                                      : QStringLiteral(" Rev ") + QChar(64 + revision) + QStringLiteral(" :");
            auto *revisionItem = new QTreeWidgetItem(QStringList{label});
            revisionItem->addChild(new QTreeWidgetItem(QStringList{controllerLine}));
            modelItem->addChild(revisionItem);
        }
        for (const QString &line : entry.componentSummary) {
            if (!line.contains(QLatin1String("Controller")))
                modelItem->addChild(new QTreeWidgetItem(QStringList{line}));
        }
    }

    // 9.
    for (int i = 0; i < top->childCount(); ++i)
        sortPackageTreeItem(top->child(i), 0);

    // 10.
    applyPackageInfoToDevice();
    updateDeviceFirmwareSummary();

    // 11.
    packageLoaded = true;
    if (showMessages) {
        prompts.message(QMessageBox::Information, this, kLoadStatusTitle, tr("Successfully loaded firmware file."));
        appendDebugOutput(tr("Firmware File Load Status - Successfully loaded firmware file.\n"));
    }
    return true;
}
