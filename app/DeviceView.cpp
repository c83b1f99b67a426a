// The window's view of the attached unit: the connection line, identity and version texts, which component rows,
// pairing page, setting buttons and colour boxes the model gets, the warning line, and the manual choice of a
// first-generation model. Everything is read back from the worker at delivery, never from a signal's arguments.
#include "updatesdialog.h"

#include "ModelCatalogue.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "FirmwarePackageInfo.h"
#include "ModelDialogs.h"
#include "ui_updatesdialog.h"

#include <QCheckBox>
#include <QFile>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QStackedWidget>
#include <QTableWidget>

namespace {

// Rows of the component table.
enum ComponentTableRow {
    // These values serve twice: as row numbers of the table widget, and as positions in the texts
    // and rows arrays of refreshDeviceFirmwareVersions(). Changing the order here means changing
    // both arrays too.
    kControllerRow = 0,
    kVideoProcessorRow = 1,
    kUsbDriverRow = 2,
    kRadio1Row = 3,
    kRadio2Row = 4,
    kRadioRow = 5,
    kStorageRow = 6,
    kBleRow = 7,
    // Also the size of those arrays and the bound of the loops that hide every row, so a new row
    // goes before it.
    kComponentRowCount = 8,
};

// Pages of the pairing tab.
enum PairingPage {
    // Each value is handed to setCurrentIndex() of the pairing stack, so it must match the page's
    // position in the form. Qt ignores an index without a page, which would leave the earlier page
    // showing.
    kPairRxPage = 0,
    kPairTxPage = 1,
    kPairUseRxPage = 2,
    kPairNextGenPage = 3,
    kPairOld2KRxPage = 4,
    kPairAwaitingInfoPage = 5,
    kPairPleaseConnectPage = 6,
    kPairNoPairingPage = 7,
    kPairGenericNewGenPage = 8,
    // The numbering jumps from 8 to 11: nothing here switches to pages 9 and 10, but they still
    // count as positions.
    kPairVorn4KPage = 11,
};

constexpr quint32 kNoModelId = 0xFFFFFFFFu;
constexpr int kNoFirstGenModel = 14;

const QString kNotConnectedLabel = QStringLiteral("<font color='red'>...not connected...</font>");
const QString kWarningStart = QStringLiteral("WARNING: ");

QString awaitingModelInfoText(const QString &name)
{
    return QStringLiteral("<html><head/><body><span style=font-weight:600; font-style:italic;>...Awaiting retrieval of "
                          "%1 model info...</span></body></html>")
        .arg(name);
}

QString vorn4KPairingText()
{
    return QStringLiteral(
        "<html><head/><body><p><br/>There are two device pairing methods available for Vorn-4K devices:<br/><br/>"
        "<br/><span style=font-weight:600;>Wired Pairing : </span>Devices are paired over USB by connecting all of "
        "them to this computer (Recommended). <br/><br/>To use this method, click here:<br/><br/><br/><br/><br/>"
        "<span style=font-weight:600;>Wireless Pairing : </span>Devices are paired over a wireless link. <br/><br/>"
        "To use this method, select 'Pairing' in both the Tx and Rx front panel displays<br/><br/><br/><br/>"
        "<span style=font-weight:600;>Unpair All : </span>To unpair your device from all paired devices, click "
        "here:<br/><br/><br/><br/><br/></p></body></html>");
}

// Only the first bullet depends on the generation. deviceInfoChanged() rebuilds the note on each
// identity report, so it follows a model chosen by hand as well.
QString regionNoteText(bool fourthGeneration)
{
    const QString firstLine = fourthGeneration
                                  ? QStringLiteral("* TX and RX devices must use the same region settings.")
                                  : QStringLiteral("* When the new region has been set on the TX, it will send the "
                                                   "configuration to the RX next time they are linked");
    return QStringLiteral("<html><head/><body><p><span style=\" font-style:italic;\">") + firstLine +
           QStringLiteral("<br/>* Regulatory Agencies have different regulations governing the use of<br/>   "
                          "wireless devices in the 5GHz range. Please consult the regulations<br/>   for "
                          "indoor/outdoor use in your region. You are cautioned that any<br/>   change or "
                          "modifications to the equipment could void your authority<br/>   to operate equipment "
                          "in your region.</span></p></body></html>");
}

// An all-zero version comes out as exactly "0.0.0". showVersions() and
// refreshDeviceFirmwareVersions() compare against that string, so changing the format here would
// break their tests for a blank part.
QString version3Text(const FwVersion3 &v)
{
    return QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
}

// Both ends are included: inRange(id, 911, 915) accepts 911 and 915 and refuses 916.
bool inRange(quint32 id, quint32 first, quint32 last)
{
    return id >= first && id <= last;
}

// The models of the second-generation "next gen" line whose pairing page is the dedicated one.
bool hasNextGenPairingPage(quint32 id)
{
    // The ids are not contiguous: 952 qualifies and 953 does not. showIdentity() asks this before
    // the broader isThirdGenModel(), so an id listed here gets the dedicated page even if the
    // broader test would accept it too.
    return inRange(id, 911, 915) || id == 921 || id == 922 || id == 931 || id == 932 || inRange(id, 941, 952) ||
           id == 961 || id == 962 || inRange(id, 971, 982) || id == 991 || id == 992;
}

// Transmitters from these ids on have the radio's quality and frequency settings.
bool isNewerTransmitterModel(quint32 id)
{
    // Two separate spans: 986 and 1956 qualify, while 999 to 1955 do not. The second span has no
    // upper limit.
    return inRange(id, 941, 998) || id >= 1956;
}


} // namespace

