// The Settings tab's region and frequency-channel buttons, the region note and range warning of the device view.
// The dialogs and tables live in settings/; here the window reads the worker, runs the dialog and hands the answer
// over.
#include "updatesdialog.h"

#include "ConfigFreqChannelsDialog.h"
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "RegionCodes.h"
#include "RegionDialogs.h"
#include "VornCommsThread.h"
#include "constants.h"

#include <QMessageBox>
#include <QPointer>

namespace {

FwVersion3 radioVersionOf(const RadioVersionRecord &radio)
{
    return FwVersion3{radio[0], radio[1], radio[2]};
}

// Third-generation units that can send 20 MHz channels, and those that always send 40 MHz.
bool offers20MHz(quint32 modelId)
{
    return modelId == 986 || modelId == 996 || modelId == 998 || modelId == 1994 || modelId == 1996;
}

bool always40MHz(quint32 modelId)
{
    return modelId == 906 || modelId == 926 || modelId == 936 || modelId == 956 || modelId == 966;
}

// The unit open with its radio read, and the setting the button changes read from it; otherwise the user is told
// which of the two is missing.
bool settingReadable(QWidget *parent, VornCommsThread *worker, const QString &title, const FwVersion3 &radio,
                     bool (VornCommsThread::*isRead)(bool *))
{
    if (!worker->isDeviceOpen() || radio.major == 0) {
        Prompts::instance().message(QMessageBox::Warning, parent, title,
                                    updatesdialog::tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
        return false;
    }
    bool read = false;
    (worker->*isRead)(&read);
    if (!read) {
        Prompts::instance().message(QMessageBox::Warning, parent, title,
                                    updatesdialog::tr("Error - Could not read settings. Please try again"));
        return false;
    }
    return true;
}

} // namespace

void updatesdialog::on_selectRegionButton_clicked()
{
    const QString title = tr("%1 Settings").arg(PRODUCT_NAME);
    const FwVersion3 radio = radioVersionOf(worker->getRadioVersions());
    if (!settingReadable(this, worker, title, radio, &VornCommsThread::isRegionRead))
        return;
    quint8 code = 0;
    worker->getRegion(&code);
    sendUsageEvent(QStringLiteral("Configuration"), QStringLiteral("Edit Region"), regionUsageLabel(code, radio));

    int chosen = -1;
    switch (regionCodeSet(worker->getModelInfo().modelId, radio)) {
    case RegionCodeSet::C: {
        lyraxConfigurationDialog = new lyraxconfiguration(this);
        const bool japanList = !technicianMode && (code == 16 || code == 17 || code == 2);
        if (japanList)
            lyraxConfigurationDialog->fillJapanRegionList(radio, code);
        else
            lyraxConfigurationDialog->fillRegionList(code);
        if (lyraxConfigurationDialog->exec() == QDialog::Accepted)
            chosen = japanList ? lyraxConfigurationDialog->getJapanRegion(radio) : lyraxConfigurationDialog->getRegion();
        delete lyraxConfigurationDialog;
        lyraxConfigurationDialog = nullptr;
        break;
    }
    case RegionCodeSet::A:
        regionDialog()->setRegion(qint8(code));
        if (regionDialog()->exec() == QDialog::Accepted)
            chosen = regionDialog()->getRegion();
        break;
    case RegionCodeSet::B:
        apiRegionDialog()->setRegion(qint8(code));
        if (apiRegionDialog()->exec() == QDialog::Accepted)
            chosen = apiRegionDialog()->getRegion();
        break;
    }
    // A dialog without a current item keeps OK disabled; a code is never made up from nothing.
    if (chosen < 0)
        return;
    showBusy(title, tr("Applying changes..."));
    worker->requestRegion(quint8(chosen), false);
    appendDebugOutput(tr("%1 Settings - applying new Region Setting.\n").arg(PRODUCT_NAME));
}

void updatesdialog::on_selectFreqChannelsButton_clicked()
{
    const QString title = tr("%1 Settings").arg(PRODUCT_NAME);
    const FwVersion3 radio = radioVersionOf(worker->getRadioVersions());
    if (!settingReadable(this, worker, title, radio, &VornCommsThread::isChannelBlockRead))
        return;
    quint8 code = 0;
    worker->getRegion(&code);
    quint8 block[kChannelBlockSize] = {};
    quint8 length = 0;
    worker->getChannelBlock(block, &length);
    sendUsageEvent(QStringLiteral("Configuration"), QStringLiteral("Edit Channels"));

    const quint32 modelId = worker->getModelInfo().modelId;
    const bool thirdGen = isThirdGenModel(modelId);
    if (thirdGen) {
        quint8 bandwidth = 0;
        worker->getRadioApi93Byte(&bandwidth);
        // A unit that always sends 40 MHz is shown the 40 MHz view, whatever its radio says: the list it sends is
        // built from that view.
        if (always40MHz(modelId))
            bandwidth = 0;
        freqChannelsDialog()->setChannelData(block, length, code, bandwidth, offers20MHz(modelId));
        freqChannelsDialog()->showChannels2040();
    } else {
        freqChannelsDialog()->showChannels40(block, code);
    }
    if (freqChannelsDialog()->exec() != QDialog::Accepted)
        return;

    showBusy(title, tr("Applying changes..."));
    quint8 excluded[kChannelBlockSize] = {};
    if (thirdGen) {
        const quint8 bandwidth = !always40MHz(modelId) && freqChannelsDialog()->is20MHzSelected() ? 1 : 0;
        quint8 excludedLength = 0;
        freqChannelsDialog()->getExcludedChannels(excluded, &excludedLength, bandwidth != 0);
        worker->requestChannelsEx(excluded, excludedLength, bandwidth);
    } else {
        freqChannelsDialog()->getExcludedChannels40(excluded);
        worker->requestChannels(excluded);
    }
    appendDebugOutput(tr("%1 Settings - applying new Frequencies Setting.\n").arg(PRODUCT_NAME));
}

void updatesdialog::deviceInfoChanged_Region(QString &warning)
{
    if (!technicianMode || worker->getRadioSide() == 2)
        return;
    quint8 code = 0;
    worker->getRegion(&code);
    const RegionCodeSet set =
        regionCodeSet(worker->getModelInfo().modelId, radioVersionOf(worker->getRadioVersions()));
    if (!isRegionCodeAccepted(set, code))
        warning += tr("The Region Setting is invalid! Please go to the Settings Tab to select and set the Region. ");
}

void updatesdialog::deviceInfoChanged_Range()
{
    quint16 range = 0;
    worker->getRadioRange(&range);
    if (!radioRangeMismatch(worker->getModelInfo().modelId, range))
        return;
    // One box for the program's whole life, without a parent: shown again, it stays the one box on screen.
    static QPointer<QMessageBox> box;
    if (!box) {
        box = new QMessageBox;
        box->setWindowTitle(tr("Radio Warning"));
        box->setIcon(QMessageBox::Critical);
        box->setStandardButtons(QMessageBox::Ok);
        box->setText(tr("This Vorn's radio appears to be mismatched to the product model number and could be limiting "
                        "its operating range.Please contact Marovin support to verify the mismatch and arrange a "
                        "repair."));
    }
    box->show();
}
