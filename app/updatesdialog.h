#pragma once

#include "DeviceLists.h"
#include "DeviceTypes.h"
#include "LutFileSystem.h"
#include "ComponentRow.h"
#include "WiredPairingRows.h"
#include "PairedDeviceRows.h"
#include "DownloadManager.h"

#include <QBasicTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QProgressDialog>
#include <QString>
#include <QTextStream>
#include <QVector>

#include <functional>

class AudioPhaseControlDialog;
class ConfigFreqChannelsDialog;
class Configuration;
class FanControlDialog;
class OriginaVornResetlUpdateDialog;
class OriginalVornModelSelectDialog;
class PresetsEditDialog;
class QCheckBox;
class QFileSystemWatcher;
class QProgressBar;
class QTableWidget;
class QTableWidgetItem;
class QThread;
class QTimer;
class QTreeWidgetItem;
struct PackageEntry;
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
    // The first show polishes only what is on screen; the pages not shown are polished right after the first frame.
    void setVisible(bool visible) override;

    // The directory every file dialog of the window starts in (the one of the last file chosen in any of them).
    static void savePackageFileLocation(const QString &directory);
    // Leaves directory unchanged when none is stored.
    static void loadPackageFileLocation(QString &directory);

    // The model selection and the reset directions, made the first time they are asked for.
    SelectVornModelDialog *modelSelectionDialog();
    OriginaVornResetlUpdateDialog *resetDirectionsDialog();
    // The same for the window's other dialogs: the settings, the pairing directions, the cable reconnection, and the
    // two busy dialogs (the window's own and the wired pairing's) with their bars.
    OriginalVornModelSelectDialog *originalModelDialog();
    ConfigFreqChannelsDialog *freqChannelsDialog();
    Configuration *regionDialog();
    apiconfiguration *apiRegionDialog();
    osdnamedialog *txNameDialog();
    FanControlDialog *fanModeDialog();
    AudioPhaseControlDialog *audioPhaseDialog();
    highqualitymodedialog *qualityModeDialog();
    apihighqualitymodedialog *apiQualityModeDialog();
    uplinkmodedialog *broadcastModeDialog();
    reconnectUSBcableDialog *reconnectCableDialog();
    gen2PairInstructionsDialog *gen2PairingDialog();
    gen3PairInstructionsDialog *gen3PairingDialog();
    QProgressDialog *busyDialog();
    QProgressBar *busyBar();
    QProgressDialog *pairingBusyDialog();
    QProgressBar *pairingBusyBar();

    // The Status tab console's text with every line appended so far, also those still waiting to be put in.
    QString consoleText() const;

    // The form's widget of that name. The pages the window does not open on are built the first time they are
    // shown or used; this builds the page holding the widget first if need be.
    QWidget *formWidget(const QString &name);
    bool isFormPageBuilt(const QWidget *page) const;