// Turns a menu position into an identity. The code is an index into the table below, and anything
// outside it, -1 for no selection included, gives the no-model identity instead of failing.
VornModelInfo updatesdialog::firstGenModelIdentity(int code)
{
    struct Entry
    {
        quint32 modelId;
        // The low byte is what serialText() turns into a letter, so 2 reads as B, 3 as C and 6 as
        // F.
        quint32 hwRevision;
    };
    // Position is meaning here: the combo box index and the dialog's code are used directly as the
    // subscript, so entries must keep the order of those lists. Code 7, for example, is model 720
    // with revision 6. Codes 11 and 12 give the same identity but remain separate choices, so
    // neither can be dropped without shifting what follows.
    static const Entry kCodes[] = {
        {700, 0}, {705, 0}, {800, 0}, {805, 0}, {820, 0}, {825, 0}, {720, 0},
        {720, 6}, {725, 0}, {725, 3}, {768, 0}, {768, 2}, {768, 2}, {769, 0},
    };
    VornModelInfo info;
    if (code >= 0 && code < int(sizeof kCodes / sizeof kCodes[0])) {
        info.modelId = kCodes[code].modelId;
        info.hwRevision = kCodes[code].hwRevision;
    } else {
        // Reached by code 14 and above, and by negative codes. Callers recognise the result by
        // comparing the model id with kNoModelId.
        info.modelId = kNoModelId;
        info.hwRevision = 0;
    }
    // Unsigned arithmetic on purpose: the no-model id (-1) gives -100000 as a 32-bit number.
    info.serialNumber = info.modelId * 100000u;
    // The other fields are left as VornModelInfo constructs them, which is why
    // installFirstGenModel() copies just three fields out of this result.
    return info;
}

// Builds the serial as shown: the number, then a space and a revision letter if there is one.
// Serial 91100001 with revision 3 gives "91100001 C". A serial made from a chosen model, such as
// 720 * 100000 = 72000000, falls in the range below and gives "N/A" without a letter.
QString updatesdialog::serialText(const VornModelInfo &info)
{
    if (inRange(info.serialNumber, 70000000u, 79999999u))
        return QStringLiteral("N/A"); // first-generation units report no serial of their own
    // The signed cast makes the no-model serial, 4294867296 unsigned, read as -100000.
    QString text = QString::number(qint32(info.serialNumber));
    // Higher bytes of the revision are dropped. Of the low byte, 1 to 26 map to A to Z; 0 and
    // anything above 26 add no letter.
    const quint8 revision = quint8(info.hwRevision & 0xFF);
    if (revision >= 1 && revision <= 26)
        text += QLatin1Char(' ') + QChar(QLatin1Char(char('A' + revision - 1)));
    return text;
}

// Support for 1D files depends on the model and on both firmware versions, so the label has to be
// worked out again whenever one of them is read.
QString updatesdialog::lutFileLabelText(ModelId modelId, const FwVersion3 &videoProcessorVersion,
                                        const FwVersion3 &controllerVersion)
{
    return supports1DLut(modelId, videoProcessorVersion, controllerVersion) ? QStringLiteral("1D/3D LUT File")
                                                                            : QStringLiteral("   3D LUT File");
}

void updatesdialog::updateLutFileLabel()
{
    ui->label->setText(lutFileLabelText(worker->getModelInfo().modelId, worker->getVideoProcessorVersion(),
                                        worker->getControllerVersion()));
}

// The three colour boxes and the label are opposites: either the boxes show or the label stands in
// their place. Going through this one method keeps them from appearing together.
void updatesdialog::setColourTabOn(bool on)
{
    ui->loadLutGroupBox->setVisible(on);
    ui->editPresetsGroupBox->setVisible(on);
    ui->controlLutGroupBox->setVisible(on);
    ui->colorProcessingLabel->setVisible(!on);
}

void updatesdialog::setComponentRowHidden(int row, bool hidden)
{
    // A row the table does not have is skipped, and nothing is remembered for it. Callers can
    // therefore name any component row without checking the table first.
    if (row < ui->tableWidget->rowCount())
        ui->tableWidget->setRowHidden(row, hidden);
}

// Called when the unit changes or goes, since a model question still on screen would be about the
// previous unit. Either dialog may not exist yet, hence the null checks.
void updatesdialog::closeModelDialogs()
{
    // reject() ends a modal run in progress as not accepted; on a hidden dialog it changes nothing.
    if (selectVornModelDialog && selectVornModelDialog->isVisible())
        selectVornModelDialog->reject();
    if (originalVornModelSelectDialog) { // one not made yet has nothing chosen
        if (originalVornModelSelectDialog->isVisible())
            originalVornModelSelectDialog->reject();
        // Done after reject(), so that the choice made for one unit is not preselected when the
        // next one is asked about.
        originalVornModelSelectDialog->setModelIndex(-1);
    }
}

// Puts the model the user picked into the worker, which is where the rest of the window reads it
// back. It does not refresh the view: callers follow it with an identity report through
// deviceInfoChanged().
void updatesdialog::installFirstGenModel(int code)
{
    // Controller type and subtype stay what the worker holds for the unit: only the model is the user's word.
    VornModelInfo info = worker->getModelInfo();
    const VornModelInfo chosen = firstGenModelIdentity(code);
    info.modelId = chosen.modelId;
    info.serialNumber = chosen.serialNumber;
    info.hwRevision = chosen.hwRevision;
    worker->setModelInfo(info, true);
    // "No model" is not a choice to hold on to: the next identity the worker reads replaces it.
    if (info.modelId == kNoModelId)
        worker->setModelInfo(info, false);
}

