#pragma once

#include "DeviceLists.h"
#include "DeviceTypes.h"
#include "LutFileSystem.h"
#include "standins/ComponentRow.h"
#include "standins/DeviceTableRows.h"
#include "DownloadManager.h"

#include <QDialog>
#include <QFile>
#include <QList>
#include <QProgressDialog>
#include <QString>
#include <QTextStream>
#include <QVector>

class AudioPhaseControlDialog;
class ConfigFreqChannelsDialog;
class Configuration;
class FanControlDialog;
class OriginaVornResetlUpdateDialog;
class OriginalVornModelSelectDialog;
class PresetsEditDialog;
class QFileSystemWatcher;
class QProgressBar;
class QThread;
class QTimer;
class SelectVornModelDialog;
class VornCommsThread;
class analyticsacceptDialog;
class apiconfiguration;
class apihighqualitymodedialog;
class gen2PairInstructionsDialog;
class gen3PairInstructionsDialog;
class googleAnalytics;
class highqualitymodedialog;
class lyraxconfiguration;
class osdnamedialog;
class reconnectUSBcableDialog;
class uplinkmodedialog;

namespace Ui {
class updatesdialog;
}

// The program window's frame: a title bar with minimise and close only (no maximise, no context help).
Qt::WindowFlags mainWindowFlags();

// The program's one top-level window. It owns the worker that talks to the unit (on a thread of its own), every
// long-lived dialog, and the objects the worker fills for it; it shows what the worker reports.
class updatesdialog : public QDialog
{
    Q_OBJECT

public:
    explicit updatesdialog(QWidget *parent = nullptr);
    ~updatesdialog() override;

    // The directory every file dialog of the window starts in (the one of the last file chosen in any of them).
    static void savePackageFileLocation(const QString &directory);
    // Leaves directory unchanged when none is stored.
    static void loadPackageFileLocation(QString &directory);

public slots:
    // Console: appends text (lines end with a line feed) and keeps the last 10000 characters from a line start.
    void appendDebugOutput(QString text);
    // One radio application trace line, while "Capture App Logs" is ticked: to the debug log, the open trace log
    // file and, while "Print in Trace Log" is ticked, the Logs view.
    void appendAppLogOutput(QString line);
    // The same for one radio MAC trace line ("Capture Mac Logs"); the Logs view then follows the newest line.
    void appendMacLogOutput(QString line);

