// The Settings tab: the fan, audio phase, on-screen name, quality and broadcast buttons, the height of the settings
// box, and what the window shows when the worker reports a finished request.
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "RequestBits.h"
#include "SettingDialogs.h"
#include "SettingResults.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"
#include "updatesdialog.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {

// Looked up first, then "%1" filled (texts without it are taken as they are).
QString windowText(const char *source, const QString &filler)
{
    const QString text = QCoreApplication::translate("updatesdialog", source);
    return text.contains(QLatin1String("%1")) ? text.arg(filler) : text;
}

QString fixedLine(const char *line, const QString &filler)
{
    const QString text = QString::fromLatin1(line);
    return text.contains(QLatin1String("%1")) ? text.arg(filler) : text;
}

// A setting button's top in the form, kept the first time the buttons are arranged.
const char *const kFormTopProperty = "formTop";

} // namespace

bool updatesdialog::settingUnitReachable()
{
    // A setting goes through the radio module: without its version read in this connection nobody would take it.
    const RadioVersionRecord radio = worker->getRadioVersions();
    if (worker->isDeviceOpen() && radio[0] != 0)
        return true;
    Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Settings").arg(PRODUCT_NAME),
                                tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
    return false;
}

bool updatesdialog::settingValueRead(bool (VornCommsThread::*isRead)(bool *))
{
    bool read = false;
    (worker->*isRead)(&read);
    if (read)
        return true;
    Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Settings").arg(PRODUCT_NAME),
                                tr("Error - Could not read settings. Please try again"));
    return false;
}

void updatesdialog::sendSetting(const std::function<void()> &request, const char *consoleLine)
{
    showBusy(tr("%1 Settings").arg(PRODUCT_NAME), tr("Applying changes..."));
    request();
    appendDebugOutput(QString::fromLatin1(consoleLine).arg(PRODUCT_NAME));
}

void updatesdialog::on_selectFanModeButton_clicked()
{
    if (!settingUnitReachable())
        return;
    quint8 mode = 0;
    worker->getFanMode(&mode);
    fanModeDialog()->setMode(mode);
    if (fanModeDialog()->exec() != QDialog::Accepted)
        return;
    sendSetting([this] { worker->requestFanMode(quint8(fanModeDialog()->getMode())); },
                "%1 Settings - applying new fan operation mode setting.\n");
}

void updatesdialog::on_setAudioPhaseButton_clicked()
{
    if (!settingUnitReachable())
        return;
    quint8 phase = 0;
    worker->getAudioPhase(&phase);
    audioPhaseDialog()->setMode(phase);
    if (audioPhaseDialog()->exec() != QDialog::Accepted)
        return;
    sendSetting([this] { worker->requestAudioPhase(quint8(audioPhaseDialog()->getMode())); },
                "%1 Settings - Applying new Audio Phase Detection setting.\n");
}

void updatesdialog::on_setTxNameButton_clicked()
{
    if (!settingUnitReachable() || !settingValueRead(&VornCommsThread::isOsdNameRead))
        return;
    char stored[31] = {};
    worker->getOsdName(stored);
    char name[31] = {};
    std::memcpy(name, stored, 30); // at most 30 bytes of the worker's name, always terminated
    txNameDialog()->setOsdName(name);
    if (txNameDialog()->exec() != QDialog::Accepted)
        return;
    sendSetting(
        [this] {
            char chosen[osdnamedialog::kNameBytes + 1] = {};
            txNameDialog()->getOsdName(chosen);
            worker->requestOsdName(QString::fromUtf8(chosen, int(std::strlen(chosen))));
        },
        "%1 Settings - Applying new Tx Osd name setting.\n");
}

void updatesdialog::on_setHighQualityModeButton_clicked()
{
    if (!settingUnitReachable() || !settingValueRead(&VornCommsThread::isQualityModeRead))
        return;
    quint8 mode = 0;
    worker->getQualityMode(&mode);
    // Third-generation radios know three quality modes, the others two.
    const bool threeModes = isThirdGenModel(shownIdentity.modelId);
    int chosen = 0;
    if (threeModes) {
        apiQualityModeDialog()->setMode(mode);
        if (apiQualityModeDialog()->exec() != QDialog::Accepted)
            return;
        chosen = apiQualityModeDialog()->getMode();
    } else {
        qualityModeDialog()->setMode(mode);
        if (qualityModeDialog()->exec() != QDialog::Accepted)
            return;
        chosen = qualityModeDialog()->getMode();
    }
    sendSetting([this, chosen] { worker->requestQualityMode(quint8(chosen)); },
                "%1 Settings - Applying new Quality setting.\n");
}

