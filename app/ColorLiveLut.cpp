// The colour tab's live LUT (a file that is uploaded and then followed on disk), "Apply to Video" of a preset and
// the LUT on/off/split switches.
#include "updatesdialog.h"
#include "ui_updatesdialog.h"

#include "LutReaders.h"
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "RequestBits.h"
#include "VornCommsThread.h"
#include "constants.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMessageBox>

#include <cstring>

namespace {
const FwVersion3 kFirstLutController{1, 6, 0};
const FwVersion3 kFirstLutVideoProcessor{2, 2, 0};
} // namespace

void updatesdialog::on_loadLutOnBtn_clicked()
{
    worker->requestLutOn();
}

void updatesdialog::on_loadLutOffBtn_clicked()
{
    worker->requestLutOff();
}

void updatesdialog::on_loadLutSplitBtn_clicked()
{
    worker->requestSplitScreen();
}

bool updatesdialog::lutFirmwareCheck(const QString &updateText)
{
    colourIdentity = worker->getModelInfo();
    if (isFourthGenModel(colourIdentity.modelId))
        return true;
    // Compared as versions: a controller at 1.10 is newer than 1.6, a video processor at 2.10.0 newer than 2.2.0.
    const FwVersion3 controller = worker->getControllerVersion();
    const FwVersion3 controllerMajorMinor{controller.major, controller.minor, 0};
    if (!versionLess(controllerMajorMinor, kFirstLutController)
        && !versionLess(worker->getVideoProcessorVersion(), kFirstLutVideoProcessor))
        return true;
    Prompts::instance().message(QMessageBox::Information, this, tr("Flash Memory Status"), updateText);
    appendDebugOutput(tr("Flash Memory Status - %1 firmware needs to be updated to the latest version.\n")
                          .arg(PRODUCT_NAME));
    return false;
}

bool updatesdialog::unitSupports1DLut()
{
    return supports1DLut(colourIdentity.modelId, worker->getVideoProcessorVersion(), worker->getControllerVersion());
}

void updatesdialog::clearLutWorkBuffer()
{
    LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return; // the worker is uploading it; the next load replaces it anyway
    std::memset(lutFileSystem.workBuffer(), 0, LutFileSystem::kModuleImageOffset);
    lutFileSystem.setWorkByteCount(0);
}

bool updatesdialog::loadLiveLutFile(const QString &path, quint32 *kind)
{
    LutFileSystem::TryLocker lock(lutFileSystem);
    if (!lock.isLocked())
        return false;
    std::uint32_t type = LutKind::k3D;
    std::uint8_t lutSize = 0;
    std::uint32_t byteCount = 0;
    const bool loaded = loadLutFile(path.toUtf8().constData(), quint8(lutFileSystem.hwSize), type, lutSize, byteCount,
                                    lutFileSystem.workBuffer());
    if (!loaded)
        return false;
    lutFileSystem.setWorkByteCount(byteCount);
    *kind = type;
    return true;
}

void updatesdialog::startLutUpload(const QString &type, const QString &label)
{
    showBusy(tr("%1 Color Processing Operation").arg(PRODUCT_NAME), label);
    worker->setLutType(type);
    lutRequestPending = true;
    worker->requestLutUpload(&lutFileSystem);
}

void updatesdialog::on_loadLutBrowseBtn_clicked()
{
    const QString previous = ui->loadLutFilenameLineEdit->text();
    QString directory;
    loadPackageFileLocation(directory);
    const QString chosen = Prompts::instance().openFileName(
        this, tr("Open File"), directory, tr("LUT Files (*.dat *.3dl *.cube *.lut *.m3d *.mga);;All files (*.*)"));
    ui->loadLutFilenameLineEdit->setText(chosen);
    if (chosen.isEmpty())
        return;
    savePackageFileLocation(QFileInfo(chosen).absolutePath());
    if (!lutFirmwareCheck(tr("Please update the controller and the video processor firmware to the latest version.")))
        return;

    quint32 kind = LutKind::k3D;
    if (!loadLiveLutFile(chosen, &kind)) {
        clearLutWorkBuffer();
        Prompts::instance().message(QMessageBox::Information, this, tr("Load 1D/3D LUT Browse Status"),
                                    tr("Cannot parse the file!"));
        return;
    }
    const QString type = kind == LutKind::k1D ? QStringLiteral("1D") : QStringLiteral("3D");
    if (type == QLatin1String("1D") && !unitSupports1DLut()) {
        clearLutWorkBuffer();
        Prompts::instance().message(QMessageBox::Information, this, tr("Load %1 LUT Browse Status").arg(type),
                                    tr("Failed to read 1D LUTS.\nPlease update Video Processor firmware"));
        return;
    }
    if (!previous.isEmpty())
        lutFileWatcher->removePath(previous);
    lutFileWatcher->addPath(chosen);
    startLutUpload(type, tr("Please wait.\nUploading %2 LUT to %1...").arg(PRODUCT_DEVICE_NAME, type));
    sendUsageEvent(QStringLiteral("Color Management"), QStringLiteral("Load Live Lut"));
}

