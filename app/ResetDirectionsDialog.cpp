#include "ResetDirectionsDialog.h"

#include "constants.h"
#include "ui_originavornresetlupdatedialog.h"

#include <QCloseEvent>

OriginaVornResetlUpdateDialog::OriginaVornResetlUpdateDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::OriginaVornResetlUpdateDialog)
{
    initAppResources();
    ui->setupUi(this);
}

OriginaVornResetlUpdateDialog::~OriginaVornResetlUpdateDialog()
{
    delete ui;
}

void OriginaVornResetlUpdateDialog::showInstructionImageForModel(int modelId)
{
    ui->sdi300txLabel->hide();
    ui->sdi300rxLabel->hide();
    ui->sdi2ktxLabel->show();
    if (modelId == 720) {
        ui->sdi300txLabel->show();
        ui->sdi300rxLabel->hide();
        ui->sdi2ktxLabel->hide();
    } else if (modelId == 725) {
        ui->sdi300rxLabel->show();
        ui->sdi300txLabel->hide();
        ui->sdi2ktxLabel->hide();
    }
}

void OriginaVornResetlUpdateDialog::closeEvent(QCloseEvent *event)
{
    // The close box ends up in reject(), like Escape, so that every way out cancels exactly once.
    if (isVisible())
        reject();
    event->accept();
}

void OriginaVornResetlUpdateDialog::reject()
{
    // While the directions are up the busy dialog is hidden: leaving them by any way must cancel, or the run would
    // wait for the bootloader with nothing on screen that could stop it.
    emit cancelUpgrade();
    QDialog::reject();
}

void OriginaVornResetlUpdateDialog::on_closeButton_clicked()
{
    reject();
}