public slots:
    // Console: appends text (lines end with a line feed) and keeps the last 10000 characters from a line start. The
    // text waits, with the others that come meanwhile, for consoleTimer (one frame at most after a quiet spell).
    void appendDebugOutput(QString text);
    // One radio application trace line, while "Capture App Logs" is ticked: to the debug log, the open trace log
    // file and, while "Print in Trace Log" is ticked, the Logs view.
    void appendAppLogOutput(QString line);
    // The same for one radio MAC trace line ("Capture Mac Logs"); the Logs view then follows the newest line.
    void appendMacLogOutput(QString line);

    // The live LUT file changed on disk: it is read again and uploaded (after a pending LUT or flash request).
    void LUTFileChanged(QString path);
    // The end of a download: the index leads to the package (or to the program version check), the package is
    // loaded and cached; a failed firmware check is reported.
    void downloadFinished(DM_STATUS dmstatus, DM_PACKAGE dmpackage);
    // The busy dialog's bar follows a download in percent with one decimal.
    void downloadProgess(qlonglong bytesRead, qlonglong totalBytes);
    // Asks the update server's index for the latest version of the given package; a firmware check shows the busy
    // dialog and goes on to the package itself.
    void checkUpdatesFunction(DM_PACKAGE dmpackage);
    // The busy dialog's Cancel during a download: the dialog goes at once, the download ends as failed.
    void cancelDownload();
    // Closing the window abandons a download in flight without reporting it.
    void on_updatesdialog_finished(int result);
    // Upgrade tab: the latest firmware of the family chosen on the page in view, from the update server.
    void on_checkUpdatesBtn_clicked();
    // Upgrade tab: a firmware package file chosen on disk.
    void on_updateFromFileBtn_clicked();
    // The same from the wizard, reported as a usage event when the user agreed to that.
    void on_s1_updateFromFileBtn_clicked();
    // Wizard navigation: step 2, back to step 1, and from the advanced page back to step 1.
    void on_s1_nextBtn_clicked();
    void on_s2_backBtn_clicked();
    void on_simplifyUpgradeOptionsBtn_clicked();
    // One tick of the estimate that bridges a long erase: the worker's estimate one step further, shown as progress.
    void onTimerTimeout();
    // Shows the link's state as the worker has it now (the signal's arguments may be stale by delivery).
    void connectionChanged(bool isConnected, int usbCommsMode);
    // Progress of one component: its row's bar, and the busy dialog's text and total bar over the whole upgrade.
    // The two waits for the user (power cycle into the DFU bootloader, replugging the cable) show their dialogs.
    void upgradeProgess(qlonglong bytesRead, qlonglong totalBytes, int fileId);
    // The result of one component, or of the whole remaining queue: counted, reported, and at the end of the
    // upgrade the success box or the failure box with its code and usage event.
    void upgradeFinished(bool succeeded, qlonglong fileId, int upgradeErrorCodes, int libusbErrorCode);
    // Shows what the worker has just read (the bits of deviceInfoId), read back through its getters.
    void deviceInfoChanged(qlonglong deviceInfoId);
    // The one result of every request but the upgrades: hides the busy dialog and shows the outcome of the request
    // the id names exactly (any other id: the settings in general).
    void setFinished(bool succeeded, qlonglong deviceInfoId);
    // ---- Recovery of a unit whose controller sits in its bootloader ----
    // The controller upgrade failed and left the unit in its bootloader: retry at once, or the recovery view.
    void upgradeFailed();
    // A unit was found in its bootloader while looking for one: says what it is, then the recovery view.
    void promptRecoverBrickedBootloaderDevice();
    // The recovery upgrade succeeded: the advanced page's recovery button gives way to the upgrade button.
    void hide_recoveryUpgradeBtn();
    // The same for the wizard's recovery button.
    void hide_recoveryUpgradeBtn_2();
    // The package's controller image chosen again for the bootloader's identity (a hand-loaded image stays).
    void updateFirmwareUpgradeForLPCBootloader();
    // The recovery buttons of the advanced page and the wizard: the controller image into the open bootloader.
    void on_recoveryUpgradeBtn_clicked();
    void on_recoveryUpgradeBtn_2_clicked();

protected:
    // Only the Controller row and the two recovery buttons; the upgrade button hidden.
    void showRecoveryView();
    // The controller image a recovery may write: the hand-loaded one, or the package's when the package names the
    // unit's model and revision; null when there is none.
    const PackageEntry *recoveryControllerImage() const;
    void requestRecoveryControllerUpgrade(const PackageEntry &image);

