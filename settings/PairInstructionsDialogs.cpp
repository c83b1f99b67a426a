/*
 * Three dialogs that only instruct the user and hand no value back. The two pairing ones take
 * their layout from generated forms and close on their button, while the USB one builds its group
 * box and label by hand and has no slot.
 */
#include "PairInstructionsDialogs.h"

#include "ui_gen2pairinstructionsdialog.h"
#include "ui_gen3pairinstructionsdialog.h"

#include <QGroupBox>
#include <QLabel>

gen2PairInstructionsDialog::gen2PairInstructionsDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::gen2PairInstructionsDialog)
{
    ui->setupUi(this);
}

gen2PairInstructionsDialog::~gen2PairInstructionsDialog() { delete ui; }

// close() hides the dialog and leaves the object alive, because Qt::WA_DeleteOnClose is not set
// here; a later show() brings the same one back.
void gen2PairInstructionsDialog::on_applyButton_clicked() { close(); }

gen3PairInstructionsDialog::gen3PairInstructionsDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::gen3PairInstructionsDialog)
{
    ui->setupUi(this);
}

gen3PairInstructionsDialog::~gen3PairInstructionsDialog() { delete ui; }

void gen3PairInstructionsDialog::on_applyButton_clicked() { close(); }

reconnectUSBcableDialog::reconnectUSBcableDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("reconnectUSBcableDialog"));
    setFixedSize(352, 141);
    setWindowTitle(tr("User Action Required"));
    auto *box = new QGroupBox(this);
    box->setObjectName(QStringLiteral("ActionGroupBox"));
    // Absolute geometry inside the fixed size: the box ends at 20 + 311 = 331 of 352 across and 20
    // + 101 = 121 of 141 down.
    box->setGeometry(20, 20, 311, 101);
    box->setStyleSheet(QStringLiteral("font-size: 14px; font-family: \"Arial\";"));
    auto *text = new QLabel(box);
    text->setObjectName(QStringLiteral("InstructionsLabel"));
    text->setGeometry(20, 0, 281, 101);
    text->setStyleSheet(QStringLiteral("font-size: 12px; font-family: \"Arial\";"));
    text->setWordWrap(true);
    // HTML collapses ordinary spaces, so the indent under each step needs non-breaking ones.
    const QString nbsp2 = QStringLiteral("&nbsp;&nbsp;");
    text->setText(QStringLiteral("<html><head/><body><p><span style=\"font-weight:700;\">") + tr("Step 1:")
                  + QStringLiteral("</span><br/>") + nbsp2 + tr("*Disconnect the USB cable attached to the device.")
                  + QStringLiteral("<br/><br/><span style=\"font-weight:700;\">") + tr("Step 2:")
                  + QStringLiteral("</span><br/>") + nbsp2 + tr("*Reconnect the USB cable attached to the device.")
                  + QStringLiteral("</p></body></html>"));
}
