// The result rows of the unit's LUT flash file system: a requested write or read, the read's failure kinds and the
// automatic read after a video processor upgrade. They rebuild the image's lists and move the preset panel.
#include "updatesdialog.h"
#include "ui_updatesdialog.h"

#include "ModelCatalogue.h"
#include "Prompts.h"
#include "RequestBits.h"
#include "VornCommsThread.h"
#include "constants.h"

#include <QMessageBox>
#include <QTimer>

namespace {
// Compared only when a read finds no file system on a unit outside the fourth generation: a
// version below it gets the update message in place of a new file system.
const FwVersion3 kFirstLutVideoProcessor{2, 2, 0};
} // namespace

// Undoes most of setPresetsBlocked() and takes away the sync button. It shows the upload button
// without enabling it, so the caller sets the enabled state afterwards, from the LUT count or to
// false.
void updatesdialog::setPresetsReady()
{
    ui->editPresetsSyncBtn->hide();
    // A braced list in a range-for needs one element type; the casts let buttons of different
    // classes share the loop.
    for (QWidget *w : {static_cast<QWidget *>(ui->editPresetsLoadBtn), static_cast<QWidget *>(ui->editPresetsApplyBtn),
                       static_cast<QWidget *>(ui->editPresetsAddBtn), static_cast<QWidget *>(ui->editPresetsModifyBtn),
                       static_cast<QWidget *>(ui->editPresetsDeleteBtn), static_cast<QWidget *>(ui->editPresetsUpBtn),
                       static_cast<QWidget *>(ui->editPresetsDownBtn), static_cast<QWidget *>(ui->editPresetsResetBtn),
                       static_cast<QWidget *>(ui->loadLutUploadBtn)})
        w->show();
    // Judged from colourIdentity, so that must already hold the attached unit's model;
    // showFlashResult() refreshes it before it calls this.
    if (supports1DLut(colourIdentity.modelId, worker->getVideoProcessorVersion(), worker->getControllerVersion()))
        ui->editPresets1DLutsBtn->show();
}

// Leaves the reset and sync buttons alone, because the two failure kinds that call this want
// opposite ones: kind 2 offers sync, kind 3 offers reset.
void updatesdialog::setPresetsBlocked()
{
    for (QWidget *w : {static_cast<QWidget *>(ui->editPresetsLoadBtn), static_cast<QWidget *>(ui->editPresetsApplyBtn),
                       static_cast<QWidget *>(ui->loadLutUploadBtn), static_cast<QWidget *>(ui->editPresetsAddBtn),
                       static_cast<QWidget *>(ui->editPresetsModifyBtn), static_cast<QWidget *>(ui->editPresetsDeleteBtn),
                       static_cast<QWidget *>(ui->editPresetsUpBtn), static_cast<QWidget *>(ui->editPresetsDownBtn),
                       static_cast<QWidget *>(ui->editPresets1DLutsBtn), static_cast<QWidget *>(ui->editPresets3DLutsBtn)})
        w->hide();
    ui->loadLutUploadBtn->setEnabled(false);
}