public slots:
    // Starts or stops the progress estimate while the unit erases before an upload.
    void upgradeProgressByTimer(bool bStart, int fileId);
    // Once per worker turn: the advanced page's note on slow radio versions follows the family chosen there.
    void updateRadioNoteLabelonAdvFwUpgrade();
    // The user cancels the running upgrade: the rest of the queue is dropped and the unit told to end its session.
    // Refused while a controller image is being written, which must not be cut off.
    void cancelUpgrade();
    // Advanced page: upgrades the ticked components.
    void on_upgradeBtn_clicked();
    // Wizard: upgrades every component of the attached model whose package version differs from the unit's.
    void on_s2_upgradeBtn_clicked();
    // The worker's word on the wired list (deviceIndex -1) or on one unit of it: the table, the progress of a pairing
    // run, its result and the list check's refusals.
    void wiredPairingStatus(int deviceIndex, bool active, int errorCode);
    // Cancel of the pairing progress dialog: the run ends at its next look at the cancel flag.
    void cancelWiredPairing();
    // Draws the wired list into the table; true when a transmitter row is in it.
    bool updateConnectedDevicesDisplay(QList<ConnectedDevice> units);
    void makeConnectedDeviceCheckBoxCell(int row, int column, QCheckBox *&out);
    void makeConnectedDeviceProgressCell(int row, int column, QProgressBar *&out);
    // The worker's status of a paired-list load or unpairing run: the table shows the list as it is now, and a
    // row is touched only when the index names one.
    void pairedDeviceStatus(int deviceIndex, bool active, int errorCode);
    // Fits the settings box when the Settings tab comes up.
    void mainTabSelected();
    // ---- Settings tab: each button's dialog pre-set with the unit's value, its choice handed to the worker ----
    void on_selectFanModeButton_clicked();
    void on_setAudioPhaseButton_clicked();
    void on_setTxNameButton_clicked();
    void on_setHighQualityModeButton_clicked();
    void on_setBroadcastModeButton_clicked();
    // The user names the first-generation model of the attached unit (14: none).
    void on_origVornComboBox_activated(int index);
    // Logs tab: trace level and trace mode requests, the two trace dictionaries and the trace log file.
    void on_traceLevelComboBox_currentIndexChanged(int index);
    void on_traceLogStartBtn_clicked();
    void on_appTraceFileBrowseBtn_clicked();
    void on_macTraceFileBrowseBtn_clicked();
    void on_traceLogFileBrowseBtn_clicked();

    // ---- Maintenance command line, screen controls, About tab and navigation events ----
    // Status tab: one maintenance command typed by a technician; window-side words run here, the rest goes to the
    // worker.
    void on_sendMessageBtn_clicked();
    // Screen Controls tab: one key of the unit's on-screen menu each.
    void on_irCmdSetupBtn_clicked();
    void on_irCmdStatusBtn_clicked();
    void on_irCmdUpBtn_clicked();
    void on_irCmdLeftBtn_clicked();
    void on_irCmdSelectBtn_clicked();
    void on_irCmdRightBtn_clicked();
    void on_irCmdDownBtn_clicked();
    void on_irCmdOpenBtn_clicked();
    void on_irCmdEscBtn_clicked();
    void on_irCmdAddBtn_clicked();
    void on_irCmdDeleteBtn_clicked();
    void on_irCmdInput1Btn_clicked();
    void on_irCmdInput2Btn_clicked();
    void on_irCmdInput3Btn_clicked();
    void on_irCmdInput4Btn_clicked();
    void on_irCmdInput5Btn_clicked();
    void on_irCmdInput6Btn_clicked();
    void on_irCmdInput7Btn_clicked();
    void on_irCmdInput8Btn_clicked();
    // About tab: the analytics consent dialog again; header: the maker's downloads page.
    void on_aboutDiagnosticsBtn_clicked();
    void on_vornManageUpdateBtn_clicked();
    // Usage events of the main tab and the upgrade wizard's shortcuts.
    void on_vornOptionsTabs_currentChanged(int index);
    void on_s1_checkUpdatesBtn_clicked();
    void on_s1_advancedUpgradeOptionsBtn_clicked();
    void on_s2_advancedUpgradeOptionsBtn_clicked();

    // ---- Pairing tab: wireless requests of first-generation units, instruction links, back buttons ----
    void on_pairingStartRegistrationBtn_clicked();
    void on_pairingScanForTxBtn_clicked();
    void on_pairingSelectTxBtn_clicked();
    void on_pairingScanForTx2KBtn_clicked();
    void on_pairingSelectTx2KBtn_clicked();
    void on_usbConnectAndPowerLabel_gen2_linkActivated(QString link);
    void on_usbConnectAndPowerLabel_gen3_linkActivated(QString link);
    void on_usbConnectAndPowerLabel_gen4_linkActivated(QString link);
    void on_goBackToNoConnectedPagePairingButton_clicked();
    void on_goBackToNoConnectedPagePairingButton_2_clicked();
    // Wired mode: refused without a unit; while its page shows, every tab but Pairing is disabled.
    void on_wiredPairingModeButton_clicked();
    void on_wiredPairingModeButton_2_clicked();
    void on_cancelWiredPairingButton_clicked();
    void on_startWiredPairingButton_clicked();

    // ---- Paired devices and unpairing (PairedDevices.cpp) ----
    // Each refused with a warning while no unit is open.
    void on_pairedDevicesButton_clicked();
    void on_unpairDevicesButton_clicked();
    void on_goBackToPairingMainPageButton_clicked();
    void on_unpairAllButton_clicked();
    void on_unpairAllButton_ThirdGen_clicked();

    // ---- Region and frequency channels (Settings tab) ----
    // Opens the region dialog of the unit's code set and hands the chosen code to the worker.
    void on_selectRegionButton_clicked();
    // Opens the channel list for the unit's region and hands the unchecked channels to the worker.
    void on_selectFreqChannelsButton_clicked();