// Empties both preset tables and drops the unsent-changes mark. The last call redraws the warning
// line, so when the unit has gone forgetWarnings() must run before this or the old warnings would
// be written back.
void updatesdialog::resetPresetsDisplay()
{
    ui->editPresetsTableWidget->setRowCount(0);
    ui->editPresetsTableWidget_1D->setRowCount(0);
    updateLutFileLabel();
    setPresetsModified(false);
}

// Copies the shared record to the screen and reads nothing from the unit. Whoever changes the
// record must do so before calling this, as showIdentity() and showVersions() do within
// deviceInfoChanged().
void updatesdialog::refreshDeviceFirmwareVersions()
{
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    // There are three cases: normally the record's texts are shown, in an open bootloader the
    // worker's own model and serial are, and if bootloader information was read but neither
    // bootloader is present the labels keep what they had.
    if (!worker->isBootloaderInfoRead()) {
        ui->deviceTypeLabel->setText(record.deviceModelName);
        ui->serialNumLabel->setText(record.deviceSerialText);
    } else if (worker->isHidBootloaderOpen() || worker->isLpcBootloaderDetected()) {
        ui->deviceTypeLabel->setText(getModelName(worker->getModelInfo().modelId));
        ui->serialNumLabel->setText(QString::number(worker->getSerialNumber()));
    }

    // The rest is the Upgrade tab's component table.
    if (!upgradeTabBuilt(versionsAwaitUpgradeTab))
        return;
    const QString zero3 = QStringLiteral("0.0.0");
    const QString zero4 = QStringLiteral("0.0.0.0");
    // Decides how the other zeros are worded. With a blank video processor a zero from another
    // part proves nothing and reads "Unknown"; with a working one it means that part really is
    // blank.
    const bool videoProcessorZero = record.fpga.installedVersion == zero3;
    const QString zeroWord = videoProcessorZero ? QStringLiteral("Unknown") : QStringLiteral("Not programmed");
    // Only an exact match with the zero text is replaced. Other words kept in the record, such as
    // "N/A" or "..retrieving..", pass through unchanged.
    auto shown = [](const QString &installed, const QString &zero, const QString &word) {
        return installed == zero ? word : installed;
    };
    // The second radio row needs one condition more: the first radio's version must be non-zero as
    // well. With video processor 1.2.3 and both radio versions zero, row 1 of the radios reads
    // "Not programmed" and row 2 "Unknown".
    const QString radio2Word = (!videoProcessorZero && record.corvelapp.installedVersion != zero3)
                                   ? QStringLiteral("Not programmed")
                                   : QStringLiteral("Unknown");
    // One text for each table row, in the order of ComponentTableRow. The array below must list
    // the rows in that same order, as the loop pairs them by index.
    const QString texts[kComponentRowCount] = {
        record.xmega.installedVersion,
        shown(record.fpga.installedVersion, zero3, QStringLiteral("Not programmed")),
        shown(record.fx3.installedVersion, zero3, zeroWord),
        shown(record.corvelapp.installedVersion, zero3, zeroWord),
        shown(record.corvelmac.installedVersion, zero4, radio2Word),
        shown(record.corveldual.installedVersion, zero4, zeroWord),
        record.corvelstorage.installedVersion,
        shown(record.ble.installedVersion, zero3, QStringLiteral("Not programmed")),
    };
    const ComponentRow *rows[kComponentRowCount] = {&xmegaRow(),     &fpgaRow(),      &fx3Row(),           &corvelAppRow(),
                                                    &corvelMacRow(), &corvelDualRow(), &corvelStorageRow(), &bleRow()};
    for (int row = 0; row < kComponentRowCount; ++row) {
        // A cell pointer is null until the row has been filled in, so such rows are skipped.
        if (rows[row]->currentVersion)
            rows[row]->currentVersion->setText(texts[row]);
    }
}

