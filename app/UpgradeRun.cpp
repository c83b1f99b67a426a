// Starting a firmware upgrade of the attached unit from the loaded package: the advanced page upgrades the ticked
// components, the wizard every component whose package version differs from the unit's. Both check the
// preconditions, apply the controller's downgrade rules, ask for the region conversion a combined radio upgrade may
// need first, and hand one request per component to the worker in table order; the worker runs them in its own fixed
// order and reports back (UpgradeResults.cpp). Nothing here waits for the worker.
#include "updatesdialog.h"

#include "AnalyticsAcceptDialog.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "ModelCatalogue.h"
#include "PlatformFacts.h"
#include "Prompts.h"
#include "RegionCodes.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTemporaryFile>

namespace {

const QString kStatusTitle = QStringLiteral("Upgrade Status");
const QString kWarningTitle = QStringLiteral("Upgrade Warning");
const QString kFaultTitle = QStringLiteral("Upgrade Fault");
const QString kRetrieving = QStringLiteral("...retrieving...");

// What each component of an upgrade is called where the user or the usage events see it, in request order.
struct PartTexts
{
    const char *eventLabel;
    const char *missingFile;
};
const PartTexts kPartTexts[updatesdialog::kUpgradePartCount] = {
    {"XMega", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the Controller!")},
    {"FPGA", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the Video Processor!")},
    {"Fx3", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the USB Driver!")},
    {"CorvelApp", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the Radio 1 Component!")},
    {"CorvelMac", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the Radio 2 Component!")},
    {"CorvelDual", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the Radio Component!")},
    {"CorvelStorage", QT_TRANSLATE_NOOP("updatesdialog", "Error - There is no upgrade file for the Storage Component!")},
};

PackageComponentInfo &recordPart(int part)
{
    FirmwarePackageInfo &r = gFirmwarePackageInfo;
    PackageComponentInfo *const parts[updatesdialog::kUpgradePartCount] = {
        &r.xmega, &r.fpga, &r.fx3, &r.corvelapp, &r.corvelmac, &r.corveldual, &r.corvelstorage};
    return *parts[part];
}

// Controller versions below which a package may break a unit or lose its LUT list.
const FwVersion3 kController2190{2, 19, 0};
const FwVersion3 kController2261{2, 26, 1};
const FwVersion3 kController2271{2, 27, 1};

// The region conversions a transmitter's radio needs before a combined radio upgrade, tried in this order: while
// the radio is older than the limit, a unit in the old region is moved to the new one.
bool isAnyControllerVersion(const QString &text)
{
    // A controller image loaded by hand carries this word: the user knows what it is, no rule applies.
    return text.compare(QLatin1String("XMEGA"), Qt::CaseInsensitive) == 0;
}

// The components of one upgrade go to the worker together: it starts none of them before the last is handed over,
// however the two threads are scheduled meanwhile (questions asked on the way included).
class UploadHold
{
public:
    explicit UploadHold(VornCommsThread *worker) : m_worker(worker) { m_worker->holdUploads(true); }
    ~UploadHold() { m_worker->holdUploads(false); }
    UploadHold(const UploadHold &) = delete;
    UploadHold &operator=(const UploadHold &) = delete;

private:
    VornCommsThread *m_worker;
};

// Runs its action when a press of an upgrade button ends, whichever way it ends.
class AtPressEnd
{
public:
    explicit AtPressEnd(std::function<void()> action) : m_action(std::move(action)) {}
    ~AtPressEnd() { m_action(); }
    AtPressEnd(const AtPressEnd &) = delete;
    AtPressEnd &operator=(const AtPressEnd &) = delete;

private:
    std::function<void()> m_action;
};

} // namespace

void updatesdialog::dropRegionConversionUnlessHandedOver(bool radioHandedOver)
{
    // A "yes" to the region question is carried out only by the combined radio upgrade it was asked for. When the
    // press stopped before handing that upgrade over (a missing file, a controller rule, a refusal, a file not
    // written), the conversion would otherwise wait for some later radio upgrade and change the region unasked.
    if (!radioHandedOver && worker->dropRegionConversion())
        ignoreNextSetFinished = false;
}

FwVersion3 updatesdialog::versionFromText(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    quint8 fields[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        const qlonglong value = parts[i].trimmed().toLongLong(&ok, 10);
        // A field too large for its byte is still larger than any threshold, never a small number by wrapping.
        if (ok)
            fields[i] = quint8(qBound<qlonglong>(0, value, 255));
    }
    return FwVersion3{fields[0], fields[1], fields[2]};
}

bool updatesdialog::radio2TextsDiffer(const QString &current, const QString &offered)
{
    const QStringList a = current.split(QLatin1Char('.'));
    const QStringList b = offered.split(QLatin1Char('.'));
    if (a.size() < 3 || b.size() < 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i])
            return true;
    }
    return a.size() >= 4 && b.size() >= 4 && a[3] != b[3];
}

int updatesdialog::regionConversionCheck(const RegionCheckFacts &facts,
                                         const std::function<int(int, int, int)> &confirm)
{
    // Only a transmitter of the newest generation moving to a radio with the second region table needs it; a file
    // loaded by hand ("CVL") is the user's own business.
    if (facts.packageVersion == QLatin1String("CVL") || !isVersionValid(facts.radioVersion) ||
        facts.packageVersion == facts.installedVersion || !isRegionTableV2(versionFromText(facts.packageVersion)) ||
        !isFourthGenModel(facts.modelId) || facts.radioSide != 1)
        return 0;
    if (!facts.regionRead)
        return kRegionNotRead;
    for (const Unii5RegionConversion &rule : kUnii5RegionConversions) {
        if (!unii5ConversionApplies(rule, facts.radioVersion))
            continue;
        const int answer = confirm(facts.region, rule.oldCode, rule.newCode);
        if (answer != -2)
            return answer;
    }
    return 0;
}

int updatesdialog::checkWirelessSettingsBeforeUpgrade()
{
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    RegionCheckFacts facts;
    facts.packageVersion = record.corveldual.packageVersion;
    facts.installedVersion = record.corveldual.installedVersion;
    const RadioVersionRecord radio = worker->getRadioVersions();
    facts.radioVersion = FwVersion3{radio[0], radio[1], radio[2]};
    facts.modelId = worker->getModelInfo().modelId;
    facts.radioSide = worker->getRadioSide();
    worker->isRegionRead(&facts.regionRead);
    quint8 region = 0;
    worker->getRegion(&region);
    facts.region = region;

    const int result = regionConversionCheck(facts, [this](int current, int oldCode, int newCode) {
        return confirmUnii5RegionUpdate(current, oldCode, newCode);
    });
    if (result == kRegionNotRead) {
        Prompts::instance().message(QMessageBox::Warning, this, tr("%1 Settings").arg(PRODUCT_NAME),
                                    tr("Error - Could not read wireless settings before upgrade. Please try again"));
        return -1;
    }
    return result;
}

int updatesdialog::confirmUnii5RegionUpdate(int currentCode, int oldCode, int newCode)
{
    if (currentCode != oldCode)
        return -2;
    const QMessageBox::StandardButton answer = Prompts::instance().message(
        QMessageBox::Question, this, tr("Radio Upgrade Status"),
        tr("Continuing will update this device's wireless settings.\nIt's required to repair any connected device "
           "for this to take effect.\nContinue?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return -1;
    busyDialog()->setLabelText(tr("Updating region for UNII5 support..."));
    ignoreNextSetFinished = true;
    // Carried out by the worker at the start of the combined radio upgrade, which has no result of its own for it.
    worker->requestRegion(quint8(newCode), true);
    return 0;
}

void updatesdialog::showRadioVersionNote()
{
    // The older family's radios answer their version slowly; the note says so while that family is chosen.
    ui->radioVerDelayLabel->setVisible(ui->s2_modelComboBox->currentIndex() != 0);
}

void updatesdialog::updateRadioNoteLabelonAdvFwUpgrade()
{
    // Every turn of the worker.
    if (upgradeTabBuilt(radioNoteAwaitsUpgradeTab))
        showRadioVersionNote();
    // The worker is between turns: whatever a cancelled run was still going to report has been reported.
    if (upgradeCancelPending && ++upgradeCancelTurns >= 2)
        finishCancelledUpgrade();
}

ComponentRow *updatesdialog::upgradePartRow(int part)
{
    ComponentRow *const rows[kUpgradePartCount] = {&xmegaRow(),     &fpgaRow(),       &fx3Row(),          &corvelAppRow(),
                                                   &corvelMacRow(), &corvelDualRow(), &corvelStorageRow()};
    return part >= 0 && part < kUpgradePartCount ? rows[part] : nullptr;
}

void updatesdialog::sendUpgradeEvent(const QString &action, const QString &label, qint32 value)
{
    analytics->clearEvent();
    analytics->currentEvent.category = QStringLiteral("Firmware Upgrade");
    analytics->currentEvent.action = action;
    analytics->currentEvent.label = label;
    analytics->currentEvent.value = value;
    if (analyticsAcceptDialog->accepted)
        analytics->sendEvent(analytics->currentEvent);
}

bool updatesdialog::requestControllerWithRules(const PackageEntry &image, bool wizard)
{
    const QString packageText = gFirmwarePackageInfo.xmega.packageVersion;
    bool installedBelow2261 = false;
    bool packageBelow2261 = false;
    bool packageBelow2190 = false;
    bool packageBelow2271 = false;
    if (!isAnyControllerVersion(packageText)) {
        const FwVersion3 installed = worker->getControllerVersion();
        const FwVersion3 package = versionFromText(packageText);
        installedBelow2261 = versionLess(installed, kController2261);
        packageBelow2261 = versionLess(package, kController2261);
        packageBelow2190 = versionLess(package, kController2190);
        packageBelow2271 = versionLess(package, kController2271);
    }
    const VornModelInfo identity = worker->getModelInfo();
    const ModelId model = identity.modelId;
    const quint8 revision = quint8(identity.hwRevision & 0xFF);

    // These revisions cannot run older controller firmware at all: flashing it would leave a unit that no longer
    // starts.
    if ((packageBelow2190 && isKrHwRevGroupA(model, revision)) ||
        (packageBelow2271 && isKrHwRevGroupB(model, revision))) {
        Prompts::instance().message(QMessageBox::Critical, this, kWarningTitle,
                                    tr("Downgrade will not be allowed. Downgrading to this version will break the unit"));
        return false;
    }
    // Below 2.26.1 the entry-tier receivers keep their LUTs in another flash layout.
    const bool askLut = getDeviceType(model) == 2 && isKrModel(model) && !installedBelow2261 && packageBelow2261 &&
                        !(wizard && packageBelow2190);
    if (askLut) {
        const QMessageBox::StandardButton answer = Prompts::instance().message(
            QMessageBox::Question, this, kWarningTitle,
            tr("Downgrading to this version may erase your device\u2019s current LUT list. Would you like to proceed?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }

    prepareUpgradeRun(wizard);
    if (model >= 906) {
        upgradeComponentBytes.insert(FileId::Controller, image.data.size());
        worker->requestControllerUpgrade(&image.data);
    } else {
        upgradeComponentBytes.insert(FileId::XmegaController, image.data.size());
        worker->requestXmegaUpgrade(&image.data);
    }
    return true;
}

QString updatesdialog::writeDualRadioTempFile(const QByteArray &data)
{
    removeDualRadioTempFile();
    const QString folder = platformFacts().appDataDir;
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return QString();
    // A name of its own, so that two running programs never hand each other's file to their units.
    QTemporaryFile file(folder + QStringLiteral("CorvelDualUpgradeTempFile-XXXXXX.cvl"));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    const bool whole = file.write(data) == data.size() && file.flush();
    const QString path = file.fileName();
    file.close();
    if (!whole) {
        QFile::remove(path);
        return QString();
    }
    dualRadioTempFile = path;
    return path;
}

void updatesdialog::removeDualRadioTempFile()
{
    if (dualRadioTempFile.isEmpty())
        return;
    QFileInfo info(dualRadioTempFile);
    if (info.exists() && info.isFile())
        QFile::remove(dualRadioTempFile);
    dualRadioTempFile.clear();
}

updatesdialog::PartRequest updatesdialog::requestUpgradePart(int part, bool wizard)
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    const PackageEntry *entry = record.findPackageEntry(recordPart(part).fileName);
    if (!entry)
        return PartRequest::Missing;
    const QByteArray *image = &entry->data;
    const qint64 size = image->size();

    switch (part) {
    case kControllerPart: {
        upgradeTotalBytes += size;
        const int mode = worker->getUsbCommsMode();
        // Through the radio module or the DFU bootloader only the DFU tool reaches the controller, and what runs on
        // it now is not known: no rule can be judged.
        if (!wizard && (mode == 2 || mode == 3)) {
            prepareUpgradeRun(wizard);
            upgradeComponentBytes.insert(FileId::XmegaController, size);
            worker->requestXmegaUpgrade(image);
            break;
        }
        if (!requestControllerWithRules(*entry, wizard))
            return PartRequest::Stopped;
        break;
    }
    case kVideoProcessorPart: {
        const qint64 trimmed = VornCommsThread::trimTrailingErasedBlocks(
            reinterpret_cast<const quint8 *>(image->constData()), image->size());
        upgradeTotalBytes += trimmed;
        prepareUpgradeRun(wizard);
        upgradeComponentBytes.insert(FileId::VideoProcessor, trimmed);
        worker->requestFpgaUpgrade(image);
        break;
    }
    case kUsbDriverPart:
        upgradeTotalBytes += size;
        prepareUpgradeRun(wizard);
        upgradeComponentBytes.insert(FileId::UsbBridge, size);
        worker->requestFx3Upgrade(image);
        break;
    case kRadio1Part: {
        const PackageEntry *script = record.findPackageEntry(record.corvelappupgradestorage.fileName);
        upgradeTotalBytes += size;
        prepareUpgradeRun(wizard);
        upgradeComponentBytes.insert(FileId::RadioApp, size);
        worker->requestRadio1Upgrade(image, script ? &script->data : nullptr);
        break;
    }
    case kRadio2Part:
        upgradeTotalBytes += size;
        prepareUpgradeRun(wizard);
        upgradeComponentBytes.insert(FileId::RadioMac, size);
        worker->requestRadio2Upgrade(image);
        break;
    case kRadioPart: {
        // The radio's own updater reads a file; it is asked for only once that file is complete.
        const QString path = writeDualRadioTempFile(*image);
        if (path.isEmpty()) {
            Prompts::instance().message(QMessageBox::Warning, this, kFaultTitle,
                                        tr("Error - Could not access upgrade file for the Radio!"));
            return PartRequest::Stopped;
        }
        upgradeTotalBytes += size;
        prepareUpgradeRun(wizard);
        upgradeComponentBytes.insert(FileId::DualRadio, size);
        worker->requestDualRadioUpgrade(path);
        break;
    }
    case kStoragePart:
        upgradeTotalBytes += size;
        prepareUpgradeRun(wizard);
        upgradeComponentBytes.insert(FileId::RadioStorage, size);
        worker->requestStorageUpgrade(image);
        break;
    default:
        return PartRequest::Missing;
    }
    return PartRequest::Requested;
}

bool updatesdialog::refuseWhileUpgradeRuns()
{
    // The worker's queue tells of a run that has not finished; the flag also covers its last result still on its way
    // to the window.
    if (!upgradeRunActive && worker->pendingUpgradeMask() == 0)
        return false;
    Prompts::instance().message(QMessageBox::Warning, this, kStatusTitle,
                                tr("Error - A firmware upgrade is already in progress!"));
    return true;
}

void updatesdialog::prepareUpgradeRun(bool wizard)
{
    if (upgradeRequestsHandedOver)
        return;
    upgradeRequestsHandedOver = true;
    upgradeRunActive = true;
    upgradeCancelPending = false;
    upgradeCancelTurns = 0;
    controllerWriteInProgress = false;

    // From the first request on, the worker may report at any moment (a question box of this press lets its
    // reports through): the busy dialog is the upgrade's already, with Cancel leading to cancelUpgrade.
    disconnect(busyDialog(), &QProgressDialog::canceled, this, &updatesdialog::cancelDownload);
    connect(busyDialog(), &QProgressDialog::canceled, this, &updatesdialog::cancelUpgrade, Qt::UniqueConnection);
    busyDialog()->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    busyDialog()->setCancelButtonText(tr("Cancel"));
    busyDialog()->setWindowTitle(tr("Firmware Upgrade Status"));
    busyDialog()->setLabelText(wizard ? tr("Initializing firmware upgrade process...\nPlease wait...")
                                       : tr("Initializing firmware upgrade process..."));
    busyBar()->setMaximum(0);
    busyBar()->setTextVisible(false);
    // The bar, not the dialog: QProgressDialog::setValue on a modal dialog would run the event loop here.
    busyBar()->setValue(0);
}

void updatesdialog::showUpgradeRun(bool wizard)
{
    busyDialog()->show();
    appendDebugOutput(wizard ? tr("Upgrade Status - Upgrade process has started.\n")
                             : tr("Upgrade Status - upgrade process has started.\n"));
}

void updatesdialog::on_upgradeBtn_clicked()
{
    // While a run waits for the unit (restarting, or to be put into its bootloader by hand) its busy dialog may give
    // way to other windows: a second press must not start a run beside it, nor touch what the first one queued.
    if (refuseWhileUpgradeRuns())
        return;
    Prompts &prompts = Prompts::instance();
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    bool radioHandedOver = false;
    const AtPressEnd pressEnd([this, &radioHandedOver] { dropRegionConversionUnlessHandedOver(radioHandedOver); });

    const int mode = worker->getUsbCommsMode();
    if (mode != 2 && mode != 3 && !worker->isDeviceOpen()) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle,
                        tr("Error - %1 is not connected!").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    if (!packageLoaded) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle, tr("Error - The firmware file is not loaded!"));
        return;
    }
    if (record.deviceModelName == kRetrieving) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle,
                        tr("Error - Please wait for %1 firmware info to be retrieved!").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    auto ticked = [this](int part) {
        const ComponentRow *row = upgradePartRow(part);
        return row && row->upgrade && row->upgrade->isChecked();
    };
    auto anyTicked = [&ticked] {
        for (int part = 0; part < kUpgradePartCount; ++part) {
            if (ticked(part))
                return true;
        }
        return false;
    };
    if (!anyTicked()) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle, tr("Error - No upgrades have been checked!"));
        return;
    }
    if (ticked(kRadioPart) && checkWirelessSettingsBeforeUpgrade() != 0)
        corvelDualRow().upgrade->setChecked(false);
    // The user declined the conversion and the radio was all there was: nothing to do, nothing to say.
    if (!anyTicked())
        return;

    // A unit whose video processor or radio application was never programmed cannot pass anything on to the parts
    // behind it.
    if (record.fpga.installedVersion == QLatin1String("0.0.0") && !ticked(kVideoProcessorPart) &&
        (ticked(kUsbDriverPart) || ticked(kRadio1Part) || ticked(kRadio2Part) || ticked(kRadioPart) ||
         ticked(kStoragePart))) {
        prompts.message(QMessageBox::Warning, this, kWarningTitle,
                        tr("Error - Please upgrade the Video Processor component before the USB Driver, Radio 1, "
                           "Radio 2, or Storage components!"));
        return;
    }
    if (record.corvelapp.installedVersion == QLatin1String("0.0.0") && !ticked(kRadio1Part) &&
        (ticked(kRadio2Part) || ticked(kStoragePart))) {
        prompts.message(QMessageBox::Warning, this, kWarningTitle,
                        tr("Error - Please upgrade the Radio-1 component before the Radio-2 or Storage components!"));
        return;
    }

    for (int part = 0; part < kUpgradePartCount; ++part) {
        if (ticked(part))
            upgradePartRow(part)->progress->setValue(0);
    }
    upgradeTotalBytes = 0;
    upgradeDoneBytes = 0;
    upgradePercent = 0;
    upgradeComponentBytes.clear();
    upgradeRequestsHandedOver = false;

    sendUpgradeEvent(QStringLiteral("Upgrade"));
    const UploadHold hold(worker);
    for (int part = 0; part < kUpgradePartCount; ++part) {
        if (!ticked(part))
            continue;
        const PartRequest request = requestUpgradePart(part, false);
        radioHandedOver |= part == kRadioPart && request == PartRequest::Requested;
        if (request == PartRequest::Missing)
            prompts.message(QMessageBox::Warning, this, kFaultTitle, tr(kPartTexts[part].missingFile));
        if (request != PartRequest::Requested) {
            // What was handed over before still runs: show it as the upgrade it is.
            if (upgradeRequestsHandedOver)
                showUpgradeRun(false);
            return;
        }
        sendUpgradeEvent(QStringLiteral("Components"), QLatin1String(kPartTexts[part].eventLabel));
    }
    showUpgradeRun(false);
}

void updatesdialog::on_s2_upgradeBtn_clicked()
{
    if (refuseWhileUpgradeRuns())
        return;
    Prompts &prompts = Prompts::instance();
    const FirmwarePackageInfo &record = gFirmwarePackageInfo;
    bool radioHandedOver = false;
    const AtPressEnd pressEnd([this, &radioHandedOver] { dropRegionConversionUnlessHandedOver(radioHandedOver); });

    upgradeTotalBytes = 0;
    upgradeDoneBytes = 0;
    upgradePercent = 0;
    upgradeComponentBytes.clear();
    upgradeRequestsHandedOver = false;

    const int mode = worker->getUsbCommsMode();
    if (mode != 2 && mode != 3 && !worker->isDeviceOpen()) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle,
                        tr("Error - %1 is not connected!").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    bool hasController = false;
    bool hasUsbDriver = false;
    bool hasVideoProcessor = false;
    if (!getModelComponents(shownIdentity.modelId, &hasController, &hasUsbDriver, &hasVideoProcessor)) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle,
                        tr("Error - Unrecognized %1 model!").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    if (record.deviceModelName == kRetrieving) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle,
                        tr("Error - Please wait for %1 firmware information to be retrieved!").arg(PRODUCT_DEVICE_NAME));
        return;
    }

    auto differs = [this](int part) {
        const ComponentRow *row = upgradePartRow(part);
        return row->currentVersion->text() != row->newVersion->text();
    };
    const bool controllerLink = mode == 1;
    bool selected[kUpgradePartCount] = {};
    selected[kControllerPart] = hasController && differs(kControllerPart);
    selected[kVideoProcessorPart] = hasVideoProcessor && differs(kVideoProcessorPart);
    selected[kUsbDriverPart] = hasUsbDriver && differs(kUsbDriverPart);
    selected[kRadio1Part] = controllerLink && differs(kRadio1Part);
    selected[kRadioPart] = controllerLink && differs(kRadioPart);
    if ((selected[kRadioPart] || selected[kRadio1Part]) && checkWirelessSettingsBeforeUpgrade() != 0) {
        selected[kRadioPart] = false;
        selected[kRadio1Part] = false;
    }
    selected[kRadio2Part] = controllerLink && radio2TextsDiffer(corvelMacRow().currentVersion->text(),
                                                                corvelMacRow().newVersion->text());
    // The storage script carries no version the unit could report: it is always written.
    selected[kStoragePart] = controllerLink;

    const UploadHold hold(worker);
    for (int part = 0; part < kUpgradePartCount; ++part) {
        if (!selected[part])
            continue;
        const PartRequest request = requestUpgradePart(part, true);
        radioHandedOver |= part == kRadioPart && request == PartRequest::Requested;
        if (request == PartRequest::Stopped) {
            if (upgradeRequestsHandedOver)
                showUpgradeRun(true);
            return;
        }
    }
    if (upgradeTotalBytes == 0) {
        prompts.message(QMessageBox::Warning, this, kStatusTitle, tr("There are no component upgrades available!"));
        return;
    }
    sendUpgradeEvent(QStringLiteral("Upgrade"));
    showUpgradeRun(true);
}
