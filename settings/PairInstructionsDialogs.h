#pragma once

#include <QDialog>

namespace Ui {
class gen2PairInstructionsDialog;
class gen3PairInstructionsDialog;
}

// How to pair second-generation units from the receiver's menu; shown modeless from the Pairing tab's link and kept
// for the window's lifetime, so a second click shows the same dialog again.
class gen2PairInstructionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit gen2PairInstructionsDialog(QWidget *parent = nullptr);
    ~gen2PairInstructionsDialog() override;

private slots:
    void on_applyButton_clicked();

private:
    Ui::gen2PairInstructionsDialog *ui;
};

// The two ways of pairing third-generation units, with the wireless steps.
class gen3PairInstructionsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit gen3PairInstructionsDialog(QWidget *parent = nullptr);
    ~gen3PairInstructionsDialog() override;

private slots:
    void on_applyButton_clicked();

private:
    Ui::gen3PairInstructionsDialog *ui;
};

// Asks the user to unplug the unit's USB cable and plug it in again; the upgrade flow shows and hides it, so it has
// no button of its own.
class reconnectUSBcableDialog : public QDialog
{
    Q_OBJECT
public:
    explicit reconnectUSBcableDialog(QWidget *parent = nullptr);
};
