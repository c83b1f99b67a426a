#pragma once

#include <QDialog>

namespace Ui {
class OriginaVornResetlUpdateDialog;
}

// Tells the user how to put a first-generation controller into its DFU bootloader by hand while a controller upgrade
// through the DFU tool waits for it, with a picture of the unit in hand. Closing it, Escape, or "Cancel Upgrade"
// cancels that upgrade, once.
class OriginaVornResetlUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OriginaVornResetlUpdateDialog(QWidget *parent = nullptr);
    ~OriginaVornResetlUpdateDialog() override;

    // The picture of the unit: the SDI transmitter (720), the SDI receiver (725), else the 2000-series transmitter.
    void showInstructionImageForModel(int modelId);

signals:
    void cancelUpgrade();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_closeButton_clicked();

private:
    Ui::OriginaVornResetlUpdateDialog *ui;
};