// Switches the view according to how the unit is now attached. Both arguments are ignored because
// a queued signal may describe a state already past; the mode and the open flag are read once
// here. A mode without a case changes nothing but the summary.
void updatesdialog::connectionChanged(bool, int)
{
    const int mode = worker->getUsbCommsMode();
    const bool open = worker->isDeviceOpen();
    // Looked up by name, so it may be missing; the lambda below then does nothing.
    QLabel *awaiting = qobject_cast<QLabel *>(formWidget(QStringLiteral("awaitingModelInfoLabel")));
    auto showAwaiting = [awaiting] {
        if (awaiting)
            awaiting->setText(awaitingModelInfoText(PRODUCT_NAME));
    };
    // The order matters: resetPresetsDisplay() rebuilds the warning line, which comes out blank
    // only because the warnings were forgotten first.
    auto showDisconnected = [this] {
        forgetWarnings();
        resetPresetsDisplay();
        setColourTabOn(false);
    };

    switch (mode) {
    case 1:
        // The previous unit's identity is wiped on connecting and on disconnecting, so that
        // nothing below can show the old model. Passing false means it is not held as a user's
        // choice, and the identity read next replaces it.
        worker->setModelInfo(VornModelInfo(), false);
        closeModelDialogs();
        showSelectModelOption(false);
        if (open) {
            ui->connectionStatusLabel->setText(QStringLiteral("<font color=#99FF99>Connected</font>"));
            // The record is changed first and then copied to the labels; the other way round the
            // old unit's versions would stay on screen.
            gFirmwarePackageInfo.setRetrieving();
            refreshDeviceFirmwareVersions();
            appendDebugOutput(QStringLiteral("Connection Status - Connected to %1.\n").arg(PRODUCT_DEVICE_NAME));
            ui->pairingStackedWidget->setCurrentIndex(kPairAwaitingInfoPage);
            showAwaiting();
        } else {
            ui->connectionStatusLabel->setText(kNotConnectedLabel);
            appendDebugOutput(QStringLiteral("Connection Status - Disconnected from %1.\n").arg(PRODUCT_DEVICE_NAME));
            ui->pairingStackedWidget->setCurrentIndex(kPairPleaseConnectPage);
            showDisconnected();
            hideIfMade(progressDialog);
        }
        break;
    case 2:
        if (open) {
            ui->connectionStatusLabel->setText(QStringLiteral("<font color='green'>Connected to Radio 1</font>"));
            showSelectModelOption(true);
            gFirmwarePackageInfo.setRetrieving();
            // Set after setRetrieving(), so that this text is the one that stands, and before the
            // refresh that displays it.
            gFirmwarePackageInfo.xmega.installedVersion = QStringLiteral("Unknown");
            refreshDeviceFirmwareVersions();
            ui->pairingStackedWidget->setCurrentIndex(kPairAwaitingInfoPage);
            appendDebugOutput(QStringLiteral("Connection Status - Connected to ") + PRODUCT_NAME +
                              QStringLiteral(" device via Radio.\n"));
            showAwaiting();
            // This blocks in a modal event loop until answered, and further connection changes can
            // arrive meanwhile. It therefore comes last: the page, labels and record are already
            // complete, and nothing specific to this mode is written after it returns.
            showSelectModelDialog();
        } else {
            ui->connectionStatusLabel->setText(kNotConnectedLabel);
            appendDebugOutput(QStringLiteral("Connection Status - Disconnected from Radio 1.\n"));
            ui->pairingStackedWidget->setCurrentIndex(kPairPleaseConnectPage);
            showDisconnected();
        }
        break;
    // Unlike modes 1 and 2, this one does not look at the open flag: being in the mode counts as
    // connected.
    case 3:
        showSelectModelOption(true);
        gFirmwarePackageInfo.setRetrieving();
        gFirmwarePackageInfo.xmega.installedVersion = QStringLiteral("Unknown");
        refreshDeviceFirmwareVersions();
        ui->pairingStackedWidget->setCurrentIndex(kPairAwaitingInfoPage);
        ui->connectionStatusLabel->setText(QStringLiteral("<font color='green'>Connected to ") + PRODUCT_NAME +
                                           QStringLiteral(" device Bootloader</font>"));
        appendDebugOutput(QStringLiteral("Connection Status - Connected to ") + PRODUCT_NAME +
                          QStringLiteral(" device via bootloader.\n"));
        showAwaiting();
        // Hidden at once, without waiting for an identity report. showIdentity() hides the same
        // rows again for this mode, since its layout could otherwise bring them back.
        for (int row : {kRadio1Row, kRadio2Row, kRadioRow, kStorageRow})
            setComponentRowHidden(row, true);
        forgetWarnings();
        // An upload in flight is the reason the unit sits in its bootloader: do not interrupt it with a question.
        if (worker->pendingUpgradeMask() == 0)
            showSelectModelDialog();
        break;
    case 0:
        closeModelDialogs();
        ui->pairingStackedWidget->setCurrentIndex(kPairPleaseConnectPage);
        // Mode 0 covers two situations: no unit at all, or one sitting in a bootloader that the
        // worker has already read. In the second the labels are filled from the worker instead of
        // being treated as disconnected.
        if (!worker->isBootloaderInfoRead()) {
            ui->connectionStatusLabel->setText(kNotConnectedLabel);
            appendDebugOutput(QStringLiteral("Connection Status - Disconnected from %1.\n").arg(PRODUCT_DEVICE_NAME));
            showDisconnected();
        } else if (worker->isHidBootloaderOpen() || worker->isLpcBootloaderDetected()) {
            forgetWarnings();
            ui->connectionStatusLabel->setText(QStringLiteral("<font color='orange'>Connected to DFU Mode device</font>"));
            refreshDeviceFirmwareVersions();
            appendDebugOutput(QStringLiteral("Connection Status - Disconnected from %1.\n").arg(PRODUCT_DEVICE_NAME));
            resetPresetsDisplay();
            // After the refresh above, which writes this same cell from the record and would
            // overwrite the text.
            if (xmegaRow().currentVersion)
                xmegaRow().currentVersion->setText(QStringLiteral("DFU Mode"));
            setColourTabOn(false);
        }
        break;
    default:
        break;
    }
    updateDeviceFirmwareSummary();
}