void updatesdialog::on_loadLutUploadCheckBox_toggled(bool checked)
{
    // A file saved between the tick and the unit's next report would otherwise be missed.
    lutFileWatcher->blockSignals(!checked);
}

void updatesdialog::LUTFileChanged(QString path)
{
    // Editors save by writing a new file and renaming it over the old one; the watcher then forgets the path.
    if (QFileInfo::exists(path) && !lutFileWatcher->files().contains(path))
        lutFileWatcher->addPath(path);
    // The worker owns the work buffer until its result: the change is taken up when that result arrives.
    if (lutRequestPending) {
        if (!deferredLutChanges.contains(path))
            deferredLutChanges << path;
        return;
    }
    quint32 kind = LutKind::k3D;
    if (!loadLiveLutFile(path, &kind)) {
        if (!lutFileSystem.tryLock()) {
            if (!deferredLutChanges.contains(path))
                deferredLutChanges << path; // a flash request of the preset panel holds the image
        } else {
            lutFileSystem.unlock();
        }
        return;
    }
    // The file may have changed its kind: the type follows it, and a 1D table needs a unit that takes one.
    const QString type = kind == LutKind::k1D ? QStringLiteral("1D") : QStringLiteral("3D");
    if (type == QLatin1String("1D") && !unitSupports1DLut()) {
        clearLutWorkBuffer();
        appendDebugOutput(tr("Load 1D LUT Browse Status - Failed to read 1D LUTS.\n"));
        return;
    }
    startLutUpload(type, tr("Please wait.\nChange in 3D LUT file detected.\nUploading to %1...").arg(PRODUCT_DEVICE_NAME));
}

void updatesdialog::lutRequestFinished(quint64 id)
{
    if (id != SettingBit::LutUpload && id != SettingBit::FlashRead && id != SettingBit::FlashWrite
        && id != SettingResult::FlashReadFailedKind1 && id != SettingResult::FlashReadFailedKind2
        && id != SettingResult::FlashReadFailedKind3 && id != SettingResult::FlashReread)
        return;
    if (id == SettingBit::LutUpload)
        lutRequestPending = false;
    if (lutRequestPending || deferredLutChanges.isEmpty())
        return;
    const QString path = deferredLutChanges.takeFirst();
    deferredLutChanges.clear(); // one live LUT: its latest state is what counts
    QMetaObject::invokeMethod(this, [this, path] { LUTFileChanged(path); }, Qt::QueuedConnection);
}

void updatesdialog::on_loadLutUploadBtn_clicked()
{
    const bool oneD = ui->editPresets3DLutsBtn->isVisibleTo(ui->editPresetsGroupBox); // the 1D table is shown
    const QString type = oneD ? QStringLiteral("1D") : QStringLiteral("3D");
    QTableWidget *table = oneD ? ui->editPresetsTableWidget_1D : ui->editPresetsTableWidget;
    QString name;
    {
        LutFileSystem::TryLocker lock(lutFileSystem);
        if (!lock.isLocked())
            return; // a request of the unit holds the image; its busy dialog is up
        const QList<QTableWidgetItem *> selected = table->selectedItems();
        const int row = selected.isEmpty() ? -1 : selected.first()->row();
        int found = -1;
        int counted = 0;
        for (int i = 0; row >= 0 && i < lutFileSystem.luts.size() && i < lutFileSystem.entries.size(); ++i) {
            if ((entryTypeDisplayName(lutFileSystem.entries[i]) == QLatin1String("1D LUT")) != oneD)
                continue;
            if (counted++ == row) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            Prompts::instance().message(
                QMessageBox::Warning, this, tr("%1 Settings").arg(PRODUCT_NAME),
                tr("Please select a LUT from the Manage LUTs list before selecting Apply to Video"));
            return;
        }
        std::memset(lutFileSystem.workBuffer(), 0, LutFileSystem::kModuleImageOffset);
        if (oneD && !unitSupports1DLut()) {
            lutFileSystem.setWorkByteCount(0);
            Prompts::instance().message(QMessageBox::Information, this, tr("Load %1 LUT Browse Status").arg(type),
                                        tr("Failed to read 1D LUTS.\nPlease update Video Processor firmware"));
            return;
        }
        const Preset3DLUTStruct &preset = lutFileSystem.luts[found];
        // The entry's size came from the unit's flash: never more than the preset holds or the buffer takes.
        const quint32 size = std::min<quint32>(
            lutFileSystem.entries[found].size,
            std::min<quint32>(quint32(preset.data.size()), quint32(LutFileSystem::kModuleImageOffset)));
        std::memcpy(lutFileSystem.workBuffer(), preset.data.constData(), size);
        lutFileSystem.setWorkByteCount(size);
        name = preset.name.left(preset.name.indexOf(QChar(0))); // the flash's name field is NUL-padded
    }
    ui->loadLutFilenameLineEdit->setText(name);
    startLutUpload(type, tr("Please wait.\nUploading %2 LUT to %1...").arg(PRODUCT_DEVICE_NAME, type));
}