public:
    // One key of the Screen Controls tab: its button, the name its console line gives and the unit's key code.
    struct ScreenControlKey
    {
        const char *button;
        const char *name;
        quint8 code;
    };
    static const QVector<ScreenControlKey> &screenControlKeys();
    // The About tab's version: the version file's text simplified, at most its first three dot-separated parts.
    static QString aboutVersionText(const QByteArray &versionFile);
    // A value the build supplies for the About tab, "NA" when it supplied none.
    static QString aboutBuildValue(const char *value);
    // The console line of the uptime query for m minutes (-1 or below: the query failed).
    static QString uptimeLine(qint64 minutes);
    // Whether the usage event of a text sent to the worker keeps its cached line within what the cache replays in one
    // piece (511 bytes with its line feed).
    static bool messageFitsUsageEvent(const QString &text, const QString &propertyId, const QString &clientId);

    // ---- Colour tab: the LUT presets, their edit dialog and the default LUTs (ColorPresets.cpp) ----
public slots:
    void on_editPresetsSyncBtn_clicked();
    void on_editPresetsLoadBtn_clicked();
    void on_editPresetsApplyBtn_clicked();
    void on_editPresetsAddBtn_clicked();
    void on_editPresetsModifyBtn_clicked();
    void on_editPresetsDeleteBtn_clicked();
    void on_editPresetsUpBtn_clicked();
    void on_editPresetsDownBtn_clicked();
    void on_editPresets1DLutsBtn_clicked();
    void on_editPresets3DLutsBtn_clicked();
    void on_editPresetsResetBtn_clicked();

public:
    void editLutPreset(int row, int index, const QString &name, const QString &kindText);
    void deleteLutPreset(int row, const QString &kindText);
    void moveLutPreset(int i, int j);
    void update3DLUTPresetsDisplay(QVector<Preset3DLUTStruct> luts);
    // After a flash read that found no file system: the default LUTs in the unit's own layout, written.
    void reinitLutFileSystem();
    // Appends the default LUTs installed with the program to the emptied lists (image locked by the caller).
    void applyDefaultLuts();
    // 16 presets, 30 on a fourth-generation unit above the entry tier; both kinds together.
    int presetCapacity() const;
    PresetsEditDialog *presetsDialog();
    // Where the default LUTs lie for an application directory; empty when there is none.
    static QString defaultLutDirectory(const QString &appDir);
    // "17x17x17", "33x33x33->17x17x17", or "1024" for a 1D preset.
    static QString presetSizeText(const Preset3DLUTStruct &preset, const PresetEntryStruct &entry);

private:
    // The wired-pairing page and the paired-devices list hold the other tabs disabled; leaving either page, however
    // it happens, gives them back.
    void pairingPageChanged(int page);
    int tabsHoldingPage = -1;

    void setPresetRow(QTableWidget *table, int row, bool insert, const Preset3DLUTStruct &preset,
                      const PresetEntryStruct &entry);
    // The list index of the preset chosen in the table in view, its row and kind; -1 when none meets the bounds
    // (row at least low, and below the kind's count minus highFromEnd).
    int chosenPreset(int low, int highFromEnd, int *row, bool *oneD);
    void movePresetBy(int step);
    // ---- end of the colour tab's presets ----

