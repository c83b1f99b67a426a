// The maintenance command line of the Status tab: a text typed by a service technician. A fixed set of words is
// carried out by the window (component images loaded by hand, the hidden tabs, the program version, technician
// options, the unit's uptime, a model override); every other text goes to the worker's interpreter.
#include "updatesdialog.h"

#include "AnalyticsEvent.h"
#include "AnalyticsHit.h"
#include "FirmwarePackageInfo.h"
#include "GoogleAnalytics.h"
#include "MaintenanceCommand.h"
#include "ModelCatalogue.h"
#include "Prompts.h"
#include "RequestBits.h"
#include "VornCommsThread.h"
#include "constants.h"
#include "ui_updatesdialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <memory>

namespace {

constexpr int kScreenControlsTab = 4;
constexpr int kLogsTab = 8;
constexpr int kUsbDriverRow = 2;

// Larger than any component image a unit takes (the largest flash is 32 MiB); a bigger file is not an image and is
// not read into memory.
constexpr qint64 kMaxSingleFileBytes = qint64(64) * 1024 * 1024;

// What the usage-event cache reads back in one piece: an event body and its line feed.
constexpr int kCachedEventLineBytes = 511;
// Stands in for a client id not made yet, so the cap does not depend on whether one has been made: as long as the
// ids this program makes.
const QString kClientIdPlaceholder = QStringLiteral("{00000000-0000-0000-0000-000000000000}");

QString sendMessageLine(const QString &text, const QString &result)
{
    // The typed text is only ever an argument, never a format: a "%1" in it stays as typed.
    return QCoreApplication::translate("updatesdialog", "Send Message - \"%1\": %2\n").arg(text, result);
}

} // namespace

QString updatesdialog::uptimeLine(qint64 minutes)
{
    if (minutes < 0)
        return tr("Failed to get current system time\n");
    if (minutes % 60 == 0 && minutes >= 60)
        return tr("Current Device uptime is %1 hours\n").arg(minutes / 60);
    if (minutes <= 59)
        return tr("Current Device uptime is %1 minutes\n").arg(minutes % 60);
    return tr("Current Device uptime is %1 hours and %2 minutes\n").arg(minutes / 60).arg(minutes % 60);
}

bool updatesdialog::messageFitsUsageEvent(const QString &text, const QString &propertyId, const QString &clientId)
{
    AnalyticsEvent event;
    event.category = QStringLiteral("Status");
    event.action = QStringLiteral("Send Message");
    event.label = text;
    const QByteArray body =
        AnalyticsHit::build(propertyId, clientId.isEmpty() ? kClientIdPlaceholder : clientId, event);
    return body.size() + 1 <= kCachedEventLineBytes;
}