// Lays the window out for a model: component rows, pairing page and setting buttons. Returns true
// only if the basic rows were laid out anew; deviceInfoChanged() then clears the package's entries
// and applies the package again for the new model.
bool updatesdialog::showIdentity(const VornModelInfo &identity)
{
    const quint32 id = identity.modelId;
    const int mode = worker->getUsbCommsMode();
    if (QLabel *awaiting = qobject_cast<QLabel *>(formWidget(QStringLiteral("awaitingModelInfoLabel"))))
        awaiting->setText(awaitingModelInfoText(PRODUCT_DEVICE_NAME));

    // Only the record is written here; the labels follow when deviceInfoChanged() calls
    // refreshDeviceFirmwareVersions().
    gFirmwarePackageInfo.deviceModelName = getModelName(id);
    gFirmwarePackageInfo.deviceSerialText = serialText(identity);

    bool laidOut = false;
    // The rows depend on mode, model and the revision's low byte, so only a change in one of these
    // lays them out again. Replacing a unit with another of the same model and revision updates
    // the serial text above but returns false.
    if (int(shownCommsMode) != mode || shownIdentity.modelId != id ||
        (shownIdentity.hwRevision & 0xFF) != (identity.hwRevision & 0xFF)) {
        shownCommsMode = quint8(mode);
        bool hasController = false, hasUsbDriver = false, hasVideoProcessor = false, hasBle = false;
        if (getModelComponents(id, &hasController, &hasUsbDriver, &hasVideoProcessor, &hasBle)) {
            const struct
            {
                int row;
                bool present;
                PackageComponentInfo *component;
            } parts[] = {{kControllerRow, hasController, &gFirmwarePackageInfo.xmega},
                         {kVideoProcessorRow, hasVideoProcessor, &gFirmwarePackageInfo.fpga},
                         {kUsbDriverRow, hasUsbDriver, &gFirmwarePackageInfo.fx3},
                         {kBleRow, hasBle, &gFirmwarePackageInfo.ble}};
            for (const auto &part : parts) {
                setComponentRowHidden(part.row, !part.present);
                // Parts the model has keep their present text, which a later version report
                // replaces. An absent part gets its final word here.
                if (!part.present)
                    part.component->installedVersion = QStringLiteral("N/A");
            }
        } else {
            for (int row = 0; row < kComponentRowCount; ++row)
                setComponentRowHidden(row, true);
        }
        // Stored for the next comparison, and also what showRadioSide() takes its model from. An
        // identity therefore has to be shown before a radio side can be.
        shownIdentity = identity;
        laidOut = true;
    }

    // Decided on every identity report, not just on a new layout, because the storage row depends
    // on the loaded package, which can change while the model stays the same.
    if (mode == 3) {
        for (int row : {kRadio1Row, kRadio2Row, kRadioRow, kStorageRow})
            setComponentRowHidden(row, true);
    } else if (!isListedModel(shownIdentity.modelId)) {
        // Nothing is known of an unlisted unit's parts, its radios included: no row would show a true state.
        for (int row = 0; row < kComponentRowCount; ++row)
            setComponentRowHidden(row, true);
    } else {
        const bool fourthGen = isFourthGenModel(shownIdentity.modelId);
        // A fourth-generation unit shows the single radio row, the others show the two separate
        // ones, never both kinds together.
        setComponentRowHidden(kRadio1Row, fourthGen);
        setComponentRowHidden(kRadio2Row, fourthGen);
        setComponentRowHidden(kRadioRow, !fourthGen);
        // Shown only while the package names a file for it.
        setComponentRowHidden(kStorageRow, gFirmwarePackageInfo.corvelstorage.fileName.isEmpty());
    }

    const bool unpairAll = isThirdGenSeriesModel(id) || isFourthGenModel(id);
    // Each widget is found by name and skipped if the form lacks it.
    for (const char *name : {"unpairAllButton_ThirdGen", "rxPairingInstructionsLabel_unpairAll"}) {
        if (QWidget *w = formWidget(QLatin1String(name)))
            w->setVisible(unpairAll);
    }

    // Stands for any model that no test below matches. The first match wins, so exact ids are
    // tested before the broad generation tests.
    int page = kPairNoPairingPage;
    if (id == 705 || id == 725 || id == 805 || id == 825) {
        page = kPairRxPage;
        // The page is shared by four models and differs in its picture: 705 and 725 get the SDI
        // one, 805 and 825 the HDMI one. Both are set each time, so the picture of an earlier
        // model does not remain.
        const bool sdi = id == 705 || id == 725;
        if (QWidget *w = formWidget(QStringLiteral("txPairSdiImageLabel")))
            w->setVisible(sdi);
        if (QWidget *w = formWidget(QStringLiteral("txPairHdmiImageLabel")))
            w->setVisible(!sdi);
    } else if (id == 700 || id == 720 || id == 800 || id == 820) {
        page = kPairUseRxPage;
    } else if (id == 768) {
        page = kPairTxPage;
    } else if (id == 769) {
        page = kPairOld2KRxPage;
    } else if (hasNextGenPairingPage(id)) {
        page = kPairNextGenPage;
    } else if (isThirdGenModel(id)) {
        page = kPairGenericNewGenPage;
    } else if (isFourthGenModel(id)) {
        page = kPairVorn4KPage;
        for (const char *name : {"unpairAllButton", "pairedDevicesButton"}) {
            if (QWidget *w = formWidget(QLatin1String(name)))
                w->show();
        }
        if (QLabel *text = qobject_cast<QLabel *>(formWidget(QStringLiteral("rxPairingInstructionsLabel_7"))))
            text->setText(vorn4KPairingText());
    }
    ui->pairingStackedWidget->setCurrentIndex(page);

    // Each button is hidden first and shown again only if its condition holds, so nothing carries
    // over from the last model. For 705 and 725 this one also needs mode 1; 768 and 769 have it in
    // any mode.
    ui->selectFanModeButton->hide();
    if (((id == 705 || id == 725) && mode == 1) || id == 768 || id == 769)
        ui->selectFanModeButton->show();
    ui->selectFreqChannelsButton->hide();
    // Fourth-generation units never get this button, even with selectFrequenciesEnabled set. For
    // the others, that flag, model 768 or 769, or a newer transmitter on radio side 1 is enough.
    if (!isFourthGenModel(id) &&
        (selectFrequenciesEnabled || id == 768 || id == 769 ||
         (worker->getRadioSide() == 1 && isNewerTransmitterModel(id))))
        ui->selectFreqChannelsButton->show();
    ui->selectRegionButton->setVisible(technicianMode);
    // These three depend on the radio side, so they stay hidden until showRadioSide() brings back
    // the ones that apply. A report carrying both items must be handled in that order.
    ui->setTxNameButton->hide();
    ui->setHighQualityModeButton->hide();
    ui->setBroadcastModeButton->hide();
    return laidOut;
}