protected:
    // Hands one key to the worker, or says why it cannot.
    void sendScreenControl(quint8 code);
    void pressScreenControl(int key);
    // Loads one component image by hand (the loadfile words), index into the table of MaintenanceLine.cpp.
    void loadSingleFile(int component);
    void toggleHiddenTab(int tab, const QString &word, const QString &shownLine, const QString &shownBox,
                         const QString &hiddenLine, const QString &hiddenBox);
    void enableTechnicianMode();
    void applyModelInfoOverride(const QString &value);
    void sendMessageToWorker();
    // Settings tab: whether a setting can be sent now (else the refusal is shown), and sending one.
    bool settingUnitReachable();
    bool settingValueRead(bool (VornCommsThread::*isRead)(bool *));
    void sendSetting(const std::function<void()> &request, const char *consoleLine);
    // Shows the result row of a finished request (Settings tab, pairing steps, colour tab, trace, maintenance).
    // withBox false: the console line alone (the failure of the "off" request sent after a failed trace request,
    // whose box would only repeat the one already shown).
    void showSettingResult(bool succeeded, quint64 id, bool withBox = true);
    // Clears the client's record, fills it and sends a copy, only with the user's consent.
    void sendUsageEvent(const QString &category, const QString &action, const QString &label = QString());

public:
    // The identity labels of a unit in its bootloader and the Current Version column of the component table.
    void refreshDeviceFirmwareVersions();
    // The loaded package's labels and release notes, the New Version column, which components may be ticked and
    // whether the Storage row shows.
    void refreshPackageComponentView();
    // Shows the model chooser in place of the device type and serial number, or the reverse.
    void showSelectModelOption(bool isShown);
    // Fits the height of the settings box to the lowest of its visible buttons.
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

    // Where the last downloaded package of a family is kept: the 4K/6 family's file or the older family's.
    static QString cachedPackageFile(bool fourK6Family);
    // Order of the package contents tree: revision items first, ascending, then every other line, descending.
    static bool packageTreeItemLess(int column, const QTreeWidgetItem *a, const QTreeWidgetItem *b);
    // Dotted version texts compared field by field as numbers over their first three fields; a missing or
    // non-numeric field counts as 0.
    static bool versionTextLess(const QString &a, const QString &b);

    // The components an upgrade hands to the worker, in the order of the component table.
    enum UpgradePart { kControllerPart, kVideoProcessorPart, kUsbDriverPart, kRadio1Part, kRadio2Part, kRadioPart,
                       kStoragePart, kUpgradePartCount };