void updatesdialog::on_sendMessageBtn_clicked()
{
    QString text;
    if (!Prompts::instance().textInput(this, tr("Enter Message"), tr("Message:"), lastMessage, &text))
        return; // cancelled: the last text stays the default of the next input
    lastMessage = text.trimmed();

    const MaintenanceCommand command = parseMaintenanceCommand(lastMessage);
    switch (command.kind) {
    case MaintenanceCommand::LoadFile:
        loadSingleFile(command.loadFile);
        return;
    case MaintenanceCommand::ToggleScreenControls:
        toggleHiddenTab(kScreenControlsTab, QStringLiteral("screencontrols"),
                        tr("Screen controls are now available."), tr("Screen controls are now available!"),
                        tr("Screen controls are no longer available."), tr("Screen controls are no longer available!"));
        return;
    case MaintenanceCommand::ToggleLogs:
        toggleHiddenTab(kLogsTab, QStringLiteral("capturelogs"), tr("Logs capturing is now available."),
                        tr("Logs capturing is now available!"), tr("Logs capturing is no longer available."),
                        tr("Logs capturing is no longer available!"));
        return;
    case MaintenanceCommand::SoftwareVersion: {
        // The file's own line end stays in the line.
        QFile version(QStringLiteral(":/myresources/") + VERSION_RESOURCE_NAME);
        const QString versionText = version.open(QIODevice::ReadOnly) ? QString::fromUtf8(version.readAll())
                                                                       : QString();
        appendDebugOutput(sendMessageLine(QStringLiteral("softwareversion"), versionText));
        return;
    }
    case MaintenanceCommand::ToggleFrequenciesAlwaysCheckable:
        frequenciesAlwaysCheckable = !frequenciesAlwaysCheckable;
        appendDebugOutput(sendMessageLine(QStringLiteral("frequenciesalwayscheckable"),
                                          frequenciesAlwaysCheckable ? tr("Now turned on!") : tr("Now turned off!")));
        return;
    case MaintenanceCommand::ToggleSelectFrequencies:
        // Takes effect at the next identity report.
        selectFrequenciesEnabled = !selectFrequenciesEnabled;
        appendDebugOutput(sendMessageLine(QStringLiteral("selectfrequencies"),
                                          selectFrequenciesEnabled ? tr("Now turned on!") : tr("Now turned off!")));
        return;
    case MaintenanceCommand::EnableTechnicianMode:
        enableTechnicianMode();
        return;
    case MaintenanceCommand::Uptime:
        // On this thread: the query gives up at once when the worker is in the middle of an exchange.
        appendDebugOutput(uptimeLine(worker->wrgb_get_uptime()));
        return;
    case MaintenanceCommand::ModelInfoOverrideOff:
        worker->setModelInfo(worker->getModelInfo(), false);
        appendDebugOutput(
            sendMessageLine(QStringLiteral("modelinfooverride"), tr("Model info override has been turned off!")));
        return;
    case MaintenanceCommand::ModelInfoOverrideOn: {
        // Controller type and subtype stay what the worker holds for the unit.
        VornModelInfo info = worker->getModelInfo();
        info.modelId = command.model;
        info.serialNumber = command.model * 100000u;
        info.hwRevision = command.revision;
        worker->setModelInfo(info, true);
        deviceInfoChanged(qlonglong(DeviceInfoBit::Identity));
        appendDebugOutput(sendMessageLine(QStringLiteral("modelinfooverride"),
                                          tr("Model info override enabled with Model=%1 and HW-Rev=%2!")
                                              .arg(command.model)
                                              .arg(command.revision)));
        return;
    }
    case MaintenanceCommand::ModelInfoOverrideBadNumber:
        appendDebugOutput(sendMessageLine(
            QStringLiteral("modelinfooverride"),
            tr("Model and HW-Rev must be unsigned decimal numbers, as in modelinfooverride=906,3!")));
        return;
    case MaintenanceCommand::Unrecognized:
        appendDebugOutput(sendMessageLine(lastMessage, tr("Unrecognized request!")));
        return;
    case MaintenanceCommand::ToWorker:
        sendMessageToWorker();
        return;
    }
}

void updatesdialog::toggleHiddenTab(int tab, const QString &word, const QString &shownLine, const QString &shownBox,
                                    const QString &hiddenLine, const QString &hiddenBox)
{
    QTabWidget *tabs = ui->vornOptionsTabs;
    const bool shown = !tabs->isTabVisible(tab);
    tabs->setTabVisible(tab, shown);
    appendDebugOutput(sendMessageLine(word, shown ? shownLine : hiddenLine));
    Prompts::instance().message(QMessageBox::Information, this, tr("Manager Configuration"),
                                shown ? shownBox : hiddenBox);
}

void updatesdialog::enableTechnicianMode()
{
    // A fourth-generation receiver has no region of its own to set.
    const VornModelInfo identity = worker->getModelInfo();
    if (!isFourthGenModel(identity.modelId) || worker->getRadioSide() == 1)
        technicianMode = true;
    ui->selectRegionButton->setText(tr("Select Region..."));
    ui->selectRegionButton->setVisible(technicianMode);
    deviceInfoChanged(qlonglong(DeviceInfoBit::Region)); // the region warning is judged again
}

void updatesdialog::sendMessageToWorker()
{
    const QString title = tr("%1 Send Message").arg(PRODUCT_NAME);
    Prompts &prompts = Prompts::instance();
    // Without a unit the worker would keep the text until some later unit is attached and then run it there.
    if (!worker->isDeviceOpen()) {
        prompts.message(QMessageBox::Warning, this, title,
                        tr("Error - Cannot communicate with %1!").arg(PRODUCT_DEVICE_NAME));
        appendDebugOutput(tr("Send Message - Action request failed: no comms with %1.\n").arg(PRODUCT_DEVICE_NAME));
        return;
    }
    // The usage event carries the text; a text whose event would not fit the cache's line is not sent at all, rather
    // than sent to the unit with an event that a later start could only replay cut in two.
    QString clientId;
    analytics->getStoredClientId(clientId);
    if (!messageFitsUsageEvent(lastMessage, analytics->propertyId(), clientId)) {
        prompts.message(QMessageBox::Warning, this, title, tr("Error - Message is too long!"));
        appendDebugOutput(tr("Send Message - Message not sent: it is too long.\n"));
        return;
    }
    showBusy(title, tr("Sending message..."));
    worker->requestSendMessage(lastMessage);
    sendUsageEvent(QStringLiteral("Status"), QStringLiteral("Send Message"), lastMessage);
}