    // Stand-in: will reload the live LUT file and upload it to the unit again.
    void LUTFileChanged(QString path);
    // Stand-in: will take the next step of an update check or package download, or report its failure.
    void downloadFinished(DM_STATUS dmstatus, DM_PACKAGE dmpackage);
    // Stand-in: will move the busy dialog's bar with a download.
    void downloadProgess(qlonglong bytesRead, qlonglong totalBytes);
    // Stand-in: will advance the estimated progress of an upload the unit does not report.
    void onTimerTimeout();
    // Shows the link's state as the worker has it now (the signal's arguments may be stale by delivery).
    void connectionChanged(bool isConnected, int usbCommsMode);
    // Stand-in: will move a component's progress bar during an upload.
    void upgradeProgess(qlonglong bytesRead, qlonglong totalBytes, int fileId);
    // Stand-in: will report the end of a component upload and start the next one.
    void upgradeFinished(bool succeeded, qlonglong fileId, int upgradeErrorCodes, int libusbErrorCode);
    // Shows what the worker has just read (the bits of deviceInfoId), read back through its getters.
    void deviceInfoChanged(qlonglong deviceInfoId);
    // Partly built: hides the busy dialog and reports the trace requests; the other settings' texts will follow.
    void setFinished(bool succeeded, qlonglong deviceInfoId);
    // Stand-in: will offer the recovery upgrade after a failed upgrade.
    void upgradeFailed();
    // Stand-in: will ask whether to recover a unit found sitting in its bootloader.
    void promptRecoverBrickedBootloaderDevice();
    // Stand-in: will hide the recovery button of the advanced upgrade page.
    void hide_recoveryUpgradeBtn();
    // Stand-in: will hide the recovery button of the wizard's page.
    void hide_recoveryUpgradeBtn_2();
    // Stand-in: will offer the controller upgrade for a unit in its LPC bootloader.
    void updateFirmwareUpgradeForLPCBootloader();
    // Stand-in: will start or stop the timed progress estimate of an upload.
    void upgradeProgressByTimer(bool bStart, int fileId);
    // Stand-in: will update the radio note of the advanced upgrade page.
    void updateRadioNoteLabelonAdvFwUpgrade();
    // Stand-in: will cancel the upgrade in progress.
    void cancelUpgrade();
    // Stand-in: will refresh the wired-pairing view and report scan and pairing results.
    void wiredPairingStatus(int deviceIndex, bool active, int errorCode);
    // Stand-in: will show that wired pairing is being cancelled and ask the worker to stop it.
    void cancelWiredPairing();
    // Stand-in: will refresh the paired-device list and report load and unpair results.
    void pairedDeviceStatus(int deviceIndex, bool active, int errorCode);
    // Fits the settings box when the Settings tab comes up.
    void mainTabSelected();
    // The user names the first-generation model of the attached unit (14: none).
    void on_origVornComboBox_activated(int index);
    // Logs tab: trace level and trace mode requests, the two trace dictionaries and the trace log file.
    void on_traceLevelComboBox_currentIndexChanged(int index);
    void on_traceLogStartBtn_clicked();
    void on_appTraceFileBrowseBtn_clicked();
    void on_macTraceFileBrowseBtn_clicked();
    void on_traceLogFileBrowseBtn_clicked();

public:
    // Stand-in: will show the attached unit's installed versions in the component table.
    void refreshDeviceFirmwareVersions();
    // Stand-in: will show the loaded package's versions and which components may be upgraded.
    void refreshPackageComponentView();
    // Stand-in: will ask the update server for the latest version of the given package.
    void checkUpdatesFunction(DM_PACKAGE dmpackage);
    // Shows the model chooser in place of the device type and serial number, or the reverse.
    void showSelectModelOption(bool isShown);
    // Stand-in: will fit the height of the settings box to the settings buttons that are visible.
    void resizeSettingsBox();
    // Asks which first-generation model is attached, for links that cannot read the identity.
    void showSelectModelDialog();
    // Asks for the product line of a first-generation unit whose reported model leaves it open.
    void showOriginalVornModelSelectDialog(VornModelInfo sbmi);

    // The identity a first-generation model code stands for; any code but 0..13 gives the no-model identity.
    static VornModelInfo firstGenModelIdentity(int code);
    // The serial number as the header shows it: "N/A" for first-generation serials, else the number and the
    // revision letter.
    static QString serialText(const VornModelInfo &info);
    // The LUT file label's text for the given unit.
    static QString lutFileLabelText(ModelId modelId, const FwVersion3 &videoProcessorVersion,
                                    const FwVersion3 &controllerVersion);

protected:
    // Shows the busy dialog the way every request of the window does while it waits for the worker's result.
    void showBusy(const QString &title, const QString &label);
    static void presentBusy(QProgressDialog &dialog, QProgressBar *bar, const QString &title, const QString &label);

    // Stand-in: will fill the About tab with the version, build values, licence text and the maker's notice.
    void fillAboutTab();
    // Partly built: makes the component table's text cells; the check and progress cells will follow.
    void buildComponentTable();
    // Stand-in: will sum up the installed and offered versions on the wizard's page.
    void updateDeviceFirmwareSummary();
    // Stand-in: will choose the loaded package's components for the attached unit.
    void applyPackageInfoToDevice();
    // Stand-in: will read a firmware package from memory and show it.
    bool loadFirmwarePackage(const QByteArray &package, bool showMessages, bool quietOnExtractFailure);
    // Stand-in: will append the invalid-region sentence to warning when it applies.
    void deviceInfoChanged_Region(QString &warning);
    // Stand-in: will warn when the radio's range does not fit the model.
    void deviceInfoChanged_Range();
    // Partly built: puts the colour tab's presets back into their no-device state.
    void resetPresetsDisplay();

    // Colour tab on: its three boxes shown and the "not available" note hidden; off: the reverse.
    void setColourTabOn(bool on);
    // The LUT file label by the 1D capability of the attached unit.
    void updateLutFileLabel();
    // Both model dialogs leave the screen as not accepted, and the product-line answer is forgotten.
    void closeModelDialogs();
    // Installs the identity of a first-generation model code as the worker's override (off again for no model).
    void installFirstGenModel(int code);
    void setComponentRowHidden(int row, bool hidden);
    // Steps of deviceInfoChanged, in the order they run.
    bool showIdentity(const VornModelInfo &identity);
    void showRadioSide();
    void showVersions(qlonglong deviceInfoId);
    QString collectWarnings(qlonglong deviceInfoId);
    void reloadCachedPackage();