protected:
    // The console takes in what the worker sent before the window is hidden, so it is there when shown again.
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

    // ---- Paired devices (PairedDevices.cpp) ----
    void openPairedDevicesList();
    void unpairFromAll(const std::function<void()> &request);
    bool pairedDevicesUnitReachable(const QString &title);
    QList<PairedDevice> pairedDevicesNow(); // a copy, taken under the worker's lock
    void updatedPairedDevicesDisplay(QList<PairedDevice> devices);
    void makePairedDeviceCheckBoxCell(int row, int column, QCheckBox *&checkBox);
    void makePairedDeviceProgressCell(int row, int column, QProgressBar *&progress);
    void setOtherTabsEnabled(bool enabled);

    // Shows the busy dialog the way every request of the window does while it waits for the worker's result.
    void showBusy(const QString &title, const QString &label);
    // Refused with a warning and a console line while no unit is open; else the busy dialog, then the request.
    void sendWirelessPairingRequest(bool (VornCommsThread::*request)(), const QString &title, const QString &busyLabel,
                                    const char *noCommsLine);
    // Hides a dialog made on first use, if it has been made.
    static void hideIfMade(QWidget *dialog)
    {
        if (dialog)
            dialog->hide();
    }
    static void presentBusy(QProgressDialog &dialog, QProgressBar *bar, const QString &title, const QString &label);

    // The About tab: the version, build values, licence text and the maker's notice.
    void fillAboutTab();
    // The component table's cells (names, versions, check boxes, progress bars) and its fixed format; every row
    // starts hidden.
    void buildComponentTable();
    void orderUpgradePageTabs();
    void showRadioVersionNote();
    // The Upgrade tab's drawings wait for the tab: one asked for before the tab is built (upgradeTabBuilt() false,
    // its flag raised) is drawn when the tab is, as things stand then.
    bool upgradeTabBuilt(bool &awaits);
    bool versionsAwaitUpgradeTab = false;
    bool packageViewAwaitsUpgradeTab = false;
    bool summaryAwaitsUpgradeTab = false;
    bool radioNoteAwaitsUpgradeTab = false;
    // The window's own set-up of a page of its form, once the form has built the page (it builds its pages on
    // first use and connects their widgets to the window's slots by name).
    void formPageBuilt(QWidget *page);
    void hideWhatStartsHidden(QWidget *within);
    void makeComponentItemCell(int row, int column, QTableWidgetItem *&item);
    void makeComponentCheckCell(int row, int column, QCheckBox *&checkBox);
    void makeComponentProgressCell(int row, int column, QProgressBar *&progress);
    // The wizard's step 2 summary: the attached unit against the loaded package, and whether it may be upgraded.
    void updateDeviceFirmwareSummary();
    // Reorders item's children by packageTreeItemLess.
    void sortPackageTreeItem(QTreeWidgetItem *item, int column);
    // Chooses the loaded package's components for the attached unit and shows them.
    void applyPackageInfoToDevice();
    // Reads a firmware package from memory with the passphrases of the family chosen on the page in view, indexes
    // it and shows it. False when it was refused or could not be read; the record then holds no entries.
    bool loadFirmwarePackage(const QByteArray &package, bool showMessages, bool quietOnExtractFailure);
    // The family combo box of the page in view: 0 the 4K/6 family, anything else the older one.
    int packageFamilyIndex() const;
    // Shows the update button when the update server knows a newer program than this one.
    void checkProgramVersion();
    // Keeps a package that loaded as the family's cached file; the previous file stays when this one cannot be
    // written whole.
    void cacheDownloadedPackage(DM_PACKAGE dmpackage, const QByteArray &package);
    void reportDownloadFailure();
    // Appends the invalid-region sentence to warning when it applies (technician mode, a transmitter).
    void deviceInfoChanged_Region(QString &warning);
    // Shows the "Radio Warning" box, without waiting, when the radio's range class does not fit the model.
    void deviceInfoChanged_Range();
    // Partly built: puts the colour tab's presets back into their no-device state.
    void resetPresetsDisplay();
    // Sets or clears the presets-changed flag and shows its note (or the warnings it covered) at once.
    void setPresetsModified(bool modified);

    // ---- Starting an upgrade ----
    // What the region conversion check before a combined radio upgrade looks at, read from the record and the
    // worker at once.
    struct RegionCheckFacts
    {
        QString packageVersion;   // the combined radio file's version in the package
        QString installedVersion; // the radio version shown for the unit
        FwVersion3 radioVersion;  // the unit's radio application version
        quint32 modelId = 0;
        int radioSide = 0;
        bool regionRead = false;
        int region = 0;
    };
    // The check's result when the region has not been read yet.
    static constexpr int kRegionNotRead = -3;
    // 0 go on, -1 leave the radio out (the user declined), kRegionNotRead; confirm is asked (current code, old
    // code, new code) by every rule that applies until one answers other than -2.
    static int regionConversionCheck(const RegionCheckFacts &facts,
                                     const std::function<int(int, int, int)> &confirm);
    // 0: go on with the combined radio upgrade (the conversion, if any, is queued); -1: leave the radio out.
    int checkWirelessSettingsBeforeUpgrade();
    // -2 when the unit's region is not oldCode; else asks, and on Yes queues the conversion to newCode (0).
    int confirmUnii5RegionUpdate(int currentCode, int oldCode, int newCode);
    void dropRegionConversionUnlessHandedOver(bool radioHandedOver);
    // A package version text read as numbers: missing or unreadable parts count 0, parts above 255 count 255.
    static FwVersion3 versionFromText(const QString &text);
    // The wizard's test for Radio 2, whose texts carry a fourth part that only counts when both have one.
    static bool radio2TextsDiffer(const QString &current, const QString &offered);

    enum class PartRequest { Requested, Missing, Stopped };
    ComponentRow *upgradePartRow(int part);
    // Hands one component of the package to the worker and adds its bytes to the total. Missing: the package has no
    // file for it and nothing was asked. Stopped: a downgrade rule, the user or the radio file refused; the press
    // ends there.
    PartRequest requestUpgradePart(int part, bool wizard);
    bool requestControllerWithRules(const PackageEntry &image, bool wizard);
    // The combined radio file as a file of its own in the application-data folder, written whole; empty on failure.
    QString writeDualRadioTempFile(const QByteArray &data);
    void removeDualRadioTempFile();
    // The busy dialog and the bookkeeping of a run, set up before the first request so that whatever the worker
    // reports from then on finds them; shown once the press has handed everything over.
    void prepareUpgradeRun(bool wizard);
    void showUpgradeRun(bool wizard);
    void sendUpgradeEvent(const QString &action, const QString &label = QString(), qint32 value = -1);

    // ---- Progress and results ----
    ComponentRow *rowForFileId(qlonglong fileId);
    // The bytes a finished component adds to the done count: what was counted for it at the request.
    qint64 componentBytes(qlonglong fileId);
    void setUpgradeCancelOffered(bool offered);
    // The run is over, whichever way: nothing of it is waited for any more.
    void endUpgradeRun();
    // A cancelled run whose running component never reported (nothing was running, or it had no cancel check):
    // ended once the worker has gone on to its next turn.
    void finishCancelledUpgrade();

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
    // Takes the verdict of each warning item the report names; the others keep theirs.
    void collectWarnings(qlonglong deviceInfoId);
    // The warning line: the presets note while presets are unsent, else the kept warnings, else nothing.
    void showWarningLine();
    // The link closed: the kept warnings are dropped with the line.
    void forgetWarnings();
    void reloadCachedPackage();

    // The trace part of a setting result: the capture put back to "not tracing" whenever a trace request failed.
    void traceRequestFinished(bool succeeded, qlonglong deviceInfoId);
    // A trace request with no unit attached: reported as failed at once, without asking the worker.
    void refuseTraceRequest(quint64 bit);
    void stopTracingAfterFailure(bool offRequestFailed);
    // Hands a trace mode to the worker and remembers it, so that a failure of an "off" request is not answered
    // with another "off" request.
    void sendTraceMode(bool on, bool afterFailure = false);
    // Appends line to the Logs view, cut like the console to its newest 2000 characters.
    void printTraceLine(const QString &line, bool followNewest);
    // A console line of the worker: waits like the window's own.
    void appendWorkerDebugOutput(const QString &text);
    // Puts the console lines that wait into the console, as if each had been appended by itself.
    void showPendingConsoleText() const;

    // Console lines not yet in the console: they are put in one frame after the first of them came, or later in a
    // steady stream (at most one edit of the console every 100 ms), in one edit of each end of the console, not one
    // per line. Reading the console's text puts them in first, so they are mutable.
    mutable QList<QString> pendingConsoleText;
    mutable QBasicTimer consoleTimer;
    mutable QElapsedTimer consoleEdited; // since the console's last edit

    DownloadManager downloadManager;
    // Made on first use, as the dialogs below: reach them through busyDialog() and pairingBusyDialog().
    QProgressDialog *progressDialog = nullptr;
    QProgressDialog *pairingProgressDialog = nullptr;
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
    // Made the first time they are needed: most runs never show them, and their forms and pictures would add to the
    // time before the window's first paint. Reach them through their functions in the public part (the Lyrax region
    // dialog is made for each question and deleted after it).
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

    // The rows of the Upgrade tab's component table, which is made with the tab: asking for a row builds the tab
    // first if it is not built yet.
    ComponentRow &fx3Row() { return tableRow(fx3RowCells); }
    ComponentRow &fpgaRow() { return tableRow(fpgaRowCells); }
    ComponentRow &xmegaRow() { return tableRow(xmegaRowCells); }
    ComponentRow &corvelAppRow() { return tableRow(corvelAppRowCells); }
    ComponentRow &corvelMacRow() { return tableRow(corvelMacRowCells); }
    ComponentRow &corvelDualRow() { return tableRow(corvelDualRowCells); }
    ComponentRow &corvelStorageRow() { return tableRow(corvelStorageRowCells); }
    ComponentRow &bleRow() { return tableRow(bleRowCells); }
    ComponentRow &tableRow(ComponentRow &row);
    // Kept in this order on purpose; the table shows them Controller first.
    ComponentRow fx3RowCells;
    ComponentRow fpgaRowCells;
    ComponentRow xmegaRowCells;
    ComponentRow corvelAppRowCells;
    ComponentRow corvelMacRowCells;
    ComponentRow corvelDualRowCells;
    ComponentRow corvelStorageRowCells;
    ComponentRow bleRowCells;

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

    // Bytes of the whole upgrade and of the components finished so far; 64-bit, so no sum of images overflows.
    qint64 upgradeTotalBytes = 0;
    qint64 upgradeDoneBytes = 0;
    // Total progress in whole percent, sent with a failure's usage event.
    qint32 upgradePercent = 0;
    // Bytes counted for each requested fileId (the trimmed size for the video processor).
    QHash<int, qint64> upgradeComponentBytes;
    // Set by the press while it hands requests over.
    bool upgradeRequestsHandedOver = false;
    // From the first request handed over until the run's end has been shown.
    bool upgradeRunActive = false;
    // A run is going, whether or not its busy dialog shows (it gives way to the reset directions): a second press
    // is refused with a box then, and true is returned.
    bool refuseWhileUpgradeRuns();
    // The user cancelled and the result of the running component is awaited; the worker turns seen since.
    bool upgradeCancelPending = false;
    int upgradeCancelTurns = 0;
    // The last report was a controller image being written: no cancel then.
    bool controllerWriteInProgress = false;
    // The copy of the combined radio file handed to the worker, until its result or the end of the run.
    QString dualRadioTempFile;

    bool packageLoaded = false;
    // Set once the window has been closed: a download cut off by the closing is not reported any more.
    bool windowFinished = false;
    QString lastMessage;
    bool technicianMode = false;
    bool selectFrequenciesEnabled = false;
    bool frequenciesAlwaysCheckable = false;
    bool ignoreNextSetFinished = false;
    bool presetsModified = false;
    // The last verdict of each warning item, empty when the item was valid or not read since the link opened.
    QString regionWarning;
    QString fanWarning;
    QString audioWarning;
    // True while tracing has been asked for; the Start/Stop button shows the opposite action.
    bool isTracing = false;
    // The last trace mode handed to the worker.
    bool traceModeRequestedOn = false;
    // The pending trace mode request is the "off" sent by the window itself after a failed trace request.
    bool traceOffAfterFailurePending = false;

    // ---- Colour tab: live LUT, LUT modes and the flash results (ColorLiveLut.cpp, FlashResults.cpp) ----