void updatesdialog::loadSingleFile(int component)
{
    FirmwarePackageInfo &record = gFirmwarePackageInfo;
    struct Load
    {
        PackageComponentInfo *info;
        ComponentRow *row;
        QString filter;
        QString version; // the version word, also the entry name (but for the combined radio file)
        QString loaded;
    };
    const Load loads[kSingleFileWordCount] = {
        {&record.xmega, &xmegaRow(), tr("LPC / MK22 (*.blt *.bin);;MK22 Files (*.blt);; LPC (*.bin);;All Files (*.*)"),
         QStringLiteral("XMEGA"), tr("XMega File has loaded successfully!")},
        {&record.fpga, &fpgaRow(), tr("FPGA Files (*.rpd);;All Files (*.*)"), QStringLiteral("FPGA"),
         tr("FPGA File has loaded successfully!")},
        {&record.fx3, &fx3Row(), tr("FX3 Files (*.img);;All Files (*.*)"), QStringLiteral("FX3"),
         tr("FX3 File has loaded successfully!")},
        {&record.corvelapp, &corvelAppRow(), tr("APP Files (*.hex);;All Files (*.*)"), QStringLiteral("APP"),
         tr("APP File has loaded successfully!")},
        {&record.corvelmac, &corvelMacRow(), tr("MAC Files (*.alf);;All Files (*.*)"), QStringLiteral("MAC"),
         tr("MAC File has loaded successfully!")},
        {&record.corveldual, &corvelDualRow(), tr("CVL Files (*.cvl);;All Files (*.*)"), QStringLiteral("CVL"),
         tr("CVL File has loaded successfully!")},
        {&record.corvelstorage, &corvelStorageRow(), tr("Storage Files (*.ini);;All Files (*.*)"),
         QStringLiteral("STORAGE"), tr("STORAGE File has loaded successfully!")},
        {&record.ble, &bleRow(), tr("BLE Files (*.rpd);;All Files (*.*)"), QStringLiteral("BLE"),
         tr("BLE File has loaded successfully!")},
    };
    if (component < 0 || component >= kSingleFileWordCount)
        return;
    const Load &load = loads[component];
    Prompts &prompts = Prompts::instance();
    const QString statusTitle = tr("File Load Status");

    // The worker holds the entries' images until the upgrade ends: none is replaced under it.
    if (worker->pendingUpgradeMask() != 0) {
        prompts.message(QMessageBox::Warning, this, statusTitle,
                        tr("Error - A file cannot be loaded while an upgrade is in progress!"));
        return;
    }

    QString directory;
    loadPackageFileLocation(directory);
    const QString path = prompts.openFileName(this, tr("Open File"), directory, load.filter);
    if (path.isEmpty())
        return;
    savePackageFileLocation(QFileInfo(path).absolutePath());

    QFile file(path);
    if (!file.exists()) {
        prompts.message(QMessageBox::Warning, this, statusTitle, tr("Error - File does not exist!"));
        return;
    }
    // A file that cannot be read whole is not an image: nothing of the record changes and nothing says "loaded".
    QByteArray bytes;
    bool readWhole = false;
    bool tooLarge = false;
    if (file.open(QIODevice::ReadOnly)) {
        tooLarge = file.size() > kMaxSingleFileBytes;
        if (!tooLarge) {
            bytes = file.read(kMaxSingleFileBytes + 1);
            tooLarge = bytes.size() > kMaxSingleFileBytes;
            readWhole = file.error() == QFileDevice::NoError && file.atEnd();
        }
        file.close();
    }
    if (tooLarge) {
        prompts.message(QMessageBox::Warning, this, statusTitle, tr("Error - File is too large!"));
        return;
    }
    if (!readWhole) {
        prompts.message(QMessageBox::Warning, this, statusTitle, tr("Error - File could not be read!"));
        return;
    }
    if (bytes.isEmpty()) {
        prompts.message(QMessageBox::Warning, this, statusTitle, tr("Error - File is empty!"));
        return;
    }

    // The combined radio file is known by its path: two of them loaded one after the other are two entries.
    const bool byPath = load.info == &record.corveldual;
    load.info->packageVersion = load.version;
    load.info->fileName = byPath ? path : load.version;
    if (PackageEntry *entry = record.findPackageEntry(load.info->fileName)) {
        entry->data = bytes;
    } else {
        auto added = std::make_unique<PackageEntry>();
        added->attribute = 0;
        added->name = load.info->fileName;
        added->data = bytes;
        record.entries.push_back(std::move(added));
    }

    if (load.row->upgrade)
        load.row->upgrade->setEnabled(true);
    if (load.row->newVersion)
        load.row->newVersion->setText(load.info->packageVersion);
    ui->upgradeBtn->setEnabled(true);
    packageLoaded = true;
    if (load.row == &fx3Row())
        setComponentRowHidden(kUsbDriverRow, false);
    prompts.message(QMessageBox::Information, this, tr("Load Status"), load.loaded);
}