// Adds what depends on which end of the link the unit is; side 1 is handled as the transmitter. It
// builds on the state left by showIdentity() and uses the identity laid out there, not the
// worker's current one.
void updatesdialog::showRadioSide()
{
    const quint32 id = shownIdentity.modelId;
    const int side = worker->getRadioSide();
    if (!isFourthGenModel(id)) {
        if (side == 1) {
            ui->setTxNameButton->show();
            if (isNewerTransmitterModel(id))
                ui->setHighQualityModeButton->show();
            if (id == 986 || id == 996 || id == 998 || id == 1994 || id == 1996)
                ui->setBroadcastModeButton->show();
            setColourTabOn(false);
        } else if (id > 906) {
            setColourTabOn(true);
            updateLutFileLabel();
        }
        // Comes after the side test so that it overrides it: these two models have no colour tab
        // on either side.
        if (id == 1806 || id == 1807)
            setColourTabOn(false);
        return;
    }
    if (side == 1) {
        ui->setTxNameButton->setText(tr("Select TX Name..."));
        ui->selectRegionButton->setVisible(technicianMode);
        quint8 region = 0;
        // The region counts only if it could be read. In technician mode the button is already
        // visible with its own text, so it is neither relabelled nor looked up.
        if (!technicianMode && worker->getRegion(&region) && (region == 2 || region == 16 || region == 17)) {
            ui->selectRegionButton->setText(tr("Switch To Indoor or Outdoor..."));
            ui->selectRegionButton->show();
        }
        ui->setTxNameButton->show();
    } else {
        ui->selectRegionButton->hide();
        ui->setTxNameButton->setText(tr("Select RX Name.."));
        setColourTabOn(true);
        updateLutFileLabel();
        ui->setTxNameButton->show();
        // Starts as true, so the colour tab is taken away only when the lookup actually reports
        // that the part is absent, and then only on side 2.
        bool hasVideoProcessor = true;
        getModelComponents(id, nullptr, nullptr, &hasVideoProcessor, nullptr);
        if (!hasVideoProcessor && side == 2)
            setColourTabOn(false);
    }
}

// Writes the versions named by the report's bits into the shared record and leaves the others
// alone. The screen changes only at the later refresh. The controller, video processor, USB driver
// and BLE entries also need a known model, since otherwise it is undecided whether the part
// exists.
void updatesdialog::showVersions(qlonglong deviceInfoId)
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    const quint32 id = worker->getModelInfo().modelId;
    bool hasController = false, hasUsbDriver = false, hasVideoProcessor = false, hasBle = false;
    const bool known = getModelComponents(id, &hasController, &hasUsbDriver, &hasVideoProcessor, &hasBle);
    const RadioVersionRecord radio = worker->getRadioVersions();
    const bool controllerMode = worker->getUsbCommsMode() == 1;
    const QString na = QStringLiteral("N/A");

    if ((deviceInfoId & qlonglong(DeviceInfoBit::ControllerVersion)) && known) {
        const FwVersion3 v = worker->getControllerVersion();
        // The controller's version is shown with two numbers; its patch number is left out.
        record.xmega.installedVersion = hasController ? QStringLiteral("%1.%2").arg(v.major).arg(v.minor) : na;
    }
    if ((deviceInfoId & qlonglong(DeviceInfoBit::VideoProcessorVersion)) && known) {
        if (hasVideoProcessor) {
            record.fpga.installedVersion = version3Text(worker->getVideoProcessorVersion());
            // A blank video processor cannot pass the radio's versions on: they are unknown, not zero.
            if (record.fpga.installedVersion == QLatin1String("0.0.0")) {
                record.corvelapp.installedVersion = QStringLiteral("0.0.0");
                record.corvelmac.installedVersion = QStringLiteral("0.0.0.0");
            }
            // The label depends on this version, so it cannot wait for the next radio side report.
            updateLutFileLabel();
        } else {
            record.fpga.installedVersion = na;
        }
    }
    if ((deviceInfoId & qlonglong(DeviceInfoBit::UsbDriverVersion)) && known)
        record.fx3.installedVersion = hasUsbDriver ? version3Text(worker->getUsbDriverVersion()) : na;
    // Of the radio record, numbers 0 to 2 are the application's version and 3 to 6 the MAC's.
    if (deviceInfoId & qlonglong(DeviceInfoBit::RadioAppVersion))
        record.corvelapp.installedVersion = QStringLiteral("%1.%2.%3").arg(radio[0]).arg(radio[1]).arg(radio[2]);
    if (deviceInfoId & qlonglong(DeviceInfoBit::RadioMacVersion)) {
        // A first number of 10 or more is not accepted as a version and is recorded as zero. In
        // controller mode that is the four-part zero, which the component table turns into a word;
        // in other modes both forms have three parts.
        if (radio[3] < 10) {
            record.corvelmac.installedVersion =
                controllerMode ? QStringLiteral("%1.%2.%3.%4").arg(radio[3]).arg(radio[4]).arg(radio[5]).arg(radio[6])
                               : QStringLiteral("%1.%2.%3").arg(radio[3]).arg(radio[4]).arg(radio[5]);
        } else {
            record.corvelmac.installedVersion = controllerMode ? QStringLiteral("0.0.0.0") : QStringLiteral("0.0.0");
        }
    }
    if (deviceInfoId & qlonglong(DeviceInfoBit::RadioAppVersionLyrax)) {
        // All three numbers zero means no answer yet, not a blank part, so the row says it is
        // still being retrieved.
        record.corveldual.installedVersion = (radio[0] == 0 && radio[1] == 0 && radio[2] == 0)
                                                 ? QStringLiteral("..retrieving..")
                                                 : QStringLiteral("%1.%2.%3").arg(radio[0]).arg(radio[1]).arg(radio[2]);
    }
    if ((deviceInfoId & qlonglong(DeviceInfoBit::BleVersion)) && known) {
        if (hasBle) {
            const quint16 ble = worker->getBleVersion();
            // The low byte comes first: 0x0201 reads as "1.2".
            const QString text = QStringLiteral("%1.%2").arg(ble & 0xFF).arg(ble >> 8);
            record.ble.installedVersion = text == QLatin1String("0.0") ? QStringLiteral("Not available") : text;
        } else {
            record.ble.installedVersion = na;
        }
    }
}