void updatesdialog::on_setBroadcastModeButton_clicked()
{
    if (!settingUnitReachable() || !settingValueRead(&VornCommsThread::isBroadcastModeRead))
        return;
    quint8 mode = 0;
    worker->getBroadcastMode(&mode);
    broadcastModeDialog()->setMode(mode);
    if (broadcastModeDialog()->exec() != QDialog::Accepted)
        return;
    sendSetting([this] { worker->requestBroadcastMode(broadcastModeDialog()->getMode() ? 1 : 0); },
                "%1 Settings - Applying new uplink mode setting.\n");
}

void updatesdialog::resizeSettingsBox()
{
    // The buttons in their top-to-bottom order, the fan above the name: the form gives both the same place, as no
    // unit was thought to offer both, but model 768 does.
    QWidget *const buttons[] = {ui->selectRegionButton,       ui->selectFreqChannelsButton, ui->selectFanModeButton,
                                ui->setTxNameButton,          ui->setHighQualityModeButton, ui->setBroadcastModeButton,
                                ui->setAudioPhaseButton};
    // Each visible button keeps its place in the form unless the one above it would cover it; then it goes just
    // below that one, and so do those after it as far as needed. Hidden buttons go back to their places.
    constexpr int kRowGap = 8;
    int lowestTop = 0;
    int freeFrom = 0; // the first top a visible button may take
    for (QWidget *button : buttons) {
        QVariant formTop = button->property(kFormTopProperty);
        if (!formTop.isValid()) {
            formTop = button->y();
            button->setProperty(kFormTopProperty, formTop);
        }
        int top = formTop.toInt();
        if (button->isVisibleTo(ui->settingsGroupBox)) {
            top = std::max(top, freeFrom);
            freeFrom = top + button->height() + kRowGap;
            lowestTop = std::max(lowestTop, top);
        }
        if (button->y() != top)
            button->move(button->x(), top);
    }
    QRect box = ui->settingsGroupBox->geometry();
    box.setHeight(lowestTop + 84);
    ui->settingsGroupBox->setGeometry(box);
}

void updatesdialog::setFinished(bool succeeded, qlonglong deviceInfoId)
{
    const quint64 id = static_cast<quint64>(deviceInfoId);
    // The UNII5 conversion queued before a combined radio upgrade belongs to the upgrade, whose busy dialog stays:
    // only a result that names it is consumed, never a setting the user waits for.
    if (ignoreNextSetFinished && (id & SettingBit::Unii5Region)) {
        ignoreNextSetFinished = false;
        return;
    }
    hideIfMade(progressDialog);

    // Widget changes first. The pairing requests disabled the tabs; a link that closed during one of them reports
    // its bit together with the others, and the tabs must come back then as well.
    if (settingResultEnablesTabs(id)) {
        for (int i = 1; i < ui->vornOptionsTabs->count(); ++i)
            ui->vornOptionsTabs->setTabEnabled(i, true);
    }
    // The "off" request the window sent after a failed trace request: the user has the failure's box already.
    const bool traceOffAfterFailure = traceOffAfterFailurePending && id == SettingBit::TraceMode;
    if (id & SettingBit::TraceMode)
        traceOffAfterFailurePending = false;
    traceRequestFinished(succeeded, deviceInfoId);
    showSettingResult(succeeded, id, !traceOffAfterFailure);
    showFlashResult(succeeded, id);
    lutRequestFinished(id);
}

void updatesdialog::showSettingResult(bool succeeded, quint64 id, bool withBox)
{
    const SettingResultRow &row = settingResultRow(id);
    if (row.kind == SettingResultRow::TabsOnly || row.kind == SettingResultRow::FlashResult)
        return; // the pairing views and the preset panel report these themselves
    Prompts &prompts = Prompts::instance();
    const QString title = windowText(row.title, PRODUCT_NAME);
    if (succeeded) {
        if (row.kind != SettingResultRow::Action)
            prompts.message(QMessageBox::Information, this, title, windowText(row.successText, PRODUCT_DEVICE_NAME));
        if (row.successLine)
            appendDebugOutput(fixedLine(row.successLine, PRODUCT_NAME));
        return;
    }
    if (withBox)
        prompts.message(QMessageBox::Warning, this, title, windowText(row.failureText, PRODUCT_DEVICE_NAME));
    if (row.failureLine) {
        appendDebugOutput(fixedLine(row.failureLine, row.failureLineNamesDevice ? PRODUCT_DEVICE_NAME : PRODUCT_NAME));
    }
}