// The return value says whether the id belongs to the flash results, not whether the operation
// went well: a failed read also returns true. For the three failure kinds the id alone decides and
// succeeded is not looked at.
bool updatesdialog::showFlashResult(bool succeeded, quint64 id)
{
    // Other ids leave before colourIdentity is replaced. An id added to this list needs a branch
    // of its own below, or it ends at the last return as not handled.
    if (id != SettingBit::FlashWrite && id != SettingBit::FlashRead && id != SettingResult::FlashReadFailedKind1
        && id != SettingResult::FlashReadFailedKind2 && id != SettingResult::FlashReadFailedKind3
        && id != SettingResult::FlashReread)
        return false;
    // A read also comes unasked (after a video processor upload): the 1D question needs the attached unit's model.
    colourIdentity = worker->getModelInfo();
    const QString title = tr("Flash Memory Status");
    auto report = [&](const QString &text, const QString &line) {
        Prompts::instance().message(QMessageBox::Information, this, title, text);
        appendDebugOutput(line);
    };
    // Gives 0 when the lock is not free, so the upload button is then disabled instead of the
    // window waiting. The lock ends with the lambda, before the button is touched.
    auto lutCount = [&] {
        LutFileSystem::TryLocker lock(lutFileSystem);
        return lock.isLocked() ? lutFileSystem.luts.size() : 0;
    };

    // A failed write changes neither the panel nor the modified mark, so edits marked as modified
    // stay marked and the write can be tried again.
    if (id == SettingBit::FlashWrite) {
        if (!succeeded) {
            report(tr("Failed to write LUTs. Please try again."),
                   tr("Flash Memory Status - LUTs writing appears to have failed.\n"));
            return true;
        }
        update3DLUTPresetsDisplay(lutFileSystem.luts);
        // The note goes with the flag; warnings the unit gave stay on the line.
        setPresetsModified(false);
        setPresetsReady();
        ui->loadLutUploadBtn->setEnabled(lutCount() > 0);
        report(tr("Successfully written LUTs."), tr("Flash Memory Status - LUTs writing completed successfully.\n"));
        return true;
    }
    if (id == SettingBit::FlashRead) {
        if (!succeeded) {
            report(tr("Failed to read LUTs. Please try again."),
                   tr("Flash Memory Status - LUTs reading appears to have failed.\n"));
            return true;
        }
        {
            // The worker is done with the image when it reports; it is never waited for here.
            LutFileSystem::TryLocker lock(lutFileSystem);
            if (!lock.isLocked()) {
                // The whole result is replayed with the same arguments after 10 ms, as often as
                // the lock is found taken. That is harmless because neither the lists nor the
                // panel have been changed yet. With this as the context object, a pending retry is
                // dropped if the dialog is destroyed.
                QTimer::singleShot(10, this, [this, succeeded, id] { showFlashResult(succeeded, id); });
                return true;
            }
            // All three lists are emptied before parsing so that nothing from an earlier read
            // survives beside the new contents. The enclosing braces then release the lock before
            // lutCount() tries to take it; held any longer, it could make that count come out as
            // 0.
            lutFileSystem.entries.clear();
            lutFileSystem.luts.clear();
            lutFileSystem.freqPresets.clear();
            lutFileSystem.parse();
            lutFileSystem.updateNext();
        }
        hideIfMade(progressDialog);
        update3DLUTPresetsDisplay(lutFileSystem.luts);
        setPresetsReady();
        ui->loadLutUploadBtn->setEnabled(lutCount() > 0);
        report(tr("Successfully read LUTs."), tr("Flash Memory Status - LUTs reading completed successfully.\n"));
        return true;
    }
    if (id == SettingResult::FlashReadFailedKind1) {
        // No file system on the unit (the only failure that lays a new one): a unit whose video processor cannot
        // keep LUTs is asked to be updated instead.
        const FwVersion3 videoProcessor = worker->getVideoProcessorVersion();
        colourIdentity = worker->getModelInfo();
        // A fourth-generation model passes whatever its version is. For the others, the return
        // inside keeps a new file system from being laid on a unit that is first to be updated.
        if (!isFourthGenModel(colourIdentity.modelId) && versionLess(videoProcessor, kFirstLutVideoProcessor)) {
            report(tr("Please update to the latest Video Processor version."),
                   tr("Flash Memory Status - Video Processor needs to be updated to the latest version.\n"));
            return true;
        }
        reinitLutFileSystem();
        setPresetsReady();
        ui->loadLutUploadBtn->setEnabled(false);
        return true;
    }
    if (id == SettingResult::FlashReadFailedKind2) {
        setPresetsBlocked();
        ui->editPresetsResetBtn->hide();
        ui->editPresetsSyncBtn->show();
        // The label follows the same test that shows the 1D button in setPresetsReady(), so the
        // two agree on whether the unit takes 1D LUTs.
        ui->label->setText(supports1DLut(colourIdentity.modelId, worker->getVideoProcessorVersion(),
                                         worker->getControllerVersion())
                               ? tr("1D/3D LUT File")
                               : tr("   3D LUT File"));
        report(tr("Failed to read LUTs.\nPlease update Video Processor firmware."),
               tr("Flash Memory Status - LUTs reading appears to have failed.\n"));
        return true;
    }
    if (id == SettingResult::FlashReadFailedKind3) {
        // Blocked as for kind 2, but with reset offered and sync hidden, since the message here
        // speaks of corrupted LUTs and not of firmware.
        setPresetsBlocked();
        ui->editPresetsResetBtn->show();
        ui->editPresetsSyncBtn->hide();
        report(tr("Failed to read LUTs.\nLUTs appear to be corrupted."),
               tr("Flash Memory Status - LUTs reading appears to have failed.\n"));
        return true;
    }
    // A false flag brings no failure message for this id: it puts up the busy text while the file
    // system is validated. True changes nothing in the panel.
    if (id == SettingResult::FlashReread) {
        if (!succeeded)
            showBusy(tr("%1 Color Processing Operation").arg(PRODUCT_NAME), tr("Validating LUTs Filesystem..."));
        return true;
    }
    return false;
}