void updatesdialog::collectWarnings(qlonglong deviceInfoId)
{
    // A report names only the items just read: an item it does not name keeps the verdict of its last reading, so a
    // warning stays on screen until the unit says otherwise.
    quint8 value = 0;
    if (deviceInfoId & qlonglong(DeviceInfoBit::Region)) {
        // Emptied before the call that is handed it, so that text from an earlier reading cannot
        // remain.
        regionWarning.clear();
        deviceInfoChanged_Region(regionWarning);
    }
    if (deviceInfoId & qlonglong(DeviceInfoBit::FanMode)) {
        // The warning needs a successful read and a value above 2. A failed read clears it, as a
        // valid value does. The text ends with a space because showWarningLine() joins the three
        // warnings directly.
        fanWarning = worker->getFanMode(&value) && value > 2
                         ? QStringLiteral("The Fan Mode Setting is invalid! Please go to the Settings Tab to select "
                                          "and set the Fan Mode. ")
                         : QString();
    }
    if (deviceInfoId & qlonglong(DeviceInfoBit::AudioPhase)) {
        audioWarning = worker->getAudioPhase(&value) && value > 2
                           ? QStringLiteral("The Audio Phase Detection Setting is invalid! Please go to the Settings "
                                            "Tab to select and set the Audio Phase Detection Mode. ")
                           : QString();
    }
}

// Puts one message on the line: unsent presets first, otherwise all the warnings joined together,
// otherwise nothing. The stored warnings are untouched, so they can return later.
void updatesdialog::showWarningLine()
{
    QString text;
    if (presetsModified)
        text = tr("NOTE: Change will not take effect until you click 'Send to %1'").arg(PRODUCT_NAME);
    else if (!(regionWarning + fanWarning + audioWarning).isEmpty())
        text = kWarningStart + regionWarning + fanWarning + audioWarning;
    // Compared first because this runs on every report, and unchanged text needs no new layout or
    // repaint.
    if (ui->warningStatusLabel->text() != text)
        ui->warningStatusLabel->setText(text);
}

void updatesdialog::forgetWarnings()
{
    // The unit has gone: what it said of itself no longer holds, and the next unit is read afresh.
    regionWarning.clear();
    fanWarning.clear();
    audioWarning.clear();
    // Cleared directly, since showWarningLine() would put the unsent-presets note back while
    // presetsModified is still set.
    ui->warningStatusLabel->setText(QString());
}

// The flag and the line are changed together; setting the flag alone would leave an outdated note
// on screen.
void updatesdialog::setPresetsModified(bool modified)
{
    presetsModified = modified;
    showWarningLine();
}

// Loads the package stored on disk when none is loaded. A package already present is never
// replaced here.
void updatesdialog::reloadCachedPackage()
{
    // The label's text decides if the label exists; without it, an empty version in the record
    // means that no package is loaded.
    const QLabel *versionLabel = qobject_cast<QLabel *>(formWidget(QStringLiteral("fwVerLabel")));
    const bool noPackage = versionLabel ? versionLabel->text() == QLatin1String("...not loaded...")
                                        : gFirmwarePackageInfo.packageVersion.isEmpty();
    if (!noPackage)
        return;
    // The file depends on the generation, so the identity must be known by now. This is called on
    // a controller version report, after any identity in the same report has been handled.
    QFile cache(cachedPackageFile(isFourthGenModel(worker->getModelInfo().modelId)));
    if (!cache.open(QIODevice::ReadOnly))
        return; // nothing cached yet: the user loads or downloads a package
    downloadManager.data = cache.readAll();
    loadFirmwarePackage(downloadManager.data, false, true);
}

