// The Pairing tab's wireless side: the three remote requests of first-generation units, the links of the
// connect-a-unit page to the instruction dialogs, and the way back from the choice pages (wired mode has a file of
// its own).
#include "ModelCatalogue.h"
#include "PairInstructionsDialogs.h"
#include "Prompts.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"
#include "updatesdialog.h"

#include <QPushButton>

namespace {

// Page indexes of the same pairingStackedWidget that PairedDevices.cpp switches; if the form's
// pages are reordered, both enums have to change together.
enum PairingPage { kConnectPage = 6, kVorn4KChoicePage = 11 };

} // namespace

// Shared by the three request buttons, which pass the worker method as a member pointer. The title
// is used only for the warning box, and noCommsLine must contain a %1, which is replaced by the
// device name in the debug output.
void updatesdialog::sendWirelessPairingRequest(bool (VornCommsThread::*request)(), const QString &title,
                                               const QString &busyLabel, const char *noCommsLine)
{
    // Checked before the busy dialog opens, so without a unit the user gets a warning and no
    // request is made.
    if (!worker->isDeviceOpen()) {
        Prompts::instance().message(QMessageBox::Warning, this, title,
                                    tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
        appendDebugOutput(QString::fromLatin1(noCommsLine).arg(PRODUCT_DEVICE_NAME));
        return;
    }
    showBusy(tr("%1 Controls").arg(PRODUCT_NAME), busyLabel);
    (worker->*request)();
}

void updatesdialog::on_pairingStartRegistrationBtn_clicked()
{
    sendWirelessPairingRequest(&VornCommsThread::requestStartPairMode, tr("Start Pair Mode"),
                               tr("Sending 'Start Pair Mode' command..."),
                               "Start Pair Mode - Action request failed : no comms with %1.\n");
}

void updatesdialog::on_pairingScanForTxBtn_clicked()
{
    sendWirelessPairingRequest(&VornCommsThread::requestScanForTx, tr("Scan for TX"),
                               tr("Sending 'Scanning for TX' command..."),
                               "Scan for TX - Action request failed : no comms with %1.\n");
}

void updatesdialog::on_pairingSelectTxBtn_clicked()
{
    sendWirelessPairingRequest(&VornCommsThread::requestSelectTx, tr("Select TX for Pairing"),
                               tr("Sending 'Select TX for Pairing' command..."),
                               "Select TX for Pairing - Action request failed : no comms with %1.\n");
}

// The 2K buttons forward to the handlers above, so a change to those requests applies to both sets
// of buttons.
void updatesdialog::on_pairingScanForTx2KBtn_clicked() { on_pairingScanForTxBtn_clicked(); }

void updatesdialog::on_pairingSelectTx2KBtn_clicked() { on_pairingSelectTxBtn_clicked(); }

void updatesdialog::on_usbConnectAndPowerLabel_gen2_linkActivated(QString)
{
    // The dialog is shown without blocking the window. If it is already open, show() changes
    // nothing and raise() brings it to the front.
    gen2PairingDialog()->show();
    gen2PairingDialog()->raise();
}

void updatesdialog::on_usbConnectAndPowerLabel_gen3_linkActivated(QString)
{
    gen3PairingDialog()->show();
    gen3PairingDialog()->raise();
}

// Unlike the two older generations, this link opens no dialog: it goes to the fourth-generation
// choice page, which can thus be seen with no unit connected.
void updatesdialog::on_usbConnectAndPowerLabel_gen4_linkActivated(QString)
{
    ui->pairingStackedWidget->setCurrentIndex(kVorn4KChoicePage);
    // The Back buttons have to be shown on each visit, because their own handlers hide them on the
    // way out. The lookup is by object name, so renaming a widget in the form means changing it
    // here; a name that is not found is skipped.
    for (const char *name : {"goBackToNoConnectedPagePairingButton", "goBackToNoConnectedPagePairingButton_2",
                             "unpairAllButton"}) {
        if (QWidget *w = formWidget(QLatin1String(name)))
            w->show();
    }
}

void updatesdialog::on_goBackToNoConnectedPagePairingButton_clicked()
{
    // Hidden again on leaving, because the choice page is also reached from the paired-device
    // list, whose Back button does not touch this one. The link handler brings it back.
    if (QWidget *w = formWidget(QStringLiteral("goBackToNoConnectedPagePairingButton")))
        w->hide();
    ui->pairingStackedWidget->setCurrentIndex(kConnectPage);
}

void updatesdialog::on_goBackToNoConnectedPagePairingButton_2_clicked()
{
    if (QWidget *w = formWidget(QStringLiteral("goBackToNoConnectedPagePairingButton_2")))
        w->hide();
    ui->pairingStackedWidget->setCurrentIndex(kConnectPage);
}