    // The trace part of a setting result: texts for a result that names one trace request, and the capture put
    // back to "not tracing" whenever a trace request failed.
    void traceRequestFinished(bool succeeded, qlonglong deviceInfoId);
    // A trace request with no unit attached: reported as failed at once, without asking the worker.
    void refuseTraceRequest(quint64 bit);
    void stopTracingAfterFailure(bool offRequestFailed);
    // Hands a trace mode to the worker and remembers it, so that a failure of an "off" request is not answered
    // with another "off" request.
    void sendTraceMode(bool on);
    // Appends line to the Logs view, cut like the console to its newest 2000 characters.
    void printTraceLine(const QString &line, bool followNewest);

    DownloadManager downloadManager;
    QProgressDialog progressDialog;
    QProgressDialog pairingProgressDialog;
    QProgressBar *progressBar = nullptr;
    QProgressBar *pairingProgressBar = nullptr;

    ConfigFreqChannelsDialog *configFreqChannelsDialog = nullptr;
    Configuration *configurationDialog = nullptr;
    apiconfiguration *apiConfigurationDialog = nullptr;
    lyraxconfiguration *lyraxConfigurationDialog = nullptr;
    osdnamedialog *osdNameDialog = nullptr;
    FanControlDialog *fanControlDialog = nullptr;
    AudioPhaseControlDialog *audioPhaseControlDialog = nullptr;
    highqualitymodedialog *highQualityModeDialog = nullptr;
    apihighqualitymodedialog *apiHighQualityModeDialog = nullptr;
    uplinkmodedialog *uplinkModeDialog = nullptr;
    SelectVornModelDialog *selectVornModelDialog = nullptr;
    OriginalVornModelSelectDialog *originalVornModelSelectDialog = nullptr;
    OriginaVornResetlUpdateDialog *originalVornResetUpdateDialog = nullptr;
    reconnectUSBcableDialog *reconnectUsbCableDialog = nullptr;
    gen2PairInstructionsDialog *gen2PairInstructions = nullptr;
    gen3PairInstructionsDialog *gen3PairInstructions = nullptr;
    PresetsEditDialog *presetsEditDialog = nullptr;
    analyticsacceptDialog *analyticsAcceptDialog = nullptr;

    QTimer *progressTimer = nullptr;
    qint32 progressTimerFileId = 0;

    // Kept in this order on purpose; the table shows them Controller first.
    ComponentRow fx3Row;
    ComponentRow fpgaRow;
    ComponentRow xmegaRow;
    ComponentRow corvelAppRow;
    ComponentRow corvelMacRow;
    ComponentRow corvelDualRow;
    ComponentRow corvelStorageRow;
    ComponentRow bleRow;

    QThread *workerThread = nullptr;
    VornCommsThread *worker = nullptr;
    LutFileSystem lutFileSystem;
    QList<ConnectedDevice> connectedDevices;
    QList<ConnectedDeviceRow> connectedDeviceRows;
    QList<PairedDevice> pairedDevices;
    QList<PairedDeviceRow> pairedDeviceRows;
    googleAnalytics *analytics = nullptr;
    QFile traceLogFile;
    QTextStream traceLogStream;
    Ui::updatesdialog *ui = nullptr;
    QFileSystemWatcher *lutFileWatcher = nullptr;

    bool packageLoaded = false;
    QString lastMessage;
    bool technicianMode = false;
    bool selectFrequenciesEnabled = false;
    bool frequenciesAlwaysCheckable = false;
    bool ignoreNextSetFinished = false;
    bool presetsModified = false;
    // True while tracing has been asked for; the Start/Stop button shows the opposite action.
    bool isTracing = false;
    // The last trace mode handed to the worker.
    bool traceModeRequestedOn = false;

    // The identity and link mode for which the component rows and the package selection were last laid out.
    VornModelInfo shownIdentity{0, 0, 0, 0, 0};
    quint8 shownCommsMode = 0;
    // The LUT presets of the colour tab, as read from the unit or edited.
    QVector<Preset3DLUTStruct> presets;
};