// The entry point for everything read from the unit. Each bit of the mask names one item just
// read, and one report can carry several. The order is fixed: identity, then radio side, then
// versions into the record, then warnings, and only then the refresh that shows the record.
void updatesdialog::deviceInfoChanged(qlonglong deviceInfoId)
{
    bool laidOut = false;
    if (deviceInfoId & qlonglong(DeviceInfoBit::Identity)) {
        const VornModelInfo identity = worker->getModelInfo();
        // The dialog blocks here. If accepted it runs this method again for the chosen model, so
        // laidOut stays false in this outer call; if cancelled, nothing is laid out for the
        // identity.
        if (identity.modelId == 720 && worker->isModelSelectionPending())
            showOriginalVornModelSelectDialog(identity); // its own nested report lays the view out for the choice
        else
            laidOut = showIdentity(identity);
        if (QLabel *regionNote = qobject_cast<QLabel *>(formWidget(QStringLiteral("warningLabel"))))
            regionNote->setText(regionNoteText(isFourthGenModel(worker->getModelInfo().modelId)));
    }
    if (deviceInfoId & qlonglong(DeviceInfoBit::RadioSide))
        showRadioSide();
    showVersions(deviceInfoId);
    if (deviceInfoId & qlonglong(DeviceInfoBit::RadioRange)) {
        const RadioVersionRecord radio = worker->getRadioVersions();
        // 0 and 255 are refused, so one such number among the first three keeps the range from
        // being processed.
        auto valid = [](quint8 b) { return b >= 1 && b <= 254; };
        if (valid(radio[0]) && valid(radio[1]) && valid(radio[2]))
            deviceInfoChanged_Range();
    }
    collectWarnings(deviceInfoId);

    const int currentPreset = ui->editPresetsTableWidget->currentRow();
    // currentRow() is -1 without a selection. The button is only ever enabled here, not disabled.
    if (currentPreset >= 0 && currentPreset < presets.size())
        ui->loadLutUploadBtn->setEnabled(true);
    // The live LUT file is followed only while the user asked for it.
    lutFileWatcher->blockSignals(!ui->loadLutUploadCheckBox->isChecked());
    ui->editPresetsApplyBtn->setText(tr("Send to %1").arg(PRODUCT_NAME));
    // Unsent presets outweigh the warnings, which come back once the presets are written.
    showWarningLine();

    refreshDeviceFirmwareVersions();
    if (deviceInfoId & qlonglong(DeviceInfoBit::ControllerVersion))
        reloadCachedPackage();
    // The entries were matched to the previous model, so they are emptied before the package is
    // applied to the new one. This follows reloadCachedPackage(), so a package loaded just now is
    // applied as well.
    if (laidOut) {
        FirmwarePackageInfo &record = gFirmwarePackageInfo;
        for (PackageComponentInfo *c : {&record.fx3, &record.fpga, &record.xmega, &record.corvelapp, &record.corvelmac,
                                        &record.corveldual, &record.corvelstorage, &record.corvelappupgradestorage,
                                        &record.ble}) {
            c->packageVersion.clear();
            c->fileName.clear();
        }
        applyPackageInfoToDevice();
    }
    updateDeviceFirmwareSummary();
    resizeSettingsBox();
}

// The user's pick from the combo box. The worker is changed first, then the dialog is kept in step
// so that both show the same model, and the identity report last rebuilds the view from the
// worker.
void updatesdialog::on_origVornComboBox_activated(int index)
{
    installFirstGenModel(index);
    modelSelectionDialog()->setSelectedModelCode(index);
    deviceInfoChanged(qlonglong(DeviceInfoBit::Identity));
}

void updatesdialog::showSelectModelDialog()
{
    SelectVornModelDialog *dialog = modelSelectionDialog();
    // exec() runs its own event loop, so a second connection change can get here while the
    // question is still open.
    if (dialog->isVisible())
        return;
    if (dialog->exec() == QDialog::Accepted) {
        const int code = dialog->selectedModelCode();
        installFirstGenModel(code);
        // activated() is emitted for user actions only, so this does not set off
        // on_origVornComboBox_activated().
        ui->origVornComboBox->setCurrentIndex(code);
    }
    // Sent after a cancel too, so that the view is laid out for whatever identity the worker
    // holds.
    deviceInfoChanged(qlonglong(DeviceInfoBit::Identity));
}

// Asks which of two models sharing one reported identity the unit really is, and installs the
// answer. The dialog is modal, so the worker's record is read only after it closes.
void updatesdialog::showOriginalVornModelSelectDialog(VornModelInfo sbmi)
{
    if (originalModelDialog()->isVisible())
        return;
    if (originalModelDialog()->exec() != QDialog::Accepted)
        return; // the flag stays set: the next identity report asks again
    const int choice = originalModelDialog()->modelIndex();
    VornModelInfo info = worker->getModelInfo();
    const bool transmitter = sbmi.modelId == 700 || sbmi.modelId == 720;
    if (choice == 0 || choice == 1) {
        // Choice 0 is the lower model and 1 the higher, within the reported side's pair. A
        // reported 720 with choice 0 becomes 700, with serial 70000000, which serialText() shows
        // as "N/A".
        info.modelId = transmitter ? (choice == 0 ? 700 : 720) : (choice == 0 ? 705 : 725);
        info.serialNumber = info.modelId * 100000u;
    } else {
        info.modelId = kNoModelId;
        info.serialNumber = kNoModelId * 100000u;
    }
    // The revision is the one from the report, as the user only chooses the model.
    info.hwRevision = sbmi.hwRevision;
    worker->setModelInfo(info, true);
    if (info.modelId == kNoModelId)
        worker->setModelInfo(info, false);
    originalModelDialog()->setModelIndex(choice);
    // Must come before the report below: with the flag still set and 720 chosen,
    // deviceInfoChanged() would open this dialog again instead of laying out the view.
    worker->clearModelSelectionPending();
    deviceInfoChanged(qlonglong(DeviceInfoBit::Identity));
}