private slots:
    void on_loadLutOnBtn_clicked();
    void on_loadLutOffBtn_clicked();
    void on_loadLutSplitBtn_clicked();
    void on_loadLutBrowseBtn_clicked();
    void on_loadLutUploadBtn_clicked();
    // "Auto load when file is updated" takes effect when ticked or unticked, not only at the next device report.
    void on_loadLutUploadCheckBox_toggled(bool checked);

protected:
    // Passes for a fourth-generation unit, else for controller 1.6 and video processor 2.2.0 or later (as versions).
    bool lutFirmwareCheck(const QString &updateText);
    // Reads path into the work buffer for the unit's grid; kind gets 1 (3D) or 3 (1D). False: nothing loaded.
    bool loadLiveLutFile(const QString &path, quint32 *kind);
    bool unitSupports1DLut();
    void clearLutWorkBuffer();
    void startLutUpload(const QString &type, const QString &label);
    // A LUT or flash result arrived: a file change that came meanwhile is handled now.
    void lutRequestFinished(quint64 id);
    // The flash rows of the result table; true when id was one of them.
    bool showFlashResult(bool succeeded, quint64 id);
    void setPresetsReady();
    void setPresetsBlocked();
    VornModelInfo colourIdentity{0, 0, 0, 0, 0};
    bool lutRequestPending = false;
    QStringList deferredLutChanges;

protected:
    // The identity and link mode for which the component rows and the package selection were last laid out.
    VornModelInfo shownIdentity{0, 0, 0, 0, 0};
    quint8 shownCommsMode = 0;
    // The LUT presets of the colour tab, as read from the unit or edited.
    QVector<Preset3DLUTStruct> presets;
};
